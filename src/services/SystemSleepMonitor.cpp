/*
 * Announces a coming suspend inside the program and delays it while a room is open. The
 * constructor subscribes to logind's signal and to the room notifications; prepareForSleep passes
 * the announcement on. Opening a room asks logind for an inhibitor without waiting, and
 * inhibitAnswered stores the descriptor; closing the room drops it, after the release gate if one
 * is set. roomOpen_ is checked again at each late step, since the room may have changed meanwhile.
 */
#include "services/SystemSleepMonitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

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
    // The slot is named by text, so a changed name or parameter of prepareForSleep shows only at
    // run time, as a connect that returns false.
    listening_ = bus_.isConnected() &&
                 bus_.connect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
    if (!listening_) sysLog(QStringLiteral("no system bus: going to sleep does not leave the room"));
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    // Observed even without a bus: roomOpen_ is then still kept, but roomOpened stops before
    // asking for an inhibitor.
    nc.addObserver(this, QStringLiteral("myself.join.room"), [this](const QVariantMap&) { roomOpened(); },
                   NotificationCenter::Delivery::OwnerThread);
    nc.addObserver(this, QStringLiteral("myself.close.room"), [this](const QVariantMap&) { roomClosed(); },
                   NotificationCenter::Delivery::OwnerThread);
}

SystemSleepMonitor::~SystemSleepMonitor() {
    // The observers' lambdas hold this, so they have to go before the object does.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (listening_) bus_.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
}

void SystemSleepMonitor::prepareForSleep(bool start) {
    if (!start) return;  // waking up
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotification), {});
}

void SystemSleepMonitor::roomOpened() {
    roomOpen_ = true;
    // No second request while one is on its way or a descriptor is held; a room opened again
    // before the release goes on using the old one.
    if (!listening_ || asking_ || inhibitor_.isValid()) return;
    asking_ = true;
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    // By position: what is held up, who asks, why, and the mode. "delay" puts the sleep off for a
    // limited time, where "block" would forbid it.
    m << QStringLiteral("sleep") << QStringLiteral("hv-client") << QStringLiteral("离开房间") << QStringLiteral("delay");
    // Not waited for: the room opens meanwhile.
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &SystemSleepMonitor::inhibitAnswered);
}

void SystemSleepMonitor::inhibitAnswered(QDBusPendingCallWatcher* call) {
    // Deleted later because its own signal is being handled right now.
    call->deleteLater();
    // Cleared before the error check, so that after a failed call the next room opening asks
    // again.
    asking_ = false;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
    if (reply.isError()) {
        sysLog(QStringLiteral("no sleep inhibitor: ") + reply.error().message());
        return;
    }
    // A room closed meanwhile lets the descriptor go at once; one opened again keeps it.
    if (roomOpen_) inhibitor_ = reply.value();
}

void SystemSleepMonitor::roomClosed() {
    roomOpen_ = false;
    // Also the way out while the request is still under way; inhibitAnswered then finds roomOpen_
    // false and keeps nothing.
    if (!inhibitor_.isValid()) return;
    // The gate may hold release longer than the monitor lives. Assigning an empty descriptor
    // closes the held one, and that closing is what tells logind to go on.
    QPointer<SystemSleepMonitor> self(this);
    auto release = [self] {
        if (self && !self->roomOpen_) self->inhibitor_ = QDBusUnixFileDescriptor();
    };
    if (releaseGate_)
        releaseGate_(release);
    else
        release();
}
