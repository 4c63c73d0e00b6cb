#include "webservice/WatchdogRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace qorvex::webservice {
namespace {

TEST(ShellExecuteErrorText, CodesWithoutATextAreDecimal) {
    static const struct {
        std::int64_t code;
        const char* text;
    } kCases[] = {
        {1, "1"},    {5, "5"},   {8, "8"},     {30, "30"}, {32, "32"},
        {33, "33"},  {-1, "-1"}, {4, "4"},     {10, "10"}, {12, "12"},
        {25, "25"},  {9999999999LL, "9999999999"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ShellExecuteErrorText(c.code), c.text);
    }
}

TEST(ShellExecuteErrorText, NamedCodesHaveTextsOfTheirOwn) {
    // The exact texts are checked by the Windows tests, where they can be
    // written as Chinese; here: each is a distinct, non-numeric GBK text.
    std::set<std::string> texts;
    for (std::int64_t code : {0, 2, 3, 11, 26, 27, 28, 29, 31}) {
        SCOPED_TRACE(code);
        const std::string text = ShellExecuteErrorText(code);
        EXPECT_NE(text, std::to_string(code));
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
            << "holds GBK characters";
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 9u);
    // The wording of code 2, the one an operator meets when the web server
    // is missing: "文件名错误,或文件不存在" in GBK.
    EXPECT_EQ(ShellExecuteErrorText(2),
              "\xCE\xC4\xBC\xFE\xC3\xFB\xB4\xED\xCE\xF3,\xBB\xF2\xCE\xC4\xBC\xFE\xB2\xBB\xB4\xE6\xD4\xDA");
}

// Any status shows a server at work; anything else is not an answer.
TEST(IsStatusLine, OnlyAnHttpStatusLineCounts) {
    static const struct {
        const char* line;
        bool status;
    } kCases[] = {
        {"HTTP/1.1 200 OK", true},
        {"HTTP/1.0 404 Not Found", true},
        {"HTTP/1.1 503", true},
        {"HTTP/1.1 500 ", true},
        {"", false},
        {"HTTP/1.1", false},
        {"HTTP/1.1 20", false},
        {"HTTP/1.1 2000 OK", false},
        {"HTTP/1.1  200 OK", false},
        {"http/1.1 200 OK", false},
        {"HTTP/2 200", false},
        {"SSH-2.0-OpenSSH_9.2", false},
        {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x00", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(IsStatusLine(c.line), c.status);
    }
}

TEST(ImageNameKey, AsciiLettersOnly) {
    static const struct {
        std::string name, key;
    } kCases[] = {
        {"ZUT_nginx.exe", "zut_nginx.exe"},
        {"zut_NGINX.EXE", "zut_nginx.exe"},
        {"ABC-XYZ[@]`{", "abc-xyz[@]`{"},  // only A to Z move
        {"\xB7\x41.EXE", "\xB7\x41.exe"},    // a GBK character whose trail byte is 'A'
        {"\xCD\xF8\xB0\xC9Z.exe", "\xCD\xF8\xB0\xC9z.exe"},
        {"A\xB0", "a\xB0"},                  // a lone lead byte at the end
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(ImageNameKey(c.name), c.key);
    }
    EXPECT_EQ(ImageNameKey("ZUT_nginx.exe"), ImageNameKey("zut_nginx.EXE"));
    EXPECT_NE(ImageNameKey("\xB7\x41"), ImageNameKey("\xB7\x61")) << "different characters stay different";
}

}  // namespace
}  // namespace qorvex::webservice
