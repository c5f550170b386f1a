#pragma once
// Starts the local service (/usr/bin/python3 -m localservice) for one test, with its test
// controls on, and reads the addresses from its ready line. Its state (database, signing
// key) lives in a temporary folder for the object's lifetime.
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace hvtest {

class LocalService {
public:
    // Where the service runs: by default on this machine's loopback, on a port it picks. A
    // network-path test puts it in the service's namespace of its link, on that namespace's
    // address and a port fixed beforehand (its loopback forwarders at both ends listen on it).
    struct Placement {
        QString netns;  // run through `ip netns exec` (needs root); empty: here
        QString host;   // the address it listens on and offers for media; empty: loopback
        int port = 0;   // 0: one it picks
    };
    // extraArgs go to the service's command line.
    explicit LocalService(const QStringList& extraArgs = {});
    LocalService(const QStringList& extraArgs, Placement where);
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
    QString stateDir() const;
    qint64 pid() const;

    // Process faults. pause() stops the process (SIGSTOP): its port stays open and the
    // kernel queues connections and datagrams, but nothing answers, on REST, signalling,
    // media or IM; resume() continues it (SIGCONT). kill() ends it at once (SIGKILL, a
    // crash). start() starts it again on the same port with the same state folder and
    // signing key, so the addresses the client holds stay valid; restart() is kill() then
    // start(). Each returns false (with error()) when it could not do it.
    bool pause();
    bool resume();
    bool paused() const { return paused_; }
    bool kill();
    bool start();
    bool restart();
    bool running() const;

    // Drops a participant's signalling socket: mode "abort" (the TCP connection ends),
    // "close" (an Engine.IO close packet) or "namespace" (a Socket.IO disconnect, after
    // which a client does not reconnect by itself). The reply of /admin/sio/drop.
    QJsonObject dropSignaling(const QString& roomId, const QString& userId,
                              const QString& mode = QStringLiteral("abort")) const;

    // Writes an override file for ServiceSettings pointing at this service and reloads it.
    void applyToSettings(const QString& overrideFile) const;

    // Blocking admin call for tests: POST path with a JSON body; returns the reply object.
    QJsonObject adminPost(const QString& path, const QJsonObject& body = {}) const;
    QJsonObject adminGet(const QString& path) const;

    QString consoleOutput() const;  // what the service printed after its ready line (every run)

private:
    bool launch(int port);
    bool signalProcess(int sig, bool pausedAfter);
    void collectOutput() const;

    std::unique_ptr<QProcess> proc_;
    std::unique_ptr<QTemporaryDir> stateDir_;
    QStringList extraArgs_;
    Placement where_;
    QString keyFile_;
    QString imKey_;
    QJsonObject ready_;
    bool ok_ = false;
    bool paused_ = false;
    QString error_;
    mutable QString output_;  // console of the runs so far, read before each new start
};

}  // namespace hvtest
