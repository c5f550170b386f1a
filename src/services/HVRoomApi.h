#pragma once
// The pieces of the REST frame that need no network: the reply reading, the completion
// shapes, the address rule, log redaction and the picture-upload body.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <functional>

// Text every completion gets when no usable reply came.
inline QString apiNetworkFailedText() { return QStringLiteral("网络请求失败"); }
inline QString apiPictureFailedText() { return QStringLiteral("图片上传失败，请重新上传"); }

// The common completion shapes. Completions run on the REST client's network thread;
// callers move to the main queue themselves. "nil" data is a null QJsonValue; a "nil" list
// is an empty array (ok tells them apart).
using ApiStatusCallback = std::function<void(bool ok, const QString& message)>;
using ApiDataCallback = std::function<void(bool ok, const QJsonValue& data, const QString& message)>;
using ApiListCallback = std::function<void(bool ok, const QJsonArray& list, qint64 total, const QString& message)>;
using ApiLoginCallback = std::function<void(bool ok, const QString& token, const QString& message)>;
// Room creation: (ok, number, message); the number is -1 without a usable reply.
using ApiNumberCallback = std::function<void(bool ok, qint64 number, const QString& message)>;
// Registration: (ok, token on success or message on failure).
using ApiTextCallback = std::function<void(bool ok, const QString& text)>;
// Room creation with passwords: the passwords are echoed back (empty without a usable reply).
using ApiCreateRoomPwdCallback = std::function<void(bool ok, qint64 number, const QString& anchorPwd,
                                                    const QString& assistantPwd, const QString& message)>;
using ApiUserListCallback = std::function<void(bool ok, const QJsonArray& list, const QString& message)>;
using ApiRecordListCallback = std::function<void(bool ok, qint64 total, const QJsonArray& list, const QString& message)>;
using ApiUploadCallback = std::function<void(bool ok, const QString& data, const QString& message)>;

// One reply body as read in order: no data or a body that is empty or not UTF-8 is not
// usable; unparsable JSON (or JSON that is not an object) counts as an object without keys.
struct ApiReply {
    bool answered = false;  // some data came (a transport error or time-out gives none)
    bool usable = false;
    qint64 code = 0;
    QString message;
    QJsonValue data = QJsonValue(QJsonValue::Undefined);  // as sent
    QJsonObject body;                                     // the parsed reply
    QString transportError;                               // why the reply is not usable

    bool ok() const { return usable && code == 200; }
    // The message a failed completion gets.
    QString failureMessage(const QString& noReplyText = apiNetworkFailedText()) const {
        return usable ? message : noReplyText;
    }
    QJsonObject dataObject() const { return data.isObject() ? data.toObject() : QJsonObject(); }
    QJsonArray dataArray() const { return data.isArray() ? data.toArray() : QJsonArray(); }

    static ApiReply read(bool gotData, const QByteArray& bytes);
    static ApiReply noReply(const QString& error = QString());
};

using ApiReplyHandler = std::function<void(const ApiReply&)>;

namespace hvapi {

// Completion adapters for the common shapes.
ApiReplyHandler statusCompletion(ApiStatusCallback cb, QString noReplyText = apiNetworkFailedText());
// ApiDataCallback with "data" an object (empty when missing, null or not an object).
ApiReplyHandler objectCompletion(ApiDataCallback cb);
// ApiDataCallback with "data" an array (empty when missing, null or not an array).
ApiReplyHandler arrayCompletion(ApiDataCallback cb);

// Plain http only to loopback hosts; https anywhere; nothing else.
bool isAllowedUrl(const QUrl& url);
// The hosts pictures named by other participants may be fetched from: the "avatar.hosts"
// setting, or else the hosts of the configured service addresses (lower case).
QStringList pictureHosts();
// An allowed address on one of those hosts: a participant's chat line must not make every
// client in the room connect to a host of the sender's choosing.
bool isServicePictureUrl(const QUrl& url);

// A copy of a JSON value with the values of secret keys (passwords, tokens, phone numbers)
// replaced, at any depth, for the system log.
QJsonValue redactedForLog(const QJsonValue& v);
QString logText(const QJsonValue& v);  // compact JSON of the redacted value

// The picture-upload body: multipart/form-data with the boundary "BOUNDARY".
QByteArray multipartPictureBody(const QByteArray& jpeg);
inline QByteArray multipartContentType() { return QByteArrayLiteral("multipart/form-data; boundary=BOUNDARY"); }

}  // namespace hvapi
