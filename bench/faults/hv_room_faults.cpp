// hv-room-faults: the room window (the real controller over the real engine) in a room of
// the local service with a second client (hv-join), through faults of the service: paused
// 5, 20 and 40 s, killed and started again on the same port, the signalling socket dropped.
// For each fault it prints one JSON line, times in ms:
//   gapMs        the composite picture's longest pause around the fault
//   backMs       from the end of the fault (resume, start, drop) to the first frame again
//   lossShownMs  from the last frame to the banner or reconnect dialog being up
//   fineMs       time within the gap, after the loss was first shown, with neither up
//   clearedMs    from the first frame again to the banner and dialog being gone
//   chat         a chat line sent after the recovery arrived
//
//   hv-room-faults [--only NAME]   (NAME: pause5, pause20, pause40, restart, drop)
// Runs against a private local service; needs a sound server and, for the window, an X
// display or the offscreen platform.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "services/LiveIMManager.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/HalvoLivingWindowController.h"
#include "webrtc-additions/VideoSink.h"

namespace {

constexpr qint64 kRoom = 900001;

struct Sample {
    qint64 at;
    bool frame;  // a new composite frame since the previous sample
    bool lossShown;
};

struct Fault {
    QString name;
    std::function<bool(hvtest::LocalService&, const QString& userId)> apply;  // returns when the fault has ended
};

bool sleepFor(int ms) {
    hvtest::spin(ms);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hv-room-faults"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption onlyOpt(QStringLiteral("only"), QStringLiteral("one fault"), QStringLiteral("name"));
    parser.addOption(onlyOpt);
    parser.process(app);

    ErrorLogManager::sharedManager();
    hvtest::TempAppHome home;
    hvtest::LocalService service;
    if (!service.ok()) {
        std::fprintf(stderr, "hv-room-faults: %s\n", qPrintable(service.error()));
        return 1;
    }
    service.applyToSettings(home.path() + QStringLiteral("/service.ini"));

    // The second client, which stays through every fault.
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(QStringLiteral(HV_JOIN_TOOL),
                {QStringLiteral("--rest"), service.rest(), QStringLiteral("--room"), QString::number(kRoom),
                 QStringLiteral("--pwd"), QStringLiteral("111111"), QStringLiteral("--nick"), QStringLiteral("第二人"),
                 QStringLiteral("--stay"), QStringLiteral("1200"), QStringLiteral("--timeout"), QStringLiteral("60"),
                 QStringLiteral("--through-losses")});

    // This client joins as the join flow does and opens the room window.
    QJsonObject joined;
    bool answered = false;
    const QString pwd = QStringLiteral("222222"), nick = QStringLiteral("测量");
    HVRoomManager::sharedManager().joinRoomWithRoomIdPwdStrNickNameCallBack(
        kRoom, pwd, nick, [&](bool ok, const QJsonValue& data, const QString&) {
            runOnMain([&, ok, data] {
                if (ok) joined = json::toObject(data);
                answered = true;
            });
        });
    hvtest::waitUntil([&] { return answered; }, 15000);
    if (joined.isEmpty()) {
        std::fprintf(stderr, "hv-room-faults: the join failed\n");
        return 1;
    }
    UserDefaults& d = UserDefaults::standard();
    d.setInteger(QString::fromLatin1(RoomHandOffKeys::roomId), kRoom);
    d.setString(QString::fromLatin1(RoomHandOffKeys::name), nick);
    d.setString(QString::fromLatin1(RoomHandOffKeys::userId), json::str(joined, QStringLiteral("userId")));
    d.setInteger(QStringLiteral("is.open.video.begin"), 1);
    d.setInteger(QStringLiteral("is.open.audio.begin"), 1);
    d.synchronize();
    HalvoManager::sharedManager().setRoomInfo(joined);
    auto engine = HalvoRTCEngineKit::sharedManager();
    engine->setRejoinHandler(HalvoRTCEngineKit::restRejoinHandler(kRoom, pwd, nick));
    engine->connectSocketWithServerUrl(json::str(joined, QStringLiteral("mediaUrl")));
    HalvoLivingWindowController::Hooks hooks;
    hooks.detachFromApplication = [] {};
    hooks.reopenFirstWindow = [] {};
    auto window = std::make_shared<HalvoLivingWindowController>(hooks);
    window->showWindow();
    // The header reads the reachability of this machine; the faults are the service's.
    window->headerView()->setNetworkIsConnectSource([] { return true; });
    auto tap = hv::VideoSink::create();
    engine->addShareView(tap);

    QElapsedTimer clock;
    clock.start();
    std::vector<Sample> samples;
    uint64_t lastFrames = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const uint64_t frames = tap->framesReceived();
        samples.push_back({clock.elapsed(), frames != lastFrames,
                           window->networkBadView() != nullptr || window->reconnectView() != nullptr});
        lastFrames = frames;
    });
    sampler.start(20);

    auto flowing = [&](int forMs) {
        const uint64_t start = tap->framesReceived();
        hvtest::spin(forMs);
        return tap->framesReceived() >= start + uint64_t(forMs / 200);
    };
    auto recovered = [&](int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (flowing(2000) && !window->networkBadView() && !window->reconnectView()) return true;
        }
        return false;
    };
    auto chatWorks = [&] {
        std::atomic<int> result{-1};
        LiveIMManager::sharedManager().sendMessage(QStringLiteral("测量 %1").arg(clock.elapsed()),
                                                   [&](bool ok) { result = ok ? 1 : 0; });
        hvtest::waitUntil([&] { return result.load() >= 0; }, 15000);
        return result.load() == 1;
    };
    if (!hvtest::waitUntil([&] { return tap->framesReceived() > 30; }, 30000) || !recovered(30000)) {
        std::fprintf(stderr, "hv-room-faults: no picture at the start\n");
        return 1;
    }

    auto pause = [](int seconds) {
        return [seconds](hvtest::LocalService& s, const QString&) {
            return s.pause() && sleepFor(seconds * 1000) && s.resume();
        };
    };
    const std::vector<Fault> faults{
        {QStringLiteral("pause5"), pause(5)},
        {QStringLiteral("pause20"), pause(20)},
        {QStringLiteral("pause40"), pause(40)},
        {QStringLiteral("restart"), [](hvtest::LocalService& s, const QString&) { return s.restart(); }},
        {QStringLiteral("drop"),
         [](hvtest::LocalService& s, const QString& userId) {
             return s.dropSignaling(QString::number(kRoom), userId, QStringLiteral("namespace"))
                        .value(QStringLiteral("code"))
                        .toInt() == 200;
         }},
    };
    int failures = 0;
    for (const Fault& f : faults) {
        if (parser.isSet(onlyOpt) && parser.value(onlyOpt) != f.name) continue;
        const size_t first = samples.size();
        const qint64 t0 = clock.elapsed();
        const bool applied = f.apply(service, engine->userId());
        const qint64 t1 = clock.elapsed();
        const bool back = recovered(180000);
        const qint64 t2 = clock.elapsed();
        QJsonObject line{{QStringLiteral("fault"), f.name}, {QStringLiteral("applied"), applied},
                         {QStringLiteral("recovered"), back}, {QStringLiteral("faultMs"), t1 - t0}};
        // The longest run of samples without a frame in this fault's window.
        qint64 lastFrameAt = t0, gapStart = -1, gapEnd = -1, gap = 0;
        for (size_t i = first; i < samples.size(); ++i) {
            if (!samples[i].frame) continue;
            if (samples[i].at - lastFrameAt > gap) {
                gap = samples[i].at - lastFrameAt;
                gapStart = lastFrameAt;
                gapEnd = samples[i].at;
            }
            lastFrameAt = samples[i].at;
        }
        line.insert(QStringLiteral("gapMs"), gap);
        if (gapStart >= 0) {
            line.insert(QStringLiteral("backMs"), gapEnd - t1);
            qint64 shownAt = -1, fine = 0, clearedAt = -1;
            for (size_t i = first + 1; i < samples.size(); ++i) {
                const Sample& s = samples[i];
                const qint64 step = s.at - samples[i - 1].at;
                if (s.at > gapStart && s.at <= gapEnd) {
                    if (s.lossShown && shownAt < 0) shownAt = s.at;
                    if (shownAt >= 0 && !s.lossShown) fine += step;
                }
                if (s.at > gapEnd && !s.lossShown && clearedAt < 0) clearedAt = s.at;
            }
            line.insert(QStringLiteral("lossShownMs"), shownAt >= 0 ? shownAt - gapStart : -1);
            line.insert(QStringLiteral("fineMs"), fine);
            line.insert(QStringLiteral("clearedMs"), clearedAt >= 0 ? clearedAt - gapEnd : -1);
        }
        line.insert(QStringLiteral("chat"), back && chatWorks());
        line.insert(QStringLiteral("totalMs"), t2 - t0);
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        if (!back) ++failures;
        hvtest::spin(3000);
    }

    window->closeRoom();
    hvtest::spin(300);
    window.reset();
    HalvoRTCEngineKit::releaseRoom();
    other.terminate();
    other.waitForFinished(5000);
    stopDispatchQueuesForExit();
    return failures == 0 ? 0 : 2;
}
