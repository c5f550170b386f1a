#pragma once
// The peer-connection factory of a room: libwebrtc's, with Opus and H.264 only. For a room on
// this machine alone (loopbackOnly) its network manager lists the loopback networks and no
// other: libwebrtc's adapter-type mask cannot drop interfaces whose type it does not know,
// and on Linux that is most of them (enp3s0, wlp2s0, docker0, veth...).
#include <api/audio/audio_mixer.h>
#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <modules/audio_device/include/audio_device.h>
#include <rtc_base/network.h>
#include <rtc_base/thread.h>

#include <memory>

namespace hv {

rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> createPeerConnectionFactory(
    rtc::Thread* network, rtc::Thread* worker, rtc::Thread* signaling, rtc::scoped_refptr<webrtc::AudioDeviceModule> adm,
    bool loopbackOnly);

// The machine's networks as libwebrtc enumerates them, the loopback ones alone.
class LoopbackNetworkManager : public rtc::BasicNetworkManager {
public:
    explicit LoopbackNetworkManager(rtc::SocketFactory* socketFactory) : rtc::BasicNetworkManager(socketFactory) {}
    std::vector<const rtc::Network*> GetNetworks() const override;
    // No "any address" network: binding to it would let the system pick another interface.
    std::vector<const rtc::Network*> GetAnyAddressNetworks() override { return {}; }
};

}  // namespace hv
