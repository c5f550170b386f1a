/*
 * Reads WebRTC statistics from JSON text into typed records and writes each record as one log
 * line. Every parseStatsDict hands a fill function to parseEntries, which starts from a default
 * record and runs fill on each entry of the array. The values of one record are thus gathered from
 * several entries, and where two entries give the same value the later one stands. The description
 * methods share describe, which sets the line's format.
 */
#include "services/WebRTCStats.h"

#include "foundation/Json.h"
#include "services/HalvoManager.h"

#include <QStringList>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace {
using json::integer;
using json::str;

// Integer part of a value in seconds (jitter).
qint64 wholePart(const QJsonObject& e, const char* key) {
    // Cuts towards zero: a jitter of 0.03 seconds gives 0, one of 1.9 gives 1.
    return static_cast<qint64>(std::trunc(json::number(e, QString::fromLatin1(key))));
}
// Asked before a read that any entry may reach: without it, an entry lacking the key would
// overwrite a value found in an earlier one.
bool has(const QJsonObject& e, const char* key) { return !json::isNullOrMissing(e, QString::fromLatin1(key)); }
QString type(const QJsonObject& e) { return str(e, QStringLiteral("type")); }
QString n(qint64 v) { return QString::number(v); }

// The statistics log's line of one record: the head, then "name=value;" for each field (the
// audio send line has no closing semicolon).
QString describe(const char* head, std::initializer_list<std::pair<const char*, QString>> fields,
                 bool closingSemicolon = true) {
    // A head "H-" with a=1 and b=2 gives "H-a=1;b=2;", or "H-a=1;b=2" when closingSemicolon is
    // false.
    QStringList parts;
    for (const auto& [name, value] : fields) parts << QString::fromLatin1(name) + QLatin1Char('=') + value;
    return QString::fromLatin1(head) + parts.join(QLatin1Char(';')) + (closingSemicolon ? QStringLiteral(";") : QString());
}

template <class Fn>
void forEachEntry(const QString& text, Fn fn) {
    // Entries are visited in array order, which decides whose value stays when several carry the
    // same key.
    for (const QJsonValue& v : HalvoManager::convertArrayDictWithJSONString(text)) fn(json::toObject(v));
}

// A record of the entries in the text: the codec from whichever entry names one, the rest as
// fill reads it from each entry.
template <class Stats, class Fill>
Stats parseEntries(const QString& text, Fill fill) {
    // Starts with the defaults of the header, so a text without entries gives a video record of
    // 1280 by 720, not zeros.
    Stats r;
    forEachEntry(text, [&](const QJsonObject& e) {
        if (has(e, "mimeType")) r.encodeName = str(e, QStringLiteral("mimeType"));
        // fill sees entries of every type and has to pick out its own.
        fill(e, r);
    });
    return r;
}

// A send record's jitter (whole seconds) and loss, from whichever entry carries them.
template <class Stats>
void readJitterAndLoss(const QJsonObject& e, Stats& r) {
    // Each value has its own test because an entry may carry one without the other.
    if (has(e, "jitter")) r.jitter = wholePart(e, "jitter");
    if (has(e, "packetsLost")) r.packetsLost = integer(e, QStringLiteral("packetsLost"));
}
}  // namespace

WebRTCVideoSendStats WebRTCVideoSendStats::parseStatsDict(const QString& text) {
    return parseEntries<WebRTCVideoSendStats>(text, [](const QJsonObject& e, WebRTCVideoSendStats& r) {
        // Values are assigned, not added up: with two outbound-rtp entries the record shows the
        // last one, not their sum.
        if (type(e) == QLatin1String("outbound-rtp")) {
            r.bytesSent = integer(e, QStringLiteral("bytesSent"));
            r.packetsSend = integer(e, QStringLiteral("packetsSent"));
            r.width = integer(e, QStringLiteral("frameWidth"));
            r.height = integer(e, QStringLiteral("frameHeight"));
            // A rate comes from two samples: 600 and then 640 frames, taken two seconds apart,
            // make 20 per second.
            r.frameRate = integer(e, QStringLiteral("framesSent"));
            r.nack = integer(e, QStringLiteral("nackCount"));
        }
        // Outside the type check, since for sent media these figures come from the receiver's
        // report, an entry of type remote-inbound-rtp.
        readJitterAndLoss(e, r);
    });
}

QString WebRTCVideoSendStats::description() const {
    // The names in the line are those of the members, not the JSON keys: packetsSend is read from
    // packetsSent.
    return describe("VideoSend----", {{"encodeName", encodeName}, {"bytesSent", n(bytesSent)}, {"jitter", n(jitter)},
                                      {"packetsLost", n(packetsLost)}, {"width", n(width)}, {"height", n(height)},
                                      {"nack", n(nack)}, {"frameRate", n(frameRate)}, {"packetsSend", n(packetsSend)}});
}

WebRTCVideoRecvStats WebRTCVideoRecvStats::parseStatsDict(const QString& text) {
    return parseEntries<WebRTCVideoRecvStats>(text, [](const QJsonObject& e, WebRTCVideoRecvStats& r) {
        // Loss is read directly here: the receiving side counts it itself, in the same entry as
        // its packets.
        if (type(e) == QLatin1String("inbound-rtp")) {
            r.bytesReceived = integer(e, QStringLiteral("bytesReceived"));
            r.packetsLost = integer(e, QStringLiteral("packetsLost"));
            r.packetsReceived = integer(e, QStringLiteral("packetsReceived"));
            r.nack = integer(e, QStringLiteral("nackCount"));
        }
        // Taken from any entry that has the key. The number logged as jitter for received video is
        // therefore a count, not a time.
        if (has(e, "pliCount")) r.jitter = integer(e, QStringLiteral("pliCount"));
        // frameWidth stands for all three: height and frame count are then taken from the same
        // entry, whatever its type, so that they belong together.
        if (has(e, "frameWidth")) {
            r.width = integer(e, QStringLiteral("frameWidth"));
            r.height = integer(e, QStringLiteral("frameHeight"));
            r.frameRate = integer(e, QStringLiteral("framesReceived"));
        }
    });
}

QString WebRTCVideoRecvStats::description() const {
    return describe("VideoRecv----", {{"encodeName", encodeName}, {"bytesReceived", n(bytesReceived)},
                                      {"jitter", n(jitter)}, {"packetsLost", n(packetsLost)}, {"width", n(width)},
                                      {"height", n(height)}, {"nack", n(nack)}, {"frameRate", n(frameRate)},
                                      {"packetsReceived", n(packetsReceived)}});
}

WebRTCAudioSendStats WebRTCAudioSendStats::parseStatsDict(const QString& text) {
    return parseEntries<WebRTCAudioSendStats>(text, [](const QJsonObject& e, WebRTCAudioSendStats& r) {
        // The level runs from 0 to 1 and becomes a whole step from 0 to 10: 0.57 gives 5, and only
        // a full 1.0 gives 10. Its entry need not be the outbound one, so the type is not asked.
        if (has(e, "audioLevel"))
            r.audioInputLevel = static_cast<qint64>(static_cast<float>(json::number(e, QStringLiteral("audioLevel"))) * 10.0f);
        if (type(e) == QLatin1String("outbound-rtp")) {
            r.bytesSent = integer(e, QStringLiteral("bytesSent"));
            r.packetsSent = integer(e, QStringLiteral("packetsSent"));
        }
        readJitterAndLoss(e, r);
    });
}

QString WebRTCAudioSendStats::description() const {
    // The false at the end leaves this line without its closing semicolon, unlike the other three.
    return describe("AudioSend-----",
                    {{"encodeName", encodeName}, {"audioInputLevel", n(audioInputLevel)}, {"bytesSent", n(bytesSent)},
                     {"jitter", n(jitter)}, {"packetsLost", n(packetsLost)}, {"packetsSent", n(packetsSent)}},
                    false);
}

WebRTCAudioRecvStats WebRTCAudioRecvStats::parseStatsDict(const QString& text) {
    return parseEntries<WebRTCAudioRecvStats>(text, [](const QJsonObject& e, WebRTCAudioRecvStats& r) {
        if (type(e) == QLatin1String("inbound-rtp")) {
            r.bytesReceived = integer(e, QStringLiteral("bytesReceived"));
            r.packetsLost = integer(e, QStringLiteral("packetsLost"));
            r.packetsReceived = integer(e, QStringLiteral("packetsReceived"));
            // Unlike the send records, jitter is read only from the inbound entry, again in whole
            // seconds.
            r.jitter = wholePart(e, "jitter");
        }
        // The same scale as for sending: 0.25 gives 2.
        if (has(e, "audioLevel"))
            r.audioOutputLevel = static_cast<qint64>(json::number(e, QStringLiteral("audioLevel")) * 10.0);
    });
}

QString WebRTCAudioRecvStats::description() const {
    return describe("AudioRecv----", {{"encodeName", encodeName}, {"audioOutputLevel", n(audioOutputLevel)},
                                      {"bytesReceived", n(bytesReceived)}, {"jitter", n(jitter)},
                                      {"packetsLost", n(packetsLost)}, {"packetsReceived", n(packetsReceived)}});
}
