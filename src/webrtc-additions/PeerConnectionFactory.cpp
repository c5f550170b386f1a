/*
 * Assembles a peer-connection factory from libwebrtc's parts, this project's H.264 factories and
 * the caller's threads and audio device module. The loopback network manager takes part only when
 * loopbackOnly is set.
 */
#include "webrtc-additions/PeerConnectionFactory.h"

#include "webrtc-additions/H264CodecFactories.h"

#include <api/audio_codecs/opus_audio_decoder_factory.h>
#include <api/audio_codecs/opus_audio_encoder_factory.h>
#include <api/call/call_factory_interface.h>
#include <api/rtc_event_log/rtc_event_log_factory.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <media/engine/webrtc_media_engine.h>
#include <modules/audio_processing/include/audio_processing.h>
#include <rtc_base/ip_address.h>

#include <algorithm>

namespace hv {

std::vector<const rtc::Network*> LoopbackNetworkManager::GetNetworks() const {
    std::vector<const rtc::Network*> all = rtc::BasicNetworkManager::GetNetworks();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const rtc::Network* n) { return !rtc::IPIsLoopback(n->prefix()); }),
              all.end());
    return all;
}

// As webrtc::CreatePeerConnectionFactory builds it, with the network manager added.
rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> createPeerConnectionFactory(
    rtc::Thread* network, rtc::Thread* worker, rtc::Thread* signaling, rtc::scoped_refptr<webrtc::AudioDeviceModule> adm,
    bool loopbackOnly) {
    webrtc::PeerConnectionFactoryDependencies deps;
    deps.network_thread = network;
    deps.worker_thread = worker;
    deps.signaling_thread = signaling;
    deps.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
    deps.call_factory = webrtc::CreateCallFactory();
    // The event log factory and the media engine borrow the task queue factory as a raw pointer,
    // so it has to exist before them. Moving deps later hands over its ownership without moving
    // the object.
    deps.event_log_factory = std::make_unique<webrtc::RtcEventLogFactory>(deps.task_queue_factory.get());
    deps.socket_factory = network->socketserver();
    // Left null otherwise, in which case libwebrtc makes its own default network manager.
    if (loopbackOnly) deps.network_manager = std::make_unique<LoopbackNetworkManager>(network->socketserver());

    cricket::MediaEngineDependencies media;
    media.task_queue_factory = deps.task_queue_factory.get();
    media.adm = std::move(adm);
    media.audio_encoder_factory = webrtc::CreateOpusAudioEncoderFactory();
    media.audio_decoder_factory = webrtc::CreateOpusAudioDecoderFactory();
    media.audio_processing = webrtc::AudioProcessingBuilder().Create();
    media.video_encoder_factory = createH264VideoEncoderFactory();
    media.video_decoder_factory = createH264VideoDecoderFactory();
    // The media dependencies must be complete here, since they are moved into the engine; the
    // engine in turn must be in deps before deps is moved.
    deps.media_engine = cricket::CreateMediaEngine(std::move(media));
    return webrtc::CreateModularPeerConnectionFactory(std::move(deps));
}

}  // namespace hv
