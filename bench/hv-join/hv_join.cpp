// hv-join: joins a room without any window, as the client does (REST join, then the media
// session), with the test camera and microphone, and prints one JSON line of timings in ms
// from the REST join request: the REST reply, the join answer, both transports connected
// and the first decoded composite frame.
//
//   hv-join --rest URL --room N --pwd P [--nick NAME] [--signaling URL] [--timeout S]
//           [--stay S] [--check [--hold]] [--no-video] [--no-audio] [--through-losses]
//           [--im] [--events] [--any-network] [--chat TEXT]
//
// --check waits until the other participant's test picture is seen at the tile rectangle
// that "onLocations" gives it and the mixed audio carries a tone, and until two statistics
// reports differ; --hold then prints {"checked":true} and stays in the room until its standard
// input ends, so that two checking participants each stay for the other; --stay keeps the
// engine in the room for S seconds after the first frame and reports its CPU time and peak
// memory. --through-losses stays in the room when the
// signalling is lost (the engine comes back by itself) instead of ending with "signalling lost".
// --im also enters the room's IM group as the room window does, with the IM address and
// signing key of the service settings (HV_SERVICE_CONFIG). --events prints a line
// {"event": E, "epochMs": T} (T: wall clock, so that several clients' lines can be put side
// by side) whenever the signalling connection is lost ("signalingLost") or up again
// ("signalingConnected"), and whenever the IM connection is lost ("imLost") or the room's
// group entered ("imGroupEntered"), when the first composite frame is decoded ("firstFrame"),
// and, with the engine's view of the media, when it stalls or
// flows again ("mediaStalled", "mediaFlowing") and for each chat line of the room received
// ({"event": "chat", "text": T, ...}). --chat sends one chat line once the room's group is
// entered ("chatSent" when the service took it). --any-network gathers candidates as the
// program does by default (every interface but loopback) instead of loopback alone: for a
// client inside a test network namespace whose service is across a link. With --stay the
// result also carries the service's last producer and consumer scores and the lowest seen.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "services/HVRoomManager.h"
#include "services/LiveIMManager.h"
#include "services/RoomRecords.h"
#include "webrtc-additions/AudioDeviceAdditions.h"
#include "webrtc-additions/PulseAudioDeviceModule.h"
#include "webrtc-additions/VideoSink.h"

namespace {

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
};

// The test picture has a red quarter at one side and a blue quarter at the other (which side
// depends on mirroring); look for both, apart, in the upper part of the tile.
bool testPictureAt(const webrtc::VideoFrame& frame, const Rect& r) {
    rtc::scoped_refptr<webrtc::I420BufferInterface> b = frame.video_frame_buffer()->ToI420();
    if (!b) return false;
    const int cw = b->ChromaWidth(), ch = b->ChromaHeight();
    const int x0 = std::max(0, int(r.x * cw)), x1 = std::min(cw, int((r.x + r.w) * cw));
    const int y0 = std::max(0, int((r.y + 0.15 * r.h) * ch)), y1 = std::min(ch, int((r.y + 0.45 * r.h) * ch));
    if (x1 - x0 < 8 || y1 - y0 < 2) return false;
    int red = 0, blue = 0;
    double redPos = 0, bluePos = 0;
    for (int x = x0; x < x1; ++x) {
        double u = 0, v = 0;
        for (int y = y0; y < y1; ++y) {
            u += b->DataU()[y * b->StrideU() + x];
            v += b->DataV()[y * b->StrideV() + x];
        }
        u /= (y1 - y0);
        v /= (y1 - y0);
        if (v > 170 && u < 120) {
            ++red;
            redPos += x;
        } else if (u > 170 && v < 140) {
            ++blue;
            bluePos += x;
        }
    }
    const int width = x1 - x0;
    if (red < width / 12 || blue < width / 12) return false;
    return std::abs(redPos / red - bluePos / blue) > width / 3.0;
}

void printEvent(const char* event) {
    std::printf("{\"event\":\"%s\",\"epochMs\":%lld}\n", event,
                static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
}

// What the engine reports, recorded for the checks (reports come from several threads).
class Probe : public HalvoRTCEngineKitDelegate {
public:
    void HalvoRTCUsersArray(const QJsonValue& users) override {
        std::lock_guard<std::mutex> lock(mutex);
        for (const QJsonValue& v : json::toArray(users)) {
            const QJsonObject e = json::toObject(v);
            if (json::integer(e, QStringLiteral("isSelf")) || json::integer(e, QStringLiteral("isScreenShare"))) continue;
            const QJsonObject l = json::object(e, QStringLiteral("location"));
            other = Rect{json::number(l, QStringLiteral("x")), json::number(l, QStringLiteral("y")),
                         json::number(l, QStringLiteral("w")), json::number(l, QStringLiteral("h"))};
        }
    }
    void HalvoRTCOnChangeLayOutListDefaultLayout(const QList<RoomLayoutEntry>&, qint64) override {
        std::lock_guard<std::mutex> lock(mutex);
        joined = true;
    }
    void HalvoRTCOnLogOutMessage(const QString& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        failure = message.isEmpty() ? QStringLiteral("logout") : message;
    }
    void HalvoSocketIODisConnected() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!throughLosses) failure = QStringLiteral("signalling lost");
    }
    void ProducerScoreChange(qint64 score) override { noteScore(producerScore, score); }
    void ConsumerScoreChange(qint64 score) override { noteScore(consumerScore, score); }
    void HalvoRTCMediaStalled(bool stalled) override {
        runOnMain([this, stalled] {
            if (events) printEvent(stalled ? "mediaStalled" : "mediaFlowing");
        });
    }
    void noteScore(qint64& side, qint64 score) {
        std::lock_guard<std::mutex> lock(mutex);
        side = score;
        lowestScore = lowestScore < 0 ? score : std::min(lowestScore, score);
    }
    void peerAudioRecvVideoSendVideoRecv(const WebRTCAudioSendStats& as, const WebRTCAudioRecvStats& ar,
                                         const WebRTCVideoSendStats& vs, const WebRTCVideoRecvStats& vr) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (reports > 0 && vr.frameRate != lastRecvFrames && ar.bytesReceived != lastAudioRecv &&
            as.bytesSent != lastAudioSend)
            statsChanged = true;
        lastRecvFrames = vr.frameRate;
        lastAudioRecv = ar.bytesReceived;
        lastAudioSend = as.bytesSent;
        ++reports;
    }

    std::mutex mutex;
    bool throughLosses = false;
    bool events = false;
    qint64 producerScore = -1, consumerScore = -1, lowestScore = -1;
    std::optional<Rect> other;
    bool joined = false;
    QString failure;
    int reports = 0;
    bool statsChanged = false;
    qint64 lastRecvFrames = 0, lastAudioRecv = 0, lastAudioSend = 0;
};

// The IM connection's losses, the room group's entries and its chat lines, as event lines;
// the chat line to send goes out at the first entry.
class ImEvents : public LiveIMListener {
public:
    void onReceiveNetworkDisConnect() override {
        runOnMain([this] {
            if (events) printEvent("imLost");
        });
    }
    void onRoomGroupEntered(const QString&) override {
        runOnMain([this] {
            if (events) printEvent("imGroupEntered");
            if (chat.isEmpty() || chatGone) return;
            chatGone = true;
            LiveIMManager::sharedManager().sendMessage(chat, [this](bool ok) {
                runOnMain([this, ok] {
                    if (events) printEvent(ok ? "chatSent" : "chatRefused");
                });
            });
        });
    }
    void onReceiveRoomMsg(const TIMMessagePtr& msg, const QString&) override {
        if (!msg) return;
        QString text;
        for (int i = 0; i < msg->elemCount(); ++i)
            if (auto t = std::dynamic_pointer_cast<TIMTextElem>(msg->getElem(i))) text += t->text();
        const QString sender = msg->sender();
        runOnMain([this, text, sender] {
            if (!events) return;
            QJsonObject line{{QStringLiteral("event"), QStringLiteral("chat")},
                             {QStringLiteral("text"), text},
                             {QStringLiteral("sender"), sender},
                             {QStringLiteral("epochMs"), QDateTime::currentMSecsSinceEpoch()}};
            std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
        });
    }

    bool events = false;
    QString chat;
    bool chatGone = false;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hv-join"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption restOpt(QStringLiteral("rest"), QStringLiteral("REST base"), QStringLiteral("url"));
    const QCommandLineOption sigOpt(QStringLiteral("signaling"), QStringLiteral("signalling base"), QStringLiteral("url"));
    const QCommandLineOption roomOpt(QStringLiteral("room"), QStringLiteral("room number"), QStringLiteral("n"));
    const QCommandLineOption pwdOpt(QStringLiteral("pwd"), QStringLiteral("room password"), QStringLiteral("p"));
    const QCommandLineOption nickOpt(QStringLiteral("nick"), QStringLiteral("nick name"), QStringLiteral("name"),
                                     QStringLiteral("hv-join"));
    const QCommandLineOption timeoutOpt(QStringLiteral("timeout"), QStringLiteral("seconds"), QStringLiteral("s"),
                                        QStringLiteral("30"));
    const QCommandLineOption stayOpt(QStringLiteral("stay"), QStringLiteral("seconds in the room"), QStringLiteral("s"),
                                     QStringLiteral("0"));
    const QCommandLineOption checkOpt(QStringLiteral("check"), QStringLiteral("check the other's picture and tone"));
    const QCommandLineOption holdOpt(QStringLiteral("hold"), QStringLiteral("after the check, stay until stdin ends"));
    const QCommandLineOption noVideoOpt(QStringLiteral("no-video"), QStringLiteral("camera off"));
    const QCommandLineOption noAudioOpt(QStringLiteral("no-audio"), QStringLiteral("microphone off"));
    const QCommandLineOption throughOpt(QStringLiteral("through-losses"), QStringLiteral("stay when the signalling is lost"));
    const QCommandLineOption imOpt(QStringLiteral("im"), QStringLiteral("enter the room's IM group"));
    const QCommandLineOption eventsOpt(QStringLiteral("events"), QStringLiteral("print connection events"));
    const QCommandLineOption anyNetworkOpt(QStringLiteral("any-network"),
                                           QStringLiteral("gather on every interface but loopback"));
    const QCommandLineOption chatOpt(QStringLiteral("chat"), QStringLiteral("chat line to send"), QStringLiteral("text"));
    parser.addOptions(
        {restOpt, sigOpt, roomOpt, pwdOpt, nickOpt, timeoutOpt, stayOpt, checkOpt, holdOpt, noVideoOpt, noAudioOpt,
         throughOpt, imOpt, eventsOpt, anyNetworkOpt, chatOpt});
    parser.process(app);
    if (!parser.isSet(restOpt) || !parser.isSet(roomOpt) || !parser.isSet(pwdOpt)) {
        std::fprintf(stderr, "hv-join: --rest, --room and --pwd are required\n");
        return 64;
    }

    // A home of its own: defaults, log and settings never touch the user's.
    QTemporaryDir home;
    qputenv("HV_DOCUMENTS_DIR", QDir(home.path()).filePath(QStringLiteral("Documents")).toLocal8Bit());
    qputenv("HV_DOWNLOADS_DIR", QDir(home.path()).filePath(QStringLiteral("Downloads")).toLocal8Bit());
    QDir().mkpath(QDir(home.path()).filePath(QStringLiteral("Documents")));
    UserDefaults::setStoragePath(QDir(home.path()).filePath(QStringLiteral("defaults.conf")));
    ServiceSettings settings = ServiceSettings::current();
    settings.restBase = parser.value(restOpt);
    if (!settings.restBase.endsWith(QLatin1Char('/'))) settings.restBase += QLatin1Char('/');
    QString signaling = parser.value(sigOpt);
    if (signaling.isEmpty()) {
        signaling = settings.restBase;
        signaling.replace(QLatin1String("http://"), QLatin1String("ws://")).replace(QLatin1String("https://"), QLatin1String("wss://"));
        if (signaling.endsWith(QLatin1Char('/'))) signaling.chop(1);
    }
    settings.signalingUrl = signaling;
    settings.stunServers.clear();
    settings.loopbackOnly = !parser.isSet(anyNetworkOpt);
    settings.testDevices = true;
    settings.logServer.clear();
    ServiceSettings::setForTesting(settings);

    const bool check = parser.isSet(checkOpt);
    const bool hold = check && parser.isSet(holdOpt);
    bool held = false;         // checked, and staying until stdin ends
    bool inputEnded = false;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        if (::read(0, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            inputEnded = true;
        }
    });
    input.setEnabled(hold);
    const int timeoutMs = parser.value(timeoutOpt).toInt() * 1000;
    const int stayMs = parser.value(stayOpt).toInt() * 1000;
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setInteger(QStringLiteral("is.open.video.begin"), parser.isSet(noVideoOpt) ? 0 : 1);
    defaults.setInteger(QStringLiteral("is.open.audio.begin"), parser.isSet(noAudioOpt) ? 0 : 1);

    QJsonObject out;
    QElapsedTimer clock;
    std::shared_ptr<HalvoRTCEngineKit> engine;
    auto probe = std::make_shared<Probe>();
    probe->throughLosses = parser.isSet(throughOpt);
    probe->events = parser.isSet(eventsOpt);
    auto sink = hv::VideoSink::create();
    std::optional<webrtc::VideoFrame> lastFrame;
    bool pictureSeen = false;
    int tonePeak = 0;
    qint64 firstFrameMs = -1;

    auto finish = [&](int code, const QString& error) {
        out.insert(QStringLiteral("ok"), code == 0);
        if (!error.isEmpty()) out.insert(QStringLiteral("error"), error);
        if (check) {
            std::lock_guard<std::mutex> lock(probe->mutex);
            out.insert(QStringLiteral("picture"), pictureSeen);
            out.insert(QStringLiteral("tonePeak"), tonePeak);
            out.insert(QStringLiteral("statsChanged"), probe->statsChanged);
            out.insert(QStringLiteral("statsReports"), probe->reports);
        }
        if (stayMs > 0) {
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            out.insert(QStringLiteral("cpuSeconds"),
                       double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6);
            out.insert(QStringLiteral("maxRssKb"), qint64(u.ru_maxrss));
            std::lock_guard<std::mutex> lock(probe->mutex);
            out.insert(QStringLiteral("producerScore"), probe->producerScore);
            out.insert(QStringLiteral("consumerScore"), probe->consumerScore);
            out.insert(QStringLiteral("lowestScore"), probe->lowestScore);
        }
        std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        if (engine) {
            engine->closeConnection();
            engine->syncForTesting();
            engine.reset();
        }
        QCoreApplication::exit(code);
    };

    // The room clock of the room window, and the milestones.
    QTimer roomClock;
    roomClock.setInterval(100);
    QTimer poll;
    poll.setInterval(5);
    const bool events = parser.isSet(eventsOpt);
    int signalingStatus = -1;  // the connection's status at the last look
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!engine) return;
        const qint64 now = clock.elapsed();
        if (events) {
            const std::shared_ptr<HVSocketIOManager> socket = engine->socketManager();
            const int status = socket ? socket->status() : 0;
            constexpr int kConnected = 3;
            if (status == kConnected && signalingStatus != kConnected) printEvent("signalingConnected");
            if (status != kConnected && signalingStatus == kConnected) printEvent("signalingLost");
            signalingStatus = status;
        }
        {
            std::lock_guard<std::mutex> lock(probe->mutex);
            if (!probe->failure.isEmpty()) {
                const QString failure = probe->failure;
                probe->failure.clear();
                poll.stop();
                QTimer::singleShot(0, [&, failure] { finish(3, failure); });
                return;
            }
            if (probe->joined && !out.contains(QStringLiteral("joinRoomMs"))) out.insert(QStringLiteral("joinRoomMs"), now);
        }
        if (!out.contains(QStringLiteral("connectedMs")) && engine->sendConnectionState() == "connected" &&
            engine->recvConnectionState() == "connected")
            out.insert(QStringLiteral("connectedMs"), now);
        if (firstFrameMs < 0 && sink->framesReceived() > 0) {
            firstFrameMs = now;
            out.insert(QStringLiteral("firstFrameMs"), now);
            if (events) printEvent("firstFrame");
        }
        if (check) {
            if (auto f = sink->takeNew()) lastFrame = f;
            if (auto adm = hv::AudioDeviceAdditions::storedModule()) tonePeak = std::max(tonePeak, adm->lastPlayoutPeak());
            std::optional<Rect> other;
            {
                std::lock_guard<std::mutex> lock(probe->mutex);
                other = probe->other;
            }
            if (!pictureSeen && other && lastFrame) pictureSeen = testPictureAt(*lastFrame, *other);
        }
        const bool milestones = out.contains(QStringLiteral("connectedMs")) && firstFrameMs >= 0;
        bool checked = true;
        if (check) {
            std::lock_guard<std::mutex> lock(probe->mutex);
            checked = pictureSeen && tonePeak >= 500 && probe->statsChanged;
        }
        if (milestones && checked && now >= firstFrameMs + stayMs) {
            if (hold && !held) {
                held = true;
                std::printf("{\"checked\":true}\n");
                std::fflush(stdout);
            }
            if (hold && !inputEnded) return;
            poll.stop();
            QTimer::singleShot(0, [&] { finish(0, QString()); });
        } else if (now > timeoutMs + stayMs) {
            poll.stop();
            QTimer::singleShot(0, [&] { finish(1, QStringLiteral("timeout")); });
        }
    });
    QObject::connect(&roomClock, &QTimer::timeout, [&] {
        if (engine) engine->getAudioLevel();
    });

    const QString nick = parser.value(nickOpt);
    clock.start();
    HVRoomManager::sharedManager().joinRoomWithRoomIdPwdStrNickNameCallBack(
        parser.value(roomOpt).toLongLong(), parser.value(pwdOpt), nick,
        [&](bool ok, const QJsonValue& data, const QString& message) {
          // The reply may come on the network thread; the room lives on the main thread.
          runOnMain([&, ok, data, message] {
            out.insert(QStringLiteral("restMs"), clock.elapsed());
            if (!ok) {
                finish(2, message);
                return;
            }
            const JoinRoomReply reply = JoinRoomReply::fromJson(json::toObject(data));
            defaults.setInteger(QString::fromLatin1(RoomHandOffKeys::roomId), parser.value(roomOpt).toLongLong());
            defaults.setString(QString::fromLatin1(RoomHandOffKeys::name), nick);
            defaults.setString(QString::fromLatin1(RoomHandOffKeys::userId), reply.userId);
            defaults.setBool(QString::fromLatin1(RoomHandOffKeys::isAnchor), reply.isAnchor());
            defaults.setBool(QString::fromLatin1(RoomHandOffKeys::isAdmin), reply.isAdmin());
            defaults.synchronize();
            out.insert(QStringLiteral("userId"), reply.userId);
            out.insert(QStringLiteral("role"), reply.role);
            engine = HalvoRTCEngineKit::create();
            engine->setDelegate(std::weak_ptr<HalvoRTCEngineKitDelegate>(probe));
            engine->connectSocketWithServerUrl(reply.mediaUrl);
            engine->setVideoAudio(!parser.isSet(noVideoOpt), !parser.isSet(noAudioOpt));
            engine->setRemotevideoView(sink);
            if (parser.isSet(imOpt)) {
                static const auto imEvents = std::make_shared<ImEvents>();
                imEvents->events = events;
                imEvents->chat = parser.value(chatOpt);
                LiveIMManager::sharedManager().addIMListener(imEvents);
                LiveIMManager::sharedManager().enterRoomWithRoomId(parser.value(roomOpt), [](int) {});
            }
            roomClock.start();
            poll.start();
          });
        });
    return app.exec();
}
