#pragma once
// Application-wide notifications keyed by string names ("URLOPEN", "myself.close.room", ...).
// Observers are called on the posting thread, in the order they were added, and are
// removed when their owner object is destroyed or on request.
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <vector>

class NotificationCenter {
public:
    using Handler = std::function<void(const QVariantMap& payload)>;
    enum class Delivery {
        Poster,       // synchronously on the posting thread
        OwnerThread,  // queued to the owner's thread (its event loop)
    };

    static NotificationCenter& defaultCenter();

    // Returns a token for removeObserver(token). owner must not be null.
    quint64 addObserver(QObject* owner, const QString& name, Handler handler,
                        Delivery delivery = Delivery::Poster);
    void removeObserver(quint64 token);
    void removeObserver(QObject* owner);                      // every registration of owner
    void removeObserver(QObject* owner, const QString& name);

    void post(const QString& name, const QVariantMap& payload = {});

    int observerCount(const QString& name) const;

private:
    struct Entry {
        quint64 token;
        QPointer<QObject> owner;
        QObject* rawOwner;
        QString name;
        Handler handler;
        Delivery delivery;
    };
    mutable QMutex mutex_;
    std::vector<Entry> entries_;
    quint64 nextToken_ = 1;
};
