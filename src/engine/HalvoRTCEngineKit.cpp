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
    // The room before may still be closing (its leave runs on) and let go of its engine only
    // later: a closed engine reports nothing, so the next room never gets it.
    if (!g_shared || g_shared->isCloseStats_) {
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

void HalvoRTCEngineKit::releaseRoom(const std::shared_ptr<HalvoRTCEngineKit>& engine) {
    std::shared_ptr<HalvoRTCEngineKit> old;
    {
        std::lock_guard<std::mutex> lock(g_sharedMutex);
        if (!engine || g_shared != engine) return;
        old.swap(g_shared);
    }
    sysLog(QStringLiteral("releaseRoom"));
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
    tellStanding();
}

void HalvoRTCEngineKit::setDelegate(std::weak_ptr<HalvoRTCEngineKitDelegate> delegate) {
    std::lock_guard<std::recursive_mutex> lock(delegateGate_);
    rawDelegate_ = nullptr;
    weakDelegate_ = std::move(delegate);
    usesWeakDelegate_ = true;
    tellStanding();
}

void HalvoRTCEngineKit::tellStanding() {
    const Standing s = standing_;
    if (s.layouts) {
        report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnChangeLayOutListDefaultLayout(s.layouts->first, s.layouts->second); });
    }
    if (s.users) report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCUsersArray(*s.users); });
    if (s.live) report([](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCLoginOnStartLive(); });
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
    // The latest values count when the task runs: a burst of lists opens the camera once.
    async([this] { applyLocalSwitches(); });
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
        applyLocalSwitches();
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
    // A producer's answer is a step of the join like any other request; a share's has its
    // own limit. Either is the one wait for that answer: the transport has none of its own.
    manager->setProduceAckTimeoutMs(joinLimits().requestMs);
    const WatchdogTimings t = watchdogTimings();
    manager->setReconnectWaitMs(t.signallingAttemptWaitMs);
    manager->setConnectTimeoutMs(t.signallingConnectTimeoutMs);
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
    applyLocalSwitches();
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
        // A camera that is off stays closed until it is switched on.
        if (enableVideo_) openCamera();
        sysLog(QStringLiteral("beginSocket"));
        beginSocketOnQueue();
        sendVideoWidth_ = HVBeautifyDataCapture::kSendWidth;
        source->adaptOutputFormat(HVBeautifyDataCapture::kSendWidth, HVBeautifyDataCapture::kSendHeight,
                                  HVBeautifyDataCapture::kMaxFps);
    }
    return connectionFactory_->CreateVideoTrack("ARDAMSv0", source.get());
}

void HalvoRTCEngineKit::applyLocalSwitches() {
    if (isCloseStats_) return;
    const bool admin = isAdmin_;
    const bool audioOn = enableAudio_ && !admin;
    const bool videoOn = enableVideo_ && !admin;
    rtc::scoped_refptr<webrtc::AudioTrackInterface> audio;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> video;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        audio = mAudioTrack_;
        video = mVideoTrack_;
    }
    // The producers stay: a disabled track sends silence, or nothing once no frame comes.
    if (audio && audio->enabled() != audioOn) audio->set_enabled(audioOn);
    if (video && video->enabled() != videoOn) video->set_enabled(videoOn);
    // Off, the microphone is closed too, as the camera is: nothing is recorded or encoded.
    if (adm_) static_cast<hv::PulseAudioDeviceModule*>(adm_.get())->setCaptureHeld(!audioOn);
    if (videoOn)
        openCamera();
    else
        closeCamera();
}

void HalvoRTCEngineKit::openCamera() {
    if (!gpuCapture_ || cameraOpen_ || isCloseStats_) return;
    cameraOpen_ = true;
    sysLog(QStringLiteral("camera on"));
    gpuCapture_->addBeautyDelegate(this);
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    gpuCapture_->setCameraConnectError([weak] {
        sysLog(QStringLiteral("CameraConnectError"));
        if (auto self = weak.lock())
            self->report([](HalvoRTCEngineKitDelegate& d) {
                d.HalvoRTCVideoDeviceConnectError(QStringLiteral("当前摄像头连接断开"));
            });
    });
    if (!cameraOpenedOnce_) {
        // The room's first picture: the camera, mirror and background the settings hold now.
        cameraOpenedOnce_ = true;
        gpuCapture_->initGpuImage();
        gpuCapture_->start();
    } else {
        // Switched on again: as it was when it went off (a settings preview may run it still).
        gpuCapture_->resume();
    }
}

void HalvoRTCEngineKit::closeCamera() {
    if (!gpuCapture_ || !cameraOpen_) return;
    cameraOpen_ = false;
    sysLog(QStringLiteral("camera off"));
    // The capture stops with its last receiver; a settings preview keeps its own picture.
    gpuCapture_->removeBeautyDelegate(this);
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

// ---- teardown and close -----------------------------------------------------------------

void HalvoRTCEngineKit::willReConnnect() {
    // The media is doomed from now on: a step of it still under way on the queue (a produce
    // waiting for its id) must not announce it to the service before the teardown comes.
    ++mediaGeneration_;
    sendStepsDone_ = false;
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
    sendStepsDone_ = false;
    joinProgressAtMs_ = 0;
    {
        std::lock_guard<std::mutex> lock(joinRequestsMutex_);
        joinRequests_.clear();
    }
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
        cameraOpen_ = false;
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

uint32_t HalvoRTCEngineKit::getAudioInputDeviceId(int index) const {
    return factoryReady_ ? hv::AudioDeviceAdditions::getAudioInputDeviceId(index) : 0;
}

uint32_t HalvoRTCEngineKit::getAudioOutputDeviceId(int index) const {
    return factoryReady_ ? hv::AudioDeviceAdditions::getAudioPlayoutDeviceId(index) : 0;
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
