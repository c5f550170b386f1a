#include "services/SystemSleepMonitor.h"

#include "foundation/NotificationCenter.h"
#include "foundation/SysLog.h"

namespace {
// Only logind's own name is listened to: any client of the bus may send a signal.
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");
}  // namespace

SystemSleepMonitor::SystemSleepMonitor(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    listening_ = bus_.isConnected() &&
                 bus_.connect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
    if (!listening_) sysLog(QStringLiteral("no system bus: going to sleep does not leave the room"));
}

SystemSleepMonitor::~SystemSleepMonitor() {
    if (listening_) bus_.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
}

void SystemSleepMonitor::prepareForSleep(bool start) {
    if (!start) return;  // waking up
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotification), {});
}
