#include "support/LocalService.h"

#include "support/TestSupport.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSettings>
#include <QTimer>

#include "foundation/ServiceSettings.h"

namespace hvtest {

LocalService::LocalService(const QStringList& extraArgs) : proc_(std::make_unique<QProcess>()) {
    proc_->setWorkingDirectory(sourceDir());
    proc_->setProcessChannelMode(QProcess::SeparateChannels);
    // A fresh signing key per service, handed over in a file so it shows in no command line.
    keyDir_ = std::make_unique<QTemporaryDir>();
    QByteArray key;
    for (int i = 0; i < 64; ++i) key.append("0123456789abcdef"[QRandomGenerator::system()->bounded(16)]);
    imKey_ = QString::fromLatin1(key);
    const QString keyFile = keyDir_->filePath(QStringLiteral("im.key"));
    {
        QFile f(keyFile);
        if (f.open(QIODevice::WriteOnly)) f.write(key);
    }
    QStringList args{QStringLiteral("-m"), QStringLiteral("localservice"), QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--admin"), QStringLiteral("--im-key-file"), keyFile,
                     QStringLiteral("--im-app-id"), QString::number(kImAppId)};
    args << extraArgs;
    proc_->start(QStringLiteral("/usr/bin/python3"), args);
    if (!proc_->waitForStarted(5000)) {
        error_ = QStringLiteral("local service did not start");
        return;
    }
    QByteArray line;
    const bool got = waitUntil([&] {
        if (proc_->state() == QProcess::NotRunning) return true;
        if (proc_->canReadLine()) {
            line = proc_->readLine();
            return true;
        }
        return false;
    }, 20000);
    if (!got || line.isEmpty()) {
        error_ = QStringLiteral("no ready line: ") + QString::fromUtf8(proc_->readAllStandardError());
        return;
    }
    ready_ = QJsonDocument::fromJson(line).object();
    ok_ = !ready_.isEmpty();
    if (!ok_) error_ = QStringLiteral("bad ready line: ") + QString::fromUtf8(line);
}

LocalService::~LocalService() {
    if (proc_ && proc_->state() != QProcess::NotRunning) {
        proc_->terminate();
        if (!proc_->waitForFinished(3000)) {
            proc_->kill();
            proc_->waitForFinished(2000);
        }
    }
}

QString LocalService::rest() const { return ready_.value(QStringLiteral("rest")).toString(); }
QString LocalService::signaling() const { return ready_.value(QStringLiteral("signaling")).toString(); }
QString LocalService::logServer() const { return ready_.value(QStringLiteral("log")).toString(); }
QString LocalService::im() const { return ready_.value(QStringLiteral("im")).toString(); }
QString LocalService::admin() const { return ready_.value(QStringLiteral("admin")).toString(); }
QString LocalService::store() const { return ready_.value(QStringLiteral("store")).toString(); }
int LocalService::port() const { return ready_.value(QStringLiteral("port")).toInt(); }

QString LocalService::consoleOutput() const {
    return QString::fromUtf8(proc_->readAllStandardOutput()) + QString::fromUtf8(proc_->readAllStandardError());
}

void LocalService::applyToSettings(const QString& overrideFile) const {
    {
        QSettings s(overrideFile, QSettings::IniFormat);
        s.setValue(QStringLiteral("rest.base"), rest());
        s.setValue(QStringLiteral("signaling.url"), signaling());
        s.setValue(QStringLiteral("log.server"), logServer());
        s.setValue(QStringLiteral("console.site"), ready_.value(QStringLiteral("console")).toString());
        s.setValue(QStringLiteral("im.endpoint"), im());
        s.setValue(QStringLiteral("im.app.id"), QString::number(kImAppId));  // a plain number, not a typed variant
        s.setValue(QStringLiteral("im.signing.key"), imKey_);
        s.setValue(QStringLiteral("store.lookup.url"), store());
        s.setValue(QStringLiteral("stun.servers"), QString());
        s.setValue(QStringLiteral("ice.loopback.only"), QStringLiteral("true"));
        s.setValue(QStringLiteral("test.devices"), QStringLiteral("true"));  // text: the reader takes text
        s.sync();
    }
    qputenv("HV_SERVICE_CONFIG", overrideFile.toLocal8Bit());
    ServiceSettings::reload();
}

static QJsonObject blockingRequest(const QString& url, const QJsonObject* body) {
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = body ? nam.post(req, QJsonDocument(*body).toJson(QJsonDocument::Compact)) : nam.get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject obj = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return obj;
}

QJsonObject LocalService::adminPost(const QString& path, const QJsonObject& body) const {
    return blockingRequest(admin() + path, &body);
}

QJsonObject LocalService::adminGet(const QString& path) const { return blockingRequest(admin() + path, nullptr); }

}  // namespace hvtest
