// The settings window: the page list, which page is made, shown, started and stopped when.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "SettingsTestUtil.h"
#include "support/TestSupport.h"
#include "ui/settings/BundleInfo.h"
#include "ui/settings/HalvoSettingLeftCell.h"
#include "ui/settings/HalvoSettingWindow.h"
#include "ui/settings/HomeSettingAboutView.h"
#include "ui/settings/HomeSettingStatisticsView.h"
#include "ui/toolkit/Toolkit.h"

namespace {

// A page that writes every call it gets into the test's journal.
class FakePage : public SettingPageView {
public:
    // The journal is borrowed from the fixture. The page starts without a parent; the window takes
    // it in when it places it.
    FakePage(int tab, QStringList* journal) : tab_(tab), journal_(journal) {}
    void reSetView() override { note(QStringLiteral("reSetView")); }
    void closeView() override { note(QStringLiteral("closeView")); }
    void reloadView() override { note(QStringLiteral("reloadView")); }

    // Only the window's own hide() counts, not the window closing over the page.
    void setVisible(bool visible) override {
        // The hidden flag has to be read before the base call changes it. A repeated hide of a
        // page already hidden writes nothing, so each "hide" entry stands for a real change.
        if (!visible && !isHidden()) note(QStringLiteral("hide"));
        SettingPageView::setVisible(visible);
    }

private:
    // Entries read like "5:reloadView", so one shared list keeps the order of calls across pages,
    // such as hiding the old page before starting the new one.
    void note(const QString& what) { journal_->append(QStringLiteral("%1:%2").arg(tab_).arg(what)); }
    int tab_;
    QStringList* journal_;
};

// Runs a real settings window over fake pages. The factory notes which pages are made, and the
// pages note what the window asks of them; tests usually switch with open(), then take the journal
// and compare it whole, so an extra call fails as well as a missing one.
class SettingWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<HalvoSettingWindow>();
        // Installed before any page is chosen, because the window asks for a page the first time
        // its tab is opened.
        window->setPageFactory([this](int tab) -> SettingPageView* {
            made << tab;
            return new FakePage(tab, &journal);
        });
        window->resize(820, 600);
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
    }
    // Asks for a page the way the application delegate does and lets the switch run.
    void open(int tab) {
        window->reSetView(tab);
        st::drain();
    }
    // Uses isHidden() because it tells a page's own state, whatever the state of the window around
    // it. Tabs without a page yet are skipped.
    QList<int> visiblePages() const {
        QList<int> shown;
        for (int t = 0; t < HalvoSettingWindow::TabCount; ++t)
            if (window->page(t) && !window->page(t)->isHidden()) shown << t;
        return shown;
    }
    // Empties the journal as it returns it, so the next check sees only later calls. Tests also
    // call it just to drop the entries of their preparation.
    QStringList takeJournal() {
        QStringList j = journal;
        journal.clear();
        return j;
    }

    hvtest::TempAppHome home;
    std::unique_ptr<HalvoSettingWindow> window;
    QStringList journal;
    QList<int> made;
};

TEST_F(SettingWindowTest, ListRowsTextsIconsAndHighlight) {
    bundleinfo::setVersions(QStringLiteral("1.2.3"), QStringLiteral("45"));
    open(2);
    const char* texts[] = {"视频", "音频", "美颜与虚拟背景", "统计", "通用", "关于1.2.3(45)"};
    const char* icons[] = {"HomeSettingLeftVideo", "HomeSettingLeftAudio", "HomeSettingLeftBeauty",
                           "HomeSettingLeftTotal", "HomeSettingLeftNormal", "HomeSettingLeftAbout"};
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        HalvoSettingLeftCell* cell = window->leftCell(row);
        ASSERT_NE(cell, nullptr);
        // Highlighting changes the icon name, line, background and text colour together; the "On"
        // suffix picks another picture, which must exist as well.
        const bool on = row == 2;
        EXPECT_EQ(cell->textField()->text(), QString::fromUtf8(texts[row]));
        EXPECT_EQ(cell->iconName(), QString::fromLatin1(icons[row]) + (on ? QStringLiteral("On") : QString()));
        EXPECT_FALSE(cell->imageView()->pixmap().isNull()) << "picture missing: " << cell->iconName().toStdString();
        EXPECT_EQ(cell->selectedCell(), on);
        EXPECT_EQ(cell->cellLine()->isHidden(), !on);
        EXPECT_EQ(cell->backgroundColor(), on ? toolkit::rgb(240, 240, 240) : QColor(Qt::white));
        EXPECT_EQ(cell->textColor(), on ? toolkit::rgb(0, 122, 255) : toolkit::rgb(51, 51, 51));
        EXPECT_EQ(cell->height(), HalvoSettingWindow::kRowHeight);
    }
    EXPECT_EQ(window->leftListTableView()->width(), 174);
    // The about row reads the version anew on every redraw.
    bundleinfo::setVersions(QStringLiteral("2.0"), QStringLiteral("7"));
    open(5);
    EXPECT_EQ(window->leftCell(5)->textField()->text(), QStringLiteral("关于2.0(7)"));
    EXPECT_EQ(window->leftCell(5)->iconName(), QStringLiteral("HomeSettingLeftAboutOn"));
    EXPECT_EQ(window->leftCell(2)->iconName(), QStringLiteral("HomeSettingLeftBeauty"));
    // The versions are shared by the process, so the override is removed for the tests that
    // follow.
    bundleinfo::setVersions({}, {});
    st::shot(window.get(), QStringLiteral("settings-window-about"));
}

TEST_F(SettingWindowTest, HoverTintsOnlyRowsThatAreNotHighlighted) {
    open(0);
    HalvoSettingLeftCell* other = window->leftCell(3);
    st::enter(other);
    EXPECT_EQ(other->backgroundColor(), toolkit::rgb(240, 240, 240));
    EXPECT_EQ(other->cursor().shape(), Qt::PointingHandCursor);
    st::leave(other);
    EXPECT_EQ(other->backgroundColor(), QColor(Qt::white));
    EXPECT_EQ(other->cursor().shape(), Qt::ArrowCursor);
    // The highlighted row already has the hover colour, so the check comes after the leave:
    // resetting it to white there would lose the highlight.
    HalvoSettingLeftCell* on = window->leftCell(0);
    st::enter(on);
    st::leave(on);
    EXPECT_EQ(on->backgroundColor(), toolkit::rgb(240, 240, 240));
}

TEST_F(SettingWindowTest, PagesAreMadeOnFirstChoiceAndPlacedRightOfTheList) {
    open(5);
    EXPECT_EQ(made, QList<int>{5});
    EXPECT_EQ(takeJournal(), QStringList{QStringLiteral("5:reloadView")});
    SettingPageView* about = window->page(5);
    ASSERT_NE(about, nullptr);
    // In the window's body, which scrolls where the screen is too small for it.
    EXPECT_EQ(about->window(), window.get());
    // Mapped to window coordinates, because the page sits in an inner body widget and its own
    // position would not tell. In a window of 820 by 600 it gets 635 by 562.
    EXPECT_EQ(QRect(about->mapTo(window.get(), QPoint(0, 0)), about->size()), QRect(185, 38, 820 - 185, 600 - 38));
    for (int t = 0; t < 5; ++t) EXPECT_EQ(window->page(t), nullptr);
    open(0);
    open(5);
    // Three openings but two factory calls: the return to tab 5 reuses its page.
    EXPECT_EQ(made, (QList<int>{5, 0}));
    EXPECT_EQ(window->page(5), about) << "a page is kept, never rebuilt";
}

TEST_F(SettingWindowTest, SwitchingStopsTheRunningPageAndStartsTheNewOne) {
    // Each row: requested tab, then the journal of that switch.
    const struct {
        int tab;
        QStringList calls;
    } steps[] = {
        {1, {"1:reSetView"}},
        {0, {"1:hide", "1:closeView", "0:reSetView"}},
        {4, {"0:hide", "0:closeView", "4:reloadView"}},
        {3, {"4:hide", "3:reSetView"}},                 // the general page is only hidden
        {3, {"3:reSetView"}},                           // same page: restarted, not closed
        {5, {"3:hide", "3:closeView", "5:reloadView"}},
        {5, {"5:reloadView"}},
        {2, {"5:hide", "2:reSetView"}},
    };
    // One window runs through all rows, so the page left in each step is the tab of the row
    // before, and the order of the rows matters. Tabs 4 and 5 start with reloadView and are only
    // hidden when left; 0, 1 and 3 are also closed.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.tab);
        open(s.tab);
        EXPECT_EQ(takeJournal(), s.calls);
        EXPECT_EQ(visiblePages(), QList<int>{s.tab});
        EXPECT_EQ(window->leftSelectCell(), s.tab);
    }
}

TEST_F(SettingWindowTest, NumbersOutsideTheListKeepThePageShownAndRunning) {
    open(1);
    takeJournal();
    // One past the last row and one before the first. The highlight goes away although the page
    // stays, so the number asked for and the page shown differ from here on.
    for (int bad : {6, -1}) {
        SCOPED_TRACE(bad);
        open(bad);
        EXPECT_TRUE(takeJournal().isEmpty());
        EXPECT_EQ(visiblePages(), QList<int>{1});
        for (int row = 0; row < 6; ++row) EXPECT_FALSE(window->leftCell(row)->selectedCell());
    }
    // A later row click on the page shown still counts as a change from the bad number.
    QTest::mouseClick(window->leftCell(1)->cellButton(), Qt::LeftButton);
    st::drain();
    // The click passes the check for a new row because the stored number is still -1. The page
    // itself has not changed, so it is started again without hide or closeView.
    EXPECT_EQ(takeJournal(), QStringList{QStringLiteral("1:reSetView")});
}

TEST_F(SettingWindowTest, TheSwitchWaitsForTheMainQueue) {
    // Called directly and not through open(), which would drain at once and hide the delay.
    window->reSetView(3);
    EXPECT_EQ(window->page(3), nullptr);
    EXPECT_TRUE(window->leftCell(3)->selectedCell()) << "the list redraws at once";
    st::drain();
    EXPECT_EQ(visiblePages(), QList<int>{3});
}

TEST_F(SettingWindowTest, RowClicksSwitchOnlyToAnotherRow) {
    open(4);
    takeJournal();
    // A click on the highlighted row is ignored, unlike reSetView() with the same tab, which
    // starts the page again.
    QTest::mouseClick(window->leftCell(4)->cellButton(), Qt::LeftButton);
    st::drain();
    EXPECT_TRUE(takeJournal().isEmpty()) << "the highlighted row does nothing";
    QTest::mouseClick(window->leftCell(0)->cellButton(), Qt::LeftButton);
    st::drain();
    EXPECT_EQ(takeJournal(), (QStringList{"4:hide", "0:reSetView"}));
    EXPECT_EQ(window->leftSelectCell(), 0);
    EXPECT_TRUE(window->leftCell(0)->selectedCell());
    EXPECT_FALSE(window->leftCell(4)->selectedCell());
}

TEST_F(SettingWindowTest, ClosingStopsOnlyAPageThatRuns) {
    open(4);
    takeJournal();
    window->close();
    EXPECT_TRUE(takeJournal().isEmpty()) << "the general page has nothing to stop";

    window->show();
    open(1);
    takeJournal();
    window->close();
    // No "1:hide" entry: closing the window stops the page but leaves its own visible state alone.
    EXPECT_EQ(takeJournal(), QStringList{QStringLiteral("1:closeView")});
    EXPECT_FALSE(window->page(1)->isHidden()) << "the page stays where it is";
    // Closing must cope with tabs never opened and must not make their pages.
    EXPECT_EQ(window->settingStatisticsView(), nullptr);

    // Reopened on the same page: started again, without another stop.
    window->show();
    open(1);
    EXPECT_EQ(takeJournal(), QStringList{QStringLiteral("1:reSetView")});
    // Reopened on another page: the stopped page is hidden and stopped once more.
    window->close();
    takeJournal();
    window->show();
    open(2);
    EXPECT_EQ(takeJournal(), (QStringList{"1:hide", "1:closeView", "2:reSetView"}));
}

TEST_F(SettingWindowTest, AnotherWindowClosingStopsNothing) {
    open(0);
    takeJournal();
    // A separate top-level window in the same process: only the settings window's own closing may
    // stop its page.
    QWidget other;
    other.setAttribute(Qt::WA_DontShowOnScreen);
    other.show();
    other.close();
    st::drain();
    EXPECT_TRUE(takeJournal().isEmpty());
}

// No factory is set, so the window makes its built-in pages.
TEST(SettingWindowPages, DefaultPagesOfTheStatisticsGeneralAndAboutTabs) {
    hvtest::TempAppHome home;
    HalvoSettingWindow window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    // The about tab comes last and stays shown, while the statistics page made first must be
    // hidden by then, yet still exist.
    for (int tab : {3, 4, 5}) {
        window.reSetView(tab);
        st::drain();
    }
    EXPECT_NE(window.settingStatisticsView(), nullptr);
    EXPECT_NE(window.settingNormalView(), nullptr);
    EXPECT_NE(window.settingAboutView(), nullptr);
    EXPECT_TRUE(window.settingStatisticsView()->isHidden());
    EXPECT_FALSE(window.settingAboutView()->isHidden());
}

}  // namespace
