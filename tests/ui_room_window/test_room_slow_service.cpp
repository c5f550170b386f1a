// The room window over the real engine while the local service answers one join step late:
// until the room's media is up the window shows the join as it shows any join before its
// first picture, and calls the network neither poor nor lost; the late answer is waited for
// on the one signalling connection, and the microphone and camera switched off meanwhile
// (one request each) stay off once the media starts.
#include "RoomInput.h"
#include "RoomServiceFixture.h"
#include "engine_media/EngineFixture.h"
#include "services/HalvoManager.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/QRTHUD.h"
#include "webrtc-additions/view/VideoView.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>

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
};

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
    auto& c = joinAndOpen(kRoom, QString::fromLatin1(s.password), QStringLiteral("慢速加入"));
    // A poor score would show whatever the machine's network monitor says.
    c.headerView()->setNetworkIsConnectSource([] { return true; });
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
        if (shown.loadingGoneMs < 0 && QRTHUD2::shownViews().isEmpty()) shown.loadingGoneMs = sinceOpen.elapsed();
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
        ASSERT_TRUE(bar->isSelectAudio() && bar->isSelectVideo());
        roomtest::doubleClick(bar->audioButton());
        roomtest::doubleClick(bar->videoButton());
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

    // Meanwhile the window showed what it shows before any join's first picture: the loading
    // indicator until that picture or its 3 s (a coarse timer: it may end a little early), no
    // tiles, the network as good.
    EXPECT_TRUE(shown.loadingAtOpen);
    EXPECT_GE(shown.loadingGoneMs, std::min<qint64>(shown.pictureMs, 2500));
    EXPECT_FALSE(shown.tilesBeforePicture);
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
        // The switches outlast the join: the service lists both off, the bar and the engine
        // follow.
        auto ownListedOff = [&] {
            for (const HVRTCUserHub& u : c.usersArray())
                if (u.isSelf && !u.isScreenShare) return u.audioEnable == 0 && u.videoEnable == 0;
            return false;
        };
        const HalvoLivingFootView* bar = c.livingFootView();
        EXPECT_TRUE(hvtest::waitUntil([&] { return ownListedOff() && !bar->isSelectAudio() && !bar->isSelectVideo(); },
                                      10000))
            << "listed off " << ownListedOff() << ", the bar's microphone " << bar->isSelectAudio() << " and camera "
            << bar->isSelectVideo() << "; the start "
            << QJsonDocument(enginetest::requestsOf(service_, room_, "WEBRTC_SEND_START")).toJson().toStdString();
        EXPECT_FALSE(engine->enableAudio());
        EXPECT_FALSE(engine->enableVideo());
    }
}

INSTANTIATE_TEST_SUITE_P(
    LateSteps, RoomWindowSlowJoin,
    ::testing::Values(SlowStep{"CompositeAnsweredLateHost", "WEBRTC_RECV_VIDEO", "ack", "111111", false},
                      SlowStep{"CompositeAnsweredLateAttendee", "WEBRTC_RECV_VIDEO", "ack", "222222", false},
                      SlowStep{"CompositeAnsweredLateAttendeeSwitchesOffMeanwhile", "WEBRTC_RECV_VIDEO", "ack",
                               "222222", true},
                      SlowStep{"SendConnectHandledLateAttendee", "WEBRTC_SEND_CONNECT", "handle", "222222", false},
                      SlowStep{"MixedAudioAnsweredLateHost", "WEBRTC_RECV_AUDIO", "ack", "111111", false}),
    [](const ::testing::TestParamInfo<SlowStep>& info) { return std::string(info.param.name); });
