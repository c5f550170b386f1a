#pragma once
// Watches whether the local network is reachable: Qt's network information backend where
// one exists, otherwise a poll: a default route (IPv4 or IPv6) through an up, running
// interface that is not loopback or a bridge; where the route tables cannot be read, such
// an interface, not virtual, with an address. Reports on the thread it lives on (the main
// thread).
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

class Reachability : public QObject {
    Q_OBJECT
public:
    // Flag word bits, in the style of the platform's reachability flags.
    static constexpr quint32 kFlagReachable = 1u << 1;
    static constexpr quint32 kFlagIsLocalAddress = 1u << 16;

    using Probe = std::function<bool()>;
    explicit Reachability(QObject* parent = nullptr);

    // Replaces the interface poll (tests).
    void setProbe(Probe probe) { probe_ = std::move(probe); }
    void setPollInterval(int ms) { timer_.setInterval(ms); }
    // Starts watching; the first result arrives soon after, then every change.
    void start();
    void checkNow();

    bool isReachable() const { return reachable_; }
    quint32 flags() const { return reachable_ ? (kFlagReachable | kFlagIsLocalAddress) : 0u; }

    static bool interfacesReachable();

    // One interface as the poll sees it.
    struct Interface {
        QString name;
        bool up = false;
        bool running = false;
        bool loopback = false;
        bool virtualType = false;  // the system reports it as virtual
        bool hasAddress = false;
    };
    // Loopback, bridge and container interfaces (lo, docker0, virbr0, veth…, br-…): they
    // stay up when the uplink is gone.
    static bool isLocalOnly(const Interface& i);
    // The interfaces that carry a default route, from the text of /proc/net/route and
    // /proc/net/ipv6_route; nothing when neither could be read.
    static std::optional<QStringList> defaultRouteInterfaces(const std::optional<QByteArray>& ipv4,
                                                             const std::optional<QByteArray>& ipv6);
    static bool reachableFrom(const QList<Interface>& interfaces, const std::optional<QStringList>& defaultRoutes);

Q_SIGNALS:
    void initialized(bool reachable, quint32 flags);
    void changed(bool reachable, quint32 flags);

private:
    bool measure() const;
    Probe probe_;
    QTimer timer_;
    bool started_ = false;
    bool reported_ = false;
    bool reachable_ = false;
    bool useNetworkInformation_ = false;
};
