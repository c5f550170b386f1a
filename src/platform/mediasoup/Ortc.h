#pragma once
// Capability matching between this client's libwebrtc and a mediasoup router, in mediasoup's
// parameter formats (RtpCapabilities, RtpParameters) held as JSON objects.
//
// "Extended" capabilities pair every router codec with the local codec it matches:
//   {codecs: [{kind, mimeType, clockRate, channels, localPayloadType, localRtxPayloadType,
//              remotePayloadType, remoteRtxPayloadType, localParameters, remoteParameters,
//              rtcpFeedback}],
//    headerExtensions: [{kind, uri, sendId, recvId, encrypt, direction}]}
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace mediasoup::ortc {

// Router capabilities as received: codecs without a usable mimeType or clock rate are
// dropped, kinds are filled in from the mimeType, and defaults are set. Returns false when
// the value has no codec list at all.
bool normaliseRtpCapabilities(QJsonObject& caps);

// Codecs match on MIME type (case-insensitive), clock rate and channels; H.264 also on
// packetization-mode and profile, VP9 on profile-id. With modify set, the H.264
// profile-level-id of both becomes the one an answer to `remote` would carry.
bool matchCodecs(QJsonObject& local, QJsonObject& remote, bool strict, bool modify);

// libwebrtc repairs Opus loss with NACK but does not announce it: add it to local capabilities.
void addNackSupportForOpus(QJsonObject& caps);

QJsonObject extendedRtpCapabilities(QJsonObject local, const QJsonObject& remote);
// What this device can receive, as sent to the router.
QJsonObject recvRtpCapabilities(const QJsonObject& extended);
bool canSend(const QString& kind, const QJsonObject& extended);
// RTP parameters of a sender before the local SDP fills in mid, SSRCs and cname.
QJsonObject sendingRtpParameters(const QString& kind, const QJsonObject& extended);
// The same with the router's codec parameters, for the remote answer.
QJsonObject sendingRemoteRtpParameters(const QString& kind, const QJsonObject& extended);
// The first media codec (or the first one matching `preferred`, a codec capability) with its
// RTX codec; empty when nothing matches.
QJsonArray reduceCodecs(const QJsonArray& codecs, const QJsonObject* preferred = nullptr);

// The stream on which a router probes the bandwidth toward a receive transport once it sends
// video: its own mid, SSRC and payload type, with the video consumer's codec parameters and
// header extensions.
inline constexpr const char* kProbatorMid = "probator";
inline constexpr int kProbatorSsrc = 1234;
inline constexpr int kProbatorPayloadType = 127;
// The probation stream's RTP parameters from a video consumer's; empty when those carry no
// media codec.
QJsonObject probatorRtpParameters(const QJsonObject& videoRtpParameters);

bool isRtx(const QJsonObject& codec);
QString kindOfMime(const QString& mimeType);

}  // namespace mediasoup::ortc
