/*
 * Exercises the application shell: link parsing, hand-over between processes, window and alert
 * routing, login state, reachability, statistics and device checks. The ShellTest cases run with a
 * temporary home and mostly drive an AppDelegate or the process-wide singletons, so a factory,
 * presenter, probe or environment variable set by one case must be taken back before its locals
 * die. Work that the code queues is observed by running the event loop through waitUntil() or
 * spin(), and an assertion placed before that loop checks what happens synchronously. Where a
 * second process is needed, a case starts this same binary with a gtest filter and passes its
 * orders in environment variables. The tests meant for such a child skip themselves when those
 * variables are absent.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <QMenu>
#include <QPointer>
#include <functional>

#include <QApplication>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <thread>

#include "app/AppDelegate.h"
#include "app/DeviceChecks.h"
#include "app/ToolkitAlertPresenter.h"
#include "ui/toolkit/PrivacyPolicyAlertWindow.h"
#include <QTemporaryDir>
#include <unistd.h>
#include "app/SingleInstance.h"
#include "app/UrlParameters.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "services/Reachability.h"
#include "services/WebRTCStats.h"
#include "support/LocalService.h"
#include "support/PulseDaemon.h"
#include "support/TestSupport.h"
#include "services/ErrorLogManager.h"
#include <QJsonArray>

TEST(UrlParameters, QueryTable) {
    struct Case { const char* url; QVariantMap expected; };
    // The rows fix these rules: the last of two equal keys wins (123, then 456, gives 456); a
    // roomId that is not all digits or has no value is dropped while the other keys stay; a plus
    // sign stays a plus sign; and percent-decoding comes after the split, for keys as well as
    // values, so %26%3D ends up as "&=" inside the password instead of cutting the query there.
    const Case cases[] = {
        {"halvo://join?roomId=123&lang=en&roomId=456", {{"roomId", "456"}, {"lang", "en"}}},
        {"halvo://join", {}},
        {"halvo://join?", {}},
        {"halvo://join?roomId=12&password=a+b", {{"roomId", "12"}, {"password", "a+b"}}},
        {"halvo://join?roomId=12&password=%E5%AF%86%26%3D", {{"roomId", "12"}, {"password", QString::fromUtf8("密&=")}}},
        {"halvo://join?roomId=12abc&password=x", {{"password", "x"}}},
        {"halvo://join?roomId=../../etc&password=x", {{"password", "x"}}},
        {"halvo://join?roomId&password=p", {{"password", "p"}}},
        {"halvo://join?n%61me=v%20w", {{"name", "v w"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(parameterWithURL(QUrl(QString::fromUtf8(c.url))), c.expected);
    }
}

// gtest builds a new fixture object for each test, so every case starts with its own home, and the
// home outlives the locals of the test body.
class ShellTest : public ::testing::Test {
protected:
    hvtest::TempAppHome home;
};

TEST_F(ShellTest, TwoUrlsGiveTwoNotificationsInOrder) {
    AppDelegate delegate;
    QObject observer;
    std::vector<QVariantMap> seen;
    // The callback writes into a local vector by reference, so it must not run once the body has
    // ended.
    NotificationCenter::defaultCenter().addObserver(&observer, "URLOPEN", [&](const QVariantMap& p) { seen.push_back(p); });
    delegate.applicationOpenURLs({QUrl("halvo://j?roomId=1&password=a"), QUrl("halvo://j")});
    // Checked without running the event loop: both notifications must already be delivered when
    // applicationOpenURLs() returns. The second link has no query and still counts, with an empty
    // map.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].value("roomId").toString(), QStringLiteral("1"));
    EXPECT_TRUE(seen[1].isEmpty());
}

// Only the program's own links join: web addresses with the same query are ignored.
TEST_F(ShellTest, OnlyHalvoLinksReachTheJoin) {
    AppDelegate delegate;
    QObject observer;
    std::vector<QVariantMap> seen;
    NotificationCenter::defaultCenter().addObserver(&observer, "URLOPEN", [&](const QVariantMap& p) { seen.push_back(p); });
    // The rejected links carry roomId 7 and the accepted one 8, so the value tells which link got
    // through. "halvox" guards against matching the scheme by prefix, and "HALVO" passes because
    // QUrl lower-cases the scheme when it parses.
    delegate.applicationOpenURLs({QUrl("http://example.com/join?roomId=7&password=a"),
                                  QUrl("https://127.0.0.1/?roomId=7&password=a"),
                                  QUrl("file:///tmp/x?roomId=7&password=a"),
                                  QUrl("halvox://join?roomId=7&password=a"),
                                  QUrl("HALVO://join?roomId=8&password=b")});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value("roomId").toString(), QStringLiteral("8"));
}

namespace {
// Stands in for a room window by counting the calls that reach it. The widget is a member and is
// never shown by showWindow(), so tests judge by the counters and not by visibility.
struct FakeRoom : LivingWindowController {
    int shows = 0;
    int closes = 0;
    bool open = true;
    QWidget w;
    QWidget* window() override { return &w; }
    void showWindow() override { ++shows; }
    // Clearing the flag makes isOpen() answer false from here on, so code that asks after closing
    // sees the room as gone.
    void closeRoom() override { ++closes; open = false; }
    bool isOpen() const override { return open; }
};
}  // namespace

TEST_F(ShellTest, ReopenPrefersTheRoomWindowElseBringsBackTheStartUpWindow) {
    AppDelegate delegate;
    // A hidden start-up window (as during a room), a visible settings window and a room
    // window on its way out: without a room only the start-up window may come back.
    QWidget first, settings;
    // On the heap because WA_DeleteOnClose makes Qt delete it. The QPointer turns null at that
    // moment, which lets the checks below look at it without touching freed memory.
    auto* closing = new QWidget;
    closing->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> closingRef(closing);
    delegate.setFirstWindow(&first);
    settings.show();
    closing->show();
    closing->hide();
    // close() only schedules the deletion, so the widget still exists, hidden, when the first road
    // below runs. That is the state in which it could be brought back by mistake.
    closing->close();

    // One way for the user to ask for the program again. Both roads must give the same result, so
    // they share one loop.
    struct Road {
        const char* name;
        std::function<void()> go;
    };
    const Road roads[] = {
        {"reopen", [&] { EXPECT_TRUE(delegate.applicationShouldHandleReopenHasVisibleWindows()); }},
        {"tray click", [&] { delegate.statusButtonOnClick(); }},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        // Hidden again for each road, or the second would pass on the show() done by the first.
        first.hide();
        r.go();
        EXPECT_TRUE(first.isVisible());
        // Lets the scheduled deletion run. Afterwards the closing window may be gone or still
        // waiting, but it must not be visible.
        hvtest::spin(10);
        EXPECT_TRUE(closingRef.isNull() || !closingRef->isVisible());
    }

    // The test keeps its own reference, so the counters can still be read after the delegate has
    // been given a null controller.
    auto room = std::make_shared<FakeRoom>();
    // Both the flag and the controller are set, the state of an open room. The start-up window is
    // then hidden, so its staying hidden shows that the room took the request.
    delegate.setIsShowLivingView(true);
    delegate.setLiveWindowController(room);
    first.hide();
    EXPECT_TRUE(delegate.applicationShouldHandleReopenHasVisibleWindows());
    EXPECT_EQ(room->shows, 1);
    delegate.statusButtonOnClick();
    EXPECT_EQ(room->shows, 2);
    EXPECT_FALSE(first.isVisible()) << "the room window comes forward, not the start-up window";

    delegate.setIsShowLivingView(false);
    delegate.setLiveWindowController(nullptr);
    delegate.applicationShouldHandleReopenHasVisibleWindows();
    delegate.statusButtonOnClick();
    // Still 2, one for each road taken while the room was open: the two requests after the reset
    // went to the start-up window.
    EXPECT_EQ(room->shows, 2);
    EXPECT_TRUE(first.isVisible());
}

TEST_F(ShellTest, JoinLivingRoomClosesTheOpenRoomFirstAndHandsTheNewOneToTheDelegate) {
    AppDelegate delegate;
    // Keeps every room the factory builds, so the first can still be examined after the second has
    // replaced it.
    std::vector<std::shared_ptr<FakeRoom>> made;
    HalvoManager::sharedManager().setLivingWindowFactory([&] {
        made.push_back(std::make_shared<FakeRoom>());
        return made.back();
    });
    HalvoManager::sharedManager().JoinLivingRoom();
    // ASSERT and not EXPECT, because made[0] is read next and would be out of range if the factory
    // had not run.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(delegate.isShowLivingView());
    EXPECT_EQ(delegate.liveWindowController(), made[0]);
    // The second join while the first room is open must build a new room, close the old one
    // exactly once, and leave manager and delegate pointing at the same new controller.
    HalvoManager::sharedManager().JoinLivingRoom();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->closes, 1);
    EXPECT_EQ(delegate.liveWindowController(), made[1]);
    EXPECT_EQ(HalvoManager::sharedManager().windowController(), made[1]);
    // The factory captures the local vector by reference and the manager outlives this test, so a
    // later join would write into a dead frame if it stayed installed.
    HalvoManager::sharedManager().setLivingWindowFactory(nullptr);
}

namespace {
// The settings window as the delegate sees it: a window and the page it was asked for.
struct FakeSettingWindow : SettingWindowController {
    QWidget w;
    // -1 means that no page was asked for yet, so a check for page 0 cannot pass by default.
    int tab = -1;
    QWidget* window() override { return &w; }
    void reSetView(int t) override { tab = t; }
    int currentTab() const { return tab; }
};
}  // namespace

TEST_F(ShellTest, SettingsEntryKeepsOneWindowAndSwitchesItsPage) {
    AppDelegate delegate;
    int made = 0;
    delegate.setSettingWindowFactory([&] {
        ++made;
        return std::make_unique<FakeSettingWindow>();
    });
    // Three requests, for page 2, page 3 and then no page in particular. One window must serve
    // them all, and showPreferences() must lead back to page 0 rather than stay on 3.
    delegate.showPreferencesWithLiving(2);
    delegate.showPreferencesWithLiving(3);
    delegate.showPreferences();
    EXPECT_EQ(made, 1);
    // The cast holds because the factory above makes nothing but this type. The factory handed
    // over a unique_ptr, so this pointer is only borrowed and is valid as long as the delegate
    // keeps the window.
    auto* w = static_cast<FakeSettingWindow*>(delegate.settingWindow());
    EXPECT_EQ(w->currentTab(), 0);
    // Its designed size, as far as the screen has room (a window manager's frame aside).
    EXPECT_EQ(w->window()->size(), QSize(820, 600).boundedTo(w->window()->screen()->availableGeometry().size()));
    EXPECT_TRUE(w->window()->isVisible());

    // The status item's menu stands in for the application menu: login, settings, then quit.
    delegate.showPreferencesWithLiving(4);
    delegate.addStatusItem();
    QMenu* menu = delegate.statusItem()->contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, delegate.applicationMenu()) << "one menu for the tray and the start-up window";
    const QList<QAction*> actions = menu->actions();
    // The entries are addressed by position from here on, so the count is asserted first. The
    // separator counts as an action too.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("登录…"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("设置…"));
    actions[1]->trigger();
    EXPECT_EQ(w->currentTab(), 0);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("退出 Halvo"));

    // "登录…" runs the start-up window's login; it is off while a room is open.
    int logins = 0;
    delegate.setShowLoginHandler([&] { ++logins; });
    // Emitting aboutToShow by hand stands in for opening the menu. The entry's enabled state is
    // checked right after it, and the signal is sent again once the room flag has changed.
    Q_EMIT menu->aboutToShow();
    EXPECT_TRUE(actions[0]->isEnabled());
    actions[0]->trigger();
    EXPECT_EQ(logins, 1);
    delegate.setIsShowLivingView(true);
    Q_EMIT menu->aboutToShow();
    EXPECT_FALSE(actions[0]->isEnabled());
    delegate.setIsShowLivingView(false);
}

TEST_F(ShellTest, CtrlCommaOpensTheSettingsFromAnyWindowWhateverHasTheFocus) {
    AppDelegate delegate;
    int made = 0;
    delegate.setSettingWindowFactory([&] {
        ++made;
        return std::make_unique<FakeSettingWindow>();
    });
    // A window that is not the start-up one (the room window, say), with a text field focused;
    // no other window is shown.
    QWidget room;
    auto* field = new QLineEdit(&room);
    room.show();
    field->setFocus();
    // Sent to the field and not to the window, so the shortcut has to win over a focused editor
    // that takes text.
    QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(made, 1);
    ASSERT_NE(delegate.settingWindow(), nullptr);
    EXPECT_TRUE(delegate.settingWindow()->window()->isVisible());
    EXPECT_TRUE(field->text().isEmpty()) << "the key does not reach the field";
    // The same key without Ctrl must still be typed. This also proves that the field was accepting
    // input, so its being empty above was no accident.
    QTest::keyClick(field, Qt::Key_Comma);
    EXPECT_EQ(field->text(), QStringLiteral(","));
}

TEST_F(ShellTest, ConsolePagesOpenUnderTheConsoleSite) {
    // The site ends in a slash, and the expected addresses have a single slash before the page
    // name, so joining must not double it. reload() follows because the settings have to pick up
    // the value just written.
    UserDefaults::standard().setString("service.console.site", "https://console.example.invalid/");
    ServiceSettings::reload();
    AppDelegate delegate;
    std::vector<QUrl> opened;
    // Records the addresses in place of opening them, so no browser is started by the test.
    delegate.setUrlOpener([&](const QUrl& u) { opened.push_back(u); });
    delegate.showPrivacyPolicy();
    delegate.showUserContract();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://console.example.invalid/privacy.html"));
    EXPECT_EQ(opened[1].toString(), QStringLiteral("https://console.example.invalid/contract.html"));
}

TEST_F(ShellTest, StatusPictureFollowsThePalette) {
    AppDelegate delegate;
    // The palette belongs to the whole application, so it is saved here and put back once both
    // pictures have been checked.
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    // Only the window colour differs between the two palettes: a dark 30,30,30 must give
    // headerBar2 and a light 240,240,240 headerBar. The same delegate answers both times, so the
    // name has to follow the palette of the moment.
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    EXPECT_EQ(delegate.statusPictureName(), QStringLiteral("headerBar2"));
    QPalette light = saved;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QApplication::setPalette(light);
    EXPECT_EQ(delegate.statusPictureName(), QStringLiteral("headerBar"));
    QApplication::setPalette(saved);
    EXPECT_FALSE(QIcon(":/images/headerBar.svg").isNull());
    EXPECT_FALSE(QIcon(":/images/headerBar2.svg").isNull());
}

TEST(SingleInstance, ALaterLaunchHandsItsUrlsToTheFirst) {
    // The process id in the name keeps two test runs on one machine from meeting on the same name.
    const QString name = QStringLiteral("hv-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    ASSERT_TRUE(first.listen());
    std::vector<QUrl> got;
    int reopens = 0;
    // Appends instead of assigning, because the check below is on the total and does not care
    // whether the two links come in one signal or in two.
    QObject::connect(&first, &SingleInstance::urlsReceived, [&](const QList<QUrl>& urls) { got.insert(got.end(), urls.begin(), urls.end()); });
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });

    // A second process: this binary in its forwarding role.
    QProcess second;
    // Starts from a copy of this process's environment, so the child keeps its other settings,
    // such as the display platform, and only the added variables differ.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HV_FORWARD_NAME", name);
    // The child splits this at the space, so the links themselves must not contain one.
    env.insert("HV_FORWARD_URLS", "halvo://j?roomId=7&password=p halvo://j?roomId=8");
    second.setProcessEnvironment(env);
    second.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SingleInstanceChild.Forward"});
    // waitForFinished() does not run this thread's event loop, so the links are waited for
    // separately below, after the child has ended.
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return got.size() == 2; }, 10000));
    EXPECT_EQ(got[0], QUrl("halvo://j?roomId=7&password=p"));
    EXPECT_EQ(got[1], QUrl("halvo://j?roomId=8"));

    // A further object on the same name inside this process plays the later launch: it can reach
    // the first one, but it cannot listen in its place.
    SingleInstance third(name);
    EXPECT_TRUE(third.forwardToRunning({}));  // no URL: a reopen
    ASSERT_TRUE(hvtest::waitUntil([&] { return reopens == 1; }, 10000));
    EXPECT_FALSE(third.listen()) << "the name is taken while the first runs";
}

// Plays the second process for the SingleInstance tests, which pass it the name, the links and the
// expected outcome. In an ordinary run the name is unset and the test skips, so it does not fail
// for want of a partner.
TEST(SingleInstanceChild, Forward) {
    const QByteArray name = qgetenv("HV_FORWARD_NAME");
    if (name.isEmpty()) GTEST_SKIP() << "runs as a child of SingleInstance";
    QList<QUrl> urls;
    for (const QByteArray& u : qgetenv("HV_FORWARD_URLS").split(' ')) urls << QUrl::fromEncoded(u);
    // "default": the name the program itself would take, from this process's environment.
    SingleInstance s(name == "default" ? SingleInstance::defaultName() : QString::fromLocal8Bit(name));
    // Anything but "refused" expects success, an unset variable included; the first parent test
    // relies on that and sets no expectation.
    EXPECT_EQ(s.forwardToRunning(urls), qgetenv("HV_FORWARD_EXPECT") != "refused");
}

TEST(SingleInstance, TheSocketIsPrivateToTheUserAndTheProfile) {
    hvtest::TempAppHome home;
    QTemporaryDir runtime;
    // Owner-only rights on the runtime folder, the opposite of the folder with rights for others
    // tried near the end.
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString profileA = runtime.path() + "/a/hv-client.conf";
    const QString profileB = runtime.path() + "/b/hv-client.conf";
    // The path is worked out from the folder and the profile alone. The profile folders a and b
    // have not been created, so "/a/../a/" matching "/a/" cannot depend on files being there; the
    // path text has to be normalised.
    const QString pathA = SingleInstance::socketPath(runtime.path(), profileA);
    EXPECT_EQ(QFileInfo(pathA).absolutePath(), runtime.path());
    EXPECT_EQ(pathA, SingleInstance::socketPath(runtime.path(), runtime.path() + "/a/../a/hv-client.conf"));
    EXPECT_NE(pathA, SingleInstance::socketPath(runtime.path(), profileB));
    EXPECT_TRUE(SingleInstance::socketPath(QString(), profileA).isEmpty());

    // The program's own name follows XDG_RUNTIME_DIR and the profile file.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    UserDefaults::setStoragePath(profileA);
    EXPECT_EQ(SingleInstance::defaultName(), pathA);

    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Built without a name, so it takes the default one, which must resolve to pathA under the
    // environment and profile set just above. The existence check on pathA confirms it.
    SingleInstance first;
    ASSERT_TRUE(first.listen());
    EXPECT_TRUE(QFileInfo::exists(pathA));
    // The mask leaves only the rights of group and others: 0600 gives nothing and passes, 0660
    // would leave the two group bits and fail.
    EXPECT_EQ(QFileInfo(pathA).permissions() & others, QFileDevice::Permissions()) << "the socket is the user's alone";
    std::vector<QUrl> got;
    QObject::connect(&first, &SingleInstance::urlsReceived,
                     [&](const QList<QUrl>& urls) { got.insert(got.end(), urls.begin(), urls.end()); });
    // Launches of another profile and of the same one, each a process of its own.
    struct Launch {
        QString profile;
        const char* expect;
        size_t received;
    };
    // The refused launch has to come first: it expects 0 links in total, which could no longer
    // hold after the accepted one has brought the total to 1.
    for (const Launch& l : {Launch{profileB, "refused", 0}, Launch{profileA, "taken", 1}}) {
        SCOPED_TRACE(l.expect);
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // "default" makes the child work out the name itself from the profile and runtime folder
        // given below, so the launch of profile B looks under a different socket from the one
        // listened on here.
        env.insert("HV_FORWARD_NAME", "default");
        env.insert("HV_FORWARD_URLS", "halvo://j?roomId=7&password=secret");
        env.insert("HV_FORWARD_EXPECT", l.expect);
        env.insert("HV_USER_DEFAULTS", l.profile);
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        second.setProcessEnvironment(env);
        second.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SingleInstanceChild.Forward"});
        ASSERT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardOutput().toStdString();
        ASSERT_TRUE(hvtest::waitUntil([&] { return got.size() == l.received; }, 10000));
        // With an expected total of 0 the wait above is over at once, so this extra time is what
        // would let a wrongly delivered link show up. For the accepted launch it would reveal a
        // second delivery.
        hvtest::spin(50);
        EXPECT_EQ(got.size(), l.received);
    }

    // Without XDG_RUNTIME_DIR the socket goes into a folder of the user's own that only the
    // user can enter.
    qunsetenv("XDG_RUNTIME_DIR");
    // Only the folder part of the name is examined. It must exist already at this point, so asking
    // for the default name is enough to have it made.
    const QFileInfo fallback(QFileInfo(SingleInstance::defaultName()).absolutePath());
    EXPECT_TRUE(fallback.isDir());
    EXPECT_EQ(fallback.ownerId(), geteuid());
    EXPECT_EQ(fallback.permissions() & others, QFileDevice::Permissions());
    // A runtime folder that others may enter is not used for the socket.
    QTemporaryDir open;
    // The owner keeps full rights and others may read and enter, 0705 in octal.
    ASSERT_TRUE(QFile::setPermissions(open.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                       QFileDevice::ExeOther));
    qputenv("XDG_RUNTIME_DIR", open.path().toLocal8Bit());
    const QString inOpen = SingleInstance::defaultName();
    // An empty name is accepted too. If there is one, its folder must be a different one, owned by
    // this user and closed to everybody else.
    if (!inOpen.isEmpty()) {
        const QFileInfo folder(QFileInfo(inOpen).absolutePath());
        EXPECT_NE(folder.absoluteFilePath(), QFileInfo(open.path()).absoluteFilePath());
        EXPECT_EQ(folder.ownerId(), geteuid());
        EXPECT_EQ(folder.permissions() & others, QFileDevice::Permissions());
    }
    // Later tests in this process read the same environment, so the variable goes back to what it
    // was.
    if (savedRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    // The storage path still points into the temporary runtime folder, which is deleted when this
    // test returns.
    UserDefaults::setStoragePath(home.defaultsFile());
}

TEST_F(ShellTest, SetLoginStoresTheNicknameOrDropsTheUser) {
    HalvoManager& m = HalvoManager::sharedManager();
    int logouts = 0;
    m.setImLogout([&] { ++logouts; });
    // Covers a nickname that is present, one that is JSON null and one that is missing altogether.
    // The last two must both give an empty name.
    struct Case { QJsonObject info; QString nick; };
    const Case cases[] = {
        {{{"nickName", "赵六"}}, QStringLiteral("赵六")},
        {{{"nickName", QJsonValue::Null}}, QString()},
        {{}, QString()},
    };
    for (const Case& c : cases) {
        m.setMySelfInfo(c.info);
        // Makes the change observable. From the second row on isLogin() is already true, and the
        // expected name is empty, so only the sentinel's disappearance shows that the queued work
        // has run.
        m.setRoomNickName(QStringLiteral("sentinel"));
        m.setLogin(true);
        EXPECT_EQ(m.roomNickName(), QStringLiteral("sentinel")) << "runs on the main queue, after the caller";
        ASSERT_TRUE(hvtest::waitUntil([&] { return m.isLogin() && m.roomNickName() != QStringLiteral("sentinel"); }, 10000));
        EXPECT_EQ(m.roomNickName(), c.nick);
        // The name must reach the stored defaults as well as the manager, and an empty one must
        // replace what the row before had stored.
        EXPECT_EQ(UserDefaults::standard().stringForKey("user.nick.name"), c.nick);
    }
    // A badge and, from the loop, a login are in place, so the checks below see them being cleared
    // and not merely empty from the start.
    m.setAppBadgeNumber("3");
    // Two calls must lead to two logouts: the queued work is neither merged nor skipped because
    // the user is already out.
    m.setLogin(false);
    m.setLogin(false);
    ASSERT_TRUE(hvtest::waitUntil([&] { return logouts == 2; }, 10000));
    EXPECT_FALSE(m.isLogin());
    EXPECT_TRUE(m.mySelfInfo().isEmpty());
    EXPECT_EQ(m.appBadgeNumber(), QString());
    // The handler counts into a local variable, so it must not stay in the shared manager after
    // this test.
    m.setImLogout(nullptr);
}

TEST(Reachability, FirstReportGoesToBothCallbacksThenOnlyChanges) {
    bool up = true;
    Reachability r;
    r.setProbe([&] { return up; });
    r.setPollInterval(10);
    // Both signals go into one list, 'c' for changed and 'i' for initialized, so their order
    // relative to each other can be checked too.
    std::vector<std::pair<char, bool>> events;
    QObject::connect(&r, &Reachability::changed, [&](bool v, quint32) { events.push_back({'c', v}); });
    QObject::connect(&r, &Reachability::initialized, [&](bool v, quint32) { events.push_back({'i', v}); });
    r.start();
    ASSERT_TRUE(hvtest::waitUntil([&] { return events.size() >= 2; }, 10000));
    // Gives further polls the time to run. The probe still answers the same, so none of them may
    // add an event to the first two.
    hvtest::spin(40);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair('c', true));
    EXPECT_EQ(events[1], std::make_pair('i', true));
    EXPECT_NE(r.flags() & Reachability::kFlagReachable, 0u);
    // The probe reads this variable by reference, so the next poll sees the loss. It must give one
    // more 'c' event, no second 'i', and clear the flags.
    up = false;
    ASSERT_TRUE(hvtest::waitUntil([&] { return events.size() == 3; }, 10000));
    EXPECT_EQ(events[2], std::make_pair('c', false));
    EXPECT_EQ(r.flags(), 0u);
}

// The poll without a network backend: bridges and loopback stay up when the uplink goes, so
// only a default route through a real interface counts (or, without route tables, a real
// interface with an address).
TEST(Reachability, PollCountsOnlyAnUplink) {
    using I = Reachability::Interface;
    // The interfaces are built to differ in as little as possible. docker0, virbr0, veth12ab and
    // br-5f3c have exactly the flags of eth0, so only their names set them apart; ethDown differs
    // in the second flag alone, lo in the third and tun0 in the fourth.
    const I eth{"eth0", true, true, false, false, true};
    const I ethDown{"eth0", true, false, false, false, true};
    const I lo{"lo", true, true, true, false, true};
    const I docker{"docker0", true, true, false, false, true};
    const I virbr{"virbr0", true, true, false, false, true};
    const I veth{"veth12ab", true, true, false, false, true};
    const I br{"br-5f3c", true, true, false, false, true};
    const I tun{"tun0", true, true, false, true, true};
    // The layout of the kernel's IPv4 route table, with tab-separated columns. v4() puts this
    // header in front of the rows, so a parser has to step over it.
    const QByteArray header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    auto v4 = [&](const char* rows) { return std::optional<QByteArray>(header + rows); };
    // A default route has zeros for both destination and mask, as in the first row. The second
    // row, with mask 00FFFFFF, is a /24 subnet route and must not count although it names the same
    // interface.
    const char* ethDefault = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                             "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const char* ethSubnetOnly = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n";
    const char* dockerDefault = "docker0\t00000000\t010011AC\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    const char* tunDefault = "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
    // 32 hexadecimal digits at 4 bits each make the 128 bits of an IPv6 address, here all zero.
    const QByteArray z(32, '0');
    // The kernel's rejecting ::/0 on lo, and a real one through eth0.
    const QByteArray loReject = z + " 00 " + z + " 00 " + z + " ffffffff 00000001 00000000 00200200       lo\n";
    const QByteArray eth6 = z + " 00 " + z + " 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n";
    struct Case {
        const char* what;
        QList<I> interfaces;
        std::optional<QByteArray> ipv4, ipv6;
        bool reachable;
    };
    // An absent table is different from a table without a default route. With eth0 up, absent
    // tables fall back to the interface list and give true, while a table with subnet routes only
    // gives false.
    const std::optional<QByteArray> none;
    // A tunnel is treated in two ways: it counts when it holds the default route, but without
    // route tables its address alone is not enough. A default route does not suffice by itself
    // either, as the row with eth0 not running shows.
    const Case cases[] = {
        {"default route via eth0", {lo, eth, docker}, v4(ethDefault), loReject, true},
        {"uplink lost: subnet routes only, bridges still up", {lo, eth, docker, virbr, veth, br}, v4(ethSubnetOnly), loReject, false},
        {"default route only through a bridge", {lo, docker}, v4(dockerDefault), none, false},
        {"eth0 not running", {lo, ethDown}, v4(ethDefault), none, false},
        {"IPv6 default route only", {lo, eth}, v4(ethSubnetOnly), QByteArray(loReject + eth6), true},
        {"a VPN tunnel holds the default route", {lo, eth, tun}, v4(tunDefault), none, true},
        {"no route tables: a real interface with an address", {lo, docker, eth}, none, none, true},
        {"no route tables: only loopback, bridges and a tunnel", {lo, docker, virbr, veth, br, tun}, none, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two steps: the tables are first reduced to the interfaces that hold a default route, and
        // these are then weighed against the interface list.
        EXPECT_EQ(Reachability::reachableFrom(c.interfaces, Reachability::defaultRouteInterfaces(c.ipv4, c.ipv6)),
                  c.reachable);
    }
}

TEST_F(ShellTest, NetworkChangeReachesTheFlagAndTheNotification) {
    HalvoManager& m = HalvoManager::sharedManager();
    QObject observer;
    std::vector<QVariantMap> seen;
    NotificationCenter::defaultCenter().addObserver(&observer, "halvo.network.is.change",
                                                    [&](const QVariantMap& p) { seen.push_back(p); });
    bool up = true;
    m.reachability()->setProbe([&] { return up; });
    // The manager outlives this test: its poll must not read this frame afterwards.
    struct RestoreProbe {
        Reachability* r;
        // Done in a destructor because a failed ASSERT leaves the body early and would skip a
        // closing statement. The object is declared after "up", so it is destroyed first, while
        // the captured variable still exists.
        ~RestoreProbe() { r->setProbe([] { return Reachability::interfacesReachable(); }); }
    } restore{m.reachability()};
    m.reachability()->setPollInterval(10);
    // Takes a reading while the probe says true, so the switch to false below is a real change and
    // has to be reported.
    m.reachability()->checkNow();
    up = false;
    ASSERT_TRUE(hvtest::waitUntil([&] { return !m.networkIsConnect() && !seen.empty(); }, 10000));
    EXPECT_FALSE(seen.back().value("reachable").toBool());
    EXPECT_TRUE(seen.back().contains("flags"));
    up = true;
    ASSERT_TRUE(hvtest::waitUntil([&] { return m.networkIsConnect(); }, 10000));
    EXPECT_TRUE(seen.back().value("reachable").toBool());
}

namespace {
// Also a QObject, so that the manager is given something whose destruction can be noticed.
struct RecordingStats : QObject, LiveStatisticsDelegate {
    std::vector<qint64> audioBytes;
    void onAudioSend(const WebRTCAudioSendStats& s) override { audioBytes.push_back(s.bytesSent); }
};
// Shows nothing and records each request, closures included, so a test can press a button by
// calling the stored closure.
struct FakePresenter : AlertPresenter {
    struct Shown { Style style; QString message, title; QPoint origin; std::function<void()> cancel, confirm; QWidget* w; };
    std::vector<Shown> shown;
    std::vector<QWidget*> dismissed;
    QWidget* present(Style style, const QString& message, const QString& title, QWidget*, const QPoint& origin,
                     std::function<void()> cancel, std::function<void()> confirm) override {
        auto* w = new QWidget;
        // Kept on the widget itself so that detailText() can answer from the widget pointer alone.
        w->setProperty("detail", message);
        shown.push_back({style, message, title, origin, cancel, confirm, w});
        return w;
    }
    // Only noted, not deleted: the tests compare these pointers later and delete each widget once
    // through the list of shown alerts.
    void dismiss(QWidget* alert) override { dismissed.push_back(alert); }
    QString detailText(QWidget* alert) const override { return alert->property("detail").toString(); }
};
}  // namespace

TEST_F(ShellTest, StatisticsReachALivePageOnTheMainThreadOnly) {
    HalvoManager& m = HalvoManager::sharedManager();
    WebRTCAudioSendStats s;
    s.bytesSent = 42;
    m.audioStatisticsSend(s);  // no page yet: dropped
    hvtest::spin(10);
    auto page = std::make_unique<RecordingStats>();
    // The same object is passed twice, in its two roles of QObject and of statistics delegate.
    m.setLiveStatisticsDelegate(page.get(), page.get());
    // The thread is joined before the wait, so the call returns without the main loop running, and
    // the sample is expected only once that loop turns.
    std::thread([&] { m.audioStatisticsSend(s); }).join();
    ASSERT_TRUE(hvtest::waitUntil([&] { return page->audioBytes.size() == 1; }, 10000));
    std::thread([&] { m.audioStatisticsSend(s); }).join();
    page.reset();  // goes away before the queued sample runs
    hvtest::spin(20);
    // Nobody reset the delegate by hand; the manager must notice that the page is gone. A sample
    // delivered after that would write into freed memory.
    EXPECT_EQ(m.liveStatisticsDelegate(), nullptr);
}

TEST_F(ShellTest, AlertRules) {
    HalvoManager& m = HalvoManager::sharedManager();
    FakePresenter presenter;
    m.setAlertPresenter(&presenter);
    QWidget parent;
    parent.setGeometry(100, 100, 800, 600);

    // A null text must arrive as an empty message, with the default button title.
    HalvoManager::alertMessageInWindow(QString(), &parent);
    // True at once, although the presenter is only reached later on the main queue.
    EXPECT_TRUE(m.alertIsShow());
    ASSERT_TRUE(hvtest::waitUntil([&] { return presenter.shown.size() == 1; }, 10000));
    EXPECT_EQ(presenter.shown[0].message, QString());
    EXPECT_EQ(presenter.shown[0].title, QStringLiteral("好的"));
    const QRect g = parent.frameGeometry();
    // 190 and 70 are half of the 380 x 140 alert, which centres it on the parent. If the frame
    // equals the geometry set above, the origin is 100 + 400 - 190 = 310 and 100 + 300 - 70 = 330.
    EXPECT_EQ(presenter.shown[0].origin, QPoint(g.x() + g.width() / 2 - 190, g.y() + g.height() / 2 - 70));

    // A second request replaces the first without running its closures.
    int firstCalls = 0, secondConfirm = 0;
    m.showAlertNormalSendTitleForWindowCanclebackReturnback("two", "确定", nullptr, [&] { ++firstCalls; }, [&] { ++secondConfirm; });
    // No waiting here: unlike alertMessageInWindow(), this call has to reach the presenter before
    // it returns.
    ASSERT_EQ(presenter.shown.size(), 2u);
    EXPECT_EQ(presenter.dismissed.back(), presenter.shown[0].w);
    // Without a parent the alert is centred on the primary screen, wholly on it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(presenter.shown[1].origin, QPoint(screen.x() + screen.width() / 2 - 190, screen.y() + screen.height() / 2 - 70));
    EXPECT_TRUE(screen.contains(QRect(presenter.shown[1].origin, QSize(380, 140))));
    // Calls the stored closure as the confirm button would. The manager must run the caller's
    // closure and also forget the alert.
    presenter.shown[1].confirm();
    EXPECT_EQ(secondConfirm, 1);
    EXPECT_EQ(m.alertWindow(), nullptr);

    // The update notice stays under light alerts; a dark one replaces it.
    m.showAlertNormalSendTitleForWindowCanclebackReturnback(QString::fromUtf8(HalvoManager::kUpdateNotice), "更新",
                                                            nullptr, [] {}, [] {});
    QWidget* notice = m.alertWindow();
    HalvoManager::alertMessageInWindow("dropped", nullptr);
    // The light alert is queued, so the loop has to turn before its absence means anything. The
    // count stays at 3: the first two alerts and the notice.
    hvtest::spin(20);
    EXPECT_EQ(m.alertWindow(), notice);
    EXPECT_EQ(presenter.shown.size(), 3u);
    m.showAlertWindowSendTitleForWindowCanclebackReturnback("dark", "移除", &parent, [] {}, [] {});
    EXPECT_EQ(presenter.shown.back().style, AlertPresenter::Style::Dark);
    // The dark alert is centred with half sizes 270 and 90. With a frame equal to the geometry
    // that gives 100 + 400 - 270 = 230 and 100 + 300 - 90 = 310.
    EXPECT_EQ(presenter.shown.back().origin, QPoint(g.x() + g.width() / 2 - 270, g.y() + g.height() / 2 - 90));
    EXPECT_NE(m.alertWindow(), notice);
    m.closeAlertWindow();
    EXPECT_EQ(m.alertWindow(), nullptr);
    // The presenter is a local object, so the manager has to let go of it before the test returns.
    m.setAlertPresenter(nullptr);
    for (auto& s : presenter.shown) delete s.w;
}

TEST_F(ShellTest, AutostartEntryIsWrittenAndRemoved) {
    // This folder does not exist yet, so setStartAtLogin() has to create it together with the
    // autostart folder inside.
    const QString xdg = home.path() + "/xdg";
    qputenv("XDG_CONFIG_HOME", xdg.toLocal8Bit());
    ASSERT_TRUE(HalvoManager::setStartAtLogin(true));
    const QString entry = xdg + "/autostart/hv-client.desktop";
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("Exec="));
    EXPECT_TRUE(UserDefaults::standard().boolForKey("start.auto.login"));
    ASSERT_TRUE(HalvoManager::setStartAtLogin(false));
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(UserDefaults::standard().boolForKey("start.auto.login"));

    // A folder that cannot be made: the answer is NO and the key keeps its value.
    QFile blocker(home.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_CONFIG_HOME", (home.path() + "/blocked").toLocal8Bit());
    EXPECT_FALSE(HalvoManager::setStartAtLogin(true));
    EXPECT_FALSE(UserDefaults::standard().boolForKey("start.auto.login"));
    qunsetenv("XDG_CONFIG_HOME");
}

TEST_F(ShellTest, AlertsShowInTheToolkitWindowAndTheUpdateNoticeStays) {
    HalvoManager& m = HalvoManager::sharedManager();
    ToolkitAlertPresenter presenter;
    m.setAlertPresenter(&presenter);
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    int confirmed = 0;
    m.showAlertNormalSendTitleForWindowCanclebackReturnback(QString::fromUtf8(HalvoManager::kUpdateNotice), "去更新",
                                                            &parent, [] {}, [&] { ++confirmed; });
    auto* notice = qobject_cast<PrivacyPolicyAlertWindow*>(m.alertWindow());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->detail()->text(), QString::fromUtf8(HalvoManager::kUpdateNotice));
    // Plain text keeps tags in a message from being read as markup; the message with <b> further
    // down must come back with its tags.
    EXPECT_EQ(notice->detail()->textFormat(), Qt::PlainText);
    HalvoManager::alertMessageInWindow("<b>丢弃</b>", &parent);
    hvtest::spin(20);
    EXPECT_EQ(m.alertWindow(), notice);
    // Calls the button's handler directly. The confirm closure must run once and the notice must
    // close, which also frees the way for the light alert that follows.
    notice->SendSuccessClick();
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(m.alertWindow(), nullptr);

    HalvoManager::alertMessageInWindow("<b>文本</b>", &parent);
    ASSERT_TRUE(hvtest::waitUntil([&] { return m.alertWindow() != nullptr; }, 10000));
    auto* plain = qobject_cast<PrivacyPolicyAlertWindow*>(m.alertWindow());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(presenter.detailText(plain), QStringLiteral("<b>文本</b>"));
    EXPECT_TRUE(m.alertIsShow());
    plain->BackButtonClick();
    EXPECT_FALSE(m.alertIsShow());
    EXPECT_EQ(m.alertWindow(), nullptr);
    m.setAlertPresenter(nullptr);
}

// An alert belongs to the view that raised it: shown over that view's window, it goes when
// the view (or its window) is hidden or destroyed, and a view that is hidden raises none.
TEST_F(ShellTest, AnAlertGoesWithTheViewThatRaisedIt) {
    HalvoManager& m = HalvoManager::sharedManager();
    ToolkitAlertPresenter presenter;
    m.setAlertPresenter(&presenter);
    QWidget window;
    window.setGeometry(100, 100, 375, 600);
    auto* panel = new QWidget(&window);
    panel->setGeometry(0, 0, 375, 600);
    window.show();
    // Raises an alert for the given view, lets the queued request run, and returns whatever alert
    // is then current. The result is a QPointer, so it turns null if the alert is deleted later;
    // it is null from the start if none was raised.
    auto raise = [&](QWidget* owner) -> QPointer<QWidget> {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入互动标题"), owner);
        hvtest::spin(20);
        return m.alertWindow();
    };

    QPointer<QWidget> alert = raise(panel);
    ASSERT_FALSE(alert.isNull());
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(qobject_cast<PrivacyPolicyAlertWindow*>(alert.data()));
    // Over the middle of the panel's window.
    const QPoint middle = window.frameGeometry().center();
    // (190, 70) is the middle of the 380 x 140 alert, so this measures from centre to centre. The
    // horizontal and vertical offsets together may reach 8 pixels, which leaves room for rounding.
    EXPECT_LE((alert->frameGeometry().topLeft() + QPoint(190, 70) - middle).manhattanLength(), 8);
    panel->hide();
    // The alert may have been deleted or only hidden; either counts as gone. The manager must have
    // dropped it in both cases.
    EXPECT_TRUE(hvtest::waitUntil([&] { return alert.isNull() || !alert->isVisible(); }, 10000));
    EXPECT_EQ(m.alertWindow(), nullptr);

    // Raised by a hidden view, or by one gone before the main queue got to it: nothing.
    EXPECT_TRUE(raise(panel).isNull());
    HalvoManager::alertMessageInWindow(QStringLiteral("丢弃"), panel);
    // Deleted before the loop turns, so the request is still queued when its view disappears and
    // must not follow the dead pointer.
    delete panel;
    hvtest::spin(20);
    EXPECT_EQ(m.alertWindow(), nullptr);

    panel = new QWidget(&window);
    // A child added to a window that is already visible stays hidden until it is shown, and a
    // hidden view raises no alert.
    panel->show();
    alert = raise(panel);
    ASSERT_FALSE(alert.isNull());
    delete panel;
    EXPECT_TRUE(hvtest::waitUntil([&] { return alert.isNull() || !alert->isVisible(); }, 10000));
    EXPECT_EQ(m.alertWindow(), nullptr);

    // A window's own alert goes with the window, and stays while the window does.
    alert = raise(&window);
    ASSERT_FALSE(alert.isNull());
    // Time in which an alert wrongly tied to something shorter-lived than the window would vanish.
    hvtest::spin(50);
    EXPECT_TRUE(alert && alert->isVisible());
    window.hide();
    EXPECT_TRUE(hvtest::waitUntil([&] { return alert.isNull() || !alert->isVisible(); }, 10000));
    EXPECT_EQ(m.alertWindow(), nullptr);
    m.setAlertPresenter(nullptr);
}

TEST(DeviceChecks, CameraAccessIsRefusedOnlyWhenNoVideoNodeOpens) {
    QTemporaryDir dir;
    EXPECT_TRUE(cameraAccessAllowed(dir.path())) << "no nodes: nothing refused";
    QFile other(dir.filePath("media0"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    // Stripped of all rights, this file would cause a refusal if nodes were not picked by name.
    other.setPermissions(QFileDevice::Permissions());
    EXPECT_TRUE(cameraAccessAllowed(dir.path())) << "only video nodes count";
    // A node that went away between the listing and the open refuses nothing.
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("video0")));
    EXPECT_TRUE(cameraAccessAllowed(dir.path()));
    QFile::remove(dir.filePath("video0"));
    QFile node(dir.filePath("video0"));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    EXPECT_TRUE(cameraAccessAllowed(dir.path()));
    if (geteuid() != 0) {  // root opens anything
        // Now the only video node cannot be opened for lack of rights, the one situation in this
        // test that must answer false.
        node.setPermissions(QFileDevice::Permissions());
        EXPECT_FALSE(cameraAccessAllowed(dir.path()));
    }
}

// The join's microphone check against real sound servers, each in a process of its own (a
// process keeps its first server connection): the test's daemon with its virtual source, a
// daemon of this test with speakers only (a null sink, whose monitor is no microphone), and
// no server at all. No sound card node is involved.
TEST(DeviceChecks, TheMicrophoneIsAllowedWhenTheSoundServerOpensARecordStream) {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) GTEST_SKIP() << "no pulseaudio";
    const QString testServer = qEnvironmentVariable("PULSE_SERVER");
    if (testServer.isEmpty()) GTEST_SKIP() << "no test sound server (run under hv-env or scripts/test.sh)";
    // Lives until the end of the test, because a child connects to it while the cases run.
    hvtest::PulseDaemon speakersOnly(QStringLiteral("hv_check_speaker"));
    ASSERT_TRUE(speakersOnly.ok()) << speakersOnly.output().toStdString();
    QTemporaryDir dir;

    struct Case {
        const char* what;
        QString server;
        bool testDevices;
        bool allowed;
    };
    // A socket path inside a new, empty folder, so no server can be answering there.
    const QString none = QStringLiteral("unix:") + dir.filePath(QStringLiteral("nobody-listens"));
    // The last two rows use the same dead server and differ only in the test devices, so the final
    // "allowed" cannot have come from a server.
    const Case cases[] = {{"a working source", testServer, false, true},
                          {"a server with speakers only", speakersOnly.server(), false, false},
                          {"no server running", none, false, false},
                          {"the test devices, no server needed", none, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), c.server);
        env.insert(QStringLiteral("HV_MIC_CHECK_EXPECT"), c.allowed ? QStringLiteral("allowed") : QStringLiteral("refused"));
        env.insert(QStringLiteral("HV_MIC_CHECK_TEST_DEVICES"), c.testDevices ? QStringLiteral("1") : QStringLiteral("0"));
        child.setProcessEnvironment(env);
        // Both output channels are read together, for the check on the result line and for the
        // failure message.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DeviceChecksChild.Microphone"});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // An exit code of 0 is not enough: a skipped test, or a filter that matches nothing, ends
        // with 0 as well. This line appears only if the one child test ran and passed.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    }
}

TEST(DeviceChecksChild, Microphone) {
    const QByteArray expect = qgetenv("HV_MIC_CHECK_EXPECT");
    if (expect.isEmpty()) GTEST_SKIP() << "runs as a child of DeviceChecks";
    // Changes one field in a copy of the current settings and installs it before the check reads
    // them. Nothing is restored, since this process ends with the test.
    ServiceSettings s = ServiceSettings::current();
    s.testDevices = qgetenv("HV_MIC_CHECK_TEST_DEVICES") == "1";
    ServiceSettings::setForTesting(s);
    EXPECT_EQ(captureDeviceChecks().authorMicphone(), expect == "allowed");
}

TEST_F(ShellTest, LaunchUploadsThePreviousLogToTheServiceAndWritesTheHeader) {
    hvtest::LocalService service;
    ASSERT_TRUE(service.ok()) << qPrintable(service.error());
    // Has to come before the launch below, which sends its upload to whatever service the settings
    // name.
    service.applyToSettings(home.path() + "/service.ini");
    ErrorLogManager& log = ErrorLogManager::sharedManager();
    // Plays the log left by an earlier run. 500 equal letters are easy to recognise, both in the
    // upload and in the local log afterwards.
    log.writeStatsLog(QString(500, QLatin1Char('p')));
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    QJsonArray logs;
    // Asks the service again on each round until the upload has arrived, and leaves the last
    // answer in the variable for the checks below.
    ASSERT_TRUE(hvtest::waitUntil([&] {
        logs = service.adminGet("logs").value("logs").toArray();
        return !logs.isEmpty();
    }, 10000));
    const QJsonObject body = logs.last().toObject();
    EXPECT_TRUE(body.value("log").toString().contains(QString(500, QLatin1Char('p'))));
    EXPECT_EQ(body.value("device").toString(), QStringLiteral("mac"));
    // After the launch the local log must hold the new header and no longer the old text, which
    // now exists only at the service.
    EXPECT_TRUE(log.getLog().contains(QStringLiteral(" - 用户昵称:APP启动, 房间:0, ")));
    EXPECT_FALSE(log.getLog().contains(QString(500, QLatin1Char('p'))));
    delegate.applicationWillTerminate();
}
