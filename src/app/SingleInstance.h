#pragma once
// One running instance per user and settings profile: a later launch hands its URLs (or a
// reopen) to the first one over a local socket and ends.
#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name = defaultName(), QObject* parent = nullptr);
    // The socket of this user and profile: in the user's runtime folder (XDG_RUNTIME_DIR, or
    // a folder of the user's own, mode 0700, when it is not set), named after the settings
    // file. Links carry room passwords: another user or another profile never gets them.
    // Empty when no such folder can be had.
    static QString defaultName();
    static QString socketPath(const QString& runtimeDir, const QString& profile);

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
