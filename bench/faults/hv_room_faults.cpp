// hv-room-faults: the room window (the real controller over the real engine) in a room of
// the local service with a second client (hv-join for the media, an IM client of its own for
// the chat), through faults of the service: paused 5, 20, 40 and 180 s, killed and started
// again on the same port at once and after 5, 40 and 180 s, its signalling refused (the
// connections cut, new ones answered HTTP 503) and its REST refused for 5, 40 and 180 s, the
// signalling socket dropped, the media toward this client stalled for 15 s and every first
// sending of its packets dropped for 15 s (the service running), and killed and started
// again with its state deleted (no seat kept, the demo rooms seeded anew; last, as the second
// client does not rejoin). 180 s is past the ceiling of every back-off of the program. For
// each fault it prints one JSON line, times in ms:
//   gapMs        the composite picture's longest pause around the fault (pauses: each one
//                over 300 ms, as [start after the fault began, length])
//   backMs       from the end of the fault (resume, start, drop) to the first frame again
//   lossShownMs  from the last frame to the banner or reconnect dialog being up
//   fineMs       time within the gap, after the loss was first shown, with neither up
//   goodShownMs  time within the gap, after the loss was first shown, with the header
//                saying "网络良好"
//   clearedMs    from the first frame again to the banner and dialog being gone
//   shownFromMs  from the start of the fault to the banner or dialog being up (-1: never),
//   shownForMs   and how long either was up until the picture flowed again for 2 s
//   chatBackMs   from the end of the fault to the first of the other client's chat lines
//                (said every half second from then on) shown in the room's chat
//   chatOutMs    after the recovery, from a line sent in the room's chat to the other
//                client hearing it
//   connections  signalling connections this client joined from the fault's start to its
//                recovery
//   duringLine   a line sent in the room's chat during the fault: "sent" (shown as an own
//                line; duringHeard says whether the other client heard it, or could, from
//                the room's history, as a client that was away is given it), "notSent"
//                (shown as not sent) or "pending" (still marked as being sent, after the
//                recovery)
//
//   signallingBackMs  from the end of the fault to the first signalling connection joined
//                after it (-1: none)
//   signallingUp whether the signalling is joined once the chat is back
//
//   hv-room-faults [--only NAME[,NAME...]] [--other-log FILE] [--settle S] [--scaled]
//                  [--service-netns NS --service-host ADDR --service-port N] [--other-netns NS]
//   (NAME: pause5, pause20, pause40, pause180, restart, kill5, kill40, kill180, refuse-sio5,
//   refuse-sio40, refuse-sio180, refuse-rest5, refuse-rest40, refuse-rest180, drop, stall15,
//   loss15, restart-fresh, and pause-ceiling, kill-ceiling, refuse-sio-ceiling,
//   refuse-rest-ceiling; the second client's log is dropped unless FILE is given; S: seconds
//   between faults and after the last, what the window shows still logged, default 3)
// --scaled gives the signalling the outage test's limits (attempts every second, given up
// after 3 s, a back-off from 15 s to its 30 s ceiling); a -ceiling fault then lasts at least
// 20 s and until the next client that gives up with the back-off at its ceiling (REST: 45 s),
// the moment at which a returning service would wait longest on the back-off's schedule.
// --service-* run the service in a network namespace (a network-path test's link, whose
// loopback forwarders listen on the port); --other-netns runs the second client's media there.
// Runs against a private local service; needs a sound server and, for the window, an X
// display or the offscreen platform.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/HalvoRTCEngineKit.h"
#include "engine/SocketIOClient.h"
#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "services/LiveIMManager.h"
#include "support/LocalService.h"
#include "support/SignallingBackoff.h"
#include "ui_room_window/RoomChatPeer.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/room/HalvoLiveRightView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/HalvoLivingWindowController.h"
#include "ui/room/RoomChatMessage.h"
#include "webrtc-additions/VideoSink.h"

namespace {

constexpr qint64 kRoom = 900001;

struct Sample {
    qint64 at;
    bool frame;  // a new composite frame since the previous sample
    bool lossShown;
    bool goodShown;  // the header says the network is good
};

// A fault: begin() starts it, it holds for holdMs, end() ends it; each returns false when it
// could not be done.
struct Fault {
    QString name;
    std::function<bool()> begin;
    int holdMs;
    std::function<bool()> end;
    // Past the hold, until a client gives up with the back-off at its ceiling.
    bool untilCeiling = false;
    // A killed service, started again with its signalling refused while that wait lasts (its
    // start takes seconds on a busy machine, which would pass on the back-off's clock).
    bool startsSlowly = false;
};

enum class LineState { Missing, Sending, Sent, NotSent };

LineState lineState(const HalvoLiveRightMessagesView* chat, const QString& content) {
    LineState state = LineState::Missing;
    for (const auto& row : chat->msgDataArray()) {
        const auto* o = std::get_if<QJsonObject>(&row);
        if (!o || o->value(QStringLiteral("content")).toString() != content) continue;
        state = RoomChatMessage::isSending(*o)   ? LineState::Sending
                : RoomChatMessage::isNotSent(*o) ? LineState::NotSent
                                                 : LineState::Sent;
    }
    return state;
}

bool chatShowsPrefix(const HalvoLiveRightMessagesView* chat, const QString& prefix) {
    for (const auto& row : chat->msgDataArray()) {
        const auto* o = std::get_if<QJsonObject>(&row);
        if (o && o->value(QStringLiteral("content")).toString().startsWith(prefix)) return true;
    }
    return false;
}

// The other participant's chat: an IM client in the room's group that is made again (login,
// group) whenever entering or saying fails, as the service may have forgotten both. It keeps
// what every one of its clients heard.
class ChatOther {
public:
    explicit ChatOther(QString room) : room_(std::move(room)) {}
    bool ready() const { return state_ && state_->load() == kIn; }
    // One step: enters when out (or stuck entering), else says the line.
    void step(const QString& line) {
        if (!peer_ || state_->load() == kFailed || (state_->load() == kEntering && entering_.elapsed() > 10000)) {
            if (peer_) heard_ << peer_->texts();
            peer_ = std::make_unique<roomtest::RoomChatPeer>(QStringLiteral("faults-other"));
            state_ = std::make_shared<std::atomic<int>>(kEntering);
            entering_.start();
            peer_->enterAsync(room_, [s = state_](int code) { s->store(code == 0 ? kIn : kFailed); });
            return;
        }
        if (state_->load() != kIn) return;
        peer_->say(room_, line, [s = state_](bool ok) {
            if (!ok) s->store(kFailed);
        });
    }
    bool heard(const QString& content) const {
        for (const QString& t : heard_)
            if (t.contains(content)) return true;
        return peer_ && peer_->heard(content);
    }

private:
    static constexpr int kEntering = 0, kIn = 1, kFailed = 2;
    QString room_;
    std::unique_ptr<roomtest::RoomChatPeer> peer_;
    std::shared_ptr<std::atomic<int>> state_;
    QElapsedTimer entering_;
    QStringList heard_;
};

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Signalling connections the program joined ("SocketIOdidConnect" on its log), counted as
// the lines pass on to the usual output: when each came.
std::mutex joinTimesMutex;
std::vector<qint64> joinTimes;
QtMessageHandler previousHandler = nullptr;

int signallingJoins() {
    std::lock_guard<std::mutex> lock(joinTimesMutex);
    return int(joinTimes.size());
}

qint64 firstJoinAfter(qint64 at) {
    std::lock_guard<std::mutex> lock(joinTimesMutex);
    for (qint64 t : joinTimes)
        if (t >= at) return t;
    return -1;
}

void countJoins(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("SocketIOdidConnect"))) {
        std::lock_guard<std::mutex> lock(joinTimesMutex);
        joinTimes.push_back(steadyMs());
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv) {
    previousHandler = qInstallMessageHandler(&countJoins);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hv-room-faults"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption onlyOpt(QStringLiteral("only"), QStringLiteral("one fault"), QStringLiteral("name"));
    const QCommandLineOption otherLogOpt(QStringLiteral("other-log"), QStringLiteral("where the second client's log goes"),
                                         QStringLiteral("file"));
    const QCommandLineOption settleOpt(QStringLiteral("settle"), QStringLiteral("seconds after each fault"),
                                       QStringLiteral("s"), QStringLiteral("3"));
    const QCommandLineOption scaledOpt(QStringLiteral("scaled"), QStringLiteral("the outage test's signalling limits"));
    const QCommandLineOption netnsOpt(QStringLiteral("service-netns"), QStringLiteral("the service's namespace"),
                                      QStringLiteral("ns"));
    const QCommandLineOption hostOpt(QStringLiteral("service-host"), QStringLiteral("the service's address"),
                                     QStringLiteral("addr"));
    const QCommandLineOption portOpt(QStringLiteral("service-port"), QStringLiteral("the service's port"),
                                     QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption otherNetnsOpt(QStringLiteral("other-netns"),
                                           QStringLiteral("the second client's namespace"), QStringLiteral("ns"));
    parser.addOption(onlyOpt);
    parser.addOption(otherLogOpt);
    parser.addOption(settleOpt);
    parser.addOption(scaledOpt);
    parser.addOption(netnsOpt);
    parser.addOption(hostOpt);
    parser.addOption(portOpt);
    parser.addOption(otherNetnsOpt);
    parser.process(app);

    ErrorLogManager::sharedManager();
    // The machine's reachability is known before the room opens, as in the application, whose
    // manager starts with it: a first report that came into the open room would read as a loss
    // (on a link's namespace, which has no default route, offline from the start).
    {
        auto known = std::make_shared<std::atomic<bool>>(false);
        QObject watch;
        NotificationCenter::defaultCenter().addObserver(
            &watch, QStringLiteral("halvo.network.is.change"), [known](const QVariantMap&) { *known = true; });
        HalvoManager::sharedManager();
        if (!hvtest::waitUntil([&] { return known->load(); }, 15000))
            std::fprintf(stderr, "hv-room-faults: no reachability report before the room\n");
        NotificationCenter::defaultCenter().removeObserver(&watch);
    }
    hvtest::TempAppHome home;
    hvtest::LocalService service(
        {}, {parser.value(netnsOpt), parser.value(hostOpt), parser.value(portOpt).toInt()});
    if (!service.ok()) {
        std::fprintf(stderr, "hv-room-faults: %s\n", qPrintable(service.error()));
        return 1;
    }
    service.applyToSettings(home.path() + QStringLiteral("/service.ini"));

    // The second client, which stays through every fault.
    QProcess other;
    other.setStandardErrorFile(parser.isSet(otherLogOpt) ? parser.value(otherLogOpt) : QProcess::nullDevice());
    QStringList otherArgs{QStringLiteral("--rest"), service.rest(), QStringLiteral("--room"), QString::number(kRoom),
                 QStringLiteral("--pwd"), QStringLiteral("111111"), QStringLiteral("--nick"), QStringLiteral("第二人"),
                 QStringLiteral("--stay"), QStringLiteral("1200"), QStringLiteral("--timeout"), QStringLiteral("60"),
                 QStringLiteral("--through-losses")};
    if (parser.isSet(otherNetnsOpt))
        other.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"),
                                                      parser.value(otherNetnsOpt), QStringLiteral(HV_JOIN_TOOL)} +
                                              otherArgs);
    else
        other.start(QStringLiteral(HV_JOIN_TOOL), otherArgs);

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
    if (parser.isSet(scaledOpt)) {
        HalvoRTCEngineKit::WatchdogTimings t = engine->watchdogTimings();
        t.signallingAttemptWaitMs = 1000;
        t.signallingConnectTimeoutMs = 3000;
        t.signallingRetryMs = 15000;
        t.signallingRetryCeilingMs = 30000;
        engine->setWatchdogTimings(t);
    }
    engine->setRejoinHandler(HalvoRTCEngineKit::restRejoinHandler(kRoom, pwd, nick));
    engine->connectSocketWithServerUrl(json::str(joined, QStringLiteral("mediaUrl")));
    HalvoLivingWindowController::Hooks hooks;
    hooks.detachFromApplication = [] {};
    hooks.reopenFirstWindow = [] {};
    auto window = std::make_shared<HalvoLivingWindowController>(hooks);
    // The room closed and the engine let go before the program ends, on every way out: an
    // engine left to the exit handlers is torn down after what it reports into.
    auto finish = [&](int code) {
        window->closeRoom();
        hvtest::spin(300);
        window.reset();
        HalvoRTCEngineKit::releaseRoom();
        engine.reset();
        other.terminate();
        other.waitForFinished(5000);
        stopDispatchQueuesForExit();
        return code;
    };
    window->showWindow();
    // The header reads the reachability of this machine; the faults are the service's.
    window->headerView()->setNetworkIsConnectSource([] { return true; });
    auto tap = hv::VideoSink::create();
    engine->addShareView(tap);
    // The chat panel, as the user opens it.
    window->addHalvoLiveRightView(2);
    HalvoLiveRightMessagesView* chat = window->liveRightView() ? window->liveRightView()->messagesView() : nullptr;
    if (!chat) {
        std::fprintf(stderr, "hv-room-faults: no chat panel\n");
        return finish(1);
    }
    const QString room = QString::number(kRoom);
    ChatOther otherChat(room);

    QElapsedTimer clock;
    clock.start();
    std::vector<Sample> samples;
    uint64_t lastFrames = 0;
    QTimer sampler;
    int lastShown = -1;
    qint64 lastScores = -1;
    qint64 faultAt = 0;  // when the current fault began, for the times on the log
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!window || !window->headerView()) return;  // the room closing
        // What the window shows, and the scores it was given, on the log when they change.
        const int shown = (window->networkBadView() ? 1 : 0) | (window->reconnectView() ? 2 : 0) |
                          int(window->headerView()->shownNetworkLevel() << 2);
        const qint64 scores = window->headerView()->producerScore() * 100 + window->headerView()->consumerScore();
        if (shown != lastShown || scores != lastScores)
            std::fprintf(stderr, "hv-room-faults: %+.1f s banner %d dialog %d level %d scores %lld/%lld\n",
                         (clock.elapsed() - faultAt) / 1000.0, shown & 1, (shown >> 1) & 1, shown >> 2,
                         static_cast<long long>(scores / 100), static_cast<long long>(scores % 100));
        lastShown = shown;
        lastScores = scores;
        const uint64_t frames = tap->framesReceived();
        samples.push_back({clock.elapsed(), frames != lastFrames,
                           window->networkBadView() != nullptr || window->reconnectView() != nullptr,
                           window->headerView()->shownNetworkLevel() == 0});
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
    // The other client says numbered lines from the end of a fault until one is shown.
    QString probePrefix;
    int probeCount = 0;
    qint64 probeFrom = 0, chatBackAt = -1;
    QTimer prober;
    QObject::connect(&prober, &QTimer::timeout, [&] {
        if (chatShowsPrefix(chat, probePrefix)) {
            chatBackAt = clock.elapsed();
            prober.stop();
            return;
        }
        if (clock.elapsed() - probeFrom > 120000) {
            prober.stop();
            return;
        }
        otherChat.step(probePrefix + QString::number(++probeCount));
    });
    auto startProbe = [&](const QString& name) {
        probePrefix = QStringLiteral("对方说 %1 #").arg(name);
        probeCount = 0;
        probeFrom = clock.elapsed();
        chatBackAt = -1;
        prober.start(500);
    };
    // Both in the room, and the picture flowing, before the first fault.
    auto othersIn = [&] {
        for (const HVRTCUserHub& u : window->usersArray())
            if (!u.isSelf && !u.isScreenShare) return true;
        return false;
    };
    if (!hvtest::waitUntil([&] { return tap->framesReceived() > 30 && othersIn(); }, 90000) || !recovered(30000)) {
        std::fprintf(stderr, "hv-room-faults: no picture or no second client at the start\n");
        return finish(1);
    }
    startProbe(QStringLiteral("start"));
    if (!hvtest::waitUntil([&] { return !prober.isActive(); }, 125000) || chatBackAt < 0) {
        std::fprintf(stderr, "hv-room-faults: no chat at the start\n");
        return finish(1);
    }

    auto pause = [&](int seconds) {
        return Fault{QStringLiteral("pause%1").arg(seconds), [&] { return service.pause(); }, seconds * 1000,
                     [&] { return service.resume(); }};
    };
    // Both kinds of the media toward this client held back by the service's router.
    auto stall = [&](bool on) {
        return service
                   .adminPost(QStringLiteral("sio/stall"), {{QStringLiteral("room"), room},
                                                            {QStringLiteral("user"), engine->userId()},
                                                            {QStringLiteral("kind"), QStringLiteral("both")},
                                                            {QStringLiteral("stalled"), on}})
                   .value(QStringLiteral("code"))
                   .toInt() == 200;
    };
    // Every first sending of both consumers' packets toward this client dropped (1), or none (0).
    auto loss = [&](int every) {
        bool ok = true;
        for (const char* kind : {"video", "audio"})
            ok = service
                     .adminPost(QStringLiteral("sio/loss"), {{QStringLiteral("room"), room},
                                                             {QStringLiteral("user"), engine->userId()},
                                                             {QStringLiteral("kind"), QLatin1String(kind)},
                                                             {QStringLiteral("every"), every}})
                     .value(QStringLiteral("code"))
                     .toInt() == 200 &&
                 ok;
        return ok;
    };
    auto kill = [&](int seconds) {
        return Fault{QStringLiteral("kill%1").arg(seconds), [&] { return service.kill(); }, seconds * 1000,
                     [&] { return service.start(); }};
    };
    // One side of the service answering HTTP 503 ("sio": the signalling, its connections cut
    // too; "rest": the REST) for that long.
    auto refuse = [&](const char* side, int seconds) {
        const QString name = QStringLiteral("refuse-%1%2")
                                 .arg(QLatin1String(side) == QLatin1String("signaling") ? QStringLiteral("sio")
                                                                                        : QStringLiteral("rest"))
                                 .arg(seconds);
        auto set = [&service, side](bool on) {
            return service
                .adminPost(QStringLiteral("refuse"), {{QStringLiteral("side"), QLatin1String(side)}, {QStringLiteral("on"), on}})
                .value(QStringLiteral("ok"))
                .toBool();
        };
        return Fault{name, [set] { return set(true); }, seconds * 1000, [set] { return set(false); }};
    };
    std::vector<Fault> faults{
        pause(5),
        pause(20),
        pause(40),
        pause(180),
        {QStringLiteral("restart"), [&] { return service.kill(); }, 0, [&] { return service.start(); }},
        kill(5),
        kill(40),
        kill(180),
        refuse("signaling", 5),
        refuse("signaling", 40),
        refuse("signaling", 180),
        refuse("rest", 5),
        refuse("rest", 40),
        refuse("rest", 180),
        {QStringLiteral("drop"),
         [&] {
             return service.dropSignaling(room, engine->userId(), QStringLiteral("namespace"))
                        .value(QStringLiteral("code"))
                        .toInt() == 200;
         },
         0, [] { return true; }},
        {QStringLiteral("stall15"), [&] { return stall(true); }, 15000, [&] { return stall(false); }},
        {QStringLiteral("loss15"), [&] { return loss(1); }, 15000, [&] { return loss(0); }},
        {QStringLiteral("restart-fresh"),
         [&] {
             if (!service.kill()) return false;
             QDir state(service.stateDir());
             for (const QString& f : state.entryList({QStringLiteral("*.db*"), QStringLiteral("*.sqlite*")}, QDir::Files))
                 if (!state.remove(f)) return false;
             return true;
         },
         0, [&] { return service.start(); }},
    };
    // With the scaled limits: each way of going until the back-off is at its ceiling.
    {
        Fault p = pause(0), k = kill(0), rs = refuse("signaling", 0), rr = refuse("rest", 45);
        p.name = QStringLiteral("pause-ceiling");
        k.name = QStringLiteral("kill-ceiling");
        rs.name = QStringLiteral("refuse-sio-ceiling");
        rr.name = QStringLiteral("refuse-rest-ceiling");
        for (Fault* f : {&p, &k, &rs}) {
            f->holdMs = 20000;
            f->untilCeiling = true;
        }
        k.startsSlowly = true;
        for (Fault* f : {&p, &k, &rs, &rr}) faults.push_back(*f);
    }
    // Whether the room's history holds a line: what a participant who was away when it was said
    // (the other's IM client reconnecting after the outage) is given on coming back, as the
    // room's chat panel fetches it.
    auto inRoomHistory = [&](const QString& content) {
        const std::optional<QJsonArray> page = hvtest::awaitAnswer<QJsonArray>([&](const auto& answer) {
            HVRoomManager::sharedManager().getHistoryMessageWithRoomIdPageCallBack(
                kRoom, 0, [answer](bool ok, const QJsonValue& data, const QString&) {
                    answer(ok && data.isArray() ? data.toArray() : QJsonArray());
                });
        });
        for (const QJsonValue& v : page.value_or(QJsonArray()))
            if (v.toObject().value(QStringLiteral("content")).toString() == content) return true;
        return false;
    };
    auto refuseSignalling = [&](bool on) {
        return service
            .adminPost(QStringLiteral("refuse"), {{QStringLiteral("side"), QStringLiteral("signaling")}, {QStringLiteral("on"), on}})
            .value(QStringLiteral("ok"))
            .toBool();
    };
    int failures = 0;
    for (const Fault& f : faults) {
        if (parser.isSet(onlyOpt) && !parser.value(onlyOpt).split(QLatin1Char(',')).contains(f.name)) continue;
        const size_t first = samples.size();
        const int connectionsAtStart = signallingJoins();
        const qint64 t0 = clock.elapsed();
        faultAt = t0;
        std::fprintf(stderr, "hv-room-faults: %s begins\n", qPrintable(f.name));
        bool applied = f.begin();
        // The user says something while it lasts.
        const QString during = QStringLiteral("断线中 %1").arg(f.name);
        hvtest::spin(f.holdMs / 2);
        chat->sendMessage(during);
        hvtest::spin(f.holdMs - f.holdMs / 2);
        bool refusing = false;
        if (f.untilCeiling) {
            if (f.startsSlowly) {
                applied = f.end() && applied;
                refusing = refuseSignalling(true);
                applied = refusing && applied;
            }
            const bool atCeiling = hvtest::waitForGiveUpAtCeiling(*engine, 150000);
            if (!atCeiling) std::fprintf(stderr, "hv-room-faults: %s: no give-up at the ceiling\n", qPrintable(f.name));
            applied = atCeiling && applied;
        }
        applied = (refusing ? refuseSignalling(false) : f.end()) && applied;
        std::fprintf(stderr, "hv-room-faults: %+.1f s %s ends\n", (clock.elapsed() - t0) / 1000.0, qPrintable(f.name));
        const qint64 t1 = clock.elapsed();
        const qint64 endedAt = steadyMs();
        startProbe(f.name);
        const bool back = recovered(180000);
        const qint64 t2 = clock.elapsed();
        hvtest::waitUntil([&] { return !prober.isActive(); }, 125000);
        QJsonObject line{{QStringLiteral("fault"), f.name}, {QStringLiteral("applied"), applied},
                         {QStringLiteral("recovered"), back}, {QStringLiteral("faultMs"), t1 - t0}};
        // The longest run of samples without a frame in this fault's window.
        qint64 lastFrameAt = t0, gapStart = -1, gapEnd = -1, gap = 0;
        QJsonArray pauses;  // every pause over 300 ms: [start after the fault began, length]
        for (size_t i = first; i < samples.size() && samples[i].at <= t2; ++i) {
            if (!samples[i].frame) continue;
            if (samples[i].at - lastFrameAt > 300) pauses.append(QJsonArray{lastFrameAt - t0, samples[i].at - lastFrameAt});
            if (samples[i].at - lastFrameAt > gap) {
                gap = samples[i].at - lastFrameAt;
                gapStart = lastFrameAt;
                gapEnd = samples[i].at;
            }
            lastFrameAt = samples[i].at;
        }
        line.insert(QStringLiteral("gapMs"), gap);
        line.insert(QStringLiteral("pauses"), pauses);
        if (gapStart >= 0) {
            line.insert(QStringLiteral("backMs"), gapEnd - t1);
            qint64 shownAt = -1, fine = 0, good = 0, clearedAt = -1;
            for (size_t i = first + 1; i < samples.size(); ++i) {
                const Sample& s = samples[i];
                const qint64 step = s.at - samples[i - 1].at;
                if (s.at > gapStart && s.at <= gapEnd) {
                    if (s.lossShown && shownAt < 0) shownAt = s.at;
                    if (shownAt >= 0 && !s.lossShown) fine += step;
                    if (shownAt >= 0 && s.goodShown) good += step;
                }
                if (s.at > gapEnd && !s.lossShown && clearedAt < 0) clearedAt = s.at;
            }
            line.insert(QStringLiteral("lossShownMs"), shownAt >= 0 ? shownAt - gapStart : -1);
            line.insert(QStringLiteral("fineMs"), fine);
            line.insert(QStringLiteral("goodShownMs"), good);
            line.insert(QStringLiteral("clearedMs"), clearedAt >= 0 ? clearedAt - gapEnd : -1);
        }
        // Over the whole fault and its recovery: when the loss was first shown, and for how long.
        qint64 firstShown = -1, shownFor = 0;
        for (size_t i = first + 1; i < samples.size() && samples[i].at <= t2; ++i) {
            if (!samples[i].lossShown) continue;
            if (firstShown < 0) firstShown = samples[i].at - t0;
            shownFor += samples[i].at - samples[i - 1].at;
        }
        line.insert(QStringLiteral("shownFromMs"), firstShown);
        line.insert(QStringLiteral("shownForMs"), shownFor);
        line.insert(QStringLiteral("chatBackMs"), chatBackAt >= 0 ? chatBackAt - t1 : -1);
        // A line of this client's user after the recovery reaches the other client.
        const QString after = QStringLiteral("恢复后 %1").arg(f.name);
        const qint64 sentAt = clock.elapsed();
        chat->sendMessage(after);
        const bool heard = hvtest::waitUntil([&] { return otherChat.heard(after); }, 15000);
        line.insert(QStringLiteral("chatOutMs"), heard ? clock.elapsed() - sentAt : -1);
        const LineState ds = lineState(chat, during);
        line.insert(QStringLiteral("duringLine"), ds == LineState::Sent      ? QStringLiteral("sent")
                                                  : ds == LineState::NotSent ? QStringLiteral("notSent")
                                                                             : QStringLiteral("pending"));
        const bool duringInHistory = inRoomHistory(during);
        const bool duringHeard = otherChat.heard(during) || duringInHistory;
        line.insert(QStringLiteral("duringHeard"), duringHeard);
        line.insert(QStringLiteral("duringInHistory"), duringInHistory);
        line.insert(QStringLiteral("connections"), signallingJoins() - connectionsAtStart);
        const auto socket = engine->socketManager();
        line.insert(QStringLiteral("signallingUp"), socket && socket->status() == SocketIOClient::Connected);
        const qint64 joinedAt = firstJoinAfter(endedAt);
        line.insert(QStringLiteral("signallingBackMs"), joinedAt >= 0 ? joinedAt - endedAt : -1);
        line.insert(QStringLiteral("totalMs"), t2 - t0);
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        if (!back || chatBackAt < 0 || !heard || (ds == LineState::Sent && !duringHeard)) ++failures;
        hvtest::spin(parser.value(settleOpt).toInt() * 1000);
    }

    sampler.stop();
    prober.stop();
    return finish(failures == 0 ? 0 : 2);
}
