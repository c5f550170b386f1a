#pragma once
// Starts the local service (/usr/bin/python3 -m localservice) for one test, with its test
// controls on, and reads the addresses from its ready line.
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace hvtest {

class LocalService {
public:
    // extraArgs go to the service's command line.
    explicit LocalService(const QStringList& extraArgs = {});
    ~LocalService();

    bool ok() const { return ok_; }
    QString error() const { return error_; }
    const QJsonObject& ready() const { return ready_; }
    QString rest() const;       // REST base (ends with '/')
    QString signaling() const;  // Socket.IO base (ws://127.0.0.1:port)
    QString logServer() const;
    QString im() const;         // IM WebSocket address
    QString admin() const;      // admin base (ends with '/')
    QString store() const;
    int port() const;
    // The IM signing key and app id this service was started with (the client needs the same).
    QString imSigningKey() const { return imKey_; }
    qint64 imAppId() const { return kImAppId; }
    static constexpr qint64 kImAppId = 1400000001;

    // Writes an override file for ServiceSettings pointing at this service and reloads it.
    void applyToSettings(const QString& overrideFile) const;

    // Blocking admin call for tests: POST path with a JSON body; returns the reply object.
    QJsonObject adminPost(const QString& path, const QJsonObject& body = {}) const;
    QJsonObject adminGet(const QString& path) const;

    QString consoleOutput() const;  // what the service printed after its ready line

private:
    std::unique_ptr<QProcess> proc_;
    std::unique_ptr<QTemporaryDir> keyDir_;
    QString imKey_;
    QJsonObject ready_;
    bool ok_ = false;
    QString error_;
};

}  // namespace hvtest
