#pragma once
// One page of the settings window. The window makes a page the first time it is chosen and
// keeps it; pages that run something (camera preview, device tests, statistics) start in
// reSetView() each time they are shown and stop in closeView() when hidden or when the
// window closes; the general and about pages only refresh in reloadView().
#include <QWidget>

class SettingPageView : public QWidget {
public:
    using QWidget::QWidget;
    virtual void reSetView() {}
    virtual void closeView() {}
    virtual void reloadView() {}
};
