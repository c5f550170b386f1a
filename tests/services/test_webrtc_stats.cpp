/*
 * Feeds WebRTC stats reports, as JSON text, to the four parsers for sent and received audio and
 * video. Each parser walks an array of typed entries and gathers one flat record from them, so a
 * single result can mix values from several entries. Fractions are cut to whole numbers on the
 * way. Two tests also pin the one-line description text, including its field order and closing
 * semicolon.
 */
#include <gtest/gtest.h>

#include "services/WebRTCStats.h"

// Without any entry to read, the record keeps its initial values, whether the text is empty, an
// object or not JSON.
TEST(WebRTCStats, DefaultsWithoutEntries) {
    for (const char* text : {"", "[]", "{}", "xx", "not json"}) {
        SCOPED_TRACE(text);
        const auto vs = WebRTCVideoSendStats::parseStatsDict(QString::fromUtf8(text));
        EXPECT_EQ(vs.encodeName, QStringLiteral("video/h264"));
        EXPECT_EQ(vs.width, 1280);
        EXPECT_EQ(vs.height, 720);
        EXPECT_EQ(vs.frameRate, 20);
        EXPECT_EQ(WebRTCAudioRecvStats::parseStatsDict(QString::fromUtf8(text)).encodeName, QStringLiteral("audio/opus"));
    }
}

// One record draws on three entries: the codec name from the first, traffic and picture size from
// the second, jitter and loss from the third. frameRate holds the framesSent value as it stands,
// 77 here, and jitter 1.7 becomes 1.
TEST(WebRTCStats, VideoSendFromOutboundAndCodecEntries) {
    const QString text = QStringLiteral(R"([
        {"type":"codec","mimeType":"video/H264"},
        {"type":"outbound-rtp","bytesSent":1000,"packetsSent":10,"frameWidth":640,"frameHeight":480,"framesSent":77,"nackCount":2},
        {"type":"remote-inbound-rtp","jitter":1.7,"packetsLost":3}])");
    const auto s = WebRTCVideoSendStats::parseStatsDict(text);
    EXPECT_EQ(s.encodeName, QStringLiteral("video/H264"));
    EXPECT_EQ(s.bytesSent, 1000);
    EXPECT_EQ(s.packetsSend, 10);
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
    EXPECT_EQ(s.frameRate, 77);
    EXPECT_EQ(s.nack, 2);
    EXPECT_EQ(s.jitter, 1);
    EXPECT_EQ(s.packetsLost, 3);
    // A typed entry without frame sizes writes 0: the stall check then sees no picture.
    EXPECT_EQ(WebRTCVideoSendStats::parseStatsDict(QStringLiteral(R"([{"type":"outbound-rtp"}])")).width, 0);
    EXPECT_EQ(s.description(), QStringLiteral("VideoSend----encodeName=video/H264;bytesSent=1000;jitter=1;packetsLost=3;"
                                              "width=640;height=480;nack=2;frameRate=77;packetsSend=10;"));
}

// The received traffic comes from the inbound entry, while the picture size and frame count come
// from the track entry, which is picked up because it has a frameWidth.
TEST(WebRTCStats, VideoRecvTakesSizesFromAnyEntryWithAWidth) {
    const QString text = QStringLiteral(R"([
        {"type":"inbound-rtp","bytesReceived":5000,"packetsLost":1,"packetsReceived":50,"nackCount":4,"pliCount":6},
        {"type":"track","frameWidth":1280,"frameHeight":720,"framesReceived":300}])");
    const auto r = WebRTCVideoRecvStats::parseStatsDict(text);
    EXPECT_EQ(r.bytesReceived, 5000);
    EXPECT_EQ(r.packetsReceived, 50);
    EXPECT_EQ(r.nack, 4);
    EXPECT_EQ(r.jitter, 6) << "carries the PLI count";
    EXPECT_EQ(r.frameRate, 300);
    EXPECT_EQ(r.width, 1280);
}

TEST(WebRTCStats, AudioLevels) {
    const auto send = WebRTCAudioSendStats::parseStatsDict(
        QStringLiteral(R"([{"type":"media-source","audioLevel":0.26},{"type":"outbound-rtp","bytesSent":900,"packetsSent":9}])"));
    // Levels are fractions scaled to tenths and cut, not rounded: 0.26 gives 2.6 and then 2, and
    // 0.55 below gives 5.
    EXPECT_EQ(send.audioInputLevel, 2);
    EXPECT_EQ(send.bytesSent, 900);
    const auto recv = WebRTCAudioRecvStats::parseStatsDict(
        QStringLiteral(R"([{"type":"inbound-rtp","bytesReceived":700,"packetsReceived":7,"jitter":0.004,"audioLevel":0.55}])"));
    EXPECT_EQ(recv.audioOutputLevel, 5);
    EXPECT_EQ(recv.bytesReceived, 700);
    // The same cut turns a jitter of 0.004 into 0.
    EXPECT_EQ(recv.jitter, 0);
    EXPECT_EQ(recv.description(), QStringLiteral("AudioRecv----encodeName=audio/opus;audioOutputLevel=5;bytesReceived=700;"
                                                 "jitter=0;packetsLost=0;packetsReceived=7;"));
}
