#pragma once
// Watches whether the local network is reachable: Qt's network information backend where
// one exists, otherwise a poll of the interfaces (an up, running, non-loopback interface
// with an address). Reports on the thread it lives on (the main thread).
#include <QObject>
#include <QTimer>
#include <functional>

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
