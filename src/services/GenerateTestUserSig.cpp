/*
 * Builds a login signature in one pass: four fields are laid out as text and signed, the signature
 * joins the same fields in a JSON document, and that document is compressed and encoded. The key
 * goes into the HMAC alone, not into the document. No state is kept between calls.
 */
#include "services/GenerateTestUserSig.h"

#include "foundation/ServiceSettings.h"
#include "foundation/SysLog.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <vector>
#include <zlib.h>

QString GenerateTestUserSig::signedText(const QString& identifier, qint64 appId, qint64 time, qint64 expire) {
    return QStringLiteral("TLS.identifier:%1\nTLS.sdkappid:%2\nTLS.time:%3\nTLS.expire:%4\n")
        .arg(identifier)
        .arg(appId)
        .arg(time)
        .arg(expire);
}

// Qt takes the message first and the key second. The 32-byte digest becomes 44 characters of
// standard Base64; the URL variant is applied only to the finished, compressed document.
QString GenerateTestUserSig::hmac(const QString& text, const QString& key) {
    const QByteArray mac =
        QMessageAuthenticationCode::hash(text.toLatin1(), key.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toBase64());
}

// The bytes FB FF give "+/8=" and so "*-8_". Qt's own URL-safe option maps these characters
// differently and cannot stand in for this loop.
QString GenerateTestUserSig::base64URL(const QByteArray& bytes) {
    QByteArray b = bytes.toBase64();
    for (char& c : b) {
        if (c == '=') c = '_';
        else if (c == '/') c = '-';
        else if (c == '+') c = '*';
    }
    return QString::fromLatin1(b);
}

QString GenerateTestUserSig::genTestUserSig(const QString& identifier, qint64 appId, const QString& key,
                                            qint64 lifetimeSeconds, qint64 nowSeconds) {
    if (identifier.isEmpty() || key.isEmpty()) return QString();
    QJsonObject doc{
        {QStringLiteral("TLS.ver"), QStringLiteral("2.0")},
        {QStringLiteral("TLS.identifier"), identifier},
        {QStringLiteral("TLS.sdkappid"), appId},
        {QStringLiteral("TLS.expire"), lifetimeSeconds},
        {QStringLiteral("TLS.time"), nowSeconds},
    };
    // signedText takes the time before the lifetime, the reverse of this method's parameters; both
    // are qint64, so a swap would compile unnoticed.
    doc.insert(QStringLiteral("TLS.sig"), hmac(signedText(identifier, appId, nowSeconds, lifetimeSeconds), key));
    const QByteArray jsonBytes = QJsonDocument(doc).toJson(QJsonDocument::Compact);
    if (jsonBytes.isEmpty()) {
        sysLog(QStringLiteral("[Error] json serialization failed: empty document"));
        return QString();
    }
    // bound goes in as the buffer's capacity and comes back as the compressed length, which is why
    // the result is cut to bound and not to out.size().
    uLongf bound = compressBound(static_cast<uLong>(jsonBytes.size()));
    std::vector<Bytef> out(bound);
    const int rc = compress2(out.data(), &bound, reinterpret_cast<const Bytef*>(jsonBytes.constData()),
                             static_cast<uLong>(jsonBytes.size()), 1);
    if (rc != Z_OK) {
        sysLog(QStringLiteral("[Error] Compress Error %1, upper bound: %2").arg(rc).arg(out.size()));
        return QString();
    }
    return base64URL(QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(bound)));
}

QString GenerateTestUserSig::genTestUserSig(const QString& identifier) {
    const ServiceSettings s = ServiceSettings::current();
    return genTestUserSig(identifier, s.imAppId, s.imSigningKey, s.imSigLifetime,
                          QDateTime::currentSecsSinceEpoch());
}
