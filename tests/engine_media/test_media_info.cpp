// Statistics holder and the engine's JSON helpers, without any media.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "engine/HalvoRTCEngineKit.h"
#include "engine/ShowMediaInfo.h"
#include "foundation/ServiceSettings.h"

namespace {

// One row of the level table: the statistics text and the level each of the two static readers
// must return for it.
struct LevelCase {
    const char* text;
    int send;
    int recv;
};

// Each callback overwrites the text, so after several rounds only the newest report is left to
// check.
class ReportCatcher : public ShowMediaInfoDelegate {
public:
    void MediaInfoCallBack(const QString& report) override { last = report; }
    QString last;
};

}  // namespace

TEST(ShowMediaInfo, SpeakingLevelFromTheLastAudioLevel) {
    // The send level expected here is audioLevel rounded to one decimal, times ten: 0.26 gives 0.3
    // and then 3, 0.04 gives 0.0 and then 0. The receive level is 10 for 1.0 but 0 for the
    // fractions in the table, so the two readers are not interchangeable.
    const LevelCase cases[] = {
        {"", 0, 0},
        {"[]", 0, 0},
        {"not json at all", 0, 0},
        {R"({"audioLevel": 0.5})", 0, 0},  // not an array
        {R"([{"type":"media-source","audioLevel":0.26}])", 3, 0},
        {R"([{"audioLevel":1.0}])", 10, 10},
        {R"([{"audioLevel":0.57}])", 6, 0},  // "0.6" read back
        {R"([{"audioLevel":0.9},{"type":"codec"},{"audioLevel":0.04}])", 0, 0},  // the last one counts
        {R"([{"audioLevel":null},{"audioLevel":0.31}])", 3, 0},
        {R"([{"audioLevel":0.31},{"audioLevel":null}])", 3, 0},  // a null member is missing
    };
    for (const LevelCase& c : cases) {
        // A failed EXPECT does not end the loop, so the row's text is streamed to tell which case
        // broke.
        EXPECT_EQ(ShowMediaInfo::MediaInfoSendAudioSpeakBack(QString::fromUtf8(c.text)), c.send) << c.text;
        EXPECT_EQ(ShowMediaInfo::MediaInfoRecvAudioSpeakBack(QString::fromUtf8(c.text)), c.recv) << c.text;
    }
}

TEST(ShowMediaInfo, RecordsParseTheirOwnTextOnEveryRead) {
    ShowMediaInfo info;
    EXPECT_EQ(info.webRTCVideoSendStats().width, 1280);  // defaults before any round
    EXPECT_EQ(info.webRTCAudioRecvStats().encodeName, QStringLiteral("audio/opus"));

    // The four texts hold different numbers, so a reader that picked up another record's text
    // would fail.
    info.videoProducerStats = R"([{"type":"outbound-rtp","bytesSent":100,"framesSent":7,"frameWidth":640,"frameHeight":360}])";
    info.videoConsumerStats = R"([{"type":"inbound-rtp","bytesReceived":900,"framesReceived":30,"frameWidth":960,"frameHeight":540}])";
    info.audioProducerStats = R"([{"type":"outbound-rtp","bytesSent":55,"packetsSent":5}])";
    info.audioConsumerStats = R"([{"type":"inbound-rtp","bytesReceived":66,"packetsReceived":6}])";
    // No reloadView() ran after the assignments: these values can only come from parsing the text
    // during the read. framesSent comes back as frameRate here, and framesReceived does for the
    // receiving side.
    EXPECT_EQ(info.webRTCVideoSendStats().frameRate, 7);
    EXPECT_EQ(info.webRTCVideoSendStats().width, 640);
    EXPECT_EQ(info.webRTCVideoRecvStats().frameRate, 30);
    EXPECT_EQ(info.webRTCVideoRecvStats().height, 540);
    EXPECT_EQ(info.webRTCAudioSendStats().bytesSent, 55);
    EXPECT_EQ(info.webRTCAudioRecvStats().bytesReceived, 66);

    // The texts are swapped, not merged: a text of another round stands alone.
    info.videoProducerStats = "[]";
    // An empty array brings back the default rate of 20; the 7 parsed before must not linger.
    EXPECT_EQ(info.webRTCVideoSendStats().frameRate, 20);
}

TEST(ShowMediaInfo, ReportCountsTheDifferenceToThePreviousRound) {
    ShowMediaInfo info;
    ReportCatcher catcher;
    info.delegate = &catcher;
    info.audioProducerStats = R"([{"type":"codec","mimeType":"audio/opus"},{"mediaType":"audio","bytesSent":1000}])";
    info.videoProducerStats = R"([{"type":"codec","mimeType":"video/H264"},
        {"mediaType":"video","bytesSent":5000,"framesSent":10,"framesEncoded":11,"qpSum":300,"frameWidth":640,"frameHeight":360,
         "encoderImplementation":"OpenH264","keyFramesEncoded":1,"framesPerSecond":15}])";
    info.videoConsumerStats = R"([{"mediaType":"video","bytesReceived":7000,"frameWidth":960,"frameHeight":540}])";
    // Nothing was counted before this round, so the differences equal the raw totals: 1000 audio
    // bytes and 10 frames sent.
    info.reloadView();
    EXPECT_EQ(info.audioSendCodecType, QStringLiteral("audio/opus"));
    EXPECT_EQ(info.audioBytesSend, 1000);
    EXPECT_EQ(info.videoSendFramesSent, 10);
    EXPECT_EQ(info.videoSendEncoderType, QStringLiteral("OpenH264"));
    EXPECT_EQ(info.videoRecvFramewidth, 960);

    // The second round leaves out the codec entries and the frame size on purpose. The report
    // checks below still expect audio/opus and 640*360, so values from the first round have to
    // survive when a later text lacks them.
    info.audioProducerStats = R"([{"mediaType":"audio","bytesSent":1600}])";
    info.videoProducerStats = R"([{"mediaType":"video","bytesSent":5500,"framesSent":25,"framesEncoded":26,"qpSum":420}])";
    info.reloadView();
    // Second total minus first: 1600 - 1000 = 600, while the Total field keeps the full 1600. In
    // the same way video gives 5500 - 5000 = 500 bytes, 25 - 10 = 15 frames sent, 26 - 11 = 15
    // encoded and 420 - 300 = 120 for qpSum.
    EXPECT_EQ(info.audioBytesSend, 600);
    EXPECT_EQ(info.audioBytesSendTotal, 1600);
    EXPECT_EQ(info.videoBytesSend, 500);
    EXPECT_EQ(info.videoSendFramesSent, 15);
    EXPECT_EQ(info.videoSendFramesEncoded, 15);
    EXPECT_EQ(info.videoSendQpSum, 120);
    EXPECT_TRUE(catcher.last.contains(QStringLiteral("frame - 640*360")));
    EXPECT_TRUE(catcher.last.contains(QStringLiteral("frameSend:15/s")));
    EXPECT_TRUE(catcher.last.startsWith(QStringLiteral("audioSend:: Codec - audio/opus")));
}

TEST(EngineJson, ConversionsKeepSpacesDropLineBreaksAndDefault) {
    const QString text = HalvoRTCEngineKit::convertToJsonData(QJsonObject{{"a", 1}, {"b", QJsonArray{1, 2}}});
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    // The space after the colon is what Qt's indented JSON form writes and its compact form does
    // not.
    EXPECT_TRUE(text.contains(QStringLiteral("\"a\": 1")));
    EXPECT_EQ(HalvoRTCEngineKit::convert2DictionaryWithJSONString(text).value("b").toArray().size(), 2);
    // Null, undefined and a bare number all give an empty text; a null QString compares equal to
    // an empty one, so either passes.
    EXPECT_EQ(HalvoRTCEngineKit::convertToJsonData(QJsonValue()), QString());
    EXPECT_EQ(HalvoRTCEngineKit::convertToJsonData(QJsonValue(QJsonValue::Undefined)), QString());
    EXPECT_EQ(HalvoRTCEngineKit::convertToJsonData(QJsonValue(3)), QString());

    // Empty, blank and truncated text, an array, null and an object without members all end in the
    // same empty object, so a caller cannot tell bad input from "{}".
    for (const char* bad : {"", "{}", "[1]", "{\"a\":", "[{\"a\":1}]", "null", "  "})
        EXPECT_TRUE(HalvoRTCEngineKit::convert2DictionaryWithJSONString(QString::fromUtf8(bad)).isEmpty()) << bad;

    // The "data" member is unwrapped from the object inside the array and must be written exactly
    // as convertToJsonData writes it.
    EXPECT_EQ(HalvoRTCEngineKit::dataToString(QJsonArray{QJsonObject{{"data", QJsonObject{{"x", 2}}}}}),
              HalvoRTCEngineKit::convertToJsonData(QJsonObject{{"x", 2}}));
    EXPECT_EQ(HalvoRTCEngineKit::dataToString(QJsonArray{}), QString());
}

TEST(EngineJson, IceServersFollowTheSetting) {
    const ServiceSettings saved = ServiceSettings::current();
    // Starting from a copy means only stunServers differs from the settings in force.
    ServiceSettings s = saved;
    s.stunServers.clear();
    ServiceSettings::setForTesting(s);
    EXPECT_EQ(HalvoRTCEngineKit::getIceServers().remove(QLatin1Char(' ')), QStringLiteral("[]"));
    // One entry for each rule: a bare host gets the "stun:" prefix, an entry that has it is
    // trimmed but not prefixed twice, and an empty one is dropped. Three entries therefore give a
    // list of two.
    s.stunServers = {QStringLiteral("stun.example.test:3478"), QStringLiteral(" stun:other.test:19302 "), QString()};
    ServiceSettings::setForTesting(s);
    const QJsonArray list = QJsonDocument::fromJson(HalvoRTCEngineKit::getIceServers().toUtf8()).array();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toString(), QStringLiteral("stun:stun.example.test:3478"));
    EXPECT_EQ(list[1].toString(), QStringLiteral("stun:other.test:19302"));
    ServiceSettings::setForTesting(saved);
}

TEST(EngineState, ProducerKindsAndSwitches) {
    auto engine = HalvoRTCEngineKit::create();
    // Asking twice shows that the first question about audio does not turn the second answer to
    // true.
    EXPECT_FALSE(engine->isAVProducerCreated(QStringLiteral("audio")));
    EXPECT_FALSE(engine->isAVProducerCreated(QStringLiteral("audio")));
    EXPECT_TRUE(engine->isAVProducerCreated(QStringLiteral("video")));
    // Video comes first, audio second; the two values differ so that swapped arguments would show.
    engine->setVideoAudio(true, false);
    EXPECT_TRUE(engine->enableVideo());
    EXPECT_FALSE(engine->enableAudio());
    // Creating the engine and setting the switches must not bring up a signalling manager.
    EXPECT_FALSE(engine->socketManager());
    // Ticks before any media do nothing.
    engine->getAudioLevel();
}
