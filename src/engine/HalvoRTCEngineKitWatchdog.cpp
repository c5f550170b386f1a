// The media watchdog, rebuilds, network changes and the signalling loss.
#include "engine/HalvoRTCEngineKit.h"
#include "engine/HalvoRTCEngineKitInternal.h"
#include "engine/SocketIOClient.h"

#include "capture/HVScreenRecorder.h"
#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "webrtc-additions/FrameVideoSource.h"
#include "webrtc-additions/VideoSink.h"

using namespace engine_detail;

// ---- rebuilds and network ---------------------------------------------------------------

void HalvoRTCEngineKit::setWatchdogTimings(const WatchdogTimings& timings) {
    std::lock_guard<std::mutex> lock(timingsMutex_);
    timings_ = timings;
    failedTransportLevel_ = timings.failedTransportLevel;
}

HalvoRTCEngineKit::WatchdogTimings HalvoRTCEngineKit::watchdogTimings() const {
    std::lock_guard<std::mutex> lock(timingsMutex_);
    return timings_;
}

int HalvoRTCEngineKit::doubledMs(int baseMs, int doublings, int ceilingMs) {
    const qint64 ceiling = std::max(baseMs, ceilingMs);
    qint64 ms = std::max(baseMs, 0);
    for (int i = 0; i < doublings && ms < ceiling; ++i) ms *= 2;
    return static_cast<int>(std::min(ms, ceiling));
}

HalvoRTCEngineKit::JoinLimits HalvoRTCEngineKit::joinLimitsAfter(const WatchdogTimings& t, int rebuilds) {
    return {doubledMs(t.joinRequestTimeoutMs, rebuilds, t.joinCeilingMs),
            doubledMs(t.joinStageTimeoutMs, rebuilds, t.joinCeilingMs),
            doubledMs(t.rebuildDelayMs, rebuilds, t.joinCeilingMs)};
}

int HalvoRTCEngineKit::signallingRetryWaitMs(const WatchdogTimings& t, int retries) {
    return SocketIOClient::spreadWaitMs(doubledMs(t.signallingRetryMs, retries, t.signallingRetryCeilingMs));
}

// The old client is closed now and replaced after the delay; requests made meanwhile go
// to the closed client and are dropped.
void HalvoRTCEngineKit::rebuildSignalling(int delayMs) {
    if (auto socket = socketManager()) {
        if (isScreenRecording() || hasScreenTransport()) {
            // The teardown that ends the running share comes after this close: the service
            // hears of the end now, or the share's tile would outlive the rebuild. Requests
            // leave from the signalling thread, so the close queues up behind this one.
            socket->stopScreenShare();
            HVSocketIOManager::handlerQueue().async([socket] {
                socket->socketClose();
                socket->setDelegate(nullptr);
            });
        } else {
            socket->socketClose();
            socket->setDelegate(nullptr);
        }
    }
    const quint64 rebuild = ++rebuildGeneration_;
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    // Queued behind the teardown; a room closed meanwhile, or a newer rebuild, ends it.
    engineQueue().asyncAfter(delayMs, [weak, rebuild] {
        auto self = weak.lock();
        if (!self || self->isCloseStats_ || rebuild != self->rebuildGeneration_) return;
        self->beginSocketOnQueue();
    });
}

void HalvoRTCEngineKit::reConnectHalvo() {
    appLog(QStringLiteral("reConnectHalvo"));
    sysLog(QStringLiteral("reConnectHalvo"));
    if (isCloseStats_) return;
    willReConnectAll_ = 0;
    // Asked for by the user (or the network is back): its failure is reported again, and it
    // starts now, with the first limits, whatever the earlier tries waited.
    lossReported_ = false;
    joinRebuilds_ = 0;
    signallingRetries_ = 0;
    if (hasSendTransport()) willReConnnect();
    rebuildSignalling(0);
}

void HalvoRTCEngineKit::networkChanged(bool lost) {
    if (lost) {
        int current = willReConnectAll_.load();
        const int level = watchdogTimings().networkLossLevel;
        while (current > 0 && !willReConnectAll_.compare_exchange_weak(current, level)) {
        }
        return;
    }
    sysLog(QStringLiteral("33333333"));
    if (!hasSendTransport()) reConnectHalvo();
}

// ---- watchdog tick ----------------------------------------------------------------------

// Main thread: reports what the last gathering found and starts the next one. libwebrtc's
// statistics are only ever asked for on the engine queue.
void HalvoRTCEngineKit::getAudioLevel() {
    if (isCloseStats_) return;
    StatsSample s;
    {
        std::lock_guard<std::mutex> lock(sampleMutex_);
        s = std::exchange(sample_, StatsSample{});
    }
    if (s.hasShare) report([&](HalvoRTCEngineKitDelegate& d) { d.share(s.S); });
    if (s.hasLevel) report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCAudioSpeakBack(s.level); });
    if (s.hasStats) report([&](HalvoRTCEngineKitDelegate& d) { d.peerAudioRecvVideoSendVideoRecv(s.A, s.a, s.V, s.v); });

    const WatchdogTimings t = watchdogTimings();
    bool statsTick = false;
    if (++statsCount_ > t.statsEveryTicks - 1) {
        statsCount_ = 0;
        statsTick = true;
    }
    // One gathering of each kind at a time: a queue that is still busy skips a tick rather
    // than piling them up.
    std::atomic<bool>& pending = statsTick ? statsPending_ : levelPending_;
    if (pending.exchange(true)) return;
    async([this, statsTick] { gatherOnQueue(statsTick); });
}

// Engine queue: one tick's statistics, and on statistics ticks the health checks.
void HalvoRTCEngineKit::gatherOnQueue(bool statsTick) {
    std::atomic<bool>& pending = statsTick ? statsPending_ : levelPending_;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{pending};
    if (isCloseStats_) return;
    std::shared_ptr<mediasoup::Producer> audioProducer, videoProducer, screenProducer;
    std::shared_ptr<mediasoup::Consumer> audioConsumer, videoConsumer;
    bool haveRecv, haveScreenTransport;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        haveRecv = recvTspt_ != nullptr;
        audioProducer = audioProducer_;
        videoProducer = videoProducer_;
        audioConsumer = audioConsumer_;
        videoConsumer = videoConsumer_;
        screenProducer = screenProducer_;
        haveScreenTransport = screenTspt_ != nullptr;
    }
    const WatchdogTimings t = watchdogTimings();
    StatsSample out;
    auto statsOf = [](const auto& p) { return p ? QString::fromStdString(p->getStats()) : QString(); };
    // A switched-off microphone has no level to ask for (and is reported silent below).
    const bool speaking = enableAudio_ && audioProducer && !audioProducer->isClosed() && !audioProducer->isPaused();
    // The microphone's statistics serve the speaking level and, on statistics ticks, the
    // send record: asked for once.
    const QString audioProducerStats = speaking || (statsTick && haveRecv && audioConsumer) ? statsOf(audioProducer) : QString();
    if (speaking) {
        out.hasLevel = true;
        out.level = ShowMediaInfo::MediaInfoSendAudioSpeakBack(audioProducerStats);
    } else if (!enableAudio_ && audioProducer) {
        out.hasLevel = true;
        out.level = 0;
    }
    if (statsTick) {
        if (joinStalled(t)) {
            rebuildAfterStall();
            return;
        }
        if (!haveRecv || !audioConsumer)
            joinStageCheck(t);
        else
            mediaCheck(t, out, audioProducerStats, videoProducer, audioConsumer, videoConsumer, screenProducer,
                       haveScreenTransport);
    }
    if (!out.hasLevel && !out.hasStats && !out.hasShare) return;
    std::lock_guard<std::mutex> lock(sampleMutex_);
    if (out.hasLevel) {
        sample_.hasLevel = true;
        sample_.level = out.level;
    }
    if (out.hasStats) {
        sample_.hasStats = true;
        sample_.A = out.A;
        sample_.V = out.V;
        sample_.a = out.a;
        sample_.v = out.v;
    }
    if (out.hasShare) {
        sample_.hasShare = true;
        sample_.S = out.S;
    }
}

// Engine queue, statistics ticks of a room whose receive side is not complete. Without a join
// answer (a signalling that never came back) it is as unhealthy as a stall and ends in the
// same rebuild; a join under way has limits of its own (joinStalled), and only a failed
// transport cuts it short.
void HalvoRTCEngineKit::joinStageCheck(const WatchdogTimings& t) {
    if (!roomStarted_) return;
    if (joinProgressAtMs_ == 0) {
        if (++joinStageChecks_ > t.restartAfterChecks) setMediaStalled(true, "the join did not complete");
        // A signalling that is down is its own to bring back: its attempts come every few
        // seconds, and the join answer of the first one the service takes builds the media.
        // A rebuild here would only replace a client that is trying. A connected one that
        // brings no join answer is rebuilt.
        auto socket = socketManager();
        if (!socket || socket->status() != SocketIOClient::Connected) return;
        ++willReConnectAll_;
        sysLog(QStringLiteral("self.willReConnectAll++"));
    }
    if (willReConnectAll_ > t.rebuildAfterChecks) rebuildAfterStall();
}

// Engine queue, statistics ticks. A join answer's media building that stops at a step waits
// neither for the long stall count nor for its ICE restarts: those cannot bring back a step
// that never happened. A request is given its limit from when it went out, so that a slow
// service is waited for; a step that waits for no request gets the shorter stage limit from
// the last step that completed.
bool HalvoRTCEngineKit::joinStalled(const WatchdogTimings& t) {
    const qint64 since = joinProgressAtMs_.load();
    if (since == 0) return false;
    std::shared_ptr<mediasoup::SendTransport> send;
    std::shared_ptr<mediasoup::RecvTransport> recv;
    bool consumers, producers;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        send = sendTspt_;
        recv = recvTspt_;
        consumers = audioConsumer_ && videoConsumer_;
        producers = audioProducer_ || videoProducer_;
    }
    // A send transport connects with its first producer; one without producers never does.
    // Its producers' answers may come after the transports connected.
    const bool complete = sendStepsDone_ && consumers && recv && recv->getConnectionState() == "connected" && send &&
                          (!producers || send->getConnectionState() == "connected");
    if (complete) {
        qint64 expected = since;
        if (joinProgressAtMs_.compare_exchange_strong(expected, 0)) {
            joinRebuilds_ = 0;
            std::lock_guard<std::mutex> lock(joinRequestsMutex_);
            joinRequests_.clear();
        }
        return false;
    }
    const JoinLimits limits = joinLimitsAfter(t, joinRebuilds_);
    QString type;
    qint64 ageMs = 0;
    if (oldestJoinRequest(&type, &ageMs)) {
        if (ageMs <= limits.requestMs) return false;
        sysLog(QStringLiteral("the join did not complete: %1 unanswered for %2 ms").arg(type).arg(ageMs));
        return true;
    }
    const qint64 idleMs = steadyNowMs() - since;
    if (idleMs <= limits.stageMs) return false;
    sysLog(QStringLiteral("the join did not complete: no step for %1 ms").arg(idleMs));
    return true;
}

HVSocketIOManager::OutcomeCallback HalvoRTCEngineKit::trackJoinRequest(const QString& type) {
    if (joinProgressAtMs_ == 0) return {};
    const quint64 generation = mediaGeneration_;
    quint64 id;
    {
        std::lock_guard<std::mutex> lock(joinRequestsMutex_);
        id = ++nextJoinRequest_;
        joinRequests_[id] = {type, steadyNowMs()};
    }
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    return [weak, id, generation](HVSocketIOManager::Outcome outcome) {
        if (auto self = weak.lock()) self->joinRequestDone(id, generation, outcome);
    };
}

// Any thread.
void HalvoRTCEngineKit::joinRequestDone(quint64 id, quint64 generation, HVSocketIOManager::Outcome outcome) {
    QString type;
    {
        std::lock_guard<std::mutex> lock(joinRequestsMutex_);
        auto it = joinRequests_.find(id);
        if (it == joinRequests_.end()) return;  // of a join torn down or completed since
        type = it->second.type;
        joinRequests_.erase(it);
    }
    if (outcome != HVSocketIOManager::Outcome::Refused) {
        noteJoinProgress();
        return;
    }
    // The service will not do this step: waiting longer gives nothing.
    sysLog(QStringLiteral("the join did not complete: %1 refused").arg(type));
    async([this, generation] {
        if (isCloseStats_ || generation != mediaGeneration_) return;  // rebuilt or closed already
        rebuildAfterStall();
    });
}

bool HalvoRTCEngineKit::oldestJoinRequest(QString* type, qint64* ageMs) {
    std::lock_guard<std::mutex> lock(joinRequestsMutex_);
    if (joinRequests_.empty()) return false;
    auto oldest = joinRequests_.begin();
    for (auto it = joinRequests_.begin(); it != joinRequests_.end(); ++it)
        if (it->second.sentAtMs < oldest->second.sentAtMs) oldest = it;
    *type = oldest->second.type;
    *ageMs = steadyNowMs() - oldest->second.sentAtMs;
    return true;
}

bool HalvoRTCEngineKit::stillJoining(const std::shared_ptr<mediasoup::Transport>& transport) const {
    return joinProgressAtMs_ != 0 && (!transport || transport->getConnectionState() != "connected");
}

void HalvoRTCEngineKit::noteJoinProgress() {
    qint64 current = joinProgressAtMs_.load();
    // Only while a join is under way: a step of a finished join (a repeated announcement, a
    // state change later in the room) starts nothing.
    while (current != 0 && !joinProgressAtMs_.compare_exchange_weak(current, steadyNowMs())) {
    }
}

void HalvoRTCEngineKit::mediaCheck(const WatchdogTimings& t, StatsSample& out, const QString& audioProducerStats,
                                   const std::shared_ptr<mediasoup::Producer>& videoProducer,
                                   const std::shared_ptr<mediasoup::Consumer>& audioConsumer,
                                   const std::shared_ptr<mediasoup::Consumer>& videoConsumer,
                                   const std::shared_ptr<mediasoup::Producer>& screenProducer, bool haveScreenTransport) {
    joinStageChecks_ = 0;
    if (!mediaInfo_) mediaInfo_ = std::make_unique<ShowMediaInfo>();
    auto statsOf = [](const auto& p) { return p ? QString::fromStdString(p->getStats()) : QString(); };

    // Screen direction.
    if (haveScreenTransport && isScreenRecording() && screenProducer &&
        !(screenProducer->isClosed() && screenProducer->isPaused())) {
        if (!shareMediaInfo_) shareMediaInfo_ = std::make_unique<ShowMediaInfo>();
        shareMediaInfo_->videoProducerStats = statsOf(screenProducer);
        const WebRTCVideoSendStats S = shareMediaInfo_->webRTCVideoSendStats();
        if (screenDirectionHealthy(S, lastSharefps_)) {
            willReConnectShareCount_ = 0;
        } else if (++willReConnectShareCount_ > t.restartAfterChecks) {
            if (auto socket = socketManager()) socket->reConnectScreenShareTransport();
            willReConnectShareCount_ = 0;
        }
        lastSharefps_ = S.frameRate;
        out.hasShare = true;
        out.S = S;
    }

    mediaInfo_->audioProducerStats = audioProducerStats;
    mediaInfo_->videoProducerStats = statsOf(videoProducer);
    mediaInfo_->audioConsumerStats = statsOf(audioConsumer);
    mediaInfo_->videoConsumerStats = statsOf(videoConsumer);
    const WebRTCAudioSendStats A = mediaInfo_->webRTCAudioSendStats();
    const WebRTCVideoSendStats V = mediaInfo_->webRTCVideoSendStats();
    const WebRTCAudioRecvStats a = mediaInfo_->webRTCAudioRecvStats();
    const WebRTCVideoRecvStats v = mediaInfo_->webRTCVideoRecvStats();

    // A direction of a join under way whose transport (or composite consumer) is not there or
    // not connected yet is neither healthy nor stalled: the join's own limits watch it, and an
    // ICE restart would only disturb a connect that is under way.
    std::shared_ptr<mediasoup::Transport> send, recv;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        send = sendTspt_;
        recv = recvTspt_;
    }
    const bool sendJoining = stillJoining(send);
    const bool recvJoining = stillJoining(recv) || (joinProgressAtMs_ != 0 && !videoConsumer);

    const bool sendOk = sendDirectionHealthy(V, A, lastSendfps_, lastAudioSend_, enableVideo_, enableAudio_);
    if (sendOk || sendJoining) {
        willReConnectSendCount_ = 0;
    } else if (++willReConnectSendCount_ > t.restartAfterChecks) {
        auto socket = socketManager();
        if (socket && socket->getSocketIsConnect()) socket->reConnectSendTransport(restartRefused());
        willReConnectSendCount_ = 0;
        setMediaStalled(true, "sending stalled");
    }
    // The counters of consumers made since the last check (a rebuild, a new join) have
    // nothing of their own to be compared with: the first check only takes them, and the
    // direction counts as moving from the second on. Against the old consumers' last values
    // any reading differs: a stall that went on through a rebuild looked like media flowing.
    const std::string audioConsumerId = audioConsumer ? audioConsumer->getId() : std::string();
    const std::string videoConsumerId = videoConsumer ? videoConsumer->getId() : std::string();
    const bool sameConsumers = audioConsumerId == lastAudioConsumerId_ && videoConsumerId == lastVideoConsumerId_;
    lastAudioConsumerId_ = audioConsumerId;
    lastVideoConsumerId_ = videoConsumerId;
    const bool recvOk = sameConsumers && receiveDirectionHealthy(v, a, lastRecvfps_, lastAudioRecv_);
    if (recvOk || recvJoining) {
        willReConnectrecvCount_ = 0;
    } else if (++willReConnectrecvCount_ > t.restartAfterChecks) {
        auto socket = socketManager();
        if (socket && socket->getSocketIsConnect()) socket->reConnectRecvTransport(restartRefused());
        willReConnectrecvCount_ = 0;
        setMediaStalled(true, "receiving stalled");
    }
    // A loss shows before the restart, so that a stall of a few seconds is not silent.
    if (willReConnectSendCount_ > t.stallShownAfterChecks || willReConnectrecvCount_ > t.stallShownAfterChecks)
        setMediaStalled(true, "no media for a while");
    if (sendOk && recvOk) {
        willReConnectAll_ = 0;
        // Media flows; the loss is over once the signalling is back too.
        auto socket = socketManager();
        if (!socket || socket->status() == SocketIOClient::Connected) setMediaStalled(false, "media flows");
    } else if ((!sendOk && !sendJoining) || (!recvOk && !recvJoining)) {
        ++willReConnectAll_;
        sysLog(QStringLiteral("self.willReConnectAll++"));
    }
    if (willReConnectAll_ > t.rebuildAfterChecks) rebuildAfterStall();

    lastSendfps_ = V.frameRate;
    lastRecvfps_ = v.frameRate;
    lastAudioSend_ = A.bytesSent;
    lastAudioRecv_ = a.bytesReceived;
    out.hasStats = true;
    out.A = A;
    out.V = V;
    out.a = a;
    out.v = v;
}

// Frames moved (or the camera is off), then audio bytes moved (or the microphone is off).
bool HalvoRTCEngineKit::sendDirectionHealthy(const WebRTCVideoSendStats& V, const WebRTCAudioSendStats& A,
                                             qint64 lastFrames, qint64 lastAudioBytes, bool cameraOn,
                                             bool microphoneOn) {
    const bool video = ((V.width > 0 || V.height > 0) && V.frameRate != lastFrames) || !cameraOn;
    return video && (A.bytesSent != lastAudioBytes || !microphoneOn);
}

// The composite's frames and the mix's bytes both moved.
bool HalvoRTCEngineKit::receiveDirectionHealthy(const WebRTCVideoRecvStats& v, const WebRTCAudioRecvStats& a,
                                                qint64 lastFrames, qint64 lastAudioBytes) {
    return v.width != 0 && v.height != 0 && v.frameRate != lastFrames && a.bytesReceived != lastAudioBytes;
}

bool HalvoRTCEngineKit::screenDirectionHealthy(const WebRTCVideoSendStats& S, qint64 lastFrames) {
    return S.width != 0 && S.height != 0 && S.frameRate != lastFrames;
}

// A stalled direction whose ICE restart the server refuses has no transport there any more:
// waiting for the rebuild count would only prolong the loss.
std::function<void()> HalvoRTCEngineKit::restartRefused() {
    const quint64 generation = mediaGeneration_;
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    return [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        self->async([self = self.get(), generation] {
            if (self->isCloseStats_ || generation != self->mediaGeneration_) return;  // rebuilt already
            self->rebuildAfterStall();
        });
    };
}

// Engine queue. A join that is rebuilt gives its next try twice the time, and waits twice
// as long before it.
void HalvoRTCEngineKit::rebuildAfterStall() {
    appLog(QStringLiteral("通道重连失败，开始重连mediasoup"));
    sysLog(QStringLiteral("通道重连失败，开始重连mediasoup"));
    willReConnectAll_ = 0;
    setMediaStalled(true, "rebuilding");
    // A room that never got whole since the last completed join (a join under way, or one
    // that got no join answer) gives its next try more time and waits longer before it; the
    // first rebuild of a whole room that stalled has the first limits.
    const bool whole = joinProgressAtMs_ == 0 && hasRecvTransport() && hasAudioConsumer();
    const int rebuilds = whole ? joinRebuilds_.load() : joinRebuilds_++;
    const JoinLimits limits = joinLimitsAfter(watchdogTimings(), rebuilds);
    sysLog(QStringLiteral("rebuild %1 of the join: the next one after %2 ms, its requests answered within %3 ms")
               .arg(rebuilds + 1)
               .arg(limits.rebuildDelayMs)
               .arg(joinLimits().requestMs));
    teardownMedia();
    // The signalling is down: its attempts (or the next client, already due) bring the room
    // back as soon as the service answers; a new client now would only start them again.
    const std::shared_ptr<HVSocketIOManager> socket = socketManager();
    if (socket && socket->status() != SocketIOClient::Connected) {
        sysLog(QStringLiteral("rebuild: the signalling is down, its attempts go on"));
        return;
    }
    rebuildSignalling(limits.rebuildDelayMs);
}

void HalvoRTCEngineKit::setMediaStalled(bool stalled, const char* why) {
    if (mediaStalled_.exchange(stalled) == stalled) return;
    sysLog(QStringLiteral("media %1: %2").arg(stalled ? QStringLiteral("stalled") : QStringLiteral("back"),
                                               QString::fromLatin1(why)));
    appLog(stalled ? QStringLiteral("媒体连接中断") : QStringLiteral("媒体连接恢复"));
    report([stalled](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCMediaStalled(stalled); });
}

// ---- signalling loss --------------------------------------------------------------------

// Signalling thread. The client reports a loss at once (and goes on trying) and again when
// it gives up; the window hears of one loss once, and a client that gave up is replaced
// until the room is back or closed.
void HalvoRTCEngineKit::SocketIOFailed(const QJsonArray& raw) {
    const QString reason = raw.isEmpty() ? QString() : json::toString(raw.first());
    appLog(QStringLiteral("SocketIOFailed==%1").arg(reason));
    if (isCloseStats_ || reason == QLatin1String("Namespace leave")) return;
    setMediaStalled(true, "signalling lost");
    reportLossOnce();
    const std::shared_ptr<HVSocketIOManager> socket = socketManager();
    if (!socket || socket->status() == SocketIOClient::Connecting) return;  // still trying
    if (loggedOut_) return;  // the room is ending
    if (socket->connectRefused()) {
        // Our participant id is not known (any more): only a new join gives one.
        rejoinOverRest();
        return;
    }
    // A service that could not be reached is tried again within seconds, however long it has
    // been gone; one that answered but did not let the client join waits the growing back-off.
    const WatchdogTimings t = watchdogTimings();
    const int retries = signallingRetries_++;
    retrySignalling(socket->reachedService() ? signallingRetryWaitMs(t, retries)
                                             : SocketIOClient::spreadWaitMs(t.signallingAttemptWaitMs));
}

void HalvoRTCEngineKit::reportLossOnce() {
    if (lossReported_.exchange(true)) return;
    report([](HalvoRTCEngineKitDelegate& d) { d.HalvoSocketIODisConnected(); });
}

void HalvoRTCEngineKit::retrySignalling(int delayMs) {
    const quint64 rebuild = ++rebuildGeneration_;
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    engineQueue().asyncAfter(delayMs, [weak, rebuild] {
        auto self = weak.lock();
        if (!self || self->isCloseStats_ || rebuild != self->rebuildGeneration_) return;
        sysLog(QStringLiteral("signalling retry"));
        self->beginSocketOnQueue();
    });
}

HalvoRTCEngineKit::RejoinHandler HalvoRTCEngineKit::restRejoinHandler(qint64 roomId, const QString& pwd,
                                                                     const QString& nickName) {
    return [roomId, pwd, nickName](RejoinDone done) {
        HVRoomManager::sharedManager().joinRoomWithRoomIdPwdStrNickNameCallBack(
            roomId, pwd, nickName, [done](bool ok, const QJsonValue& data, const QString& message) {
                const QJsonObject reply = json::toObject(data);
                const QString userId = ok ? json::str(reply, QStringLiteral("userId")) : QString();
                if (userId.isEmpty()) {
                    // No answer (or none that makes sense) may come right when the service is
                    // back; a refusal (the room ended, the password changed) is final.
                    done(QString(), message == apiNetworkFailedText() || message == HVRoomManager::joinFailedText());
                    return;
                }
                runOnMain([reply, userId] {
                    UserDefaults& d = UserDefaults::standard();
                    d.setString(QString::fromLatin1(RoomHandOffKeys::userId), userId);
                    d.synchronize();
                    HalvoManager::sharedManager().setRoomInfo(reply);
                });
                done(userId, false);
            });
    };
}

void HalvoRTCEngineKit::setRejoinHandler(RejoinHandler handler) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    rejoinHandler_ = std::move(handler);
}

// Runs the REST join again for a new participant id, then a new signalling client. Once per
// refusal: a join that gives an id the server refuses again ends in the reconnect dialog.
void HalvoRTCEngineKit::rejoinOverRest() {
    RejoinHandler handler;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        handler = rejoinHandler_;
    }
    if (!handler || rejoinRunning_.exchange(true)) return;
    if (rejoinsSinceJoin_++ > 0) {
        rejoinRunning_ = false;
        appLog(QStringLiteral("重新入会被拒绝"));
        return;
    }
    appLog(QStringLiteral("重新入会"));
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    handler([weak](const QString& userId, bool retryLater) {
        auto self = weak.lock();
        if (!self) return;
        self->rejoinRunning_ = false;
        if (self->isCloseStats_) return;
        if (userId.isEmpty()) {
            appLog(QStringLiteral("重新入会失败"));
            if (!retryLater) return;  // refused: the reconnect dialog is up
            // The service may be on its way back: the signalling is tried again within seconds,
            // as for a service that cannot be reached.
            self->rejoinsSinceJoin_ = 0;
            ++self->signallingRetries_;
            self->retrySignalling(SocketIOClient::spreadWaitMs(self->watchdogTimings().signallingAttemptWaitMs));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(self->stateMutex_);
            self->userId_ = userId;
        }
        self->retrySignalling(0);
    });
}
