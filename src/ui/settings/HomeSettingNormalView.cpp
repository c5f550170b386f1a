/*
 * Lays out the rows of the general page and runs the cache clearing behind row 1. A row click is
 * queued to didSelectCell, which opens a confirmation that is created once and reused; confirming
 * hides it, clears the folder and reloads the rows so that the new size shows. The confirmation is
 * parented to the settings window, so page and confirmation refer to each other through QPointer.
 */
#include "ui/settings/HomeSettingNormalView.h"

#include <QPalette>

#include "foundation/Geometry.h"
#include "foundation/SysLog.h"
#include "services/HalvoManager.h"
#include "ui/settings/HomeSettingNormalCell.h"
#include "ui/toolkit/PrivacyPolicyAlertWindow.h"

HomeSettingNormalView::HomeSettingNormalView(QWidget* parent) : SettingPageView(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    tableView_ = new QWidget(this);
    tableView_->setGeometry(40, 30, 480, kRowCount * (kRowHeight + kRowSpacing));
    for (int row = 0; row < kRowCount; ++row) {
        auto* c = new HomeSettingNormalCell(tableView_);
        c->setGeometry(0, row * (kRowHeight + kRowSpacing), 480, kRowHeight);
        c->setSelectButtonClick([this, row] { toolkit::queueOnMain(this, [this, row] { didSelectCell(row); }); });
        cells_ << c;
    }
    // Fills the cells, so it has to come after the loop that creates them.
    reloadView();
}

HomeSettingNormalView::~HomeSettingNormalView() {
    // The confirmation is a window of its own (parented to the settings window).
    if (clearWindow_) delete clearWindow_.data();
}

HomeSettingNormalCell* HomeSettingNormalView::cell(int row) const {
    return row >= 0 && row < cells_.size() ? cells_[row] : nullptr;
}

void HomeSettingNormalView::reloadView() {
    for (int row = 0; row < cells_.size(); ++row) cells_[row]->setSettingNormalCellRow(row);
}

void HomeSettingNormalView::didSelectCell(int row) {
    if (row == 1) clearAlertWindow();
}

QPoint HomeSettingNormalView::clearWindowOrigin(const QRect& windowFrame, const QSize& alertSize) {
    // The alert's lower-left corner sits 191 left of and 72 below the window's centre.
    const int screenHeight = windowFrame.bottom() + 1 + alertSize.height() + 1000;
    // The flip height cancels out between the two conversions. A frame at (100, 100) of 800 by 600
    // has its centre at (500, 400), so a 400 by 200 alert gets its left edge at 309 and its bottom
    // at 472, which gives the origin (309, 272).
    const QRectF w = rectToBottomLeft(QRectF(windowFrame), screenHeight);
    const QRectF alert(w.x() + w.width() / 2 - 191, w.y() + w.height() / 2 - 72, alertSize.width(), alertSize.height());
    return rectFromBottomLeft(alert, screenHeight).topLeft().toPoint();
}

void HomeSettingNormalView::clearAlertWindow() {
    if (!clearWindow_) {
        clearWindow_ = PrivacyPolicyAlertWindow::init(window());
        QPointer<HomeSettingNormalView> page(this);
        clearWindow_->setSendSuccessClick([page] {
            if (!page) return;
            if (page->clearWindow_) page->clearWindow_->hide();
            HalvoManager::clearfolder();
            page->reloadView();
        });
        clearWindow_->setBackButtonClick([page] {
            if (page && page->clearWindow_) page->clearWindow_->hide();
        });
    }
    PrivacyPolicyAlertWindow* w = clearWindow_.data();
    w->setClearWindow();
    // The flags are passed along because setParent without them would embed the alert in the
    // window as a child. setParent also hides the widget, so show has to follow.
    if (w->parentWidget() != window()) w->setParent(window(), w->windowFlags());
    w->move(clearWindowOrigin(window()->frameGeometry(), w->size()));
    w->show();
    w->raise();
}
