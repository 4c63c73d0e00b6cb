// GBK bytes are spelled as escapes: this file also builds natively, where
// narrow literals stay UTF-8.
#include "account/JsonReader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qorvex::account {
namespace {

std::string Nested(int depth, const std::string& inner) {
    std::string text = inner;
    for (int i = 0; i < depth; ++i) text = "{\"a\":" + text + "}";
    return text;
}

std::string APath(int depth) {
    std::string path = "a";
    for (int i = 1; i < depth; ++i) path += ".a";
    return path;
}

// A readable reply of exactly `size` bytes: one string member padded out.
std::string ReplyOfSize(std::size_t size) {
    const std::string head = "{\"status\":true,\"pad\":\"";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(ReadJsonPath, ConvertsValuesAsTextLogicalAndNumber) {
    static const struct {
        const char* reply;
        const char* path;
        const char* text;
        bool logical;
        double number;
    } kCases[] = {
        {R"({"status":true})", "status", "true", true, 1},
        {R"({"status":1})", "status", "1", true, 1},
        {R"({"status":0})", "status", "0", false, 0},
        {R"({"status":false})", "status", "false", false, 0},
        {R"({"msg":"ok"})", "status", "", false, 0},
        {R"({"status":null})", "status", "", false, 0},
        {R"({"status":"true"})", "status", "true", true, 0},
        {R"({"status":"0"})", "status", "0", false, 0},
        {R"({"code":4039041001})", "code", "4039041001", true, 4039041001.0},
        {R"({"code":"4039041001"})", "code", "4039041001", true, 4039041001.0},
        {R"({"code":18446744073709551615})", "code", "18446744073709551615", true, 18446744073709551615.0},
        {R"({"code":-9007199254740993})", "code", "-9007199254740993", true, -9007199254740993.0},
        {R"({"status":false})", "data.qrcode", "", false, 0},
        {R"({"data":"x"})", "data.qrcode", "", false, 0},
        {R"({"data":{"qrcode":"http://h/q.png?a=1"}})", "data.qrcode", "http://h/q.png?a=1", false, 0},
        {R"({"data":{"info":{"id":1024,"name":"n"}}})", "data.info.id", "1024", true, 1024},
        {R"({"data":{"info":{"id":"1024"}}})", "data.info.id", "1024", true, 1024},
        {R"({"data":{"info":{"id":" 12.5 "}}})", "data.info.id", " 12.5 ", true, 12.5},
        {R"({"data":{"info":{"id":"abc"}}})", "data.info.id", "abc", false, 0},
        {R"({"data":{"info":{"id":"12abc"}}})", "data.info.id", "12abc", false, 0},
        {R"({"data":{"info":{"id":"inf"}}})", "data.info.id", "inf", false, 0},
        {R"({"data":{"info":{"id":""}}})", "data.info.id", "", false, 0},
        {R"({"data":{"info":{"id":1024.9}}})", "data.info.id", "1024.9", true, 1024.9},
        {R"({"data":{"info":{"id":1024.0}}})", "data.info.id", "1024", true, 1024},
        {R"({"data":{"info":{"id":-0.0}}})", "data.info.id", "0", false, 0},
        {R"({"data":{"info":{"id":0.1}}})", "data.info.id", "0.1", true, 0.1},
        {R"({"data":{"info":{"id":1e300}}})", "data.info.id", "1e+300", true, 1e300},
        {R"({"data":{"info":{"id":{"x":1}}}})", "data.info.id", "", false, 0},
        {R"({"data":{"info":{"id":[1]}}})", "data.info.id", "", false, 0},
        {R"({"data":[{"info":1}]})", "data.0", "", false, 0},
        {R"({"a":{"":1}})", "a.", "", false, 0},
        {R"({"a":1})", "", "", false, 0},
        {R"({"a":"q\"b\\c\n"})", "a", "q\"b\\c\n", false, 0},
        {R"({"\u0069d":5})", "id", "5", true, 5},
        {R"({"id":1,"id":2})", "id", "2", true, 2},
        // GBK text: 登录成功 (login succeeded), a name key, and characters whose
        // second byte is a backslash or a bracket.
        {"{\"msg\":\"\xb5\xc7\xc2\xbc\xb3\xc9\xb9\xa6\"}", "msg", "\xb5\xc7\xc2\xbc\xb3\xc9\xb9\xa6", false, 0},
        {"{\"\xc3\xfb\xb3\xc6\":\"v\"}", "\xc3\xfb\xb3\xc6", "v", false, 0},
        {"{\"name\":\"\x81\x5c\"}", "name", "\x81\x5c", false, 0},
        {"{\"name\":\"\x95\x5c\x81\x5b\x81\x7d\"}", "name", "\x95\x5c\x81\x5b\x81\x7d", false, 0},
        {"{\"name\":\"\x80\"}", "name", "\x80", false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.reply) + " @ " + c.path);
        JsonEngine engine;
        const JsonValue v = ReadJsonPath(engine, c.path, c.reply);
        EXPECT_EQ(v.Text(), c.text);
        EXPECT_EQ(v.Logical(), c.logical);
        EXPECT_DOUBLE_EQ(v.Number(), c.number);
    }
}

// Whatever cannot be read as one JSON value within the bounds leaves a held
// engine as it was and a fresh one empty. Nothing is ever run.
TEST(ReadJsonPath, UnreadableReplyKeepsHeldValues) {
    const std::string kUnreadable[] = {
        "",
        "<html><body>502 Bad Gateway</body></html>",
        R"({"status":true}; alert(1))",
        R"(function(){return {"status":true}})",
        R"({"status":(function(){return true})()})",
        R"({status:true})",
        R"({'status':true})",
        R"({"status":true)",
        R"({"status":true,})",
        "{\"status\":true}\xb0\xa1",
        "{\"msg\":\"\\\xb0\xa1\"}",
        "{\"msg\":\"\xb0\"\"}",
        std::string("{\"status\":tr\0ue}", 15),
        Nested(kMaxJsonDepth + 1, "1"),
        std::string(200000, '[') + std::string(200000, ']'),
        ReplyOfSize(kMaxJsonReplySize + 1),
    };
    for (const std::string& reply : kUnreadable) {
        SCOPED_TRACE(reply.substr(0, 60));
        JsonEngine fresh;
        EXPECT_EQ(ReadJsonPath(fresh, "status", reply).Text(), "");
        EXPECT_FALSE(ReadJsonPath(fresh, "status", "").Logical());

        JsonEngine held;
        ASSERT_TRUE(ReadJsonPath(held, "status", R"({"status":1,"code":7})").Logical());
        EXPECT_TRUE(ReadJsonPath(held, "status", reply).Logical());
        EXPECT_EQ(ReadJsonPath(held, "code", reply).Text(), "7");
    }
}

TEST(ReadJsonPath, LimitsAreInclusive) {
    JsonEngine engine;
    EXPECT_EQ(ReadJsonPath(engine, APath(kMaxJsonDepth), Nested(kMaxJsonDepth, "42")).Text(), "42");
    EXPECT_TRUE(ReadJsonPath(engine, "status", ReplyOfSize(kMaxJsonReplySize)).Logical());
    // Brackets inside strings are text, not nesting.
    const std::string deepText = "{\"status\":\"" + std::string(1000, '[') + "\"}";
    EXPECT_EQ(ReadJsonPath(engine, "status", deepText).Text(), std::string(1000, '['));
}

// A later readable reply replaces the whole held one, as a new assignment
// would; members it lacks read empty.
TEST(ReadJsonPath, NewReplyReplacesHeldOne) {
    JsonEngine engine;
    EXPECT_EQ(ReadJsonPath(engine, "code", R"({"status":true,"code":1})").Text(), "1");
    EXPECT_FALSE(ReadJsonPath(engine, "status", R"({"code":2})").Logical());
    EXPECT_EQ(ReadJsonPath(engine, "code", "").Text(), "2");
    EXPECT_EQ(ReadJsonPath(engine, "code", "[1,2]").Text(), "");
    EXPECT_EQ(ReadJsonPath(engine, "code", "").Text(), "");
}

TEST(ReadSavedReplyPath, ReadsGivenReplyOnAnEngineOfItsOwn) {
    const std::string saved = R"({"status":true,"data":{"info":{"id":"77","name":"bar"}}})";
    EXPECT_DOUBLE_EQ(ReadSavedReplyPath("data.info.id", saved).Number(), 77);
    EXPECT_EQ(ReadSavedReplyPath("data.info.name", saved).Text(), "bar");
    EXPECT_EQ(ReadSavedReplyPath("data.info.name", "").Text(), "");
    EXPECT_EQ(ReadSavedReplyPath("data.info.name", "not json").Text(), "");
}

std::string BracketUtf8(std::string_view utf8) { return "<" + std::string(utf8) + ">"; }

// \u escapes are real characters and go through the encoder in runs;
// GBK bytes around them are left alone.
TEST(ReadJsonPath, EscapedCharactersGoThroughEncoder) {
    static const struct {
        const char* reply;
        const char* withEncoder;
        const char* withoutEncoder;
    } kCases[] = {
        {R"({"m":"\u767b\u5f55"})", "<\xe7\x99\xbb\xe5\xbd\x95>", "??"},
        {"{\"m\":\"\xb5\xc7\\u767b-\\u00e9\xb3\xc9\"}", "\xb5\xc7<\xe7\x99\xbb>-<\xc3\xa9>\xb3\xc9",
         "\xb5\xc7?-?\xb3\xc9"},
        {R"({"m":"\ud83d\ude00"})", "<\xf0\x9f\x98\x80>", "?"},
        // These would decode to the stand-ins for raw bytes; they must not
        // turn into bytes 0x80 and 0xFF.
        {R"({"m":"\uDBFF\uDF80|\udbff\udfff|\uDBFF"})", "?|?|?", "?|?|?"},
        {R"({"m":"\u0041\u005c"})", "A\\", "A\\"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(ReadSavedReplyPath("m", c.reply, &BracketUtf8).Text(), c.withEncoder);
        EXPECT_EQ(ReadSavedReplyPath("m", c.reply).Text(), c.withoutEncoder);
    }
}

// Any GBK text, written into a reply the way a JSON writer would escape it,
// reads back byte for byte.
TEST(ReadJsonPath, RandomGbkTextRoundTrips) {
    std::mt19937 rng(936);
    for (int trial = 0; trial < 2000; ++trial) {
        std::string text;
        std::string escaped;
        const int length = static_cast<int>(rng() % 24);
        for (int i = 0; i < length; ++i) {
            if (rng() % 2) {
                const char c = static_cast<char>(0x20 + rng() % 0x5F);
                text += c;
                if (c == '"' || c == '\\') escaped += '\\';
                escaped += c;
            } else {
                const char lead = static_cast<char>(0x81 + rng() % 0x7E);
                char trail = static_cast<char>(0x40 + rng() % 0xBF);
                if (trail == 0x7F) trail = 0x5C;
                text += lead;
                text += trail;
                escaped += lead;
                escaped += trail;
            }
        }
        SCOPED_TRACE(trial);
        ASSERT_EQ(ReadSavedReplyPath("s", "{\"s\":\"" + escaped + "\"}").Text(), text);
    }
}

// Arbitrary bytes must never crash the reader (the native build runs this
// under the address and undefined-behaviour sanitizers), and a reply it
// refuses must leave the held one in place.
TEST(ReadJsonPath, ArbitraryBytesAreHandled) {
    std::mt19937 rng(65001);
    const std::string alphabet = "{}[]\":,\\u0123456789abcdefDBFFtrue null-+.eE \x81\x5c\xb0\xa1\xff\x80";
    JsonEngine engine;
    for (int trial = 0; trial < 20000; ++trial) {
        std::string reply;
        const int length = static_cast<int>(rng() % 40);
        for (int i = 0; i < length; ++i) reply += alphabet[rng() % alphabet.size()];
        const std::string before = engine.Read("a").Text();
        if (!engine.Hold(reply)) {
            SCOPED_TRACE(reply);
            ASSERT_EQ(engine.Read("a").Text(), before);
        }
    }
}

}  // namespace
}  // namespace qorvex::account
