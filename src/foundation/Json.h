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
#include <limits>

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

// Strict reading of what peers send (signalling events, IM messages): a missing or null key
// gives its default, as above, unless the key is Required; a value of another kind, or a
// Required key that is missing, marks the reading failed. An event read so is refused whole
// when failed() holds, rather than half applied with defaults that mean something.
class Strict {
public:
    enum Need { Optional, Required };
    // where names the object in failure(), "data" for example.
    explicit Strict(const QJsonObject& o, QString where = {});
    Strict(const QJsonValue& v, QString where, Need need);  // v must be an object (or absent, when Optional)

    QString text(const QString& key, Need need = Optional);
    // A JSON number with an integral value within [min, max].
    qint64 integer(const QString& key, Need need = Optional, qint64 min = std::numeric_limits<qint64>::min(),
                   qint64 max = std::numeric_limits<qint64>::max());
    // "code": an integral number or a text holding one, as the service writes either.
    qint64 code(Need need = Required);
    double number(const QString& key, Need need = Optional);
    // A JSON boolean, or a number (non-zero is true) as the participant records carry them.
    bool flag(const QString& key, Need need = Optional);
    QJsonObject object(const QString& key, Need need = Optional);
    QJsonArray array(const QString& key, Need need = Optional);
    // Marks the reading failed from outside (a check of the caller's own).
    void fail(const QString& key, const QString& what);
    // Takes over the first fault of a reading of a part (with its own path) or of a check.
    void adopt(const QString& failure);
    void adopt(const Strict& part) { adopt(part.failure()); }

    bool failed() const { return !failure_.isEmpty(); }
    // The first fault: which key and what was found ("data.score: text"); never the value.
    const QString& failure() const { return failure_; }
    const QJsonObject& source() const { return o_; }

private:
    // The value of key when it is present and not null; checks Required.
    bool present(const QString& key, Need need, QJsonValue* v);
    void wrong(const QString& key, const QJsonValue& v);

    QJsonObject o_;
    QString where_;
    QString failure_;
};

// The kind of a JSON value in words ("text", "number", "boolean", "array", "object", "null",
// "missing"), for the lines that say why something was refused.
QString kindOf(const QJsonValue& v);

// One system-log line per kind of refused input and process, so that a peer repeating a bad
// event does not flood the log. kind names the event, why the first fault (no values).
// Returns whether this call wrote the line.
bool logRefusedOnce(const QString& kind, const QString& why);

// Compact serialisation.
QByteArray compact(const QJsonObject& o);
QByteArray compact(const QJsonArray& a);
// JSON text with a space after ':' and ',' and no line breaks, as the media layer exchanges it.
QString spaced(const QJsonValue& v);

}  // namespace json
