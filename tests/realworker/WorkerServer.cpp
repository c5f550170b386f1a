/*
 * Runs the Node test server as a child process and talks to it in lines of JSON: a request goes to
 * its standard input and one reply line comes back on its standard output. The constructor checks
 * what is needed, starts the process and waits for a first line that carries the port. A failure
 * on the way leaves ok() false and a text in error_, which call() then reports as a test failure.
 */
#include "WorkerServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "support/TestSupport.h"

namespace realworker {

namespace {

QString defaultWorker() {
    return QDir::cleanPath(hvtest::sourceDir() + "/../shared/tools/mediasoup-worker/mediasoup-worker");
}

QString nodeModules() { return hvtest::sourceDir() + "/tests/realworker/node_modules"; }

}  // namespace

QString WorkerServer::workerPath() {
    const QString given = qEnvironmentVariable("MEDIASOUP_WORKER_BIN");
    const QString path = given.isEmpty() ? defaultWorker() : given;
    // A path given in the variable that is not executable yields an empty string; the default is
    // not tried in its place.
    return QFileInfo(path).isExecutable() ? path : QString();
}

QString WorkerServer::absentText() {
    return QStringLiteral("no mediasoup worker at %1 (nor in MEDIASOUP_WORKER_BIN): the real-worker tests skip")
        .arg(defaultWorker());
}

WorkerServer::WorkerServer(const QStringList& options) {
    const QString worker = workerPath();
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (worker.isEmpty() || node.isEmpty()) {
        error_ = worker.isEmpty() ? absentText() : QStringLiteral("no node on the PATH: run scripts/setup.sh");
        return;
    }
    if (!QFileInfo::exists(nodeModules() + "/mediasoup/package.json") ||
        !QFileInfo::exists(nodeModules() + "/socket.io/package.json")) {
        error_ = QStringLiteral("no mediasoup or socket.io in %1: run scripts/setup.sh").arg(nodeModules());
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set even when the variable was absent, so the server gets the same binary that was checked
    // here.
    env.insert(QStringLiteral("MEDIASOUP_WORKER_BIN"), worker);
    proc_.setProcessEnvironment(env);
    // Only standard error passes through to the test's own; standard output stays a pipe because
    // the port and the replies are read from it.
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(node, QStringList{hvtest::sourceDir() + "/tests/realworker/server.js"} + options);
    if (!proc_.waitForStarted(30000)) {
        error_ = QStringLiteral("the test server did not start");
        return;
    }
    const QByteArray line = readLine(60000);
    port_ = QJsonDocument::fromJson(line).object().value(QStringLiteral("port")).toInt();
    // An empty or malformed line parses to an empty object and so to port 0, which covers a
    // timeout and an early exit too.
    if (port_ <= 0) error_ = QStringLiteral("the test server gave no port: ") + QString::fromUtf8(line);
}

WorkerServer::~WorkerServer() {
    if (proc_.state() == QProcess::NotRunning) return;
    proc_.write("{\"op\": \"quit\"}\n");
    proc_.closeWriteChannel();
    if (!proc_.waitForFinished(10000)) {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
}

QString WorkerServer::signalingUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

QByteArray WorkerServer::readLine(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!proc_.canReadLine()) {
        // Reached only when no full line is buffered, so a last line written before the process
        // exited is still returned.
        if (proc_.state() == QProcess::NotRunning || t.elapsed() > timeoutMs) return {};
        proc_.waitForReadyRead(200);
    }
    return proc_.readLine();
}

QJsonValue WorkerServer::call(const QJsonObject& request) {
    const QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact);
    if (!ok()) {
        ADD_FAILURE() << "no test server for " << text.toStdString() << ": " << error_.toStdString();
        return {};
    }
    proc_.write(text + "\n");
    proc_.waitForBytesWritten(5000);
    const QByteArray line = readLine(30000);
    const QJsonObject reply = QJsonDocument::fromJson(line).object();
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        ADD_FAILURE() << text.toStdString() << ": " << (line.isEmpty() ? std::string("no answer") : line.toStdString());
        // The failure is non-fatal: the caller goes on with a null value, which stats() turns into
        // an empty object.
        return {};
    }
    return reply.value(QStringLiteral("data"));
}

}  // namespace realworker
