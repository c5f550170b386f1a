#pragma once
// Reading JSON from outside with typed defaults: a missing key, a null or a value of the
// wrong kind gives 0, false, an empty text or an empty collection, never an error.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

namespace json {

QString toString(const QJsonValue& v);   // text as it is; a number as its decimal text
qint64 toInt(const QJsonValue& v);       // number (truncated) or text holding one
double toDouble(const QJsonValue& v);
bool toBool(const QJsonValue& v);        // true, a non-zero number, "true"/"yes"/"1"
QJsonObject toObject(const QJsonValue& v);
QJsonArray toArray(const QJsonValue& v);

inline QString str(const QJsonObject& o, const QString& key) { return toString(o.value(key)); }
inline qint64 integer(const QJsonObject& o, const QString& key) { return toInt(o.value(key)); }
inline double number(const QJsonObject& o, const QString& key) { return toDouble(o.value(key)); }
inline bool boolean(const QJsonObject& o, const QString& key) { return toBool(o.value(key)); }
inline QJsonObject object(const QJsonObject& o, const QString& key) { return toObject(o.value(key)); }
inline QJsonArray array(const QJsonObject& o, const QString& key) { return toArray(o.value(key)); }
inline bool isNullOrMissing(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    return v.isUndefined() || v.isNull();
}

// "code" of a reply: a number or a text holding one; missing or null gives 0.
qint64 code(const QJsonObject& o);

// Parses bytes; anything that is not a JSON object gives an empty object (ok=false).
QJsonObject parseObject(const QByteArray& bytes, bool* ok = nullptr);
// Parses bytes as any JSON value (object, array, scalar); invalid gives Undefined.
QJsonValue parseValue(const QByteArray& bytes);

// Compact serialisation.
QByteArray compact(const QJsonObject& o);
QByteArray compact(const QJsonArray& a);
// JSON text with a space after ':' and ',' and no line breaks, as the media layer exchanges it.
QString spaced(const QJsonValue& v);

}  // namespace json
