#pragma once
// One running instance per user: a later launch hands its URLs (or a reopen) to the first
// one over a local socket and ends.
#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name = defaultName(), QObject* parent = nullptr);
    static QString defaultName();

    // Tries to hand the request to a running instance; true when one took it.
    bool forwardToRunning(const QList<QUrl>& urls);
    // Becomes the running instance; false when the name cannot be taken.
    bool listen();

Q_SIGNALS:
    void urlsReceived(const QList<QUrl>& urls);
    void reopenRequested();

private:
    void readClient(class QLocalSocket* socket);
    QString name_;
    QLocalServer server_;
};
