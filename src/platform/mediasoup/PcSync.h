#pragma once
// Blocking forms of libwebrtc's asynchronous peer-connection operations. They wait on the
// caller's thread for completions that arrive on libwebrtc's signalling thread, so they must
// never be called from that thread.
#include <memory>
#include <string>

#include <api/jsep.h>
#include <api/peer_connection_interface.h>
#include <api/rtp_receiver_interface.h>
#include <api/rtp_sender_interface.h>

namespace mediasoup::detail {

constexpr int kPcTimeoutMs = 10000;

std::unique_ptr<webrtc::SessionDescriptionInterface> createOffer(
    webrtc::PeerConnectionInterface* pc, const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options,
    std::string* error);
std::unique_ptr<webrtc::SessionDescriptionInterface> createAnswer(webrtc::PeerConnectionInterface* pc,
                                                                  std::string* error);
bool setLocalDescription(webrtc::PeerConnectionInterface* pc,
                         std::unique_ptr<webrtc::SessionDescriptionInterface> desc, std::string* error);
bool setRemoteDescription(webrtc::PeerConnectionInterface* pc,
                          std::unique_ptr<webrtc::SessionDescriptionInterface> desc, std::string* error);

// Statistics as a JSON array; "[]" when none came in time.
std::string statsJson(webrtc::PeerConnectionInterface* pc);
std::string statsJson(webrtc::PeerConnectionInterface* pc, rtc::scoped_refptr<webrtc::RtpSenderInterface> sender);
std::string statsJson(webrtc::PeerConnectionInterface* pc,
                      rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver);

// A copy of a description, so that it can be read after the original was handed over.
std::unique_ptr<webrtc::SessionDescriptionInterface> copyOf(const webrtc::SessionDescriptionInterface& desc);

}  // namespace mediasoup::detail
