/*
 * Reads JSON leniently or strictly and writes it back as text. The free conversions never report a
 * problem: what they cannot convert becomes zero, false or empty. Strict returns similar defaults
 * but also keeps the first failure with its path, so a caller can read several fields and then
 * check once. Both styles work on Qt's JSON values, which parseObject and parseValue produce from
 * bytes. The one piece of shared state is the set of kinds already logged in logRefusedOnce,
 * guarded by its own mutex.
 */
#include "foundation/Json.h"

#include <QMutex>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/SysLog.h"

namespace json {

// Whole numbers lose their fraction, so 42.0 gives 42. Booleans, null, arrays and objects give an
// empty string.
QString toString(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // The size test must come before the cast, because converting an out-of-range double to an
        // integer is undefined. The bound lies just below 2^53, up to which doubles hold every
        // integer exactly.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d));
        // Seventeen significant digits are enough to read back the same double, at the price of
        // 0.1 printing as 0.10000000000000001.
        return QString::number(d, 'g', 17);
    }
    default: return QString();
    }
}

static qint64 clampToInt(double d) {
    if (!std::isfinite(d)) return 0;
    // The largest qint64 has no exact double and rounds up to 2^63, which no longer fits. Hence >=
    // and not >: a d equal to the bound must not reach the cast.
    if (d >= static_cast<double>(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
    if (d <= static_cast<double>(std::numeric_limits<qint64>::min())) return std::numeric_limits<qint64>::min();
    // The cast drops the fraction towards zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<qint64>(d);
}

qint64 toInt(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Double: return clampToInt(v.toDouble());
    case QJsonValue::Bool: return v.toBool() ? 1 : 0;
    case QJsonValue::String: {
        const QString s = v.toString().trimmed();
        bool ok = false;
        // Integer parsing goes first so that long numbers keep every digit: 9007199254740993 would
        // end in 2 after a trip through double. Text such as 3.7 fails here and is truncated to 3
        // below.
        const qint64 n = s.toLongLong(&ok);
        if (ok) return n;
        const double d = s.toDouble(&ok);
        return ok ? clampToInt(d) : 0;
    }
    default: return 0;
    }
}

double toDouble(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Double: return std::isfinite(v.toDouble()) ? v.toDouble() : 0.0;
    case QJsonValue::Bool: return v.toBool() ? 1.0 : 0.0;
    case QJsonValue::String: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        // Parsing can succeed and still give infinity or NaN, as for the text inf, so ok alone is
        // not enough.
        return ok && std::isfinite(d) ? d : 0.0;
    }
    default: return 0.0;
    }
}

bool toBool(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: return v.toDouble() != 0.0;
    case QJsonValue::String: {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("yes")) return true;
        bool ok = false;
        // Other text counts as true only when it is a non-zero number: "1" and "0.5" are true,
        // while "0", "on" and empty text are false.
        const double d = s.toDouble(&ok);
        return ok && d != 0.0;
    }
    default: return false;
    }
}

QJsonObject toObject(const QJsonValue& v) { return v.isObject() ? v.toObject() : QJsonObject(); }
QJsonArray toArray(const QJsonValue& v) { return v.isArray() ? v.toArray() : QJsonArray(); }

// Takes 200 and "200" alike. A missing code gives 0, the same as a real 0.
qint64 code(const QJsonObject& o) { return toInt(o.value(QStringLiteral("code"))); }

// An empty object can be a valid result, so only ok tells it from a failure. A top-level array
// counts as a failure.
QJsonObject parseObject(const QByteArray& bytes, bool* ok) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    const bool good = err.error == QJsonParseError::NoError && doc.isObject();
    if (ok) *ok = good;
    return good ? doc.object() : QJsonObject();
}

QJsonValue parseValue(const QByteArray& bytes) {
    // QJsonDocument only takes objects and arrays at the top; wrap to accept scalars too.
    QByteArray wrapped;
    wrapped.reserve(bytes.size() + 2);
    wrapped.append('[').append(bytes).append(']');
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &err);
    // The size check catches what the brackets would otherwise make valid: empty input becomes []
    // with no items, and 1,2 becomes an array of two.
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().at(0);
}

// --- strict reading ------------------------------------------------------------------------

QString kindOf(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::String: return QStringLiteral("text");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::Bool: return QStringLiteral("boolean");
    case QJsonValue::Array: return QStringLiteral("array");
    case QJsonValue::Object: return QStringLiteral("object");
    case QJsonValue::Null: return QStringLiteral("null");
    default: return QStringLiteral("missing");
    }
}

Strict::Strict(const QJsonObject& o, QString where) : o_(o), where_(std::move(where)) {}

// An optional value that is absent or null leaves o_ empty without a failure; required fields read
// from it afterwards still fail one by one. Any other non-object fails at once, for example as
// "user: array".
Strict::Strict(const QJsonValue& v, QString where, Need need) : where_(std::move(where)) {
    if (v.isObject()) {
        o_ = v.toObject();
    } else if (!(need == Optional && (v.isUndefined() || v.isNull()))) {
        failure_ = (where_.isEmpty() ? QStringLiteral("(event)") : where_) + QStringLiteral(": ") + kindOf(v);
    }
}

void Strict::fail(const QString& key, const QString& what) {
    // The first failure wins, since later ones may only follow from it. With where_ "room", key
    // "id" and a text value the message is "room.id: text".
    if (failed()) return;
    const QString path = where_.isEmpty() ? key : (key.isEmpty() ? where_ : where_ + QLatin1Char('.') + key);
    failure_ = path.isEmpty() ? what : path + QStringLiteral(": ") + what;
}

// Takes over a finished failure text as it is, adding no path of its own.
void Strict::adopt(const QString& failure) {
    if (!failed()) failure_ = failure;
}

void Strict::wrong(const QString& key, const QJsonValue& v) { fail(key, kindOf(v)); }

bool Strict::present(const QString& key, Need need, QJsonValue* v) {
    *v = o_.value(key);
    // Null is treated like a missing key. Only a required field records that, and the caller must
    // use its default whenever this returns false.
    if (!v->isUndefined() && !v->isNull()) return true;
    if (need == Required) fail(key, kindOf(*v));
    return false;
}

QString Strict::text(const QString& key, Need need) {
    QJsonValue v;
    if (!present(key, need, &v)) return QString();
    if (v.isString()) return v.toString();
    wrong(key, v);
    return QString();
}

qint64 Strict::integer(const QString& key, Need need, qint64 min, qint64 max) {
    QJsonValue v;
    // The fallback is 0 moved into the range, so a range of 1 to 10 gives 1 and the result stays
    // within bounds even after a failure. min must not exceed max, as std::clamp requires.
    if (!present(key, need, &v)) return std::clamp<qint64>(0, min, max);
    if (!v.isDouble()) {
        wrong(key, v);
        return std::clamp<qint64>(0, min, max);
    }
    // Unlike toInt, nothing is rounded or clamped into shape: 3.5 is a failure, and so is a value
    // outside min and max.
    const double d = v.toDouble();
    // Past 2^53 a double no longer tells integers apart; nothing this client reads gets there.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15 || d < double(min) || d > double(max)) {
        fail(key, QStringLiteral("number out of range"));
        return std::clamp<qint64>(0, min, max);
    }
    return static_cast<qint64>(d);
}

qint64 Strict::code(Need need) {
    const QString key = QStringLiteral("code");
    QJsonValue v;
    if (!present(key, need, &v)) return 0;
    // Codes may come as text, which integer would refuse. Only whole numbers pass: "200" gives
    // 200, "2.5" is a failure.
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok) return n;
        fail(key, QStringLiteral("text without a number"));
        return 0;
    }
    return integer(key, need);
}

double Strict::number(const QString& key, Need need) {
    QJsonValue v;
    if (!present(key, need, &v)) return 0.0;
    if (v.isDouble() && std::isfinite(v.toDouble())) return v.toDouble();
    wrong(key, v);
    return 0.0;
}

bool Strict::flag(const QString& key, Need need) {
    QJsonValue v;
    if (!present(key, need, &v)) return false;
    if (v.isBool()) return v.toBool();
    // Numbers serve as flags too, but text does not: "true" is a failure here, although toBool
    // accepts it.
    if (v.isDouble()) return v.toDouble() != 0.0;
    wrong(key, v);
    return false;
}

QJsonObject Strict::object(const QString& key, Need need) {
    QJsonValue v;
    // An absent optional object and a refused one both come back empty; only the recorded failure
    // tells them apart.
    if (!present(key, need, &v)) return QJsonObject();
    if (v.isObject()) return v.toObject();
    wrong(key, v);
    return QJsonObject();
}

QJsonArray Strict::array(const QString& key, Need need) {
    QJsonValue v;
    if (!present(key, need, &v)) return QJsonArray();
    if (v.isArray()) return v.toArray();
    wrong(key, v);
    return QJsonArray();
}

// Returns true only for the call that writes the line. Every distinct kind stays in the set until
// the process ends, so kind should be a fixed label and the varying detail belongs in why.
bool logRefusedOnce(const QString& kind, const QString& why) {
    static QMutex mutex;
    static QSet<QString> logged;
    {
        // Checking and inserting under one lock lets only one of several threads log a kind. The
        // lock is released before sysLog, so logging does not hold up other callers.
        QMutexLocker lock(&mutex);
        if (logged.contains(kind)) return false;
        logged.insert(kind);
    }
    sysLog(QStringLiteral("refused %1 (%2); later ones of this kind are refused without a line").arg(kind, why));
    return true;
}

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
QByteArray compact(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }

static void writeSpaced(const QJsonValue& v, QString& out) {
    switch (v.type()) {
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        out += QLatin1Char('{');
        bool first = true;
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!first) out += QLatin1String(", ");
            first = false;
            // QJsonDocument writes only arrays and objects, so the key travels in a one-item
            // array. Cutting off the outer brackets leaves it quoted and escaped.
            QJsonArray keyHolder{it.key()};
            QByteArray k = QJsonDocument(keyHolder).toJson(QJsonDocument::Compact);
            out += QString::fromUtf8(k.mid(1, k.size() - 2));
            out += QLatin1String(": ");
            writeSpaced(it.value(), out);
        }
        out += QLatin1Char('}');
        break;
    }
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        out += QLatin1Char('[');
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i) out += QLatin1String(", ");
            writeSpaced(a.at(i), out);
        }
        out += QLatin1Char(']');
        break;
    }
    default: {
        // Scalars use the same wrapping as keys, which leaves text escaping and number format to
        // Qt.
        QJsonArray holder{v};
        QByteArray b = QJsonDocument(holder).toJson(QJsonDocument::Compact);
        out += QString::fromUtf8(b.mid(1, b.size() - 2));
        break;
    }
    }
}

// Same content as compact, with a space after each comma and colon: {"a":[1,2]} becomes {"a": [1,
// 2]}. Scalars are accepted at the top as well.
QString spaced(const QJsonValue& v) {
    QString out;
    writeSpaced(v, out);
    return out;
}

}  // namespace json
