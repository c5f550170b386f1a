// The default gathering path (ice.loopback.only off: every interface, TCP candidates too)
// against the real worker, in a network namespace with nothing that leads out of it (ctest
// runs this program through in-netns.sh): over the router's UDP and TCP listen infos, and
// over TCP listen infos alone.
#include <QNetworkInterface>

#include "RealWorkerRoom.h"

using namespace realworker;

namespace {

// The interfaces in-netns.sh leaves in its namespace: loopback and a veth pair of its own.
bool inTheTestNamespace(QString* why) {
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (i.flags() & QNetworkInterface::IsLoopBack) continue;
        if (i.name() == QLatin1String("hvns0") || i.name() == QLatin1String("hvns1")) continue;
        *why = QStringLiteral("interface %1 is there: this program runs in the network namespace that "
                              "tests/realworker/in-netns.sh makes (ctest runs it so)")
                   .arg(i.name());
        return false;
    }
    return true;
}

class RealWorkerNamespace : public RealWorkerRoom {
protected:
    void SetUp() override {
        RealWorkerRoom::SetUp();
        if (IsSkipped()) return;
        if (qEnvironmentVariableIsSet("HV_NETNS_REFUSED")) GTEST_SKIP() << qgetenv("HV_NETNS_REFUSED").toStdString();
        QString why;
        if (!inTheTestNamespace(&why)) GTEST_SKIP() << why.toStdString();
    }

    // The room on the default gathering path: media both ways over the protocol, from a
    // candidate of the namespace's own interface address, and no candidate from elsewhere.
    void roomOver(const QStringList& serverOptions, const QString& protocol) {
        ASSERT_NO_FATAL_FAILURE(start(serverOptions, false));
        join();
        ASSERT_TRUE(mediaUp()) << QJsonDocument(stats()).toJson().toStdString();
        ASSERT_TRUE(workerConnectedBoth()) << QJsonDocument(stats()).toJson().toStdString();
        const QJsonObject s = stats();
        for (const char* purpose : {"send", "recv"}) {
            SCOPED_TRACE(purpose);
            EXPECT_EQ(inUse(s, purpose).value("protocol").toString(), protocol);
            EXPECT_EQ(inUse(s, purpose).value("remoteIp").toString(), kOwnAddress);
        }
        EXPECT_TRUE(mediaMoves(s, sink_->framesReceived())) << QJsonDocument(stats()).toJson().toStdString();
        // The default path gathers on every interface but loopback: here the veth end with
        // the namespace's one address. lo still has ::1, which only a path that takes loopback
        // would gather; a connection over TCP adds the peer-reflexive form of the same address.
        QStringList local;
        for (const auto& t : {engine_->sendTspt(), engine_->recvTspt()})
            for (const QJsonValue& v : QJsonDocument::fromJson(QByteArray::fromStdString(t->getStats())).array()) {
                const QJsonObject c = v.toObject();
                if (c.value("type") == "local-candidate")
                    local << QStringList{c.value("candidateType").toString(), c.value("protocol").toString(),
                                         c.value("address").toString()}
                                 .join(' ');
            }
        local.removeDuplicates();
        EXPECT_TRUE(local.contains(QStringLiteral("host ") + protocol + " " + kOwnAddress)) << local.join(", ").toStdString();
        for (const QString& c : local) EXPECT_EQ(c.section(QLatin1Char(' '), 2).toStdString(), kOwnAddress) << c.toStdString();
    }
    // The address in-netns.sh moves onto its veth pair.
    static constexpr const char* kOwnAddress = "127.0.0.1";
};

}  // namespace

TEST_F(RealWorkerNamespace, DefaultGatheringOverUdp) { roomOver({}, QStringLiteral("udp")); }

TEST_F(RealWorkerNamespace, DefaultGatheringOverTcpListenInfosOnly) {
    roomOver({QStringLiteral("--tcp")}, QStringLiteral("tcp"));
}
