#pragma once
// A plain white page with a back action that dismisses it. The program keeps it for a home
// page of its own but presents it nowhere.
#include <QWidget>

class HalvoHomeViewController : public QWidget {
    Q_OBJECT
public:
    explicit HalvoHomeViewController(QWidget* parent = nullptr);
    void didClickBackButtonButton() { close(); }
};
