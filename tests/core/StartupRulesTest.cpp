/*
 * Pins the startup helpers: splitting the raw command line into arguments, trimming spaces from an
 * argument, folding full-width forms of ASCII to plain ASCII, recognising the install folder by
 * its last eight bytes, and reading a stored number. The text is double-byte, so each helper takes
 * a lead byte and the byte after it as one character; several cases check that a trail byte that
 * looks like a quote, a space or A1 is never taken on its own.
 */
#include "app/StartupRules.h"
#include "support/GbkText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorvex::app {
namespace {

using Args = std::vector<std::string>;

// The program name is always dropped, and a quoted program name ends at its closing quote even
// with no space after it. A quote inside a word starts a new argument, an unclosed quote runs to
// the end, empty quotes give an empty argument, and tab and bytes below space separate like a
// space.
TEST(SplitCommandLine, Table) {
    static const struct {
        const char* name;
        std::string line;
        Args args;
    } kCases[] = {
        {"bare program", "qorvex_server.exe", {}},
        {"trailing space", "qorvex_server.exe ", {}},
        {"switch", "qorvex_server.exe -z", {"-z"}},
        {"quoted program", "\"C:\\Program Files\\q.exe\" -z", {"-z"}},
        {"quoted program, two spaces", "\"C:\\a b\\q.exe\"  -z", {"-z"}},
        {"quoted program, no space", "\"C:\\q.exe\"-z", {"-z"}},
        {"quoted switch", "q.exe \"-z\"", {"-z"}},
        {"switch second", "q.exe a -z", {"a", "-z"}},
        {"upper-case Z", "q.exe -Z", {"-Z"}},
        {"quoted keeps spaces", "q.exe \"a b\"  c", {"a b", "c"}},
        {"quote inside a word splits it", "q.exe a\"b c\"d", {"a", "b c", "d"}},
        {"unclosed quote", "q.exe \"abc", {"abc"}},
        {"empty quotes", "q.exe \"\" x", {"", "x"}},
        {"tab and control codes separate", "q.exe a\tb\x01" "c", {"a", "b", "c"}},
        // A lead byte takes the next byte along, even a quote or a space.
        {"lead byte before quote", "q.exe \xB0\x22x", {"\xB0\x22x"}},
        {"lead byte before quote, quoted", "q.exe \"\xB0\x22 y\" z", {"\xB0\x22 y", "z"}},
        {"lead byte before space", "q.exe \xB0 x", {"\xB0 x"}},
        {"chinese argument", "q.exe \xCD\xF8\xB0\xC9", {"\xCD\xF8\xB0\xC9"}},
        {"lead byte at the very end", "q.exe a\xB0", {"a\xB0"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitCommandLine(c.line), c.args);
    }
}

// Both ASCII spaces and the two-byte full-width space are trimmed from each end, in any mix.
// Characters are walked from the front, so in the straddling case C1 A1 forms one character and
// the A1 left over is not a space.
TEST(TrimLaunchArgument, AsciiAndFullWidthSpaces) {
    static const struct {
        std::string in, out;
    } kCases[] = {
        {"-z", "-z"},
        {"  -z  ", "-z"},
        {"\xA1\xA1-z\xA1\xA1", "-z"},
        {" \xA1\xA1 -z \xA1\xA1 ", "-z"},
        {"\xB0\xA1\xA1\xA1", "\xB0\xA1"},       // a character ending in A1, then a full-width space
        {"x\xC1\xA1\xA1", "x\xC1\xA1\xA1"},     // the last A1 A1 straddles a character: not a space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(TrimLaunchArgument(c.in), c.out);
    }
}

// HasFullWidthForms must be true exactly when ToHalfWidth changes the text.
TEST(FullWidth, FormsOfAsciiNarrowOthersStay) {
    static const struct {
        std::string text;
        std::string half;
    } kCases[] = {
        {"D:\\QORVEX", "D:\\QORVEX"},
        {"D:\\\xA3\xD1ORVEX", "D:\\QORVEX"},           // full-width Q
        {"D:\\a\xA1\xA1" "b", "D:\\a b"},              // full-width space
        {"\xA1\xE7\xA1\xAB\xA3\xA1\xA3\xFD", "$~!}"},  // the forms outside row A3's plain run
        {"D:\\\xCD\xF8\xB0\xC9", "D:\\\xCD\xF8\xB0\xC9"},  // Chinese has no half-width form
        {"\xA3\xA4\xA3\xFE", "\xA3\xA4\xA3\xFE"},      // full-width yen and macron are not ASCII forms
        {"ab\xA3", "ab\xA3"},                          // a lone lead byte at the end
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(ToHalfWidth(c.text), c.half);
        EXPECT_EQ(HasFullWidthForms(c.text), c.half != c.text);
    }
}

// Only the last eight bytes count, compared without case, so the colon must sit right before the
// backslash: "D:\Tools\QORVEX" ends in "s\QORVEX" and fails, a trailing backslash or extra digit
// fails, and the bytes before the colon may be anything.
TEST(IsInstallLocation, LastEightBytes) {
    static const struct {
        const char* dir;
        bool installed;
    } kCases[] = {
        {"D:\\QORVEX", true},       {"d:\\qorvex", true},   {"X:\\QoRvEx", true},
        {":\\QORVEX", true},        {"D:\\Tools\\QORVEX", false},
        {"D:\\QORVEX\\", false},    {"D:\\QORVEX2", false}, {"QORVEX", false},
        {"", false},                {"C:\\", false},        {"\xCD\xF8:\\QORVEX", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(IsInstallLocation(c.dir), c.installed);
    }
}

// Leading spaces and a sign are taken, digits are read up to the first other byte, and no digits
// or a value too large for 64 bits gives 0.
TEST(ParseStoredHandle, LeadingDigits) {
    static const struct {
        const char* text;
        std::int64_t value;
    } kCases[] = {{"0", 0},   {"132456", 132456}, {"", 0},  {"abc", 0},
                  {"12ab", 12}, {"-5", -5},       {" 7", 7}, {"99999999999999999999999", 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseStoredHandle(c.text), c.value);
    }
}

}  // namespace
}  // namespace qorvex::app
