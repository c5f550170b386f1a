#pragma once
// A room of the local service with one engine in it, driven by the test as the room window
// would: joins, the room clock's ticks, the service's test controls.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <mutex>

#include "EngineRoom.h"
#include "foundation/ServiceSettings.h"
#include "webrtc-additions/AudioDeviceAdditions.h"
#include "webrtc-additions/VideoSink.h"

namespace enginetest {

// Collects the process's log lines (application and system log go through Qt's handler).
class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        previous_ = qInstallMessageHandler(&LogCapture::collect);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static int count(const QString& text) {
        std::lock_guard<std::mutex> lock(mutex());
        int n = 0;
        for (const QString& l : lines())
            if (l.contains(text)) ++n;
        return n;
    }
    // What follows the text in each line that holds it, for the checks that read a line's values.
    static QStringList matching(const QString& text) {
        std::lock_guard<std::mutex> lock(mutex());
        QStringList out;
        for (const QString& l : lines()) {
            const qsizetype at = l.indexOf(text);
            if (at >= 0) out << l.mid(at + text.size()).trimmed();
        }
        return out;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard<std::mutex> lock(mutex());
        lines() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

// The service's next answer to a request of that type in that room: one of the modes of its
// answer control (a refusal, no acknowledgement, a delay of the acknowledgement or of the handling).
inline void answerNext(const hvtest::LocalService& service, qint64 room, const char* type, QJsonObject answer) {
    answer.insert("type", type);
    answer.insert("room", QString::number(room));
    const QJsonObject r = service.adminPost("sio/answer", answer);
    ASSERT_EQ(r.value("code").toInt(), 200) << QJsonDocument(r).toJson().toStdString();
}

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.ok()) << service_.error().toStdString();
        service_.applyToSettings(home_.path() + "/service.ini");
        engine_ = HalvoRTCEngineKit::create();
        engine_->setDelegate(&delegate_);
    }
    void TearDown() override {
        stopClock();
        if (!engine_) return;
        engine_->closeConnection();
        engine_->setDelegate(nullptr);
        engine_->syncForTesting();
        engine_.reset();
    }

    // A new engine in place of the current one (closed first), reporting to a new delegate.
    // The fixture keeps every delegate until the end of the test, so that a failed assertion
    // leaving the block that asked for one never leaves the engine reporting into a dead one.
    RecordingDelegate& replaceEngine() {
        engine_->closeConnection();
        engine_->setDelegate(nullptr);
        engine_->syncForTesting();
        delegates_.push_back(std::make_unique<RecordingDelegate>());
        engine_ = HalvoRTCEngineKit::create();
        engine_->setDelegate(delegates_.back().get());
        return *delegates_.back();
    }

    // video, audio: the join's start switches.
    void join(qint64 room, const QString& pwd, bool video = true, bool audio = true) {
        room_ = room;
        joined_ = restJoin(service_, room, pwd, QStringLiteral("看门狗"), video, audio);
        ASSERT_FALSE(joined_.userId.isEmpty());
        engine_->connectSocketWithServerUrl(joined_.mediaUrl);
    }
    bool mediaUp(int timeoutMs = 20000) {
        return enginetest::mediaUp(*engine_, timeoutMs);
    }
    QStringList mine() { return requestTypes(service_, room_, joined_.userId); }
    void answerNext(qint64 room, const char* type, const QJsonObject& answer) {
        enginetest::answerNext(service_, room, type, answer);
    }
    int count(const QString& type) { return mine().count(type); }
    bool waitRequests(const QString& type, int n, int timeoutMs = 10000) {
        return hvtest::waitUntil([&] { return count(type) >= n; }, timeoutMs);
    }
    // One statistics check of the watchdog (with statsEveryTicks 1 every tick is one); the
    // checks run on the engine queue, the report of a check comes with the next tick.
    void check(int gapMs = 150) {
        hvtest::spin(gapMs);
        engine_->getAudioLevel();
        engine_->syncForTesting();
    }
    // Checks until the last one saw both directions healthy.
    bool checkUntilHealthy(int maxChecks = 60) {
        for (int i = 0; i < maxChecks; ++i) {
            check();
            if (engine_->willReConnectAll() == 0 && delegate_.statsReports() > 0) return true;
        }
        return false;
    }
    void stall(bool stalled, const char* kind = "video") {
        const QJsonObject r = service_.adminPost("sio/stall", {{"room", QString::number(room_)},
                                                               {"user", joined_.userId},
                                                               {"stalled", stalled},
                                                               {"kind", kind}});
        EXPECT_EQ(r.value("code").toInt(), 200);
    }
    // Waits until the view has had no composite frame for quietMs.
    bool compositeStopped(const std::shared_ptr<hv::VideoSink>& sink, int quietMs = 400) {
        uint64_t last = sink->framesReceived();
        QElapsedTimer quiet;
        quiet.start();
        return hvtest::waitUntil(
            [&] {
                const uint64_t now = sink->framesReceived();
                if (now != last) {
                    last = now;
                    quiet.restart();
                }
                return quiet.elapsed() >= quietMs;
            },
            10000);
    }
    // The room window's clock, running while the test waits; ticks() counts its ticks. Stop
    // it before a call that waits in an event loop once the test no longer wants its reports.
    void stopClock() { clock_.reset(); }
    void startClock() {
        clock_ = std::make_unique<QTimer>();
        QObject::connect(clock_.get(), &QTimer::timeout, [this] {
            ++ticks_;
            engine_->getAudioLevel();
        });
        clock_->start(100);
    }
    int ticks() const { return ticks_; }
    bool framesFlow(const std::shared_ptr<hv::VideoSink>& view, int timeoutMs) {
        const uint64_t frames = view->framesReceived();
        return hvtest::waitUntil([&] { return view->framesReceived() > frames + 10; }, timeoutMs);
    }
    static HalvoRTCEngineKit::WatchdogTimings fastTimings() {
        HalvoRTCEngineKit::WatchdogTimings t;
        t.statsEveryTicks = 1;
        t.rebuildDelayMs = 200;
        // Checks here come 150 ms apart, not 1.1 s: a stall is one of more than two.
        t.stallShownAfterChecks = 2;
        return t;
    }

    hvtest::TempAppHome home_;
    hvtest::LocalService service_;
    // Before the engine: destroyed after it.
    RecordingDelegate delegate_;
    std::deque<std::unique_ptr<RecordingDelegate>> delegates_;
    std::shared_ptr<HalvoRTCEngineKit> engine_;
    qint64 room_ = 0;
    Joined joined_;
    std::unique_ptr<QTimer> clock_;
    int ticks_ = 0;
};

}  // namespace enginetest
