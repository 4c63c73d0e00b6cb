/*
 * Pins how the web server turns a request target into a file under its web root and how it answers
 * conditional requests. A target is split into path and query, the path is percent-decoded once,
 * then MapRequestPath gives a verdict and a relative path; for a folder, FolderLocation builds a
 * redirect that must lead back to the same folder. Dates are written in one HTTP form and read in
 * three, entity tags come from modification time and size, and the If-None-Match,
 * If-Modified-Since and If-Range headers are decided from a FileValidators value.
 */
#include "webservice/webserver/RequestRules.h"

#include <gtest/gtest.h>

#include <string>

#include "webservice/webserver/WebRootRules.h"


namespace qorvex::webserver {
namespace {

// Only origin form and the http absolute form are accepted: the scheme ignores case, https, "*"
// and relative targets fail, and an absolute target needs a path after the host. The query starts
// at the first '?', and hasQuery tells "/a?" apart from "/a".
TEST(SplitRequestTarget, OriginAndAbsoluteForms) {
    static const struct {
        std::string target;
        bool ok;
        std::string path, query;
        bool hasQuery;
    } kCases[] = {
        {"/", true, "/", "", false},
        {"/a/b.html?x=1&y", true, "/a/b.html", "x=1&y", true},
        {"/a?", true, "/a", "", true},
        {"/a?b?c", true, "/a", "b?c", true},
        {"http://192.168.1.5:20061/md5.txt?1", true, "/md5.txt", "1", true},
        {"HTTP://host/", true, "/", "", false},
        {"http://host/../x", true, "/../x", "", false},  // the path is checked afterwards like any other
        {"http://host", false, "", "", false},
        {"http://", false, "", "", false},
        {"https://host/a", false, "", "", false},
        {"*", false, "", "", false},
        {"a/b", false, "", "", false},
        {"", false, "", "", false},
        {"?x", false, "", "", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        const auto split = SplitRequestTarget(c.target);
        // ASSERT stops the case here, so the dereferences below never touch an empty result.
        ASSERT_EQ(split.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(split->path, c.path);
        EXPECT_EQ(split->query, c.query);
        EXPECT_EQ(split->hasQuery, c.hasQuery);
    }
}

// Escapes take hex digits of either case and are decoded exactly once, so "%252e" yields "%2e";
// '+' stays as it is and "%00" gives a real NUL byte. A short or non-hex escape fails the whole
// path rather than passing through.
TEST(PercentDecode, EscapesAndBrokenEscapes) {
    static const struct {
        std::string in;
        bool ok;
        std::string out;
    } kCases[] = {
        {"/a%20b", true, "/a b"},
        {"/%2e%2E/%2F", true, "/../\x2F"},
        {"/%E5%AE%A2", true, "/\xE5\xAE\xA2"},
        {"/a+b", true, "/a+b"},
        {"/%00", true, std::string("/\0", 2)},
        {"/%252e", true, "/%2e"},  // once only
        {"/%", false, ""},
        {"/%2", false, ""},
        {"/a%2", false, ""},
        {"/%zz", false, ""},
        {"/%u002e", false, ""},
        {"", true, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        const auto decoded = PercentDecode(c.in);
        ASSERT_EQ(decoded.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*decoded, c.out);
        }
    }
}

// The redirect is rebuilt from the mapped relative path, not from the raw target: repeated slashes
// and "." segments vanish, so it never starts with "//", which a browser would read as another
// host. Space, '%', '#' and high bytes are escaped with upper-case hex, unreserved and
// sub-delimiter characters stay, a '/' is added, and a query that was present is copied as it
// came.
TEST(FolderLocation, FromTheMappedPathNeverAnotherHost) {
    static const struct {
        std::string target, location;
    } kCases[] = {
        {"/sub", "/sub/"},
        {"/sub?x=1", "/sub/?x=1"},
        {"//sub", "/sub/"},
        {"/.//sub", "/sub/"},
        {"/././/sub?a=/b//c", "/sub/?a=/b//c"},     // the query as it came
        {"///evil.example/x", "/evil.example/x/"},
        {"/%2F%2Fevil.example", "/evil.example/"},
        {"http://host//sub?", "/sub/?"},
        {"/a/./b", "/a/b/"},
        {"/%73ub", "/sub/"},
        {"/a%20b", "/a%20b/"},
        {"/%252e", "/%252e/"},                      // a name with a percent sign
        {"/a%23b", "/a%23b/"},                      // '#' would begin a fragment
        {"/%e5%ae%a2", "/%E5%AE%A2/"},
        {"/a;b,c=d@e!$&'()+", "/a;b,c=d@e!$&'()+/"},
        {"/~user-1_x.y", "/~user-1_x.y/"},
        {"/", "/"},
        {"///?x", "/?x"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        const auto split = SplitRequestTarget(c.target);
        ASSERT_TRUE(split);
        const auto decoded = PercentDecode(split->path);
        ASSERT_TRUE(decoded);
        const WebRootPath mapped = MapRequestPath(*decoded);
        ASSERT_EQ(mapped.verdict, PathVerdict::Inside);
        const std::string location = FolderLocation(mapped.relative, *split);
        EXPECT_EQ(location, c.location);
        // It leads back to the same folder.
        const auto again = SplitRequestTarget(location);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->path.find("//"), std::string_view::npos);
        const auto redecoded = PercentDecode(again->path);
        ASSERT_TRUE(redecoded);
        const WebRootPath remapped = MapRequestPath(*redecoded);
        EXPECT_EQ(remapped.relative, mapped.relative);
        EXPECT_TRUE(remapped.folder);
    }
}

// HttpDate writes the fixed GMT form; every written value must also read back to the same number
// of seconds.
TEST(HttpDate, WrittenAndReadInEveryForm) {
    static const struct {
        std::int64_t seconds;
        const char* text;
    } kWritten[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
        {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"},
    };
    for (const auto& c : kWritten) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HttpDate(c.seconds), c.text);
        EXPECT_EQ(ParseHttpDate(c.text), std::optional<std::int64_t>(c.seconds));
    }
    // ParseHttpDate also takes the two older forms, with a two-digit year and with the asctime
    // layout. The weekday name is not checked against the date ("Sun Nov 16" reads as ten days
    // later), while another zone, a one-digit day, trailing text, an unknown month, day 32, hour
    // 24 or a five-digit year all fail.
    static const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } kRead[] = {
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Sun Nov 16 08:49:37 1994", 784111777 + 10 * 86400},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT; length=12", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 99999 08:49:37 GMT", std::nullopt},
        {"\"0-1\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : kRead) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseHttpDate(c.text), c.seconds);
    }
}

TEST(ConditionalRequests, NotModifiedAndIfRange) {
    // The tag is the modification time and the size in lower-case hex, joined by '-' and quoted:
    // 0x5f5e1000 and 10240 = 0x2800.
    const std::string tag = EntityTag(0x5f5e1000, 10240);
    ASSERT_EQ(tag, "\"5f5e1000-2800\"");
    const FileValidators file{tag, 0x5f5e1000};
    const std::string at = HttpDate(file.modified);
    const std::string before = HttpDate(file.modified - 1);
    const std::string after = HttpDate(file.modified + 3600);
    // When If-None-Match is present it alone decides: it compares weakly, accepts a list or "*",
    // and needs quotes. Otherwise If-Modified-Since gives 304 when the file is not newer than that
    // date; a date that will not parse never does.
    static const struct {
        std::string ifNoneMatch, ifModifiedSince;
        bool notModified;
    } kNotModified[] = {
        {"", "", false},
        {tag, "", true},
        {"W/" + tag, "", true},                        // If-None-Match compares weakly
        {"\"other\", " + tag, "", true},
        {"\"other\"", "", false},
        {"\"other\"", at, false},                      // If-None-Match decides alone
        {"*", "", true},
        {"5f5e1000-2800", "", false},                  // no quotes: no tag
        {"", at, true},
        {"", after, true},
        {"", before, false},
        {"", "yesterday", false},
    };
    for (const auto& c : kNotModified) {
        SCOPED_TRACE(c.ifNoneMatch + " | " + c.ifModifiedSince);
        EXPECT_EQ(IsNotModified(c.ifNoneMatch, c.ifModifiedSince, file), c.notModified);
    }
    // If-Range needs an exact strong tag or a date equal to the modification time; a weak tag, a
    // later or earlier date, or junk sends the whole file. An empty header leaves the range in
    // force.
    static const struct {
        std::string ifRange;
        bool applies;
    } kIfRange[] = {
        {"", true}, {tag, true}, {"W/" + tag, false}, {"\"other\"", false},
        {at, true}, {after, false}, {before, false}, {"garbage", false},
    };
    for (const auto& c : kIfRange) {
        SCOPED_TRACE(c.ifRange);
        EXPECT_EQ(RangeStillApplies(c.ifRange, file), c.applies);
    }
    EXPECT_NE(EntityTag(0x5f5e1000, 10241), tag) << "a changed size changes the tag";
    EXPECT_NE(EntityTag(0x5f5e1001, 10240), tag) << "a changed time changes the tag";
}

}  // namespace
}  // namespace qorvex::webserver
