// The join road: from the join answer to the media flowing. The receive transport and the
// composite video, the send transport with the camera and the microphone, the mixed audio,
// the transports' callbacks and their ICE restarts.
#include "engine/HalvoRTCEngineKit.h"
#include "engine/HalvoRTCEngineKitInternal.h"

#include <utility>

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/SysLog.h"
#include "webrtc-additions/VideoSink.h"

using namespace engine_detail;

// ---- join answer and receive side -------------------------------------------------------

void HalvoRTCEngineKit::SocketIOOnJoinRoomReconnectIsLayoutLockRouterRtpCapabilitiesSendTransportInfoRecvTransportInfo(
    const QJsonValue&, bool reconnect, bool, const QJsonObject& routerRtpCapabilities,
    const QJsonObject& sendTransportInfo, const QJsonObject& recvTransportInfo) {
    // Cleared as the answer arrives, before the queued joinAnswer runs, so a level recorded by a
    // transport that failed earlier no longer counts.
    willReConnectAll_ = 0;
    // The room is back: a later loss is news again.
    lossReported_ = false;
    rejoinsSinceJoin_ = 0;
    // The three objects are captured by value because the references end with this call, while
    // joinAnswer runs later on the engine queue.
    async([this, reconnect, caps = routerRtpCapabilities, sendInfo = sendTransportInfo, recvInfo = recvTransportInfo] {
        joinAnswer(reconnect, caps, sendInfo, recvInfo);
    });
}

// The transports that already exist decide the way. Both present with reconnect set: ICE restarts
// in place and nothing is built here. Both present without it: teardown, then a wait of 1000 ms.
// Just one present: teardown and an immediate build, even when reconnect is set. None: an
// immediate build.
void HalvoRTCEngineKit::joinAnswer(bool reconnect, const QJsonObject& caps, const QJsonObject& sendInfo,
                                   const QJsonObject& recvInfo) {
    if (isCloseStats_) return;
    bool haveSend, haveRecv;
    {
        // The lock covers the two reads alone. stateMutex_ is not recursive, so the teardown and
        // the signalling calls below must run after it is released.
        std::lock_guard<std::mutex> lock(stateMutex_);
        haveSend = sendTspt_ != nullptr;
        haveRecv = recvTspt_ != nullptr;
    }
    int waitMs = 0;
    if (haveSend && haveRecv) {
        if (reconnect) {
            // The seat was kept: ICE restarts. A server that refuses them, or whose restarts do
            // not bring both transports back soon, no longer has our transports (it
            // restarted): the media is built anew from this answer.
            const quint64 answer = ++joinAnswerGeneration_;
            std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
            // Shared by both refusals and the timer. The first to pass the checks raises
            // joinAnswerGeneration_, which makes the others stale: with answer 5, a refused send
            // restart raises it to 6, and a refused receive restart that still holds 5 then
            // returns without a second rebuild.
            auto rebuild = [weak, answer, caps, sendInfo, recvInfo](bool onlyIfDown) {
                auto self = weak.lock();
                if (!self) return;
                // The checks are made when the task runs on the engine queue, not when the refusal
                // comes in, so an answer handled in between is noticed.
                self->async([self = self.get(), answer, caps, sendInfo, recvInfo, onlyIfDown] {
                    if (self->isCloseStats_ || answer != self->joinAnswerGeneration_) return;  // handled, or newer
                    // This test is for the timer alone. A refusal rebuilds even while both
                    // transports still read as connected, because the server no longer knows them.
                    if (onlyIfDown && self->sendConnectionState() == "connected" &&
                        self->recvConnectionState() == "connected")
                        return;
                    ++self->joinAnswerGeneration_;
                    appLog(QStringLiteral("ICE重启未恢复，重建媒体"));
                    // Passing false for reconnect leads into the teardown and the 1000 ms wait;
                    // true would only ask for the ICE restarts again.
                    self->joinAnswer(false, caps, sendInfo, recvInfo);
                });
            };
            if (auto socket = socketManager()) {
                socket->reConnectSendTransport([rebuild] { rebuild(false); });
                socket->reConnectRecvTransport([rebuild] { rebuild(false); });
            }
            // Without a socket neither restart is asked for, and this timer alone leads to the
            // rebuild.
            engineQueue().asyncAfter(watchdogTimings().reconnectConfirmMs, [rebuild] { rebuild(true); });
            return;
        }
        teardownMedia();
        waitMs = 1000;
    } else if (haveSend || haveRecv) {
        // A half-built room from an earlier answer is replaced, not left beside the new one.
        teardownMedia();
    }
    // Also makes the rebuild callbacks of an earlier reconnect answer stale, so they cannot tear
    // down the media that is built from here on.
    ++joinAnswerGeneration_;
    // The media is built from here on; each step that completes gives the next one its time.
    joinProgressAtMs_ = steadyNowMs();
    appLog(QStringLiteral("SocketIOStartMediaSoupBack"));
    // Kept for later: the receive side comes first, and initSendTransport reads this only once the
    // video answer has been handled.
    sendTransportInfo_ = sendInfo;
    // Read after the teardown calls above, so it is the number valid for this build. If it changes
    // during the wait, the delayed receiveSetup returns without building.
    const quint64 generation = mediaGeneration_;
    if (waitMs == 0) {
        receiveSetup(caps, recvInfo, generation);
        return;
    }
    // The pending timer must not keep the engine alive, so it holds a weak pointer and does
    // nothing once the engine is gone.
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    engineQueue().asyncAfter(waitMs, [weak, caps, recvInfo, generation] {
        if (auto self = weak.lock()) self->receiveSetup(caps, recvInfo, generation);
    });
}

// Loads the device if needed, creates the receive transport and asks for the composite video. When
// the transport cannot be made the request still goes out, and consumeVideo then passes straight
// on to the send side.
void HalvoRTCEngineKit::receiveSetup(const QJsonObject& caps, const QJsonObject& recvInfo, quint64 generation) {
    if (isCloseStats_ || generation != mediaGeneration_) return;
    std::shared_ptr<mediasoup::MediasoupDevice> device;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // An existing device is used again, and one that is already loaded is not loaded a second
        // time: caps is then not read.
        if (!device_) device_ = std::make_shared<mediasoup::MediasoupDevice>();
        device = device_;
    }
    if (!device->isLoaded()) {
        const bool loaded = device->load(jsonText(caps));
        sysLog(device->canProduce("audio") ? QStringLiteral("can audio") : QStringLiteral("can't audio"));
        sysLog(device->canProduce("video") ? QStringLiteral("can video") : QStringLiteral("can't video"));
        if (!loaded) {
            // Without a device the room would stay black and silent: report it as a loss so
            // that the room window offers the reconnect.
            appLog(QStringLiteral("mediasoup device load失败"));
            setMediaStalled(true, "device not loaded");
            reportLossOnce();
        }
    }
    appLog(QStringLiteral("SocketIOStartWebRTCSend"));
    std::shared_ptr<mediasoup::RecvTransport> recv;
    if (device->isLoaded()) {
        std::unique_ptr<mediasoup::RecvTransport> made = device->createRecvTransport(
            this, json::str(recvInfo, QStringLiteral("id")).toStdString(),
            jsonText(recvInfo.value(QStringLiteral("iceParameters"))),
            jsonText(recvInfo.value(QStringLiteral("iceCandidates"))),
            jsonText(recvInfo.value(QStringLiteral("dtlsParameters"))),
            jsonText(recvInfo.value(QStringLiteral("sctpParameters"))));
        recv = std::move(made);
        if (recv) {
            {
                std::lock_guard<std::mutex> lock(stateMutex_);
                recvTspt_ = recv;
                // Stored together with the transport, because transportName compares this id to
                // tell which transport a callback belongs to.
                recvId_ = recv->getId();
            }
            appLog(QStringLiteral("createdRecvTransport"));
            sysLog(QStringLiteral("createdRecvTransport"));
            recv->updateIceServers(getIceServers().toStdString());
        }
    }
    // The service is told what the device itself can receive after loading, not the router's full
    // list from caps.
    const QJsonObject deviceCaps = convert2DictionaryWithJSONString(QString::fromStdString(device->getRtpCapabilities()));
    noteJoinProgress();
    if (auto socket = socketManager())
        socket->sendWebRTCRecvVideo(deviceCaps, trackJoinRequest(QStringLiteral("WEBRTC_RECV_VIDEO")));
    // The mixed audio announced before this transport existed.
    if (recv && audioWanted_) requestMixedAudio();
}

void HalvoRTCEngineKit::SocketIOOnWebRTCRecvVideo(const SignalReply& reply) {
    sysLog(QStringLiteral("SocketIOOnWebRTCRecvVideo=") + logText(reply));
    appLog(QStringLiteral("SocketIOOnWebRTCRecvVideo"));
    // Noted as the answer arrives, not when consumeVideo gets its turn on the queue.
    noteJoinProgress();
    const QJsonObject data = json::object(reply, QStringLiteral("data"));
    async([this, data] { consumeVideo(data); });
}

// Replaces the consumer of the composite video and then starts the send side in either case, so
// the microphone and the camera do not depend on the video being received.
void HalvoRTCEngineKit::consumeVideo(const QJsonObject& data) {
    if (isCloseStats_) return;
    std::shared_ptr<mediasoup::RecvTransport> recv;
    std::shared_ptr<mediasoup::Consumer> old;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        recv = recvTspt_;
        // Taken out of the member first, so that attachRemoteSink finds no consumer and removes
        // the sinks from the old track. Without a receive transport there is no replacement, and
        // the old consumer stays where it is.
        if (recv) old = std::exchange(videoConsumer_, nullptr);
    }
    if (old) {
        attachRemoteSink();  // off the old track before it closes
        old->close();
    }
    if (recv) {
        std::shared_ptr<mediasoup::Consumer> consumer = recv->consume(
            this, json::str(data, QStringLiteral("id")).toStdString(),
            json::str(data, QStringLiteral("producerId")).toStdString(),
            json::str(data, QStringLiteral("kind")).toStdString(),
            jsonText(data.value(QStringLiteral("rtpParameters"))));
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            // A null result is stored as well; attachRemoteSink then sees no track and leaves the
            // sinks detached.
            videoConsumer_ = consumer;
        }
        attachRemoteSink();
    }
    initSendTransport();
}

// Compares the wanted track and sink with the attached pair and moves only on a difference, so
// repeated calls are harmless. A null on either side means detached. The attached pair is changed
// without a lock, so calls have to stay on the engine queue.
void HalvoRTCEngineKit::attachRemoteSink() {
    std::shared_ptr<hv::VideoSink> want;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> track;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // On a closed engine the wanted sink stays null, which turns this call into a detach.
        if (!isCloseStats_) want = remoteSink_;
        if (videoConsumer_) {
            auto t = videoConsumer_->getTrack();
            // static_cast does no check of its own, so the kind must be tested first: treating an
            // audio track as a video track would be undefined behaviour.
            if (t && t->kind() == webrtc::MediaStreamTrackInterface::kVideoKind)
                track = rtc::scoped_refptr<webrtc::VideoTrackInterface>(static_cast<webrtc::VideoTrackInterface*>(t.get()));
        }
    }
    // Called ahead of the early return, because the share views have their own record of the
    // attached track and must follow even when the main sink has nothing to change.
    attachShareSinks(track);
    if (track == attachedTrack_ && want == attachedSink_) return;
    // The old sink comes off its old track first; otherwise a replaced sink would go on receiving
    // frames beside the new one.
    if (attachedTrack_ && attachedSink_) attachedTrack_->RemoveSink(attachedSink_.get());
    attachedTrack_ = track;
    // The track knows the sink only by a raw pointer, so this reference is what keeps the sink
    // alive while it is attached.
    attachedSink_ = want;
    if (track && want) track->AddOrUpdateSink(want.get(), rtc::VideoSinkWants());
}

// ---- send side --------------------------------------------------------------------------

void HalvoRTCEngineKit::initSendTransport() {
    if (isCloseStats_) return;
    // Carried through the steps of produceLocal, so that one change of mediaGeneration_ stops the
    // whole chain.
    const quint64 generation = mediaGeneration_;
    appLog(QStringLiteral("SocketIOStartWebRTCReceive"));
    // Stays false until produceLocal reaches its last step.
    sendStepsDone_ = false;
    const QJsonObject info = sendTransportInfo_;
    std::shared_ptr<mediasoup::MediasoupDevice> device;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        device = device_;
    }
    if (device && device->isLoaded()) {
        std::shared_ptr<mediasoup::SendTransport> send = device->createSendTransport(
            this, json::str(info, QStringLiteral("id")).toStdString(),
            jsonText(info.value(QStringLiteral("iceParameters"))), jsonText(info.value(QStringLiteral("iceCandidates"))),
            jsonText(info.value(QStringLiteral("dtlsParameters"))), jsonText(info.value(QStringLiteral("sctpParameters"))));
        if (send) {
            {
                std::lock_guard<std::mutex> lock(stateMutex_);
                // The transport and its id are stored before anything is produced, because
                // producing leads to onConnect and onProduce, which find the send transport by
                // that id.
                sendTspt_ = send;
                sendId_ = send->getId();
            }
            send->updateIceServers(getIceServers().toStdString());
            produceLocal(send, LocalStep::Microphone, generation);
            return;
        }
    } else {
        sysLog(QStringLiteral("!!!!!!!!!!!!!device.isLoaded"));
    }
    // Without a transport there is nothing to produce on. The Start step does not use send, so
    // null may be passed, and the service is still asked to start.
    produceLocal(nullptr, LocalStep::Start, generation);
}

// The microphone's producer, then the camera's, then the start: each step continues when the
// service has answered the one before, on the engine queue, which meanwhile runs whatever
// else is queued (the clock's statistics, the switches, a leave).
void HalvoRTCEngineKit::produceLocal(const std::shared_ptr<mediasoup::SendTransport>& send, LocalStep step,
                                     quint64 generation) {
    // A room closed or torn down meanwhile starts nothing.
    if (isCloseStats_ || generation != mediaGeneration_ || (send && send->isClosed())) return;
    // The continuation shared by both produce steps: it stores the producer and calls produceLocal
    // for the next step, Microphone to Camera and Camera to Start. It uses send without a null
    // test, so those two steps need a transport.
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    auto then = [weak, send, step, generation](std::unique_ptr<mediasoup::Producer> made) {
        std::shared_ptr<mediasoup::Producer> producer(std::move(made));
        auto self = weak.lock();
        // The same checks as at the top are repeated, since the room may have been closed or
        // rebuilt while the service was answering.
        if (!self || self->isCloseStats_ || generation != self->mediaGeneration_ || send->isClosed()) {
            // No member has taken this late producer yet, so it has to be closed here.
            if (producer) producer->close();
            return;
        }
        {
            // A null producer is stored too and the chain goes on: a refused microphone does not
            // keep the camera from being tried.
            std::lock_guard<std::mutex> lock(self->stateMutex_);
            (step == LocalStep::Microphone ? self->audioProducer_ : self->videoProducer_) = producer;
        }
        self->produceLocal(send, step == LocalStep::Microphone ? LocalStep::Camera : LocalStep::Start, generation);
    };
    if (step == LocalStep::Microphone) {
        rtc::scoped_refptr<webrtc::AudioTrackInterface> audio;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            audio = mAudioTrack_;
        }
        webrtc::RtpEncodingParameters audioEncoding;
        audioEncoding.active = true;
        audioEncoding.network_priority = webrtc::Priority::kHigh;
        // DTX nearly stops sending during silence, and FEC adds redundancy from which lost packets
        // can be partly recovered.
        const QJsonObject codecOptions{{QStringLiteral("opusStereo"), true},
                                       {QStringLiteral("opusDtx"), true},
                                       {QStringLiteral("opusFec"), true}};
        if (audio) {
            send->produceAsync(this, audio, {audioEncoding}, jsonText(codecOptions), std::string(), std::string(), then);
            return;
        }
        // Without a microphone track the step counts as done at once, and the camera step runs
        // inside this same call.
        then(nullptr);
        return;
    }
    if (step == LocalStep::Camera) {
        rtc::scoped_refptr<webrtc::VideoTrackInterface> video;
        std::shared_ptr<mediasoup::MediasoupDevice> device;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            video = mVideoTrack_;
            device = device_;
        }
        webrtc::RtpEncodingParameters videoEncoding;
        videoEncoding.scale_resolution_down_by = 1.0;
        videoEncoding.max_framerate = kCameraMaxFramerate;
        videoEncoding.max_bitrate_bps = kCameraMaxBitrateBps;
        videoEncoding.active = true;
        videoEncoding.network_priority = webrtc::Priority::kMedium;
        if (video && device) {
            send->produceAsync(this, video, {videoEncoding}, std::string(), h264Codec(*device), std::string(), then);
            return;
        }
        then(nullptr);
        return;
    }
    sysLog(QStringLiteral("SocketIOStartWebRTCReceive--------"));
    // Means that the steps have been gone through, not that they succeeded: either producer may
    // still be null.
    sendStepsDone_ = true;
    if (isAdmin_) {
        // An admin starts with both switched off, whatever was chosen before. The members
        // themselves are changed, so later readers see the same state that the service is told.
        enableAudio_ = false;
        enableVideo_ = false;
    }
    noteJoinProgress();
    if (auto socket = socketManager())
        socket->startRTPEnableVideo(enableAudio_, enableVideo_, trackJoinRequest(QStringLiteral("WEBRTC_SEND_START")));
}

void HalvoRTCEngineKit::SocketIOStartRTP(const QJsonArray& rawAck) {
    sysLog(QStringLiteral("SocketIOStartRTP=") + logText(rawAck));
    appLog(QStringLiteral("SocketIOStartRTP"));
    noteJoinProgress();
}

// ---- mixed audio ------------------------------------------------------------------------

void HalvoRTCEngineKit::SocketIORecvProducerCreated(const QJsonArray& raw) {
    sysLog(QStringLiteral("SocketIORecvProducerCreated=") + logText(raw));
    noteJoinProgress();
    // audioWanted_ has no lock of its own, so the announcement is handled on the engine queue,
    // where receiveSetup reads the flag.
    async([this] { requestMixedAudio(); });
}

// Reached from the announcement and from receiveSetup, whichever comes later. An early
// announcement only sets audioWanted_; receiveSetup then calls again once the receive transport
// exists, and that call sends the request.
void HalvoRTCEngineKit::requestMixedAudio() {
    if (isCloseStats_) return;
    std::shared_ptr<mediasoup::MediasoupDevice> device;
    bool haveRecv;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        device = device_;
        haveRecv = recvTspt_ != nullptr;
    }
    // Announced before the receive transport exists: asked for once it does.
    if (!haveRecv || !device) {
        audioWanted_ = true;
        return;
    }
    audioWanted_ = false;
    const QJsonObject caps = convert2DictionaryWithJSONString(QString::fromStdString(device->getRtpCapabilities()));
    if (auto socket = socketManager()) socket->sendWebRTCRecvAudio(caps, trackJoinRequest(QStringLiteral("WEBRTC_RECV_AUDIO")));
}

void HalvoRTCEngineKit::SocketIOOnWebRTCRecvAudio(const SignalReply& reply) {
    sysLog(QStringLiteral("SocketIOOnWebRTCRecvAudio=") + logText(reply));
    noteJoinProgress();
    const QJsonObject data = json::object(reply, QStringLiteral("data"));
    async([this, data] { consumeAudio(data); });
}

// Unlike consumeVideo this starts no further step: the mixed audio stands beside the chain that
// leads to the send side, so a missing receive transport simply ends it.
void HalvoRTCEngineKit::consumeAudio(const QJsonObject& data) {
    if (isCloseStats_) return;
    std::shared_ptr<mediasoup::RecvTransport> recv;
    std::shared_ptr<mediasoup::Consumer> old;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        recv = recvTspt_;
        if (recv) old = std::exchange(audioConsumer_, nullptr);
    }
    if (!recv) return;
    // A repeated announcement replaces the mix: the previous consumer would play it twice.
    if (old) old->close();
    std::shared_ptr<mediasoup::Consumer> consumer =
        recv->consume(this, json::str(data, QStringLiteral("id")).toStdString(),
                      json::str(data, QStringLiteral("producerId")).toStdString(),
                      json::str(data, QStringLiteral("kind")).toStdString(),
                      jsonText(data.value(QStringLiteral("rtpParameters"))));
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Holding the consumer is enough. WebRTC plays a received audio track by itself, so no sink is
    // attached as for video.
    audioConsumer_ = consumer;
}

// ---- listeners --------------------------------------------------------------------------

std::string HalvoRTCEngineKit::transportName(mediasoup::Transport* transport) const {
    // The id is read before the lock is taken, so the transport is not called while stateMutex_ is
    // held.
    const std::string id = transport ? transport->getId() : std::string();
    std::lock_guard<std::mutex> lock(stateMutex_);
    // An unset id is an empty string, as screenId_ is after closeScreenMedia. Without the empty
    // test a null transport would match it.
    if (!id.empty() && id == recvId_) return "self.recvTspt";
    if (!id.empty() && id == sendId_) return "self.sendTspt";
    if (!id.empty() && id == screenId_) return "self.screenTspt";
    // Callers treat an unknown transport differently: onConnect sends nothing, onProduce takes the
    // screen share's way, and onConnectionStateChange logs it as the screen's.
    return std::string();
}

// Passes the local DTLS parameters to the service with the request that belongs to the transport.
// The receive and send connects are tracked as steps of the join; the screen's is not, as a share
// is no part of joining.
void HalvoRTCEngineKit::onConnect(mediasoup::Transport* transport, const std::string& dtlsParameters) {
    const QJsonObject dtls = convert2DictionaryWithJSONString(QString::fromStdString(dtlsParameters));
    const std::string name = transportName(transport);
    auto socket = socketManager();
    if (name == "self.recvTspt") {
        if (socket) socket->receiveWebrtcConnect(dtls, trackJoinRequest(QStringLiteral("WEBRTC_RECV_CONNECT")));
    } else if (name == "self.sendTspt") {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            // These are the parameters of the send transport, not of the receive transport.
            receiveDtlsParameters_ = dtls;
        }
        if (socket) socket->sendWebrtcConnect(dtls, trackJoinRequest(QStringLiteral("WEBRTC_SEND_CONNECT")));
    } else if (name == "self.screenTspt") {
        if (socket) socket->recvScreenShareConnect(dtls);
    }
    sysLog(QStringLiteral("onConnect %1 \n %2").arg(QString::fromStdString(dtlsParameters), QString::fromStdString(name)));
}

// Asks the service for a producer id and passes it to callback, which lets the waiting
// produceAsync finish. An empty id makes that produce fail.
void HalvoRTCEngineKit::onProduce(mediasoup::SendTransport* transport, const std::string& kind,
                                  const std::string& rtpParameters, const std::string& appData,
                                  ProduceCallback callback) {
    const QJsonObject parameters{
        {QStringLiteral("kind"), QString::fromStdString(kind)},
        {QStringLiteral("rtpParameters"), convert2DictionaryWithJSONString(QString::fromStdString(rtpParameters))},
        {QStringLiteral("appData"), convert2DictionaryWithJSONString(QString::fromStdString(appData))}};
    sysLog(QStringLiteral("onProduce kind = %1 = %2").arg(QString::fromStdString(kind), logText(parameters)));
    const std::string name = transportName(transport);
    if (name == "self.recvTspt") return;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Holds just the latest produce: the camera's parameters overwrite the microphone's, and a
        // screen share's overwrite both.
        receiveWebrtcProduceDictionary_ = parameters;
    }
    auto socket = socketManager();
    if (!socket) {
        // With no signalling to ask, the refusal is given at once; otherwise the produce would
        // wait for an answer that cannot come.
        callback(std::string());
        return;
    }
    const bool send = name == "self.sendTspt";
    // The camera's and the microphone's are steps of the join; an empty id is a refusal, or
    // an answer that did not come within the join's limit. The signalling's limit for the
    // answer is the only one: the transport waits as long as it does.
    HVSocketIOManager::OutcomeCallback step = send ? trackJoinRequest(QStringLiteral("WEBRTC_SEND_PRODUCE")) : nullptr;
    // The producer is made (or given back) on the engine queue, as all media is.
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    auto answer = [weak, callback, send, step](const QString& producerId) {
        sysLog((send ? QStringLiteral("send producerId = ") : QStringLiteral("producerId = ")) + producerId);
        if (step)
            step(producerId.isEmpty() ? HVSocketIOManager::Outcome::Refused : HVSocketIOManager::Outcome::Accepted);
        // An engine gone meanwhile closed its transports, and with them this producer.
        if (weak.lock()) engineQueue().async([callback, id = producerId.toStdString()] { callback(id); });
    };
    if (send)
        socket->receiveWebrtcProduceCallback(parameters, answer);
    else
        socket->receiveScreenShareProduceCallback(parameters, answer);
}

void HalvoRTCEngineKit::onConnectionStateChange(mediasoup::Transport* transport, const std::string& connectionState) {
    std::string name = transportName(transport);
    if (name.empty()) name = "self.screenTspt";
    sysLog(QStringLiteral("connectionState : %1 \n ID :%2 \n Class:%3")
               .arg(QString::fromStdString(connectionState),
                    QString::fromStdString(transport ? transport->getId() : std::string()), QString::fromStdString(name)));
    // Only the level is recorded here and no rebuild is started. The next join answer sets it back
    // to 0.
    if (connectionState == "failed") willReConnectAll_ = failedTransportLevel_.load();
    // Only a transport that connects moves a join on: ICE restarts of one that never did
    // come and go through the other states.
    if (connectionState == "connected") noteJoinProgress();
}

void HalvoRTCEngineKit::onTransportClose(mediasoup::Producer* producer) {
    sysLog(QStringLiteral("onTransportClose %1").arg(QString::fromStdString(producer ? producer->getId() : std::string())));
}

void HalvoRTCEngineKit::onTransportClose(mediasoup::Consumer* consumer) {
    sysLog(QStringLiteral("onTransportClose %1").arg(QString::fromStdString(consumer ? consumer->getId() : std::string())));
}

// ---- ICE restarts -----------------------------------------------------------------------

void HalvoRTCEngineKit::restartIce(const char* which, const QJsonObject& reply) {
    const std::string ice = jsonText(json::object(json::object(reply, QStringLiteral("data")), QStringLiteral("iceParameters")));
    // Copied into a string because the queued task outlives this call.
    const std::string kind = which;
    async([this, kind, ice] {
        std::shared_ptr<mediasoup::Transport> t;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (kind == "send") t = sendTspt_;
            else if (kind == "recv") t = recvTspt_;
            else t = screenTspt_;
        }
        // The transport is looked up when the task runs, so one given up in the meantime is null
        // here and nothing is restarted.
        if (t && !ice.empty()) t->restartIce(ice);
    });
}

void HalvoRTCEngineKit::SocketIOReConnectSendTransport(const SignalReply& reply) {
    sysLog(QStringLiteral("ReConnectSendTransport=") + iceAnswerLogText(reply));
    appLog(QStringLiteral("ReConnectSendTransport"));
    restartIce("send", reply);
}

void HalvoRTCEngineKit::SocketIOReConnectRecvTransport(const SignalReply& reply) {
    sysLog(QStringLiteral("ReConnectRecvTransport=") + iceAnswerLogText(reply));
    appLog(QStringLiteral("SocketIOReConnectRecvTransport"));
    restartIce("recv", reply);
}

// joinAnswer neither counts nor restarts the screen's transport; its restart answer comes in here
// by itself.
void HalvoRTCEngineKit::SocketIOReConnectScreenShareTransport(const SignalReply& reply) {
    sysLog(QStringLiteral("ReConnectScreenShareTransport=") + iceAnswerLogText(reply));
    appLog(QStringLiteral("SocketIOReConnectScreenShareTransport"));
    restartIce("screen", reply);
}
