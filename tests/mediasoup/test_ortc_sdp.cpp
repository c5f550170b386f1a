// Capability matching, the remote SDP for both transport directions and the RTP parameters
// read back from a local offer, on fixture capabilities and SDP.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <pc/session_description.h>
#include <p2p/base/transport_description.h>

#include "Fixtures.h"
#include "platform/mediasoup/Ortc.h"
#include "platform/mediasoup/Sdp.h"

using namespace mediasoup;

namespace {

// Text whose top level is not an object, such as "[]", gives an empty object, and arr() likewise
// gives an empty array for anything but an array.
QJsonObject obj(const char* text) { return QJsonDocument::fromJson(text).object(); }
QJsonArray arr(const char* text) { return QJsonDocument::fromJson(text).array(); }

// Uses EXPECT and an empty fallback because ASSERT needs a function that returns void. A fixture
// that fails to parse is recorded here, and the caller goes on with empty capabilities.
QJsonObject localCaps() {
    auto offer = sdp::parse(webrtc::SdpType::kOffer, msfixture::kLocalOffer);
    EXPECT_TRUE(offer);
    return offer ? sdp::rtpCapabilities(*offer) : QJsonObject();
}

// Normalising edits its argument in place, so the router's capabilities are copied first. In the
// result, "local" fields hold this build's payload types and parameters, and "remote" fields hold
// the router's.
QJsonObject extendedFor(const QJsonObject& routerIn) {
    QJsonObject router = routerIn;
    EXPECT_TRUE(ortc::normaliseRtpCapabilities(router));
    return ortc::extendedRtpCapabilities(localCaps(), router);
}

// Returns the first match in list order, or an empty object, which the callers read as "no codec
// of this kind matched".
QJsonObject codecOf(const QJsonObject& extended, const QString& kind) {
    for (const QJsonValue& v : extended.value("codecs").toArray())
        if (v.toObject().value("kind").toString() == kind) return v.toObject();
    return {};
}

// Keeps the first codec of the fixture, which the tables expect to be Opus with payload type 100,
// and replaces the rest. The fixture's header extensions stay as they are.
QJsonObject routerWithVideo(const QJsonArray& videoCodecs) {
    QJsonObject r = obj(msfixture::kRouterCaps);
    QJsonArray codecs{r.value("codecs").toArray().at(0)};
    for (const QJsonValue& v : videoCodecs) codecs.append(v);
    r["codecs"] = codecs;
    return r;
}

// The mode is a JSON number and the profile is text, the same types that the local capabilities
// are expected to have after parsing.
QJsonObject h264(int pt, const char* profile, int mode) {
    return QJsonObject{{"kind", "video"},
                       {"mimeType", "video/H264"},
                       {"clockRate", 90000},
                       {"preferredPayloadType", pt},
                       {"parameters", QJsonObject{{"packetization-mode", mode}, {"profile-level-id", profile}}},
                       {"rtcpFeedback", QJsonArray{QJsonObject{{"type", "nack"}, {"parameter", ""}}}}};
}

// The apt parameter names the payload type that this RTX codec repairs. It is passed separately so
// that a case can point it at a codec that is not in the list.
QJsonObject rtx(int pt, int apt) {
    return QJsonObject{{"kind", "video"},
                       {"mimeType", "video/rtx"},
                       {"clockRate", 90000},
                       {"preferredPayloadType", pt},
                       {"parameters", QJsonObject{{"apt", apt}}}};
}

}  // namespace

// Reads the fixture offer through localCaps() and checks one codec of each sort. The matching
// tests below build on these payload types.
TEST(MediasoupSdp, LocalCapabilitiesFromOffer) {
    const QJsonObject caps = localCaps();
    const QJsonArray codecs = caps.value("codecs").toArray();
    ASSERT_FALSE(codecs.isEmpty());
    QJsonObject opus, h264cb, rtx106;
    // H.264 and its RTX are picked by payload type, because the offer holds several H.264 variants
    // and the MIME type alone would not tell them apart. A codec that is not found stays an empty
    // object and fails the checks below.
    for (const QJsonValue& v : codecs) {
        const QJsonObject c = v.toObject();
        if (c.value("mimeType") == "audio/opus") opus = c;
        if (c.value("preferredPayloadType").toInt() == 106) h264cb = c;
        if (c.value("preferredPayloadType").toInt() == 107) rtx106 = c;
    }
    EXPECT_EQ(opus.value("channels").toInt(), 2);
    EXPECT_EQ(opus.value("preferredPayloadType").toInt(), 111);
    // isDouble() is true for a JSON number but not for the text "1", so this checks the conversion
    // and not just that the parameter is present.
    EXPECT_TRUE(opus.value("parameters").toObject().value("useinbandfec").isDouble());
    EXPECT_EQ(h264cb.value("mimeType").toString(), "video/H264");
    // profile-level-id stays text; numeric parameters become numbers
    EXPECT_EQ(h264cb.value("parameters").toObject().value("profile-level-id").toString(), "42e01f");
    EXPECT_EQ(h264cb.value("parameters").toObject().value("packetization-mode").toInt(-1), 1);
    EXPECT_EQ(h264cb.value("rtcpFeedback").toArray().size(), 5);
    // 107 must point at 106, the H.264 codec checked above; matching uses this link to pair the
    // two.
    EXPECT_EQ(rtx106.value("parameters").toObject().value("apt").toInt(), 106);
    // The flag makes an empty extension list fail, since the id check inside the loop would then
    // not run at all.
    bool audioMid = false;
    for (const QJsonValue& v : caps.value("headerExtensions").toArray()) {
        const QJsonObject e = v.toObject();
        if (e.value("kind") == "audio" && e.value("uri") == "urn:ietf:params:rtp-hdrext:sdes:mid") {
            audioMid = true;
            EXPECT_EQ(e.value("preferredId").toInt(), 4);
        }
    }
    EXPECT_TRUE(audioMid);
}

// Each row gives the router's codecs and the payload types expected on both sides. The local side
// is the same offer in every row, so a difference between rows comes from the router's list.
TEST(MediasoupOrtc, CodecMatchingTable) {
    struct Case {
        // "Local" numbers come from the fixture offer and "remote" ones from the router. The value
        // -1 stands for "absent" and cannot be mistaken for a payload type.
        const char* name;
        QJsonObject router;
        int audioLocal, audioRemote;     // -1: no audio
        int videoLocal, videoRemote;     // -1: no video
        int rtxLocal, rtxRemote;         // -1: no RTX
    };
    // QJsonArray and QJsonObject hand out copies, so the codec is taken out, changed and written
    // back at each level. Without the write-backs the fixture would stay stereo.
    QJsonObject opusMono = obj(msfixture::kRouterCaps);
    {
        QJsonArray c = opusMono.value("codecs").toArray();
        QJsonObject o = c[0].toObject();
        o["channels"] = 1;
        c[0] = o;
        opusMono["codecs"] = c;
    }
    const QJsonObject vp8{{"kind", "video"}, {"mimeType", "video/VP8"}, {"clockRate", 90000},
                          {"preferredPayloadType", 110}};
    const QJsonObject unknownVideo{{"kind", "video"}, {"mimeType", "video/XYZ9"}, {"clockRate", 90000},
                                   {"preferredPayloadType", 111}};
    // Has neither kind nor clockRate. A missing kind can be worked out from the MIME type, but
    // there is no clock rate to match on, so the entry must be skipped without failing the whole
    // list.
    const QJsonObject badClock{{"mimeType", "video/H264"}, {"preferredPayloadType", 112}};
    // In the first row Opus pairs local 111 with router 100, H.264 pairs 106 with 101, and its RTX
    // pairs 107 with 102. With mode 0 the same profile lands on local 104 and RTX 105 instead.
    // Profile 42001f lands on 102 and not on 106, because the middle byte with the constraint
    // flags differs from 42e01f. An RTX codec with apt 99 has no partner in the list, so both RTX
    // columns are -1.
    const Case cases[] = {
        {"router as the service has it", obj(msfixture::kRouterCaps), 111, 100, 106, 101, 107, 102},
        {"only high-profile H.264 gives no video", routerWithVideo({h264(101, "640c1f", 1), rtx(102, 101)}), 111,
         100, -1, -1, -1, -1},
        {"unknown codecs are skipped", routerWithVideo({unknownVideo, badClock, vp8}), 111, 100, 96, 110, -1, -1},
        {"packetization-mode 0 picks the mode 0 codec", routerWithVideo({h264(120, "42e01f", 0), rtx(121, 120)}),
         111, 100, 104, 120, 105, 121},
        {"baseline is not constrained baseline", routerWithVideo({h264(101, "42001f", 1)}), 111, 100, 102, 101, -1,
         -1},
        {"RTX without its partner is dropped", routerWithVideo({h264(101, "42e01f", 1), rtx(102, 99)}), 111, 100,
         106, 101, -1, -1},
        {"mono Opus does not match stereo Opus", opusMono, -1, -1, 106, 101, 107, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject ext = extendedFor(c.router);
        const QJsonObject a = codecOf(ext, "audio"), v = codecOf(ext, "video");
        // The emptiness test comes first because toInt() on a missing field gives 0, which is
        // itself a valid payload type.
        EXPECT_EQ(a.isEmpty() ? -1 : a.value("localPayloadType").toInt(), c.audioLocal);
        EXPECT_EQ(a.isEmpty() ? -1 : a.value("remotePayloadType").toInt(), c.audioRemote);
        EXPECT_EQ(v.isEmpty() ? -1 : v.value("localPayloadType").toInt(), c.videoLocal);
        EXPECT_EQ(v.isEmpty() ? -1 : v.value("remotePayloadType").toInt(), c.videoRemote);
        // One default covers two situations: a video codec without RTX, and no video codec at all,
        // where v is empty.
        EXPECT_EQ(v.value("localRtxPayloadType").toInt(-1), c.rtxLocal);
        EXPECT_EQ(v.value("remoteRtxPayloadType").toInt(-1), c.rtxRemote);
        // canSend() must agree with the table: a kind can be sent exactly when one of its codecs
        // matched.
        EXPECT_EQ(ortc::canSend("audio", ext), c.audioLocal >= 0);
        EXPECT_EQ(ortc::canSend("video", ext), c.videoLocal >= 0);
        // Checked for every row, although one row alone offers this codec: no codec unknown to the
        // local side may appear in the result.
        for (const QJsonValue& ec : ext.value("codecs").toArray())
            EXPECT_NE(ec.toObject().value("mimeType").toString(), "video/XYZ9");
    }
}

// Separates the two outcomes of normalising: a list that is missing or of the wrong type fails the
// call, while a bad entry within a proper list is just dropped.
TEST(MediasoupOrtc, RouterCapabilitiesThatCannotLoad) {
    // obj() turns "[]" into an empty object, so the third text reaches the function as a second
    // way to have no codecs.
    for (const char* text : {"{}", R"({"codecs": 5})", "[]"}) {
        QJsonObject caps = obj(text);
        EXPECT_FALSE(ortc::normaliseRtpCapabilities(caps)) << text;
    }
    // Three entries are bad, each in its own way: a MIME type without a slash, a kind that
    // contradicts the MIME type, and a clock rate given as text. The fourth has no kind but can
    // still be used. Of the extensions, the first has no preferredId and the second is not an
    // object.
    QJsonObject caps = obj(R"({"codecs": [{"mimeType": "opus", "clockRate": 48000, "preferredPayloadType": 1},
        {"mimeType": "audio/opus", "kind": "video", "clockRate": 48000, "preferredPayloadType": 2},
        {"mimeType": "audio/opus", "clockRate": "48000", "preferredPayloadType": 3},
        {"mimeType": "audio/opus", "clockRate": 48000, "preferredPayloadType": 4}],
        "headerExtensions": [{"kind": "audio", "uri": "x"}, 7]})");
    ASSERT_TRUE(ortc::normaliseRtpCapabilities(caps));
    ASSERT_EQ(caps.value("codecs").toArray().size(), 1);
    // Payload type 4 identifies the survivor as the last entry; the size check alone would also
    // accept one of the bad ones.
    EXPECT_EQ(caps.value("codecs").toArray()[0].toObject().value("preferredPayloadType").toInt(), 4);
    // The input names no channel count, so normalising fills in 1 for audio. Matching compares
    // channels, which means that a router must state 2 to match stereo Opus.
    EXPECT_EQ(caps.value("codecs").toArray()[0].toObject().value("channels").toInt(), 1);
    EXPECT_TRUE(caps.value("headerExtensions").toArray().isEmpty());
}

// Follows a header extension from the router's list into the extended capabilities, and from there
// into the receive capabilities and the sending parameters. Directions are turned round on the
// way, because the router's list is written from its own side.
TEST(MediasoupOrtc, HeaderExtensionsByUriAndDirection) {
    QJsonObject router = obj(msfixture::kRouterCaps);
    // Replaces the fixture's list. An entry without a direction counts as "sendrecv". "recvonly"
    // means that the router receives, so for this side the extension becomes "sendonly".
    router["headerExtensions"] = QJsonArray{
        QJsonObject{{"kind", "video"}, {"uri", "urn:ietf:params:rtp-hdrext:sdes:mid"}, {"preferredId", 1}},
        QJsonObject{{"kind", "video"},
                    {"uri", "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"},
                    {"preferredId", 4},
                    {"direction", "recvonly"}},
        QJsonObject{{"kind", "video"}, {"uri", "urn:ietf:params:rtp-hdrext:toffset"}, {"preferredId", 5},
                    {"direction", "sendonly"}},
        QJsonObject{{"kind", "video"}, {"uri", "urn:unknown"}, {"preferredId", 6}},
        // the local offer has audio-level for audio only
        QJsonObject{{"kind", "video"}, {"uri", "urn:ietf:params:rtp-hdrext:ssrc-audio-level"}, {"preferredId", 10}},
    };
    const QJsonObject ext = extendedFor(router);
    // sendId is the id in the local offer and recvId is the router's preferredId. The two ids may
    // differ for one URI, so mixing them up would label packets with the wrong extension.
    struct Row {
        const char* uri;
        const char* direction;  // nullptr: not matched
        int sendId, recvId;
        bool inRecvCaps, inSending;
    };
    // For abs-send-time the router says 4 and "recvonly", and the local offer says 2. The result
    // is "sendonly" with sendId 2 and recvId 4, so it belongs in the sending parameters and not in
    // the receive capabilities. For toffset, with the opposite direction, it is the other way
    // round.
    const Row rows[] = {
        {"urn:ietf:params:rtp-hdrext:sdes:mid", "sendrecv", 4, 1, true, true},
        {"http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "sendonly", 2, 4, false, true},
        {"urn:ietf:params:rtp-hdrext:toffset", "recvonly", 14, 5, true, false},
        {"urn:unknown", nullptr, 0, 0, false, false},
        {"urn:ietf:params:rtp-hdrext:ssrc-audio-level", nullptr, 0, 0, false, false},
    };
    const QJsonObject recv = ortc::recvRtpCapabilities(ext);
    const QJsonObject sending = ortc::sendingRtpParameters("video", ext);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.uri);
        QJsonObject found;
        // Comparing the URI is enough here, because each router entry above is for video and no
        // URI occurs twice.
        for (const QJsonValue& v : ext.value("headerExtensions").toArray())
            if (v.toObject().value("uri") == r.uri) found = v.toObject();
        if (!r.direction) {
            EXPECT_TRUE(found.isEmpty());
        } else {
            EXPECT_EQ(found.value("direction").toString(), r.direction);
            EXPECT_EQ(found.value("sendId").toInt(), r.sendId);
            EXPECT_EQ(found.value("recvId").toInt(), r.recvId);
        }
        // Presence is recorded and compared after the loops, so both an extension that is missing
        // and one that should have been left out are caught.
        bool inRecv = false, inSend = false;
        // Receive capabilities describe what the router will send, so they must carry the router's
        // id.
        for (const QJsonValue& v : recv.value("headerExtensions").toArray())
            if (v.toObject().value("uri") == r.uri) {
                inRecv = true;
                EXPECT_EQ(v.toObject().value("preferredId").toInt(), r.recvId);
            }
        // Sending parameters describe packets made here, so they must carry the local offer's id.
        for (const QJsonValue& v : sending.value("headerExtensions").toArray())
            if (v.toObject().value("uri") == r.uri) {
                inSend = true;
                EXPECT_EQ(v.toObject().value("id").toInt(), r.sendId);
            }
        EXPECT_EQ(inRecv, r.inRecvCaps);
        EXPECT_EQ(inSend, r.inSending);
    }
}

// What the router later sends is numbered by the router, so the receive capabilities must hold
// 100, 101 and 102 and not the local 111, 106 and 107.
TEST(MediasoupOrtc, RecvCapabilitiesCarryRouterPayloadTypes) {
    const QJsonObject recv = ortc::recvRtpCapabilities(extendedFor(obj(msfixture::kRouterCaps)));
    QStringList seen;
    for (const QJsonValue& v : recv.value("codecs").toArray()) {
        const QJsonObject c = v.toObject();
        seen << QStringLiteral("%1:%2").arg(c.value("mimeType").toString()).arg(c.value("preferredPayloadType").toInt());
        if (c.value("mimeType") == "video/rtx") {
            // The apt value has to be renumbered together with the codec: 101 is the router's
            // H.264, while the local offer's RTX points at 106.
            EXPECT_EQ(c.value("parameters").toObject().value("apt").toInt(), 101);
        }
        if (c.value("mimeType") == "video/H264") {
            EXPECT_EQ(c.value("parameters").toObject().value("packetization-mode").toInt(), 1);
        }
    }
    // Comparing the complete list checks order and numbering and also that no unmatched codec was
    // added.
    EXPECT_EQ(seen, QStringList({"audio/opus:100", "video/H264:101", "video/rtx:102"}));
}

// Sending parameters are made in two steps: codecs and extensions come from the matched
// capabilities, then mid, SSRCs and cname are read from the local offer. Each row runs both steps
// for one section.
TEST(MediasoupSdp, SendParametersFromLocalOffer) {
    auto offer = sdp::parse(webrtc::SdpType::kOffer, msfixture::kLocalOffer);
    ASSERT_TRUE(offer);
    struct Case {
        const char* mid;
        const char* kind;
        QJsonObject router;
        // SSRCs are unsigned 32-bit numbers that may not fit an int, and JSON numbers are doubles,
        // so they are compared as doubles.
        double ssrc, rtxSsrc;  // rtxSsrc 0: no RTX stream announced
        QStringList codecs;
    };
    // Mid "0" is the audio section of the fixture offer and "1" the video section. The second and
    // third rows read the same video section; the one difference is whether the router offers RTX.
    const Case cases[] = {
        {"0", "audio", obj(msfixture::kRouterCaps), 1111, 0, {"audio/opus:111"}},
        {"1", "video", obj(msfixture::kRouterCaps), 2222, 3333, {"video/H264:106", "video/rtx:107"}},
        // the offer still pairs an RTX stream, but the answer will not carry RTX
        {"1", "video", routerWithVideo({h264(101, "42e01f", 1)}), 2222, 0, {"video/H264:106"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mid) + " " + std::to_string(c.codecs.size()));
        const QJsonObject ext = extendedFor(c.router);
        QJsonObject params = ortc::sendingRtpParameters(c.kind, ext);
        // Reduced before the offer is read, so that the parameters hold just the chosen codec and
        // its RTX. In the third row no RTX codec is left, and the encoding must then not announce
        // SSRC 3333 even though the offer has it.
        params["codecs"] = ortc::reduceCodecs(params.value("codecs").toArray());
        ASSERT_TRUE(sdp::fillSendParameters(*offer, c.mid, params));
        EXPECT_EQ(params.value("mid").toString(), c.mid);
        const QJsonObject enc = params.value("encodings").toArray().at(0).toObject();
        EXPECT_EQ(enc.value("ssrc").toDouble(), c.ssrc);
        EXPECT_EQ(enc.value("rtx").toObject().value("ssrc").toDouble(), c.rtxSsrc);
        // The line above reads a missing "rtx" as 0, so this one makes sure that the key is really
        // absent and not present with a zero SSRC.
        EXPECT_EQ(enc.contains("rtx"), c.rtxSsrc > 0);
        EXPECT_EQ(params.value("rtcp").toObject().value("cname").toString(), "cnameAB12");
        QStringList codecs;
        for (const QJsonValue& v : params.value("codecs").toArray())
            codecs << QStringLiteral("%1:%2").arg(v.toObject().value("mimeType").toString()).arg(v.toObject().value("payloadType").toInt());
        EXPECT_EQ(codecs, c.codecs);
    }
    QJsonObject params;
    // The offer has no section "7", so the call has to report failure and not return parameters
    // without a mid or SSRC.
    EXPECT_FALSE(sdp::fillSendParameters(*offer, "7", params));

    // The role is the one passed in, while the fingerprint is read from the offer.
    const QJsonObject dtls = sdp::dtlsParameters(*offer, "server");
    EXPECT_EQ(dtls.value("role").toString(), "server");
    const QJsonObject fp = dtls.value("fingerprints").toArray().at(0).toObject();
    EXPECT_EQ(fp.value("algorithm").toString(), "sha-256");
    EXPECT_TRUE(fp.value("value").toString().startsWith("12:34:56"));
}

// Codec options are written into two descriptions of the same codec. In SDP, sprop-stereo
// announces what the sender will send, and stereo states what the receiver wants, so the same
// option takes a different name in the offer and in the answer.
TEST(MediasoupSdp, CodecOptionsGoToOfferAndAnswer) {
    const QJsonObject ext = extendedFor(obj(msfixture::kRouterCaps));
    QJsonObject offer = ortc::sendingRtpParameters("audio", ext);
    QJsonObject answer = ortc::sendingRemoteRtpParameters("audio", ext);
    // Changes both objects in place. Payload types stay as they are; the options end up in the
    // parameters of the Opus codec.
    sdp::applyCodecOptions(offer, answer, obj(R"({"opusStereo": true, "opusDtx": true, "opusFec": false})"));
    const QJsonObject op = offer.value("codecs").toArray()[0].toObject().value("parameters").toObject();
    const QJsonObject ap = answer.value("codecs").toArray()[0].toObject().value("parameters").toObject();
    EXPECT_EQ(op.value("sprop-stereo").toInt(), 1);
    EXPECT_EQ(op.value("usedtx").toInt(), 1);
    // The default of -1 matters here: FEC must be switched off by an explicit 0, and a missing
    // parameter would otherwise also read as 0.
    EXPECT_EQ(op.value("useinbandfec").toInt(-1), 0);
    EXPECT_EQ(ap.value("stereo").toInt(), 1);
    EXPECT_EQ(ap.value("usedtx").toInt(), 1);
    EXPECT_EQ(ap.value("useinbandfec").toInt(-1), 0);
    EXPECT_FALSE(ap.contains("sprop-stereo"));

    // The Opus option is passed along with a video option on purpose: the video codec must take
    // the start bitrate and ignore the stereo setting.
    QJsonObject vOffer = ortc::sendingRtpParameters("video", ext);
    QJsonObject vAnswer = ortc::sendingRemoteRtpParameters("video", ext);
    sdp::applyCodecOptions(vOffer, vAnswer, obj(R"({"opusStereo": true, "videoGoogleStartBitrate": 1000})"));
    const QJsonObject vp = vAnswer.value("codecs").toArray()[0].toObject().value("parameters").toObject();
    EXPECT_EQ(vp.value("x-google-start-bitrate").toInt(), 1000);
    EXPECT_FALSE(vp.contains("stereo"));
}

// On the send transport the local side makes the offer, and RemoteSdp writes the answer in the
// router's name. The answer is checked both as text and after WebRTC has parsed it.
TEST(MediasoupSdp, RemoteAnswerForSendTransport) {
    auto offer = sdp::parse(webrtc::SdpType::kOffer, msfixture::kLocalOffer);
    ASSERT_TRUE(offer);
    const QJsonObject ext = extendedFor(obj(msfixture::kRouterCaps));
    // The setup text and the role must agree: "active" has the remote side start the DTLS
    // handshake, and "passive" has it wait.
    struct Case {
        const char* setup;
        bool iceLite;
        cricket::ConnectionRole role;
    };
    const Case cases[] = {
        {"active", true, cricket::CONNECTIONROLE_ACTIVE},
        {"passive", true, cricket::CONNECTIONROLE_PASSIVE},
        {"passive", false, cricket::CONNECTIONROLE_PASSIVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setup) + (c.iceLite ? " lite" : " full"));
        // Parsed afresh in every round, so the iceLite value of one case does not carry over to
        // the next.
        QJsonObject ice = obj(msfixture::kIceParameters);
        ice["iceLite"] = c.iceLite;
        sdp::RemoteSdp remote;
        QString error;
        ASSERT_TRUE(remote.setTransport(ice, arr(msfixture::kIceCandidates), obj(msfixture::kDtlsClient), &error))
            << error.toStdString();
        remote.setSetup(c.setup);
        // The sections go in with audio as mid "0" and video as mid "1", the order of the fixture
        // offer. An SDP answer has to list its sections in the order of the offer.
        for (const char* kind : {"audio", "video"}) {
            // These parameters pair the local payload types with the router's side of the codec.
            // The answer replies to the local offer, so it has to use the offer's numbers, as in
            // "a=fmtp:111" below.
            QJsonObject a = ortc::sendingRemoteRtpParameters(kind, ext);
            a["codecs"] = ortc::reduceCodecs(a.value("codecs").toArray());
            QJsonObject o = ortc::sendingRtpParameters(kind, ext);
            // The o object is needed just because the function fills both sides; only a goes into
            // the answer.
            sdp::applyCodecOptions(o, a, obj(R"({"opusStereo": true})"));
            remote.sendSection(QString(kind) == "audio" ? "0" : "1", kind, a);
        }
        const std::string text = remote.text();
        std::string perr;
        auto answer = sdp::parse(webrtc::SdpType::kAnswer, text, &perr);
        ASSERT_TRUE(answer) << perr << "\n" << text;
        // Compares presence with the flag, so the line must be there for a lite router and must be
        // missing for a full one.
        EXPECT_EQ(text.find("a=ice-lite\r\n") != std::string::npos, c.iceLite);
        EXPECT_NE(text.find("a=fmtp:111 stereo=1"), std::string::npos) << text;
        EXPECT_NE(text.find("a=group:BUNDLE 0 1"), std::string::npos);
        const auto* desc = answer->description();
        ASSERT_EQ(desc->contents().size(), 2u);
        // Reading the first transport is enough, because both sections are bundled onto one
        // transport.
        EXPECT_EQ(desc->transport_infos().front().description.connection_role, c.role);
        EXPECT_EQ(desc->transport_infos().front().description.ice_ufrag, "abcd1234abcd1234");
        EXPECT_EQ(answer->candidates(0)->count(), 1u);
        const auto* video = desc->contents()[1].media_description()->as_video();
        ASSERT_TRUE(video);
        // The answer speaks for the router, which receives what this side sends.
        EXPECT_EQ(video->direction(), webrtc::RtpTransceiverDirection::kRecvOnly);
        // Two codecs are left after the reduction: H.264 under the offer's 106, and its RTX.
        ASSERT_EQ(video->codecs().size(), 2u);
        EXPECT_EQ(video->codecs()[0].id, 106);
        EXPECT_EQ(video->codecs()[1].name, "rtx");
        // REMB stays: abs-send-time is negotiated, transport-cc is not
        bool remb = false;
        for (const auto& fb : video->codecs()[0].feedback_params.params()) remb |= fb.id() == "goog-remb";
        EXPECT_TRUE(remb);
    }
}

// On the receive transport the roles are reversed: RemoteSdp writes the offer in the router's
// name, one section per consumer, and the payload types are the router's own.
TEST(MediasoupSdp, RemoteOfferForRecvTransport) {
    sdp::RemoteSdp remote;
    QString error;
    ASSERT_TRUE(remote.setTransport(obj(msfixture::kIceParameters), arr(msfixture::kIceCandidates),
                                    obj(msfixture::kDtlsClient), &error));
    remote.setSetup("active");
    const QJsonObject video = obj(R"({"mid": "0",
        "codecs": [{"mimeType": "video/H264", "payloadType": 101, "clockRate": 90000,
                    "parameters": {"packetization-mode": 1, "profile-level-id": "42e01f"},
                    "rtcpFeedback": [{"type": "nack", "parameter": "pli"}]},
                   {"mimeType": "video/rtx", "payloadType": 102, "clockRate": 90000, "parameters": {"apt": 101}}],
        "headerExtensions": [{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 1}],
        "encodings": [{"ssrc": 5000, "rtx": {"ssrc": 5001}}],
        "rtcp": {"cname": "router-cname", "reducedSize": true}})");
    const QJsonObject audio = obj(R"({"mid": "1",
        "codecs": [{"mimeType": "audio/opus", "payloadType": 100, "clockRate": 48000, "channels": 2}],
        "encodings": [{"ssrc": 6000}], "rtcp": {"cname": "router-cname"}})");
    ASSERT_TRUE(remote.recvSection("0", "video", video, "router-cname", "consumer-v", &error)) << error.toStdString();
    ASSERT_TRUE(remote.recvSection("1", "audio", audio, "router-cname", "consumer-a", &error)) << error.toStdString();
    // Mid "1" is already taken, so the call must fail. The count of two sections below also shows
    // that it left nothing behind.
    EXPECT_FALSE(remote.recvSection("1", "audio", audio, "router-cname", "again", &error));

    std::string perr;
    auto offer = sdp::parse(webrtc::SdpType::kOffer, remote.text(), &perr);
    ASSERT_TRUE(offer) << perr;
    const auto* desc = offer->description();
    ASSERT_EQ(desc->contents().size(), 2u);
    EXPECT_EQ(desc->transport_infos().front().description.connection_role, cricket::CONNECTIONROLE_ACTIVE);
    const auto* v = desc->contents()[0].media_description();
    EXPECT_EQ(v->direction(), webrtc::RtpTransceiverDirection::kSendOnly);
    ASSERT_EQ(v->streams().size(), 1u);
    EXPECT_EQ(v->streams()[0].first_ssrc(), 5000u);
    // GetFidSsrc() looks up the RTX SSRC that an ssrc-group of type FID pairs with the primary
    // one. Here 5000 must lead to 5001; without the pairing, the RTX packets could not be tied to
    // their video.
    uint32_t fid = 0;
    EXPECT_TRUE(v->streams()[0].GetFidSsrc(5000, &fid));
    EXPECT_EQ(fid, 5001u);
    EXPECT_EQ(v->streams()[0].cname, "router-cname");
    EXPECT_EQ(v->rtp_header_extensions().size(), 1u);
    const auto* a = desc->contents()[1].media_description()->as_audio();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->codecs()[0].channels, 2u);

    // A closed section keeps its place, because SDP sections are matched by position and later
    // ones must not move up. It stays at index 0 and just turns inactive.
    remote.disableSection("0");
    auto after = sdp::parse(webrtc::SdpType::kOffer, remote.text(), &perr);
    ASSERT_TRUE(after) << perr;
    EXPECT_EQ(after->description()->contents()[0].media_description()->direction(),
              webrtc::RtpTransceiverDirection::kInactive);
}

// The probation stream takes the video consumer's media codec (never its RTX) under its own
// payload type, with the consumer's header extensions, its own SSRC, mid and cname; beside
// the consumer's section it is a second stream the router sends.
TEST(MediasoupOrtc, ProbatorParametersFromTheVideoConsumer) {
    // This local object hides the h264() helper inside the test, so the codec is written out in
    // full.
    const QJsonObject h264 = obj(R"({"mimeType": "video/H264", "payloadType": 101, "clockRate": 90000,
        "parameters": {"packetization-mode": 1, "profile-level-id": "42e01f"},
        "rtcpFeedback": [{"type": "transport-cc", "parameter": ""}]})");
    const QJsonObject rtxCodec = obj(R"({"mimeType": "video/rtx", "payloadType": 102, "clockRate": 90000,
        "parameters": {"apt": 101}})");
    const QJsonArray exts = arr(R"([{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 1},
        {"uri": "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01", "id": 5}])");
    // Builds a consumer whose codec list alone varies. The RTX SSRC 5001 is always present, to
    // show that it does not reach the probation stream.
    auto consumer = [&](const QJsonArray& codecs) {
        return QJsonObject{{"mid", "0"},
                           {"codecs", codecs},
                           {"headerExtensions", exts},
                           {"encodings", arr(R"([{"ssrc": 5000, "rtx": {"ssrc": 5001}}])")},
                           {"rtcp", obj(R"({"cname": "router-cname", "reducedSize": true})")}};
    };
    // The expected codec is a copy of the consumer's with one change, payload type 127 in place of
    // 101. Two codecs under one number would clash, since both sections share a transport.
    QJsonObject probe = h264;
    probe["payloadType"] = 127;
    const QJsonObject expected{{"mid", "probator"},
                               {"codecs", QJsonArray{probe}},
                               {"headerExtensions", exts},
                               {"encodings", arr(R"([{"ssrc": 1234}])")},
                               {"rtcp", obj(R"({"cname": "probator"})")}};
    struct Case {
        const char* name;
        QJsonArray codecs;
        bool made;
    };
    // With RTX first the result must be the same as with H.264 first, so the function may not
    // simply take the first entry. Without a media codec it returns an empty object.
    const Case cases[] = {{"media codec first", {h264, rtxCodec}, true},
                          {"RTX first", {rtxCodec, h264}, true},
                          {"RTX only", {rtxCodec}, false},
                          {"no codecs", {}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject p = ortc::probatorRtpParameters(consumer(c.codecs));
        // Compares the whole object, so a field too many, such as a copied reducedSize or RTX
        // SSRC, fails as well.
        EXPECT_EQ(p, c.made ? expected : QJsonObject()) << QJsonDocument(p).toJson().toStdString();
    }

    sdp::RemoteSdp remote;
    QString error;
    ASSERT_TRUE(remote.setTransport(obj(msfixture::kIceParameters), arr(msfixture::kIceCandidates),
                                    obj(msfixture::kDtlsClient), &error));
    // The consumer's section goes in first, so the probation section has to stand beside it in the
    // same offer, at index 1.
    ASSERT_TRUE(remote.recvSection("0", "video", consumer({h264, rtxCodec}), "router-cname", "consumer-v", &error));
    ASSERT_TRUE(remote.recvSection("probator", "video", expected, "probator", "probator", &error))
        << error.toStdString();
    std::string perr;
    auto offer = sdp::parse(webrtc::SdpType::kOffer, remote.text(), &perr);
    ASSERT_TRUE(offer) << perr;
    const auto& contents = offer->description()->contents();
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents[1].name, "probator");
    const auto* v = contents[1].media_description()->as_video();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->direction(), webrtc::RtpTransceiverDirection::kSendOnly);
    ASSERT_EQ(v->codecs().size(), 1u);
    EXPECT_EQ(v->codecs()[0].id, 127);
    EXPECT_EQ(v->codecs()[0].name, "H264");
    ASSERT_EQ(v->streams().size(), 1u);
    // Compares the full SSRC list: a second entry would mean that an RTX stream had been added.
    EXPECT_EQ(v->streams()[0].ssrcs, std::vector<uint32_t>{1234});
    EXPECT_EQ(v->streams()[0].cname, "probator");
    EXPECT_EQ(v->rtp_header_extensions().size(), 2u);
}

// Values from the router end up in SDP lines: nothing may add a line of its own.
TEST(MediasoupSdp, RouterValuesCannotInjectLines) {
    // Bad input is handled in two ways. Values that a section cannot do without, such as ICE
    // credentials, MIME type or cname, make the call fail, while optional ones such as a codec
    // parameter, a feedback type or an extension are left out.
    QString error;
    struct TransportCase {
        const char* name;
        const char* ice;
        const char* candidates;
        const char* dtls;
        bool ok;
    };
    // The first row uses the plain fixtures and must pass. Each later row changes one argument, so
    // a failure there is due to that value. The four candidates are unusable for different
    // reasons: a line break in the address, a space in the foundation, a port above 65535, and an
    // unsupported protocol. With none left, the transport is refused.
    const TransportCase transports[] = {
        {"fixture", msfixture::kIceParameters, msfixture::kIceCandidates, msfixture::kDtlsClient, true},
        {"ufrag with a line break", R"({"usernameFragment": "ab\r\na=ice-lite", "password": "0123456789abcdef0123"})",
         msfixture::kIceCandidates, msfixture::kDtlsClient, false},
        {"no password", R"({"usernameFragment": "abcd"})", msfixture::kIceCandidates, msfixture::kDtlsClient, false},
        {"only unusable candidates", msfixture::kIceParameters,
         R"([{"foundation": "x", "priority": 1, "ip": "127.0.0.1\r\na=x", "port": 1, "protocol": "udp"},
             {"foundation": "x y", "priority": 1, "ip": "127.0.0.1", "port": 1, "protocol": "udp"},
             {"foundation": "x", "priority": 1, "ip": "127.0.0.1", "port": 70000, "protocol": "udp"},
             {"foundation": "x", "priority": 1, "ip": "127.0.0.1", "port": 1, "protocol": "sctp"}])",
         msfixture::kDtlsClient, false},
        {"fingerprint not hex", msfixture::kIceParameters, msfixture::kIceCandidates,
         R"({"role": "client", "fingerprints": [{"algorithm": "sha-256", "value": "AA:BB\r\na=setup:passive"}]})",
         false},
    };
    for (const TransportCase& t : transports) {
        sdp::RemoteSdp remote;
        EXPECT_EQ(remote.setTransport(obj(t.ice), arr(t.candidates), obj(t.dtls), &error), t.ok) << t.name;
    }

    sdp::RemoteSdp remote;
    ASSERT_TRUE(remote.setTransport(obj(msfixture::kIceParameters), arr(msfixture::kIceCandidates),
                                    obj(msfixture::kDtlsClient), &error));
    // New ICE parameters may arrive after setTransport(), so this path has to check them too; the
    // username fragment here contains a space.
    EXPECT_FALSE(remote.updateIceParameters(obj(R"({"usernameFragment": "a b", "password": "x"})")));
    // In order: a line break in the MIME type, an audio codec in a video section, a payload type
    // above the 7-bit limit of 127, no encoding to take an SSRC from, and a line break in the
    // cname.
    const char* badConsumers[] = {
        R"({"codecs": [{"mimeType": "video/H264\r\na=x", "payloadType": 101, "clockRate": 90000}], "encodings": [{"ssrc": 1}]})",
        R"({"codecs": [{"mimeType": "audio/opus", "payloadType": 100, "clockRate": 48000}], "encodings": [{"ssrc": 1}]})",
        R"({"codecs": [{"mimeType": "video/H264", "payloadType": 300, "clockRate": 90000}], "encodings": [{"ssrc": 1}]})",
        R"({"codecs": [{"mimeType": "video/H264", "payloadType": 101, "clockRate": 90000}], "encodings": []})",
        R"({"codecs": [{"mimeType": "video/H264", "payloadType": 101, "clockRate": 90000}], "encodings": [{"ssrc": 1}],
            "rtcp": {"cname": "a\r\na=x"}})",
    };
    // Every attempt uses mid "0". A refused section must not reserve its mid, or the valid call
    // with "0" further down would fail as a duplicate.
    for (const char* c : badConsumers) EXPECT_FALSE(remote.recvSection("0", "video", obj(c), "s", "t", &error)) << c;
    // A bad parameter value is left out, the section still stands.
    const QJsonObject sneaky = obj(R"({"codecs": [{"mimeType": "video/H264", "payloadType": 101, "clockRate": 90000,
        "parameters": {"packetization-mode": 1, "x": "1\r\na=inactive"}, "rtcpFeedback": [{"type": "nack\r\na=y"}]}],
        "headerExtensions": [{"uri": "urn:a\r\na=z", "id": 3}], "encodings": [{"ssrc": 1}]})");
    ASSERT_TRUE(remote.recvSection("0", "video", sneaky, "s", "t", &error));
    const std::string text = remote.text();
    // The texts searched for are what would follow each embedded line break, so a hit would mean
    // that a router value had started a line of its own.
    EXPECT_EQ(text.find("a=inactive"), std::string::npos);
    EXPECT_EQ(text.find("a=y"), std::string::npos);
    EXPECT_EQ(text.find("a=z"), std::string::npos);
    // The line break belongs to the search text: it proves that the fmtp line ends after
    // packetization-mode and that no part of parameter "x" was kept.
    EXPECT_NE(text.find("a=fmtp:101 packetization-mode=1\r\n"), std::string::npos);
    EXPECT_TRUE(sdp::parse(webrtc::SdpType::kOffer, text));
}

// After matching, the router's side of an H.264 codec carries the level the answer settles
// on, so the remote answer's fmtp and the producer's parameters name the same level.
TEST(MediasoupOrtc, NegotiatedH264LevelReachesBothSides) {
    // Extends the h264() helper with level-asymmetry-allowed, which tells whether the two
    // directions may use different levels. The nested parameters are a copy and have to be written
    // back.
    auto h264Asym = [](const char* profile, int asymmetry) {
        QJsonObject c = h264(101, profile, 1);
        QJsonObject p = c.value("parameters").toObject();
        p["level-asymmetry-allowed"] = asymmetry;
        c["parameters"] = p;
        return c;
    };
    struct Case {
        const char* name;
        QJsonObject codec;
        int localPt;
        const char* level;  // negotiated profile-level-id on both sides
    };
    // The last byte of profile-level-id is ten times the level: 1f is 31 or level 3.1, 34 is 52 or
    // level 5.2, and 0a is 10 or level 1.0. Without asymmetry the lower level wins, so 5.2 against
    // 3.1 gives 3.1, and 1.0 against 3.1 gives 1.0. With asymmetry this side's level stands, so
    // the router's 1.0 still gives 3.1. Main profile pairs with local 127.
    const Case cases[] = {
        {"same level", h264Asym("42e01f", 1), 106, "42e01f"},
        {"main above this build's level", h264Asym("4d0032", 1), 127, "4d001f"},
        {"higher level without asymmetry", h264Asym("42e034", 0), 106, "42e01f"},
        {"lower level without asymmetry", h264Asym("42e00a", 0), 106, "42e00a"},
        {"lower level with asymmetry", h264Asym("42e00a", 1), 106, "42e01f"},
    };
    auto offer = sdp::parse(webrtc::SdpType::kOffer, msfixture::kLocalOffer);
    ASSERT_TRUE(offer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject ext = extendedFor(routerWithVideo({c.codec, rtx(102, 101)}));
        const QJsonObject v = codecOf(ext, "video");
        ASSERT_FALSE(v.isEmpty());
        EXPECT_EQ(v.value("localPayloadType").toInt(), c.localPt);
        // Both copies must be rewritten, since the sending parameters and the remote answer are
        // made from different ones.
        EXPECT_EQ(v.value("localParameters").toObject().value("profile-level-id").toString(), c.level);
        EXPECT_EQ(v.value("remoteParameters").toObject().value("profile-level-id").toString(), c.level);

        QJsonObject sending = ortc::sendingRtpParameters("video", ext);
        QJsonObject answer = ortc::sendingRemoteRtpParameters("video", ext);
        sending["codecs"] = ortc::reduceCodecs(sending.value("codecs").toArray());
        answer["codecs"] = ortc::reduceCodecs(answer.value("codecs").toArray());
        sdp::RemoteSdp remote;
        QString error;
        ASSERT_TRUE(remote.setTransport(obj(msfixture::kIceParameters), arr(msfixture::kIceCandidates),
                                        obj(msfixture::kDtlsClient), &error));
        remote.setSetup("active");
        // Video is the one section added, so it is found at index 0 after parsing although its mid
        // is "1".
        remote.sendSection("1", "video", answer);
        const std::string text = remote.text();
        // The text check shows what is written, and the parsed check below shows that WebRTC reads
        // the same level back from the first codec.
        EXPECT_NE(text.find(QStringLiteral("profile-level-id=%1").arg(c.level).toStdString()), std::string::npos)
            << text;
        auto parsed = sdp::parse(webrtc::SdpType::kAnswer, text);
        ASSERT_TRUE(parsed);
        const auto* video = parsed->description()->contents()[0].media_description()->as_video();
        ASSERT_TRUE(video);
        std::string level;
        EXPECT_TRUE(video->codecs()[0].GetParam("profile-level-id", &level));
        EXPECT_EQ(level, c.level);
        // The producer's parameters go to the router, so they must name the level that the answer
        // gives to the local encoder.
        EXPECT_EQ(sending.value("codecs").toArray()[0].toObject().value("parameters").toObject().value("profile-level-id"),
                  c.level);
    }
}

// Matching against a production router's capabilities: its codec order, RTX per codec, Opus
// feedback and header extensions with their directions.
TEST(MediasoupOrtc, ProductionRouterCapabilities) {
    QJsonObject local = localCaps();
    // Taken before NACK is added, as the baseline for the feedback comparison below.
    const QJsonObject plain = extendedFor(obj(msfixture::kRealRouterCaps));
    // Changes the capabilities in place. The second call must find the entry already there; a
    // duplicate would show up in the exact feedback list below.
    ortc::addNackSupportForOpus(local);
    ortc::addNackSupportForOpus(local);  // once only
    QJsonObject router = obj(msfixture::kRealRouterCaps);
    ASSERT_TRUE(ortc::normaliseRtpCapabilities(router));
    // extendedFor() reads the local capabilities afresh and would lose the added NACK, so the two
    // steps are done by hand here.
    const QJsonObject ext = ortc::extendedRtpCapabilities(local, router);

    QStringList codecs;
    for (const QJsonValue& v : ext.value("codecs").toArray()) {
        const QJsonObject c = v.toObject();
        // Written as MIME type, local/router payload type, then local/router RTX payload type,
        // with -1 for no RTX. "video/VP8:96/101:97/102" thus means 96 here is 101 at the router,
        // and RTX 97 here is 102 there.
        codecs << QStringLiteral("%1:%2/%3:%4/%5")
                      .arg(c.value("mimeType").toString())
                      .arg(c.value("localPayloadType").toInt())
                      .arg(c.value("remotePayloadType").toInt())
                      .arg(c.value("localRtxPayloadType").toInt(-1))
                      .arg(c.value("remoteRtxPayloadType").toInt(-1));
    }
    EXPECT_EQ(codecs, QStringList({"audio/opus:111/100:-1/-1", "video/VP8:96/101:97/102", "video/H264:127/103:125/104",
                                   "video/H264:106/105:107/106"}));

    // Joins type and parameter as in an SDP line, for example "nack pli"; trimmed() removes the
    // space left by an empty parameter.
    auto feedbackOf = [](const QJsonObject& extended, const QString& kind) {
        QStringList out;
        for (const QJsonValue& v : codecOf(extended, kind).value("rtcpFeedback").toArray())
            out << (v.toObject().value("type").toString() + " " + v.toObject().value("parameter").toString()).trimmed();
        return out;
    };
    // Feedback survives matching when both sides list it. The router alone having NACK is not
    // enough, which is why the local capabilities need the addition.
    EXPECT_EQ(feedbackOf(plain, "audio"), QStringList({"transport-cc"}));
    EXPECT_EQ(feedbackOf(ext, "audio"), QStringList({"transport-cc", "nack"}));
    // NACK must also reach the receive capabilities, because they tell the router what feedback
    // this side can send for Opus.
    bool recvNack = false;
    for (const QJsonValue& v : ortc::recvRtpCapabilities(ext).value("codecs").toArray())
        if (v.toObject().value("mimeType") == "audio/opus")
            for (const QJsonValue& f : v.toObject().value("rtcpFeedback").toArray())
                recvNack |= f.toObject().value("type") == "nack";
    EXPECT_TRUE(recvNack);

    // As in the smaller extension test, sendId is the local id and recvId the router's. The kind
    // is part of the row because a URI can match for one kind and not for the other, as
    // playout-delay does.
    struct Row {
        const char* kind;
        const char* uri;
        const char* direction;  // nullptr: this build does not offer it
        int sendId, recvId;
    };
    const Row rows[] = {
        {"audio", "urn:ietf:params:rtp-hdrext:sdes:mid", "sendrecv", 4, 1},
        {"video", "urn:ietf:params:rtp-hdrext:sdes:mid", "sendrecv", 4, 1},
        {"video", "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", "sendonly", 10, 2},
        {"video", "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id", "sendonly", 11, 3},
        {"audio", "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "sendrecv", 2, 4},
        {"video", "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "sendrecv", 2, 4},
        {"audio", "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01", "sendonly", 3, 5},
        {"video", "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01", "sendrecv", 3, 5},
        {"audio", "urn:ietf:params:rtp-hdrext:ssrc-audio-level", "sendrecv", 1, 10},
        {"video", "urn:3gpp:video-orientation", "sendrecv", 13, 11},
        {"video", "urn:ietf:params:rtp-hdrext:toffset", "sendrecv", 14, 12},
        {"audio", "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time", nullptr, 0, 0},
        {"video", "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time", nullptr, 0, 0},
        {"audio", "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay", nullptr, 0, 0},
        {"video", "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay", "sendrecv", 5, 14},
    };
    // Counts the rows that expect a match, 12 of the 15. Comparing this with the size of the list
    // afterwards catches an extension that was matched but has no row here.
    int matched = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " " + r.uri);
        QJsonObject found;
        // Both URI and kind are compared, since most URIs occur once for audio and once for video,
        // at times with different directions.
        for (const QJsonValue& v : ext.value("headerExtensions").toArray())
            if (v.toObject().value("uri") == r.uri && v.toObject().value("kind") == r.kind) found = v.toObject();
        if (!r.direction) {
            EXPECT_TRUE(found.isEmpty());
            continue;
        }
        ++matched;
        EXPECT_EQ(found.value("direction").toString(), r.direction);
        EXPECT_EQ(found.value("sendId").toInt(), r.sendId);
        EXPECT_EQ(found.value("recvId").toInt(), r.recvId);
    }
    EXPECT_EQ(ext.value("headerExtensions").toArray().size(), matched);

    // With transport-cc negotiated the answer keeps transport-cc and drops REMB; Opus keeps
    // its NACK. The producer's parameters keep what the router may use.
    for (const char* kind : {"audio", "video"}) {
        SCOPED_TRACE(kind);
        // The unreduced list is used, so entry 0 is Opus for audio and VP8, the router's first
        // video codec, for video.
        QJsonObject answer = ortc::sendingRemoteRtpParameters(kind, ext);
        QStringList fb;
        for (const QJsonValue& v : answer.value("codecs").toArray()[0].toObject().value("rtcpFeedback").toArray())
            fb << (v.toObject().value("type").toString() + " " + v.toObject().value("parameter").toString()).trimmed();
        EXPECT_TRUE(fb.contains("transport-cc"));
        EXPECT_FALSE(fb.contains("goog-remb"));
        EXPECT_TRUE(fb.contains("nack"));
    }
}

// Reducing codecs with a preference: the wanted codec is given as a capability, and the result
// must hold the matching sending codec together with its own RTX.
TEST(MediasoupOrtc, PreferredCodecPicksTheProducersCodec) {
    QJsonObject local = localCaps();
    QJsonObject router = obj(msfixture::kRealRouterCaps);
    ASSERT_TRUE(ortc::normaliseRtpCapabilities(router));
    const QJsonObject ext = ortc::extendedRtpCapabilities(local, router);
    const QJsonArray recvCodecs = ortc::recvRtpCapabilities(ext).value("codecs").toArray();
    // Picks the preference from the receive capabilities, which carry the router's payload types.
    // The first H.264 is 103 there but 127 in the sending parameters, so reduceCodecs() has to
    // match by MIME type and parameters and not by number. A null level takes the first entry with
    // that MIME type.
    auto capability = [&](const char* mime, const char* level) {
        for (const QJsonValue& v : recvCodecs) {
            const QJsonObject c = v.toObject();
            if (c.value("mimeType") == mime &&
                (!level || c.value("parameters").toObject().value("profile-level-id") == level))
                return c;
        }
        return QJsonObject();
    };
    const QJsonObject av1{{"kind", "video"}, {"mimeType", "video/AV1"}, {"clockRate", 90000}};
    struct Case {
        const char* name;
        QJsonObject preferred;  // empty: none
        const char* codecs;     // the reduced sending codecs, empty when nothing matches
    };
    // Without a preference the router's order decides and VP8 is chosen. Profile 42e01f must skip
    // the first H.264, 127, and land on 106 with RTX 107. A preference that matches nothing gives
    // an empty list and does not fall back to the first codec.
    const Case cases[] = {
        {"the router's first", {}, "video/VP8:96 video/rtx:97"},
        {"the first H.264", capability("video/H264", nullptr), "video/H264:127 video/rtx:125"},
        {"constrained baseline", capability("video/H264", "42e01f"), "video/H264:106 video/rtx:107"},
        {"a codec the router lacks", av1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty object means "no preference". If capability() found nothing, its row would
        // therefore come out as VP8 and fail.
        const QJsonObject* want = c.preferred.isEmpty() ? nullptr : &c.preferred;
        // Both sides must be reduced to the same codecs, otherwise the producer's parameters and
        // the remote answer would describe different streams.
        for (bool remote : {false, true}) {
            const QJsonObject params =
                remote ? ortc::sendingRemoteRtpParameters("video", ext) : ortc::sendingRtpParameters("video", ext);
            QStringList got;
            for (const QJsonValue& v : ortc::reduceCodecs(params.value("codecs").toArray(), want))
                got << QStringLiteral("%1:%2").arg(v.toObject().value("mimeType").toString()).arg(v.toObject().value("payloadType").toInt());
            EXPECT_EQ(got.join(' '), c.codecs);
        }
    }
}

// A production router's transport: one fingerprint line, the strongest hash; TCP candidates
// keep their tcptype; "auto" lets the sending side choose its role.
TEST(MediasoupSdp, ProductionTransportParameters) {
    // The algorithm is the one expected in the single fingerprint line; a null pointer means that
    // setTransport() must refuse the parameters.
    struct Case {
        const char* name;
        const char* dtls;
        const char* algorithm;  // nullptr: refused
    };
    // The strongest known hash wins wherever it stands in the list, and its name is written in
    // lower case: "SHA-384" becomes "sha-384". Among unknown names alone the last is taken, and a
    // known one beats them. A value that is not hexadecimal cannot be used, so the last row has no
    // fingerprint left.
    const Case cases[] = {
        {"five hashes", msfixture::kRealDtls, "sha-512"},
        {"strongest first", R"({"role": "auto", "fingerprints": [{"algorithm": "SHA-384", "value": "AB:CD"},
            {"algorithm": "sha-1", "value": "01:02"}]})", "sha-384"},
        {"only unknown ones: the last", R"({"fingerprints": [{"algorithm": "x-hash", "value": "01"},
            {"algorithm": "y-hash", "value": "02"}]})", "y-hash"},
        {"a known one wins over an unknown one", R"({"fingerprints": [{"algorithm": "sha-256", "value": "01"},
            {"algorithm": "y-hash", "value": "02"}]})", "sha-256"},
        {"none usable", R"({"fingerprints": [{"algorithm": "sha-256", "value": "zz"}]})", nullptr},
    };
    const QJsonObject ext = extendedFor(obj(msfixture::kRealRouterCaps));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdp::RemoteSdp remote;
        QString error;
        const bool ok = remote.setTransport(obj(msfixture::kIceParameters), arr(msfixture::kRealIceCandidates),
                                            obj(c.dtls), &error);
        // Asserted before the algorithm is used below, because the refused case holds a null
        // pointer there.
        ASSERT_EQ(ok, c.algorithm != nullptr) << error.toStdString();
        if (!ok) continue;
        remote.setSetup("passive");
        QJsonObject answer = ortc::sendingRemoteRtpParameters("audio", ext);
        answer["codecs"] = ortc::reduceCodecs(answer.value("codecs").toArray());
        remote.sendSection("0", "audio", answer);
        const std::string text = remote.text();
        size_t lines = 0;
        // Each search starts one character after the last hit, so the loop moves on and counts
        // every fingerprint line once.
        for (size_t at = text.find("a=fingerprint:"); at != std::string::npos; at = text.find("a=fingerprint:", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << text;
        // The space after the name makes the match cover the whole algorithm name and not just its
        // beginning.
        EXPECT_NE(text.find(std::string("a=fingerprint:") + c.algorithm + " "), std::string::npos) << text;
        // WebRTC does not know the made-up hash, so that case ends with the text checks and is not
        // parsed.
        if (std::string(c.algorithm).rfind("sha-", 0) != 0) continue;
        std::string perr;
        auto parsed = sdp::parse(webrtc::SdpType::kAnswer, text, &perr);
        ASSERT_TRUE(parsed) << perr << "\n" << text;
        EXPECT_EQ(parsed->description()->transport_infos().front().description.identity_fingerprint->algorithm,
                  c.algorithm);
        // The fixture's two candidates must both survive, with TCP second. Its tcptype has to be
        // kept, because "passive" tells the local side that it is the one to open the connection.
        ASSERT_EQ(parsed->candidates(0)->count(), 2u);
        const cricket::Candidate& tcp = parsed->candidates(0)->at(1)->candidate();
        EXPECT_EQ(tcp.protocol(), "tcp");
        EXPECT_EQ(tcp.tcptype(), "passive");
        EXPECT_EQ(tcp.address().port(), 40001);
    }
}
