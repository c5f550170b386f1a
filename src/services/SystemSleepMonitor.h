#pragma once
// The machine going to sleep: logind's PrepareForSleep(true) on the system bus, sent before a
// suspend or hibernation. Each announcement (not the resume) posts
// "NSWorkspaceScreensDidSleepNotification" on the default notification centre, on which an
// open room is left.
//
// Leaving takes a moment (the service is told), so while a room is open ("myself.join.room"
// until "myself.close.room") the monitor holds a logind "delay" inhibitor for sleep: logind
// announces the sleep, then waits until the inhibitor is released or its delay has passed.
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <functional>

class QDBusPendingCallWatcher;

class SystemSleepMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kNotification = "NSWorkspaceScreensDidSleepNotification";

    // Listens on bus: the system bus unless a test hands over another.
    explicit SystemSleepMonitor(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~SystemSleepMonitor() override;
    // False when the bus could not be reached (a container without a system bus, say).
    bool isListening() const { return listening_; }
    bool holdsInhibitor() const { return inhibitor_.isValid(); }

    // What has to end before the inhibitor goes once the room has closed (the leave reaching
    // the service): the gate calls release, on the main thread, when it may go. Without a
    // gate it goes at once.
    using ReleaseGate = std::function<void(std::function<void()> release)>;
    void setReleaseGate(ReleaseGate gate) { releaseGate_ = std::move(gate); }

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    void roomOpened();
    void roomClosed();
    void inhibitAnswered(QDBusPendingCallWatcher* call);

    QDBusConnection bus_;
    bool listening_ = false;
    bool roomOpen_ = false;
    bool asking_ = false;
    QDBusUnixFileDescriptor inhibitor_;
    ReleaseGate releaseGate_;
};
