#pragma once
// The about page: the version (opens an about box), the user agreement and the privacy policy
// (through the application's console-page handlers).
#include <QMessageBox>
#include <QPointer>
#include <QVector>

#include "ui/settings/SettingPageView.h"

class HomeSettingNormalCell;

class HomeSettingAboutView : public SettingPageView {
    Q_OBJECT
public:
    explicit HomeSettingAboutView(QWidget* parent = nullptr);
    ~HomeSettingAboutView() override;

    void reloadView() override;
    void didSelectCell(int row);

    static constexpr int kRowCount = 3;
    QWidget* tableView() const { return tableView_; }
    HomeSettingNormalCell* cell(int row) const;
    // The about box, once it was opened.
    QMessageBox* aboutPanel() const { return aboutPanel_.data(); }

private:
    void showAboutPanel();

    QWidget* tableView_;
    QVector<HomeSettingNormalCell*> cells_;
    QPointer<QMessageBox> aboutPanel_;
};
