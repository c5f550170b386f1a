#include "app/SingleInstance.h"

#include <QLocalSocket>
#include <unistd.h>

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

QString SingleInstance::defaultName() { return QStringLiteral("hv-client-%1").arg(getuid()); }

bool SingleInstance::forwardToRunning(const QList<QUrl>& urls) {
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
