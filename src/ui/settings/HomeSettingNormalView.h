#pragma once
// The general page: start at login, and the cache size with its clearing.
#include <QPointer>
#include <QVector>

#include "ui/settings/SettingPageView.h"
#include "ui/toolkit/PrivacyPolicyAlertWindow.h"

class HomeSettingNormalCell;

class HomeSettingNormalView : public SettingPageView {
    Q_OBJECT
public:
    explicit HomeSettingNormalView(QWidget* parent = nullptr);
    ~HomeSettingNormalView() override;

    void reloadView() override;
    void didSelectCell(int row);
    void clearAlertWindow();

    static constexpr int kRowCount = 2;
    static constexpr int kRowHeight = 50;
    static constexpr int kRowSpacing = 8;

    QWidget* tableView() const { return tableView_; }
    HomeSettingNormalCell* cell(int row) const;
    PrivacyPolicyAlertWindow* clearWindow() const { return clearWindow_.data(); }
    // Where the confirmation goes for a window frame (top-left coordinates).
    static QPoint clearWindowOrigin(const QRect& windowFrame, const QSize& alertSize);

private:
    QWidget* tableView_;
    QVector<HomeSettingNormalCell*> cells_;
    QPointer<PrivacyPolicyAlertWindow> clearWindow_;
};
