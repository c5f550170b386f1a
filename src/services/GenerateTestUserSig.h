#pragma once
// The user signature with which the IM layer logs an identifier in: a JSON document
// (format "2.0") signed with HMAC-SHA256, zlib-compressed, in a URL-safe base64 variant.
// The signing key comes from the settings; neither it nor a signature is ever logged.
#include <QByteArray>
#include <QString>

class GenerateTestUserSig {
public:
    // Signature for identifier with the configured app id, key and lifetime; "" on failure.
    static QString genTestUserSig(const QString& identifier);
    // The same with explicit inputs (tests, and the service's check).
    static QString genTestUserSig(const QString& identifier, qint64 appId, const QString& key, qint64 lifetimeSeconds,
                                  qint64 nowSeconds);
    // Base64 (standard, padded) of HMAC-SHA256(key's ASCII bytes, text's ASCII bytes).
    static QString hmac(const QString& text, const QString& key);
    // Standard base64, then '=' → '_', '/' → '-', '+' → '*'.
    static QString base64URL(const QByteArray& bytes);
    // The four signed lines.
    static QString signedText(const QString& identifier, qint64 appId, qint64 time, qint64 expire);

    GenerateTestUserSig() = delete;
};
