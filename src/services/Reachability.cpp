/*
 * Turns several sources of network state into one flag and reports its changes. measure asks the
 * first source that has an answer: a probe, Qt's network information, then the interfaces matched
 * against the kernel's route tables. checkNow is where a measurement becomes state and signals;
 * the first shot from start, the backend's signal and the poll timer all lead to it. start chooses
 * between backend and timer by looking at probe_, so a probe has to be set before it.
 */
#include "services/Reachability.h"

#include <QFile>
#include <QNetworkInformation>
#include <QNetworkInterface>

Reachability::Reachability(QObject* parent) : QObject(parent) {
    timer_.setInterval(2000);
    connect(&timer_, &QTimer::timeout, this, &Reachability::checkNow);
}

namespace {
// A file that cannot be opened gives nullopt, a readable but empty one an empty array. The callers
// need the difference: the first means the routes are unknown, the second that there are none.
std::optional<QByteArray> readProcFile(const char* path) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.read(1 << 20);  // sequential file: size() is 0
}
}  // namespace

// "lo" is compared whole and the other names as prefixes, so docker0 and docker1 both match while
// a name such as lowpan0 does not.
bool Reachability::isLocalOnly(const Interface& i) {
    if (i.loopback) return true;
    const QString& n = i.name;
    return n == QLatin1String("lo") || n.startsWith(QLatin1String("docker")) || n.startsWith(QLatin1String("virbr")) ||
           n.startsWith(QLatin1String("veth")) || n.startsWith(QLatin1String("br-"));
}

std::optional<QStringList> Reachability::defaultRouteInterfaces(const std::optional<QByteArray>& ipv4,
                                                                 const std::optional<QByteArray>& ipv6) {
    // One readable table is enough to go on. An empty list returned further down therefore means
    // that no default route exists, which reachableFrom takes as unreachable.
    if (!ipv4 && !ipv6) return std::nullopt;
    constexpr quint32 kRouteUp = 0x0001, kRouteReject = 0x0200;
    QStringList out;
    auto add = [&out](const QByteArray& name) {
        const QString n = QString::fromLatin1(name);
        if (!n.isEmpty() && !out.contains(n)) out << n;
    };
    if (ipv4) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...: a default route has
        // destination and mask 0.
        const QList<QByteArray> lines = ipv4->split('\n');
        for (qsizetype k = 1; k < lines.size(); ++k) {
            const QList<QByteArray> f = lines[k].simplified().split(' ');
            if (f.size() < 8) continue;
            bool ok = false;
            const quint32 flags = f[3].toUInt(&ok, 16);
            // Flags are hexadecimal: 0003 has the up bit and passes, 0201 is up but rejecting and
            // is dropped.
            if (!ok || !(flags & kRouteUp) || (flags & kRouteReject)) continue;
            // toUInt also gives 0 for text it cannot read, so the destination must have its full 8
            // digits too. 00000000 with mask 00000000 is added; 0000A8C0 with mask 00FFFFFF is an
            // ordinary subnet.
            if (f[1].toUInt(nullptr, 16) == 0 && f[7].toUInt(nullptr, 16) == 0 && f[1].size() == 8) add(f[0]);
        }
    }
    if (ipv6) {
        // dest prefix-len src src-len next-hop metric refcnt use flags iface: the default
        // route is ::/0 (the kernel keeps a rejecting one on lo).
        for (const QByteArray& line : ipv6->split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 10) continue;
            bool ok = false;
            const quint32 flags = f[8].toUInt(&ok, 16);
            if (!ok || !(flags & kRouteUp) || (flags & kRouteReject)) continue;
            // The prefix length counts as well as the address: ::/64 has the same 32 zeros but is
            // no default route.
            if (f[0] == QByteArray(32, '0') && f[1] == "00") add(f[9]);
        }
    }
    return out;
}

// One fitting interface is enough. When defaultRoutes is present it decides alone, even when
// empty: an interface that is up with an address but carries no default route does not count.
bool Reachability::reachableFrom(const QList<Interface>& interfaces, const std::optional<QStringList>& defaultRoutes) {
    for (const Interface& i : interfaces) {
        if (!i.up || !i.running || isLocalOnly(i)) continue;
        // A tunnel that carries the default route (a VPN) is an uplink; without the route
        // tables a virtual interface proves nothing.
        if (defaultRoutes ? defaultRoutes->contains(i.name) : (i.hasAddress && !i.virtualType)) return true;
    }
    return false;
}

bool Reachability::interfacesReachable() {
    QList<Interface> list;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto f = i.flags();
        // The values fill Interface by position, and five of them are bools, so a changed order
        // would still compile.
        list.append({i.name(), bool(f & QNetworkInterface::IsUp), bool(f & QNetworkInterface::IsRunning),
                     bool(f & QNetworkInterface::IsLoopBack) || i.type() == QNetworkInterface::Loopback,
                     i.type() == QNetworkInterface::Virtual, !i.addressEntries().isEmpty()});
    }
    return reachableFrom(list, defaultRouteInterfaces(readProcFile("/proc/net/route"), readProcFile("/proc/net/ipv6_route")));
}

bool Reachability::measure() const {
    if (probe_) return probe_();
    if (useNetworkInformation_) {
        if (QNetworkInformation* ni = QNetworkInformation::instance()) {
            const auto r = ni->reachability();
            // Unknown falls through to the interfaces. Of the other answers only Disconnected
            // counts as unreachable, so a merely local network is reachable.
            if (r != QNetworkInformation::Reachability::Unknown)
                return r != QNetworkInformation::Reachability::Disconnected;
        }
    }
    return interfacesReachable();
}

void Reachability::start() {
    // A second start would connect the backend's signal again and run checkNow twice for each
    // change.
    if (started_) return;
    started_ = true;
    if (!probe_ && QNetworkInformation::loadDefaultBackend()) {
        useNetworkInformation_ = true;
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                &Reachability::checkNow);
    }
    // Goes through the event loop, so a caller may still connect its slots after start returns.
    QTimer::singleShot(0, this, &Reachability::checkNow);
    if (!useNetworkInformation_) timer_.start();
}

void Reachability::checkNow() {
    const bool now = measure();
    if (!reported_) {
        // State is stored before the signals go out: a slot that reads isReachable sees the new
        // value, and one that calls checkNow does not cause a second first report.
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
