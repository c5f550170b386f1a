/*
 * Checks how the json helpers turn parsed text into Qt values, in two styles of reading. The free
 * functions are lenient: a key that is absent, null or of an unusable kind gives an empty or zero
 * value and no error. json::Strict reads the same kinds of object but remembers a fault, which the
 * caller asks for after the reads. Table-driven cases run each row under SCOPED_TRACE, so a failed
 * expectation names its row.
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/Json.h"

TEST(Json, DefaultsForMissingNullAndWrongKinds) {
    const QJsonObject o = json::parseObject(R"({"s":"x","n":12.9,"t":"42","b":true,"nul":null,"arr":[1],"obj":{"a":1}})");
    struct Case { const char* key; QString str; qint64 num; bool flag; };
    // Each row reads one key in three ways. 12.9 gives the text "12.9" but the integer 12, so the
    // fraction is cut off, not rounded to 13. The flag is true exactly in the rows whose integer
    // is not 0, so the text "42" counts as true and "x" as false.
    const Case cases[] = {
        {"s", "x", 0, false},
        {"n", "12.9", 12, true},
        {"t", "42", 42, true},
        {"b", "", 1, true},
        {"nul", "", 0, false},
        {"missing", "", 0, false},
        {"arr", "", 0, false},
        {"obj", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(json::str(o, c.key), c.str);
        EXPECT_EQ(json::integer(o, c.key), c.num);
        EXPECT_EQ(json::boolean(o, c.key), c.flag);
    }
    // A container of the other kind comes back empty; it is not wrapped or converted.
    EXPECT_TRUE(json::array(o, "obj").isEmpty());
    EXPECT_EQ(json::array(o, "arr").size(), 1);
    EXPECT_TRUE(json::object(o, "arr").isEmpty());
    EXPECT_EQ(json::object(o, "obj").value("a").toInt(), 1);
}

TEST(Json, CodeAcceptsNumberOrText) {
    EXPECT_EQ(json::code(json::parseObject(R"({"code":200})")), 200);
    EXPECT_EQ(json::code(json::parseObject(R"({"code":"200"})")), 200);
    EXPECT_EQ(json::code(json::parseObject(R"({"code":null})")), 0);
    EXPECT_EQ(json::code(json::parseObject(R"({})")), 0);
    // Unreadable text gives 0, the same as a null or absent code, so a caller cannot tell these
    // apart by the result.
    EXPECT_EQ(json::code(json::parseObject(R"({"code":"abc"})")), 0);
}

TEST(Json, ParseRejectsNonObjects) {
    // Starts as true so that the first EXPECT_FALSE proves parseObject writes the flag on failure.
    bool ok = true;
    EXPECT_TRUE(json::parseObject("[1,2]", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(json::parseObject("not json", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(json::parseObject("", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(json::parseValue("3").isDouble());
    EXPECT_TRUE(json::parseValue("\"t\"").isString());
    // Text cut short gives Undefined, which Qt keeps distinct from a valid JSON null.
    EXPECT_TRUE(json::parseValue("{").isUndefined());
}

TEST(Json, SpacedTextHasNoLineBreaks) {
    // QJsonObject keeps its keys sorted, so "a" comes before "b" in the output whatever the order
    // here.
    const QJsonObject o{{"a", 1}, {"b", QJsonArray{1, "x"}}};
    EXPECT_EQ(json::spaced(o), QStringLiteral(R"({"a": 1, "b": [1, "x"]})"));
}

// Strict reading: a missing or null key is its default, Required or not of its kind fails,
// and the first fault is kept with its path, never with the value.
TEST(Json, StrictReadingKeepsDefaultsButNotOtherKinds) {
    // "numtext" and "code" both hold digits as text: integer() refuses the first, while code()
    // accepts the second as 200.
    const QJsonObject o = json::parseObject(
        R"({"t":"x","n":3,"f":2.5,"big":1e300,"b":true,"nul":null,"arr":[1],"obj":{"a":1},"numtext":"7","code":"200"})");
    using S = json::Strict;
    struct Case {
        const char* what;
        // Rows that expect a fault ignore the returned value; the check after the call looks at
        // the reader's failure instead.
        std::function<void(S&)> read;
        const char* failure;  // "" when the reading holds
    };
    const Case cases[] = {
        {"text", [](S& r) { EXPECT_EQ(r.text("t"), "x"); }, ""},
        {"missing text", [](S& r) { EXPECT_EQ(r.text("none"), ""); }, ""},
        {"null text", [](S& r) { EXPECT_EQ(r.text("nul"), ""); }, ""},
        {"required text missing", [](S& r) { r.text("none", S::Required); }, "d.none: missing"},
        {"required text null", [](S& r) { r.text("nul", S::Required); }, "d.nul: null"},
        {"number as text", [](S& r) { r.text("n"); }, "d.n: number"},
        {"integer", [](S& r) { EXPECT_EQ(r.integer("n"), 3); }, ""},
        {"integer in range", [](S& r) { EXPECT_EQ(r.integer("n", S::Required, 0, 10), 3); }, ""},
        {"integer out of range", [](S& r) { r.integer("n", S::Optional, 5, 10); }, "d.n: number out of range"},
        {"fraction", [](S& r) { r.integer("f"); }, "d.f: number out of range"},
        {"huge", [](S& r) { r.integer("big"); }, "d.big: number out of range"},
        {"text of a number is no integer", [](S& r) { r.integer("numtext"); }, "d.numtext: text"},
        {"code as text", [](S& r) { EXPECT_EQ(r.code(), 200); }, ""},
        {"flag from a boolean and a number", [](S& r) { EXPECT_TRUE(r.flag("b") && r.flag("n")); }, ""},
        {"flag from text", [](S& r) { r.flag("t"); }, "d.t: text"},
        {"object", [](S& r) { EXPECT_EQ(r.object("obj").value("a").toInt(), 1); }, ""},
        {"array as object", [](S& r) { r.object("arr"); }, "d.arr: array"},
        {"object as array", [](S& r) { r.array("obj"); }, "d.obj: object"},
        {"first fault kept", [](S& r) { r.flag("t"); r.array("obj"); }, "d.t: text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader for each row, because a kept fault would carry over into the next one.
        S r(o, QStringLiteral("d"));
        c.read(r);
        EXPECT_EQ(r.failure(), QString::fromLatin1(c.failure));
        EXPECT_EQ(r.failed(), *c.failure != 0);
    }
    // A part that must be an object.
    EXPECT_EQ(S(QJsonValue(5), QStringLiteral("data"), S::Required).failure(), QStringLiteral("data: number"));
    // A default QJsonValue is null: accepted when Optional, a fault when Required. Undefined is
    // reported as missing instead.
    EXPECT_FALSE(S(QJsonValue(), QStringLiteral("data"), S::Optional).failed());
    EXPECT_EQ(S(QJsonValue(), QStringLiteral("data"), S::Required).failure(), QStringLiteral("data: null"));
    EXPECT_EQ(S(QJsonValue(QJsonValue::Undefined), QStringLiteral("data"), S::Required).failure(),
              QStringLiteral("data: missing"));
}

TEST(Json, ARefusalIsLoggedOncePerKind) {
    EXPECT_TRUE(json::logRefusedOnce(QStringLiteral("test kind"), QStringLiteral("a: text")));
    // Only the kind decides, so a different detail is still a repeat. The kinds seen outlive the
    // call, so the names here must not have been logged earlier in the process.
    EXPECT_FALSE(json::logRefusedOnce(QStringLiteral("test kind"), QStringLiteral("b: number")));
    EXPECT_TRUE(json::logRefusedOnce(QStringLiteral("another kind"), QStringLiteral("a: text")));
}
