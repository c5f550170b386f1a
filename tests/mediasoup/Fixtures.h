/*
 * Holds JSON and SDP text for both sides of a mediasoup negotiation: what a router supports and
 * what the local end offers. The two sides number the same things differently, so they have to be
 * matched by codec parameters and extension URI. For example, Opus is payload type 100 in both
 * router sets but 111 in the offer, and the mid extension is id 1 there but 4 here. Each RTX entry
 * names its codec through apt, so renumbering a codec means changing that apt too. The constants
 * are inline, so all files including this header share one set and should only read it.
 */
#pragma once
// Fixture router capabilities, transport parameters and a local offer as this build of
// libwebrtc writes it (trimmed).
#include <string>

namespace msfixture {

// Router capabilities: Opus 48000/2, H.264 constrained baseline mode 1 with RTX.
inline const char* kRouterCaps = R"({
 "codecs": [
  {"kind": "audio", "mimeType": "audio/opus", "clockRate": 48000, "channels": 2, "preferredPayloadType": 100,
   "parameters": {}, "rtcpFeedback": []},
  {"kind": "video", "mimeType": "video/H264", "clockRate": 90000, "preferredPayloadType": 101,
   "parameters": {"level-asymmetry-allowed": 1, "packetization-mode": 1, "profile-level-id": "42e01f"},
   "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"},
                    {"type": "ccm", "parameter": "fir"}, {"type": "goog-remb", "parameter": ""}]},
  {"kind": "video", "mimeType": "video/rtx", "clockRate": 90000, "preferredPayloadType": 102,
   "parameters": {"apt": 101}, "rtcpFeedback": []}
 ],
 "headerExtensions": [
  {"kind": "audio", "uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "preferredId": 1, "direction": "sendrecv"},
  {"kind": "video", "uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "preferredId": 1, "direction": "sendrecv"},
  {"kind": "audio", "uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "preferredId": 4},
  {"kind": "video", "uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "preferredId": 4},
  {"kind": "audio", "uri": "urn:ietf:params:rtp-hdrext:ssrc-audio-level", "preferredId": 10}
 ]
})";

// Router capabilities shaped like a production router's: VP8 first, H.264 main above this
// build's level and constrained baseline, each with RTX, Opus with NACK and transport-cc, and
// the whole header-extension list with the router's directions.
inline const char* kRealRouterCaps = R"({
 "codecs": [
  {"kind": "audio", "mimeType": "audio/opus", "clockRate": 48000, "channels": 2, "preferredPayloadType": 100,
   "parameters": {}, "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "transport-cc", "parameter": ""}]},
  {"kind": "video", "mimeType": "video/VP8", "clockRate": 90000, "preferredPayloadType": 101, "parameters": {},
   "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"},
                    {"type": "ccm", "parameter": "fir"}, {"type": "goog-remb", "parameter": ""},
                    {"type": "transport-cc", "parameter": ""}]},
  {"kind": "video", "mimeType": "video/rtx", "clockRate": 90000, "preferredPayloadType": 102,
   "parameters": {"apt": 101}, "rtcpFeedback": []},
  {"kind": "video", "mimeType": "video/H264", "clockRate": 90000, "preferredPayloadType": 103,
   "parameters": {"level-asymmetry-allowed": 1, "packetization-mode": 1, "profile-level-id": "4d0032"},
   "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"},
                    {"type": "ccm", "parameter": "fir"}, {"type": "goog-remb", "parameter": ""},
                    {"type": "transport-cc", "parameter": ""}]},
  {"kind": "video", "mimeType": "video/rtx", "clockRate": 90000, "preferredPayloadType": 104,
   "parameters": {"apt": 103}, "rtcpFeedback": []},
  {"kind": "video", "mimeType": "video/H264", "clockRate": 90000, "preferredPayloadType": 105,
   "parameters": {"level-asymmetry-allowed": 1, "packetization-mode": 1, "profile-level-id": "42e01f"},
   "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"},
                    {"type": "ccm", "parameter": "fir"}, {"type": "goog-remb", "parameter": ""},
                    {"type": "transport-cc", "parameter": ""}]},
  {"kind": "video", "mimeType": "video/rtx", "clockRate": 90000, "preferredPayloadType": 106,
   "parameters": {"apt": 105}, "rtcpFeedback": []}
 ],
 "headerExtensions": [
  {"kind": "audio", "uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "preferredId": 1, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "video", "uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "preferredId": 1, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "video", "uri": "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", "preferredId": 2, "preferredEncrypt": false, "direction": "recvonly"},
  {"kind": "video", "uri": "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id", "preferredId": 3, "preferredEncrypt": false, "direction": "recvonly"},
  {"kind": "audio", "uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "preferredId": 4, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "video", "uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "preferredId": 4, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "audio", "uri": "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01", "preferredId": 5, "preferredEncrypt": false, "direction": "recvonly"},
  {"kind": "video", "uri": "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01", "preferredId": 5, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "audio", "uri": "urn:ietf:params:rtp-hdrext:ssrc-audio-level", "preferredId": 10, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "video", "uri": "urn:3gpp:video-orientation", "preferredId": 11, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "video", "uri": "urn:ietf:params:rtp-hdrext:toffset", "preferredId": 12, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "audio", "uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time", "preferredId": 13, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "video", "uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time", "preferredId": 13, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "audio", "uri": "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay", "preferredId": 14, "preferredEncrypt": false, "direction": "sendrecv"},
  {"kind": "video", "uri": "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay", "preferredId": 14, "preferredEncrypt": false, "direction": "sendrecv"}
 ]
})";

// A production router's transport: DTLS role "auto", a fingerprint per hash, UDP and TCP.
inline const char* kRealIceCandidates = R"([
  {"foundation": "udpcandidate", "priority": 1076302079, "ip": "127.0.0.1", "address": "127.0.0.1", "port": 40000,
   "type": "host", "protocol": "udp"},
  {"foundation": "tcpcandidate", "priority": 1076276479, "ip": "127.0.0.1", "address": "127.0.0.1", "port": 40001,
   "type": "host", "protocol": "tcp", "tcpType": "passive"}])";
// The role "auto" leaves open which end is the DTLS client, whereas kDtlsClient settles it. Code
// that needs a single fingerprint has to choose it by algorithm and not by position: sha-256 is
// third here but first in kDtlsClient, with the same value in both. Each value is written as hex
// pairs and is as long as its hash: 20 bytes for sha-1, 28 for sha-224, 32 for sha-256, 48 for
// sha-384 and 64 for sha-512. Keep those lengths when changing a value, or it no longer has the
// form of a digest of the named kind.
inline const char* kRealDtls = R"({"role": "auto", "fingerprints": [
  {"algorithm": "sha-1", "value": "B4:29:6D:2B:6E:44:4D:85:AE:5E:8C:5E:54:A4:26:6E:F6:36:A3:C0"},
  {"algorithm": "sha-224", "value": "C6:5A:61:8D:E6:3F:3E:15:A4:5A:95:18:0F:B5:56:5B:5C:A7:DF:E1:C9:FD:0D:3C:11:A7:E2:E1"},
  {"algorithm": "sha-256", "value": "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99"},
  {"algorithm": "sha-384", "value": "9A:4F:3B:9E:2E:1A:6A:59:0E:21:44:52:43:C1:B8:47:49:71:76:2C:4D:3F:7D:B4:39:A2:6E:7E:4F:0F:37:C6:AE:CB:17:8C:90:8B:6D:0F:24:8E:2B:A4:39:1C:D1:9C"},
  {"algorithm": "sha-512", "value": "12:8C:42:F8:42:75:1F:5B:66:3E:1C:7B:8E:7C:47:91:86:DC:76:E4:C0:6A:55:36:1A:0E:4D:8E:C5:A6:C1:0A:4E:D2:23:BA:57:B2:F8:57:C2:28:A0:88:56:FD:14:01:04:C4:D8:97:68:F0:6A:88:B6:0B:8F:34:66:D3:49:1E"}]})";

// The router's ICE credentials under mediasoup's JSON key names; in SDP the first two become the
// ice-ufrag and ice-pwd attributes. With iceLite true the router only answers connectivity checks,
// so the local end has to send them and take the controlling role. ICE requires at least 4
// characters in the fragment and 22 in the password: these have 16 and 32, those in kLocalOffer 4
// and 24. Keep the two pairs different, so that a description carrying the router's credentials
// can be told from one that repeats the offer's.
inline const char* kIceParameters =
    R"({"usernameFragment": "abcd1234abcd1234", "password": "0123456789abcdef0123456789abcdef", "iceLite": true})";
// A single candidate, still inside an array, so it has the same outer shape as the two-entry
// kRealIceCandidates. It matches the UDP entry of that list except that the host stands only under
// "ip", with no "address" key beside it. Together the two fixtures cover both forms, and a reader
// that relied on "address" alone would find no host here. There is no tcpType because that
// attribute belongs to TCP candidates. The loopback host and port 40000 are plain data for
// building a description; nothing in this header opens a socket.
inline const char* kIceCandidates =
    R"([{"foundation": "udpcandidate", "priority": 1076302079, "ip": "127.0.0.1", "port": 40000, "type": "host", "protocol": "udp"}])";
// Role "client" means the router starts the DTLS handshake and the local end acts as server; in
// SDP this is setup:active on the router's side. That fits kLocalOffer, whose setup:actpass lets
// the answering end take either role. With one sha-256 fingerprint there is no hash to choose,
// while kRealDtls covers a list of several. The value differs from the fingerprint in kLocalOffer,
// which belongs to the local end, so a description that mixed up the two ends would show it.
// Fingerprints stay an array even with one entry, as in kRealDtls.
inline const char* kDtlsClient = R"({"role": "client", "fingerprints": [{"algorithm": "sha-256", "value": "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99"}]})";

// A local offer with one audio and one video sender.
inline const char* kLocalOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Lx2m\r\n"
    "a=ice-pwd:Q5Yh3mF1o9GvO0xH8M0Yg2bB\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
    "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=sendonly\r\n"
    "a=msid:0 audiotrack\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=rtcp-fb:111 transport-cc\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=rtpmap:63 red/48000/2\r\n"
    "a=fmtp:63 111/111\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:13 CN/8000\r\n"
    "a=rtpmap:110 telephone-event/48000\r\n"
    "a=rtpmap:126 telephone-event/8000\r\n"
    "a=ssrc:1111 cname:cnameAB12\r\n"
    "a=ssrc:1111 msid:0 audiotrack\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 106 107 104 105 127 125\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Lx2m\r\n"
    "a=ice-pwd:Q5Yh3mF1o9GvO0xH8M0Yg2bB\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0\r\n"
    "a=setup:actpass\r\n"
    "a=mid:1\r\n"
    "a=extmap:14 urn:ietf:params:rtp-hdrext:toffset\r\n"
    "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
    "a=extmap:13 urn:3gpp:video-orientation\r\n"
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=extmap:5 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n"
    "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"
    "a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id\r\n"
    "a=sendonly\r\n"
    "a=msid:0 videotrack\r\n"
    "a=rtcp-mux\r\n"
    "a=rtcp-rsize\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 goog-remb\r\n"
    "a=rtcp-fb:96 transport-cc\r\n"
    "a=rtcp-fb:96 ccm fir\r\n"
    "a=rtcp-fb:96 nack\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=rtcp-fb:102 goog-remb\r\n"
    "a=rtcp-fb:102 transport-cc\r\n"
    "a=rtcp-fb:102 ccm fir\r\n"
    "a=rtcp-fb:102 nack\r\n"
    "a=rtcp-fb:102 nack pli\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
    "a=rtpmap:103 rtx/90000\r\n"
    "a=fmtp:103 apt=102\r\n"
    "a=rtpmap:106 H264/90000\r\n"
    "a=rtcp-fb:106 goog-remb\r\n"
    "a=rtcp-fb:106 transport-cc\r\n"
    "a=rtcp-fb:106 ccm fir\r\n"
    "a=rtcp-fb:106 nack\r\n"
    "a=rtcp-fb:106 nack pli\r\n"
    "a=fmtp:106 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:107 rtx/90000\r\n"
    "a=fmtp:107 apt=106\r\n"
    "a=rtpmap:104 H264/90000\r\n"
    "a=rtcp-fb:104 nack\r\n"
    "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f\r\n"
    "a=rtpmap:105 rtx/90000\r\n"
    "a=fmtp:105 apt=104\r\n"
    "a=rtpmap:127 H264/90000\r\n"
    "a=rtcp-fb:127 nack\r\n"
    "a=fmtp:127 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f\r\n"
    "a=rtpmap:125 rtx/90000\r\n"
    "a=fmtp:125 apt=127\r\n"
    "a=ssrc-group:FID 2222 3333\r\n"
    "a=ssrc:2222 cname:cnameAB12\r\n"
    "a=ssrc:2222 msid:0 videotrack\r\n"
    "a=ssrc:3333 cname:cnameAB12\r\n"
    "a=ssrc:3333 msid:0 videotrack\r\n";

}  // namespace msfixture
