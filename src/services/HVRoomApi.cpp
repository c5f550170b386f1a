/*
 * Turns raw reply bytes into an ApiReply and hands it to callers through small adapters that fix
 * what a callback sees on success and on failure. Beside that stand the address rules, where the
 * picture check builds on the general one, and a recursive redaction that logText runs before it
 * serializes a value. The functions share no changing state; the picture hosts are worked out from
 * the settings on each call.
 */
#include "services/HVRoomApi.h"

#include "foundation/Json.h"
#include "foundation/ServiceSettings.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>
#include <QStringDecoder>

ApiReply ApiReply::read(bool gotData, const QByteArray& bytes) {
    if (!gotData) return noReply();
    ApiReply r;
    r.answered = true;
    if (bytes.isEmpty()) {
        r.transportError = QStringLiteral("empty body");
        return r;
    }
    // Stateless makes a sequence cut off at the end of the body an error at once, instead of being
    // held back for a further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts only when its result becomes a QString; with auto here, hasError()
    // would be asked before any byte was decoded.
    const QString text = utf8.decode(bytes);
    if (utf8.hasError() || text.isEmpty()) {
        r.transportError = QStringLiteral("body is not UTF-8");
        return r;
    }
    // Set before parsing: a body that is valid UTF-8 counts as usable whatever its JSON holds, and
    // ok() then rests on the code alone.
    r.usable = true;
    r.body = json::parseObject(bytes);
    r.code = json::code(r.body);
    r.message = json::str(r.body, QStringLiteral("message"));
    r.data = r.body.value(QStringLiteral("data"));
    return r;
}

ApiReply ApiReply::noReply(const QString& error) {
    ApiReply r;
    r.transportError = error;
    return r;
}

namespace hvapi {

ApiReplyHandler statusCompletion(ApiStatusCallback cb, QString noReplyText) {
    return [cb = std::move(cb), noReplyText = std::move(noReplyText)](const ApiReply& r) {
        // failureMessage also serves the success case: for a usable reply it returns the server's
        // message, and noReplyText only stands in when there is none.
        if (cb) cb(r.ok(), r.failureMessage(noReplyText));
    };
}

ApiReplyHandler objectCompletion(ApiDataCallback cb) {
    return [cb = std::move(cb)](const ApiReply& r) {
        if (!cb) return;
        // A reply with code 200 whose "data" is a list still succeeds, with an empty object; a
        // null value is passed only on failure.
        if (r.ok())
            cb(true, r.dataObject(), r.message);
        else
            cb(false, QJsonValue(), r.failureMessage());
    };
}

ApiReplyHandler arrayCompletion(ApiDataCallback cb) {
    return [cb = std::move(cb)](const ApiReply& r) {
        if (!cb) return;
        if (r.ok())
            cb(true, r.dataArray(), r.message);
        else
            cb(false, QJsonValue(), r.failureMessage());
    };
}

bool isAllowedUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    QHostAddress addr;
    // setAddress parses literal addresses only and looks no name up, so "localhost" needs its own
    // test above.
    return addr.setAddress(host) && addr.isLoopback();
}

QStringList pictureHosts() {
    const ServiceSettings s = ServiceSettings::current();
    // A configured list replaces the derived hosts entirely. Its entries must be in lower case to
    // match, since isServicePictureUrl lowers only the URL's host.
    if (!s.avatarHosts.isEmpty()) return s.avatarHosts;
    QStringList hosts;
    for (const QString& address : {s.restBase, s.signalingUrl, s.logServer, s.consoleSite, s.imEndpoint}) {
        const QString host = QUrl(address).host().toLower();
        if (!host.isEmpty() && !hosts.contains(host)) hosts << host;
    }
    return hosts;
}

bool isServicePictureUrl(const QUrl& url) {
    // The host must match exactly: a subdomain of a listed host is refused, while port and path
    // play no part.
    return isAllowedUrl(url) && pictureHosts().contains(url.host().toLower());
}

namespace {
// Matched exactly, case included, against both JSON keys and query parameter names.
const QSet<QString>& secretKeys() {
    static const QSet<QString> keys{
        QStringLiteral("anchorPwd"), QStringLiteral("assistantPwd"), QStringLiteral("adminPwd"),
        QStringLiteral("pwd"),       QStringLiteral("password"),     QStringLiteral("newPassword"),
        QStringLiteral("token"),     QStringLiteral("H-Token"),      QStringLiteral("mobile"),
    };
    return keys;
}

// Join links carry the room password in their query ("...?roomId=1&password=...").
QString redactedText(const QString& text) {
    const qsizetype q = text.indexOf(QLatin1Char('?'));
    if (q < 0 || !text.contains(QLatin1Char('='))) return text;
    QUrlQuery query(text.mid(q + 1));
    bool changed = false;
    auto items = query.queryItems(QUrl::FullyEncoded);
    for (auto& item : items) {
        if (secretKeys().contains(item.first)) {
            item.second = QStringLiteral("<hidden>");
            changed = true;
        }
    }
    // Text without a secret goes back untouched, so ordinary messages containing '?' and '=' are
    // not re-encoded.
    if (!changed) return text;
    query.setQueryItems(items);
    return text.left(q + 1) + query.toString(QUrl::FullyEncoded);
}

QJsonValue redactedValue(const QJsonValue& v) {
    if (v.isString()) return redactedText(v.toString());
    // Only containers go back to redactedForLog, which sends everything else here; passing a plain
    // value back too would recurse without end.
    if (v.isObject() || v.isArray()) return redactedForLog(v);
    return v;
}
}  // namespace

QJsonValue redactedForLog(const QJsonValue& v) {
    if (v.isObject()) {
        QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // A secret key hides its whole value, even an object or array, without descending into
            // it.
            if (secretKeys().contains(it.key()))
                it.value() = QStringLiteral("<hidden>");
            else
                it.value() = redactedValue(it.value());
        }
        return o;
    }
    if (v.isArray()) {
        QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) a[i] = redactedValue(a.at(i));
        return a;
    }
    return redactedValue(v);
}

QString logText(const QJsonValue& v) {
    const QJsonValue r = redactedForLog(v);
    if (r.isObject()) return QString::fromUtf8(json::compact(r.toObject()));
    if (r.isArray()) return QString::fromUtf8(json::compact(r.toArray()));
    return json::toString(r);
}

// The boundary must stay the one multipartContentType names. The CRLF after the picture belongs to
// the next delimiter, not to the image, and the closing delimiter has two extra dashes. The
// framing takes 189 bytes, so the 256 reserved spare a reallocation.
QByteArray multipartPictureBody(const QByteArray& jpeg) {
    QByteArray body;
    body.reserve(jpeg.size() + 256);
    body += "--BOUNDARY\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"upload.jpg\"\r\n";
    body += "Content-Type: image/jpeg\r\n";
    body += "\r\n";
    body += jpeg;
    body += "\r\n";
    body += "--BOUNDARY\r\n";
    body += "Content-Disposition: form-data; name=\"file\"\r\n";
    body += "\r\n";
    body += "file\r\n";
    body += "--BOUNDARY--\r\n";
    return body;
}

}  // namespace hvapi
