/*
 * Runs the Python service as a child process and talks to it through its standard output and over
 * HTTP. The constructor writes the key file and calls launch, which starts the process and waits
 * for one line of JSON; the address getters read from that object, so they give empty strings
 * until a launch has succeeded. kill then start goes through launch again with the recorded port,
 * the same folder and the same key. Failures show in return values, ok_ and error_, not as
 * exceptions.
 */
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

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "foundation/ServiceSettings.h"

namespace hvtest {

LocalService::LocalService(const QStringList& extraArgs) : LocalService(extraArgs, Placement{}) {}

LocalService::LocalService(const QStringList& extraArgs, Placement where)
    : stateDir_(std::make_unique<QTemporaryDir>()), extraArgs_(extraArgs), where_(std::move(where)) {
    // A fresh signing key per service, handed over in a file so it shows in no command line.
    QByteArray key;
    // bounded(16) gives 0 to 15, an index into the sixteen hex digits, so the key is 64 characters
    // of plain text and Latin-1 holds it unchanged.
    for (int i = 0; i < 64; ++i) key.append("0123456789abcdef"[QRandomGenerator::system()->bounded(16)]);
    imKey_ = QString::fromLatin1(key);
    keyFile_ = stateDir_->filePath(QStringLiteral("im.key"));
    {
        QFile f(keyFile_);
        if (f.open(QIODevice::WriteOnly)) f.write(key);
    }
    // A constructor has no result to hand back, so a failed launch shows only in ok() and error().
    launch(where_.port);
}

// Shared by the constructor and start(). ok_ is cleared first and set only at the very end, so an
// early return leaves it false.
bool LocalService::launch(int port) {
    // Replacing proc_ below destroys the old QProcess together with its unread output, so that is
    // moved to output_ first.
    if (proc_) collectOutput();
    ok_ = false;
    paused_ = false;
    error_.clear();
    proc_ = std::make_unique<QProcess>();
    proc_->setWorkingDirectory(sourceDir());
    proc_->setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args{QStringLiteral("-m"), QStringLiteral("localservice"), QStringLiteral("--port"),
                     QString::number(port), QStringLiteral("--state-dir"), stateDir(), QStringLiteral("--admin"),
                     QStringLiteral("--im-key-file"), keyFile_, QStringLiteral("--im-app-id"),
                     QString::number(kImAppId)};
    if (!where_.host.isEmpty()) args << QStringLiteral("--host") << where_.host;
    args << extraArgs_;
    QString program = QStringLiteral("/usr/bin/python3");
    if (!where_.netns.isEmpty()) {
        // ip execs the service in the namespace: the pid, and so the signals below, stay its.
        args.prepend(program);
        // For a namespace named ns1 the command becomes: ip netns exec ns1 /usr/bin/python3 -m
        // localservice --port and so on.
        args = QStringList{QStringLiteral("netns"), QStringLiteral("exec"), where_.netns} + args;
        program = QStringLiteral("ip");
    }
    // The service ends with the test program, also when that is killed or aborts: nothing
    // else would stop it. SIGKILL, as a paused service does not act on SIGTERM. The signal
    // follows the thread that starts the service, which is the test's own.
    const pid_t parent = getpid();
    // Runs in the child between fork and exec. The parent's pid is taken beforehand, since the
    // child could no longer tell a new parent from the old one.
    proc_->setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test died before prctl took effect, no death signal would ever come; a changed
        // parent pid shows that case.
        if (getppid() != parent) _exit(1);
    });
    proc_->start(program, args);
    if (!proc_->waitForStarted(30000)) {
        error_ = QStringLiteral("local service did not start");
        return false;
    }
    QByteArray line;
    // Ends on the first full line or on the end of the process, so a service that fails at once
    // does not cost the whole timeout. In the second case line stays empty, which the check below
    // treats as a failure.
    const bool got = waitUntil([&] {
        if (proc_->state() == QProcess::NotRunning) return true;
        if (proc_->canReadLine()) {
            line = proc_->readLine();
            return true;
        }
        return false;
    }, 60000);  // about 2 s; far longer on an overloaded machine
    if (!got || line.isEmpty()) {
        error_ = QStringLiteral("no ready line: ") + QString::fromUtf8(proc_->readAllStandardError());
        return false;
    }
    const QJsonObject ready = QJsonDocument::fromJson(line).object();
    // Text that does not parse as a JSON object gives an empty object here, as a bare {} does.
    if (ready.isEmpty()) {
        error_ = QStringLiteral("bad ready line: ") + QString::fromUtf8(line);
        return false;
    }
    // With port 0 whatever the service picked is right. On a relaunch the port must match: asked
    // for 8080 and told 8081, the launch fails, as clients still hold the old address.
    if (port != 0 && ready.value(QStringLiteral("port")).toInt() != port) {
        error_ = QStringLiteral("started on another port: ") + QString::fromUtf8(line);
        return false;
    }
    // Stored only after the checks, so a failed relaunch keeps the earlier addresses, and start()
    // can still ask for the same port.
    ready_ = ready;
    ok_ = true;
    return true;
}

// Ends the process in the body, before the members are destroyed, so that the service is gone when
// stateDir_ removes its folder.
LocalService::~LocalService() {
    if (proc_ && proc_->state() != QProcess::NotRunning) {
        if (paused_) resume();  // a stopped process would not act on SIGTERM
        proc_->terminate();
        if (!proc_->waitForFinished(3000)) {
            proc_->kill();
            proc_->waitForFinished(2000);
        }
    }
}

// A paused service still counts as running: QProcess notices the end of a process, not a stop.
bool LocalService::running() const { return proc_ && proc_->state() == QProcess::Running; }

qint64 LocalService::pid() const { return running() ? proc_->processId() : 0; }

QString LocalService::stateDir() const { return stateDir_->path(); }

bool LocalService::signalProcess(int sig, bool pausedAfter) {
    // The running() check also keeps pid 0 out of the call, which would signal the test's whole
    // process group. The :: is needed because the member kill() hides the system call.
    if (!running() || ::kill(static_cast<pid_t>(proc_->processId()), sig) != 0) {
        error_ = pausedAfter ? QStringLiteral("cannot pause the local service")
                             : QStringLiteral("cannot resume the local service");
        return false;
    }
    // Changed only once the signal was sent, so after a failure paused_ still tells the earlier
    // state.
    paused_ = pausedAfter;
    return true;
}

bool LocalService::pause() { return signalProcess(SIGSTOP, true); }

bool LocalService::resume() { return signalProcess(SIGCONT, false); }

bool LocalService::kill() {
    if (!running()) {
        error_ = QStringLiteral("the local service is not running");
        return false;
    }
    proc_->kill();  // SIGKILL ends a stopped process too
    // Waits for the end, so that a start() right after finds running() false and the old process
    // no longer holds the port.
    if (!proc_->waitForFinished(5000)) {
        error_ = QStringLiteral("the local service did not end");
        return false;
    }
    paused_ = false;
    ok_ = false;
    return true;
}

bool LocalService::start() {
    if (running()) {
        error_ = QStringLiteral("the local service is already running");
        return false;
    }
    // port() comes from the last good ready line, which kill() leaves in place. If no launch has
    // succeeded it is 0, and the service picks a port.
    return launch(port());
}

// A service that is not running makes kill() fail, so restart() does not start it; use start() for
// that.
bool LocalService::restart() { return kill() && start(); }

QJsonObject LocalService::dropSignaling(const QString& roomId, const QString& userId, const QString& mode) const {
    return adminPost(QStringLiteral("sio/drop"), {{QStringLiteral("room"), roomId},
                                                  {QStringLiteral("user"), userId},
                                                  {QStringLiteral("mode"), mode}});
}

// A key missing from the ready line reads as an empty string here and as 0 in port().
QString LocalService::rest() const { return ready_.value(QStringLiteral("rest")).toString(); }
QString LocalService::signaling() const { return ready_.value(QStringLiteral("signaling")).toString(); }
QString LocalService::logServer() const { return ready_.value(QStringLiteral("log")).toString(); }
QString LocalService::im() const { return ready_.value(QStringLiteral("im")).toString(); }
QString LocalService::admin() const { return ready_.value(QStringLiteral("admin")).toString(); }
QString LocalService::store() const { return ready_.value(QStringLiteral("store")).toString(); }
int LocalService::port() const { return ready_.value(QStringLiteral("port")).toInt(); }

// Reading empties the process's buffers, so repeated calls add each piece once. Standard output
// goes in before standard error, so the order between the two streams is lost.
void LocalService::collectOutput() const {
    if (!proc_) return;
    output_ += QString::fromUtf8(proc_->readAllStandardOutput());
    output_ += QString::fromUtf8(proc_->readAllStandardError());
}

QString LocalService::consoleOutput() const {
    collectOutput();
    return output_;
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
        // A service in a link's namespace is reached across the link, not on loopback.
        s.setValue(QStringLiteral("ice.loopback.only"), where_.host.isEmpty() ? QStringLiteral("true") : QStringLiteral("false"));
        s.setValue(QStringLiteral("test.devices"), QStringLiteral("true"));  // text: the reader takes text
        // The values must be on disk before the path is put in the environment and the settings
        // are reloaded.
        s.sync();
    }
    qputenv("HV_SERVICE_CONFIG", overrideFile.toLocal8Bit());
    ServiceSettings::reload();
}

// A null body makes it a GET, otherwise a POST. The local event loop keeps the calling thread's
// events running during the wait, so other handlers may run before this returns.
static QJsonObject blockingRequest(const QString& url, const QJsonObject* body) {
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = body ? nam.post(req, QJsonDocument(*body).toJson(QJsonDocument::Compact)) : nam.get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object, so a timer still pending when the reply came first
    // is dropped with it.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    // The HTTP status is not looked at: an error reply with a JSON object is returned like any
    // other. A timeout before the body is complete, or a body that is no JSON object, gives an
    // empty object.
    const QJsonObject obj = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return obj;
}

QJsonObject LocalService::adminPost(const QString& path, const QJsonObject& body) const {
    return blockingRequest(admin() + path, &body);
}

QJsonObject LocalService::adminGet(const QString& path) const { return blockingRequest(admin() + path, nullptr); }

}  // namespace hvtest
