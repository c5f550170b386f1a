/*
 * Matches the RTP capabilities of two sides, held as plain JSON objects, and derives from the
 * match what this device can send and receive. Capabilities should go through
 * normaliseRtpCapabilities first, because the matching reads fields that it checks or fills in.
 * extendedRtpCapabilities then pairs local with remote codecs and header extensions and records
 * both sides' payload types, parameters and ids in one object. The receive capabilities and both
 * sets of sending parameters are built from that object alone, and reduceCodecs narrows a sending
 * codec list to one codec and its RTX. No state is kept between calls, so results depend only on
 * the arguments.
 */
#include "platform/mediasoup/Ortc.h"

#include <api/video_codecs/h264_profile_level_id.h>
#include <api/video_codecs/sdp_video_format.h>
#include <media/base/sdp_video_format_utils.h>

namespace mediasoup::ortc {

namespace {

// These URIs are compared as whole, case-sensitive strings in reduceFeedbackByExtensions; an
// extension spelled differently counts as not negotiated.
const QString kTransportCc =
    QStringLiteral("http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01");
const QString kAbsSendTime = QStringLiteral("http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time");

// Format parameters are text in libwebrtc but may be numbers or booleans in JSON. A number loses
// any fraction, so 1.0 becomes "1", and true becomes "1" as well. Null, arrays and objects give an
// empty string.
QString paramText(const QJsonValue& v) {
    if (v.isDouble()) return QString::number(qint64(v.toDouble()));
    if (v.isString()) return v.toString();
    if (v.isBool()) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return {};
}

// Every key is kept, even when its value has no text form; it then maps to an empty string.
webrtc::SdpVideoFormat::Parameters toFormatParams(const QJsonObject& params) {
    webrtc::SdpVideoFormat::Parameters out;
    for (auto it = params.begin(); it != params.end(); ++it)
        out[it.key().toStdString()] = paramText(it.value()).toStdString();
    return out;
}

// Takes a JSON number or its decimal text, so 1 and "1" compare equal. A missing, unparsable or
// other value gives dflt, which lets each caller choose what absence means: 0 for
// packetization-mode, or a number that matches no payload type for apt.
int intParam(const QJsonObject& params, const QString& key, int dflt) {
    const QJsonValue v = params.value(key);
    if (v.isDouble()) return int(v.toDouble());
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().toInt(&ok);
        return ok ? n : dflt;
    }
    return dflt;
}

// A missing count means one channel, so a codec that leaves it out still matches one that states
// 1.
int channelsOf(const QJsonObject& codec) {
    const QJsonValue v = codec.value(QStringLiteral("channels"));
    return v.isDouble() ? int(v.toDouble()) : 1;
}

// Keeps the entries of a that b also has, in a's order. A missing parameter reads as empty text
// and so equals "". For example, a with nack, nack pli and goog-remb against b with nack pli and
// nack leaves nack, nack pli.
QJsonArray reduceRtcpFeedback(const QJsonArray& a, const QJsonArray& b) {
    QJsonArray out;
    for (const QJsonValue& fa : a) {
        const QJsonObject oa = fa.toObject();
        for (const QJsonValue& fb : b) {
            const QJsonObject ob = fb.toObject();
            if (oa.value("type").toString() == ob.value("type").toString() &&
                oa.value("parameter").toString() == ob.value("parameter").toString()) {
                out.append(oa);
                // Stops at the first match, so a duplicate in b does not add the same entry twice.
                break;
            }
        }
    }
    return out;
}

// Only one bandwidth estimator is used: transport-cc when negotiated, else REMB.
void reduceFeedbackByExtensions(QJsonObject& params) {
    // The flags must be known before any codec is filtered, since the extensions apply to the
    // whole parameter set and not to one codec.
    bool hasTcc = false, hasAbs = false;
    for (const QJsonValue& e : params.value("headerExtensions").toArray()) {
        const QString uri = e.toObject().value("uri").toString();
        hasTcc |= uri == kTransportCc;
        hasAbs |= uri == kAbsSendTime;
    }
    QJsonArray codecs = params.value("codecs").toArray();
    for (int i = 0; i < codecs.size(); ++i) {
        QJsonObject c = codecs[i].toObject();
        QJsonArray kept;
        for (const QJsonValue& fb : c.value("rtcpFeedback").toArray()) {
            const QString type = fb.toObject().value("type").toString();
            if (type == "transport-cc" && !hasTcc) continue;
            // REMB stays only when abs-send-time is negotiated and transport-cc is not. With both
            // extensions transport-cc survives and goog-remb goes; with neither, both go. Other
            // feedback types pass through untouched.
            if (type == "goog-remb" && (hasTcc || !hasAbs)) continue;
            kept.append(fb);
        }
        c["rtcpFeedback"] = kept;
        // The codec was edited as a copy, so it has to be stored back in the array, and the array
        // back in params below.
        codecs[i] = c;
    }
    params["codecs"] = codecs;
}

// Builds the sending parameters for one kind. Both variants carry the local payload types and the
// local extension ids, so their numbering agrees; remote only selects the other side's codec
// parameters and the feedback reduction. Encodings and rtcp are left empty here.
QJsonObject buildSending(const QString& kind, const QJsonObject& extended, bool remote) {
    QJsonArray codecs;
    for (const QJsonValue& v : extended.value("codecs").toArray()) {
        const QJsonObject ec = v.toObject();
        if (ec.value("kind").toString() != kind) continue;
        QJsonObject c{{"mimeType", ec.value("mimeType")},
                      {"payloadType", ec.value("localPayloadType")},
                      {"clockRate", ec.value("clockRate")},
                      {"parameters", remote ? ec.value("remoteParameters") : ec.value("localParameters")},
                      {"rtcpFeedback", ec.value("rtcpFeedback")}};
        if (ec.contains("channels")) c["channels"] = ec.value("channels");
        codecs.append(c);
        // The field stays null unless both sides offered RTX for this codec, so a one-sided RTX is
        // never sent.
        if (!ec.value("localRtxPayloadType").isNull() && ec.value("localRtxPayloadType").isDouble()) {
            // The RTX entry follows its media codec directly and points back to it through apt:
            // local types 96 and 97 give a codec with payload type 96, then an rtx codec 97 with
            // apt 96. reduceCodecs relies on this order, as it searches forward only.
            codecs.append(QJsonObject{{"mimeType", kind + "/rtx"},
                                      {"payloadType", ec.value("localRtxPayloadType")},
                                      {"clockRate", ec.value("clockRate")},
                                      {"parameters", QJsonObject{{"apt", ec.value("localPayloadType")}}},
                                      {"rtcpFeedback", QJsonArray()}});
        }
    }
    QJsonArray exts;
    for (const QJsonValue& v : extended.value("headerExtensions").toArray()) {
        const QJsonObject e = v.toObject();
        const QString dir = e.value("direction").toString();
        // The direction is already seen from this device, so sendrecv and sendonly are the ones
        // that allow sending.
        if (e.value("kind").toString() != kind || (dir != "sendrecv" && dir != "sendonly")) continue;
        exts.append(QJsonObject{{"uri", e.value("uri")},
                                {"id", e.value("sendId")},
                                {"encrypt", e.value("encrypt").toBool()},
                                {"parameters", QJsonObject()}});
    }
    QJsonObject params{{"codecs", codecs},
                       {"headerExtensions", exts},
                       {"encodings", QJsonArray()},
                       {"rtcp", QJsonObject()}};
    if (remote) reduceFeedbackByExtensions(params);
    return params;
}

}  // namespace

// Case does not matter. Anything but audio or video gives an empty string, which
// normaliseRtpCapabilities takes as a reason to drop the codec.
QString kindOfMime(const QString& mimeType) {
    const QString lower = mimeType.toLower();
    if (lower.startsWith("audio/")) return QStringLiteral("audio");
    if (lower.startsWith("video/")) return QStringLiteral("video");
    return {};
}

bool isRtx(const QJsonObject& codec) {
    return codec.value("mimeType").toString().toLower().endsWith("/rtx");
}

// Fails, leaving caps untouched, only when codecs is not an array. Unusable entries are dropped
// one by one, so success can still leave an empty list. Afterwards every codec has a kind, a
// numeric clockRate and preferredPayloadType, a parameters object and an rtcpFeedback array.
bool normaliseRtpCapabilities(QJsonObject& caps) {
    if (!caps.value("codecs").isArray()) return false;
    QJsonArray codecs;
    for (const QJsonValue& v : caps.value("codecs").toArray()) {
        QJsonObject c = v.toObject();
        const QString mime = c.value("mimeType").toString();
        const QString kind = kindOfMime(mime);
        if (kind.isEmpty() || !c.value("clockRate").isDouble()) continue;
        // A stated kind that contradicts the MIME type drops the codec; a missing one is filled in
        // from the MIME type.
        if (c.contains("kind") && c.value("kind").toString() != kind) continue;
        c["kind"] = kind;
        if (!c.value("preferredPayloadType").isDouble()) continue;
        if (!c.value("parameters").isObject()) c["parameters"] = QJsonObject();
        if (!c.value("rtcpFeedback").isArray()) c["rtcpFeedback"] = QJsonArray();
        if (kind == "audio" && !c.value("channels").isDouble()) c["channels"] = 1;
        // Later steps copy channels whenever the key is present, so it is removed from video here.
        if (kind == "video") c.remove("channels");
        codecs.append(c);
    }
    caps["codecs"] = codecs;
    QJsonArray exts;
    for (const QJsonValue& v : caps.value("headerExtensions").toArray()) {
        QJsonObject e = v.toObject();
        const QString kind = e.value("kind").toString();
        if ((kind != "audio" && kind != "video") || e.value("uri").toString().isEmpty() ||
            !e.value("preferredId").isDouble())
            continue;
        // A missing direction means both ways; extendedRtpCapabilities uses the same default when
        // it reads the remote side.
        if (!e.value("direction").isString()) e["direction"] = QStringLiteral("sendrecv");
        exts.append(e);
    }
    caps["headerExtensions"] = exts;
    return true;
}

// Compares MIME type without case, clock rate and, for audio, channels. strict adds the H264 and
// VP9 profile checks. modify takes effect only for H264 together with strict, and it writes to
// both codecs, so callers pass copies. On a false return neither codec has been changed.
bool matchCodecs(QJsonObject& local, QJsonObject& remote, bool strict, bool modify) {
    const QString mime = local.value("mimeType").toString().toLower();
    if (mime != remote.value("mimeType").toString().toLower()) return false;
    if (local.value("clockRate").toDouble() != remote.value("clockRate").toDouble()) return false;
    if (kindOfMime(mime) == "audio" && channelsOf(local) != channelsOf(remote)) return false;

    const QJsonObject lp = local.value("parameters").toObject();
    const QJsonObject rp = remote.value("parameters").toObject();
    if (mime == "video/h264") {
        // An absent packetization-mode counts as 0, so it matches an explicit 0 but not 1. This is
        // checked even when strict is off.
        if (intParam(lp, "packetization-mode", 0) != intParam(rp, "packetization-mode", 0)) return false;
        if (strict) {
            const auto lf = toFormatParams(lp), rf = toFormatParams(rp);
            if (!webrtc::H264IsSameProfile(lf, rf)) return false;
            if (modify) {
                // Both sides take the level an answer would: what this device sends and what
                // the remote answer tells its encoder must agree.
                webrtc::SdpVideoFormat::Parameters answer;
                // H264IsSameProfile ignores the level, so matched codecs may still differ in it.
                // Unless both sides allow level asymmetry, the answer takes the lower level:
                // 42e01f against 42e034 gives 42e01f for both.
                webrtc::H264GenerateProfileLevelIdForAnswer(lf, rf, &answer);
                // When neither side states a profile-level-id the answer has none either, and the
                // key is then left out of both codecs.
                auto it = answer.find("profile-level-id");
                for (QJsonObject* codec : {&local, &remote}) {
                    QJsonObject np = codec->value("parameters").toObject();
                    if (it != answer.end())
                        np["profile-level-id"] = QString::fromStdString(it->second);
                    else
                        np.remove("profile-level-id");
                    (*codec)["parameters"] = np;
                }
            }
        }
    } else if (mime == "video/vp9" && strict) {
        // A missing profile-id counts as 0, so a codec without the parameter matches profile 0
        // only.
        if (intParam(lp, "profile-id", 0) != intParam(rp, "profile-id", 0)) return false;
    }
    return true;
}

// Adds plain nack feedback to the Opus codecs in caps. Since matching keeps only feedback that
// both sides list, this has to happen before these capabilities go into extendedRtpCapabilities.
void addNackSupportForOpus(QJsonObject& caps) {
    QJsonArray codecs = caps.value("codecs").toArray();
    for (int i = 0; i < codecs.size(); ++i) {
        QJsonObject c = codecs[i].toObject();
        const QString mime = c.value("mimeType").toString().toLower();
        if (mime != "audio/opus" && mime != "audio/multiopus") continue;
        QJsonArray fb = c.value("rtcpFeedback").toArray();
        bool has = false;
        for (const QJsonValue& v : fb) {
            const QJsonObject f = v.toObject();
            // Only nack with an empty parameter counts; a nack with a parameter, such as pli, does
            // not. An entry already there is left alone, so a second call changes nothing.
            has |= f.value("type").toString() == "nack" && f.value("parameter").toString().isEmpty();
        }
        if (has) continue;
        fb.append(QJsonObject{{"type", "nack"}, {"parameter", ""}});
        c["rtcpFeedback"] = fb;
        codecs[i] = c;
    }
    caps["codecs"] = codecs;
}

// The outer loop runs over the remote codecs, so the result keeps the remote side's order of
// preference, and each remote codec takes the first local one that matches. Remote codecs without
// a local match are left out.
QJsonObject extendedRtpCapabilities(QJsonObject local, const QJsonObject& remote) {
    QJsonArray localCodecs = local.value("codecs").toArray();
    const QJsonArray remoteCodecs = remote.value("codecs").toArray();
    QJsonArray codecs;
    for (const QJsonValue& rv : remoteCodecs) {
        QJsonObject rc = rv.toObject();
        if (isRtx(rc)) continue;
        for (int i = 0; i < localCodecs.size(); ++i) {
            QJsonObject lc = localCodecs[i].toObject();
            // matchCodecs may rewrite the H264 level in lc and rc. Both are copies, so the object
            // built next carries the agreed level while localCodecs keeps its own values for the
            // remaining comparisons.
            if (isRtx(lc) || !matchCodecs(lc, rc, true, true)) continue;
            QJsonObject ec{{"mimeType", lc.value("mimeType")},
                           {"kind", lc.value("kind")},
                           {"clockRate", lc.value("clockRate")},
                           {"localPayloadType", lc.value("preferredPayloadType")},
                           {"localRtxPayloadType", QJsonValue()},
                           {"remotePayloadType", rc.value("preferredPayloadType")},
                           {"remoteRtxPayloadType", QJsonValue()},
                           {"localParameters", lc.value("parameters").toObject()},
                           {"remoteParameters", rc.value("parameters").toObject()},
                           {"rtcpFeedback", reduceRtcpFeedback(lc.value("rtcpFeedback").toArray(),
                                                               rc.value("rtcpFeedback").toArray())}};
            if (lc.value("kind").toString() == "audio") ec["channels"] = channelsOf(lc);
            codecs.append(ec);
            break;
        }
    }
    // RTX codecs pair by their apt with the media codecs just matched.
    for (int i = 0; i < codecs.size(); ++i) {
        QJsonObject ec = codecs[i].toObject();
        // A missing payload type becomes -1 and a missing apt becomes -2, so two absent values can
        // never pair up.
        const int lpt = ec.value("localPayloadType").toInt(-1);
        const int rpt = ec.value("remotePayloadType").toInt(-1);
        QJsonValue localRtx, remoteRtx;
        for (const QJsonValue& v : localCodecs) {
            const QJsonObject c = v.toObject();
            if (isRtx(c) && intParam(c.value("parameters").toObject(), "apt", -2) == lpt) {
                localRtx = c.value("preferredPayloadType");
                break;
            }
        }
        for (const QJsonValue& v : remoteCodecs) {
            const QJsonObject c = v.toObject();
            if (isRtx(c) && intParam(c.value("parameters").toObject(), "apt", -2) == rpt) {
                remoteRtx = c.value("preferredPayloadType");
                break;
            }
        }
        // RTX is recorded only when both sides have it. With local 96 and its RTX 97, and remote
        // 101 and its RTX 102, the codec gets 97 and 102; if either is missing, both fields stay
        // null.
        if (localRtx.isDouble() && remoteRtx.isDouble()) {
            ec["localRtxPayloadType"] = localRtx;
            ec["remoteRtxPayloadType"] = remoteRtx;
            codecs[i] = ec;
        }
    }
    QJsonArray exts;
    for (const QJsonValue& rv : remote.value("headerExtensions").toArray()) {
        const QJsonObject re = rv.toObject();
        for (const QJsonValue& lv : local.value("headerExtensions").toArray()) {
            const QJsonObject le = lv.toObject();
            if (le.value("kind") != re.value("kind") || le.value("uri") != re.value("uri")) continue;
            // The remote direction is turned round to this device's view: what the remote only
            // receives, this device only sends. The local entry's own direction is not consulted.
            const QString rdir = re.value("direction").toString("sendrecv");
            QString dir = QStringLiteral("sendrecv");
            if (rdir == "recvonly") dir = QStringLiteral("sendonly");
            else if (rdir == "sendonly") dir = QStringLiteral("recvonly");
            else if (rdir == "inactive") dir = QStringLiteral("inactive");
            // Each side keeps its own id for the extension: the local one is used when sending and
            // the remote one when receiving.
            exts.append(QJsonObject{{"kind", re.value("kind")},
                                    {"uri", re.value("uri")},
                                    {"sendId", le.value("preferredId")},
                                    {"recvId", re.value("preferredId")},
                                    {"encrypt", le.value("preferredEncrypt").toBool()},
                                    {"direction", dir}});
            break;
        }
    }
    return QJsonObject{{"codecs", codecs}, {"headerExtensions", exts}};
}

// Uses the remote side's payload types with the local codec parameters, so the numbering is the
// one the remote capabilities gave. A codec matched as local 96 and remote 101 is listed as 101,
// and its RTX has apt 101.
QJsonObject recvRtpCapabilities(const QJsonObject& extended) {
    QJsonArray codecs;
    for (const QJsonValue& v : extended.value("codecs").toArray()) {
        const QJsonObject ec = v.toObject();
        QJsonObject c{{"mimeType", ec.value("mimeType")},
                      {"kind", ec.value("kind")},
                      {"preferredPayloadType", ec.value("remotePayloadType")},
                      {"clockRate", ec.value("clockRate")},
                      {"parameters", ec.value("localParameters")},
                      {"rtcpFeedback", ec.value("rtcpFeedback")}};
        if (ec.contains("channels")) c["channels"] = ec.value("channels");
        codecs.append(c);
        if (ec.value("remoteRtxPayloadType").isDouble()) {
            codecs.append(QJsonObject{{"mimeType", ec.value("kind").toString() + "/rtx"},
                                      {"kind", ec.value("kind")},
                                      {"preferredPayloadType", ec.value("remoteRtxPayloadType")},
                                      {"clockRate", ec.value("clockRate")},
                                      {"parameters", QJsonObject{{"apt", ec.value("remotePayloadType")}}},
                                      {"rtcpFeedback", QJsonArray()}});
        }
    }
    QJsonArray exts;
    for (const QJsonValue& v : extended.value("headerExtensions").toArray()) {
        const QJsonObject e = v.toObject();
        const QString dir = e.value("direction").toString();
        // An extension that is sendonly for this device is left out here, as buildSending leaves
        // out a recvonly one.
        if (dir != "sendrecv" && dir != "recvonly") continue;
        exts.append(QJsonObject{{"kind", e.value("kind")},
                                {"uri", e.value("uri")},
                                {"preferredId", e.value("recvId")},
                                {"preferredEncrypt", e.value("encrypt").toBool()},
                                {"direction", dir}});
    }
    return QJsonObject{{"codecs", codecs}, {"headerExtensions", exts}};
}

// One matched codec of the kind is enough. RTX codecs are never entries of their own in the
// extended list, so RTX alone cannot make this true.
bool canSend(const QString& kind, const QJsonObject& extended) {
    for (const QJsonValue& v : extended.value("codecs").toArray())
        if (v.toObject().value("kind").toString() == kind) return true;
    return false;
}

// This side's view: local codec parameters, with all the feedback both sides share.
QJsonObject sendingRtpParameters(const QString& kind, const QJsonObject& extended) {
    return buildSending(kind, extended, false);
}

// The remote side's view of the same stream: remote codec parameters under the same payload types,
// with feedback cut down to one bandwidth estimator.
QJsonObject sendingRemoteRtpParameters(const QString& kind, const QJsonObject& extended) {
    return buildSending(kind, extended, true);
}

// Returns one media codec, followed by its RTX if there is one. Without preferred the first media
// codec wins; with it, the first strict match. From 96, 97 (apt 96), 98, 99 (apt 98), a preference
// matching 98 gives 98 and 99. An empty result means nothing matched, and callers must check for
// it.
QJsonArray reduceCodecs(const QJsonArray& codecs, const QJsonObject* preferred) {
    QJsonArray out;
    int idx = -1;
    for (int i = 0; i < codecs.size(); ++i) {
        QJsonObject c = codecs[i].toObject();
        if (isRtx(c)) continue;
        if (!preferred) {
            idx = i;
            break;
        }
        // matchCodecs takes both codecs by non-const reference, hence the copy of the caller's
        // object. modify is off, so the codec returned keeps its negotiated parameters.
        QJsonObject want = *preferred;
        if (matchCodecs(c, want, true, false)) {
            idx = i;
            break;
        }
    }
    if (idx < 0) return out;
    const QJsonObject media = codecs[idx].toObject();
    out.append(media);
    const int pt = media.value("payloadType").toInt(-1);
    // The search starts after the media codec, because buildSending puts the RTX entry behind it.
    for (int i = idx + 1; i < codecs.size(); ++i) {
        const QJsonObject c = codecs[i].toObject();
        if (isRtx(c) && intParam(c.value("parameters").toObject(), "apt", -2) == pt) {
            out.append(c);
            break;
        }
    }
    return out;
}

// Derives the probing stream from a video stream's parameters: its first media codec and its
// header extensions, under a fixed mid, SSRC and payload type. RTX is left out. Without a media
// codec the result is an empty object.
QJsonObject probatorRtpParameters(const QJsonObject& videoRtpParameters) {
    for (const QJsonValue& v : videoRtpParameters.value("codecs").toArray()) {
        QJsonObject codec = v.toObject();
        if (isRtx(codec)) continue;
        // Only the payload type is replaced; clock rate, parameters and feedback stay those of the
        // video codec.
        codec["payloadType"] = kProbatorPayloadType;
        return QJsonObject{{"mid", kProbatorMid},
                           {"codecs", QJsonArray{codec}},
                           {"headerExtensions", videoRtpParameters.value("headerExtensions").toArray()},
                           {"encodings", QJsonArray{QJsonObject{{"ssrc", kProbatorSsrc}}}},
                           {"rtcp", QJsonObject{{"cname", kProbatorMid}}}};
    }
    return {};
}

}  // namespace mediasoup::ortc
