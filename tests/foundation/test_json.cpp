#include <gtest/gtest.h>

#include "foundation/Json.h"

TEST(Json, DefaultsForMissingNullAndWrongKinds) {
    const QJsonObject o = json::parseObject(R"({"s":"x","n":12.9,"t":"42","b":true,"nul":null,"arr":[1],"obj":{"a":1}})");
    struct Case { const char* key; QString str; qint64 num; bool flag; };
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
    EXPECT_EQ(json::code(json::parseObject(R"({"code":"abc"})")), 0);
}

TEST(Json, ParseRejectsNonObjects) {
    bool ok = true;
    EXPECT_TRUE(json::parseObject("[1,2]", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(json::parseObject("not json", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(json::parseObject("", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(json::parseValue("3").isDouble());
    EXPECT_TRUE(json::parseValue("\"t\"").isString());
    EXPECT_TRUE(json::parseValue("{").isUndefined());
}

TEST(Json, SpacedTextHasNoLineBreaks) {
    const QJsonObject o{{"a", 1}, {"b", QJsonArray{1, "x"}}};
    EXPECT_EQ(json::spaced(o), QStringLiteral(R"({"a": 1, "b": [1, "x"]})"));
}
