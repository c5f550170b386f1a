/*
 * Turns method calls into HTTP POSTs and hands the outcome to the caller's callback from one
 * network queue. A room or user operation builds a JSON body and a completion for post(), which
 * adds address and headers; picture and log uploads build their own request. These paths meet in
 * send(), which wraps the completion in a Pending, moves to the queue and, when the reply
 * finishes, runs readReply() and Pending::fire(). nam_ and inFlight_ are used on that queue
 * without a lock, while tokenMutex_ guards token_ and mobile_. A successful login or registration
 * stores the token, and requests built afterwards carry it.
 */
#include "services/HVRoomManager.h"

#include "foundation/Json.h"
#include "foundation/ServiceSettings.h"
#include "foundation/SysLog.h"
#include "services/HalvoManager.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <atomic>

namespace {

// Latin-1 only, which suits the ASCII JSON keys, paths and digit strings passed here; Chinese text
// has to go through QStringLiteral instead.
inline QString k(const char* key) { return QString::fromLatin1(key); }
// Ids, page numbers and flags travel as JSON strings, so room 42 is sent as "42" and not as the
// number 42.
inline QString num(qint64 n) { return QString::number(n); }

// Sent as "device" when joining a room, asking for the app version and uploading the log.
const QString kDevice = QStringLiteral("mac");

// A join reply is a success only with code 200 and the participant it made. A failure keeps
// the service's message when the reply was a real answer with one; a reply without "code"
// (whose message may well say "加入成功"), without data or with an empty message gets ours.
ApiReplyHandler joinCompletion(ApiDataCallback cb) {
    // The callback is moved into the returned handler, which may run long after this function has
    // returned, on the network queue.
    return [cb = std::move(cb)](const ApiReply& r) {
        if (!cb) return;
        const QJsonObject data = r.dataObject();
        // Code 200 alone is not enough: without a non-empty "userId" in data the reply falls
        // through to the failure path below.
        if (r.ok() && !json::str(data, k("userId")).isEmpty()) {
            cb(true, data, r.message);
            return;
        }
        QString message = r.failureMessage();
        // This local is stricter than ApiReply's own answered flag: the body must also contain a
        // non-null "code".
        const bool answered = r.usable && !json::isNullOrMissing(r.body, k("code"));
        // A usable reply with a failing code and the message "room closed" keeps that text. The
        // same reply with a message of blanks gets joinFailedText(), and so does code 200 without
        // a userId. An unusable reply skips this line and keeps what failureMessage() gave.
        if (r.usable && (!answered || r.ok() || message.trimmed().isEmpty())) message = HVRoomManager::joinFailedText();
        cb(false, QJsonValue(), message);
    };
}

// One request's completion. Fired at most once; a request that is dropped without an
// answer (its reply or its queued task destroyed first) completes as "no usable reply".
class Pending {
public:
    explicit Pending(ApiReplyHandler done) : done_(std::move(done)) {}
    // Runs when the last shared_ptr to this object goes, for instance when a reply is deleted with
    // its finished handler still connected. After a normal completion fired_ is already true, so
    // this call does nothing.
    ~Pending() { fire(ApiReply::noReply(QStringLiteral("request dropped"))); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    void fire(const ApiReply& reply) {
        // The exchange sets the flag and returns the old value in one step, so of two competing
        // calls just the first gets past this line.
        if (fired_.exchange(true)) return;
        // Moving the handler to a local releases whatever it captured as soon as this call ends,
        // even if the Pending itself lives on inside a signal connection.
        ApiReplyHandler done = std::move(done_);
        if (done) done(reply);
    }

private:
    ApiReplyHandler done_;
    // Atomic because two threads can be involved: send() still holds a reference on the calling
    // thread while the queue may already be firing, so the last release, and with it the
    // destructor, can happen on either.
    std::atomic_bool fired_{false};
};

// Only "code" decides, so an HTTP error status still carries a body to read; transport
// failures, time-outs, cancellations and broken responses carry none.
ApiReply readReply(QNetworkReply* reply) {
    // The test relies on the numeric order of Qt's error enum: connection, time-out, cancel and
    // proxy errors lie below ContentAccessDenied (201), while content and server errors lie at or
    // above it. HTTP 404 becomes ContentNotFoundError (203), so its body is read; a refused
    // connection is 1 and gives noReply.
    const QNetworkReply::NetworkError err = reply->error();
    // A status code alone does not prove a complete body: a transfer cancelled halfway may already
    // have one, which is why the error range is checked as well.
    const bool httpAnswered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const bool gotData = err == QNetworkReply::NoError ||
                         (httpAnswered && err >= QNetworkReply::ContentAccessDenied &&
                          err != QNetworkReply::ProtocolUnknownError && err != QNetworkReply::ProtocolFailure);
    if (!gotData) return ApiReply::noReply(reply->errorString());
    // readAll() empties the reply's buffer, so the body can be taken just once; the finished
    // handler in send() is the single caller.
    return ApiReply::read(true, reply->readAll());
}

// Keeps scheme, host and port, which is enough to see why an address was refused, and leaves user
// info, path, query and fragment out of the system log.
QString hostForLog(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

}  // namespace

// --- lifetime ----------------------------------------------------------------------------

namespace {
// qAddPostRoutine takes a plain function without arguments, so the routine below reaches the
// client through this pointer. It stays null until sharedManager() is first called.
HVRoomManager* g_shared = nullptr;
// Network objects must not outlive the application object: requests still in flight when
// it goes away complete as "no usable reply" and later ones fail at once.
void closeSharedNetwork() {
    if (g_shared) g_shared->closeNetwork();
}
}  // namespace

HVRoomManager& HVRoomManager::sharedManager() {
    // Initialising a function-local static runs once even when several threads arrive together, so
    // there is one client, one post routine and one uploader registration.
    static HVRoomManager* instance = [] {
        auto* m = new HVRoomManager;  // kept until the process ends
        g_shared = m;
        // QCoreApplication's destructor runs this routine. g_shared is set before, so the routine
        // finds the client. The object itself is not deleted, so a late call still reaches a valid
        // client and completes with "client closed".
        qAddPostRoutine(closeSharedNetwork);
        ErrorLogManager::sharedManager().setUploader(m);
        return m;
    }();
    return *instance;
}

HVRoomManager::HVRoomManager() : HVRoomManager(Options{}) {}

HVRoomManager::HVRoomManager(const Options& options)
    : options_(options), queue_(std::make_unique<DispatchQueue>(QStringLiteral("HVRoomManager.network"))) {
    // The access manager belongs to the thread that creates it, so it is created on the queue; its
    // replies and their signals then stay on that thread. Waiting with sync means nam_ is set
    // before the constructor returns and a first request can be queued.
    queue_->sync([this] { nam_ = new QNetworkAccessManager; });
}

HVRoomManager::~HVRoomManager() {
    // Closing first makes nam_ null, so tasks still waiting in the queue take the "client closed"
    // branch of send() instead of starting new requests.
    closeNetwork();
    // The explicit reset matters because nam_ and inFlight_ are declared after queue_ and would
    // otherwise be destroyed before it, while queued tasks still use them.
    queue_.reset();  // tasks queued meanwhile still run and complete without a reply
}

void HVRoomManager::closeNetwork() {
    // Must run where the replies live, and the caller waits for it. A second call, such as the
    // destructor after an earlier close, finds an empty set and a null nam_ and changes nothing.
    queue_->sync([this] {
        // Aborting finishes each reply, which completes it as "no usable reply".
        const QSet<QNetworkReply*> replies = inFlight_;
        // Iterates over a copy because abort() emits finished at once, and the handler connected
        // in send() removes the reply from inFlight_ during the loop.
        for (QNetworkReply* r : replies) r->abort();
        // Comes after the aborts: the finished handlers use nam_ as their context object, so
        // deleting it first would disconnect them and leave completion to Pending's destructor.
        delete nam_;
        nam_ = nullptr;
    });
}

// --- frame -------------------------------------------------------------------------------

void HVRoomManager::requestSetHeader(QNetworkRequest& request) const {
    // Works on a copy, so the lock is held just for the read and not while the headers are built.
    std::optional<QString> token;
    {
        QMutexLocker lock(&tokenMutex_);
        token = token_;
    }
    if (token) {
        QByteArray value = token->toUtf8();
        // Qt treats a null header value as a request to remove the header, whereas QByteArray("")
        // is empty but not null. So no token gives no header, and a token of "" gives an empty
        // H-Token.
        if (value.isNull()) value = QByteArray("");  // an empty token is still sent
        request.setRawHeader(QByteArrayLiteral("H-Token"), value);
    }
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
}

// Replaces the token alone; mobile_ keeps the value of the last login. Requests already built keep
// the header they were given.
void HVRoomManager::setLoginToken(const QString& token) {
    QMutexLocker lock(&tokenMutex_);
    token_ = token;
}

void HVRoomManager::clearLoginToken() {
    QMutexLocker lock(&tokenMutex_);
    // Back to nullopt rather than to an empty string, so later requests leave H-Token out
    // altogether.
    token_.reset();
    mobile_.clear();
}

std::optional<QString> HVRoomManager::token() const {
    QMutexLocker lock(&tokenMutex_);
    return token_;
}

QString HVRoomManager::mobile() const {
    QMutexLocker lock(&tokenMutex_);
    return mobile_;
}

QByteArray HVRoomManager::getDataWithString(const QString& text) { return text.toUtf8(); }

// Reads the settings on each call, so a changed base applies from the next request on. The path
// must come without a leading slash, as in "room/getRoomInfo"; a base without a trailing slash
// gets one, and an empty base yields a relative URL.
QUrl HVRoomManager::apiUrl(const QString& path) {
    QString base = ServiceSettings::current().restBase;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return QUrl(base + QStringLiteral("app/v1/") + path);
}

void HVRoomManager::post(const QString& path, const std::optional<QJsonObject>& body, ApiReplyHandler done) {
    QNetworkRequest request(apiUrl(path));
    requestSetHeader(request);
    // nullopt gives zero bytes, while an empty object would be sent as "{}". The token header was
    // fixed on the line above, at the time of the call, so a login that finishes while this
    // request waits in the queue does not affect it.
    send(std::move(request), body ? json::compact(*body) : QByteArray(), options_.timeoutMs, std::move(done));
}

void HVRoomManager::send(QNetworkRequest request, QByteArray body, int timeoutMs, ApiReplyHandler done) {
    // Created before the first check, so every way out of send() and of the queued task either
    // fires it or drops it, and dropping completes it too.
    auto pending = std::make_shared<Pending>(std::move(done));
    if (!hvapi::isAllowedUrl(request.url())) {
        sysLog(QStringLiteral("HVRoomManager: refused address %1 (https, or http to a loopback host only)")
                   .arg(hostForLog(request.url())));
        // Goes through the queue even though the outcome is already known, so the callback does
        // not run inside the caller's own call, where it might meet a lock the caller holds.
        queue_->async([pending] { pending->fire(ApiReply::noReply(QStringLiteral("address refused"))); });
        return;
    }
    // The lambda is mutable because the request is still changed inside it. The captured body and
    // Pending belong to the task, so the caller need not keep anything alive.
    queue_->async([this, request = std::move(request), body = std::move(body), timeoutMs, pending]() mutable {
        // Checked here and not in the calling thread: closeNetwork() clears nam_ on this same
        // queue, so the pointer cannot change while the task runs.
        if (!nam_) {
            pending->fire(ApiReply::noReply(QStringLiteral("client closed")));
            return;
        }
        // Limits how long the transfer may stand still, not its total length: a slow upload that
        // keeps moving may take longer than timeoutMs.
        request.setTransferTimeout(timeoutMs);
        // Redirects must obey the same address rule as the request.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        // The reply is tracked from here until finished, so closeNetwork() can find and abort it.
        QNetworkReply* reply = nam_->post(request, body);
        inFlight_.insert(reply);
        // Under this policy Qt holds the redirect until redirectAllowed is emitted. Aborting
        // instead ends in finished with a cancel error, which readReply() turns into noReply with
        // Qt's error text.
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
            if (hvapi::isAllowedUrl(target))
                Q_EMIT reply->redirectAllowed();
            else
                reply->abort();
        });
        // With nam_ as context the handler runs on the network thread and is disconnected if nam_
        // is deleted.
        QObject::connect(reply, &QNetworkReply::finished, nam_, [this, reply, pending] {
            inFlight_.remove(reply);
            const ApiReply r = readReply(reply);
            // deleteLater because the reply is still emitting the signal that called this handler;
            // deleting it directly would destroy the sender during its own emission.
            reply->deleteLater();
            // Comes last, so the reply is already out of inFlight_ and its body copied into r
            // before the application's callback runs and perhaps starts further requests.
            pending->fire(r);
        });
    });
}

void HVRoomManager::saveErrorLog(const QString& log, const QString& userName, const QString& roomId,
                                 std::function<void(bool)> done) {
    // Here trailing slashes are stripped, the reverse of apiUrl(), because the suffix brings its
    // own: a base ending in "//" still gives a single slash before saveLog.
    QString base = ServiceSettings::current().logServer;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    QNetworkRequest request(QUrl(base + QStringLiteral("/saveLog")));
    requestSetHeader(request);
    const QJsonObject body{{k("device"), kDevice}, {k("log"), log}, {k("userName"), userName}, {k("roomId"), roomId}};
    // Failures go to sysLog and not to ErrorLogManager, whose uploader this is. The three branches
    // separate no answer, an answer that could not be used, and a usable reply of whatever code.
    send(std::move(request), json::compact(body), options_.logTimeoutMs, [done = std::move(done)](const ApiReply& r) {
        if (!r.answered)
            sysLog(QStringLiteral("发送日志1：%1").arg(r.transportError));
        else if (!r.usable)
            sysLog(QStringLiteral("发送日志2：%1").arg(r.transportError));
        else
            sysLog(QStringLiteral("发送日志3：%1").arg(hvapi::logText(r.body)));
        if (done) done(r.ok());
    });
}

void HVRoomManager::keepLoginReply(const ApiReply& reply) {
    const QJsonObject data = reply.dataObject();
    QMutexLocker lock(&tokenMutex_);
    // Both values change under one lock, so no reader sees the new token with the old mobile in
    // between. Assigning a string always sets the optional, so H-Token is sent from now on even if
    // the reply held an empty token.
    token_ = json::str(data, k("token"));
    mobile_ = json::str(data, k("mobile"));
}

ApiReplyHandler HVRoomManager::loginCompletion(ApiLoginCallback cb) {
    return [this, cb = std::move(cb)](const ApiReply& r) {
        if (r.ok()) {
            // Stored before the callback runs, so a request started from inside the callback
            // already carries the new token. It is stored even when no callback was given; a
            // failed login leaves the earlier token in place.
            keepLoginReply(r);
            if (cb) cb(true, json::str(r.dataObject(), k("token")), r.message);
        } else if (cb) {
            cb(false, QString(), r.failureMessage());
        }
    };
}

ApiReplyHandler HVRoomManager::recordListCompletion(ApiRecordListCallback cb) {
    return [cb = std::move(cb)](const ApiReply& r) {
        if (!cb) return;
        if (r.ok()) {
            const QJsonObject data = r.dataObject();
            // The total comes before the list here, whereas the room list callbacks take the list
            // first. A failure reports a total of 0, not the -1 of the room lists.
            cb(true, json::integer(data, k("total")), json::array(data, k("list")), r.message);
        } else {
            cb(false, 0, QJsonArray(), r.failureMessage());
        }
    };
}

void HVRoomManager::uploadPicture(const QString& path, const QImage& picture, ApiReplyHandler done) {
    // Compression and body building run on the calling thread before send() queues anything, so a
    // large picture costs the caller time.
    const QByteArray jpeg = HalvoManager::compressedImageDataWithImgRate(picture, 0.8);
    const QByteArray body = hvapi::multipartPictureBody(jpeg);
    QNetworkRequest request(apiUrl(path));
    // Sets the token header itself instead of calling requestSetHeader(), which would also set the
    // JSON content type; the null and empty token rule is the same.
    if (const std::optional<QString> t = token()) {
        QByteArray value = t->toUtf8();
        if (value.isNull()) value = QByteArray("");
        request.setRawHeader(QByteArrayLiteral("H-Token"), value);
    }
    // The length of the whole multipart body, boundaries and part headers included, not of the
    // JPEG data alone.
    request.setRawHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    request.setRawHeader(QByteArrayLiteral("Content-Type"), hvapi::multipartContentType());
    send(std::move(request), body, options_.pictureTimeoutMs, std::move(done));
}

// --- operations the application calls ------------------------------------------------------

void HVRoomManager::joinRoomWithRoomIdPwdStrNickNameCallBack(qint64 roomId, const QString& pwd,
                                                             const QString& nickName, ApiDataCallback callBack) {
    // The body carries the room password: neither it nor the request is logged.
    const QJsonObject body{{k("roomId"), num(roomId)},
                           {k("pwd"), pwd},
                           {k("nickName"), nickName},
                           {k("device"), kDevice},
                           {k("version"), QStringLiteral(HV_VERSION)}};
    ApiReplyHandler complete = joinCompletion(std::move(callBack));
    post(k("anchor/login"), body, [complete = std::move(complete)](const ApiReply& r) {
        // Adds a line to the application log for transport and parse failures only; a refusal by
        // the service is not written there. In each case complete(r) still runs and tells the
        // caller. Joining does not touch the stored login token.
        if (!r.answered)
            ErrorLogManager::sharedManager().writeStatsLog(QStringLiteral("joinRoom网络请求失败，请检查网络"));
        else if (!r.usable)
            ErrorLogManager::sharedManager().writeStatsLog(QStringLiteral("joinRoom解析失败"));
        complete(r);
    });
}

void HVRoomManager::createRoomBeginTimeEndTimeopenPlayBackCallBack(const QString& name, const QString& beginTime,
                                                                   const QString& endTime, int openPlayBack,
                                                                   ApiNumberCallback callBack) {
    const QJsonObject body{
        {k("name"), name}, {k("beginTime"), beginTime}, {k("endTime"), endTime}, {k("openPlayBack"), num(openPlayBack)}};
    post(k("room/createRoom"), body, [cb = std::move(callBack)](const ApiReply& r) {
        // The number tells whether a usable reply arrived, not whether the room was created: a
        // refusal by the service gives false with 0, a lost connection false with -1.
        if (cb) cb(r.ok(), r.usable ? 0 : -1, r.failureMessage());
    });
}

void HVRoomManager::updateRoomIdNameBeginTimeEndTimeopenPlayBackCallBack(qint64 roomId, const QString& name,
                                                                         const QString& beginTime,
                                                                         const QString& endTime, int openPlayBack,
                                                                         ApiStatusCallback callBack) {
    const QJsonObject body{{k("roomId"), num(roomId)},
                           {k("name"), name},
                           {k("beginTime"), beginTime},
                           {k("endTime"), endTime},
                           {k("openPlayBack"), num(openPlayBack)}};
    post(k("room/updateRoom"), body, hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::getRoomsKeywordTypeBeginTimeEndTimePagePageSizeCallBack(
    const QString& keyword, const QList<int>& status, const QString& beginTime, const QString& endTime,
    const QString& page, const QString& pageSize, ApiListCallback callBack) {
    QJsonArray statusArray;
    // Status values go as JSON numbers, unlike the paging fields beside them, which are strings.
    for (int s : status) statusArray.append(s);
    QJsonObject body{{k("keyword"), keyword},
                     {k("status"), statusArray},
                     {k("page"), page},
                     {k("pageSize"), pageSize},
                     {k("orderByType"), status.size() == 1 ? k("4") : k("3")}};
    // beginTime decides for both limits: when it is empty, endTime is not sent even if it has a
    // value. The key here is "startTime", while creating a room uses "beginTime".
    if (!beginTime.isEmpty()) {
        body.insert(k("startTime"), beginTime);
        body.insert(k("endTime"), endTime);
    }
    sysLog(hvapi::logText(body));
    post(k("room/getRoomList"), body, [cb = std::move(callBack)](const ApiReply& r) {
        // Logged before the callback check, so the reply shows up in the system log even when
        // nobody waits for it.
        sysLog(QStringLiteral("getRoomsList---%1").arg(hvapi::logText(r.body)));
        if (!cb) return;
        if (r.ok()) {
            const QJsonObject data = r.dataObject();
            // total is the service's count and may exceed the length of this page's list. On
            // failure it is -1, which keeps an error apart from an empty result with 0.
            cb(true, json::array(data, k("list")), json::integer(data, k("total")), r.message);
        } else {
            cb(false, QJsonArray(), -1, r.failureMessage());
        }
    });
}

void HVRoomManager::getRoomsTodayCallBack(ApiListCallback callBack) {
    post(k("room/getRoomListToday"), std::nullopt, [cb = std::move(callBack)](const ApiReply& r) {
        sysLog(QStringLiteral("getRoomsListToday---%1").arg(hvapi::logText(r.body)));
        if (!cb) return;
        if (r.ok()) {
            // Here data is the array itself and carries no total, so the total passed on is simply
            // the list's length.
            const QJsonArray list = r.dataArray();
            cb(true, list, list.size(), r.message);
        } else {
            cb(false, QJsonArray(), -1, r.failureMessage());
        }
    });
}

void HVRoomManager::getRoomInfoWithRoomIdCallBack(qint64 roomId, ApiDataCallback callBack) {
    post(k("room/getRoomInfo"), QJsonObject{{k("roomId"), num(roomId)}}, hvapi::objectCompletion(std::move(callBack)));
}

void HVRoomManager::getHistoryMessageWithRoomIdPageCallBack(qint64 roomId, qint64 page, ApiDataCallback callBack) {
    // The page size is fixed at 100, so a caller gets older or newer messages just by changing
    // page.
    const QJsonObject body{{k("page"), num(page)}, {k("pageSize"), k("100")}, {k("roomId"), num(roomId)}};
    post(k("anchor/getChatMessage"), body, hvapi::arrayCompletion(std::move(callBack)));
}

void HVRoomManager::userLoginPasswordCallBack(const QString& userName, const QString& password,
                                              ApiLoginCallback callBack) {
    post(k("user/login"), QJsonObject{{k("userName"), userName}, {k("password"), password}},
         loginCompletion(std::move(callBack)));
}

void HVRoomManager::userLoginCodeCallBack(const QString& mobile, const QString& code, ApiLoginCallback callBack) {
    post(k("user/mobileLogin"), QJsonObject{{k("mobile"), mobile}, {k("code"), code}},
         loginCompletion(std::move(callBack)));
}

void HVRoomManager::userGetUserLoginCodeCallBack(const QString& mobile, ApiStatusCallback callBack) {
    // Type "0" is shared with userGetFindPwdCodeCallBack, which sends an identical request;
    // userGetRegisterCodeCallBack sends "1".
    post(k("user/sendVerificationCode"), QJsonObject{{k("mobile"), mobile}, {k("type"), k("0")}},
         hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::userGetFindPwdCodeCallBack(const QString& mobile, ApiStatusCallback callBack) {
    post(k("user/sendVerificationCode"), QJsonObject{{k("mobile"), mobile}, {k("type"), k("0")}},
         hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::checkCodeCodeCallBack(const QString& mobile, const QString& code, ApiStatusCallback callBack) {
    post(k("user/checkVerificationCode"), QJsonObject{{k("mobile"), mobile}, {k("code"), code}},
         hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::userRegisterPasswordCodeNickNameCompanyNameCallBack(const QString& mobile,
                                                                        const QString& password, const QString& code,
                                                                        const QString& nickName,
                                                                        const QString& companyName,
                                                                        ApiTextCallback callBack) {
    const QJsonObject body{{k("mobile"), mobile},
                           {k("password"), password},
                           {k("code"), code},
                           {k("companyName"), companyName},
                           {k("nickName"), nickName}};
    post(k("user/register"), body, [this, cb = std::move(callBack)](const ApiReply& r) {
        if (r.ok()) {
            // Registering also logs the user in: the token of the reply is kept just as after a
            // login, before the callback runs.
            keepLoginReply(r);
            // The callback has a single text, which is the token on success and the failure
            // message otherwise, so the caller must look at the flag first.
            if (cb) cb(true, json::str(r.dataObject(), k("token")));
        } else if (cb) {
            cb(false, r.failureMessage());
        }
    });
}

void HVRoomManager::userFindPwdPasswordCodeCallBack(const QString& mobile, const QString& password,
                                                    const QString& code, ApiStatusCallback callBack) {
    post(k("user/findPassword"), QJsonObject{{k("mobile"), mobile}, {k("password"), password}, {k("code"), code}},
         hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::getVersionCallBack(ApiDataCallback callBack) {
    post(k("user/getAppVersion"), QJsonObject{{k("device"), kDevice}}, hvapi::objectCompletion(std::move(callBack)));
}

void HVRoomManager::getMySelfInfoCallBack(ApiDataCallback callBack) {
    // Sent without a body, so nothing but the H-Token header tells the service whose details are
    // wanted.
    post(k("user/getInfo"), std::nullopt, hvapi::objectCompletion(std::move(callBack)));
}

// --- operations nothing calls yet ----------------------------------------------------------

void HVRoomManager::createRoomBeginTimeEndTimeAnchorPwdAssistantPwdadminPwdopenPlayBackCallBack(
    const QString& name, const QString& beginTime, const QString& endTime, const QString& anchorPwd,
    const QString& assistantPwd, const QString& adminPwd, int openPlayBack, ApiCreateRoomPwdCallback callBack) {
    const QJsonObject body{{k("name"), name},           {k("beginTime"), beginTime},
                           {k("endTime"), endTime},     {k("anchorPwd"), anchorPwd},
                           {k("assistantPwd"), assistantPwd}, {k("adminPwd"), adminPwd},
                           {k("openPlayBack"), num(openPlayBack)}};
    // The two passwords are captured so that the callback gets back what the caller passed in, not
    // something read from the reply.
    post(k("room/createRoom"), body, [cb = std::move(callBack), anchorPwd, assistantPwd](const ApiReply& r) {
        if (!cb) return;
        // A usable reply hands them back with 0 even when the service refused, so the flag must be
        // checked before using them; an unusable one gives empty strings and -1.
        if (r.usable)
            cb(r.ok(), 0, anchorPwd, assistantPwd, r.message);
        else
            cb(false, -1, QString(), QString(), r.failureMessage());
    });
}

void HVRoomManager::updateRoomIdNameBeginTimeEndTimeAnchorPwdAssistantPwdadminPwdopenPlayBackCallBack(
    qint64 roomId, const QString& name, const QString& beginTime, const QString& endTime, const QString& anchorPwd,
    const QString& assistantPwd, const QString& adminPwd, int openPlayBack, ApiStatusCallback callBack) {
    const QJsonObject body{{k("roomId"), num(roomId)},     {k("name"), name},
                           {k("beginTime"), beginTime},    {k("endTime"), endTime},
                           {k("anchorPwd"), anchorPwd},    {k("assistantPwd"), assistantPwd},
                           {k("adminPwd"), adminPwd},      {k("openPlayBack"), num(openPlayBack)}};
    // Same path as the update without passwords; the three password fields are the only difference
    // in the body.
    post(k("room/updateRoom"), body, hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::userGetRegisterCodeCallBack(const QString& mobile, ApiStatusCallback callBack) {
    post(k("user/sendVerificationCode"), QJsonObject{{k("mobile"), mobile}, {k("type"), k("1")}},
         hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::userChangePwdPasswordCallBack(const QString& oldPassword, const QString& newPassword,
                                                  ApiStatusCallback callBack) {
    post(k("user/updateUserPassword"), QJsonObject{{k("password"), oldPassword}, {k("newPassword"), newPassword}},
         hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::userChangeInfoEmailCompanyNameSexLocationPasswordCallBack(
    const QString& nickName, const QString& /*email: not sent*/, const QString& companyName, const QString& sex,
    const QString& location, const QString& password, ApiStatusCallback callBack) {
    QJsonObject body{
        {k("nickName"), nickName}, {k("companyName"), companyName}, {k("sex"), sex}, {k("location"), location}};
    if (!password.isEmpty()) body = QJsonObject{{k("password"), password}};
    if (location.size() < 2) body = QJsonObject{{k("nickName"), nickName}, {k("companyName"), companyName}, {k("sex"), sex}};
    post(k("user/updateInfo"), body, hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::userChangeUserImageCallBack(const QImage& picture, ApiStatusCallback callBack) {
    uploadPicture(k("user/updateAvatar"), picture, hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::findUserCallBack(const QString& keyword, ApiUserListCallback callBack) {
    post(k("user/queryUser"), QJsonObject{{k("keyword"), keyword}}, [cb = std::move(callBack)](const ApiReply& r) {
        if (!cb) return;
        if (r.ok())
            cb(true, json::array(r.dataObject(), k("list")), r.message);
        else
            cb(false, QJsonArray(), r.failureMessage());
    });
}

void HVRoomManager::getRecoedListWithRoomPagePageSizeCallBack(const QString& roomId, const QString& page,
                                                              const QString& pageSize,
                                                              ApiRecordListCallback callBack) {
    // The three record queries share one path and one completion and differ in the filter they put
    // in the body: room id, time range or room name.
    const QJsonObject body{
        {k("roomId"), roomId}, {k("page"), page}, {k("pageSize"), pageSize}, {k("orderByType"), k("2")}};
    post(k("room/getRoomRecord"), body, recordListCompletion(std::move(callBack)));
}

void HVRoomManager::getRecoedListWithTimeEndTimePagePageSizeCallBack(const QString& startTime,
                                                                     const QString& endTime, const QString& page,
                                                                     const QString& pageSize,
                                                                     ApiRecordListCallback callBack) {
    const QJsonObject body{{k("startTime"), startTime},
                           {k("endTime"), endTime},
                           {k("page"), page},
                           {k("pageSize"), pageSize},
                           {k("orderByType"), k("2")}};
    post(k("room/getRoomRecord"), body, recordListCompletion(std::move(callBack)));
}

void HVRoomManager::getRecoedListWithNamePagePageSizeCallBack(const QString& roomName, const QString& page,
                                                              const QString& pageSize,
                                                              ApiRecordListCallback callBack) {
    const QJsonObject body =
        roomName.isEmpty()
            ? QJsonObject{{k("page"), page}, {k("pageSize"), pageSize}, {k("orderByType"), k("2")}}
            : QJsonObject{{k("roomName"), roomName}, {k("page"), page}, {k("pageSize"), pageSize}};
    post(k("room/getRoomRecord"), body, recordListCompletion(std::move(callBack)));
}

void HVRoomManager::changeMyPhoneNumberCodeCallBack(const QString& mobile, const QString& code,
                                                    ApiStatusCallback callBack) {
    post(k("user/updateMobileNumber"), QJsonObject{{k("mobile"), mobile}, {k("code"), code}},
         hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::bindEmailCallBack(const QString& email, ApiStatusCallback callBack) {
    post(k("user/sendBindEmail"), QJsonObject{{k("email"), email}}, hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::userAuthUpdataImageCallBack(const QImage& picture, ApiUploadCallback callBack) {
    uploadPicture(k("user/uploadImg"), picture, [cb = std::move(callBack)](const ApiReply& r) {
        sysLog(QStringLiteral("userAuthUpdataImage---%1").arg(hvapi::logText(r.body)));
        if (!cb) return;
        // On success data itself is turned into text instead of being read as an object. On
        // failure the callback gets the fixed picture text, and the service's own answer appears
        // only in the system log line above.
        if (r.ok())
            cb(true, json::toString(r.data), r.message);
        else
            cb(false, QString(), apiPictureFailedText());
    });
}

void HVRoomManager::userAuthidCardaddresscardImgcardImg2CallBack(const QString& realName, const QString& idCard,
                                                                 const QString& address, const QString& cardImg,
                                                                 const QString& cardImg2,
                                                                 ApiStatusCallback callBack) {
    // Shares its path with the company variant below; "type" tells them apart, "1" here and "2"
    // there.
    const QJsonObject body{{k("type"), k("1")},   {k("address"), address}, {k("realName"), realName},
                           {k("idCard"), idCard}, {k("cardImg"), cardImg}, {k("cardImg2"), cardImg2}};
    post(k("user/saveOrUpdateUserAuth"), body, hvapi::statusCompletion(std::move(callBack), apiPictureFailedText()));
}

void HVRoomManager::companyAuthlicenseaddresslicenseImgCallBack(const QString& companyName, const QString& license,
                                                                const QString& address, const QString& licenseImg,
                                                                ApiStatusCallback callBack) {
    const QJsonObject body{{k("type"), k("2")},
                           {k("address"), address},
                           {k("companyName"), companyName},
                           {k("license"), license},
                           {k("licenseImg"), licenseImg}};
    post(k("user/saveOrUpdateUserAuth"), body, hvapi::statusCompletion(std::move(callBack)));
}

void HVRoomManager::getAuthDetailCallBack(ApiDataCallback callBack) {
    // A failure hands over an empty object, whereas a failed join hands over a null value, so code
    // shared between the two callbacks should go by the flag.
    post(k("user/getUserAuth"), std::nullopt, [cb = std::move(callBack)](const ApiReply& r) {
        if (!cb) return;
        if (r.ok())
            cb(true, r.dataObject(), r.message);
        else
            cb(false, QJsonObject(), r.failureMessage());
    });
}
