/*
 * Turns the raw statistics texts of one peer into typed records, parsed on demand, and into a text
 * report built by reloadView. For the report, each text is split into its JSON entries, the values
 * found are copied into member fields, and the fields are formatted for the delegate. Those fields
 * outlive the call: a key tested with hasMember and not found leaves the old value standing, and
 * the stored totals turn cumulative counters into differences between two calls. The two static
 * speaking-level methods share the entry parsing but touch no fields.
 */
#include "engine/ShowMediaInfo.h"

#include <QJsonObject>

#include "foundation/Json.h"

namespace {

const QString kType = QStringLiteral("type");
const QString kMime = QStringLiteral("mimeType");
const QString kMediaType = QStringLiteral("mediaType");

bool isCodec(const QJsonObject& e) { return json::str(e, kType) == QLatin1String("codec"); }
// A null value counts as absent, so the callers keep the previous figure instead of overwriting
// it.
bool hasMember(const QJsonObject& e, const char* key) { return !json::isNullOrMissing(e, QLatin1String(key)); }
double num(const QJsonObject& e, const char* key) { return json::number(e, QLatin1String(key)); }

// Level one decimal as text, read back in single precision.
float oneDecimal(double level) { return QString::asprintf("%.1f", level).toFloat(); }

}  // namespace

QJsonArray ShowMediaInfo::entries(const QString& statsText) {
    // No text this short can hold an array with an entry in it: the shortest, such as [1], has
    // three characters.
    if (statsText.size() <= 2) return {};
    const QJsonValue v = json::parseValue(statsText.toUtf8());
    // Valid JSON whose top level is an object or a plain value gives no entries either, so the
    // callers' loops simply do not run.
    return v.isArray() ? v.toArray() : QJsonArray{};
}

// This and the three methods below read the stored text as it is now and change no counter, so
// calling them between two reports does not disturb the differences reloadView works out.
WebRTCAudioSendStats ShowMediaInfo::webRTCAudioSendStats() const {
    return WebRTCAudioSendStats::parseStatsDict(audioProducerStats);
}
WebRTCAudioRecvStats ShowMediaInfo::webRTCAudioRecvStats() const {
    return WebRTCAudioRecvStats::parseStatsDict(audioConsumerStats);
}
WebRTCVideoSendStats ShowMediaInfo::webRTCVideoSendStats() const {
    return WebRTCVideoSendStats::parseStatsDict(videoProducerStats);
}
WebRTCVideoRecvStats ShowMediaInfo::webRTCVideoRecvStats() const {
    return WebRTCVideoRecvStats::parseStatsDict(videoConsumerStats);
}

int ShowMediaInfo::MediaInfoSendAudioSpeakBack(const QString& statsText) {
    int level = 0;
    for (const QJsonValue& v : entries(statsText)) {
        const QJsonObject e = json::toObject(v);
        // The product has to stay in single precision. A level of 0.68 becomes "0.7" and then
        // 0.7f, and 0.7f * 10.0f rounds to exactly 7; widened to double, the same 0.7f would give
        // 6.9999999 and be cut to 6.
        if (hasMember(e, "audioLevel")) level = static_cast<int>(oneDecimal(num(e, "audioLevel")) * 10.0f);
    }
    return level;
}

int ShowMediaInfo::MediaInfoRecvAudioSpeakBack(const QString& statsText) {
    int level = 0;
    for (const QJsonValue& v : entries(statsText)) {
        const QJsonObject e = json::toObject(v);
        // Rounding to one decimal comes before the cut to an integer, so 0.96 becomes 1.0 and
        // gives 10, while 0.94 becomes 0.9 and gives 0.
        if (hasMember(e, "audioLevel")) level = static_cast<int>(oneDecimal(num(e, "audioLevel"))) * 10;
    }
    return level;
}

void ShowMediaInfo::reloadView() {
    for (const QJsonValue& v : entries(audioProducerStats)) {
        const QJsonObject e = json::toObject(v);
        if (isCodec(e)) audioSendCodecType = json::str(e, kMime);
        if (hasMember(e, "audioLevel")) sendAudioLevel = num(e, "audioLevel");
        if (json::str(e, kMediaType) == QLatin1String("audio")) {
            // The difference must be taken before the total is overwritten on the next line; in
            // the other order it would be 0 each time.
            audioBytesSend = num(e, "bytesSent") - audioBytesSendTotal;
            audioBytesSendTotal = num(e, "bytesSent");
        }
    }
    for (const QJsonValue& v : entries(videoProducerStats)) {
        const QJsonObject e = json::toObject(v);
        if (isCodec(e)) videoSendCodecType = json::str(e, kMime);
        if (hasMember(e, "frameWidth")) videoSendFramewidth = int(num(e, "frameWidth"));
        if (hasMember(e, "frameHeight")) videoSendFrameHeight = int(num(e, "frameHeight"));
        if (hasMember(e, "nackCount")) videoSendnackCount = num(e, "nackCount");
        if (hasMember(e, "pliCount")) videoSendpliCount = num(e, "pliCount");
        if (json::str(e, kMediaType) == QLatin1String("video")) {
            videoBytesSend = num(e, "bytesSent") - videoBytesSendTotal;
            videoBytesSendTotal = num(e, "bytesSent");
        }
        // Turns a cumulative counter into its growth since the previous sample. With the total
        // starting at 0, framesSent readings of 300 and then 330 give 300 on the first call and 30
        // on the second, so the figure's scale follows the interval between calls.
        auto delta = [&](const char* key, qint64& value, qint64& total) {
            // An entry without the counter must leave the stored total alone, or the next
            // difference would start from a wrong base.
            if (!hasMember(e, key)) return;
            const qint64 now = json::integer(e, QLatin1String(key));
            value = now - total;
            total = now;
        };
        delta("framesSent", videoSendFramesSent, videoSendFramesSentTotal);
        delta("framesEncoded", videoSendFramesEncoded, videoSendFramesEncodedTotal);
        delta("qpSum", videoSendQpSum, videoSendQpSumTotal);
        if (hasMember(e, "keyFramesEncoded")) videoSendKeyFramesEncoded = json::integer(e, QStringLiteral("keyFramesEncoded"));
        if (hasMember(e, "encoderImplementation"))
            videoSendEncoderType = json::str(e, QStringLiteral("encoderImplementation"));
        // Already a rate, so it is stored directly and needs no total.
        if (hasMember(e, "framesPerSecond")) videoSendFFramesPerSecond = json::integer(e, QStringLiteral("framesPerSecond"));
    }
    for (const QJsonValue& v : entries(audioConsumerStats)) {
        const QJsonObject e = json::toObject(v);
        if (isCodec(e)) audioRecvCodecType = json::str(e, kMime);
        if (hasMember(e, "audioLevel")) recvAudioLevel = num(e, "audioLevel");
        if (hasMember(e, "jitter")) audioRecvjitter = num(e, "jitter");
        if (json::str(e, kMediaType) == QLatin1String("audio")) {
            audioBytesRecv = num(e, "bytesReceived") - audioBytesRecvTotal;
            audioBytesRecvTotal = num(e, "bytesReceived");
        }
    }
    for (const QJsonValue& v : entries(videoConsumerStats)) {
        const QJsonObject e = json::toObject(v);
        if (isCodec(e)) videoRecvCodecType = json::str(e, kMime);
        if (hasMember(e, "frameWidth")) videoRecvFramewidth = int(num(e, "frameWidth"));
        if (hasMember(e, "frameHeight")) videoRecvFrameHeight = int(num(e, "frameHeight"));
        if (hasMember(e, "pliCount")) videoRecvpliCount = num(e, "pliCount");
        if (hasMember(e, "nackCount")) videoRecvnackCount = num(e, "nackCount");
        if (json::str(e, kMediaType) == QLatin1String("video")) {
            videoBytesRecv = num(e, "bytesReceived") - videoBytesRecvTotal;
            videoBytesRecvTotal = num(e, "bytesReceived");
        }
    }

    const QString audioSend = QString::asprintf("audioSend:: Codec - %s | sendAudioLevel - %f \n sendAudioByte - %.1f \n\n",
                                                qUtf8Printable(audioSendCodecType), sendAudioLevel, audioBytesSend);
    // The arguments are untyped varargs and must match the placeholders in order and type: int for
    // %d, double for %.1f and %.0f, and qint64 cast to long long for %lld.
    const QString videoSend = QString::asprintf(
        "videoSend:: Codec - %s \n EncodeType - %s \n frame - %d*%d \n sendVideoByte - %.1f \n pliCount(丢帧):%.0f \n "
        "nackCount(重传次数):%.0f\n frameSend:%lld/s\n frameEncode:%lld/s\n keyframeEncode:%lld/s\n QpSum(编码质量):%lld/s\n "
        "FramesPerSecond:%lld/s\n\n",
        qUtf8Printable(videoSendCodecType), qUtf8Printable(videoSendEncoderType), videoSendFramewidth,
        videoSendFrameHeight, videoBytesSend, videoSendpliCount, videoSendnackCount, (long long)videoSendFramesSent,
        (long long)videoSendFramesEncoded, (long long)videoSendKeyFramesEncoded, (long long)videoSendQpSum,
        (long long)videoSendFFramesPerSecond);
    const QString audioRecv =
        QString::asprintf("AudioRecv:: Codec - %s \n recvAudioLevel - %f \n RecvAudioByte - %.1f \n RecvAudiojitter - %f \n\n",
                          qUtf8Printable(audioRecvCodecType), recvAudioLevel, audioBytesRecv, audioRecvjitter);
    const QString videoRecv = QString::asprintf(
        "VideoRecv:: Codec - %s \n frame - %d*%d \n RecvVideoByte - %.1f\n pliCount(丢帧):%.0f \n nackCount(重传次数):%.0f\n",
        qUtf8Printable(videoRecvCodecType), videoRecvFramewidth, videoRecvFrameHeight, videoBytesRecv, videoRecvpliCount,
        videoRecvnackCount);
    // The fields are updated even without a delegate, so one set later gets differences against
    // the last call. It is called last, when the fields already agree with the report.
    if (delegate) delegate->MediaInfoCallBack(audioSend + videoSend + audioRecv + videoRecv);
}
