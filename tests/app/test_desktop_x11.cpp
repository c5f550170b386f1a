// The program itself on the test display with its window manager and without a tray, driven
// as a new user drives it: by clicks and keys through the X server alone. It reaches the
// settings window, the login panel, the home view after a login against the local service,
// and quits; in a room opened by a link it asks before it quits and leaves the room. Pictures
// of the start view, the login panel, the home view, the room's quit question and an alert go
// to /tmp/shots/desktop/.
#include <gtest/gtest.h>

#include <cstdio>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QTemporaryDir>

#include "app/ToolkitAlertPresenter.h"
#include "services/HalvoManager.h"
#include "support/LocalService.h"
#include "ui/toolkit/PrivacyPolicyAlertWindow.h"
#include "support/TestSupport.h"
#include "support/XDisplay.h"

namespace {

// Line by line, so that a run cut off by its time limit still shows how far it got.
const bool kLineBuffered = [] { return std::setvbuf(stdout, nullptr, _IOLBF, 0) == 0; }();

using WindowId = hvtest::XDisplay::WindowId;

// The start view's layout (its window is 375 x 600): where a user clicks.
const QPoint kMenuButton(351, 22);
const QPoint kLoginLink(187, 530);
const QPoint kPasswordField(187, 249);
const QPoint kHomeSettingsButton(339, 46);
// Pixels that tell what is on screen once it is drawn.
const QPoint kJoinButton(187, 422);       // "加入互动", blue
const QPoint kLoginButton(40, 348);       // the login panel's button near its left end (there
                                          // once the panel has slid in), pale blue until filled in
const QPoint kHistoryButton(320, 213);    // the home view's "历史会议", light blue

QColor pixelAt(const QPoint& global) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(0, 0);
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

void shot(const QRect& area, const QString& name) {
    QDir().mkpath(QStringLiteral("/tmp/shots/desktop"));
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(QStringLiteral("/tmp/shots/desktop/%1.png").arg(name));
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_.isOpen()) GTEST_SKIP() << "no X display";
        if (!x_.hasWindowManager())
            GTEST_SKIP() << "no window manager on the display";
        ASSERT_TRUE(service_.ok()) << service_.error().toStdString();
        // The service's addresses, without the store check (an update window would cover
        // the start view).
        const QString config = dir_.filePath(QStringLiteral("service.ini"));
        service_.applyToSettings(config);
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("store.lookup.url=\n");
        f.close();
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir(dir_.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HV_SERVICE_CONFIG", config);
        env.insert("HV_USER_DEFAULTS", dir_.filePath(QStringLiteral("defaults.conf")));
        env.insert("HV_DOCUMENTS_DIR", dir_.filePath(QStringLiteral("Documents")));
        env.insert("HV_DOWNLOADS_DIR", dir_.filePath(QStringLiteral("Downloads")));
        env.insert("HV_TEST_DEVICES", "1");
        env.insert("XDG_RUNTIME_DIR", dir_.filePath(QStringLiteral("runtime")));
        env.insert("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")));
        env.insert("QT_QPA_PLATFORM", "xcb");
        program_.setProcessEnvironment(env);
        program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(10000);
        }
    }

    // Starts the program and waits for its start-up window to be drawn.
    void launch() {
        program_.start(QStringLiteral(HV_CLIENT_PROGRAM), {});
        ASSERT_TRUE(program_.waitForStarted(20000));
        ASSERT_TRUE(hvtest::waitUntil([&] {
            start_ = windowSized(QSize(375, 600));
            return start_ != 0;
        }, 90000)) << "no start-up window; " << windowsText();
        ASSERT_TRUE(hvtest::waitUntil([&] { return near(pixelAt(at(kJoinButton)), QColor(25, 135, 255)); }, 30000))
            << "the start view is not drawn: " << pixelAt(at(kJoinButton)).name().toStdString();
        ASSERT_NO_FATAL_FAILURE(activateStartWindow());
    }
    // The start-up window activated as a click on its taskbar entry does, and the window
    // manager has made it active. Not by clicks on its title bar: two that the window manager
    // takes for a double click roll the window up into the title bar.
    void activateStartWindow() {
        x_.activate(start_);
        ASSERT_TRUE(hvtest::waitUntil([&] { return x_.activeWindow() == start_; }, 10000));
    }
    // What there is of the program and its windows, for a failure's message.
    std::string windowsText() const {
        QStringList out;
        for (WindowId w : x_.clientWindowsOf(program_.processId())) {
            const QRect g = x_.geometry(w);
            out << QStringLiteral("%1x%2%3").arg(g.width()).arg(g.height()).arg(x_.isViewable(w) ? "" : " (not viewable)");
        }
        return QStringLiteral("program %1, exit code %2, windows: %3")
            .arg(program_.state() == QProcess::Running ? "running" : "not running")
            .arg(program_.exitCode())
            .arg(out.isEmpty() ? QStringLiteral("none") : out.join(", "))
            .toStdString();
    }
    // A viewable window of the program of this size, or 0.
    WindowId windowSized(const QSize& size) const {
        for (WindowId w : x_.clientWindowsOf(program_.processId()))
            if (x_.isViewable(w) && x_.geometry(w).size() == size) return w;
        return 0;
    }
    QPoint at(const QPoint& inStart) const { return x_.geometry(start_).topLeft() + inStart; }
    bool settingsShown() const { return windowSized(QSize(820, 600)) != 0; }
    // A click on the start view's menu button; the menu takes the keys once it is there.
    void openMenu() {
        x_.click(at(kMenuButton));
        ASSERT_TRUE(hvtest::waitUntil([&] { return x_.menuShownBy(program_.processId()); }, 10000)) << "no menu";
    }
    // The settings window came up with the keys, named for the taskbar.
    void expectSettingsActive() {
        const WindowId settings = windowSized(QSize(820, 600));
        ASSERT_NE(settings, 0u);
        EXPECT_TRUE(hvtest::waitUntil([&] { return x_.activeWindow() == settings; }, 10000))
            << "the settings window did not get the keys; active: " << x_.activeWindow();
        EXPECT_EQ(x_.title(settings), QStringLiteral("设置"));
    }
    // Closes the settings window as a user does: the window manager's close key, which goes to
    // the window that has the keys.
    void closeSettings() {
        ASSERT_NO_FATAL_FAILURE(expectSettingsActive());
        x_.key("F4", {"alt"});
        ASSERT_TRUE(hvtest::waitUntil([&] { return !settingsShown(); }, 10000));
        // Back to the start-up window, as a user would; a pop-up opened while the window is
        // being activated would close again.
        ASSERT_NO_FATAL_FAILURE(activateStartWindow());
    }
    bool requested(const QString& path) const {
        for (const QJsonValue& r : service_.adminGet(QStringLiteral("requests")).value(QStringLiteral("requests")).toArray())
            if (r.toObject().value(QStringLiteral("path")).toString() == path) return true;
        return false;
    }
    bool exitsCleanly() {
        return program_.waitForFinished(30000) && program_.exitStatus() == QProcess::NormalExit && program_.exitCode() == 0;
    }

    hvtest::XDisplay x_;
    hvtest::LocalService service_;
    QTemporaryDir dir_;
    QProcess program_;
    WindowId start_ = 0;
};

TEST_F(Desktop, SettingsLoginHomeViewAndQuitByClicksAndKeys) {
    ASSERT_NO_FATAL_FAILURE(launch());
    const QRect startArea = x_.geometry(start_);
    shot(startArea, QStringLiteral("start-view"));
    EXPECT_EQ(x_.title(start_), QStringLiteral("Halvo"));

    // Ctrl+, and the start view's menu button both open the settings window.
    x_.key("comma", {"ctrl"});
    ASSERT_TRUE(hvtest::waitUntil([&] { return settingsShown(); }, 20000)) << "Ctrl+, opened nothing";
    ASSERT_NO_FATAL_FAILURE(expectSettingsActive());
    // Open already, behind the window the user went back to (through the taskbar: the settings
    // window covers it): the key brings it with the keys.
    x_.activate(start_);
    ASSERT_TRUE(hvtest::waitUntil([&] { return x_.activeWindow() == start_; }, 10000));
    x_.key("comma", {"ctrl"});
    ASSERT_NO_FATAL_FAILURE(closeSettings());
    ASSERT_NO_FATAL_FAILURE(openMenu());
    x_.key("Down");  // "登录…"
    x_.key("Down");  // "设置…"
    x_.key("Return");
    ASSERT_TRUE(hvtest::waitUntil([&] { return settingsShown(); }, 20000)) << "the menu's settings entry opened nothing";
    ASSERT_NO_FATAL_FAILURE(closeSettings());

    // The link under the start buttons opens the login panel with the number field ready.
    x_.click(at(kLoginLink));
    ASSERT_TRUE(hvtest::waitUntil([&] { return near(pixelAt(at(kLoginButton)), QColor(102, 175, 255)); }, 10000))
        << "no login panel: " << pixelAt(at(kLoginButton)).name().toStdString();
    shot(startArea, QStringLiteral("login-panel"));
    x_.type(QStringLiteral("13800000001"));
    x_.click(at(kPasswordField));
    hvtest::spin(200);
    x_.type(QStringLiteral("demo123456"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return near(pixelAt(at(kLoginButton)), QColor(0, 122, 255)); }, 10000))
        << "the login button did not take the typed number and password";
    shot(startArea, QStringLiteral("login-panel-filled"));
    x_.key("Return");

    // Logged in: the user's record, the IM login and today's rooms, then the home view.
    ASSERT_TRUE(hvtest::waitUntil([&] { return requested(QStringLiteral("user/login")); }, 20000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return requested(QStringLiteral("room/getRoomListToday")); }, 30000))
        << "the home view did not load today's rooms";
    ASSERT_TRUE(hvtest::waitUntil([&] { return near(pixelAt(at(kHistoryButton)), QColor(200, 226, 253)); }, 20000))
        << "no home view: " << pixelAt(at(kHistoryButton)).name().toStdString();
    shot(startArea, QStringLiteral("home-view"));

    // The home view's gear opens the settings window; Ctrl+Q quits from any window.
    x_.click(at(kHomeSettingsButton));
    ASSERT_TRUE(hvtest::waitUntil([&] { return settingsShown(); }, 20000)) << "the gear opened nothing";
    ASSERT_NO_FATAL_FAILURE(expectSettingsActive());
    x_.key("q", {"ctrl"});
    EXPECT_TRUE(exitsCleanly());
}

// Quitting in a room: Ctrl+Q asks as the room window's close button does, the confirm leaves
// the room, and the program ends only once the service has been told: the seat is free at
// once (a cut-off connection would keep it for 30 s).
TEST_F(Desktop, CtrlQInARoomAsksLeavesTheRoomThenQuits) {
    // The link joins a second after the start-up window has come up.
    program_.start(QStringLiteral(HV_CLIENT_PROGRAM), {QStringLiteral("halvo://join?roomId=900001&password=222222")});
    ASSERT_TRUE(program_.waitForStarted(20000));
    auto seated = [&] {
        const QJsonObject rooms = service_.adminGet(QStringLiteral("sio/rooms")).value("data").toObject();
        return !rooms.value("900001").toObject().value("participants").toArray().isEmpty();
    };
    WindowId room = 0;
    ASSERT_TRUE(hvtest::waitUntil([&] {
        for (WindowId w : x_.clientWindowsOf(program_.processId()))
            if (x_.isViewable(w) && x_.geometry(w).width() >= 640 && x_.geometry(w).height() >= 484) room = w;
        return room != 0 && seated();
    }, 60000)) << "no room window";
    // The room window takes the keys once its title bar was clicked.
    x_.click(x_.geometry(room).topLeft() + QPoint(100, -6));
    ASSERT_TRUE(hvtest::waitUntil([&] { return x_.activeWindow() == room; }, 10000));
    x_.key("q", {"ctrl"});
    const QSize dialogSize(460, 200);
    ASSERT_TRUE(hvtest::waitUntil([&] { return windowSized(dialogSize) != 0; }, 20000)) << "Ctrl+Q asked nothing";
    // "确定", red at the dialog's lower right, once the dialog is drawn.
    const QPoint confirm = x_.geometry(windowSized(dialogSize)).topLeft() + QPoint(388, 158);
    ASSERT_TRUE(hvtest::waitUntil([&] { return near(pixelAt(confirm), QColor(247, 69, 69)); }, 10000))
        << pixelAt(confirm).name().toStdString();
    shot(x_.geometry(room), QStringLiteral("quit-in-room"));
    EXPECT_EQ(program_.state(), QProcess::Running);
    EXPECT_TRUE(seated());
    x_.click(confirm);
    EXPECT_TRUE(exitsCleanly());
    EXPECT_FALSE(seated());
}

TEST_F(Desktop, TheStartViewsMenuQuits) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(openMenu());
    x_.key("Up");  // the last entry, "退出 Halvo"
    x_.key("Return");
    EXPECT_TRUE(exitsCleanly());
}

// An alert that has no window to sit over, placed by the window manager of this desktop: it
// comes up whole on the screen, about its middle.
TEST(DesktopAlert, AnAlertWithoutAParentIsCentredWhollyOnTheScreen) {
    hvtest::XDisplay x;
    if (!x.isOpen() || !x.hasWindowManager()) GTEST_SKIP() << "no window manager on the display";
    HalvoManager& m = HalvoManager::sharedManager();
    ToolkitAlertPresenter presenter;
    m.setAlertPresenter(&presenter);
    HalvoManager::alertMessageInWindow(QStringLiteral("没有父窗口的提示"), nullptr);
    ASSERT_TRUE(hvtest::waitUntil([&] { return m.alertWindow() != nullptr; }, 10000));
    auto* alert = qobject_cast<PrivacyPolicyAlertWindow*>(m.alertWindow());
    ASSERT_NE(alert, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QRect placed;
    EXPECT_TRUE(hvtest::waitUntil([&] {
        placed = x.isViewable(alert->winId()) ? x.geometry(alert->winId()) : QRect();
        const QPoint off = placed.center() - screen.center();
        return screen.contains(placed) && std::abs(off.x()) <= 40 && std::abs(off.y()) <= 40;
    }, 10000)) << "placed at " << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    shot(screen, QStringLiteral("alert-without-parent"));
    alert->BackButtonClick();
    EXPECT_EQ(m.alertWindow(), nullptr);
    m.setAlertPresenter(nullptr);
}

}  // namespace
