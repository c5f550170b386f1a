#pragma once
// The test server of tests/realworker/server.js: a real mediasoup worker and router behind our
// signalling catalogue on 127.0.0.1, in a Node process driven over its standard input and
// output.
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace realworker {

class WorkerServer {
public:
    // The worker binary: MEDIASOUP_WORKER_BIN, else ../shared/tools/mediasoup-worker/ beside
    // the source folder; empty when it is not there.
    static QString workerPath();
    // The one line a test skips with when there is no worker.
    static QString absentText();

    // options: server.js's (--tcp).
    explicit WorkerServer(const QStringList& options = {});
    ~WorkerServer();
    WorkerServer(const WorkerServer&) = delete;
    WorkerServer& operator=(const WorkerServer&) = delete;

    bool ok() const { return port_ > 0; }
    QString error() const { return error_; }
    // The signalling endpoint, as the service settings take it.
    QString signalingUrl() const;

    // The reply's data; a refused request fails the test.
    QJsonValue call(const QJsonObject& request);
    // What the worker sees of a participant (empty before its first connection).
    QJsonObject stats(const QString& user) { return call({{"op", "stats"}, {"user", user}}).toObject(); }

private:
    QByteArray readLine(int timeoutMs);
    QProcess proc_;
    int port_ = 0;
    QString error_;
};

}  // namespace realworker
