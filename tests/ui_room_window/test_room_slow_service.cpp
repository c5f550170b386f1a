// The room window over the real engine while the local service answers one join step late:
// until the first picture the window shows that it is connecting (the loading indicator
// stays, and after its first seconds lets the bars take clicks), counts the user among the
// participants, shows the microphone and camera the join chose, and calls the network neither
// poor nor lost; the late answer is waited for on the one signalling connection, and the
// microphone and camera switched meanwhile (one request each) keep their new state once the
// media starts. After joins that the service left unanswered and a lost signalling, the
// window's "重新入会" starts the join at once, whatever the engine's back-off still waits.
#include "RoomInput.h"
#include "RoomServiceFixture.h"
#include "engine/SocketIOClient.h"
#include "engine_media/EngineFixture.h"
#include "foundation/ImageCatalogue.h"
#include "services/HalvoManager.h"
#include "ui/room/HalvoLiveNetWorkErrorFirstView.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/QRTHUD.h"
#include "webrtc-additions/view/VideoView.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

namespace {

struct SlowStep {
    const char* name;
    const char* type;      // the join request the service answers late
    const char* hold;      // "ack": only its answer waits; "handle": the service acts on it late
    const char* password;  // the host's or an attendee's
    bool pressSwitches;    // a double click on the bar's microphone and camera buttons while it waits
    bool joinAudio = true, joinVideo = true;  // the join form's switches
};

// What the window showed from its opening until a while after the room's media was up.
struct Shown {
    QStringList levelTexts;  // the header's network text, once for each change
    qint64 worstLevel = 0;
    bool stalled = false, banner = false, reconnect = false, alert = false;
    QStringList toasts;
    bool loadingAtOpen = false;
    qint64 loadingGoneMs = -1, pictureMs = -1;
    bool tilesBeforePicture = false;
    bool loadingGoneBeforePicture = false;  // gone while the video view had no size yet
    QStringList countsBeforeList;            // the bar's participant count until the first list
    QStringList barBeforeList;               // what the bar's switches showed against the join's
};

bool showsPicture(const QPushButton* b, const char* name) {
    const QIcon expected = images::iconNamed(QString::fromLatin1(name));
    const QSize size(64, 50);
    return !expected.isNull() && !b->icon().isNull() && b->icon().pixmap(size).toImage() == expected.pixmap(size).toImage();
}

// A double click where a user makes it: through the window, at the control's centre, to
// whatever lies on top there.
void doubleClickInWindow(QWidget* target) {
    QWidget* top = target->window();
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, target->mapTo(top, target->rect().center()));
}
// The control takes a click at its centre: nothing lies over it.
bool takesClicks(QWidget* target) {
    QWidget* top = target->window();
    QWidget* hit = top->childAt(target->mapTo(top, target->rect().center()));
    return hit == target || target->isAncestorOf(hit);
}

// The row's name in the test list and in gtest's messages.
void PrintTo(const SlowStep& s, std::ostream* os) { *os << s.name; }

class RoomWindowSlowJoin : public roomtest::RoomWindowService, public ::testing::WithParamInterface<SlowStep> {};

constexpr qint64 kRoom = 900001;
constexpr int kDelaySeconds = 10;

}  // namespace

TEST_P(RoomWindowSlowJoin, TheJoinShowsAsConnectingUntilTheLateAnswerIsInAndComesUpOnOneConnection) {
    const SlowStep& s = GetParam();
    // Two busy cores may take this much beyond the delay.
    const int slackMs = 15000;
    enginetest::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(answerNext(kRoom, s.type, {{"mode", "delay"}, {"seconds", kDelaySeconds}, {"hold", s.hold}}));
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    auto& c = joinAndOpen(kRoom, QString::fromLatin1(s.password), QStringLiteral("慢速加入"), s.joinVideo, s.joinAudio);
    auto engine = HalvoRTCEngineKit::sharedManager();

    Shown shown;
    shown.loadingAtOpen = !QRTHUD2::shownViews().isEmpty();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const HalvoLivingHeadeView* h = c.headerView();
        const QString text = h->roomWiFiLabel()->text();
        if (shown.levelTexts.isEmpty() || shown.levelTexts.last() != text) shown.levelTexts << text;
        shown.worstLevel = std::max(shown.worstLevel, h->shownNetworkLevel());
        shown.stalled = shown.stalled || h->mediaStalled();
        shown.banner = shown.banner || c.networkBadView();
        shown.reconnect = shown.reconnect || c.reconnectView();
        shown.alert = shown.alert || HalvoManager::sharedManager().alertWindow();
        for (const QPointer<QWidget>& t : QRTHUD::shownViews()) {
            const QLabel* label = t ? t->findChild<QLabel*>() : nullptr;
            const QString said = label ? label->text() : QStringLiteral("(a toast without a text)");
            if (!shown.toasts.contains(said)) shown.toasts << said;
        }
        const bool loading = !QRTHUD2::shownViews().isEmpty();
        if (shown.loadingGoneMs < 0 && !loading) shown.loadingGoneMs = sinceOpen.elapsed();
        shown.loadingGoneBeforePicture = shown.loadingGoneBeforePicture || (!loading && !c.isCanDrawLocation());
        const bool listed = std::any_of(c.usersArray().begin(), c.usersArray().end(),
                                        [](const HVRTCUserHub& u) { return u.isSelf && !u.isScreenShare; });
        if (!listed) {
            const HalvoLivingFootView* bar = c.livingFootView();
            const QString count = bar->userCountLabel()->text();
            if (!shown.countsBeforeList.contains(count)) shown.countsBeforeList << count;
            // A microphone that is on shows the speaking level.
            const bool audioShownOn = !showsPicture(bar->audioButton(), "LiveAudioClose");
            const bool videoShownOn = showsPicture(bar->videoButton(), "LiveVideoOpen");
            const QString state = QStringLiteral("microphone %1 shown %2, camera %3 shown %4")
                                      .arg(int(bar->isSelectAudio()))
                                      .arg(int(audioShownOn))
                                      .arg(int(bar->isSelectVideo()))
                                      .arg(int(videoShownOn));
            if (!shown.barBeforeList.contains(state)) shown.barBeforeList << state;
        }
        if (shown.pictureMs >= 0) return;
        if (c.videoView()->framesShown() > 0)
            shown.pictureMs = sinceOpen.elapsed();
        else
            shown.tilesBeforePicture = shown.tilesBeforePicture || c.isCanDrawLocation() || !c.tiles().isEmpty();
    });
    sampler.start(50);

    auto switchRequests = [&] {
        const QStringList types = enginetest::requestTypes(service_, room_, joined_.userId);
        return std::make_pair(int(types.count("changeAudioEnable")), int(types.count("changeVideoEnable")));
    };
    if (s.pressSwitches) {
        // The service holds the step: the signalling is up and the join waits.
        ASSERT_TRUE(hvtest::waitUntil([&] { return answerDelays().value("waiting").toInt() == 1; }, 20000));
        HalvoLivingFootView* bar = c.livingFootView();
        // The loading indicator's first seconds over, the bar takes clicks below it while the
        // join still waits.
        auto barTakesClicks = [&] { return takesClicks(bar->audioButton()) && takesClicks(bar->videoButton()); };
        hvtest::waitUntil([&] { return barTakesClicks() || c.isCanDrawLocation(); }, 20000);
        ASSERT_TRUE(barTakesClicks() && !c.isCanDrawLocation())
            << "the window's loading indicator lies over the bar " << sinceOpen.elapsed() << " ms after the start";
        ASSERT_EQ(answerDelays().value("waiting").toInt(), 1) << "the join went on meanwhile";
        ASSERT_EQ(bar->isSelectAudio(), s.joinAudio);
        ASSERT_EQ(bar->isSelectVideo(), s.joinVideo);
        doubleClickInWindow(bar->audioButton());
        doubleClickInWindow(bar->videoButton());
        ASSERT_TRUE(hvtest::waitUntil([&] { return switchRequests() == std::make_pair(1, 1); }, 10000));
    }

    qint64 upMs = -1;
    const bool up = hvtest::waitUntil(
        [&] {
            if (shown.pictureMs < 0 || !enginetest::mediaUp(*engine, 0)) return false;
            upMs = sinceOpen.elapsed();
            return true;
        },
        kDelaySeconds * 1000 + slackMs);
    // Two seconds of pictures beyond, for what the first checks of the room say.
    if (up) {
        const int at = c.videoView()->framesShown();
        EXPECT_TRUE(hvtest::waitUntil([&] { return c.videoView()->framesShown() >= at + 30; }, 15000));
    }
    sampler.stop();
    const QStringList requests = enginetest::requestTypes(service_, room_, joined_.userId);
    std::printf("[ figures  ] %s: first picture at %lld ms, all the media at %lld ms, the loading indicator gone at "
                "%lld ms, the network shown as %s\n",
                s.name, static_cast<long long>(shown.pictureMs), static_cast<long long>(upMs),
                static_cast<long long>(shown.loadingGoneMs), shown.levelTexts.join(" → ").toStdString().c_str());
    ASSERT_TRUE(up) << "first picture at " << shown.pictureMs << " ms; send " << engine->sendConnectionState()
                    << ", receive " << engine->recvConnectionState() << "; " << requests.join(",").toStdString();

    // The late answer was the service's, once, and the engine waited for it.
    const QJsonArray done = answerDelays().value("done").toArray();
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done.first().toObject().value("type").toString(), QString::fromLatin1(s.type));
    EXPECT_EQ(requests.count(QString::fromLatin1(s.type)), 1) << requests.join(",").toStdString();
    EXPECT_EQ(log.count("SocketIOdidConnect"), 1);
    EXPECT_EQ(log.count("通道重连失败"), 0);

    // Meanwhile the window showed that the join was under way: the loading indicator until the
    // first picture, no tiles, the user counted, the join's own switches, the network as good.
    EXPECT_TRUE(shown.loadingAtOpen);
    EXPECT_FALSE(shown.loadingGoneBeforePicture) << "gone at " << shown.loadingGoneMs << " ms";
    EXPECT_FALSE(shown.tilesBeforePicture);
    EXPECT_EQ(shown.countsBeforeList, QStringList{QStringLiteral("1")}) << shown.countsBeforeList.join(",").toStdString();
    const QString joinState = QStringLiteral("microphone %1 shown %1, camera %2 shown %2").arg(int(s.joinAudio)).arg(int(s.joinVideo));
    EXPECT_EQ(shown.barBeforeList, QStringList{joinState}) << shown.barBeforeList.join("; ").toStdString();
    EXPECT_EQ(shown.levelTexts, QStringList{QStringLiteral("网络良好")}) << shown.levelTexts.join(",").toStdString();
    EXPECT_EQ(shown.worstLevel, 0);
    EXPECT_FALSE(shown.stalled);
    EXPECT_FALSE(shown.banner);
    EXPECT_FALSE(shown.reconnect);
    EXPECT_FALSE(shown.alert);
    EXPECT_TRUE(shown.toasts.isEmpty()) << shown.toasts.join(",").toStdString();
    EXPECT_FALSE(c.isClosed());

    if (s.pressSwitches) {
        EXPECT_EQ(switchRequests(), std::make_pair(1, 1));
        // The switches outlast the join: the service lists both switched from the join's
        // choice, the bar and the engine follow.
        const bool audio = !s.joinAudio, video = !s.joinVideo;
        auto ownListedSwitched = [&] {
            for (const HVRTCUserHub& u : c.usersArray())
                if (u.isSelf && !u.isScreenShare) return (u.audioEnable != 0) == audio && (u.videoEnable != 0) == video;
            return false;
        };
        const HalvoLivingFootView* bar = c.livingFootView();
        EXPECT_TRUE(hvtest::waitUntil(
            [&] { return ownListedSwitched() && bar->isSelectAudio() == audio && bar->isSelectVideo() == video; }, 10000))
            << "listed as switched " << ownListedSwitched() << ", the bar's microphone " << bar->isSelectAudio()
            << " and camera " << bar->isSelectVideo() << "; the start "
            << QJsonDocument(enginetest::requestsOf(service_, room_, "WEBRTC_SEND_START")).toJson().toStdString();
        EXPECT_EQ(engine->enableAudio(), audio);
        EXPECT_EQ(engine->enableVideo(), video);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LateSteps, RoomWindowSlowJoin,
    ::testing::Values(SlowStep{"CompositeAnsweredLateHost", "WEBRTC_RECV_VIDEO", "ack", "111111", false},
                      SlowStep{"CompositeAnsweredLateAttendee", "WEBRTC_RECV_VIDEO", "ack", "222222", false},
                      SlowStep{"CompositeAnsweredLateAttendeeSwitchesOffMeanwhile", "WEBRTC_RECV_VIDEO", "ack",
                               "222222", true},
                      SlowStep{"CompositeAnsweredLateAttendeeJoinedMutedSwitchesMeanwhile", "WEBRTC_RECV_VIDEO", "ack",
                               "222222", true, false, true},
                      SlowStep{"CompositeAnsweredLateHostJoinedWithoutCamera", "WEBRTC_RECV_VIDEO", "ack", "111111",
                               false, true, false},
                      SlowStep{"SendConnectHandledLateAttendee", "WEBRTC_SEND_CONNECT", "handle", "222222", false},
                      SlowStep{"MixedAudioAnsweredLateHost", "WEBRTC_RECV_AUDIO", "ack", "111111", false}),
    [](const ::testing::TestParamInfo<SlowStep>& info) { return std::string(info.param.name); });

// Three joins the service left unanswered (the mixed audio), then the signalling dropped by
// the service: the window offers "重新入会" while the engine waits its back-offs (the next
// signalling client 15 s or more away, a rebuilt join's delay longer still). The service
// answers again, the user presses "重新入会": the join reaches the service within seconds,
// well before either back-off would have tried, and the room comes back.
using roomtest::RoomWindowService;

TEST_F(RoomWindowService, TheUsersRejoinAfterFailedJoinsStartsAtOnceAndTheRoomComesBack) {
    auto engine = HalvoRTCEngineKit::sharedManager();
    const HalvoRTCEngineKit::WatchdogTimings usual = engine->watchdogTimings();
    struct Restore {
        std::shared_ptr<HalvoRTCEngineKit> e;
        HalvoRTCEngineKit::WatchdogTimings t;
        ~Restore() { e->setWatchdogTimings(t); }
    } restore{engine, usual};
    // The product's road with shorter limits: an unanswered join step is given 1.5 s (doubling
    // at each rebuild), a rebuild waits 5 s (doubling); a client that reached the service and
    // was let go is followed by the next after 15 to 45 s.
    HalvoRTCEngineKit::WatchdogTimings t = usual;
    t.statsEveryTicks = 2;
    t.joinRequestTimeoutMs = 1500;
    t.rebuildDelayMs = 5000;
    t.signallingRetryMs = 30000;
    t.signallingRetryCeilingMs = 60000;
    engine->setWatchdogTimings(t);
    // What "at once" allows on two busy cores: a new signalling client, its join answer and
    // its first request.
    constexpr int kAtOnceMs = 6000;
    const int nextSignallingMs = int(t.signallingRetryMs * (1.0 - SocketIOClient::kReconnectSpread));
    ASSERT_GE(nextSignallingMs, 2 * kAtOnceMs);

    enginetest::LogCapture log;
    for (int i = 0; i < 4; ++i)
        ASSERT_NO_FATAL_FAILURE(answerNext(kRoom, "WEBRTC_RECV_AUDIO", {{"mode", "noack"}}));
    auto& c = joinAndOpen(kRoom, QStringLiteral("222222"), QStringLiteral("重新入会"));
    auto requests = [&](const char* type) {
        return int(enginetest::requestTypes(service_, room_, joined_.userId).count(QString::fromLatin1(type)));
    };
    // Three rebuilds, and the fourth join waiting for its mixed audio.
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine->joinRebuilds() >= 3 && requests("WEBRTC_RECV_AUDIO") >= 4; },
                                  120000))
        << engine->joinRebuilds() << " rebuilds; " << enginetest::requestTypes(service_, room_, joined_.userId).join(",").toStdString();
    ASSERT_EQ(log.count("通道重连失败，开始重连mediasoup"), 3);
    ASSERT_FALSE(c.reconnectView());
    const QJsonObject dropped = service_.adminPost(
        "sio/drop", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"mode", "namespace"}});
    ASSERT_EQ(dropped.value("code").toInt(), 200) << QJsonDocument(dropped).toJson().toStdString();
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reconnectView() != nullptr; }, 15000));
    HalvoLiveNetWorkErrorFirstView* view = c.reconnectView();
    ASSERT_EQ(view->connectbutton()->buttonTitle(), QStringLiteral("重新入会"));
    // The engine waits: no client connecting or connected.
    ASSERT_TRUE(hvtest::waitUntil([&] {
        auto socket = engine->socketManager();
        return !socket || socket->status() == SocketIOClient::Disconnected;
    }, 10000));
    // The service answers again.
    service_.adminPost("sio/answer/clear", {});
    // The service's answer to a client's join: the connection taken and the room's state sent.
    const int connections = log.count("SocketIOdidConnect");
    const int rebuildDelayMs = engine->joinLimits().rebuildDelayMs;
    ASSERT_GE(rebuildDelayMs, 2 * kAtOnceMs);
    const int framesBefore = c.videoView()->framesShown();

    QElapsedTimer sincePress;
    sincePress.start();
    const qint64 pressedAfterDropMs = sinceDrop.elapsed();
    QTest::mouseClick(view->connectbutton(), Qt::LeftButton);
    // Measured against the nearer back-off, from the drop, had the press waited for it.
    const qint64 waitLeftMs = std::max<qint64>(0, std::min<qint64>(nextSignallingMs - pressedAfterDropMs, rebuildDelayMs));
    const bool joinIn = hvtest::waitUntil([&] { return log.count("SocketIOdidConnect") > connections; },
                                          std::max<int>(rebuildDelayMs, nextSignallingMs) + 20000);
    const qint64 joinMs = joinIn ? sincePress.elapsed() : -1;
    const bool back = joinIn && hvtest::waitUntil([&] {
        return enginetest::mediaUp(*engine, 0) && c.videoView()->framesShown() > framesBefore + 10;
    }, 45000);
    const qint64 backMs = back ? sincePress.elapsed() : -1;
    std::printf("[ figures  ] 重新入会 %lld ms after the drop (the next signalling client no sooner than %d ms after it, "
                "a rebuild's delay %d ms): the join at the service %lld ms and the room back %lld ms after the press\n",
                static_cast<long long>(pressedAfterDropMs), nextSignallingMs, rebuildDelayMs,
                static_cast<long long>(joinMs), static_cast<long long>(backMs));
    ASSERT_TRUE(joinIn) << enginetest::requestTypes(service_, room_, joined_.userId).join(",").toStdString();
    EXPECT_LT(joinMs, kAtOnceMs) << "the engine's own next try was at least " << waitLeftMs << " ms away";
    EXPECT_EQ(log.count("SocketIOdidConnect"), connections + 1);
    ASSERT_TRUE(back) << "send " << engine->sendConnectionState() << ", receive " << engine->recvConnectionState();
    EXPECT_GE(requests("WEBRTC_RECV_VIDEO"), 1) << "the join's composite, at the service";
    // The join answer took the dialog away; the room goes on healthy.
    EXPECT_FALSE(c.reconnectView());
    EXPECT_TRUE(hvtest::waitUntil([&] { return !c.headerView()->mediaStalled(); }, 20000));
    EXPECT_FALSE(c.isClosed());
}
