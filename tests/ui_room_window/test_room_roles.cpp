// Every role on the roads out of a room: the leave and end-room dialogs, the end-live dialog
// and the reconnect view, asked for by the window's close button, Ctrl+Q or the bar's button,
// and answered by a click, a key, a close by the window manager or a second press. A dialog
// closed without an answer has been cancelled: no quit stays pending. A broadcast's countdown
// keeps waiting only the buttons that the broadcast changes.
#include <QApplication>
#include <QTest>

#include "RoomInput.h"
#include "RoomWindowFixture.h"
#include "ui/room/HalvoLiveNetWorkErrorFirstView.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/LiveCloseAlertWindow.h"
#include "ui/room/LiveShutRoomAlertWindow.h"
#include "ui/toolkit/HoverButtons.h"

using roomtest::RoomWindowFixture;

namespace {

struct Role {
    const char* name;
    bool anchor, admin;
};
const Role kRoles[] = {{"host", true, false}, {"attendee", false, false}, {"administrator", false, true}};

enum class WayIn { CloseButton, CtrlQ, BarButton };
const char* nameOf(WayIn w) {
    switch (w) {
    case WayIn::CloseButton: return "close button";
    case WayIn::CtrlQ: return "Ctrl+Q";
    case WayIn::BarButton: return "bar button";
    }
    return "";
}

enum class WayOut { Confirm, Cancel, Escape, WindowManagerClose, Return, DoubleClickConfirm, ReturnTwice };
const WayOut kWaysOut[] = {WayOut::Confirm, WayOut::Cancel,     WayOut::Escape,     WayOut::WindowManagerClose,
                           WayOut::Return,  WayOut::DoubleClickConfirm, WayOut::ReturnTwice};
const char* nameOf(WayOut w) {
    switch (w) {
    case WayOut::Confirm: return "confirm";
    case WayOut::Cancel: return "cancel";
    case WayOut::Escape: return "Escape";
    case WayOut::WindowManagerClose: return "closed by the window manager";
    case WayOut::Return: return "Return";
    case WayOut::DoubleClickConfirm: return "double click on confirm";
    case WayOut::ReturnTwice: return "Return twice";
    }
    return "";
}
bool answers(WayOut w) { return w != WayOut::Cancel && w != WayOut::Escape && w != WayOut::WindowManagerClose; }

void key(QWidget* w, Qt::Key k) {
    QWidget* target = w->focusWidget() ? w->focusWidget() : w;
    QTest::keyClick(target, k);
}

// Gives the dialog (or view) its answer; confirm and cancel are its two buttons.
void answer(WayOut how, QWidget* dialog, QWidget* confirm, QWidget* cancel) {
    QPointer<QWidget> d(dialog);
    switch (how) {
    case WayOut::Confirm: QTest::mouseClick(confirm, Qt::LeftButton); break;
    case WayOut::Cancel: QTest::mouseClick(cancel, Qt::LeftButton); break;
    case WayOut::Escape: key(dialog, Qt::Key_Escape); break;
    case WayOut::WindowManagerClose: roomtest::closeByWindowManager(dialog); break;
    case WayOut::Return: key(dialog, Qt::Key_Return); break;
    case WayOut::DoubleClickConfirm: roomtest::doubleClick(confirm); break;
    case WayOut::ReturnTwice:
        key(dialog, Qt::Key_Return);
        if (d) key(dialog, Qt::Key_Return);  // the key repeats before the dialog has gone
        break;
    }
}

class RoomRoles : public RoomWindowFixture {
protected:
    HalvoLivingWindowController& openAs(const Role& r, int countdownMs = 60) {
        handOff(3001, QString::fromLatin1(r.name), QStringLiteral("u-r"), r.anchor, r.admin);
        auto h = hooks();
        h.liveCountdownMs = countdownMs;
        h.reConnect = [this] { ++reconnects_; };
        return open(std::move(h));
    }
    void closeRoom() {
        if (c_ && c_->isOpen()) c_->didClose();
        hvtest::spin(20);
        c_.reset();
        notices_.clear();
        requests_.clear();
        reopened_ = detached_ = reconnects_ = 0;
    }
    // The question a leave asks of this role: the end-room dialog for a host or administrator.
    static QWidget* leaveDialog(HalvoLivingWindowController& c) {
        if (c.shutRoomAlertWindow() && c.shutRoomAlertWindow()->isVisible()) return c.shutRoomAlertWindow();
        if (c.closeAlertWindow() && c.closeAlertWindow()->isVisible()) return c.closeAlertWindow();
        return nullptr;
    }
    static QWidget* confirmOf(HalvoLivingWindowController& c) {
        return c.shutRoomAlertWindow() ? static_cast<QWidget*>(c.shutRoomAlertWindow()->leaveButton())
                                       : c.closeAlertWindow()->sendButton();
    }
    static QWidget* cancelOf(HalvoLivingWindowController& c) {
        return c.shutRoomAlertWindow() ? static_cast<QWidget*>(c.shutRoomAlertWindow()->closeButton())
                                       : c.closeAlertWindow()->closeButton();
    }
    void askToLeave(HalvoLivingWindowController& c, WayIn in) {
        switch (in) {
        case WayIn::CloseButton: roomtest::closeByWindowManager(c.livingWindow()); break;
        case WayIn::CtrlQ: c.leaveAndQuit([this] { ++quits_; }); break;
        case WayIn::BarButton: QTest::mouseClick(c.livingFootView()->closeRoomButton(), Qt::LeftButton); break;
        }
    }

    // One row of a table: a failed assertion ends the row, not the table; the room is closed
    // either way.
    template <typename Row>
    void rowAndClose(Row&& row) {
        row();
        closeRoom();
    }

    int quits_ = 0;
    int reconnects_ = 0;
};

// Each role, each way to the leave question and each way out of it. An answer leaves once
// (and quits when Ctrl+Q asked); anything else keeps the room and the program, and a later
// leave through the close button brings the first window back instead of quitting.
TEST_F(RoomRoles, TheLeaveQuestionIsAnsweredOnceAndAnUnansweredOneLeavesNothingPending) {
    for (const Role& role : kRoles) {
        for (WayIn in : {WayIn::CloseButton, WayIn::CtrlQ, WayIn::BarButton}) {
            // A host's or administrator's bar button is the live button (the table below).
            if (in == WayIn::BarButton && (role.anchor || role.admin)) continue;
            for (WayOut out : kWaysOut) {
                SCOPED_TRACE(std::string(role.name) + ", " + nameOf(in) + ", " + nameOf(out));
                quits_ = 0;
                rowAndClose([&] {
                    auto& c = openAs(role);
                    askToLeave(c, in);
                    ASSERT_TRUE(hvtest::waitUntil([&] { return leaveDialog(c) != nullptr; }, 10000));
                    EXPECT_EQ(c.shutRoomAlertWindow() != nullptr, role.anchor || role.admin);
                    EXPECT_EQ(c.quitPending(), in == WayIn::CtrlQ);
                    answer(out, leaveDialog(c), confirmOf(c), cancelOf(c));
                    if (answers(out)) {
                        ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
                        hvtest::spin(50);
                        EXPECT_EQ(noticeCount("myself.close.room"), 1);
                        EXPECT_EQ(quits_, in == WayIn::CtrlQ ? 1 : 0);
                        EXPECT_EQ(reopened_, in == WayIn::CtrlQ ? 0 : 1);
                    } else {
                        ASSERT_TRUE(hvtest::waitUntil([&] { return leaveDialog(c) == nullptr; }, 10000));
                        hvtest::spin(50);
                        EXPECT_FALSE(c.isClosed());
                        EXPECT_FALSE(c.quitPending());
                        // Later the user leaves through the close button: the program stays.
                        askToLeave(c, WayIn::CloseButton);
                        ASSERT_TRUE(hvtest::waitUntil([&] { return leaveDialog(c) != nullptr; }, 10000));
                        QTest::mouseClick(confirmOf(c), Qt::LeftButton);
                        ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
                        EXPECT_EQ(quits_, 0);
                        EXPECT_EQ(reopened_, 1);
                    }
                    EXPECT_FALSE(requests_.contains("roomShutdown"));
                });
            }
        }
    }
}

// The host's and the administrator's "结束直播" question: an answer sends one stop, anything
// else none; the room stays and the button asks again.
TEST_F(RoomRoles, TheEndLiveQuestionSendsOneStopPerAnswer) {
    for (const Role& role : kRoles) {
        if (!role.anchor && !role.admin) continue;  // an attendee's button leaves (above)
        for (WayOut out : kWaysOut) {
            SCOPED_TRACE(std::string(role.name) + ", " + nameOf(out));
            rowAndClose([&] {
                auto& c = openAs(role);
                c.HalvoRTCLoginOnStartLive();
                ASSERT_TRUE(hvtest::waitUntil([&] { return c.livingFootView()->isLivingType(); }, 10000));
                QTest::mouseClick(c.livingFootView()->closeRoomButton(), Qt::LeftButton);
                ASSERT_TRUE(hvtest::waitUntil([&] { return c.closeAlertWindow() && c.closeAlertWindow()->isVisible(); },
                                              10000));
                ASSERT_EQ(c.closeAlertWindow()->viewKind(), 2);
                LiveCloseAlertWindow* dialog = c.closeAlertWindow();
                answer(out, dialog, dialog->sendButton(), dialog->closeButton());
                ASSERT_TRUE(hvtest::waitUntil([&] { return c.closeAlertWindow() == nullptr; }, 10000));
                hvtest::spin(50);
                EXPECT_EQ(requests_.count("stopLive"), answers(out) ? 1 : 0);
                EXPECT_FALSE(c.isClosed());
                if (!answers(out)) {
                    QTest::mouseClick(c.livingFootView()->closeRoomButton(), Qt::LeftButton);
                    EXPECT_TRUE(hvtest::waitUntil([&] { return c.closeAlertWindow() != nullptr; }, 10000));
                }
            });
        }
    }
}

// During a broadcast's countdown a host's or administrator's button waits for the live state
// it is about to show; an attendee's "退出互动" does not change, and leaves at once. Every
// role can still leave through the close button and Ctrl+Q.
TEST_F(RoomRoles, EveryRoleLeavesDuringABroadcastsCountdown) {
    for (const Role& role : kRoles) {
        for (WayIn in : {WayIn::BarButton, WayIn::CloseButton, WayIn::CtrlQ}) {
            SCOPED_TRACE(std::string(role.name) + ", " + nameOf(in));
            const bool waits = role.anchor || role.admin;
            rowAndClose([&] {
                auto& c = openAs(role, 20000);
                c.HalvoRTCStartLiveRecordIdStartTimestamp(1, 0);
                ASSERT_TRUE(hvtest::waitUntil([&] { return c.startAnimationWindow() != nullptr; }, 10000));
                HalvoMouseOnButton* button = c.livingFootView()->closeRoomButton();
                EXPECT_EQ(c.livingFootView()->isStartLivePending(), waits);
                EXPECT_EQ(button->isEnabled(), !waits);
                EXPECT_EQ(button->cursor().shape() == Qt::BusyCursor, waits);
                askToLeave(c, in);
                if (in == WayIn::BarButton && waits) {
                    hvtest::spin(100);
                    EXPECT_EQ(leaveDialog(c), nullptr);
                    EXPECT_TRUE(requests_.isEmpty());
                    return;
                }
                ASSERT_TRUE(hvtest::waitUntil([&] { return leaveDialog(c) != nullptr; }, 10000));
                QTest::mouseClick(confirmOf(c), Qt::LeftButton);
                ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
                EXPECT_EQ(quits_, in == WayIn::CtrlQ ? 1 : 0);
            });
            quits_ = 0;
        }
    }
}

// The reconnect view for each role and loss count: one answer per view, however it comes.
// At counts 1 and 2 its filled button (also Return) rebuilds once and keeps the room; its
// outlined one (also Escape) leaves. At 3 or more "知道了" alone leaves, also on Escape.
TEST_F(RoomRoles, TheReconnectViewTakesOneAnswer) {
    enum class Press { Connect, ConnectTwice, Leave, LeaveTwice, Return, ReturnTwice, Escape };
    struct Case {
        int losses;
        Press press;
        int reconnects;  // rebuilds asked for; the room closes when none
    };
    const Case cases[] = {
        {1, Press::Connect, 1}, {1, Press::ConnectTwice, 1}, {1, Press::Leave, 0},  {1, Press::LeaveTwice, 0},
        {1, Press::Return, 1},  {1, Press::ReturnTwice, 1},  {1, Press::Escape, 0}, {2, Press::ConnectTwice, 1},
        {2, Press::Escape, 0},  {3, Press::ConnectTwice, 0}, {3, Press::Return, 0}, {3, Press::Escape, 0},
    };
    for (const Role& role : kRoles) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(role.name) + ", losses " + std::to_string(k.losses) + ", press " +
                         std::to_string(int(k.press)));
            rowAndClose([&] {
                auto& c = openAs(role);
                for (int i = 0; i < k.losses; ++i) c.HalvoSocketIODisConnected();
                ASSERT_TRUE(
                    hvtest::waitUntil([&] { return c.reConnectCount() == k.losses && c.reconnectView(); }, 10000));
                HalvoLiveNetWorkErrorFirstView* view = c.reconnectView();
                EXPECT_EQ(QApplication::focusWidget() == view, view->window()->isActiveWindow());
                QPointer<HalvoLiveNetWorkErrorFirstView> v(view);
                // Two presses of one turn: both clicks are delivered before either is acted on.
                switch (k.press) {
                case Press::Connect: view->connectbutton()->click(); break;
                case Press::ConnectTwice: roomtest::doubleClick(view->connectbutton()); break;
                case Press::Leave: view->closebutton()->click(); break;
                case Press::LeaveTwice: roomtest::doubleClick(view->closebutton()); break;
                case Press::Return: QTest::keyClick(view, Qt::Key_Return); break;
                case Press::ReturnTwice:
                    QTest::keyClick(view, Qt::Key_Return);
                    if (v) QTest::keyClick(view, Qt::Key_Return);
                    break;
                case Press::Escape: QTest::keyClick(view, Qt::Key_Escape); break;
                }
                if (k.reconnects) {
                    ASSERT_TRUE(hvtest::waitUntil([&] { return reconnects_ > 0 && !c.reconnectView(); }, 10000));
                    hvtest::spin(50);
                    EXPECT_EQ(reconnects_, k.reconnects);
                    EXPECT_FALSE(c.isClosed());
                } else {
                    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
                    hvtest::spin(50);
                    EXPECT_EQ(reconnects_, 0);
                    EXPECT_EQ(noticeCount("myself.close.room"), 1);
                }
            });
        }
    }
}

}  // namespace
