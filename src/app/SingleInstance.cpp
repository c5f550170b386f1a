#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include "foundation/UserDefaults.h"

namespace {
constexpr qint64 kMaxRequestBytes = 64 * 1024;
}

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), name_(name) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] { readClient(s); });
        }
    });
}

QString SingleInstance::socketPath(const QString& runtimeDir, const QString& profile) {
    if (runtimeDir.isEmpty()) return QString();
    // A short fixed-length name: socket paths are limited to about a hundred bytes.
    const QByteArray key = QFile::encodeName(QDir::cleanPath(QFileInfo(profile).absoluteFilePath()));
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
    return QDir(runtimeDir).filePath(QStringLiteral("hv-client-") + QString::fromLatin1(hash));
}

QString SingleInstance::defaultName() {
    // Qt checks that the folder is the user's own and 0700, and makes one when the variable
    // is unset.
    return socketPath(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                      UserDefaults::standard().storagePath());
}

bool SingleInstance::forwardToRunning(const QList<QUrl>& urls) {
    if (name_.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(500)) return false;
    QByteArray msg;
    if (urls.isEmpty()) msg = "reopen\n";
    for (const QUrl& u : urls) msg += "url " + u.toEncoded() + '\n';
    msg += "end\n";
    socket.write(msg);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen() {
    if (name_.isEmpty()) return false;
    // Someone answers on the name: it is taken. (With access options Qt binds elsewhere and
    // renames the socket into place, which would silently replace a running instance's.)
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(200)) return false;
    // A name left by a crashed instance: nobody answers on it, so take it over.
    QLocalServer::removeServer(name_);
    return server_.listen(name_);
}

void SingleInstance::readClient(QLocalSocket* socket) {
    if (socket->bytesAvailable() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    QList<QUrl> urls;
    bool reopen = false;
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        if (line.startsWith("url ")) {
            const QUrl u = QUrl::fromEncoded(line.mid(4));
            if (u.isValid()) urls << u;
        } else if (line == "reopen") {
            reopen = true;
        } else if (line == "end") {
            if (!urls.isEmpty()) Q_EMIT urlsReceived(urls);
            if (reopen) Q_EMIT reopenRequested();
            urls.clear();
            reopen = false;
        }
    }
}
