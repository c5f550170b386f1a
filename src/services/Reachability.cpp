#include "services/Reachability.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

Reachability::Reachability(QObject* parent) : QObject(parent) {
    timer_.setInterval(2000);
    connect(&timer_, &QTimer::timeout, this, &Reachability::checkNow);
}

bool Reachability::interfacesReachable() {
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : all) {
        const auto f = i.flags();
        if (!(f & QNetworkInterface::IsUp) || !(f & QNetworkInterface::IsRunning) || (f & QNetworkInterface::IsLoopBack))
            continue;
        if (!i.addressEntries().isEmpty()) return true;
    }
    return false;
}

bool Reachability::measure() const {
    if (probe_) return probe_();
    if (useNetworkInformation_) {
        if (QNetworkInformation* ni = QNetworkInformation::instance()) {
            const auto r = ni->reachability();
            if (r != QNetworkInformation::Reachability::Unknown)
                return r != QNetworkInformation::Reachability::Disconnected;
        }
    }
    return interfacesReachable();
}

void Reachability::start() {
    if (started_) return;
    started_ = true;
    if (!probe_ && QNetworkInformation::loadDefaultBackend()) {
        useNetworkInformation_ = true;
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                &Reachability::checkNow);
    }
    QTimer::singleShot(0, this, &Reachability::checkNow);
    if (!useNetworkInformation_) timer_.start();
}

void Reachability::checkNow() {
    const bool now = measure();
    if (!reported_) {
        reported_ = true;
        reachable_ = now;
        // The first result goes to both callbacks, the change callback first.
        Q_EMIT changed(reachable_, flags());
        Q_EMIT initialized(reachable_, flags());
        return;
    }
    if (now == reachable_) return;
    reachable_ = now;
    Q_EMIT changed(reachable_, flags());
}
