/*
 * Lays out the rows of the about page and opens what each one stands for. A click is queued to
 * didSelectCell, which shows the version panel for row 0 or asks the toolkit for the user contract
 * or the privacy policy. The panel is made on first use, kept in aboutPanel_ and shown again
 * later.
 */
#include "ui/settings/HomeSettingAboutView.h"

#include <QMessageBox>
#include <QPalette>
#include <QPushButton>

#include "ui/settings/BundleInfo.h"
#include "ui/settings/HomeSettingNormalCell.h"
#include "ui/settings/HomeSettingNormalView.h"
#include "ui/toolkit/Toolkit.h"

HomeSettingAboutView::HomeSettingAboutView(QWidget* parent) : SettingPageView(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    // Row height and spacing come from the normal settings page, so both pages keep the same
    // rhythm.
    constexpr int pitch = HomeSettingNormalView::kRowHeight + HomeSettingNormalView::kRowSpacing;
    tableView_ = new QWidget(this);
    tableView_->setGeometry(40, 30, 480, kRowCount * pitch);
    for (int row = 0; row < kRowCount; ++row) {
        auto* c = new HomeSettingNormalCell(tableView_);
        c->setGeometry(0, row * pitch, 480, HomeSettingNormalView::kRowHeight);
        // Queued so that the button's click handling has finished before a panel opens.
        c->setSelectButtonClick([this, row] { toolkit::queueOnMain(this, [this, row] { didSelectCell(row); }); });
        cells_ << c;
    }
    reloadView();
}

HomeSettingAboutView::~HomeSettingAboutView() {
    // The panel's parent is the window, not this page, so deleting the page would not remove it.
    // The test covers a panel that was never opened.
    if (aboutPanel_) delete aboutPanel_.data();
}

HomeSettingNormalCell* HomeSettingAboutView::cell(int row) const {
    return row >= 0 && row < cells_.size() ? cells_[row] : nullptr;
}

void HomeSettingAboutView::reloadView() {
    for (int row = 0; row < cells_.size(); ++row) cells_[row]->setSettingAboutCellRow(row);
}

void HomeSettingAboutView::didSelectCell(int row) {
    switch (row) {
    case 0: showAboutPanel(); break;
    case 1: toolkit::showUserContract(); break;
    case 2: toolkit::showPrivacyPolicy(); break;
    default: break;
    }
}

void HomeSettingAboutView::showAboutPanel() {
    // A modeless about box, so the settings window stays usable. Its title and button speak
    // the program's language, as its other alerts do; Return and Escape press the button.
    if (!aboutPanel_) {
        // window() is asked at the first opening, when the page already sits in the settings
        // window.
        aboutPanel_ = new QMessageBox(window());
        aboutPanel_->setWindowModality(Qt::NonModal);
        aboutPanel_->setIcon(QMessageBox::NoIcon);
        aboutPanel_->setTextFormat(Qt::PlainText);
        QPushButton* ok = aboutPanel_->addButton(QStringLiteral("好的"), QMessageBox::AcceptRole);
        aboutPanel_->setDefaultButton(ok);
        aboutPanel_->setEscapeButton(ok);
    }
    const QString name = QStringLiteral("Halvo");
    aboutPanel_->setWindowTitle(QStringLiteral("关于") + name);
    aboutPanel_->setText(name + QStringLiteral("\n版本 ") + bundleinfo::versionText());
    aboutPanel_->show();
    // If the panel is already open behind another window, choosing the row again brings it forward
    // instead of making a second one.
    aboutPanel_->raise();
}
