// The room window on a 1600 x 1000 screen with its window manager, at this program's screen
// scale (1 or 2), through sequences of window states: maximise and restore by the title bar's
// button and by EWMH messages, full screen by the header's button and by EWMH, left by Escape,
// minimise, and a share. Every sequence ends in a window laid out for its own size, with the
// bottom bar and the full-screen button on the screen, and the window manager still letting
// the user maximise, resize and make it full screen. The panels and the picker of a share are
// seen whole at this scale.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWindow>

#include <functional>
#include <vector>

#include "support/XDisplay.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/HalvoSmallPanelTool.h"
#include "ui/room/HalvoSmallRecordToolsView.h"
#include "ui/room/HalvoSmallRecordVideoView.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui_room_window/RoomWindowFixture.h"

namespace {

using Controller = HalvoLivingWindowController;

class RoomStates : public roomtest::RoomWindowFixture {
protected:
    void SetUp() override {
        RoomWindowFixture::SetUp();
        if (!x.isOpen() || !x.hasWindowManager()) GTEST_SKIP() << "no window manager on the display";
    }
    // A room window opened and come to rest.
    HalvoLivingWindow* openAtRest(qint64 room) {
        if (c_) {
            c_->didClose();
            hvtest::spin(50);
            c_.reset();
        }
        handOff(room, QStringLiteral("状态"), QStringLiteral("u-1"), false, false);
        HalvoLivingWindow* w = open().livingWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        EXPECT_TRUE(atRest(w));
        return w;
    }
    qreal dpr(QWidget* w) const { return w->devicePixelRatioF(); }
    QSize device(QWidget* w, const QSize& s) const { return QSize(qRound(s.width() * dpr(w)), qRound(s.height() * dpr(w))); }
    QPoint device(QWidget* w, const QPoint& p) const { return QPoint(qRound(p.x() * dpr(w)), qRound(p.y() * dpr(w))); }
    // The X server has the window's size, and the resize that came with the last change is over.
    bool atRest(HalvoLivingWindow* w) {
        // At a fractional scale a size in points lies between two sizes in device pixels:
        // either is the window's.
        auto agree = [&] {
            const QSize server = x.geometry(w->winId()).size();
            return x.isViewable(w->winId()) && qAbs(server.width() - w->width() * dpr(w)) < 1 &&
                   qAbs(server.height() - w->height() * dpr(w)) < 1;
        };
        return hvtest::waitUntil(agree, 10000) && (hvtest::spin(HalvoLivingWindow::kResizeSettleMs * 3), hvtest::waitUntil(agree, 5000));
    }
    // A button of the window manager's title bar, counted from the right: close, maximise,
    // minimise (fluxbox's order). Its decorations are in device pixels at any scale.
    QPoint titleButton(hvtest::XDisplay::WindowId win, int fromRight) const {
        const QRect frame = x.frameGeometry(win);
        const int title = x.geometry(win).top() - frame.top();
        const int size = title - 4;
        return QPoint(frame.right() - 1 - fromRight * (size + 1) - size / 2, frame.top() + title / 2 - 1);
    }
    bool maximised(hvtest::XDisplay::WindowId win) const {
        return x.hasState(win, "_NET_WM_STATE_MAXIMIZED_HORZ") && x.hasState(win, "_NET_WM_STATE_MAXIMIZED_VERT");
    }
    bool fullScreen(hvtest::XDisplay::WindowId win) const { return x.hasState(win, "_NET_WM_STATE_FULLSCREEN"); }

    hvtest::XDisplay x;
};

enum class Step {
    MaxButton, RestoreButton, MaxMessage, RestoreMessage, FullButton, FullMessage, LeaveMessage, Escape, Minimise,
    Unminimise, Share, EndShare
};

const char* name(Step s) {
    switch (s) {
    case Step::MaxButton: return "title bar's maximise";
    case Step::RestoreButton: return "title bar's restore";
    case Step::MaxMessage: return "maximise message";
    case Step::RestoreMessage: return "restore message";
    case Step::FullButton: return "header's full-screen button";
    case Step::FullMessage: return "full-screen message";
    case Step::LeaveMessage: return "leave-full-screen message";
    case Step::Escape: return "Escape";
    case Step::Minimise: return "minimise";
    case Step::Unminimise: return "back from the taskbar";
    case Step::Share: return "share";
    case Step::EndShare: return "\"结束共享\"";
    }
    return "";
}

#define HV_JOIN(a, b) a##b
#define HV_SUITE(n) HV_JOIN(RoomStatesAtScale, n)
using HV_SUITE(HV_TEST_SCALE_N) = RoomStates;

TEST_F(HV_SUITE(HV_TEST_SCALE_N), EverySequenceOfStatesEndsLaidOutWithTheBarAndTheFullScreenButton) {
    struct Row {
        const char* sequence;
        std::vector<Step> steps;
    };
    using S = Step;
    const std::vector<Row> rows = {
        {"maximise and restore by the title bar, then full screen and back",
         {S::MaxButton, S::RestoreButton, S::FullButton, S::FullButton}},
        {"maximise and restore by messages, then full screen and back",
         {S::MaxMessage, S::RestoreMessage, S::FullButton, S::FullButton}},
        {"maximise and restore, then full screen", {S::MaxButton, S::RestoreButton, S::FullButton}},
        {"maximised, full screen and back, restored", {S::MaxButton, S::FullButton, S::FullButton, S::RestoreButton}},
        {"full screen and back", {S::FullButton, S::FullButton}},
        {"full screen left by Escape", {S::FullButton, S::Escape}},
        {"maximise and restore, full screen left by Escape", {S::MaxButton, S::RestoreButton, S::FullButton, S::Escape}},
        {"full screen by the header's button, left by message", {S::FullButton, S::LeaveMessage}},
        {"full screen by message, left by the header's button", {S::FullMessage, S::FullButton}},
        {"full screen by message and left by message", {S::FullMessage, S::LeaveMessage}},
        {"minimised and back, maximised, minimised and back, restored",
         {S::Minimise, S::Unminimise, S::MaxButton, S::Minimise, S::Unminimise, S::RestoreButton}},
        {"a share from full screen after a maximise and restore",
         {S::MaxButton, S::RestoreButton, S::FullButton, S::Share, S::EndShare}},
        {"a share from a window maximised by message", {S::MaxMessage, S::Share, S::EndShare}},
    };
    qint64 room = 3400;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sequence);
        HalvoLivingWindow* w = openAtRest(++room);
        ASSERT_NE(w, nullptr);
        Controller& c = *c_;
        const auto win = w->winId();
        for (Step step : row.steps) {
            SCOPED_TRACE(name(step));
            const bool wasMax = maximised(win), wasFull = fullScreen(win);
            switch (step) {
            case S::MaxButton:
            case S::RestoreButton:
                x.click(titleButton(win, 1));
                ASSERT_TRUE(hvtest::waitUntil([&] { return maximised(win) == (step == S::MaxButton); }, 10000));
                break;
            case S::MaxMessage:
            case S::RestoreMessage:
                x.setMaximized(win, step == S::MaxMessage);
                ASSERT_TRUE(hvtest::waitUntil([&] { return maximised(win) == (step == S::MaxMessage); }, 10000));
                break;
            case S::FullButton: {
                QWidget* b = c.headerView()->roomFullScreenButton();
                x.click(device(w, b->mapToGlobal(b->rect().center())));
                ASSERT_TRUE(hvtest::waitUntil([&] { return fullScreen(win) != wasFull; }, 10000));
                // Full screen over a window that was not maximised takes no maximised state
                // along, and leaving gives back what the window had.
                if (!wasFull) {
                    EXPECT_EQ(maximised(win), wasMax) << "maximised beside full screen";
                }
                break;
            }
            case S::FullMessage:
            case S::LeaveMessage:
                x.setFullScreen(win, step == S::FullMessage);
                ASSERT_TRUE(hvtest::waitUntil([&] { return fullScreen(win) == (step == S::FullMessage); }, 10000));
                break;
            case S::Escape:
                x.activate(win);
                ASSERT_TRUE(hvtest::waitUntil([&] { return x.activeWindow() == win && w->isActiveWindow(); }, 10000));
                x.key("Escape");
                ASSERT_TRUE(hvtest::waitUntil([&] { return !fullScreen(win); }, 10000)) << "Escape kept full screen";
                break;
            case S::Minimise:
                x.minimise(win);
                ASSERT_TRUE(hvtest::waitUntil([&] { return !x.isViewable(win); }, 10000));
                continue;
            case S::Unminimise:
                x.activate(win);
                ASSERT_TRUE(hvtest::waitUntil([&] { return x.isViewable(win); }, 10000));
                break;
            case S::Share:
                c.HalvoRTCOnCheckStartScreenShareMessage(true, QStringLiteral("可以共享屏幕"));
                // This engine is in no room, so its share fails once the track is asked for; the
                // failure may come before the toolbar is up, and then ends share mode by itself,
                // which must give back the window as well.
                ASSERT_TRUE(hvtest::waitUntil([&] {
                    return (c.isSmallScreen() && c.toolPanelWindow() && c.toolPanelWindow()->windowHandle() &&
                            c.toolPanelWindow()->windowHandle()->isExposed() && !x.isViewable(win)) ||
                           (!c.isSmallScreen() && !c.toolPanelWindow() && x.isViewable(win));
                }, 10000));
                continue;
            case S::EndShare: {
                if (!c.smallRecordToolsView()) {
                    ASSERT_TRUE(hvtest::waitUntil([&] { return x.isViewable(win); }, 10000));
                    break;
                }
                QWidget* end = c.smallRecordToolsView()->closeRoomButton();
                x.click(device(end, end->mapToGlobal(end->rect().center())));
                ASSERT_TRUE(hvtest::waitUntil([&] { return !c.toolPanelWindow() && x.isViewable(win); }, 10000));
                break;
            }
            }
            ASSERT_TRUE(atRest(w));
        }

        // Laid out for its own size, the bar and the full-screen button on the screen.
        const bool full = fullScreen(win);
        EXPECT_EQ(c.isFullScreen(), full);
        EXPECT_EQ(bool(w->windowState() & Qt::WindowMaximized), maximised(win)) << "the program's idea of the state";
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(c.baseView()->geometry(), QRect(QPoint(0, 0), w->size()));
        if (full) {
            EXPECT_EQ(w->size(), screen.size());
        }
        QWidget* foot = c.footView();
        EXPECT_TRUE(foot->isVisible());
        EXPECT_EQ(foot->geometry().bottom(), w->height() - 1) << "the bar is laid out for another height";
        EXPECT_TRUE(screen.contains(QRect(foot->mapToGlobal(QPoint(0, 0)), foot->size()))) << "the bar is off the screen";
        const QRect frame = x.frameGeometry(win);
        if (!full) {
            EXPECT_TRUE(x.workArea().contains(frame)) << "the window is off the work area: framed at " << frame.x() << ","
                                                      << frame.y() << " " << frame.width() << "x" << frame.height();
        }
        QWidget* fullButton = c.headerView()->roomFullScreenButton();
        EXPECT_TRUE(fullButton->isVisible());
        EXPECT_TRUE(QRect(QPoint(0, 0), w->size())
                        .contains(QRect(fullButton->mapTo(w, QPoint(0, 0)), fullButton->size())));
        EXPECT_EQ(fullButton->property("imageName").toString(),
                  full ? QStringLiteral("LiveHeaderSmallScreen") : QStringLiteral("LiveHeaderFullScreen"));
        if (!full) {
            const QRect video = c.centerView()->geometry();
            EXPECT_EQ(video.width(), w->width());
            EXPECT_EQ(video.bottom() + 1, foot->geometry().top());
        }
        // What the window manager lets the user do next.
        for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                   "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_RESIZE"})
            EXPECT_TRUE(x.allows(win, action)) << action << " is not allowed";
    }
}

// The toolbar and the floating video panel of a share leave each other's controls free, as
// the video panel is placed, enlarged and shrunk again.
TEST_F(HV_SUITE(HV_TEST_SCALE_N), ThePanelsOfAShareNeverCoverEachOther) {
    openAtRest(3450);
    Controller& c = *c_;
    c.addScreenShareWindow();
    HalvoSmallPanelTool* tools = c.toolPanelWindow();
    HalvoSmallPanelTool* video = c.videoPanelWindow();
    ASSERT_TRUE(tools && video);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tools));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(video));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    auto apart = [&] {
        const QRect t = x.frameGeometry(tools->winId()), v = x.frameGeometry(video->winId());
        return !t.isEmpty() && !v.isEmpty() && !t.intersects(v);
    };
    for (const char* when : {"placed", "enlarged", "shrunk"}) {
        SCOPED_TRACE(when);
        if (when[0] != 'p') c.smallRecordVideoView()->bigClick();
        EXPECT_TRUE(hvtest::waitUntil(apart, 5000) && (hvtest::spin(200), apart()))
            << "the toolbar's \"新的共享\" and \"结束共享\" lie under the video panel";
        EXPECT_TRUE(screen.contains(video->frameGeometry())) << "the video panel is off the screen";
    }
    c.closeScreenShare();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.toolPanelWindow(); }, 10000));
}

// The room window's share picker is seen whole: where the window is smaller than the picker,
// every part of it can be scrolled into view.
TEST_F(HV_SUITE(HV_TEST_SCALE_N), TheRoomsSharePickerCanBeSeenWhole) {
    HalvoLivingWindow* w = openAtRest(3460);
    Controller& c = *c_;
    c.addShareScreenView();
    ChooseRecorderView* picker = c.chooseRecorderView();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(hvtest::waitUntil([&] { return picker->isVisible(); }, 10000));
    auto* area = qobject_cast<QScrollArea*>(picker->parentWidget() ? picker->parentWidget()->parentWidget() : nullptr);
    const QRect inside(QPoint(0, 0), w->size());
    for (QWidget* part : std::vector<QWidget*>{picker->shareAudio(), static_cast<QWidget*>(picker->refuseButton())}) {
        ASSERT_NE(part, nullptr);
        if (area) area->ensureWidgetVisible(part, 0, 0);
        QTest::qWait(0);
        EXPECT_EQ(part->visibleRegion().boundingRect(), part->rect()) << part->objectName().toStdString() << " is cut";
        EXPECT_TRUE(inside.contains(QRect(part->mapTo(w, QPoint(0, 0)), part->size())));
    }
    // Its left and right edges.
    for (const QPoint corner : {QPoint(0, 0), QPoint(picker->width() - 1, picker->height() - 1)}) {
        if (area) area->ensureVisible(corner.x(), corner.y(), 1, 1);
        QTest::qWait(0);
        EXPECT_TRUE(inside.contains(picker->mapTo(w, corner))) << corner.x() << "," << corner.y() << " is never shown";
        EXPECT_TRUE(picker->visibleRegion().contains(corner)) << corner.x() << "," << corner.y() << " is never shown";
    }
}

}  // namespace
