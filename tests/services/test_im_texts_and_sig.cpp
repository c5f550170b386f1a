/*
 * Checks the error-code text table and the login signature by taking each result apart
 * independently. The signature test goes backwards through the encoding: two local helpers undo
 * the modified base64 and the zlib compression, and the JSON inside is compared field by field.
 * Its digest is then recomputed from the signed text with Qt's own HMAC, so the JSON fields and
 * the signed lines must agree. The clock value is passed in, which makes the expected numbers
 * fixed.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <vector>
#include <zlib.h>

#include "services/GenerateTestUserSig.h"
#include "services/TXIMErrorCodeEnum.h"

// Codes without an entry of their own fall back to the no-error text, so 93001 reads the same as 0
// although its neighbour 93000 has a message. The last row feeds in -2147483648, the smallest
// 32-bit value, which also takes the fallback.
TEST(TXIMErrorCodeEnum, Table) {
    struct Case { qint64 code; const char* text; };
    const Case cases[] = {
        {0, "无错误"}, {-1, "无错误"}, {6000, "无错误"}, {6029, "无错误"}, {93001, "无错误"},
        {6001, "内部错误"}, {9517, "内部错误"},
        {6212, "请求队列满"}, {6254, "请求队列満"},
        {10002, "内部错误 请重试"}, {50004, "内部错误，请重试"},
        {10013, "被邀请加入的用户已经是群成员"}, {10010, "群组不存在"},
        {6014, "IM SDK 未登录"}, {9520, "请求超时"}, {93000, "消息内容超出限制"},
        {static_cast<qint64>(static_cast<int32_t>(0x80000000)), "无错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(TXIMErrorCodeEnum::errorMessageWithCode(c.code), QString::fromUtf8(c.text));
    }
}

namespace {
// Inverse of base64URL's character swaps: "YWE*YWE-YQ__" turns back into "YWE+YWE/YQ==" before the
// normal decode.
QByteArray fromBase64URL(const QString& s) {
    QByteArray b = s.toLatin1();
    for (char& c : b) {
        if (c == '_') c = '=';
        else if (c == '-') c = '/';
        else if (c == '*') c = '+';
    }
    return QByteArray::fromBase64(b);
}
QByteArray inflate(const QByteArray& in) {
    // Output above 64 KiB makes uncompress fail; the empty result then parses to an empty object
    // and the field checks fail.
    std::vector<Bytef> out(64 * 1024);
    uLongf len = out.size();
    if (uncompress(out.data(), &len, reinterpret_cast<const Bytef*>(in.constData()), in.size()) != Z_OK) return {};
    return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(len));
}
}  // namespace

TEST(GenerateTestUserSig, Base64URLVariant) {
    EXPECT_EQ(GenerateTestUserSig::base64URL(QByteArray("aa>aa?a")), QStringLiteral("YWE*YWE-YQ__"));
    EXPECT_EQ(GenerateTestUserSig::base64URL(QByteArray()), QString());
}

TEST(GenerateTestUserSig, SignatureInflatesToSignedDocument) {
    const QString key = QStringLiteral("5bd2850fff3ecb11d7c805251c51ee463a25727bddc2385f3fa8bfee1bb93b5e");
    const qint64 now = static_cast<qint64>(1700000000.9);  // whole seconds, rounded down
    const QString sig = GenerateTestUserSig::genTestUserSig(QStringLiteral("user_42"), 1400000001, key, 604800, now);
    ASSERT_FALSE(sig.isEmpty());
    const QJsonObject doc = QJsonDocument::fromJson(inflate(fromBase64URL(sig))).object();
    EXPECT_EQ(doc.value("TLS.ver").toString(), QStringLiteral("2.0"));
    EXPECT_EQ(doc.value("TLS.identifier").toString(), QStringLiteral("user_42"));
    EXPECT_EQ(doc.value("TLS.sdkappid").toInteger(), 1400000001);
    EXPECT_EQ(doc.value("TLS.expire").toInteger(), 604800) << "a lifetime, not the app id";
    EXPECT_EQ(doc.value("TLS.time").toInteger(), 1700000000);

    // The digest covers these exact bytes, so the line order and the newline after the last line
    // are part of the format.
    const QString signedText = GenerateTestUserSig::signedText(QStringLiteral("user_42"), 1400000001, 1700000000, 604800);
    EXPECT_EQ(signedText, QStringLiteral("TLS.identifier:user_42\nTLS.sdkappid:1400000001\nTLS.time:1700000000\n"
                                         "TLS.expire:604800\n"));
    // The key's 64 ASCII characters are the HMAC key, not the bytes they spell in hex.
    const QByteArray mac = QMessageAuthenticationCode::hash(signedText.toLatin1(), key.toLatin1(), QCryptographicHash::Sha256);
    // The digest sits in the JSON as standard base64; the character swaps apply only to the outer,
    // compressed text.
    EXPECT_EQ(doc.value("TLS.sig").toString(), QString::fromLatin1(mac.toBase64()));
}

TEST(GenerateTestUserSig, NoIdentifierOrKeyGivesEmpty) {
    EXPECT_EQ(GenerateTestUserSig::genTestUserSig(QString(), 1, QStringLiteral("k"), 10, 1), QString());
    EXPECT_EQ(GenerateTestUserSig::genTestUserSig(QStringLiteral("u"), 1, QString(), 10, 1), QString());
}
