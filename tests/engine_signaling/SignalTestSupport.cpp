/*
 * Runs the scripted peer as a child process, steers it over local HTTP and stores what the client
 * reports to its delegate. The constructor waits for the peer to print its port, and the control
 * calls depend on that port. They all go through post() or state() into blocking(), which spins a
 * nested event loop, so other Qt events of the calling thread are handled meanwhile. On the
 * delegate side add() is the one way in, and the readers work on copies taken by calls().
 */
#include "SignalTestSupport.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "support/TestSupport.h"

namespace sigtest {

SioPeer::SioPeer(const QStringList& extraArgs) : proc_(std::make_unique<QProcess>()) {
    proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{hvtest::sourceDir() + QStringLiteral("/tests/engine_signaling/sio_peer.py"),
                     QStringLiteral("--port"), QStringLiteral("0")};
    args << extraArgs;
    proc_->start(QStringLiteral("/usr/bin/python3"), args);
    if (!proc_->waitForStarted(5000)) return;
    QByteArray line;
    hvtest::waitUntil([&] {
        // A peer that exits before printing ends the wait at once instead of after 20 seconds; the
        // line then stays empty.
        if (proc_->state() == QProcess::NotRunning) return true;
        if (proc_->canReadLine()) {
            line = proc_->readLine();
            return true;
        }
        return false;
    }, 20000);
    // An empty or malformed line parses to an empty object, which leaves the port at 0 and makes
    // ok() false.
    port_ = QJsonDocument::fromJson(line).object().value(QStringLiteral("port")).toInt();
}

SioPeer::~SioPeer() {
    if (proc_->state() != QProcess::NotRunning) {
        proc_->closeWriteChannel();  // the peer exits when its input closes
        if (!proc_->waitForFinished(3000)) {
            // Reached when the peer has not exited within 3 seconds; the second wait lets the
            // killed process be reaped before the QProcess goes away.
            proc_->kill();
            proc_->waitForFinished(2000);
        }
    }
}

// A null body means GET, otherwise the object is posted as compact JSON.
static QJsonObject blocking(const QString& url, const QJsonObject* body) {
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = body ? nam.post(req, QJsonDocument(*body).toJson(QJsonDocument::Compact)) : nam.get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Upper limit for a peer that does not answer: the loop quits after 10 seconds, and without a
    // complete JSON object in the reply the caller gets an empty one.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject obj = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return obj;
}

QJsonObject SioPeer::post(const QString& path, const QJsonObject& body) {
    return blocking(QStringLiteral("http://127.0.0.1:%1/control/%2").arg(port_).arg(path), &body);
}

QJsonObject SioPeer::state() {
    return blocking(QStringLiteral("http://127.0.0.1:%1/control/state").arg(port_), nullptr);
}

void SioPeer::reply(const QString& type, const QJsonArray& args) {
    post(QStringLiteral("reply"), {{"type", type}, {"mode", "ack"}, {"args", args}});
}

void SioPeer::silent(const QString& type) { post(QStringLiteral("reply"), {{"type", type}, {"mode", "silent"}}); }

void SioPeer::emitEvent(const QString& event, const QJsonArray& args) {
    emitEvents(QJsonArray{QJsonObject{{"event", event}, {"args", args}}});
}

void SioPeer::emitEvents(const QJsonArray& events) { post(QStringLiteral("emit"), {{"events", events}}); }

void SioPeer::onConnect(const QJsonArray& events) { post(QStringLiteral("onconnect"), {{"events", events}}); }

void SioPeer::raw(const QStringList& frames, bool engine, bool binary) {
    post(QStringLiteral("raw"), {{"frames", QJsonArray::fromStringList(frames)}, {"engine", engine}, {"binary", binary}});
}

void SioPeer::drop(const QString& mode, int refuse) { post(QStringLiteral("drop"), {{"mode", mode}, {"refuse", refuse}}); }

void RecordingDelegate::add(const char* op, const QJsonArray& args) {
    QMutexLocker lock(&mutex_);
    calls_.append(Call{QString::fromLatin1(op), args});
}

void RecordingDelegate::SocketIOOnChangeLayOutListDefaultLayout(const QList<RoomLayoutEntry>& l, qint64 current) {
    QJsonArray list;
    // Only name and type are kept of each entry, so the recorded arguments are [[{name, type},
    // ...], current].
    for (const RoomLayoutEntry& e : l) list.append(QJsonObject{{"name", e.name}, {"type", e.type}});
    add("SocketIOOnChangeLayOutListDefaultLayout", {list, current});
}

QList<Call> RecordingDelegate::calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
}

QList<Call> RecordingDelegate::named(const QString& op) const {
    QList<Call> out;
    // The loop walks a copy, so the mutex is not held here and new calls may be recorded
    // meanwhile.
    for (const Call& c : calls())
        if (c.op == op) out.append(c);
    return out;
}

QStringList RecordingDelegate::ops() const {
    QStringList out;
    for (const Call& c : calls())
        if (c.op != QLatin1String("SocketIOdisConnect")) out.append(c.op);
    return out;
}

bool RecordingDelegate::waitFor(const QString& op, int n, int timeoutMs) const {
    // Counts everything since the last clear(), so a call recorded earlier satisfies n = 1
    // immediately; to wait for another one, clear first or ask for n = 2.
    return hvtest::waitUntil([&] { return count(op) >= n; }, timeoutMs);
}

void RecordingDelegate::clear() {
    QMutexLocker lock(&mutex_);
    calls_.clear();
}

}  // namespace sigtest
