#include "app/LogLine.h"

#include <gtest/gtest.h>

#include <string>

namespace qorvex::app {
namespace {

TEST(FormatLogLine, Table) {
    static const struct {
        int h, m, s;
        std::string message;
        std::string line;
    } kCases[] = {
        {0, 0, 0, "x", "[0:0:0]  x\r\n"},
        {23, 59, 59, "x", "[23:59:59]  x\r\n"},
        {9, 5, 3, "\xC6\xF4\xB6\xAF\xCD\xEA\xB1\xCF", "[9:5:3]  \xC6\xF4\xB6\xAF\xCD\xEA\xB1\xCF\r\n"},
        {1, 2, 3, "", "[1:2:3]  \r\n"},
        {12, 0, 10, "a\r\nb", "[12:0:10]  a\r\nb\r\n"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(FormatLogLine(c.h, c.m, c.s, c.message), c.line);
    }
}

TEST(CutTrayTip, SixtyTwoBytesAtMostWholeCharacters) {
    const std::string ascii62(62, 'a');
    EXPECT_EQ(CutTrayTip(ascii62), ascii62);
    EXPECT_EQ(CutTrayTip(ascii62 + "bcd"), ascii62);
    EXPECT_EQ(CutTrayTip(std::string(60, 'a') + "\xB0\xA1"), std::string(60, 'a') + "\xB0\xA1");
    EXPECT_EQ(CutTrayTip(std::string(61, 'a') + "\xB0\xA1"), std::string(61, 'a'));
    EXPECT_EQ(CutTrayTip("Qorvex\xCD\xF8\xB0\xC9"), "Qorvex\xCD\xF8\xB0\xC9");
}

TEST(LogTrimPoint, DropsOnlyWholeOldestLines) {
    const std::string text = "[1:0:0]  a\r\n[1:0:1]  bb\r\n[1:0:2]  c\r\n";  // lines of 12, 13, 12
    static const struct {
        std::size_t limit;
        std::size_t cut;
    } kCases[] = {
        {100, 0},  // within the limit
        {37, 0},   // exactly at it
        {36, 12},  // one byte over: the whole first line goes
        {25, 12},  // first line covers the excess exactly
        {24, 25},  // one more byte: the second line goes too
        {12, 25},
        {11, 37},  // only whole lines: everything goes
        {0, 37},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(LogTrimPoint(text, c.limit), c.cut);
    }
}

}  // namespace
}  // namespace qorvex::app
