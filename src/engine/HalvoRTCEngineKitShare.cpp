// Screen share over its own send transport.
#include "engine/HalvoRTCEngineKit.h"
#include "engine/HalvoRTCEngineKitInternal.h"

#include "capture/HVScreenRecorder.h"
#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/SysLog.h"
#include "webrtc-additions/FrameVideoSource.h"
#include "webrtc-additions/VideoSink.h"

using namespace engine_detail;

// ---- screen share -----------------------------------------------------------------------

bool HalvoRTCEngineKit::isScreenRecording() const {
    // recorder_ has its own mutex, apart from the media members under stateMutex_. This turns true
    // as soon as a share starts, before its transport or producer exists.
    std::lock_guard<std::mutex> lock(recorderMutex_);
    return recorder_ != nullptr;
}

bool HalvoRTCEngineKit::hasScreenTransport() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return screenTspt_ != nullptr;
}

bool HalvoRTCEngineKit::hasScreenProducer() const {
    // Set later than the transport: in between, the service is still answering the produce.
    std::lock_guard<std::mutex> lock(stateMutex_);
    return screenProducer_ != nullptr;
}

uint32_t HalvoRTCEngineKit::screenWindowID() const {
    std::lock_guard<std::mutex> lock(recorderMutex_);
    return recorder_ ? recorder_->cgwindowID() : 0;
}

// Capture begins at once, while the sending side follows step by step on the engine queue:
// createScreenTrack asks the service for a transport, screenTransportAnswer builds it, and the
// produce callback reports the start.
void HalvoRTCEngineKit::startScreenRecorder(uint32_t windowID) {
    appLog(QStringLiteral("开始桌面共享"));
    if (isCloseStats_) return;
    // A second start replaces the running share instead of leaving its capture behind.
    if (isScreenRecording()) stopScreenRecorder();
    // Each queued step carries this number and gives up when it no longer matches. Restarting
    // share 4 makes it 5 in stopScreenRecorder and 6 here, so leftover steps holding 4 do nothing.
    const quint64 share = ++shareGeneration_;
    auto source = hv::FrameVideoSource::create(true);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Set before recording starts, because the frame callbacks drop whatever arrives while
        // there is no source.
        screenSource_ = source;
    }
    std::shared_ptr<HVScreenRecorder> recorder = HVScreenRecorder::screenRecorderWithWindowID(windowID);
    // Set before startRecording, so that the first frames and an early error have somewhere to go.
    recorder->setDelegate(this);
    {
        std::lock_guard<std::mutex> lock(recorderMutex_);
        recorder_ = recorder;
    }
    recorder->startRecording();
    async([this, source, share] { createScreenTrack(source, share); });
}

void HalvoRTCEngineKit::createScreenTrack(rtc::scoped_refptr<hv::FrameVideoSource> source, quint64 share) {
    if (isCloseStats_ || share != shareGeneration_) return;
    if (!connectionFactory_) {
        failShare(QStringLiteral("桌面共享失败"), share);
        return;
    }
    auto track = connectionFactory_->CreateVideoTrack("SCREENv0", source.get());
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        screenTrack_ = track;
    }
    // Asked for last, because screenTransportAnswer fails the share when it finds no screenTrack_.
    if (auto socket = socketManager()) socket->startScreenShare();
}

void HalvoRTCEngineKit::SocketIOStartScreenShare(const SignalReply& reply) {
    sysLog(QStringLiteral("SocketIOStartScreenShare"));
    // Read as the answer arrives, so a stop that comes before the queued task runs makes it stale.
    const quint64 share = shareGeneration_;
    async([this, reply, share] { screenTransportAnswer(reply, share); });
}

void HalvoRTCEngineKit::screenTransportAnswer(const QJsonObject& reply, quint64 share) {
    if (isCloseStats_ || share != shareGeneration_) return;  // the share ended meanwhile
    const QString message = json::str(reply, QStringLiteral("message"));
    const QJsonObject data = json::object(reply, QStringLiteral("data"));
    std::shared_ptr<mediasoup::MediasoupDevice> device;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> track;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        device = device_;
        track = screenTrack_;
    }
    if (!device || !device->isLoaded() || !track) {
        sysLog(QStringLiteral("screen share: device not loaded"));
        failShare(QStringLiteral("桌面共享失败"), share);
        return;
    }
    std::shared_ptr<mediasoup::SendTransport> transport = device->createSendTransport(
        this, json::str(data, QStringLiteral("id")).toStdString(), jsonText(data.value(QStringLiteral("iceParameters"))),
        jsonText(data.value(QStringLiteral("iceCandidates"))), jsonText(data.value(QStringLiteral("dtlsParameters"))),
        jsonText(data.value(QStringLiteral("sctpParameters"))));
    if (!transport) {
        failShare(QStringLiteral("桌面共享失败"), share);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        screenTspt_ = transport;
        // Must be known before produceAsync: onConnect would otherwise find no name for this
        // transport and send no DTLS parameters.
        screenId_ = transport->getId();
    }
    transport->updateIceServers(getIceServers().toStdString());
    webrtc::RtpEncodingParameters encoding;
    encoding.scale_resolution_down_by = 1.0;
    // Unlike the camera's encoding, this one limits the frame rate but sets no bitrate limit.
    encoding.max_framerate = 15;
    encoding.active = true;
    encoding.network_priority = webrtc::Priority::kHigh;
    // The producer's answer is waited for by the signalling alone (its limit for a share's
    // produce), not on this queue.
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    transport->produceAsync(
        this, track, {encoding}, std::string(), h264Codec(*device), std::string(),
        [weak, share, message](std::unique_ptr<mediasoup::Producer> made) {
            std::shared_ptr<mediasoup::Producer> producer(std::move(made));
            auto self = weak.lock();
            if (!self) return;
            if (!producer || self->isCloseStats_) {
                if (producer) producer->close();
                // failShare compares the share number itself, so a refusal for a share that has
                // already been stopped reports nothing.
                self->failShare(QStringLiteral("桌面共享失败"), share);
                return;
            }
            if (share != self->shareGeneration_) {
                producer->close();  // stopped during the produce: the stop's close takes the transport
                return;
            }
            {
                std::lock_guard<std::mutex> lock(self->stateMutex_);
                self->screenProducer_ = producer;
            }
            // The start is reported only now that the producer exists, with the message that came
            // with the transport answer.
            self->report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnStartScreenShare(message); });
        });
}

// A share that cannot send is ended on both sides and the window hears why.
void HalvoRTCEngineKit::failShare(const QString& why, quint64 share) {
    // stopScreenRecorder below raises the number, so a second failure of the same share ends here
    // and the window hears one error.
    if (share != shareGeneration_) return;
    appLog(QStringLiteral("桌面共享失败"));
    stopScreenRecorder();
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCShareScreenError({why, 0}); });
}

void HalvoRTCEngineKit::stopScreenRecorder() {
    if (auto socket = socketManager()) socket->stopScreenShare();
    // Raised before the recorder is stopped, so the steps still under way already count as stale.
    ++shareGeneration_;
    std::shared_ptr<HVScreenRecorder> recorder;
    {
        std::lock_guard<std::mutex> lock(recorderMutex_);
        // Swapped out under the lock, so that of two stops at the same time just one gets the
        // recorder.
        recorder.swap(recorder_);
    }
    if (recorder) {
        appLog(QStringLiteral("结束桌面共享"));
        recorder->stopRecording();
        recorder->setDelegate(nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Frames that still arrive from here on find no source and are dropped.
        screenSource_ = nullptr;
    }
    // On the engine queue the media closes before this returns. From elsewhere the close is
    // queued, and in a restart it stands ahead of the new share's createScreenTrack, so it cannot
    // take the new track.
    if (engineQueue().isCurrent())
        closeScreenMedia();
    else
        async([this] { closeScreenMedia(); });
}

void HalvoRTCEngineKit::closeScreenMedia() {
    std::shared_ptr<mediasoup::Producer> producer;
    std::shared_ptr<mediasoup::SendTransport> transport;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> track;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Swapping leaves the members null, so a second call finds nothing to close, and the
        // closing itself happens outside the lock.
        producer.swap(screenProducer_);
        transport.swap(screenTspt_);
        track.swap(screenTrack_);
        screenId_.clear();
    }
    if (producer) producer->close();
    if (transport && !transport->isClosed()) transport->close();
}

void HalvoRTCEngineKit::resetWindowID(uint32_t windowID) {
    std::shared_ptr<HVScreenRecorder> recorder;
    {
        std::lock_guard<std::mutex> lock(recorderMutex_);
        // The copy keeps the recorder alive if a stop takes it out meanwhile. The window changes
        // within the running share: its track, producer and number stay the same.
        recorder = recorder_;
    }
    if (recorder) recorder->reSetWindowID(windowID);
}

void HalvoRTCEngineKit::ScreenRecorderOutBuffer(const hv::VideoFramePtr& sampleBuffer) {
    rtc::scoped_refptr<hv::FrameVideoSource> source;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // A reference is taken under the lock and the frame is passed on outside it, so a stop
        // need not wait for a frame being processed.
        source = screenSource_;
    }
    if (source && sampleBuffer) source->InFilterSampleBuffer(sampleBuffer, true);
}

void HalvoRTCEngineKit::WindowRecorderOutImage(hv::VideoFramePtr image) {
    rtc::scoped_refptr<hv::FrameVideoSource> source;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        source = screenSource_;
    }
    if (source && image) source->InFilterImageBuffer(std::move(image), true);
}

// Only reports; the share goes on until someone stops it.
void HalvoRTCEngineKit::ScreenRecorderError(const QString& text) {
    sysLog(QStringLiteral("ScreenRecorderError=") + text);
    // Reported from the main queue: a window that stops the share from the report must not
    // wait for the recorder's queue that is delivering it.
    std::weak_ptr<HalvoRTCEngineKit> weak = weak_from_this();
    runOnMain([weak, text] {
        if (auto self = weak.lock())
            self->report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCShareScreenError({text, 0}); });
    });
}

void HalvoRTCEngineKit::addShareView(std::shared_ptr<hv::VideoSink> sink) {
    if (!sink) return;
    async([this, sink] {
        // shareSinks_ and shareSinksTrack_ have no lock and are used on the engine queue alone. A
        // view added twice is listed once, so one removal is enough.
        if (std::find(shareSinks_.begin(), shareSinks_.end(), sink) != shareSinks_.end()) return;
        shareSinks_.push_back(sink);
        // Without a track the view is only listed; attachShareSinks connects it when one arrives.
        if (shareSinksTrack_) shareSinksTrack_->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
    });
}

void HalvoRTCEngineKit::removeShareView(const std::shared_ptr<hv::VideoSink>& sink) {
    if (!sink) return;
    async([this, sink] {
        auto it = std::find(shareSinks_.begin(), shareSinks_.end(), sink);
        if (it == shareSinks_.end()) return;
        // The track holds a raw pointer, so the view comes off it before the list gives up its
        // reference.
        if (shareSinksTrack_) shareSinksTrack_->RemoveSink(sink.get());
        shareSinks_.erase(it);
    });
}

// Engine queue: moves the share views onto the composite track (null: off every track).
void HalvoRTCEngineKit::attachShareSinks(const rtc::scoped_refptr<webrtc::VideoTrackInterface>& track) {
    if (track == shareSinksTrack_) return;
    for (const auto& sink : shareSinks_) {
        if (shareSinksTrack_) shareSinksTrack_->RemoveSink(sink.get());
        if (track) track->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
    }
    // Changed after the loop, which still needs the old track to remove each view from it.
    shareSinksTrack_ = track;
}
