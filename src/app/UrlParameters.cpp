/*
 * Splits the query while it is still encoded and decodes each piece afterwards, so
 * "password=a%26b" gives "a&b" instead of being cut at the ampersand.
 */
#include "app/UrlParameters.h"

#include <QUrlQuery>

QVariantMap parameterWithURL(const QUrl& url) {
    QVariantMap out;
    if (!url.isValid() || !url.hasQuery()) return out;
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    for (const auto& item : query.queryItems(QUrl::FullyEncoded)) {
        // FullyEncoded keeps '+' as it is; decode the percent escapes ourselves.
        const QString name = QUrl::fromPercentEncoding(item.first.toUtf8());
        const QString value = QUrl::fromPercentEncoding(item.second.toUtf8());
        out.insert(name, value);
    }
    auto it = out.find(QStringLiteral("roomId"));
    if (it != out.end()) {
        const QString v = it->toString();
        bool digits = !v.isEmpty();
        // Only ASCII digits pass: "0012" is kept unchanged, "12a" and an empty value are dropped.
        for (QChar c : v) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits) out.erase(it);
    }
    return out;
}
