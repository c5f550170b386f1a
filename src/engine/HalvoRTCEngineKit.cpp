#include "engine/HalvoRTCEngineKit.h"
#include "engine/HalvoRTCEngineKitInternal.h"

#include <QJsonDocument>

#include <algorithm>

#include <rtc_base/logging.h>
#include <rtc_base/network_constants.h>
#include <rtc_base/thread.h>

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/ServiceSettings.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"
#include "capture/HVScreenRecorder.h"
#include "webrtc-additions/AudioDeviceAdditions.h"
#include "webrtc-additions/FrameVideoSource.h"
#include "webrtc-additions/PeerConnectionFactory.h"
#include "webrtc-additions/PulseAudioDeviceModule.h"
#include "webrtc-additions/SslLayer.h"
#include "webrtc-additions/VideoSink.h"

using namespace engine_detail;

namespace {

// The threads of every engine's factory. They live for the process: the mediasoup layer
// keeps the last factory it was given, and peer connections outlive a replaced factory.
struct RtcThreads {
    std::unique_ptr<rtc::Thread> network, worker, signaling;
    RtcThreads() {
        network = rtc::Thread::CreateWithSocketServer();
        worker = rtc::Thread::Create();
        signaling = rtc::Thread::Create();
        network->SetName("hv-rtc-network", nullptr);
        worker->SetName("hv-rtc-worker", nullptr);
        signaling->SetName("hv-rtc-signaling", nullptr);
        network->Start();
        worker->Start();
        signaling->Start();
    }
};

RtcThreads& rtcThreads() {
    static RtcThreads* threads = [] {
        // libwebrtc's own diagnostics are verbose: warnings only unless asked for.
        rtc::LogMessage::LogToDebug(qEnvironmentVariableIsSet("HV_WEBRTC_VERBOSE") ? rtc::LS_INFO : rtc::LS_WARNING);
        hv::initializeSslLayer();
        return new RtcThreads;
    }();
    return *threads;
}

std::mutex g_sharedMutex;
std::shared_ptr<HalvoRTCEngineKit> g_shared;

}  // namespace

// ---- instance ---------------------------------------------------------------------------

std::shared_ptr<HalvoRTCEngineKit> HalvoRTCEngineKit::sharedManager() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (!g_shared) {
        g_shared = create();
        appLog(QStringLiteral("初始化HVRTCEngineKit"));
    }
    return g_shared;
}

void HalvoRTCEngineKit::releaseRoom() {
    sysLog(QStringLiteral("releaseRoom"));
    std::shared_ptr<HalvoRTCEngineKit> old;
    {
        std::lock_guard<std::mutex> lock(g_sharedMutex);
        old.swap(g_shared);
    }
}

std::shared_ptr<HalvoRTCEngineKit> HalvoRTCEngineKit::create() {
    return std::shared_ptr<HalvoRTCEngineKit>(new HalvoRTCEngineKit());
}

DispatchQueue& HalvoRTCEngineKit::engineQueue() {
    // Lives for the process: an engine may be released by a task on this very queue.
    static DispatchQueue* queue = new DispatchQueue(QStringLiteral("HalvoRTCEngineKit.com"));
    return *queue;
}

HalvoRTCEngineKit::HalvoRTCEngineKit() = default;

HalvoRTCEngineKit::~HalvoRTCEngineKit() {
    // Whatever closeConnection did not release goes now, the capture first (it reports into
    // this object), media before the factory; nothing is reported any more.
    isCloseStats_ = true;
    std::shared_ptr<HVScreenRecorder> recorder;
    {
        std::lock_guard<std::mutex> lock(recorderMutex_);
        recorder.swap(recorder_);
    }
    if (recorder) {
        recorder->stopRecording();
        recorder->setDelegate(nullptr);
    }
    std::shared_ptr<HVSocketIOManager> socket;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        socket.swap(socketManager_);
    }
    if (socket) {
        socket->socketClose();
        socket->setDelegate(nullptr);
    }
    if (gpuCapture_) gpuCapture_->removeBeautyDelegate(this);
    closeOnQueue();
    sysLog(QStringLiteral("HVRTCEngineKit dealloc"));
    appLog(QStringLiteral("HVRTCEngineKit dealloc"));
}

void HalvoRTCEngineKit::async(std::function<void()> fn) {
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    engineQueue().async([weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) fn();
    });
}

void HalvoRTCEngineKit::syncForTesting(const std::function<void()>& fn) {
    engineQueue().sync([&] {
        if (fn) fn();
    });
}


void HalvoRTCEngineKit::setDelegate(HalvoRTCEngineKitDelegate* delegate) {
    std::lock_guard<std::recursive_mutex> lock(delegateGate_);
    rawDelegate_ = delegate;
    weakDelegate_.reset();
    usesWeakDelegate_ = false;
}

void HalvoRTCEngineKit::setDelegate(std::weak_ptr<HalvoRTCEngineKitDelegate> delegate) {
    std::lock_guard<std::recursive_mutex> lock(delegateGate_);
    rawDelegate_ = nullptr;
    weakDelegate_ = std::move(delegate);
    usesWeakDelegate_ = true;
}

void HalvoRTCEngineKit::setRemotevideoView(std::shared_ptr<hv::VideoSink> sink) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        remoteSink_ = std::move(sink);
    }
    // A view set after the join gets the composite as well as one set before it.
    async([this] { attachRemoteSink(); });
}

std::shared_ptr<hv::VideoSink> HalvoRTCEngineKit::remotevideoView() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return remoteSink_;
}

std::shared_ptr<HVSocketIOManager> HalvoRTCEngineKit::socketManager() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return socketManager_;
}

void HalvoRTCEngineKit::setVideoAudio(bool video, bool audio) {
    enableVideo_ = video;
    enableAudio_ = audio;
}

qint64 HalvoRTCEngineKit::roomID() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return roomID_;
}
QString HalvoRTCEngineKit::userId() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return userId_;
}
QString HalvoRTCEngineKit::nickName() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return nickName_;
}
QString HalvoRTCEngineKit::serverUrl() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return serverUrl_;
}
bool HalvoRTCEngineKit::hasCameraTrack() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return mVideoTrack_ != nullptr;
}
bool HalvoRTCEngineKit::hasRecvTransport() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return recvTspt_ != nullptr;
}
bool HalvoRTCEngineKit::hasSendTransport() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return sendTspt_ != nullptr;
}
std::shared_ptr<mediasoup::Transport> HalvoRTCEngineKit::sendTspt() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return sendTspt_;
}
std::shared_ptr<mediasoup::Transport> HalvoRTCEngineKit::recvTspt() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return recvTspt_;
}
bool HalvoRTCEngineKit::hasAudioConsumer() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return audioConsumer_ != nullptr;
}
bool HalvoRTCEngineKit::hasVideoConsumer() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return videoConsumer_ != nullptr;
}
bool HalvoRTCEngineKit::deviceLoaded() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return device_ && device_->isLoaded();
}
std::string HalvoRTCEngineKit::sendConnectionState() const {
    std::shared_ptr<mediasoup::SendTransport> t;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        t = sendTspt_;
    }
    return t ? t->getConnectionState() : std::string();
}
std::string HalvoRTCEngineKit::recvConnectionState() const {
    std::shared_ptr<mediasoup::RecvTransport> t;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        t = recvTspt_;
    }
    return t ? t->getConnectionState() : std::string();
}
rtc::scoped_refptr<webrtc::AudioTrackInterface> HalvoRTCEngineKit::audioTrack() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return mAudioTrack_;
}
rtc::scoped_refptr<webrtc::VideoTrackInterface> HalvoRTCEngineKit::videoTrack() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return mVideoTrack_;
}

bool HalvoRTCEngineKit::isAVProducerCreated(const QString& kind) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    producerTypeArray_.append(kind);
    return producerTypeArray_.contains(QStringLiteral("audio")) && producerTypeArray_.contains(QStringLiteral("video"));
}

// ---- start ------------------------------------------------------------------------------

void HalvoRTCEngineKit::connectSocketWithServerUrl(const QString& serverUrl) {
    appLog(QStringLiteral("开始连接socket服务器"));
    UserDefaults& defaults = UserDefaults::standard();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        serverUrl_ = ServiceSettings::current().signalingUrl;
        roomID_ = defaults.integerForKey(key(RoomHandOffKeys::roomId));
        userId_ = defaults.stringForKey(key(RoomHandOffKeys::userId));
        nickName_ = defaults.stringForKey(key(RoomHandOffKeys::name));
    }
    if (serverUrl.isEmpty()) appLog(QStringLiteral("serverUrl不能为空"));
    roomStarted_ = true;
    isAdmin_ = defaults.boolForKey(key(RoomHandOffKeys::isAdmin));
    enableVideo_ = defaults.integerForKey(QStringLiteral("is.open.video.begin")) == 1;
    enableAudio_ = defaults.integerForKey(QStringLiteral("is.open.audio.begin")) == 1;
    async([this] { start(); });
}

void HalvoRTCEngineKit::start() {
    if (isCloseStats_) return;
    if (localMediaStarted_) {
        if (!socketManager()) beginSocketOnQueue();
        return;
    }
    createLocalStream();
}

void HalvoRTCEngineKit::beginSocket() {
    async([this] { beginSocketOnQueue(); });
}

void HalvoRTCEngineKit::beginSocketOnQueue() {
    if (isCloseStats_) return;
    QString url, room, user;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        url = serverUrl_;
        room = QString::number(roomID_);
        user = userId_;
    }
    if (url.isEmpty()) return;
    auto manager = std::make_shared<HVSocketIOManager>();
    manager->setDelegate(std::weak_ptr<SocketIOManagersDelegate>(shared_from_this()));
    std::shared_ptr<HVSocketIOManager> old;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        old = std::exchange(socketManager_, manager);
    }
    // A replaced client must not report into the new one's room.
    if (old) {
        old->socketClose();
        old->setDelegate(nullptr);
    }
    manager->connectSocketWithServerUrlRoomIdUserId(url, room, user);
}

void HalvoRTCEngineKit::createLocalStream() {
    if (!connectionFactory_) createConnectionFactory();
    if (!connectionFactory_) return;
    appLog(QStringLiteral("创建本地媒体流"));
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        producerTypeArray_.clear();
    }
    createAudioSenders();
}

void HalvoRTCEngineKit::createConnectionFactory() {
    if (factoryFailed_) return;
    appLog(QStringLiteral("创建ConnectionFactory"));
    RtcThreads& threads = rtcThreads();
    adm_ = hv::createAudioDeviceModule();
    const bool loopbackOnly = ServiceSettings::current().loopbackOnly;
    connectionFactory_ = hv::createPeerConnectionFactory(threads.network.get(), threads.worker.get(),
                                                         threads.signaling.get(), adm_, loopbackOnly);
    if (!connectionFactory_) {
        factoryFailed_ = true;
        appLog(QStringLiteral("创建ConnectionFactory失败"));
        return;
    }
    factoryReady_ = true;
    // A room on this machine: loopback candidates only (its network manager lists nothing
    // else; the mask drops what libwebrtc knows the type of), and no TCP ones.
    if (loopbackOnly) {
        webrtc::PeerConnectionFactoryInterface::Options options;
        options.network_ignore_mask = ~rtc::ADAPTER_TYPE_LOOPBACK;
        connectionFactory_->SetOptions(options);
    }
    mediasoup::Mediasoupclient::setTcpCandidates(!loopbackOnly);
}

void HalvoRTCEngineKit::createAudioSenders() {
    appLog(QStringLiteral("配置音频参数"));
    // Echo cancellation, gain control, high-pass filter and noise suppression; the bitrate
    // and CPU switches of the old constraint set have no audio option any more.
    cricket::AudioOptions options;
    options.echo_cancellation = true;
    options.auto_gain_control = true;
    options.highpass_filter = true;
    options.noise_suppression = true;
    auto source = connectionFactory_->CreateAudioSource(options);
    auto audio = connectionFactory_->CreateAudioTrack("ARDAMSa0", source.get());
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        mAudioTrack_ = audio;
    }
    auto video = createVideoTrack();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        mVideoTrack_ = video;
    }
    mediasoup::Mediasoupclient::initializePCWithFactory(connectionFactory_);
    if (isAdmin_) {
        if (audio) audio->set_enabled(false);
        if (video) video->set_enabled(false);
    }
    localMediaStarted_ = true;
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> HalvoRTCEngineKit::createVideoTrack() {
    if (!connectionFactory_) createConnectionFactory();
    if (!connectionFactory_) return nullptr;
    appLog(QStringLiteral("创建videoTrack"));
    auto source = hv::FrameVideoSource::create(false);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        videoSource_ = source;
    }
    if (isAdmin_) {
        // No camera: the signalling starts once this call has returned.
        async([this] { beginSocketOnQueue(); });
    } else {
        gpuCapture_ = HVBeautifyDataCapture::sharedManager();
        gpuCapture_->initGpuImage();
        gpuCapture_->addBeautyDelegate(this);
        std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
        gpuCapture_->setCameraConnectError([weak] {
            sysLog(QStringLiteral("CameraConnectError"));
            if (auto self = weak.lock())
                self->report([](HalvoRTCEngineKitDelegate& d) {
                    d.HalvoRTCVideoDeviceConnectError(QStringLiteral("当前摄像头连接断开"));
                });
        });
        gpuCapture_->start();
        sysLog(QStringLiteral("beginSocket"));
        beginSocketOnQueue();
        sendVideoWidth_ = HVBeautifyDataCapture::kSendWidth;
        source->adaptOutputFormat(HVBeautifyDataCapture::kSendWidth, HVBeautifyDataCapture::kSendHeight,
                                  HVBeautifyDataCapture::kMaxFps);
    }
    return connectionFactory_->CreateVideoTrack("ARDAMSv0", source.get());
}

void HalvoRTCEngineKit::HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& buffer) {
    rtc::scoped_refptr<hv::FrameVideoSource> source;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        source = videoSource_;
    }
    if (source && buffer) source->InFilterPixelBuffer(buffer, false);
}

// ---- JSON -------------------------------------------------------------------------------

QString HalvoRTCEngineKit::convertToJsonData(const QJsonValue& value) {
    QByteArray text;
    if (value.isObject())
        text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    else if (value.isArray())
        text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
    else
        return QString();
    text.replace('\n', QByteArray());
    return QString::fromUtf8(text);
}

QJsonObject HalvoRTCEngineKit::convert2DictionaryWithJSONString(const QString& text) {
    if (text.size() <= 2) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() || doc.object().isEmpty()) {
        sysLog(QStringLiteral("NSError"));
        return {};
    }
    return doc.object();
}

QString HalvoRTCEngineKit::getIceServers() {
    QJsonArray list;
    for (QString server : ServiceSettings::current().stunServers) {
        server = server.trimmed();
        if (server.isEmpty()) continue;
        if (!server.startsWith(QLatin1String("stun:")) && !server.startsWith(QLatin1String("turn:")))
            server.prepend(QLatin1String("stun:"));
        list.append(server);
    }
    return convertToJsonData(list);
}

QString HalvoRTCEngineKit::dataToString(const QJsonArray& data) {
    if (data.isEmpty()) return QString();
    return convertToJsonData(json::toObject(data.first()).value(QStringLiteral("data")));
}

// ---- join answer and receive side -------------------------------------------------------

void HalvoRTCEngineKit::SocketIOOnJoinRoomReconnectIsLayoutLockRouterRtpCapabilitiesSendTransportInfoRecvTransportInfo(
    const QJsonValue&, bool reconnect, bool, const QJsonObject& routerRtpCapabilities,
    const QJsonObject& sendTransportInfo, const QJsonObject& recvTransportInfo) {
    willReConnectAll_ = 0;
    // The room is back: a later loss is news again.
    lossReported_ = false;
    rejoinsSinceJoin_ = 0;
    async([this, reconnect, caps = routerRtpCapabilities, sendInfo = sendTransportInfo, recvInfo = recvTransportInfo] {
        joinAnswer(reconnect, caps, sendInfo, recvInfo);
    });
}

void HalvoRTCEngineKit::joinAnswer(bool reconnect, const QJsonObject& caps, const QJsonObject& sendInfo,
                                   const QJsonObject& recvInfo) {
    if (isCloseStats_) return;
    bool haveSend, haveRecv;
    {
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
            auto rebuild = [weak, answer, caps, sendInfo, recvInfo](bool onlyIfDown) {
                auto self = weak.lock();
                if (!self) return;
                self->async([self = self.get(), answer, caps, sendInfo, recvInfo, onlyIfDown] {
                    if (self->isCloseStats_ || answer != self->joinAnswerGeneration_) return;  // handled, or newer
                    if (onlyIfDown && self->sendConnectionState() == "connected" &&
                        self->recvConnectionState() == "connected")
                        return;
                    ++self->joinAnswerGeneration_;
                    appLog(QStringLiteral("ICE重启未恢复，重建媒体"));
                    self->joinAnswer(false, caps, sendInfo, recvInfo);
                });
            };
            if (auto socket = socketManager()) {
                socket->reConnectSendTransport([rebuild] { rebuild(false); });
                socket->reConnectRecvTransport([rebuild] { rebuild(false); });
            }
            engineQueue().asyncAfter(watchdogTimings().reconnectConfirmMs, [rebuild] { rebuild(true); });
            return;
        }
        teardownMedia();
        waitMs = 1000;
    } else if (haveSend || haveRecv) {
        // A half-built room from an earlier answer is replaced, not left beside the new one.
        teardownMedia();
    }
    ++joinAnswerGeneration_;
    // The media is built from here on; each step that completes gives the next one its time.
    joinProgressAtMs_ = steadyNowMs();
    appLog(QStringLiteral("SocketIOStartMediaSoupBack"));
    sendTransportInfo_ = sendInfo;
    const quint64 generation = mediaGeneration_;
    if (waitMs == 0) {
        receiveSetup(caps, recvInfo, generation);
        return;
    }
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    engineQueue().asyncAfter(waitMs, [weak, caps, recvInfo, generation] {
        if (auto self = weak.lock()) self->receiveSetup(caps, recvInfo, generation);
    });
}

void HalvoRTCEngineKit::receiveSetup(const QJsonObject& caps, const QJsonObject& recvInfo, quint64 generation) {
    if (isCloseStats_ || generation != mediaGeneration_) return;
    std::shared_ptr<mediasoup::MediasoupDevice> device;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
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
                recvId_ = recv->getId();
            }
            appLog(QStringLiteral("createdRecvTransport"));
            sysLog(QStringLiteral("createdRecvTransport"));
            recv->updateIceServers(getIceServers().toStdString());
        }
    }
    const QJsonObject deviceCaps = convert2DictionaryWithJSONString(QString::fromStdString(device->getRtpCapabilities()));
    noteJoinProgress();
    if (auto socket = socketManager()) socket->sendWebRTCRecvVideo(deviceCaps);
    // The mixed audio announced before this transport existed.
    if (recv && audioWanted_) requestMixedAudio();
}

void HalvoRTCEngineKit::SocketIOOnWebRTCRecvVideo(const SignalReply& reply) {
    sysLog(QStringLiteral("SocketIOOnWebRTCRecvVideo=") + logText(reply));
    appLog(QStringLiteral("SocketIOOnWebRTCRecvVideo"));
    noteJoinProgress();
    const QJsonObject data = json::object(reply, QStringLiteral("data"));
    async([this, data] { consumeVideo(data); });
}

void HalvoRTCEngineKit::consumeVideo(const QJsonObject& data) {
    if (isCloseStats_) return;
    std::shared_ptr<mediasoup::RecvTransport> recv;
    std::shared_ptr<mediasoup::Consumer> old;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        recv = recvTspt_;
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
            videoConsumer_ = consumer;
        }
        attachRemoteSink();
    }
    initSendTransport();
}

void HalvoRTCEngineKit::attachRemoteSink() {
    std::shared_ptr<hv::VideoSink> want;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> track;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!isCloseStats_) want = remoteSink_;
        if (videoConsumer_) {
            auto t = videoConsumer_->getTrack();
            if (t && t->kind() == webrtc::MediaStreamTrackInterface::kVideoKind)
                track = rtc::scoped_refptr<webrtc::VideoTrackInterface>(static_cast<webrtc::VideoTrackInterface*>(t.get()));
        }
    }
    attachShareSinks(track);
    if (track == attachedTrack_ && want == attachedSink_) return;
    if (attachedTrack_ && attachedSink_) attachedTrack_->RemoveSink(attachedSink_.get());
    attachedTrack_ = track;
    attachedSink_ = want;
    if (track && want) track->AddOrUpdateSink(want.get(), rtc::VideoSinkWants());
}

// ---- send side --------------------------------------------------------------------------

void HalvoRTCEngineKit::initSendTransport() {
    if (isCloseStats_) return;
    const quint64 generation = mediaGeneration_;
    appLog(QStringLiteral("SocketIOStartWebRTCReceive"));
    const QJsonObject info = sendTransportInfo_;
    std::shared_ptr<mediasoup::MediasoupDevice> device;
    rtc::scoped_refptr<webrtc::AudioTrackInterface> audio;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> video;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        device = device_;
        audio = mAudioTrack_;
        video = mVideoTrack_;
    }
    if (device && device->isLoaded()) {
        std::shared_ptr<mediasoup::SendTransport> send = device->createSendTransport(
            this, json::str(info, QStringLiteral("id")).toStdString(),
            jsonText(info.value(QStringLiteral("iceParameters"))), jsonText(info.value(QStringLiteral("iceCandidates"))),
            jsonText(info.value(QStringLiteral("dtlsParameters"))), jsonText(info.value(QStringLiteral("sctpParameters"))));
        if (send) {
            // The id comes from the signalling thread: nothing of this queue runs inside the
            // produce calls below.
            send->setProduceRunsEventLoop(false);
            {
                std::lock_guard<std::mutex> lock(stateMutex_);
                sendTspt_ = send;
                sendId_ = send->getId();
            }
            send->updateIceServers(getIceServers().toStdString());

            webrtc::RtpEncodingParameters audioEncoding;
            audioEncoding.active = true;
            audioEncoding.network_priority = webrtc::Priority::kHigh;
            const QJsonObject codecOptions{{QStringLiteral("opusStereo"), true},
                                           {QStringLiteral("opusDtx"), true},
                                           {QStringLiteral("opusFec"), true}};
            std::shared_ptr<mediasoup::Producer> audioProducer;
            if (audio) audioProducer = send->produce(this, audio, {audioEncoding}, jsonText(codecOptions));
            {
                std::lock_guard<std::mutex> lock(stateMutex_);
                audioProducer_ = audioProducer;
            }

            webrtc::RtpEncodingParameters videoEncoding;
            videoEncoding.scale_resolution_down_by = 1.0;
            videoEncoding.max_framerate = kCameraMaxFramerate;
            videoEncoding.max_bitrate_bps = kCameraMaxBitrateBps;
            videoEncoding.active = true;
            videoEncoding.network_priority = webrtc::Priority::kMedium;
            std::shared_ptr<mediasoup::Producer> videoProducer;
            if (video && !isCloseStats_)
                videoProducer = send->produce(this, video, {videoEncoding}, std::string(), h264Codec(*device));
            {
                std::lock_guard<std::mutex> lock(stateMutex_);
                videoProducer_ = videoProducer;
            }
            sysLog(QStringLiteral("SocketIOStartWebRTCReceive--------"));
        }
    } else {
        sysLog(QStringLiteral("!!!!!!!!!!!!!device.isLoaded"));
    }
    if (isAdmin_) {
        enableAudio_ = false;
        enableVideo_ = false;
    }
    // A room closed or torn down meanwhile starts nothing.
    if (isCloseStats_ || generation != mediaGeneration_) return;
    noteJoinProgress();
    if (auto socket = socketManager()) socket->startRTPEnableVideo(enableAudio_, enableVideo_);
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
    async([this] { requestMixedAudio(); });
}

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
    if (auto socket = socketManager()) socket->sendWebRTCRecvAudio(caps);
}

void HalvoRTCEngineKit::SocketIOOnWebRTCRecvAudio(const SignalReply& reply) {
    sysLog(QStringLiteral("SocketIOOnWebRTCRecvAudio=") + logText(reply));
    noteJoinProgress();
    const QJsonObject data = json::object(reply, QStringLiteral("data"));
    async([this, data] { consumeAudio(data); });
}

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
    audioConsumer_ = consumer;
}

// ---- listeners --------------------------------------------------------------------------

std::string HalvoRTCEngineKit::transportName(mediasoup::Transport* transport) const {
    const std::string id = transport ? transport->getId() : std::string();
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!id.empty() && id == recvId_) return "self.recvTspt";
    if (!id.empty() && id == sendId_) return "self.sendTspt";
    if (!id.empty() && id == screenId_) return "self.screenTspt";
    return std::string();
}

void HalvoRTCEngineKit::onConnect(mediasoup::Transport* transport, const std::string& dtlsParameters) {
    const QJsonObject dtls = convert2DictionaryWithJSONString(QString::fromStdString(dtlsParameters));
    const std::string name = transportName(transport);
    auto socket = socketManager();
    if (name == "self.recvTspt") {
        if (socket) socket->receiveWebrtcConnect(dtls);
    } else if (name == "self.sendTspt") {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            receiveDtlsParameters_ = dtls;
        }
        if (socket) socket->sendWebrtcConnect(dtls);
    } else if (name == "self.screenTspt") {
        if (socket) socket->recvScreenShareConnect(dtls);
    }
    sysLog(QStringLiteral("onConnect %1 \n %2").arg(QString::fromStdString(dtlsParameters), QString::fromStdString(name)));
}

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
        receiveWebrtcProduceDictionary_ = parameters;
    }
    auto socket = socketManager();
    if (!socket) {
        callback(std::string());
        return;
    }
    const bool send = name == "self.sendTspt";
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    auto answer = [callback, send, weak](const QString& producerId) {
        sysLog((send ? QStringLiteral("send producerId = ") : QStringLiteral("producerId = ")) + producerId);
        if (auto self = weak.lock(); self && send && !producerId.isEmpty()) self->noteJoinProgress();
        callback(producerId.toStdString());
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
    const std::string kind = which;
    async([this, kind, ice] {
        std::shared_ptr<mediasoup::Transport> t;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (kind == "send") t = sendTspt_;
            else if (kind == "recv") t = recvTspt_;
            else t = screenTspt_;
        }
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

void HalvoRTCEngineKit::SocketIOReConnectScreenShareTransport(const SignalReply& reply) {
    sysLog(QStringLiteral("ReConnectScreenShareTransport=") + iceAnswerLogText(reply));
    appLog(QStringLiteral("SocketIOReConnectScreenShareTransport"));
    restartIce("screen", reply);
}

// ---- teardown and close -----------------------------------------------------------------

void HalvoRTCEngineKit::willReConnnect() {
    // The media is doomed from now on: a step of it still under way on the queue (a produce
    // waiting for its id) must not announce it to the service before the teardown comes.
    ++mediaGeneration_;
    async([this] { teardownMedia(); });
}

void HalvoRTCEngineKit::teardownMedia() {
    std::shared_ptr<mediasoup::Producer> audioProducer, videoProducer;
    std::shared_ptr<mediasoup::Consumer> audioConsumer, videoConsumer;
    std::shared_ptr<mediasoup::SendTransport> send;
    std::shared_ptr<mediasoup::RecvTransport> recv;
    bool shareLive;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        audioProducer.swap(audioProducer_);
        videoProducer.swap(videoProducer_);
        audioConsumer.swap(audioConsumer_);
        videoConsumer.swap(videoConsumer_);
        send.swap(sendTspt_);
        recv.swap(recvTspt_);
        device_.reset();
        sendId_.clear();
        recvId_.clear();
        producerTypeArray_.clear();
        shareLive = screenTspt_ != nullptr;
    }
    // A capture still waiting for its transport would never send again either.
    shareLive = shareLive || isScreenRecording();
    ++mediaGeneration_;
    joinProgressAtMs_ = 0;
    audioWanted_ = false;
    attachRemoteSink();  // the composite consumer is gone: take the view off its track
    if (audioProducer) audioProducer->close();
    if (videoProducer) videoProducer->close();
    if (audioConsumer) audioConsumer->close();
    if (videoConsumer) videoConsumer->close();
    if (send && !send->isClosed()) send->close();
    if (recv && !recv->isClosed()) recv->close();
    if (audioProducer || videoProducer || audioConsumer || videoConsumer || send || recv) {
        sysLog(QStringLiteral("释放device，准备重连"));
        appLog(QStringLiteral("释放device，准备重连"));
    }
    if (shareLive && !isCloseStats_) {
        stopScreenRecorder();
        report([](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCShareScreenError({QStringLiteral("桌面共享异常断开"), 0}); });
    }
}

void HalvoRTCEngineKit::closeConnection() {
    appLog(QStringLiteral("断开socket和RTC连接"));
    sysLog(QStringLiteral("断开socket和RTC连接"));
    isCloseStats_ = true;
    // A report in progress ends before this returns; later ones see the flag.
    { std::lock_guard<std::recursive_mutex> gate(delegateGate_); }
    // The capture stops here: no frame or error of the share reaches the engine afterwards.
    ++shareGeneration_;
    std::shared_ptr<HVScreenRecorder> recorder;
    {
        std::lock_guard<std::mutex> lock(recorderMutex_);
        recorder.swap(recorder_);
    }
    if (recorder) {
        appLog(QStringLiteral("结束桌面共享"));
        recorder->stopRecording();
        recorder->setDelegate(nullptr);
    }
    // The signalling goes at once: a produce waiting for its answer is released by it. The
    // service is told that the user leaves, or it would keep the seat as for a lost network.
    std::shared_ptr<HVSocketIOManager> socket;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        socket.swap(socketManager_);
        screenSource_ = nullptr;
    }
    if (socket) {
        socket->levelRoomAndClose();
        socket->setDelegate(nullptr);
    }
    // The media goes on the engine queue; the task keeps the engine until it is done.
    std::shared_ptr<HalvoRTCEngineKit> self = shared_from_this();
    engineQueue().async([self] { self->closeOnQueue(); });
}

void HalvoRTCEngineKit::closeOnQueue() {
    if (mediaClosed_) return;
    mediaClosed_ = true;
    if (gpuCapture_) {
        gpuCapture_->removeBeautyDelegate(this);
        gpuCapture_ = nullptr;
    }
    teardownMedia();
    closeScreenMedia();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        mAudioTrack_ = nullptr;
        mVideoTrack_ = nullptr;
        videoSource_ = nullptr;
        screenSource_ = nullptr;
        remoteSink_.reset();
    }
    attachedSink_.reset();
    attachedTrack_ = nullptr;
    attachShareSinks(nullptr);
    shareSinks_.clear();
    if (connectionFactory_ && mediasoup::Mediasoupclient::factory() == connectionFactory_)
        mediasoup::Mediasoupclient::initializePCWithFactory(nullptr);
    connectionFactory_ = nullptr;
    factoryReady_ = false;
    adm_ = nullptr;
    localMediaStarted_ = false;
}

// ---- audio devices and send size --------------------------------------------------------

bool HalvoRTCEngineKit::SwitchAudioDevice(int index) {
    return factoryReady_ && hv::AudioDeviceAdditions::SwitchAudioInputDevice(index);
}

bool HalvoRTCEngineKit::SwitchAudioPlayoutDevice(int index) {
    return factoryReady_ && hv::AudioDeviceAdditions::SwitchAudioPlayoutDevice(index);
}

int HalvoRTCEngineKit::getAudioInputDeviceCount() const {
    return factoryReady_ ? hv::AudioDeviceAdditions::getAudioInputDeviceCount() : 0;
}

int HalvoRTCEngineKit::getAudioOutputDeviceCount() const {
    return factoryReady_ ? hv::AudioDeviceAdditions::getAudioPlayoutDeviceCount() : 0;
}

QString HalvoRTCEngineKit::getAudioInputDeviceName(int index) const {
    return factoryReady_ ? QString::fromStdString(hv::AudioDeviceAdditions::getAudioInputDeviceName(index)) : QString();
}

QString HalvoRTCEngineKit::getAudioOutputDeviceName(int index) const {
    return factoryReady_ ? QString::fromStdString(hv::AudioDeviceAdditions::getAudioPlayoutDeviceName(index))
                         : QString();
}

void HalvoRTCEngineKit::reSetSendResolution(const QString& fractions) {
    const float w = fractions.section(QLatin1Char('x'), 0, 0).toFloat();
    const float t = float(downloadWidth_.load()) * w;
    const int width = t < 640 ? 640 : (t < 960 ? 960 : 1280);
    if (width == sendVideoWidth_.exchange(width)) return;
    async([this, width] {
        if (gpuCapture_) gpuCapture_->setOutputSize(QSize(width, width * 9 / 16));
    });
}

void HalvoRTCEngineKit::setDownloadFrameSize(const QString& size) {
    downloadWidth_ = size.section(QLatin1Char('-'), 0, 0).toInt();
    downloadHeight_ = size.section(QLatin1Char('-'), -1, -1).toInt();
}
