/*
 * Exercises the base services the rest of the program relies on: stored defaults, notifications,
 * work queues, rectangle flipping and service configuration. Several of them are process-wide
 * objects, so state set in one test could reach another; the tests that store settings first
 * create a temporary home, and observers end with their owner objects. The threading tests start
 * work on one thread, wait for it on the main thread and then check where it ran. The order
 * matters in the queue and settings tests, where stopping, flushing or reloading changes what
 * later calls see.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QSettings>
#include <QThread>
#include <atomic>
#include <memory>

#include "foundation/Dispatch.h"
#include "foundation/Geometry.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"

TEST(UserDefaults, TypedReadsWithDefaultsAndPersistence) {
    hvtest::TempAppHome home;
    UserDefaults& d = UserDefaults::standard();
    EXPECT_EQ(d.stringForKey("missing"), QString());
    EXPECT_EQ(d.integerForKey("missing"), 0);
    EXPECT_FALSE(d.boolForKey("missing"));
    EXPECT_TRUE(d.stringArrayForKey("missing").isEmpty());

    d.setBool("is.open.video.begin", true);
    // The value needs more than 32 bits, so a narrower integer on the way in or out would show
    // here.
    d.setInteger("roomId", 123456789012);
    d.setString("name", QStringLiteral("李四"));
    d.setStringArray("user.phones", {QStringLiteral("13800000000")});
    d.setObject("bad/group", 1);  // a separator in a key stays inside one key
    // Pending writes must be flushed before the file is opened through a separate QSettings
    // object. QSettings treats "/" as a group separator, so an unescaped key would appear there as
    // a group named "bad".
    d.synchronize();

    QSettings raw(home.defaultsFile(), QSettings::IniFormat);
    EXPECT_TRUE(raw.value("is.open.video.begin").toBool());
    EXPECT_FALSE(raw.childGroups().contains("bad"));
    EXPECT_TRUE(d.boolForKey("is.open.video.begin"));
    EXPECT_EQ(d.integerForKey("roomId"), 123456789012);
    EXPECT_EQ(d.stringForKey("name"), QStringLiteral("李四"));
    EXPECT_EQ(d.stringArrayForKey("user.phones"), QStringList{QStringLiteral("13800000000")});
    // Text that is no number reads as 0, the same as a missing key, so only hasKey can tell the
    // two apart.
    d.setString("roomId", QStringLiteral("not a number"));
    EXPECT_EQ(d.integerForKey("roomId"), 0);
    d.removeObjectForKey("name");
    EXPECT_FALSE(d.hasKey("name"));
}

TEST(NotificationCenter, DeliversInOrderAndDropsObserversWithTheirOwner) {
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    std::vector<QString> seen;
    auto a = std::make_unique<QObject>();
    auto b = std::make_unique<QObject>();
    nc.addObserver(a.get(), "URLOPEN", [&](const QVariantMap& p) { seen.push_back("a:" + p.value("roomId").toString()); });
    nc.addObserver(b.get(), "URLOPEN", [&](const QVariantMap& p) { seen.push_back("b:" + p.value("roomId").toString()); });
    nc.addObserver(b.get(), "other", [&](const QVariantMap&) { seen.push_back("other"); });
    nc.post("URLOPEN", {{"roomId", "1"}});
    EXPECT_EQ(seen, (std::vector<QString>{"a:1", "b:1"}));
    // Destroying the owner is enough to unregister it. The next post adds only "b:2", which makes
    // three entries: a:1, b:1 and b:2.
    a.reset();
    nc.post("URLOPEN", {{"roomId", "2"}});
    EXPECT_EQ(seen.back(), "b:2");
    EXPECT_EQ(seen.size(), 3u);
    // Removal goes by owner and name together, so the same owner's "other" observer still fires
    // below.
    nc.removeObserver(b.get(), "URLOPEN");
    nc.post("URLOPEN");
    nc.post("other");
    EXPECT_EQ(seen.back(), "other");
    EXPECT_EQ(nc.observerCount("URLOPEN"), 0);
}

TEST(NotificationCenter, OwnerThreadDeliveryIsQueuedToTheOwner) {
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    QObject owner;
    std::atomic<QThread*> ranOn{nullptr};
    nc.addObserver(&owner, "halvo.network.is.change", [&](const QVariantMap&) { ranOn = QThread::currentThread(); },
                   NotificationCenter::Delivery::OwnerThread);
    // The main thread is blocked in join() while the worker posts, so the observer can run only
    // afterwards, once the wait below lets the owner's thread handle its events.
    std::thread([&] { nc.post("halvo.network.is.change"); }).join();
    ASSERT_TRUE(hvtest::waitUntil([&] { return ranOn.load() != nullptr; }, 10000));
    EXPECT_EQ(ranOn.load(), QThread::currentThread());
}

TEST(Dispatch, MainQueueAndContextBoundDelays) {
    std::atomic<bool> ran{false};
    std::thread([&] { runOnMain([&] { ran = isMainThread(); }); }).join();
    ASSERT_TRUE(hvtest::waitUntil([&] { return ran.load(); }, 10000));

    int fired = 0;
    auto ctx = std::make_unique<QObject>();
    runOnMainAfter(20, ctx.get(), [&] { ++fired; });
    // Its context dies before the 20 ms are over, so the call must be dropped; had it run, fired
    // would be 101 instead of 1.
    auto dying = std::make_unique<QObject>();
    runOnMainAfter(20, dying.get(), [&] { fired += 100; });
    dying.reset();
    hvtest::spin(80);
    EXPECT_EQ(fired, 1);
}

TEST(Dispatch, SerialQueueRunsInOrderOnItsOwnThread) {
    // Declared outside the block because the queue's destructor still appends to it. No lock is
    // needed: the queue runs its blocks one at a time, and the vector is read only after the queue
    // is gone.
    std::vector<int> order;
    QThread* queueThread = nullptr;
    {
        DispatchQueue q(QStringLiteral("HVBeautifyDataCapture.com"));
        for (int i = 0; i < 100; ++i) q.async([&order, i] { order.push_back(i); });
        // sync() returns once its block has run, which on a serial queue means after the hundred
        // blocks queued before it.
        q.sync([&] { queueThread = QThread::currentThread(); });
        EXPECT_EQ(queueThread->objectName(), QStringLiteral("HVBeautifyDataCapture.com"));
        std::atomic<bool> later{false};
        q.asyncAfter(10, [&] { later = true; });
        ASSERT_TRUE(hvtest::waitUntil([&] { return later.load(); }, 10000));
        // Nothing waits for this block, so 101 entries at the end prove that the destructor
        // finishes queued work.
        q.async([&order] { order.push_back(100); });
    }  // the destructor runs what is left
    ASSERT_EQ(order.size(), 101u);
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_NE(queueThread, QThread::currentThread());
}

// A process-long queue must not deliver events while the application object is torn down:
// the exit stop ends its thread, and the queue stays usable for code that runs after it.
TEST(Dispatch, ExitStopEndsLiveQueuesAndLeavesThemUsable) {
    auto* q = new DispatchQueue(QStringLiteral("exit.stop"));
    std::atomic<int> ran{0};
    q->sync([&] { ++ran; });
    stopDispatchQueuesForExit();
    EXPECT_TRUE(q->thread()->isFinished());
    bool inline_ = false;
    // With the queue's thread ended, sync() runs the block directly on the calling thread, here
    // the application's own.
    q->sync([&] { inline_ = QThread::currentThread() == QCoreApplication::instance()->thread(); });
    EXPECT_TRUE(inline_);
    q->async([&] { ++ran; });  // dropped, not run later on some other thread
    delete q;                  // returns at once: nothing to join
    // Still 1 from the first sync(): the block given to async() after the stop was not run, not
    // even by the delete.
    EXPECT_EQ(ran.load(), 1);
    // Queues made after the stop work as before.
    DispatchQueue fresh(QStringLiteral("after.stop"));
    fresh.sync([&] { ++ran; });
    EXPECT_EQ(ran.load(), 2);
}

// The flipped y is height - y - the frame's own height, so the third row gives 100 - 20 - 40 = 40.
// The same formula undoes itself, which is why both directions share one table.
TEST(Geometry, BottomLeftFramesToTopLeft) {
    struct Case { QRectF frame; qreal height; QRectF expected; };
    const Case cases[] = {
        {{0, 0, 100, 50}, 600, {0, 550, 100, 50}},
        {{10, 550, 100, 50}, 600, {10, 0, 100, 50}},
        {{5, 20, 30, 40}, 100, {5, 40, 30, 40}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rectFromBottomLeft(c.frame, c.height), c.expected);
        EXPECT_EQ(rectToBottomLeft(c.expected, c.height), c.frame);
    }
}

TEST(ServiceSettings, OverrideFileWinsOverDefaults) {
    hvtest::TempAppHome home;
    // The defaults use the file's key names with "service." in front. Sources merge key by key:
    // rest.base is in both and the file wins, while the app id is only here and survives.
    UserDefaults::standard().setString("service.rest.base", QStringLiteral("https://api.example.invalid/"));
    UserDefaults::standard().setInteger("service.im.app.id", 7);
    UserDefaults::standard().setBool("service.test.devices", true);
    const QString file = home.path() + QStringLiteral("/override.ini");
    {
        // The inner block matters: QSettings writes its file on destruction, which has to happen
        // before reload() reads it.
        QSettings s(file, QSettings::IniFormat);
        s.setValue("rest.base", "http://127.0.0.1:1234/");
        s.setValue("stun.servers", "stun:a.invalid:3478, stun:b.invalid:3478");
        s.setValue("ice.loopback.only", "true");
    }
    qputenv("HV_SERVICE_CONFIG", file.toLocal8Bit());
    ServiceSettings::reload();
    // A copy, so the checks below keep the values loaded with the file although the variable is
    // cleared and the settings are reloaded later.
    const ServiceSettings s = ServiceSettings::current();
    qunsetenv("HV_SERVICE_CONFIG");
    EXPECT_EQ(s.restBase, QStringLiteral("http://127.0.0.1:1234/"));
    EXPECT_EQ(s.imAppId, 7);
    // The single text is split at the comma and the blank after it is trimmed.
    EXPECT_EQ(s.stunServers, (QStringList{"stun:a.invalid:3478", "stun:b.invalid:3478"}));
    EXPECT_TRUE(s.testDevices);
    EXPECT_TRUE(s.loopbackOnly);
    EXPECT_EQ(s.imSigLifetime, 7 * 24 * 3600);
    // Loopback-only gathering is its own setting: an empty STUN list does not imply it.
    ServiceSettings::reload();
    // The variable is unset by now, so this reload no longer sees the file and its values are
    // gone.
    EXPECT_FALSE(ServiceSettings::current().loopbackOnly);
    EXPECT_TRUE(ServiceSettings::current().stunServers.isEmpty());
}
