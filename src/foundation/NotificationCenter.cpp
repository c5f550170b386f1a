/*
 * Keeps one mutex-guarded list of registrations and calls the handlers whose name matches a post.
 * A post copies the matches under the lock and runs them with the lock released, so a handler may
 * add, remove or post again without deadlocking. Just before a handler runs, its token is looked
 * up in the list once more, so a registration removed in the meantime is skipped.
 */
#include "foundation/NotificationCenter.h"

#include <QMetaObject>
#include <algorithm>

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;  // lives to process end
    return *center;
}

quint64 NotificationCenter::addObserver(QObject* owner, const QString& name, Handler handler,
                                        Delivery delivery) {
    // Tokens start at 1, so 0 tells the caller that nothing was registered.
    if (!owner || !handler) return 0;
    quint64 token;
    bool firstForOwner;
    {
        QMutexLocker lock(&mutex_);
        token = nextToken_++;
        // An owner that still has an entry already has its destroyed connection, so a second one
        // is not made.
        firstForOwner = std::none_of(entries_.begin(), entries_.end(),
                                     [owner](const Entry& e) { return e.rawOwner == owner; });
        // The raw pointer is kept beside the QPointer because QPointers are already null when
        // destroyed is emitted; removal by owner could not match on them.
        entries_.push_back({token, QPointer<QObject>(owner), owner, name, std::move(handler), delivery});
    }
    if (firstForOwner) {
        // Direct, so the entries are gone before the owner's address can be reused by a new
        // object.
        QObject::connect(owner, &QObject::destroyed, owner,
                         [this, owner]() { removeObserver(owner); }, Qt::DirectConnection);
    }
    return token;
}

void NotificationCenter::removeObserver(quint64 token) {
    QMutexLocker lock(&mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [token](const Entry& e) { return e.token == token; }),
                   entries_.end());
}

void NotificationCenter::removeObserver(QObject* owner) {
    QMutexLocker lock(&mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [owner](const Entry& e) { return e.rawOwner == owner; }),
                   entries_.end());
}

void NotificationCenter::removeObserver(QObject* owner, const QString& name) {
    QMutexLocker lock(&mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.rawOwner == owner && e.name == name; }),
                   entries_.end());
}

void NotificationCenter::post(const QString& name, const QVariantMap& payload) {
    std::vector<Entry> targets;
    {
        QMutexLocker lock(&mutex_);
        for (const Entry& e : entries_)
            if (e.name == name) targets.push_back(e);
    }
    for (const Entry& e : targets) {
        QObject* owner = e.owner.data();
        if (!owner) continue;
        if (e.delivery == Delivery::Poster) {
            // Re-check: an earlier observer of this post may have removed this one.
            bool still = false;
            {
                QMutexLocker lock(&mutex_);
                still = std::any_of(entries_.begin(), entries_.end(),
                                    [&](const Entry& x) { return x.token == e.token; });
            }
            if (still) e.handler(payload);
        } else {
            // Captured by value, since targets no longer exists when the queued call runs. The
            // owner is the context object, so Qt drops the call if the owner dies first.
            const quint64 token = e.token;
            Handler h = e.handler;
            QMetaObject::invokeMethod(owner, [this, token, h, payload]() {
                bool still = false;
                {
                    QMutexLocker lock(&mutex_);
                    still = std::any_of(entries_.begin(), entries_.end(),
                                        [&](const Entry& x) { return x.token == token; });
                }
                if (still) h(payload);
            }, Qt::QueuedConnection);
        }
    }
}

int NotificationCenter::observerCount(const QString& name) const {
    QMutexLocker lock(&mutex_);
    // Entries whose owner is already gone are not counted.
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [&](const Entry& e) { return e.name == name && e.owner; }));
}
