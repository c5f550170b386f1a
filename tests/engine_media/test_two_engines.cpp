// Two engines in two processes (the headless join tool with the test devices) in one room of
// the local service: each finds the other's test picture at the tile rectangle "onLocations"
// gives it, hears the other's tone in the mixed audio and sees its statistics move; the
// service recorded each one's media requests in the order of the join road (read while both
// are in the room: leaving frees the seats, and the room's record goes with the last). Each
// stays in the room until both have checked: one that left at its own success could take its
// picture away before a slower other had seen it.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "EngineRoom.h"

using namespace enginetest;

namespace {

QJsonObject lastJsonLine(const QByteArray& out) {
    const QList<QByteArray> lines = out.trimmed().split('\n');
    return lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.last()).object();
}

}  // namespace

TEST(TwoEngines, EachSeesAndHearsTheOther) {
    hvtest::LocalService service;
    ASSERT_TRUE(service.ok()) << service.error().toStdString();
    const qint64 room = 900001;
    std::vector<std::unique_ptr<QProcess>> tools;
    for (const char* nick : {"甲", "乙"}) {
        auto p = std::make_unique<QProcess>();
        p->setProgram(QStringLiteral(HV_JOIN_TOOL));
        p->setArguments({"--rest", service.rest(), "--room", QString::number(room), "--pwd", "222222", "--nick",
                         QString::fromUtf8(nick), "--check", "--hold", "--timeout", "60"});
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start();
        ASSERT_TRUE(p->waitForStarted(5000));
        tools.push_back(std::move(p));
    }
    std::vector<QByteArray> outs(tools.size());
    auto doneOrChecked = [&](size_t i) {
        outs[i] += tools[i]->readAllStandardOutput();
        return tools[i]->state() == QProcess::NotRunning || outs[i].contains("\"checked\":true");
    };
    EXPECT_TRUE(hvtest::waitUntil([&] { return doneOrChecked(0) && doneOrChecked(1); }, 90000));
    // Read while both are in the room: the room's record goes with its last participant.
    const QJsonArray requests =
        service.adminGet(QStringLiteral("sio/requests?room=%1").arg(room)).value("data").toArray();
    for (auto& p : tools) p->closeWriteChannel();
    QList<QJsonObject> results;
    for (size_t i = 0; i < tools.size(); ++i) {
        ASSERT_TRUE(hvtest::waitUntil([&] { return tools[i]->state() == QProcess::NotRunning; }, 30000));
        outs[i] += tools[i]->readAllStandardOutput();
        results << lastJsonLine(outs[i]);
    }
    for (const QJsonObject& r : results) {
        SCOPED_TRACE(QJsonDocument(r).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_TRUE(r.value("ok").toBool());
        EXPECT_TRUE(r.value("picture").toBool());
        EXPECT_GE(r.value("tonePeak").toInt(), 500);
        EXPECT_TRUE(r.value("statsChanged").toBool());
        EXPECT_GE(r.value("firstFrameMs").toInt(-1), r.value("restMs").toInt());

        QStringList media;
        for (const QJsonValue& v : requests) {
            const QJsonObject o = v.toObject();
            const QString t = o.value("type").toString();
            if (o.value("userId").toVariant().toString() == r.value("userId").toString() && t.startsWith("WEBRTC_"))
                media << t;
        }
        EXPECT_EQ(media, QStringList({"WEBRTC_RECV_VIDEO", "WEBRTC_RECV_CONNECT", "WEBRTC_SEND_CONNECT",
                                      "WEBRTC_SEND_PRODUCE", "WEBRTC_SEND_PRODUCE", "WEBRTC_SEND_START",
                                      "WEBRTC_RECV_AUDIO"}));
    }
}
