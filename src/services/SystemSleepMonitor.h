#pragma once
// The machine going to sleep: logind's PrepareForSleep(true) on the system bus, sent before a
// suspend or hibernation. Each announcement (not the resume) posts
// "NSWorkspaceScreensDidSleepNotification" on the default notification centre, on which an
// open room is left.
#include <QDBusConnection>
#include <QObject>

class SystemSleepMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kNotification = "NSWorkspaceScreensDidSleepNotification";

    // Listens on bus: the system bus unless a test hands over another.
    explicit SystemSleepMonitor(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~SystemSleepMonitor() override;
    // False when the bus could not be reached (a container without a system bus, say).
    bool isListening() const { return listening_; }

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    QDBusConnection bus_;
    bool listening_ = false;
};
