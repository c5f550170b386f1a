// The keyboard in the program's windows and dialogs, on a desktop of their own (an X display
// with a window manager), driven through the X server as a user's keyboard drives them, with
// the real windows against the local service on 127.0.0.1. One table: for each window or
// dialog, the keys, what they do there and what reaches the service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/AppDelegate.h"
#include "app/RoomWindows.h"
#include "app/ToolkitAlertPresenter.h"
#include "engine/HalvoRTCEngineKit.h"
#include "engine_media/EngineRoom.h"
#include "foundation/ServiceSettings.h"
#include "services/ErrorLogManager.h"
#include "services/HalvoManager.h"
#include "services/LiveIMManager.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "support/XDisplay.h"
#include "ui/home/HalvoCreatRoomView.h"
#include "ui/home/HalvoHistoryRoomListView.h"
#include "ui/home/HalvoHomeView.h"
#include "ui/home/HomeCalendarViewController.h"
#include "ui/home/HomeChooseHourView.h"
#include "ui/room/ChooseRecorderView.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/room/HalvoLiveRightView.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/LiveAudioMoreAlertView.h"
#include "ui/room/HalvoLivingWindowController.h"
#include "ui/room/LiveChangeMySelfNameView.h"
#include "ui/room/LiveInviteUserWindow.h"
#include "ui/room/LiveRoomInfoView.h"
#include "ui/room/LiveRoomLayoutView.h"
#include "ui/settings/HalvoSettingWindow.h"
#include "ui/startup/StartUpJoinInteractionView.h"
#include "ui/startup/StartUpViewController.h"
#include "ui/startup/StartUpWindowController.h"
#include "ui/startup/account/ForgotPasswordFirstView.h"
#include "ui/startup/account/LoginRegistFirstView.h"
#include "ui/startup/account/StartUpLoginBaseView.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/PrivacyPolicyAlertWindow.h"
#include "ui/toolkit/Popover.h"
#include "ui/toolkit/QRTHUD.h"

namespace {

using WindowId = hvtest::XDisplay::WindowId;

// Each channel may differ by less than tolerance, the limit itself excluded; alpha is not
// compared. Against the accent (0, 122, 255) with the default 40, (39, 122, 255) passes and (40,
// 122, 255) does not, so a blended edge pixel close to the accent still counts as part of the
// ring.
bool nearColour(const QColor& a, const QColor& b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) < tolerance && std::abs(a.green() - b.green()) < tolerance &&
           std::abs(a.blue() - b.blue()) < tolerance;
}

// The focus is drawn on w as the screen shows it: a line of the accent colour with a white line
// under it, across a good part of the control (a ring drawn inside its edge, or round it).
bool focusDrawnOn(const QWidget* w) {
    // The grab starts 4 pixels up and left of the control and is 8 wider and higher, so it holds a
    // ring drawn just outside the control as well as one inside. It is taken from the screen at
    // global coordinates, not rendered from the widget, so anything lying over the control hides
    // the ring here as it would for the user.
    const QPoint at = w->mapToGlobal(QPoint(0, 0)) - QPoint(4, 4);
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width() + 8, w->height() + 8).toImage();
    if (shot.isNull()) return false;
    const QColor accent(0, 122, 255);
    // Longer than a stroke of a title's letters; across most of a small icon button.
    const int longEnough = std::clamp(w->width() - 8, 8, 24);
    // Rows are taken in pairs, y for the accent and y + 1 for the white under it, so the last row
    // has no pair and the loop stops one short. The length asked for follows the width: a control
    // 20 wide needs 12 pixels in a row, one 200 wide needs 24, and one 10 wide needs the minimum
    // of 8.
    for (int y = 0; y + 1 < shot.height(); ++y) {
        int run = 0;
        for (int x = 0; x < shot.width(); ++x) {
            const bool ring = nearColour(shot.pixelColor(x, y), accent) && nearColour(shot.pixelColor(x, y + 1), Qt::white);
            // A single pixel that does not fit starts the count again, so scattered accent pixels
            // never add up to a line. The accent alone is not enough either: a filled accent area
            // has more accent beneath it, not white, except along its lower edge.
            run = ring ? run + 1 : 0;
            if (run >= longEnough) return true;
        }
    }
    return false;
}

// The focus comes to be drawn on w (false too when w goes away, with its form).
bool comesDrawn(QWidget* w) {
    // The wait polls for up to 5 seconds, during which the form may be destroyed. The QPointer
    // turns null then, and it is tested before focusDrawnOn() touches the widget.
    const QPointer<QWidget> ref(w);
    return hvtest::waitUntil([&] { return ref && focusDrawnOn(ref); }, 5000);
}

// Shown on screen where it stands, after a slide.
bool settled(const QWidget* w) { return w && w->isVisible() && w->pos() == QPoint(0, 0); }

// KeyRow needs the name for its functions' parameter and Desk takes KeyRow as its test parameter,
// so one of the two has to be declared ahead. A reference is enough for KeyRow.
class Desk;

// What the keys of a row must have made reach the service: the number of requests to one
// REST path, and keys the last of them carried (count 0: none at all).
struct Reach {
    // Compared whole with the path in the service's log, so it is written as the service records
    // it, without a leading slash: "anchor/login".
    QString path;
    int count = 0;
    // Only the keys listed here are compared, on the last request; others it carries are ignored.
    // Values are compared as text, so the number 900001 also matches the string "900001". With
    // count 0 the body is not looked at.
    QJsonObject body;
};

// One test of the table. The run goes open, keys, happens, reach; requests made during open are
// forgotten before the first key, so reach counts just what came after it.
struct KeyRow {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // ASCII letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Shown in the trace of a failure and used for nothing else, which is why it can hold the
    // title as the user sees it.
    const char* window;
    // Setup may go through direct calls and need not use keys. A fatal failure inside it ends the
    // test before a key is sent.
    std::function<void(Desk&)> open;     // brings the window up, active, with the keys
    QStringList keys;                    // "type:text", an X key name with "shift+", or
                                         // "service:pause" / "service:resume" between keys
    std::function<void(Desk&)> happens;  // what the keys did there
    Reach reach;
};

// Named by the row in the test's output.
void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

// The fixture of the table's rows. The service is shared by the suite, while the display
// connection, the settings, the start-up window and the rooms are made anew for each row. The
// managers are singletons that outlive a row, so whatever SetUp() hooks into them TearDown() has
// to take out again.
class Desk : public ::testing::TestWithParam<KeyRow> {
public:
    static void SetUpTestSuite() {
        ErrorLogManager::sharedManager();
        // One service for the whole suite, so its records run on from row to row. That is why
        // forgetRequests() has to draw a line before a row's keys.
        service_ = new hvtest::LocalService;
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }

    void SetUp() override {
        // A machine without a suitable display skips the rows, while a service that did not start
        // fails them. GoogleTest calls TearDown() in both cases, with window_ still null, so
        // TearDown() must cope with a setup that stopped at any step.
        if (!x_.isOpen() || !x_.hasWindowManager()) GTEST_SKIP() << "no window manager on the display";
        ASSERT_TRUE(service_->ok()) << service_->error().toStdString();
        service_->applyToSettings(home_.path() + "/service.ini");
        // The copy is taken after applyToSettings(), so it carries the local service's values; one
        // field is emptied and the whole is put back. Read before that call, it would put the
        // earlier settings back in their place.
        ServiceSettings s = ServiceSettings::current();
        s.storeLookupUrl.clear();
        ServiceSettings::setForTesting(s);
        HalvoManager::DeviceChecks checks;
        // The chain gives the same function to the four checks, so the program finds a camera, a
        // microphone and the permission for both on a machine that has none.
        checks.hasVideoDevice = checks.hasAudioDevice = checks.authorCamera = checks.authorMicphone = [] {
            return true;
        };
        HalvoManager::setDeviceChecks(std::move(checks));
        // As the program wires them: real alerts, the settings window, room windows.
        HalvoManager::sharedManager().setAlertPresenter(&alerts_);
        // The handler captures this fixture, and the presenter set before it is one of its
        // members. Both would dangle in the shared manager after the row, so TearDown() clears
        // them.
        HalvoManager::sharedManager().setPreferencesHandler([this](int tab) { delegate_.showPreferencesWithLiving(tab); });
        delegate_.setSettingWindowFactory([] { return std::make_unique<HalvoSettingWindow>(); });
        apptest::wireRoomWindows(delegate_, rooms_);
        // The fixture owns this window through a plain pointer and deletes it in TearDown(). The
        // controller fetched next is only borrowed from it.
        window_ = StartUpWindowController::makeStartUpWindow();
        controller_ = window_->contentViewController();
        delegate_.setFirstWindow(window_);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        // A filter on the application sees a key press whichever window it goes to, so sync() need
        // not know where the keys are. F12 is the marker key, and therefore no row may use it as
        // one of its own keys.
        qApp->installEventFilter(&sentinel_);
        sentinel_.key = Qt::Key_F12;
        // Done last, when the window is exposed and the filter is in place, so a row starts with
        // the start-up window holding the keys.
        activate(window_);
    }

    void TearDown() override {
        // A row that failed between "service:pause" and "service:resume" leaves the service
        // holding its answers. It has to run again before the logout below, which waits for a
        // reply, and before the next row, which uses the same service.
        if (service_->paused()) service_->resume();
        qApp->removeEventFilter(&sentinel_);
        QRTHUD2::hide();
        // The alert goes first, then the living room, and the event loop gets 50 ms for what their
        // closing set off. Only then does the fixture drop its own references to the room
        // controllers.
        HalvoManager::sharedManager().closeAlertWindow();
        HalvoManager::sharedManager().closeLivingRoom();
        hvtest::spin(50);
        rooms_.clear();
        // The settings window is reached through delegate_, so it is hidden here and not deleted.
        if (SettingWindowController* s = delegate_.settingWindow()) s->window()->hide();
        // controller_ is not valid after this line. Nothing below uses it, and the next row gets a
        // fixture of its own.
        delete window_;
        HalvoRTCEngineKit::releaseRoom();
        // From here on the shared manager is stripped of what belonged to this row and marked
        // logged out, so the next row starts from the login panels and not from a home view.
        HalvoManager::sharedManager().setLivingWindowFactory(nullptr);
        HalvoManager::sharedManager().setPreferencesHandler({});
        HalvoManager::sharedManager().setAlertPresenter(nullptr);
        HalvoManager::setDeviceChecks({});
        HalvoManager::sharedManager().setLogin(false);
        // Success and failure both end the wait, as a row that never logged in has to pass through
        // here too. The flag is atomic because the answer need not come on this thread.
        std::atomic<bool> out{false};
        LiveIMManager::sharedManager().sdk().logout([&out] { out = true; }, [&out](int, const QString&) { out = true; });
        hvtest::waitUntil([&] { return out.load(); }, 10000);
    }

    // --- the user's hands ----------------------------------------------------------------------

    // The window made active as a click on its taskbar entry does, and the keys go to it.
    void activate(QWidget* w) {
        // Callers may pass a panel or a dialog inside a window; it is the top-level window that
        // the window manager activates and that has the id compared below.
        w = w->window();
        if (QApplication::activeWindow() != w) x_.activate(w->winId());
        // The X server and Qt learn of the change at different moments, so both must name this
        // window. If only one did, the next key could still go to the window that was active
        // before.
        ASSERT_TRUE(hvtest::waitUntil([&] { return x_.activeWindow() == w->winId() && QApplication::activeWindow() == w; },
                                      10000))
            << "the window did not get the keys";
    }
    // The window that came up with the keys by itself (as the window manager gives them).
    void waitActive(QWidget* w) {
        // Unlike activate(), nothing is done to help: a dialog that comes up without taking the
        // keys has to fail the row. The widget must be visible itself, while it is its top-level
        // window that must be active.
        ASSERT_TRUE(hvtest::waitUntil([&] { return w->isVisible() && QApplication::activeWindow() == w->window(); }, 10000))
            << w->window()->windowTitle().toStdString() << " did not get the keys";
    }
    // Entries run in order, and each keyboard entry is followed by a sync(). The text of a "type:"
    // entry goes out as a whole with one sync() after it, so "type:900001" is a single step.
    void press(const QStringList& keys) {
        for (const QString& k : keys) {
            if (k == QLatin1String("service:pause") || k == QLatin1String("service:resume")) {
                // These entries drive the service and send no key, so there is nothing to sync.
                // They make it possible to hold an answer back while further keys arrive, as the
                // row with two presses of Return needs.
                ASSERT_TRUE(k.endsWith(QLatin1String("pause")) ? service_->pause() : service_->resume())
                    << service_->error().toStdString();
                continue;
            }
            // A key that closes its window takes the keys sent after it with the window.
            QPointer<QWidget> had = QApplication::activeWindow();
            // The pointer is null both when no window was active before the key and when the key
            // destroyed the window. The flag, taken before the key, tells the two apart, so the
            // wait below runs only if there was a window to lose.
            const bool hadWindow = had;
            if (k.startsWith(QLatin1String("type:"))) {
                // The five characters of "type:" are cut off and the rest is sent as it stands,
                // spaces and further colons included.
                x_.type(k.mid(5));
            } else if (k.startsWith(QLatin1String("shift+"))) {
                // "shift+Tab" becomes the key "Tab" with shift held. Shift is the one modifier
                // understood here; another prefix would be passed on below as part of a key name.
                x_.key(k.mid(6).toLatin1().constData(), {"shift"});
            } else {
                x_.key(k.toLatin1().constData());
            }
            // One key at a time, as a hand types: each has been handled before the next.
            ASSERT_NO_FATAL_FAILURE(sync(had)) << k.toStdString();
            // After a key that closed its window the hand waits to see where the keys went
            // (the window manager hands them on in its own time); they must go somewhere.
            if (hadWindow && (!had || !had->isVisible()))
                ASSERT_TRUE(hvtest::waitUntil([&] {
                    // Which window takes over is left open, since it differs by row, but Qt and
                    // the X server must agree on it. Without this wait the "type:01" after the
                    // Return that closes an alert could be typed while no window has the keys. It
                    // also runs after a row's last key, so its checks find the focus settled.
                    QWidget* now = QApplication::activeWindow();
                    return now && x_.activeWindow() == now->winId();
                }, 10000)) << "no window has the keys after " << k.toStdString() << " closed its window";
        }
    }
    // Waits until the keys sent so far have been handled: a key sent after them has arrived,
    // or the window they went to has closed.
    void sync(const QPointer<QWidget>& window = {}) {
        // Cleared before the key is sent, or the F12 of an earlier step would end this wait at
        // once.
        sentinel_.seen = false;
        x_.key("F12");
        // With no window given the pointer is null from the start, and !window alone would read as
        // "closed". Only a window that existed on entry is watched.
        const bool watched = window;
        // Key events arrive in the order they were sent, so once F12 is seen the ones before it
        // have been through the program. If they closed their window, F12 may have gone with it
        // and never arrive, so the closing ends the wait as well.
        ASSERT_TRUE(hvtest::waitUntil([&] { return sentinel_.seen || (watched && (!window || !window->isVisible())); }, 10000))
            << "the keys did not arrive";
    }

    // --- windows of the rows -------------------------------------------------------------------

    StartUpJoinInteractionView* openJoinForm() {
        controller_->JoinInteractionViewShow();
        StartUpJoinInteractionView* form = controller_->joinInteractionView();
        // Waiting for the position alone is not enough: the controller must also say that the
        // slide is over. The check does not stop the function, because a fatal assertion cannot be
        // used in one that returns a value; callers test the pointer. A null form counts as not
        // settled.
        EXPECT_TRUE(hvtest::waitUntil([&] { return settled(form) && !controller_->isSliding(); }, 10000));
        return form;
    }
    StartUpLoginBaseView* openLogin() {
        controller_->showLoginPanel();
        // The cast gives null if no panel came or it is of another type. settled() is then false
        // for the full 10 seconds, and the caller gets null.
        auto* panel = qobject_cast<StartUpLoginBaseView*>(controller_->loginBaseView());
        EXPECT_TRUE(hvtest::waitUntil([&] { return settled(panel) && !controller_->isSliding(); }, 10000));
        return panel;
    }
    HalvoHomeView* logIn() {
        // Login is only the way to the home view here, so it goes straight to the controller
        // without keys. The rows on the login panels cover the typing.
        controller_->loginWithPhonePassword(QStringLiteral("13800000001"), QStringLiteral("demo123456"));
        EXPECT_TRUE(hvtest::waitUntil([&] { return controller_->halvoHomeView() && controller_->halvoHomeView()->isVisible(); },
                                      20000))
            << "no home view";
        return qobject_cast<HalvoHomeView*>(controller_->halvoHomeView());
    }
    HalvoCreatRoomView* openRoomForm() {
        HalvoHomeView* home = logIn();
        // Without a home view there is nothing to click. The null reaches the ASSERT_NE of the
        // row, which ends it there.
        if (!home) return nullptr;
        home->didClickCreatRoomButton();
        // Looked up after the click, which creates the form or shows it. The wait then lets it
        // come to rest at (0, 0), so that the first key does not meet a form still on its way.
        HalvoCreatRoomView* form = home->findChild<HalvoCreatRoomView*>();
        EXPECT_TRUE(hvtest::waitUntil([&] { return settled(form); }, 10000));
        return form;
    }
    PrivacyPolicyAlertWindow* alert() const {
        // Asked anew on each call, since the manager's alert changes while a row runs. Null means
        // that no alert is up, or one of another type.
        return qobject_cast<PrivacyPolicyAlertWindow*>(HalvoManager::sharedManager().alertWindow());
    }
    void showAlert(const QString& text) {
        // The start-up window is named as the one the alert belongs to. Rows in which the alert
        // has to hand the keys back to a form pass that form and call alertMessageInWindow()
        // themselves.
        HalvoManager::alertMessageInWindow(text, window_);
        ASSERT_TRUE(hvtest::waitUntil([&] { return alert() && alert()->isVisible(); }, 10000));
        ASSERT_NO_FATAL_FAILURE(waitActive(alert()));
    }
    // In room 900001 as "jia", the room window connected and active.
    std::shared_ptr<HalvoLivingWindowController> enterRoom() {
        StartUpJoinInteractionView* form = openJoinForm();
        if (!form) return nullptr;
        // The fields are filled and the button clicked from code, because getting into the room is
        // setup for its rows. The number is the one that roomRequests() and forgetRequests() look
        // for; another one here would leave those checks looking at the wrong room.
        form->roomIdField()->setText(QStringLiteral("900001"));
        form->passwordField()->setText(QStringLiteral("222222"));
        form->nickNameField()->setText(QStringLiteral("jia"));
        form->joinInteractionButton()->click();
        // A room controller turns up in rooms_ only once the join has gone through, so the first
        // wait covers the login and the second, longer one the connection of the room itself.
        EXPECT_TRUE(hvtest::waitUntil([&] { return !rooms_.empty(); }, 15000));
        if (rooms_.empty()) return nullptr;
        std::shared_ptr<HalvoLivingWindowController> room = rooms_.front();
        // An open window alone does not show that the room is connected; the layout list is empty
        // until the room has delivered it. Dialogs opened earlier could find no data.
        EXPECT_TRUE(hvtest::waitUntil([&] { return room->isOpen() && !room->layoutList().isEmpty(); }, 30000))
            << "the room did not connect: open " << room->isOpen() << ", layouts " << room->layoutList().size();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(room->livingWindow()));
        activate(room->livingWindow());
        return room;
    }
    std::shared_ptr<HalvoLivingWindowController> room() const { return rooms_.empty() ? nullptr : rooms_.front(); }
    // The signalling requests of one type the room received since the row's keys began.
    static QJsonArray roomRequests(const QString& type) {
        // This log is not cut by forgetRequests(), which only notes its length. As many entries as
        // there were then are dropped from the front: with a mark of 1 and three entries now, the
        // last two are returned. A type without a mark reads as 0 and nothing is dropped.
        QJsonArray all = enginetest::requestsOf(*service_, 900001, type);
        for (qsizetype i = 0, n = roomMarks().value(type); i < n && !all.isEmpty(); ++i) all.removeFirst();
        return all;
    }

    // --- the service ---------------------------------------------------------------------------

    static QList<QJsonObject> requestsTo(const QString& path) {
        // The log is fetched from the service on each call, so the function can be polled while an
        // answer is awaited. The order of the log is kept, which is what makes last() the latest
        // request in KeysInAWindow.
        QList<QJsonObject> out;
        for (const QJsonValue& r : service_->adminGet(QStringLiteral("requests")).value(QStringLiteral("requests")).toArray())
            if (r.toObject().value(QStringLiteral("path")).toString() == path)
                out << r.toObject().value(QStringLiteral("body")).toObject();
        return out;
    }
    static void forgetRequests() {
        // The REST log can be emptied, the signalling log is only measured. A row that checks
        // another signalling type must have it added to this list, or requests from earlier rows
        // would count as its own.
        service_->adminPost(QStringLiteral("clear"));
        for (const char* type : {"changeName", "checkStartScreenShare", "changeAudioEnable", "changeVideoEnable"})
            roomMarks()[QString::fromLatin1(type)] = enginetest::requestsOf(*service_, 900001, QString::fromLatin1(type)).size();
    }
    // Static, like its callers, because the rows' checks ask for room requests without a fixture
    // at hand. The marks therefore live on between rows and are overwritten each time by
    // forgetRequests().
    static QHash<QString, qsizetype>& roomMarks() {
        static QHash<QString, qsizetype> marks;
        return marks;
    }

    // The rows' pieces are free functions and lambdas outside the class, so they reach the
    // fixture's private state through these.
    StartUpViewController* controller() const { return controller_; }
    StartUpWindowController* startWindow() const { return window_; }
    AppDelegate& delegate() { return delegate_; }

private:
    static hvtest::LocalService* service_;
    // Members are destroyed in reverse order, after TearDown(): the rooms go first, then the
    // delegate, the alert presenter and the temporary home, and the display connection last. Keep
    // the order when adding one that depends on another.
    hvtest::XDisplay x_;
    hvtest::TempAppHome home_;
    ToolkitAlertPresenter alerts_;
    AppDelegate delegate_;
    hvtest::KeySeen sentinel_;
    StartUpWindowController* window_ = nullptr;
    StartUpViewController* controller_ = nullptr;
    apptest::Rooms rooms_;
};
hvtest::LocalService* Desk::service_ = nullptr;

// --- the rows' pieces ------------------------------------------------------------------------

QWidget* focused() { return QApplication::focusWidget(); }

// A row's opener returns nothing, which also allows the fatal assertion. These wrappers turn the
// null that a helper of Desk returns on failure into the end of the row.
void openJoinForm(Desk& d) { ASSERT_NE(d.openJoinForm(), nullptr); }
// Looked up on each call and not kept, so a check sees null once the form has closed instead of
// holding a dangling pointer. loginPanel() and roomForm() work the same way.
StartUpJoinInteractionView* joinForm(Desk& d) { return d.controller()->joinInteractionView(); }
void openLogin(Desk& d) { ASSERT_NE(d.openLogin(), nullptr); }
StartUpLoginBaseView* loginPanel(Desk& d) { return qobject_cast<StartUpLoginBaseView*>(d.controller()->loginBaseView()); }
void openRoomForm(Desk& d) { ASSERT_NE(d.openRoomForm(), nullptr); }
HalvoCreatRoomView* roomForm(Desk& d) {
    auto* home = qobject_cast<HalvoHomeView*>(d.controller()->halvoHomeView());
    // Null both when there is no home view and when the form is gone. A form that exists but is
    // hidden is still found.
    return home ? home->findChild<HalvoCreatRoomView*>() : nullptr;
}

using RoomView = std::function<QWidget*(HalvoLivingWindowController&)>;
// In the room, one of its dialogs or pickers opened by open and found by view, its window
// made active.
std::function<void(Desk&)> openInRoom(std::function<void(HalvoLivingWindowController&)> open, RoomView view) {
    // Both functions are captured by value, because the returned one is kept in the table long
    // after this call has ended.
    return [open, view](Desk& d) {
        ASSERT_NE(d.enterRoom(), nullptr);
        open(*d.room());
        // The view is asked for again at each poll, as the dialog may be created some time after
        // open returns. activate() then works whether it is a window of its own or part of the
        // room's.
        ASSERT_TRUE(hvtest::waitUntil([&] { return view(*d.room()) && view(*d.room())->isVisible(); }, 10000));
        d.activate(view(*d.room()));
    };
}
// The dialog has gone, nothing of type (when given) reached the room and the room stays.
std::function<void(Desk&)> closesInRoom(RoomView view, const char* type) {
    return [view, type](Desk& d) {
        // Some of these views are destroyed when closed and others may just be hidden; both count
        // as closed.
        EXPECT_TRUE(hvtest::waitUntil([&] { return !view(*d.room()) || !view(*d.room())->isVisible(); }, 5000));
        // The check comes after the dialog has gone, so a request sent on closing has had its
        // chance. Null skips it, for dialogs with no request to watch for.
        if (type) {
            EXPECT_TRUE(Desk::roomRequests(QString::fromLatin1(type)).isEmpty());
        }
        EXPECT_TRUE(d.room()->isOpen());
    };
}
// In the room as "jia", the dialog that renames oneself up.
void openRename(Desk& d) {
    ASSERT_NE(d.enterRoom(), nullptr);
    // A user record made up on the spot, not taken from the room. The name repeats the one
    // enterRoom() joined with, so the row that adds "2" to it can expect "jia2".
    HVRTCUserHub self;
    self.isSelf = true;
    self.nickName = QStringLiteral("jia");
    d.room()->addChangeMySelfNameViewISAlert(self, false);
    ASSERT_TRUE(hvtest::waitUntil([&] {
        return d.room()->liveChangeMySelfNameView() && d.room()->liveChangeMySelfNameView()->isVisible();
    }, 10000));
}
// Null without a room. Callers that follow the result unchecked come after a successful
// enterRoom().
HalvoLivingFootView* bar(Desk& d) { return d.room() ? d.room()->livingFootView() : nullptr; }
// In the room with the focus on one of the bar's controls, as Tab puts it there.
std::function<void(Desk&)> inRoomOn(ColorImageButton* (HalvoLivingFootView::*control)() const) {
    return [control](Desk& d) {
        ASSERT_NE(d.enterRoom(), nullptr);
        // The control is given as a member function and called on this room's bar, so one helper
        // serves the switches and the arrows alike, although the bar does not exist when the table
        // is built.
        QWidget* c = (bar(d)->*control)();
        toolkit::keyboard::focusByKeys(c, Qt::TabFocusReason);
        // The keys of the row start at this control. Without the check a Space could go to some
        // other widget and the row would fail far from the cause.
        ASSERT_TRUE(hvtest::waitUntil([&] { return focused() == c; }, 5000));
    };
}
using MenuOf = LiveAudioMoreAlertView* (HalvoLivingWindowController::*)() const;
// The device menu is open and its row has the keys; the others have not.
void menuHasTheKeysOn(Desk& d, MenuOf menu, int choosableRow) {
    LiveAudioMoreAlertView* m = (d.room().get()->*menu)();
    ASSERT_NE(m, nullptr) << "the menu did not open";
    EXPECT_TRUE(m->isVisible());
    // Rows are numbered among the choosable cells. A negative number counts from the end: with
    // four rows, -1 stands for row 3.
    const QList<QWidget*> rows = m->choosableCells();
    // Stops the row before the list is read past its end, for instance when row 0 is asked of a
    // menu that has no choosable row.
    ASSERT_LT(choosableRow < 0 ? rows.size() + choosableRow : choosableRow, rows.size());
    QWidget* row = rows.at(choosableRow < 0 ? rows.size() + choosableRow : choosableRow);
    EXPECT_EQ(focused(), row) << "the keys are not on row " << choosableRow;
    // Holding the focus and showing it are separate checks: a row can have the keys while nothing
    // on screen tells the user so.
    EXPECT_TRUE(comesDrawn(row)) << "the row with the keys does not show it";
}
// The settings window came up on page.
void settingsOpenOn(Desk& d, int page) {
    EXPECT_TRUE(hvtest::waitUntil([&] {
        return d.delegate().settingWindow() && d.delegate().settingWindow()->window()->isVisible();
    }, 10000)) << "no settings window";
    // The delegate hands out the base type, while the selected page is known to the concrete
    // window, which the factory in SetUp() makes. The page number is the index of the selected
    // entry on the left.
    auto* w = dynamic_cast<HalvoSettingWindow*>(d.delegate().settingWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->leftSelectCell(), page);
}
// A menu closed by its key: gone, the keys back on the arrow that opened it, the room open.
std::function<void(Desk&)> menuClosedBackOn(MenuOf menu, ColorImageButton* (HalvoLivingFootView::*arrow)() const) {
    return [menu, arrow](Desk& d) {
        // Asked of the room at each poll, since the menu may be destroyed while closing. The keys
        // are looked at only afterwards, because the arrow can have them back only once the menu
        // has let go.
        EXPECT_TRUE(hvtest::waitUntil([&] {
            LiveAudioMoreAlertView* m = (d.room().get()->*menu)();
            return !m || !m->isVisible();
        }, 5000)) << "the menu is still open";
        EXPECT_EQ(focused(), (bar(d)->*arrow)()) << "the keys are not back on the arrow";
        EXPECT_TRUE(d.room()->isOpen());
    };
}
// One of the bar's switches pressed by Space: it keeps the keys and rests; Space again, once
// it has rested, switches back instead of opening the device menu.
std::function<void(Desk&)> switchKeepsTheKeys(ColorImageButton* (HalvoLivingFootView::*control)() const,
                                              MenuOf menu, const char* request) {
    // Runs after the row's own Space, so one switch has already been made when it starts.
    return [control, menu, request](Desk& d) {
        HalvoLivingFootView* b = bar(d);
        ColorImageButton* c = (b->*control)();
        EXPECT_EQ(focused(), c) << "the switch gave the keys away";
        // The switch rests for a while after each press. Space is sent again only when that is
        // over, because this row is about the press after the rest and not about one made during
        // it.
        ASSERT_TRUE(hvtest::waitUntil([&] { return !b->isResting(c); }, 5000));
        ASSERT_NO_FATAL_FAILURE(d.press({"space"}));
        // Two in all since the row's keys began: one for the row's Space and one for the Space
        // just above. One would mean that the second press did something else.
        EXPECT_TRUE(hvtest::waitUntil([&] { return Desk::roomRequests(QString::fromLatin1(request)).size() == 2; }, 10000))
            << "the second Space did not switch";
        // A menu opened by mistake would need a moment to come up, so the loop runs on before its
        // absence is checked.
        hvtest::spin(300);
        EXPECT_EQ((d.room().get()->*menu)(), nullptr) << "the second Space opened the device menu";
        EXPECT_EQ(focused(), c);
    };
}
// These return the plain widget type, so that views of different classes fit RoomView, and null
// when the view is not there.
QWidget* sharePicker(HalvoLivingWindowController& room) { return room.chooseRecorderView(); }
QWidget* invitation(HalvoLivingWindowController& room) { return room.liveInviteUserWindow(); }
QWidget* layoutPicker(HalvoLivingWindowController& room) { return room.liveRoomLayoutView(); }
QWidget* roomDetails(HalvoLivingWindowController& room) { return room.liveRoomInfoView(); }

// Where the arrow keys take the focus from day in the calendar's grid of its month: a step
// at a time, staying put at the grid's edge (days before today are passed over; none are
// in these rows' steps forward).
QDate stepped(const QDate& day, const std::vector<int>& steps) {
    const QJsonArray grid = HomeCalendarViewController::monthGrid(day.year(), day.month());
    // Cell 35 begins the sixth week. If it shows a low day, that week lies wholly in the next
    // month and the grid has 35 cells. With 5 cells before the 1st of a 31-day month, cell 35 is
    // the 31st, so there are 42; with 2 before the 1st of a 30-day month it is the 4th of the
    // next, so 35.
    const int cells = grid.at(35).toObject().value(QStringLiteral("day")).toInt() < 11 ? 35 : 42;
    // The first cell can belong to the month before, so its year and month are read from the grid
    // and not taken from day.
    const QDate first(grid.at(0).toObject().value(QStringLiteral("year")).toInt(),
                      grid.at(0).toObject().value(QStringLiteral("month")).toInt(),
                      grid.at(0).toObject().value(QStringLiteral("day")).toInt());
    // The days between the two dates are the cell's index. With a grid starting on the 27th of a
    // 30-day month, the 15th is cell 18; steps of 7 and -1 lead to 25 and then 24, the 21st.
    qint64 at = first.daysTo(day);
    // A step that would leave the grid is dropped and the next one goes on from the same cell.
    // From cell 31 of 35, a step of 7 stays at 31 and a following -1 gives 30.
    for (int s : steps)
        if (at + s >= 0 && at + s < cells) at += s;
    return first.addDays(at);
}
// The calendar, opened by the keys from the day button, walked by steps and the day chosen by
// Return: the form shows the day, and the keys have gone on to the start time.
std::function<void(Desk&)> calendarPicks(std::vector<int> steps) {
    // The steps are copied into the function. They must match the arrow keys in the row's list:
    // Right is 1, Left -1, Down 7.
    return [steps](Desk& d) {
        HalvoCreatRoomView* f = roomForm(d);
        ASSERT_NE(f, nullptr);
        // The popover object stays after it closes, so after the keys have run non-null means that
        // it was opened, and visibility tells whether it is still up.
        ASSERT_NE(f->firstPopover(), nullptr) << "the calendar did not open";
        EXPECT_TRUE(hvtest::waitUntil([&] { return !f->firstPopover()->isVisible(); }, 5000)) << "no day was chosen";
        // The form's own day, now + 1 hour, is where the calendar opens.
        const QDate expected = stepped(home::formNow().addSecs(3600).date(), steps);
        // Near midnight the hour matters: at 23:30 the calendar opens on tomorrow, and Right then
        // has to give the day after tomorrow.
        EXPECT_EQ(f->startDate().date(), expected);
        // Only the beginning is compared, so the field may show more after the date.
        EXPECT_TRUE(f->startPickerField()->text().startsWith(expected.toString(QStringLiteral("yyyy-MM-dd"))))
            << f->startPickerField()->text().toStdString();
        EXPECT_EQ(focused(), f->startHourButton()) << "the keys did not go on to the start time";
        EXPECT_TRUE(comesDrawn(f->startHourButton()));
    };
}

// The panel has slid out and is gone.
void closesJoinForm(Desk& d) {
    EXPECT_TRUE(hvtest::waitUntil([&] { return joinForm(d) == nullptr; }, 10000)) << "the form is still there";
    // Checked at the moment the form is found gone, without a wait of its own: the dimmer has to
    // be gone by then as well.
    EXPECT_EQ(d.controller()->dimmer(), nullptr);
}

const std::vector<KeyRow>& rows() {
    // Built on the first call, when the tests are registered and no window exists yet. The rows
    // therefore hold only text and functions that look widgets up when they run. Tabs are counted
    // from the field a form opens in, so a control added to a form's tab order shifts the counts
    // in its rows.
    static const std::vector<KeyRow> table = {
        // ---- the start-up window's join form "加入互动"
        {"JoinFormOpensInTheRoomNumberAndTabWalksPasswordThenNickname", "加入互动", openJoinForm,
         {"type:900001", "Tab", "type:999999", "Tab", "type:jia", "Return"},
         [](Desk& d) {
             // The row itself never sets the focus: the first text lands in the room number only
             // if the form opens there, and the others only if Tab goes on in the expected order.
             // Return is pressed from the nickname.
             StartUpJoinInteractionView* f = joinForm(d);
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->roomIdField()->text(), QStringLiteral("900001"));
             EXPECT_EQ(f->passwordField()->text(), QStringLiteral("999999"));
             EXPECT_EQ(f->nickNameField()->text(), QStringLiteral("jia")) << "Tab selected the nickname, typing replaced it";
             // The service refuses the password: its message comes as an alert.
             EXPECT_TRUE(hvtest::waitUntil([&] { return d.alert() && d.alert()->isVisible(); }, 10000));
         },
         {QStringLiteral("anchor/login"), 1,
          {{"roomId", 900001}, {"pwd", "999999"}, {"nickName", "jia"}}}},
        {"JoinFormShiftTabWalksBackFromTheNicknameToThePassword", "加入互动", openJoinForm,
         {"type:900001", "Tab", "Tab", "shift+Tab", "type:999999"},
         [](Desk& d) {
             // Two Tabs reach the nickname and shift+Tab returns to the password. The second check
             // catches the case in which shift+Tab did nothing and the text went into the
             // nickname.
             ASSERT_NE(joinForm(d), nullptr);
             EXPECT_EQ(joinForm(d)->passwordField()->text(), QStringLiteral("999999"));
             EXPECT_NE(joinForm(d)->nickNameField()->text(), QStringLiteral("999999"));
         },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"JoinFormTabReachesTheCheckBoxesDrawsTheFocusAndSpaceTogglesThem", "加入互动", openJoinForm,
         {"Tab", "Tab", "Tab", "space"},
         [](Desk& d) {
             // The third Tab leaves the nickname for the microphone box. The box starts unchecked,
             // so one Space must leave it checked.
             StartUpJoinInteractionView* f = joinForm(d);
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(focused(), f->audioButton());
             EXPECT_TRUE(f->isOpenAudio()) << "Space did not toggle the microphone box";
             EXPECT_TRUE(comesDrawn(f->audioButton())) << "the check box does not show the focus";
         },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"JoinFormTabReachesTheJoinButtonAndDrawsItsFocus", "加入互动", openJoinForm,
         {"type:900001", "Tab", "type:999999", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"},
         [](Desk& d) {
             // Seven Tabs in all: password, nickname and the microphone box take the first three,
             // three more stops follow, and the seventh is the button. The focus is checked
             // without pressing it, so no login may go out.
             StartUpJoinInteractionView* f = joinForm(d);
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(focused(), f->joinInteractionButton());
             EXPECT_TRUE(comesDrawn(f->joinInteractionButton())) << "the join button does not show the focus";
         },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"JoinFormReturnTwiceJoinsOnce", "加入互动", openJoinForm,
         // The service holds its answer while both presses come.
         {"type:900001", "Tab", "type:999999", "service:pause", "Return", "Return", "service:resume"},
         [](Desk& d) { EXPECT_NE(joinForm(d), nullptr); },
         {QStringLiteral("anchor/login"), 1, {{"pwd", "999999"}}}},
        {"JoinFormReturnWithAnEmptyFieldDoesNothing", "加入互动", openJoinForm,
         {"type:900001", "Return"},
         [](Desk& d) { EXPECT_NE(joinForm(d), nullptr); },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"JoinFormEscapeClosesIt", "加入互动", openJoinForm, {"type:900001", "Escape"}, closesJoinForm,
         {QStringLiteral("anchor/login"), 0, {}}},

        // ---- alerts "提示"
        {"AlertReturnPressesItsButton", "提示",
         [](Desk& d) { d.showAlert(QStringLiteral("请输入房间号")); }, {"Return"},
         [](Desk& d) { EXPECT_TRUE(hvtest::waitUntil([&] { return d.alert() == nullptr; }, 5000)) << "the alert is still up"; },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"AlertEscapeClosesIt", "提示",
         [](Desk& d) { d.showAlert(QStringLiteral("请输入房间号")); }, {"Escape"},
         [](Desk& d) { EXPECT_TRUE(hvtest::waitUntil([&] { return d.alert() == nullptr; }, 5000)) << "the alert is still up"; },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"AlertOverTheJoinFormReturnClosesItAndTheFormKeepsItsFields", "提示",
         [](Desk& d) {
             // This alert is a real refusal by the service, not one shown by the test, so a login
             // goes out during the setup. It is forgotten before the row's Return, which has to
             // close the alert without also pressing the form's button and sending a second login.
             ASSERT_NE(d.openJoinForm(), nullptr);
             d.press({"type:900001", "Tab", "type:999999", "Return"});
             ASSERT_TRUE(hvtest::waitUntil([&] { return d.alert() && d.alert()->isVisible(); }, 10000));
             d.waitActive(d.alert());
             Desk::forgetRequests();
         },
         {"Return"},
         [](Desk& d) {
             EXPECT_TRUE(hvtest::waitUntil([&] { return d.alert() == nullptr; }, 5000));
             ASSERT_NE(joinForm(d), nullptr);
             EXPECT_EQ(joinForm(d)->passwordField()->text(), QStringLiteral("999999"));
         },
         {QStringLiteral("anchor/login"), 0, {}}},

        {"AlertClosedByReturnGivesTheKeysBackToTheFieldThatHadThem", "提示",
         [](Desk& d) {
             ASSERT_NE(d.openJoinForm(), nullptr);
             d.press({"type:9000"});
             // Pins down where the keys were before the alert, or their return afterwards would
             // prove nothing. The number is typed in two parts round the alert: "9000" before and
             // "01" after give "900001".
             ASSERT_EQ(focused(), joinForm(d)->roomIdField());
             HalvoManager::alertMessageInWindow(QStringLiteral("请输入密码"), joinForm(d));
             ASSERT_TRUE(hvtest::waitUntil([&] { return d.alert() && d.alert()->isVisible(); }, 10000));
             d.waitActive(d.alert());
         },
         {"Return", "type:01"},
         [](Desk& d) {
             EXPECT_TRUE(hvtest::waitUntil([&] { return d.alert() == nullptr; }, 5000));
             ASSERT_NE(joinForm(d), nullptr);
             EXPECT_EQ(joinForm(d)->roomIdField()->text(), QStringLiteral("900001")) << "the typing after the alert was lost";
             EXPECT_EQ(focused(), joinForm(d)->roomIdField());
         },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"CodeSentAlertClosedByReturnLeavesTheKeysForTheCode", "验证码登录",
         [](Desk& d) {
             StartUpLoginBaseView* p = d.openLogin();
             ASSERT_NE(p, nullptr);
             p->didClickRegistLoginButton();
             d.activate(p);
             d.press({"type:13800000001"});
             // The focus is put on the button that sends the code, and Space presses it as a user
             // would. When the alert closes, the keys must be in the code field and not back on
             // this button, which is what the typed code then shows.
             toolkit::keyboard::focusByKeys(p->registNumButton(), Qt::TabFocusReason);
             d.press({"space"});
             ASSERT_TRUE(hvtest::waitUntil([&] { return d.alert() && d.alert()->isVisible(); }, 10000));
             EXPECT_EQ(d.alert()->detail()->text(), QStringLiteral("验证码发送成功，请注意查收"));
             d.waitActive(d.alert());
         },
         {"Return", "type:123456", "shift+Tab", "Tab"},
         [](Desk& d) {
             // After the code, shift+Tab and Tab walk one step back and forward again. Neither may
             // set off the registration panel, which is checked along with the text.
             StartUpLoginBaseView* p = loginPanel(d);
             EXPECT_TRUE(hvtest::waitUntil([&] { return d.alert() == nullptr; }, 5000));
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->registNumFeild()->text(), QStringLiteral("123456")) << "the code typed after the alert was lost";
             EXPECT_EQ(d.controller()->registFirstView(), nullptr) << "the keys reached \"新用户注册\"";
         },
         {QStringLiteral("user/register"), 0, {}}},
        {"NoMoreAlertInTheHistoryLeavesEscapeToTheList", "没有更多了",
         [](Desk& d) {
             HalvoHomeView* home = d.logIn();
             ASSERT_NE(home, nullptr);
             // The home view has to hold the keys before the list is opened, so that the list and
             // then the alert get them in the order a user would see.
             d.activate(home);
             home->didClickHistoryRoomButton();
             ASSERT_TRUE(hvtest::waitUntil([&] { return settled(home->historyRoomListView()); }, 10000));
             // As the list answers a scroll past the last page.
             HalvoManager::alertMessageInWindow(QStringLiteral("没有更多了"), home->historyRoomListView());
             ASSERT_TRUE(hvtest::waitUntil([&] { return d.alert() && d.alert()->isVisible(); }, 10000));
             d.waitActive(d.alert());
         },
         {"Return", "Escape"},
         [](Desk& d) {
             // Return is for the alert and Escape for the list under it. If the alert's closing
             // left the keys elsewhere, Escape would be lost and the list would stay, hence the
             // name of the focused class in the message.
             auto* home = qobject_cast<HalvoHomeView*>(d.controller()->halvoHomeView());
             ASSERT_NE(home, nullptr);
             EXPECT_TRUE(hvtest::waitUntil([&] { return d.alert() == nullptr; }, 5000));
             EXPECT_TRUE(hvtest::waitUntil([&] { return !home->historyRoomListView() || !home->historyRoomListView()->isVisible(); },
                                           10000))
                 << "Escape did not reach the list; the keys are on "
                 << (focused() ? focused()->metaObject()->className() : "nothing");
         },
         {QStringLiteral("room/getRoomList"), 0, {}}},

        // ---- the login panels
        {"LoginPanelTabGoesFromTheNumberToThePasswordAndReturnLogsIn", "登录", openLogin,
         {"type:13800000001", "Tab", "type:demo123456", "Return"},
         [](Desk& d) {
             EXPECT_TRUE(hvtest::waitUntil([&] { return d.controller()->halvoHomeView() != nullptr; }, 20000))
                 << "no home view after the login";
         },
         {QStringLiteral("user/login"), 1, {{"userName", "13800000001"}, {"password", "demo123456"}}}},
        {"LoginPanelEscapeClosesIt", "登录", openLogin, {"Escape"},
         [](Desk& d) { EXPECT_TRUE(hvtest::waitUntil([&] { return d.controller()->loginBaseView() == nullptr; }, 10000)); },
         {QStringLiteral("user/login"), 0, {}}},
        {"CodeLoginTabSkipsTheHiddenPasswordField", "验证码登录",
         [](Desk& d) {
             StartUpLoginBaseView* p = d.openLogin();
             ASSERT_NE(p, nullptr);
             p->didClickRegistLoginButton();
             // Makes sure that the panel has changed over to the code fields. In the password
             // state the row's Tab would have another target and the check would say nothing.
             ASSERT_TRUE(p->registNumView()->isVisible());
             d.activate(p);
         },
         {"type:13800000001", "Tab", "type:123456"},
         [](Desk& d) {
             StartUpLoginBaseView* p = loginPanel(d);
             // If Tab stopped at the hidden password field, the digits would land there unseen. So
             // both are checked: the code field holds them and the password is empty.
             EXPECT_EQ(p->registNumFeild()->text(), QStringLiteral("123456"));
             EXPECT_TRUE(p->passwordField()->text().isEmpty());
         },
         {QStringLiteral("user/mobileLogin"), 0, {}}},
        {"RegistrationEscapeClosesIt", "注册",
         [](Desk& d) {
             ASSERT_NE(d.openLogin(), nullptr);
             d.controller()->addLoginRegistFirstView();
             // Registration is opened over the login panel, as in use. The slide must be over
             // before Escape is sent, or the key would test a panel still moving.
             ASSERT_TRUE(hvtest::waitUntil([&] { return settled(d.controller()->registFirstView()) && !d.controller()->isSliding(); },
                                           10000));
         },
         {"Escape"},
         [](Desk& d) { EXPECT_TRUE(hvtest::waitUntil([&] { return d.controller()->registFirstView() == nullptr; }, 10000)); },
         {QStringLiteral("user/register"), 0, {}}},
        {"RecoveryEscapeClosesIt", "找回密码",
         [](Desk& d) {
             ASSERT_NE(d.openLogin(), nullptr);
             d.controller()->addForgotPasswordView();
             ASSERT_TRUE(hvtest::waitUntil(
                 [&] { return settled(d.controller()->forgotPasswordFirstView()) && !d.controller()->isSliding(); }, 10000));
         },
         {"Escape"},
         [](Desk& d) {
             EXPECT_TRUE(hvtest::waitUntil([&] { return d.controller()->forgotPasswordFirstView() == nullptr; }, 10000));
         },
         {QStringLiteral("user/sendVerificationCode"), 0, {}}},

        // ---- the home view's room form "预约会议" and its pickers
        {"RoomFormOpensInTheTitleAndTabShowsTheDayButtonThenShiftTabGoesBack", "预约会议", openRoomForm,
         {"type:weekly", "Tab", "type:x", "shift+Tab", "End", "type:2", "Return"},
         [](Desk& d) {
             // The "x" is typed on the day button and must not reach the title. Coming back with
             // shift+Tab selects the title's text, so End is needed to put the cursor behind it;
             // then "2" gives "weekly2" and not just "2". A form already gone and one marked as
             // submitted both count as done.
             EXPECT_TRUE(hvtest::waitUntil([&] { return roomForm(d) == nullptr || roomForm(d)->isSubmitted(); }, 10000))
                 << "the room was not made";
         },
         {QStringLiteral("room/createRoom"), 1, {{"name", "weekly2"}}}},
        {"RoomFormTabDrawsTheFocusOnTheDayButton", "预约会议", openRoomForm, {"Tab"},
         [](Desk& d) {
             HalvoCreatRoomView* f = roomForm(d);
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(focused(), f->startTimeButton());
             EXPECT_TRUE(comesDrawn(f->startTimeButton())) << "the day button does not show the focus";
         },
         {QStringLiteral("room/createRoom"), 0, {}}},
        {"RoomFormEscapeClosesIt", "预约会议", openRoomForm, {"type:weekly", "Escape"},
         [](Desk& d) { EXPECT_TRUE(hvtest::waitUntil([&] { return roomForm(d) == nullptr; }, 10000)); },
         {QStringLiteral("room/createRoom"), 0, {}}},
        {"CalendarOpensFromTheDayButtonAndEscapeClosesIt", "日历", openRoomForm, {"Tab", "Return", "Escape"},
         [](Desk& d) {
             // Escape may wrongly close the form along with the calendar. The QPointer lets the
             // wait notice that and the assertion after it report it, instead of reading a
             // destroyed form.
             const QPointer<HalvoCreatRoomView> f = roomForm(d);
             ASSERT_NE(f, nullptr);
             ASSERT_NE(f->firstPopover(), nullptr) << "Return on the day button did not open the calendar";
             EXPECT_TRUE(hvtest::waitUntil([&] { return !f || !f->firstPopover()->isVisible(); }, 5000));
             ASSERT_TRUE(f) << "Escape closed the form with the calendar";
             EXPECT_TRUE(f->isVisible());
         },
         {QStringLiteral("room/createRoom"), 0, {}}},
        {"CalendarTabAndSpaceChooseADay", "日历", openRoomForm, {"Tab", "space", "Tab", "space"},
         [](Desk& d) {
             HalvoCreatRoomView* f = roomForm(d);
             ASSERT_NE(f, nullptr);
             // Shows that Space opened the calendar. Without it a filled date field might owe its
             // text to something other than the calendar.
             ASSERT_NE(f->firstPopover(), nullptr);
             // From the day the calendar opens on, Tab goes on to "今天" under the grid.
             EXPECT_FALSE(f->startPickerField()->text().isEmpty()) << "no day was chosen";
         },
         {QStringLiteral("room/createRoom"), 0, {}}},
        {"CalendarRightAndReturnChooseTheNextDay", "日历", openRoomForm, {"Tab", "Return", "Right", "Return"},
         calendarPicks({1}), {QStringLiteral("room/createRoom"), 0, {}}},
        {"CalendarDownAndSpaceChooseTheDayAWeekOn", "日历", openRoomForm, {"Tab", "space", "Down", "Left", "space"},
         calendarPicks({7, -1}), {QStringLiteral("room/createRoom"), 0, {}}},
        {"CalendarTabStopsAtOneDayOfTheGrid", "日历", openRoomForm, {"Tab", "Return", "Tab", "Tab", "Tab", "Tab"},
         [](Desk& d) {
             HalvoCreatRoomView* f = roomForm(d);
             ASSERT_NE(f, nullptr);
             ASSERT_NE(f->firstPopover(), nullptr);
             int days = 0;
             // The popover's whole tab order is read, not just the stops passed by the row's keys,
             // so a second day in it is found wherever it stands.
             for (QWidget* w : toolkit::keyboard::tabChain(f->firstPopover()))
                 if (qobject_cast<HomeCalendarCollectionCell*>(w)) ++days;
             EXPECT_EQ(days, 1) << "Tab walks the days one by one";
             // The day, "今天", month back, month on: four presses from the day come back to it.
             EXPECT_TRUE(qobject_cast<HomeCalendarCollectionCell*>(focused())) << "Tab went past the grid's one stop";
         },
         {QStringLiteral("room/createRoom"), 0, {}}},
        {"HourListOpensFromItsButtonTakesTheKeysAndEscapeClosesIt", "开始时间", openRoomForm,
         {"Tab", "Tab", "space", "Tab", "Escape"},
         [](Desk& d) {
             HalvoCreatRoomView* f = roomForm(d);
             ASSERT_NE(f, nullptr);
             // The list is kept when it closes, so null would mean that Space never opened it. The
             // Tab before Escape moves the keys into the list first.
             ASSERT_NE(f->chooseHourView(), nullptr);
             EXPECT_FALSE(f->chooseHourView()->isVisible());
             EXPECT_TRUE(f->isVisible()) << "Escape closed the form with the list";
             EXPECT_EQ(focused(), f->startHourButton());
         },
         {QStringLiteral("room/createRoom"), 0, {}}},
        {"HourListRowsTakeReturn", "会议时长", openRoomForm, {"Tab", "Tab", "Tab", "space", "Tab", "Return"},
         [](Desk& d) {
             HalvoCreatRoomView* f = roomForm(d);
             ASSERT_NE(f, nullptr);
             // Three Tabs reach the duration button, Space opens the list, the fourth Tab goes to
             // a row and Return takes it. The text in the field shows which one was chosen.
             EXPECT_EQ(f->stopPickerField()->text(), QStringLiteral("60分钟"));
             ASSERT_NE(f->chooseHourView(), nullptr) << "the list did not open";
             EXPECT_FALSE(f->chooseHourView()->isVisible());
         },
         {QStringLiteral("room/createRoom"), 0, {}}},

        // ---- the settings window
        {"SettingsWindowEscapeClosesIt", "设置",
         [](Desk& d) {
             // Opened through the delegate as the program does, then activated, since a window
             // brought up by code need not get the keys. Escape hides it and the delegate keeps
             // it, so the check asks for visibility.
             d.delegate().showPreferencesWithLiving(0);
             ASSERT_NE(d.delegate().settingWindow(), nullptr);
             QWidget* w = d.delegate().settingWindow()->window();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
             d.activate(w);
         },
         {"Tab", "Escape"},
         [](Desk& d) { EXPECT_TRUE(hvtest::waitUntil([&] { return !d.delegate().settingWindow()->window()->isVisible(); }, 5000)); },
         {QStringLiteral("anchor/login"), 0, {}}},

        // ---- the room window's dialogs and pickers
        {"RenameDialogOpensInItsFieldAndReturnRenames", "修改昵称",
         [](Desk& d) {
             // An assertion that fails inside openRename() returns only from there; the macro
             // passes the failure on, so the wait below does not run without a room.
             ASSERT_NO_FATAL_FAILURE(openRename(d));
             ASSERT_TRUE(hvtest::waitUntil([&] {
                 return d.room()->liveChangeMySelfNameView() && focused() == d.room()->liveChangeMySelfNameView()->content();
             }, 10000)) << "the dialog's field has not the keys";
         },
         {"End", "type:2", "Return"},
         [](Desk& d) {
             // The wait ends at the first request, then the list is read again and must hold
             // exactly one: a Return handled twice would send the name twice.
             EXPECT_TRUE(hvtest::waitUntil([&] { return !Desk::roomRequests(QStringLiteral("changeName")).isEmpty(); }, 10000));
             const QJsonArray sent = Desk::roomRequests(QStringLiteral("changeName"));
             ASSERT_EQ(sent.size(), 1);
             const QJsonObject request = sent.first().toObject().value(QStringLiteral("request")).toObject();
             EXPECT_EQ(request.value(QStringLiteral("newName")).toString(), QStringLiteral("jia2"));
             EXPECT_TRUE(hvtest::waitUntil([&] { return d.room()->liveChangeMySelfNameView() == nullptr; }, 5000));
         },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"RenameDialogEscapeClosesIt", "修改昵称",
         openRename,
         {"type:2", "Escape"},
         [](Desk& d) {
             // The "2" has changed the field before Escape, so the row also shows that an edited
             // name is dropped and not sent.
             EXPECT_TRUE(hvtest::waitUntil([&] { return d.room()->liveChangeMySelfNameView() == nullptr; }, 5000));
             EXPECT_TRUE(Desk::roomRequests(QStringLiteral("changeName")).isEmpty());
             EXPECT_TRUE(d.room()->isOpen());
         },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"SharePickerEscapeClosesIt", "共享",
         openInRoom([](HalvoLivingWindowController& room) { room.addShareScreenView(); }, sharePicker), {"Tab", "Escape"},
         closesInRoom(sharePicker, "checkStartScreenShare"), {QStringLiteral("anchor/login"), 0, {}}},
        {"InvitationWindowEscapeClosesIt", "邀请",
         openInRoom([](HalvoLivingWindowController& room) { room.addLiveInviteView(); }, invitation), {"Tab", "Escape"},
         closesInRoom(invitation, nullptr), {QStringLiteral("anchor/login"), 0, {}}},
        {"LayoutPickerEscapeClosesIt", "布局",
         openInRoom([](HalvoLivingWindowController& room) { room.addLiveRoomLayoutView(); }, layoutPicker), {"Tab", "Escape"},
         closesInRoom(layoutPicker, nullptr), {QStringLiteral("anchor/login"), 0, {}}},
        // ---- the room's bar "聊天", "麦克风", "摄像头" and the device menus
        {"ChatOpenedByAClickTakesTheKeysInItsField", "聊天",
         [](Desk& d) {
             // A keyboard user had been on the camera's arrow before reaching for the mouse.
             ASSERT_NO_FATAL_FAILURE(inRoomOn(&HalvoLivingFootView::videoMoreButton)(d));
             // Qt delivers this click straight to the button, so the focus stays on the camera's
             // arrow unless the chat takes it.
             QTest::mouseClick(bar(d)->messageButton(), Qt::LeftButton);
             ASSERT_TRUE(hvtest::waitUntil([&] {
                 return d.room()->liveRightView() && d.room()->liveRightView()->messagesView() &&
                        d.room()->liveRightView()->messagesView()->isVisible();
             }, 10000)) << "the chat did not open";
         },
         {"type:hi", "space", "type:yo"},
         [](Desk& d) {
             QLineEdit* field = d.room()->liveRightView()->messagesView()->sendMessageText();
             EXPECT_EQ(focused(), field);
             // The space is sent as a key of its own, the one that would press a control still
             // holding the focus. In the field it becomes the blank between "hi" and "yo".
             EXPECT_EQ(field->text(), QStringLiteral("hi yo"));
             EXPECT_EQ(d.room()->liveVideoMoreAlertView(), nullptr) << "the space opened the camera menu";
         },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"MicrophoneSwitchKeepsTheKeysAndSpaceSwitchesBack", "麦克风", inRoomOn(&HalvoLivingFootView::audioButton),
         {"space"},
         switchKeepsTheKeys(&HalvoLivingFootView::audioButton, &HalvoLivingWindowController::liveAudioMoreAlertView,
                            "changeAudioEnable"),
         {QStringLiteral("anchor/login"), 0, {}}},
        {"CameraSwitchKeepsTheKeysAndSpaceSwitchesBack", "摄像头", inRoomOn(&HalvoLivingFootView::videoButton),
         {"space"},
         switchKeepsTheKeys(&HalvoLivingFootView::videoButton, &HalvoLivingWindowController::liveVideoMoreAlertView,
                            "changeVideoEnable"),
         {QStringLiteral("anchor/login"), 0, {}}},
        {"AudioMenuOpensWithTheKeysOnItsFirstRowAndDownWalksIt", "麦克风 ▾", inRoomOn(&HalvoLivingFootView::audioMoreButton),
         {"space", "Down", "Up"},
         [](Desk& d) { menuHasTheKeysOn(d, &HalvoLivingWindowController::liveAudioMoreAlertView, 0); },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"AudioMenuTabStaysInTheMenu", "麦克风 ▾", inRoomOn(&HalvoLivingFootView::audioMoreButton),
         {"Return", "Tab"},
         [](Desk& d) { menuHasTheKeysOn(d, &HalvoLivingWindowController::liveAudioMoreAlertView, 1); },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"AudioMenuUpFromTheTopReachesItsSettingsRowAndReturnChoosesIt", "麦克风 ▾",
         inRoomOn(&HalvoLivingFootView::audioMoreButton), {"space", "Up", "Return"},
         [](Desk& d) {
             // Up from the first row wraps to the last, the settings row, and Return opens page 1.
             // The camera menu's last row leads to page 2 in the same way.
             ASSERT_NO_FATAL_FAILURE(settingsOpenOn(d, 1));
             EXPECT_TRUE(hvtest::waitUntil([&] { return d.room()->liveAudioMoreAlertView() == nullptr; }, 5000));
         },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"AudioMenuEscapeClosesItAndTheKeysGoBackToItsArrow", "麦克风 ▾",
         inRoomOn(&HalvoLivingFootView::audioMoreButton), {"space", "Down", "Escape"},
         menuClosedBackOn(&HalvoLivingWindowController::liveAudioMoreAlertView, &HalvoLivingFootView::audioMoreButton),
         {QStringLiteral("anchor/login"), 0, {}}},
        {"CameraMenuSpaceChoosesTheRowWithTheKeys", "摄像头 ▾", inRoomOn(&HalvoLivingFootView::videoMoreButton),
         {"space", "Up", "space"},
         // The last row, "美颜", opens the beauty page.
         [](Desk& d) { ASSERT_NO_FATAL_FAILURE(settingsOpenOn(d, 2)); },
         {QStringLiteral("anchor/login"), 0, {}}},
        {"CameraMenuEscapeClosesItAndTheKeysGoBackToItsArrow", "摄像头 ▾",
         inRoomOn(&HalvoLivingFootView::videoMoreButton), {"Return", "Escape"},
         menuClosedBackOn(&HalvoLivingWindowController::liveVideoMoreAlertView, &HalvoLivingFootView::videoMoreButton),
         {QStringLiteral("anchor/login"), 0, {}}},

        {"RoomDetailsEscapeClosesIt", "房间信息",
         openInRoom([](HalvoLivingWindowController& room) { room.addLiveInfoView(); }, roomDetails), {"Escape"},
         closesInRoom(roomDetails, nullptr), {QStringLiteral("anchor/login"), 0, {}}},
    };
    return table;
}

TEST_P(Desk, KeysInAWindow) {
    const KeyRow& row = GetParam();
    SCOPED_TRACE(row.window);
    // Failures inside helpers return only from the helper, so each stage is wrapped: without the
    // macro the keys would be sent to a window that never opened.
    ASSERT_NO_FATAL_FAILURE(row.open(*this));
    // Must stand between open and the keys. Entering a room sends a login to "anchor/login", and
    // the room's rows expect none of their own.
    forgetRequests();
    ASSERT_NO_FATAL_FAILURE(press(row.keys));
    ASSERT_NO_FATAL_FAILURE(row.happens(*this));
    const Reach& r = row.reach;
    // Absence cannot be waited for, so the loop runs a fixed time and the log is read once.
    if (r.count == 0) {
        hvtest::spin(300);  // nothing more comes
        EXPECT_TRUE(requestsTo(r.path).isEmpty()) << r.path.toStdString() << " was requested";
        return;
    }
    // First wait until there are enough, then run on a little and ask for the exact number.
    // Checking at once could miss a second request still on its way, such as the one a double
    // Return would send.
    EXPECT_TRUE(hvtest::waitUntil([&] { return requestsTo(r.path).size() >= r.count; }, 10000))
        << "no " << r.path.toStdString() << " request";
    hvtest::spin(300);  // and no more than that
    const QList<QJsonObject> sent = requestsTo(r.path);
    ASSERT_EQ(sent.size(), r.count) << r.path.toStdString();
    // A key absent from the request reads as empty text and so fails against a value that is not
    // empty.
    for (auto it = r.body.begin(); it != r.body.end(); ++it)
        EXPECT_EQ(sent.last().value(it.key()).toVariant().toString(), it.value().toVariant().toString()) << it.key().toStdString();
}

// The generator gives each test its row's name instead of an index, so one row can be picked with
// a filter such as Windows/Desk.KeysInAWindow/AlertEscapeClosesIt, and the name holds when rows
// are added above it.
INSTANTIATE_TEST_SUITE_P(Windows, Desk, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

}  // namespace
