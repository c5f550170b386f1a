/*
 * Ties the row list to the pages, which are made on demand. reSetView and rowClicked both record
 * the tab in leftSelectCell_ and queue switchToPage, which redraws the rows, hides and stops the
 * other pages and then calls showPage. showPage makes a missing page, places it in body_ and
 * starts or reloads it. Closing the window stops the running page but keeps it for the next time.
 */
#include "ui/settings/HalvoSettingWindow.h"

#include <QCloseEvent>
#include <QPalette>

#include "foundation/Geometry.h"
#include "foundation/SysLog.h"
#include "ui/settings/HalvoSettingLeftCell.h"
#include "ui/settings/HomeSettingAboutView.h"
#include "ui/settings/HomeSettingNormalView.h"
#include "ui/settings/HomeSettingStatisticsView.h"

#include "ui/settings/HalvoSettingBeautyView.h"
#include "ui/settings/SettingAudioView.h"
#include "ui/settings/SettingVideoView.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Placement.h"

HalvoSettingWindow::HalvoSettingWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    // White window with only the close button of the title bar; the title names it in the
    // taskbar and window lists.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setWindowTitle(QStringLiteral("设置"));
    // The designed 820 x 600, or at a large screen scale what the screen has room for, the
    // body scrolling.
    body_ = new QWidget(this);
    body_->resize(kWidth, kHeight);
    resize(toolkit::fitBodyWithinAvailableArea(this, body_));

    leftList_ = new QWidget(body_);
    leftList_->setGeometry(5, kTitleHeight, kListWidth, kRowHeight * TabCount);
    for (int row = 0; row < TabCount; ++row) {
        auto* cell = new HalvoSettingLeftCell(leftList_);
        cell->setGeometry(0, row * kRowHeight, kListWidth, kRowHeight);
        cells_[size_t(row)] = cell;
    }
    reloadLeftList();
    // Escape closes it as its title bar's close button does.
    toolkit::keyboard::setEscapeAction(this, [this] { close(); });
}

HalvoSettingWindow::~HalvoSettingWindow() = default;

// The page comes back without a parent; showPage hands it to body_, which then owns it. Another
// caller has to take ownership itself.
SettingPageView* HalvoSettingWindow::makeDefaultPage(int tab) {
    switch (tab) {
    case Video: return new SettingVideoView();
    case Audio: return new SettingAudioView();
    case Beauty: return new HalvoSettingBeautyView();
    case Statistics: return new HomeSettingStatisticsView();
    case Normal: return new HomeSettingNormalView();
    case About: return new HomeSettingAboutView();
    default: return nullptr;
    }
}

HalvoSettingLeftCell* HalvoSettingWindow::leftCell(int row) const {
    return row >= 0 && row < TabCount ? cells_[size_t(row)] : nullptr;
}

// pages_ holds QPointers, so a page deleted elsewhere reads as null here and showPage makes a new
// one.
SettingPageView* HalvoSettingWindow::page(int tab) const {
    return tab >= 0 && tab < TabCount ? pages_[size_t(tab)].data() : nullptr;
}

// The cast also gives null when a page factory supplied a page of another class for this tab; the
// same holds for the two getters below.
HomeSettingStatisticsView* HalvoSettingWindow::settingStatisticsView() const {
    return qobject_cast<HomeSettingStatisticsView*>(page(Statistics));
}
HomeSettingNormalView* HalvoSettingWindow::settingNormalView() const {
    return qobject_cast<HomeSettingNormalView*>(page(Normal));
}
HomeSettingAboutView* HalvoSettingWindow::settingAboutView() const {
    return qobject_cast<HomeSettingAboutView*>(page(About));
}

// The highlight moves at once and the page follows from the queue. Unlike rowClicked, this does
// not skip the tab already chosen, so it also starts the current page again. A tab outside 0 to 5
// matches no row and leaves none highlighted.
void HalvoSettingWindow::reSetView(int tab) {
    leftSelectCell_ = tab;
    leftList_->resize(kListWidth, leftList_->height());
    reloadLeftList();
    clickViewType(tab);
}

void HalvoSettingWindow::clickViewType(int tab) {
    toolkit::queueOnMain(this, [this, tab] { switchToPage(tab); });
}

void HalvoSettingWindow::reloadLeftList() {
    for (int row = 0; row < TabCount; ++row) {
        HalvoSettingLeftCell* cell = cells_[size_t(row)];
        cell->setSettingCellRow(row, row == leftSelectCell_);
        cell->setCellClick([this, row] { rowClicked(row); });
    }
}

void HalvoSettingWindow::rowClicked(int row) {
    // A click on the chosen row does nothing, so a running preview or test is not restarted.
    if (row == leftSelectCell_) return;
    leftSelectCell_ = row;
    // Because the switch is queued, reloadLeftList does not replace this row's cellClick while
    // that closure is still running.
    clickViewType(row);
}

void HalvoSettingWindow::switchToPage(int tab) {
    reloadLeftList();
    if (tab < 0 || tab >= TabCount) return;  // the page shown stays
    for (int other = 0; other < TabCount; ++other) {
        SettingPageView* pg = page(other);
        // isHidden tells whether the page itself was hidden, not whether it is on screen, so a
        // page left open in a closed window still counts as shown and is stopped here.
        if (other == tab || !pg || pg->isHidden()) continue;
        pg->hide();
        // The old page stops before showPage starts the new one: going from Video to Beauty, the
        // video page's closeView runs before the beauty page's reSetView.
        if (runsSomething(other)) pg->closeView();
    }
    showPage(tab);
}

void HalvoSettingWindow::showPage(int tab) {
    if (tab < 0 || tab >= TabCount) return;
    SettingPageView* pg = page(tab);
    if (!pg) {
        pg = pageFactory_ ? pageFactory_(tab) : makeDefaultPage(tab);
        if (!pg) {
            sysLog(QStringLiteral("settings page %1 is not available").arg(tab));
            // Nothing is stored in pages_, so choosing the tab again tries to make the page again.
            return;
        }
        pg->setParent(body_);
        // The page gets 820 - 185 = 635 by 600 - 38 = 562, the body without the list column and
        // the title height.
        pg->setGeometry(
            rectFromBottomLeft(QRect(kPageX, 0, kWidth - kPageX, kHeight - kTitleHeight), kHeight));
        pages_[size_t(tab)] = pg;
    }
    pg->show();
    // Pages that run something are started by reSetView, the others only refresh what they show.
    // This happens on each showing, not just when the page is made.
    if (runsSomething(tab))
        pg->reSetView();
    else
        pg->reloadView();
}

// The stopped page is not hidden, so showing the window alone does not restart it from here;
// reSetView with a tab does, through showPage.
void HalvoSettingWindow::closeView() {
    for (int tab = Video; tab <= Statistics; ++tab) {
        SettingPageView* pg = page(tab);
        if (pg && !pg->isHidden()) pg->closeView();
    }
}

// The title bar's button and Escape both arrive here, since the Escape action calls close().
void HalvoSettingWindow::closeEvent(QCloseEvent* e) {
    closeView();
    // Closing only orders the window out; it lives as long as the process.
    QWidget::closeEvent(e);
}
