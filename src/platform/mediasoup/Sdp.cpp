/*
 * Translates between libwebrtc session descriptions and mediasoup's JSON parameters. The free
 * functions read a parsed local description: its codecs and header extensions, its DTLS
 * fingerprint and role, and the mid, SSRCs and cname of a sender. RemoteSdp goes the other way: it
 * holds the router's ICE and DTLS data and an ordered list of media sections, and text() renders
 * them as the remote SDP. Set the transport and add the sections before rendering, since text()
 * writes whatever is stored at that moment. Checks on entry and during rendering keep spaces and
 * line breaks out of values taken from JSON.
 */
#include "platform/mediasoup/Sdp.h"

#include <QHostAddress>
#include <QStringList>

#include <api/jsep_session_description.h>
#include <media/base/codec.h>
#include <media/base/stream_params.h>
#include <p2p/base/transport_description.h>
#include <pc/session_description.h>
#include <rtc_base/ssl_fingerprint.h>

namespace mediasoup::sdp {

namespace {

// Numeric fmtp values become numbers as mediasoup has them; profile-level-id is hex text.
QJsonValue paramValue(const std::string& key, const std::string& value) {
    const QString v = QString::fromStdString(value);
    // A profile such as "420029" consists of digits only and would otherwise turn into a number,
    // while "42e01f" would stay text; the exception keeps the type the same for both.
    if (key != "profile-level-id") {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        // Text with a leading sign stays a string, because a number would not keep a plus sign.
        // "1" for packetization-mode becomes the number 1.
        if (ok && !v.startsWith('+') && !v.startsWith('-')) return QJsonValue(double(n));
    }
    return v;
}

// The reverse of paramValue, for writing fmtp values. Numbers are cut to whole ones, so 1.9 gives
// "1". Null, arrays and objects give an empty string, which isToken refuses, so text() leaves such
// a parameter out.
QString valueText(const QJsonValue& v) {
    if (v.isDouble()) return QString::number(qint64(v.toDouble()));
    if (v.isString()) return v.toString();
    if (v.isBool()) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return {};
}

// A template because audio and video codecs are passed as their own types; both offer the same
// params map.
template <class C>
QJsonObject codecParams(const C& codec) {
    QJsonObject out;
    for (const auto& [k, v] : codec.params) out[QString::fromStdString(k)] = paramValue(k, v);
    return out;
}

// Keeps the order of the feedback entries. One without a parameter, such as plain "nack", gets an
// empty string there, which text() later writes without a trailing space.
template <class C>
QJsonArray codecFeedback(const C& codec) {
    QJsonArray out;
    for (const cricket::FeedbackParam& fb : codec.feedback_params.params())
        out.append(QJsonObject{{"type", QString::fromStdString(fb.id())},
                               {"parameter", QString::fromStdString(fb.param())}});
    return out;
}

// Accepts the characters ICE allows in a ufrag or password: ASCII letters, digits, plus and slash.
// The test against 128 is needed because isLetterOrNumber also accepts letters and digits of other
// scripts.
bool isIceChars(const QString& s) {
    if (s.isEmpty() || s.size() > 256) return false;
    for (QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '+' && c != '/') return false;
    return true;
}

// Checks alphabet and length only, not the grouping into pairs. The longest fingerprint ranked
// here, sha-512, has 64 bytes, which is 64 * 2 digits plus 63 colons = 191 characters and fits the
// limit of 200.
bool isHexColon(const QString& s) {
    if (s.isEmpty() || s.size() > 200) return false;
    for (QChar c : s)
        if (!(c.unicode() < 128 && (c.isDigit() || (c.toLower() >= 'a' && c.toLower() <= 'f'))) && c != ':')
            return false;
    return true;
}

// Lower case, because it is compared with a MIME type that has been lowered first.
const QString kOpus = QStringLiteral("audio/opus");

}  // namespace

// Accepts printable ASCII without space or semicolon. A space would split an SDP field, a line
// break would start a new line, and a semicolon would start another fmtp parameter. The equals
// sign is allowed, so text() checks parameter names for it separately. Empty text is refused.
bool isToken(const QString& text) {
    if (text.isEmpty() || text.size() > 512) return false;
    for (QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == ';') return false;
    return true;
}

std::unique_ptr<webrtc::SessionDescriptionInterface> parse(webrtc::SdpType type, const std::string& text,
                                                          std::string* error) {
    webrtc::SdpParseError err;
    auto desc = webrtc::CreateSessionDescription(type, text, &err);
    // err.line holds the SDP line the parser stopped at, so the message shows the offending text
    // along with the reason.
    if (!desc && error) *error = err.line + ": " + err.description;
    return desc;
}

// Reads the first accepted audio section and the first accepted video section; later ones of the
// same kind are skipped, as they would list the same codecs and extensions a second time.
QJsonObject rtpCapabilities(const webrtc::SessionDescriptionInterface& desc) {
    QJsonArray codecs, exts;
    bool haveAudio = false, haveVideo = false;
    for (const cricket::ContentInfo& content : desc.description()->contents()) {
        const cricket::MediaContentDescription* media = content.media_description();
        // A rejected section says nothing about what the device supports, so it must not count as
        // the first of its kind.
        if (!media || content.rejected) continue;
        QString kind;
        if (const auto* audio = media->as_audio()) {
            if (haveAudio) continue;
            haveAudio = true;
            kind = QStringLiteral("audio");
            for (const cricket::AudioCodec& c : audio->codecs()) {
                // A channel count of 0 is reported as 1. Codec matching compares channels, so an
                // unset count would otherwise not equal an explicit mono.
                codecs.append(QJsonObject{{"kind", kind},
                                          {"mimeType", "audio/" + QString::fromStdString(c.name)},
                                          {"preferredPayloadType", c.id},
                                          {"clockRate", c.clockrate},
                                          {"channels", int(c.channels ? c.channels : 1)},
                                          {"parameters", codecParams(c)},
                                          {"rtcpFeedback", codecFeedback(c)}});
            }
        } else if (const auto* video = media->as_video()) {
            if (haveVideo) continue;
            haveVideo = true;
            kind = QStringLiteral("video");
            for (const cricket::VideoCodec& c : video->codecs()) {
                codecs.append(QJsonObject{{"kind", kind},
                                          {"mimeType", "video/" + QString::fromStdString(c.name)},
                                          {"preferredPayloadType", c.id},
                                          {"clockRate", c.clockrate},
                                          {"parameters", codecParams(c)},
                                          {"rtcpFeedback", codecFeedback(c)}});
            }
        } else {
            // Other sections, such as data channels, have no kind here; going on would add header
            // extensions with an empty one.
            continue;
        }
        // The direction is fixed at sendrecv, whatever the section itself says about its
        // extensions.
        for (const webrtc::RtpExtension& e : media->rtp_header_extensions()) {
            exts.append(QJsonObject{{"kind", kind},
                                    {"uri", QString::fromStdString(e.uri)},
                                    {"preferredId", e.id},
                                    {"preferredEncrypt", e.encrypt},
                                    {"direction", "sendrecv"}});
        }
    }
    return QJsonObject{{"codecs", codecs}, {"headerExtensions", exts}};
}

// Uses the first transport only, which is enough when all sections are bundled on one. Without a
// fingerprint the list is empty rather than the call failing, so the caller has to look at it. The
// role is passed through unchecked.
QJsonObject dtlsParameters(const webrtc::SessionDescriptionInterface& desc, const QString& role) {
    QJsonArray fps;
    const auto& infos = desc.description()->transport_infos();
    if (!infos.empty() && infos.front().description.identity_fingerprint) {
        const rtc::SSLFingerprint& fp = *infos.front().description.identity_fingerprint;
        fps.append(QJsonObject{{"algorithm", QString::fromStdString(fp.algorithm)},
                               {"value", QString::fromStdString(fp.GetRfc4572Fingerprint())}});
    }
    return QJsonObject{{"role", role}, {"fingerprints", fps}};
}

// The active side starts the DTLS handshake and is therefore the client, the passive side the
// server. Anything else, such as the actpass of an offer, leaves the role open and gives an empty
// string.
QString localDtlsRole(const webrtc::SessionDescriptionInterface& desc) {
    const auto& infos = desc.description()->transport_infos();
    if (infos.empty()) return {};
    switch (infos.front().description.connection_role) {
    case cricket::CONNECTIONROLE_ACTIVE:
        return QStringLiteral("client");
    case cricket::CONNECTIONROLE_PASSIVE:
        return QStringLiteral("server");
    default:
        return {};
    }
}

// Completes sender parameters from the local offer. All checks come before the first write, so
// params is unchanged when this returns false.
bool fillSendParameters(const webrtc::SessionDescriptionInterface& offer, const std::string& mid,
                        QJsonObject& params) {
    const cricket::ContentInfo* content = offer.description()->GetContentByName(mid);
    if (!content || !content->media_description()) return false;
    const auto& streams = content->media_description()->streams();
    if (streams.empty() || streams.front().ssrcs.empty()) return false;
    // Only the first stream and its primary SSRC are used, so the sender is described with a
    // single encoding.
    const cricket::StreamParams& sp = streams.front();
    const uint32_t ssrc = sp.first_ssrc();
    // An SSRC takes 32 unsigned bits and can exceed what int holds; a double represents every such
    // value exactly.
    QJsonObject enc{{"ssrc", double(ssrc)}};
    // The offer pairs an RTX stream with every video stream; it is sent only when the
    // codecs chosen for the answer carry RTX.
    bool rtxCodec = false;
    for (const QJsonValue& v : params.value("codecs").toArray())
        rtxCodec |= v.toObject().value("mimeType").toString().toLower().endsWith("/rtx");
    uint32_t rtx = 0;
    // GetFidSsrc looks up the retransmission SSRC paired with the primary one. When there is no
    // pair, the encoding simply has no rtx entry.
    if (rtxCodec && sp.GetFidSsrc(ssrc, &rtx)) enc["rtx"] = QJsonObject{{"ssrc", double(rtx)}};
    params["mid"] = QString::fromStdString(mid);
    params["encodings"] = QJsonArray{enc};
    // Both flags agree with the rtcp-rsize and rtcp-mux lines that text() writes into every
    // section.
    params["rtcp"] = QJsonObject{{"cname", QString::fromStdString(sp.cname)}, {"reducedSize", true}, {"mux", true}};
    return true;
}

// Changes the first codec of each list only, the media codec as reduceCodecs orders them. The
// offer side describes what is sent; the answer side states what the remote wants, which is what
// steers the local encoder. Options that are absent leave the existing parameters alone.
void applyCodecOptions(QJsonObject& offerParams, QJsonObject& answerParams, const QJsonObject& options) {
    QJsonArray oc = offerParams.value("codecs").toArray();
    QJsonArray ac = answerParams.value("codecs").toArray();
    if (oc.isEmpty() || ac.isEmpty() || options.isEmpty()) return;
    QJsonObject offerCodec = oc[0].toObject(), answerCodec = ac[0].toObject();
    QJsonObject op = offerCodec.value("parameters").toObject();
    QJsonObject ap = answerCodec.value("parameters").toObject();
    const QString mime = offerCodec.value("mimeType").toString().toLower();
    // Only a JSON true gives 1; any other value that is present gives 0 and so switches the
    // feature off explicitly.
    auto flag = [&](const char* key) { return options.value(key).toBool() ? 1 : 0; };
    if (mime == kOpus) {
        // Stereo has a different name on each side: with the option true, the offer gets
        // sprop-stereo=1 (what is sent) and the answer stereo=1 (what is wanted).
        if (options.contains("opusStereo")) {
            op["sprop-stereo"] = flag("opusStereo");
            ap["stereo"] = flag("opusStereo");
        }
        if (options.contains("opusFec")) {
            op["useinbandfec"] = flag("opusFec");
            ap["useinbandfec"] = flag("opusFec");
        }
        if (options.contains("opusDtx")) {
            op["usedtx"] = flag("opusDtx");
            ap["usedtx"] = flag("opusDtx");
        }
        // Playback rate and average bitrate are limits a receiver states, so they go into the
        // answer alone. A value that is not a number is ignored.
        if (options.value("opusMaxPlaybackRate").isDouble())
            ap["maxplaybackrate"] = options.value("opusMaxPlaybackRate").toInt();
        if (options.value("opusMaxAverageBitrate").isDouble())
            ap["maxaveragebitrate"] = options.value("opusMaxAverageBitrate").toInt();
        if (options.value("opusPtime").isDouble()) {
            op["ptime"] = options.value("opusPtime").toInt();
            ap["ptime"] = options.value("opusPtime").toInt();
        }
    } else if (mime.startsWith("video/")) {
        // libwebrtc reads these x-google hints from the remote description, in kilobits per
        // second, so the offer side does not need them.
        if (options.value("videoGoogleStartBitrate").isDouble())
            ap["x-google-start-bitrate"] = options.value("videoGoogleStartBitrate").toInt();
        if (options.value("videoGoogleMaxBitrate").isDouble())
            ap["x-google-max-bitrate"] = options.value("videoGoogleMaxBitrate").toInt();
        if (options.value("videoGoogleMinBitrate").isDouble())
            ap["x-google-min-bitrate"] = options.value("videoGoogleMinBitrate").toInt();
    }
    // Qt's JSON values are copies, not references. Each level has to be written back, parameters
    // into codec, codec into list, list into object, or the changes are lost.
    offerCodec["parameters"] = op;
    answerCodec["parameters"] = ap;
    oc[0] = offerCodec;
    ac[0] = answerCodec;
    offerParams["codecs"] = oc;
    answerParams["codecs"] = ac;
}

// ---- RemoteSdp ----

bool RemoteSdp::setTransport(const QJsonObject& iceParameters, const QJsonArray& iceCandidates,
                             const QJsonObject& dtlsParameters, QString* error) {
    // The members are assigned only at the very end, so a failed call leaves the previous
    // transport data in place.
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!isIceChars(iceParameters.value("usernameFragment").toString()) ||
        !isIceChars(iceParameters.value("password").toString()))
        return fail(QStringLiteral("invalid iceParameters"));
    QJsonArray candidates;
    // An unusable candidate is skipped instead of failing the call, since one good candidate is
    // enough to connect.
    for (const QJsonValue& v : iceCandidates) {
        const QJsonObject c = v.toObject();
        // The address may come under either name; "address" wins when both are present.
        const QString ip = c.contains("address") ? c.value("address").toString() : c.value("ip").toString();
        const QString protocol = c.value("protocol").toString("udp").toLower();
        const QString type = c.value("type").toString("host");
        const double port = c.value("port").toDouble();
        const double priority = c.value("priority").toDouble();
        QHostAddress addr;
        // QHostAddress takes literal addresses only, so a host name drops the candidate. A missing
        // port reads as 0 and fails the range check. The priority must fit 32 unsigned bits.
        if (!addr.setAddress(ip) || (protocol != "udp" && protocol != "tcp") || !isToken(type) ||
            !isToken(valueText(c.value("foundation"))) || port < 1 || port > 65535 || priority < 0 ||
            priority > 4294967295.0)
            continue;
        // Rebuilt from the checked values, so other fields of the input are not kept and text()
        // can write these without testing them again.
        QJsonObject clean{{"foundation", valueText(c.value("foundation"))},
                          {"priority", priority},
                          {"ip", addr.toString()},
                          {"protocol", protocol},
                          {"port", port},
                          {"type", type}};
        if (protocol == "tcp") {
            // Passive is the default for TCP: the router listens and this client connects.
            const QString tcpType = c.value("tcpType").toString("passive");
            if (!isToken(tcpType)) continue;
            clean["tcpType"] = tcpType;
        }
        candidates.append(clean);
    }
    if (candidates.isEmpty()) return fail(QStringLiteral("no usable iceCandidates"));
    // A router lists one fingerprint per hash (sha-1 ... sha-512): the SDP carries the
    // strongest of them, or the last one when none is known here.
    static const QStringList kStrength{"sha-1", "sha-224", "sha-256", "sha-384", "sha-512"};
    QJsonObject best;
    // Unknown hashes rank -1, so starting at -2 lets even one of those be taken.
    int bestRank = -2;
    for (const QJsonValue& v : dtlsParameters.value("fingerprints").toArray()) {
        const QJsonObject f = v.toObject();
        const QString algorithm = f.value("algorithm").toString().toLower();
        if (!isToken(algorithm) || !isHexColon(f.value("value").toString())) continue;
        const int rank = kStrength.indexOf(algorithm);
        // With sha-256 (rank 2) held, sha-1 (0) and an unknown hash (-1) are skipped and sha-512
        // (4) replaces it. While only unknown ones have been seen, each new one replaces the last.
        if (rank < bestRank || (rank < 0 && bestRank >= 0)) continue;
        bestRank = rank;
        best = QJsonObject{{"algorithm", algorithm}, {"value", f.value("value").toString().toUpper()}};
    }
    if (best.isEmpty()) return fail(QStringLiteral("no usable DTLS fingerprint"));
    const QJsonArray fps{best};
    ice_ = iceParameters;
    candidates_ = candidates;
    fingerprints_ = fps;
    return true;
}

// Replaces the credentials, as after an ICE restart, and keeps candidates and fingerprints. The
// whole object is swapped, so iceLite also comes from the new one. Nothing reaches the peer
// connection until text() is rendered and applied again.
bool RemoteSdp::updateIceParameters(const QJsonObject& iceParameters) {
    if (!isIceChars(iceParameters.value("usernameFragment").toString()) ||
        !isIceChars(iceParameters.value("password").toString()))
        return false;
    ice_ = iceParameters;
    return true;
}

// Directions are written from the router's side, so what this client sends is recvonly here. A
// known mid is updated in place, because the order of media sections must stay the same across
// negotiations.
void RemoteSdp::sendSection(const std::string& mid, const QString& kind, const QJsonObject& answerParams) {
    for (Section& s : sections_) {
        if (s.mid == mid) {
            s.kind = kind;
            s.direction = QStringLiteral("recvonly");
            s.params = answerParams;
            return;
        }
    }
    sections_.push_back({mid, kind, QStringLiteral("recvonly"), answerParams, {}, {}});
}

bool RemoteSdp::recvSection(const std::string& mid, const QString& kind, const QJsonObject& rtpParams,
                            const QString& streamId, const QString& trackId, QString* error, bool reuseInactive) {
    // Everything is checked before sections_ is touched, so a refused consumer leaves the SDP as
    // it was.
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QJsonArray codecs = rtpParams.value("codecs").toArray();
    if (codecs.isEmpty()) return fail(QStringLiteral("rtpParameters without codecs"));
    for (const QJsonValue& v : codecs) {
        const QJsonObject c = v.toObject();
        const QString mime = c.value("mimeType").toString();
        // For kind "video" the prefix is "video/", 6 characters, and mid(6) leaves the codec name,
        // such as "VP8", to be checked as a token.
        if (!mime.toLower().startsWith(kind + "/") || !isToken(mime.mid(kind.size() + 1)))
            return fail(QStringLiteral("codec of another kind or bad mimeType"));
        // RTP payload types have 7 bits, hence 127. A missing one reads as -1 and is refused.
        const double pt = c.value("payloadType").toDouble(-1);
        if (pt < 0 || pt > 127 || c.value("clockRate").toDouble() <= 0) return fail(QStringLiteral("bad codec"));
    }
    const QJsonArray encodings = rtpParams.value("encodings").toArray();
    if (encodings.isEmpty()) return fail(QStringLiteral("rtpParameters without encodings"));
    // Only the first encoding counts, as in text(). A missing ssrc reads as 0 and is refused,
    // whereas a missing rtx ssrc also reads as 0 but is allowed and means no retransmission
    // stream.
    const double ssrc = encodings[0].toObject().value("ssrc").toDouble();
    if (ssrc < 1 || ssrc > 4294967295.0) return fail(QStringLiteral("bad ssrc"));
    const double rtx = encodings[0].toObject().value("rtx").toObject().value("ssrc").toDouble();
    if (rtx < 0 || rtx > 4294967295.0) return fail(QStringLiteral("bad rtx ssrc"));
    const QString cname = rtpParams.value("rtcp").toObject().value("cname").toString();
    if (!cname.isEmpty() && !isToken(cname)) return fail(QStringLiteral("bad cname"));
    if (!isToken(streamId) || !isToken(trackId)) return fail(QStringLiteral("bad stream or track id"));
    for (Section& s : sections_) {
        if (s.mid != mid) continue;
        // A mid can be taken over only on request, and only from a disabled section of the same
        // kind. The new track then occupies the old position instead of making the SDP longer.
        if (!reuseInactive || s.direction != QLatin1String("inactive") || s.kind != kind)
            return fail(QStringLiteral("mid in use"));
        s = {mid, kind, QStringLiteral("sendonly"), rtpParams, streamId, trackId};
        return true;
    }
    sections_.push_back({mid, kind, QStringLiteral("sendonly"), rtpParams, streamId, trackId});
    return true;
}

// The section stays in the list because SDP does not allow a media section to vanish from later
// descriptions. An unknown mid is ignored.
void RemoteSdp::disableSection(const std::string& mid) {
    for (Section& s : sections_)
        if (s.mid == mid) s.direction = QStringLiteral("inactive");
}

// Disabled sections count too, since their mid is still taken.
bool RemoteSdp::hasSection(const std::string& mid) const {
    for (const Section& s : sections_)
        if (s.mid == mid) return true;
    return false;
}

std::string RemoteSdp::text() const {
    QStringList l;
    // The version in the o= line grows with every rendering, so calling text() changes rendered_
    // although the method is const.
    l << "v=0" << QStringLiteral("o=mediasoup-client 10000 %1 IN IP4 0.0.0.0").arg(++rendered_) << "s=-"
      << "t=0 0";
    if (ice_.value("iceLite").toBool()) l << "a=ice-lite";
    QStringList mids;
    for (const Section& s : sections_) mids << QString::fromStdString(s.mid);
    // Lists every section, including inactive ones, so that all of them share one transport.
    if (!mids.isEmpty()) l << "a=group:BUNDLE " + mids.join(' ');
    l << "a=msid-semantic: WMS *";

    const QJsonObject first = candidates_.isEmpty() ? QJsonObject() : candidates_[0].toObject();
    const bool v6 = first.value("ip").toString().contains(':');
    for (const Section& s : sections_) {
        // The m= line must name all payload types before the lines that describe them, so those
        // are collected in body first.
        QStringList pts, body;
        for (const QJsonValue& v : s.params.value("codecs").toArray()) {
            const QJsonObject c = v.toObject();
            const QString mime = c.value("mimeType").toString();
            const QString name = mime.mid(mime.indexOf('/') + 1);
            const int pt = c.value("payloadType").toInt(-1);
            if (!isToken(name) || pt < 0 || pt > 127) continue;
            pts << QString::number(pt);
            QString rtpmap = QStringLiteral("a=rtpmap:%1 %2/%3").arg(pt).arg(name).arg(qint64(c.value("clockRate").toDouble()));
            // Only audio carries a channel count, as in "a=rtpmap:111 opus/48000/2"; it is written
            // even for mono and is at least 1.
            if (s.kind == "audio") rtpmap += "/" + QString::number(qMax(1, c.value("channels").toInt(1)));
            body << rtpmap;
            for (const QJsonValue& fv : c.value("rtcpFeedback").toArray()) {
                const QJsonObject fb = fv.toObject();
                const QString type = fb.value("type").toString(), param = fb.value("parameter").toString();
                // A feedback entry that fails the check is dropped alone; the codec stays.
                if (!isToken(type) || (!param.isEmpty() && !isToken(param))) continue;
                body << QStringLiteral("a=rtcp-fb:%1 %2").arg(pt).arg(param.isEmpty() ? type : type + " " + param);
            }
            QStringList fmtp;
            const QJsonObject params = c.value("parameters").toObject();
            for (auto it = params.begin(); it != params.end(); ++it) {
                const QString value = valueText(it.value());
                // A name containing an equals sign would shift the border between name and value.
                // Accepted pairs are joined into one line, such as "a=fmtp:111
                // minptime=10;useinbandfec=1".
                if (!isToken(it.key()) || it.key().contains('=') || !isToken(value)) continue;
                fmtp << it.key() + "=" + value;
            }
            if (!fmtp.isEmpty()) body << QStringLiteral("a=fmtp:%1 %2").arg(pt).arg(fmtp.join(';'));
        }
        // The port here and the address in the c= line are not where media goes; ICE takes the
        // destination from the candidate lines below.
        l << QStringLiteral("m=%1 7 UDP/TLS/RTP/SAVPF %2").arg(s.kind, pts.join(' '));
        l << (v6 ? "c=IN IP6 ::1" : "c=IN IP4 127.0.0.1");
        l << "a=rtcp:9 IN IP4 0.0.0.0";
        l << "a=ice-ufrag:" + ice_.value("usernameFragment").toString();
        l << "a=ice-pwd:" + ice_.value("password").toString();
        for (const QJsonValue& fv : fingerprints_) {
            const QJsonObject f = fv.toObject();
            l << "a=fingerprint:" + f.value("algorithm").toString() + " " + f.value("value").toString();
        }
        l << "a=setup:" + setup_;
        l << "a=mid:" + QString::fromStdString(s.mid);
        l << "a=" + s.direction;
        l << body;
        for (const QJsonValue& ev : s.params.value("headerExtensions").toArray()) {
            const QJsonObject e = ev.toObject();
            // A missing id reads as 0 and is skipped, since valid extension ids start at 1.
            const int id = e.value("id").toInt(0);
            const QString uri = e.value("uri").toString();
            if (id < 1 || id > 255 || !isToken(uri)) continue;
            l << QStringLiteral("a=extmap:%1 %2").arg(id).arg(uri);
        }
        l << "a=rtcp-mux" << "a=rtcp-rsize";
        // Only sections the router sends on describe a stream. A disabled one is recognised by its
        // track id, which sendSection leaves empty for new sections, and keeps its stream lines
        // while inactive.
        if (s.direction == "sendonly" || (s.direction == "inactive" && !s.trackId.isEmpty())) {
            const QJsonObject enc = s.params.value("encodings").toArray().at(0).toObject();
            const QString ssrc = QString::number(qint64(enc.value("ssrc").toDouble()));
            const qint64 rtx = qint64(enc.value("rtx").toObject().value("ssrc").toDouble());
            QString cname = s.params.value("rtcp").toObject().value("cname").toString();
            // cname is optional in the parameters, but the ssrc lines need one, so the stream id
            // takes its place.
            if (cname.isEmpty()) cname = s.streamId;
            const QString msid = s.streamId + " " + s.trackId;
            l << "a=msid:" + msid;
            // FID ties the retransmission SSRC, second, to the primary one, first. The rtx stream
            // repeats the same cname and msid so that both belong to one track.
            if (rtx > 0) l << QStringLiteral("a=ssrc-group:FID %1 %2").arg(ssrc).arg(rtx);
            l << QStringLiteral("a=ssrc:%1 cname:%2").arg(ssrc, cname);
            l << QStringLiteral("a=ssrc:%1 msid:%2").arg(ssrc, msid);
            if (rtx > 0) {
                l << QStringLiteral("a=ssrc:%1 cname:%2").arg(rtx).arg(cname);
                l << QStringLiteral("a=ssrc:%1 msid:%2").arg(rtx).arg(msid);
            }
        }
        // Every section repeats the full candidate list. The component is 1 throughout because
        // RTCP shares the RTP port.
        for (const QJsonValue& cv : candidates_) {
            const QJsonObject c = cv.toObject();
            QString line = QStringLiteral("a=candidate:%1 1 %2 %3 %4 %5 typ %6")
                               .arg(c.value("foundation").toString(), c.value("protocol").toString())
                               .arg(qint64(c.value("priority").toDouble()))
                               .arg(c.value("ip").toString())
                               .arg(qint64(c.value("port").toDouble()))
                               .arg(c.value("type").toString());
            if (c.contains("tcpType")) line += " tcptype " + c.value("tcpType").toString();
            l << line;
        }
        // All candidates are known at this point, so the peer need not wait for more.
        l << "a=end-of-candidates";
    }
    // SDP ends every line with CRLF, the last one included, which join alone would leave open.
    return (l.join("\r\n") + "\r\n").toStdString();
}

}  // namespace mediasoup::sdp
