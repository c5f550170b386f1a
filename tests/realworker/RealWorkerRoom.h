#pragma once
// One engine with the test camera and microphone in the room of the real-worker test server,
// joined as a join flow hands a room over, and driven as the room window drives it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

#include <memory>
#include <mutex>
#include <string>

#include <rtc_base/logging.h>

#include "../engine_media/EngineRoom.h"
#include "WorkerServer.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "webrtc-additions/VideoSink.h"

namespace realworker {

// libwebrtc's own log lines, for what it drops.
class WebRtcLog : public rtc::LogSink {
public:
    WebRtcLog() { rtc::LogMessage::AddLogToStream(this, rtc::LS_WARNING); }
    ~WebRtcLog() override { rtc::LogMessage::RemoveLogToStream(this); }
    void OnLogMessage(const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(message);
    }
    int count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class RealWorkerRoom : public ::testing::Test {
protected:
    static constexpr const char* kUser = "rw-user-1";
    static constexpr qint64 kRoom = 910001;

    void SetUp() override {
        if (WorkerServer::workerPath().isEmpty()) GTEST_SKIP() << WorkerServer::absentText().toStdString();
    }
    void TearDown() override {
        if (!engine_) return;
        engine_->closeConnection();
        engine_->setDelegate(nullptr);
        engine_->syncForTesting();
        engine_.reset();
    }

    // The server with its options, the service settings toward it and an engine whose view
    // is sink_. loopbackOnly off is the default gathering path: every interface, TCP too.
    void start(const QStringList& serverOptions = {}, bool loopbackOnly = true) {
        server_ = std::make_unique<WorkerServer>(serverOptions);
        ASSERT_TRUE(server_->ok()) << server_->error().toStdString();
        const QString file = home_.path() + "/service.ini";
        {
            QSettings s(file, QSettings::IniFormat);
            s.setValue(QStringLiteral("rest.base"), QStringLiteral("http://127.0.0.1:9/"));
            s.setValue(QStringLiteral("signaling.url"), server_->signalingUrl());
            s.setValue(QStringLiteral("stun.servers"), QString());
            s.setValue(QStringLiteral("ice.loopback.only"), loopbackOnly ? "true" : "false");
            s.setValue(QStringLiteral("test.devices"), QStringLiteral("true"));
            s.sync();
        }
        qputenv("HV_SERVICE_CONFIG", file.toLocal8Bit());
        ServiceSettings::reload();
        ASSERT_EQ(ServiceSettings::current().loopbackOnly, loopbackOnly);
        engine_ = HalvoRTCEngineKit::create();
        engine_->setDelegate(&delegate_);
        engine_->setWatchdogTimings(fastTimings());
        engine_->setRemotevideoView(sink_);
    }

    // The hand-off keys of a join reply, then the engine's start.
    void join() {
        UserDefaults& d = UserDefaults::standard();
        d.setInteger(RoomHandOffKeys::roomId, kRoom);
        d.setString(RoomHandOffKeys::name, QStringLiteral("真实服务器"));
        d.setString(RoomHandOffKeys::userId, QString::fromLatin1(kUser));
        d.setBool(RoomHandOffKeys::isAnchor, false);
        d.setBool(RoomHandOffKeys::isAdmin, false);
        d.setInteger("is.open.video.begin", 1);
        d.setInteger("is.open.audio.begin", 1);
        d.synchronize();
        engine_->connectSocketWithServerUrl(server_->signalingUrl());
    }

    // Both transports connected on our side with the composite and the mix consumed.
    bool mediaUp(int timeoutMs = 30000) {
        return enginetest::mediaUp(*engine_, timeoutMs);
    }

    QJsonObject stats() { return server_->stats(QString::fromLatin1(kUser)); }
    // The worker's transport of the purpose that the client connected last.
    static QJsonObject inUse(const QJsonObject& stats, const QString& purpose) {
        QJsonObject out;
        for (const QJsonValue& v : stats.value("transports").toArray()) {
            const QJsonObject t = v.toObject();
            if (t.value("purpose").toString() == purpose && t.value("connected").toBool()) out = t;
        }
        return out;
    }
    static bool workerConnected(const QJsonObject& transport) {
        return transport.value("iceState").toString() == "completed" &&
               transport.value("dtlsState").toString() == "connected";
    }
    // The worker has ICE and DTLS up on both transports the client uses.
    bool workerConnectedBoth(int timeoutMs = 10000) {
        return hvtest::waitUntil(
            [&] {
                const QJsonObject s = stats();
                return workerConnected(inUse(s, "send")) && workerConnected(inUse(s, "recv"));
            },
            timeoutMs);
    }
    static double packets(const QJsonObject& stats, const char* group, const char* kind) {
        return stats.value(group).toObject().value(kind).toObject().value("packetCount").toDouble();
    }
    static int requests(const QJsonObject& stats, const QString& type) {
        int n = 0;
        for (const QJsonValue& v : stats.value("requests").toArray()) n += v.toString() == type;
        return n;
    }
    // The worker's media of both directions moved since `before`, and more composite frames
    // were drawn than `frames`.
    bool mediaMoves(const QJsonObject& before, uint64_t frames, int timeoutMs = 20000) {
        return hvtest::waitUntil(
            [&] {
                const QJsonObject now = stats();
                for (const char* kind : {"audio", "video"})
                    if (packets(now, "producers", kind) <= packets(before, "producers", kind) ||
                        packets(now, "consumers", kind) <= packets(before, "consumers", kind))
                        return false;
                return sink_->framesReceived() > frames + 10;
            },
            timeoutMs);
    }

    // One tick of the room clock (0.1 s); every third is a statistics tick here.
    void tick() {
        engine_->getAudioLevel();
        hvtest::spin(100);
    }
    template <typename Done>
    bool tickUntil(Done done, int timeoutMs = 30000) {
        return hvtest::waitUntil(
            [&] {
                tick();
                return done();
            },
            timeoutMs);
    }

    static HalvoRTCEngineKit::WatchdogTimings fastTimings() {
        HalvoRTCEngineKit::WatchdogTimings t;
        t.statsEveryTicks = 3;
        t.rebuildDelayMs = 200;
        t.signallingRetryMs = 300;
        t.stallShownAfterChecks = 2;
        return t;
    }

    hvtest::TempAppHome home_;
    std::unique_ptr<WorkerServer> server_;
    enginetest::RecordingDelegate delegate_;
    std::shared_ptr<hv::VideoSink> sink_ = hv::VideoSink::create();
    std::shared_ptr<HalvoRTCEngineKit> engine_;
};

}  // namespace realworker
