#pragma once
// A bus of the test's own standing in for the system bus (a dbus-daemon with the session
// configuration on a socket in a temporary folder), and on it a small logind: its name, its
// PrepareForSleep signal and its Inhibit call, which hands out one end of a pipe per
// inhibitor, so that the test sees when the holder has let its inhibitor go.
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <mutex>
#include <vector>

#include "support/TestSupport.h"

namespace roomtest {

class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--address=unix:dir=") + dir_.path()});
        if (daemon_.waitForStarted(5000) &&
            hvtest::waitUntil([&] { return daemon_.canReadLine() || daemon_.state() != QProcess::Running; }, 10000))
            address_ = QString::fromLocal8Bit(daemon_.readLine().trimmed());
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }
    QString address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

class FakeLogind : public QDBusVirtualObject {
public:
    struct Inhibitor {
        QStringList args;  // what, who, why, mode
        int readEnd = -1;  // EOF once every copy of the handed-out end is closed
    };

    // Takes logind's name and path on the connection named connectionName at address.
    FakeLogind(const QString& address, const QString& connectionName)
        : name_(connectionName), bus_(QDBusConnection::connectToBus(address, connectionName)) {
        ok_ = bus_.isConnected() && bus_.registerService(QStringLiteral("org.freedesktop.login1")) &&
              bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), this);
    }
    ~FakeLogind() override {
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        QDBusConnection::disconnectFromBus(name_);
        for (const Inhibitor& i : inhibitors()) ::close(i.readEnd);
    }
    bool ok() const { return ok_; }
    QDBusConnection bus() const { return bus_; }

    bool prepareForSleep(bool start) {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"));
        m << start;
        return bus_.send(m);
    }
    std::vector<Inhibitor> inhibitors() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return inhibitors_;
    }
    // Inhibitor i has been let go by its holder.
    bool released(size_t i) const {
        const auto all = inhibitors();
        if (i >= all.size()) return false;
        pollfd p{all[i].readEnd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN));
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.login1.Manager\"><method name=\"Inhibit\">"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"h\" direction=\"out\"/></method>"
            "<signal name=\"PrepareForSleep\"><arg type=\"b\"/></signal></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Inhibit")) return false;
        int ends[2];
        if (::pipe(ends) != 0) return false;
        Inhibitor i;
        for (const QVariant& a : message.arguments()) i.args << a.toString();
        i.readEnd = ends[0];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inhibitors_.push_back(i);
        }
        // The reply carries a copy of the write end; logind's own is closed at once.
        QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
        ::close(ends[1]);
        connection.send(reply);
        return true;
    }

private:
    QString name_;
    QDBusConnection bus_;
    bool ok_ = false;
    mutable std::mutex mutex_;
    std::vector<Inhibitor> inhibitors_;
};

}  // namespace roomtest
