/*
 * Checks how a digest list is read and vetted. ParseDigestList turns text into digest and path
 * entries. IsDigestShaped and SameDigest judge the digest side, IsSafeListPath decides whether a
 * listed path may be joined to its folder, and UrlPathOf turns an accepted path into a URL path.
 * Each test walks a table of cases, and SCOPED_TRACE names the case that failed.
 */
#include "sync/DigestList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorvex::sync {
namespace {

using Entries = std::vector<DigestEntry>;

// Two distinct 32-hex-digit lowercase digests, reused as list entries and as SameDigest inputs;
// only their shape and their difference matter here.
constexpr char kA[] = "0c9669ec677a29edba9daea8a68227df";
constexpr char kB[] = "92eb5ffee6ae2fec3ad71c777531578f";

// Lines break only at CR LF, and blank lines are skipped. A line counts only if splitting at '='
// leaves exactly two pieces, where a trailing empty piece is dropped and a leading one is kept.
// For example, "a=\x=" gives "a", "\x" and an empty tail that is dropped, so it is accepted with
// path "\x". "a=" leaves one piece and "=\x" keeps an empty digest. Texts whose lines all fail
// give an empty list.
TEST(ParseDigestList, LineRules) {
    const std::string a = kA, b = kB;
    // The struct is static, so its strings are built once, from a and b, on the first pass.
    static const struct {
        const char* name;
        std::string text;
        Entries entries;
    } kCases[] = {
        {"empty text", "", {}},
        {"one line, no line end", a + "=\\qorvex.exe", {{a, "\\qorvex.exe"}}},
        {"one line, CR LF", a + "=\\qorvex.exe\r\n", {{a, "\\qorvex.exe"}}},
        {"list order kept, repeats kept",
         a + "=\\b.txt\r\n" + b + "=\\a.txt\r\n" + a + "=\\b.txt\r\n",
         {{a, "\\b.txt"}, {b, "\\a.txt"}, {a, "\\b.txt"}}},
        {"empty lines in the middle ignored", a + "=\\x\r\n\r\n\r\n" + b + "=\\y", {{a, "\\x"}, {b, "\\y"}}},
        {"bare LF joins lines into one with too many pieces", a + "=\\x\n" + b + "=\\y\n", {}},
        {"bare LF ending a single line stays in the path", a + "=\\x\n", {{a, "\\x\n"}}},
        {"a lone CR stays in the path", a + "=\\x\r" + "\r\n", {{a, "\\x\r"}}},
        {"two = signs", a + "=\\x=y\r\n", {}},
        {"line ending in = is one piece", a + "=\r\n", {}},
        {"no = at all", "just text\r\n", {}},
        {"path ending in = keeps two pieces", a + "=\\x=\r\n", {{a, "\\x"}}},
        {"empty digest is still two pieces", "=\\x\r\n", {{"", "\\x"}}},
        {"digest case kept", "0CC175B9C0F1B6A831C399E269772661=\\x", {{"0CC175B9C0F1B6A831C399E269772661", "\\x"}}},
        {"GBK path", a + "=\\\xBF\xCD\xBB\xA7\xB6\xCB\\ip.ini\r\n", {{a, "\\\xBF\xCD\xBB\xA7\xB6\xCB\\ip.ini"}}},
        {"the 404 page is no list", "<html>\r\n<head><title>404 Not Found</title></head>\r\n</html>\r\n", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Entries compare element by element, so the expected vectors also pin list order and keep
        // repeated entries.
        EXPECT_EQ(ParseDigestList(c.text), c.entries);
    }
}

// A digest is accepted only if it is exactly 32 characters long and every character is a hex digit
// in either case. Lengths of 31 and 33, a 'g', a path-like string and the empty string are all
// refused.
TEST(IsDigestShaped, OnlyThirtyTwoHexDigits) {
    static const struct {
        const char* digest;
        bool shaped;
    } kCases[] = {
        {"0c9669ec677a29edba9daea8a68227df", true},
        {"0CC175B9C0F1B6A831C399E269772661", true},
        {"0cc175b9c0f1b6a831c399e26977266", false},    // 31
        {"0c9669ec677a29edba9daea8a68227df0", false},  // 33
        {"0cc175b9c0f1b6a831c399e26977266g", false},
        {"..\\..\\..\\..\\windows\\win.ini\\xxxxxxx", false},
        {"", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.digest);
        EXPECT_EQ(IsDigestShaped(c.digest), c.shaped);
    }
}

// The comparison ignores letter case only. A 31-digit string or an empty side is never equal to a
// 32-digit digest.
TEST(SameDigest, IgnoresCaseOnly) {
    EXPECT_TRUE(SameDigest("0CC175B9C0F1B6A831C399E269772661", "0c9669ec677a29edba9daea8a68227df"));
    EXPECT_TRUE(SameDigest(kA, kA));
    EXPECT_FALSE(SameDigest(kA, kB));
    EXPECT_FALSE(SameDigest("0cc175b9c0f1b6a831c399e26977266", kA));
    EXPECT_FALSE(SameDigest("", kA));
}

// A safe path starts with one backslash, and each backslash- or '/'-separated component must be
// non-empty, not '.' or '..', free of ':', control bytes, NUL and the characters *?|<>", and must
// not end in a dot or space. Double-byte GBK characters are walked as units, so a trail byte 0x5C
// is not a separator. A lead byte with no valid trail is refused.
TEST(IsSafeListPath, StaysInsideItsFolder) {
    static const struct {
        // Kept as std::string rather than const char* so that the case with an embedded NUL keeps
        // all four of its bytes.
        std::string path;
        bool safe;
    } kCases[] = {
        {"\\qorvex.exe", true},
        {"\\qorvex_server.exe", true},
        {"\\nginx\\html\\index.html", true},
        {"\\a/b.txt", true},
        {"\\.hidden", true},
        {"\\a..b", true},
        {"\\con.d\\x", false},            // CON with an extension
        {"\\console.txt", true},          // only the exact stem is a device
        {"\\com10", true},
        {"\\lpt", true},
        {"\\\xBF\xCD\xBB\xA7\xB6\xCB\\qorvex.exe", true},
        {"\\\x95\x5C.txt", true},         // a GBK character whose trail byte is '\'
        {"\\\x95\x5C\\..\\x", false},
        {"\\a\\\x95", false},             // a lead byte cut off at the end
        {"\\a\\\x95\x20", false},         // not a trail byte
        {"", false},
        {"\\", false},
        {"qorvex.exe", false},            // no leading backslash: appended to the folder's own name
        {"/qorvex.exe", false},
        {"\\..\\x", false},
        {"\\a\\..\\..\\x", false},
        {"\\a/../../x", false},
        {"\\..", false},
        {"\\.", false},
        {"\\a\\.\\b", false},
        {"\\\\server\\share\\x", false},
        {"\\/server/share/x", false},
        {"C:\\Windows\\win.ini", false},
        {"\\C:\\x", false},
        {"\\a:stream", false},
        {"\\x.txt::$DATA", false},
        {"\\a\\\\b", false},
        {"\\a\\", false},
        {"\\a.", false},
        {"\\a ", false},
        {"\\a\\b. \\c", false},
        {"\\CON", false},
        {"\\nul.txt", false},
        {"\\NuL", false},
        {"\\aux.tar.gz", false},
        {"\\prn", false},
        {"\\COM1", false},
        {"\\com9.log", false},
        {"\\LPT1", false},
        {"\\conin$", false},
        {"\\CONOUT$.x", false},
        {"\\clock$", false},
        {"\\nul .txt", false},          // spaces before the dot are dropped
        {"\\com1 .txt", false},
        {"\\lpt1  .log", false},
        {"\\a\\Clock$.dat", false},
        {"\\COM\xB9", false},               // superscript one as code page 1252 has it
        {"\\lpt\xB2.txt", false},
        {"\\Com\xB3 .log", false},
        {"\\COM\xC2\xB9", false},           // as UTF-8 (in GBK an odd name, refused too)
        {"\\lpt\xC2\xB3.txt", false},
        {"\\LPT\x81\x30\x86\x31", false},   // as GB18030, which is no GBK
        {"\\com\xB9\xFA", true},            // "COM" and a GBK character led by the same byte
        {"\\COM\xC2\xB4", true},
        {"\\lpt\xC2\xB9\xC2\xB9", true},
        {"\\a\x01" "b", false},
        {"\\a\tb", false},
        {"\\a\x7F" "b", false},
        {std::string("\\a\0b", 4), false},
        {"\\a*", false},
        {"\\a?", false},
        {"\\a|b", false},
        {"\\a<b>", false},
        {"\\a\"b", false},
    };
    // Device names are matched on the exact stem, ignoring case, after the extension and any
    // spaces before the dot are dropped. So "\nul .txt" is refused but "\console.txt" and "\com10"
    // pass. The COM and LPT spellings with extra bytes named in the case comments are refused,
    // unless those bytes form an ordinary GBK character.
    for (const auto& c : kCases) {
        // PrintToString escapes the control, NUL and non-ASCII bytes so the trace stays readable.
        SCOPED_TRACE(testing::PrintToString(c.path));
        EXPECT_EQ(IsSafeListPath(c.path), c.safe);
    }
}

// Each backslash separator becomes '/', but a GBK trail byte 0x5C stays as it is. '%' and '#' are
// percent-encoded as %25 and %23, while '/' and a space are left raw.
TEST(UrlPathOf, SeparatorsBecomeSlashes) {
    static const struct {
        std::string path, url;
    } kCases[] = {
        {"\\qorvex.exe", "/qorvex.exe"},
        {"\\nginx\\html\\index.html", "/nginx/html/index.html"},
        {"\\a/b", "/a/b"},
        {"\\\x95\x5C.txt", "/\x95\x5C.txt"},  // the trail byte stays
        {"\\100%.txt", "/100%25.txt"},
        {"\\a#b", "/a%23b"},
        {"\\a b", "/a b"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        EXPECT_EQ(UrlPathOf(c.path), c.url);
    }
}

}  // namespace
}  // namespace qorvex::sync
