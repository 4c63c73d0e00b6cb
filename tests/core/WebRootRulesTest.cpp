/*
 * Checks the web root's request handling rules. MapRequestPath turns a decoded request path into a
 * relative Windows path or refuses it. ContentTypeFor picks a MIME type, and ParseByteRange with
 * ContentRangeValue handles a single Range header. EscapeForLog, LoggedRequestLine and LoggedText
 * bound and escape what reaches the log. Each test is table-driven and traces the input, printed
 * with PrintToString where it may hold control or high bytes.
 */
#include "webservice/webserver/WebRootRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace qorvex::webserver {
namespace {

// These short aliases keep the refusal table readable, one verdict per row.
constexpr PathVerdict kInside = PathVerdict::Inside;
constexpr PathVerdict kForbidden = PathVerdict::Forbidden;
constexpr PathVerdict kBad = PathVerdict::BadRequest;

// An accepted path maps to backslash-separated names below the root with no leading separator. The
// folder flag is set for "/" and for a trailing slash: "/md5data/" gives "md5data", folder true.
TEST(MapRequestPath, PlainNamesMapBelowTheRoot) {
    static const struct {
        std::string path;
        std::string relative;
        bool folder;
    } kCases[] = {
        {"/", "", true},
        {"/index.html", "index.html", false},
        {"/md5data/0123.dat", "md5data\\0123.dat", false},
        {"/md5data/", "md5data", true},
        {"//a///b", "a\\b", false},           // repeated slashes merge
        {"/./a/./b/.", "a\\b", false},        // "." segments are dropped
        {"/a/.b", "a\\.b", false},            // a leading dot is a plain name
        {"/a..b/c...d.txt", "a..b\\c...d.txt", false},
        {"/%2e", "%2e", false},               // already decoded once: a name with a percent sign
        {"/con-fig.ini", "con-fig.ini", false},
        {"/COM10", "COM10", false},           // only COM0-9 are devices
        {"/COM\xC2\xB9\xC2\xB9", "COM\xC2\xB9\xC2\xB9", false},  // one superscript makes a device, two do not
        {"/com\xC2\xB4", "com\xC2\xB4", false},                // an acute accent is no superscript
        {"/LPT\xE2\x81\xB4.txt", "LPT\xE2\x81\xB4.txt", false},  // nor is superscript four a port
        {"/a.qorvex-sync.txt", "a.qorvex-sync.txt", false},      // a staging suffix only at the end
        {"/md5data/0123.dat.resume", "md5data\\0123.dat.resume", false},
        {"/qorvex-package", "qorvex-package", false},
        {"/\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF/ip.ini", "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF\\ip.ini", false},
        {"/a b/c d.html", "a b\\c d.html", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        const WebRootPath mapped = MapRequestPath(c.path);
        // Every row here must be Inside; the refusals are covered by the next test.
        EXPECT_EQ(mapped.verdict, kInside);
        EXPECT_EQ(mapped.relative, c.relative);
        EXPECT_EQ(mapped.folder, c.folder);
    }
}

// A path that does not start with "/" is BadRequest. Any other way to leave the root or reach a
// name Windows treats specially is Forbidden. A ".." segment is refused even when the path would
// stay inside.
TEST(MapRequestPath, EveryWayOutIsRefused) {
    static const struct {
        std::string path;
        PathVerdict verdict;
    } kCases[] = {
        {"", kBad},
        {"index.html", kBad},
        {"http://host/index.html", kBad},
        {"/..", kForbidden},
        {"/../secret.txt", kForbidden},
        {"/a/../../secret.txt", kForbidden},
        {"/a/../b", kForbidden},               // even when it would stay inside
        {"/a/..", kForbidden},
        {"/..\\secret.txt", kForbidden},
        {"/a\\b", kForbidden},
        {"/\\\\server\\share", kForbidden},
        {"/C:/Windows/win.ini", kForbidden},
        {"/C:\\Windows\\win.ini", kForbidden},
        {"/c:", kForbidden},
        {"/index.html::$DATA", kForbidden},    // alternate data stream
        {"/index.html:stream", kForbidden},
        {"/...", kForbidden},                  // trailing dots vanish on Windows
        {"/....", kForbidden},
        {"/index.html.", kForbidden},
        {"/index.html ", kForbidden},
        {"/.. /secret.txt", kForbidden},
        {"/a./b", kForbidden},
        {"/CON", kForbidden},
        {"/con", kForbidden},
        {"/nul.txt", kForbidden},
        {"/a/aux.html", kForbidden},
        {"/COM1", kForbidden},
        {"/lpt9.dat", kForbidden},
        {"/CONIN$", kForbidden},
        {"/prn .txt", kForbidden},
        {"/nul .txt", kForbidden},
        {"/com1 .txt", kForbidden},
        {"/lpt1  .log", kForbidden},
        {"/clock$", kForbidden},
        {"/COM\xC2\xB9", kForbidden},            // superscript one, two, three: ports too
        {"/com\xC2\xB2.txt", kForbidden},
        {"/LPT\xC2\xB3", kForbidden},
        {"/lpt\xC2\xB9 .log", kForbidden},
        {"/a/Com\xC2\xB3.tar.gz", kForbidden},
        {"/md5data/0123.dat.qorvex-package", kForbidden},  // the content update's unfinished files
        {"/md5data/0123.dat.QORVEX-PACKAGE", kForbidden},
        {"/md5data/0123.dat.qorvex-package.resume", kForbidden},
        {"/qorvex_server.exe.qorvex-sync", kForbidden},
        {"/a.Qorvex-Sync.Resume", kForbidden},
        {"/.qorvex-sync", kForbidden},
        {"/x.qorvex-sync/inner.txt", kForbidden},
        {"/*.html", kForbidden},
        {"/index?.html", kForbidden},
        {"/a\"b", kForbidden},
        {"/a<b", kForbidden},
        {"/a>b", kForbidden},
        {"/a|b", kForbidden},
        {std::string("/index.html\0.txt", 16), kForbidden},
        {"/a\nb", kForbidden},
        {"/a\rb", kForbidden},
        {"/a\x7F", kForbidden},
        {"/a\x01", kForbidden},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        const WebRootPath mapped = MapRequestPath(c.path);
        EXPECT_EQ(mapped.verdict, c.verdict);
        // A refused path must carry an empty relative path, so no partly mapped name is left for a
        // caller to open.
        EXPECT_EQ(mapped.relative, "");
    }
}

// The type follows the text after the last dot of the last backslash-separated name. Case is
// ignored, and an unknown, empty or missing extension falls back to application/octet-stream.
TEST(ContentTypeFor, ByExtensionWithoutRegardToCase) {
    static const struct {
        const char* name;
        const char* type;
    } kCases[] = {
        {"index.html", "text/html"},
        {"a.HTM", "text/html"},
        {"echarts.min.js", "application/javascript"},
        {"site.css", "text/css"},
        {"data.json", "application/json"},
        {"md5.txt", "text/plain"},
        {"config.ini", "text/plain"},
        {"logo.png", "image/png"},
        {"photo.JPG", "image/jpeg"},
        {"photo.jpeg", "image/jpeg"},
        {"anim.gif", "image/gif"},
        {"icon.svg", "image/svg+xml"},
        {"favicon.ico", "image/x-icon"},
        {"md5data\\0123.dat", "application/octet-stream"},
        {"qorvex.exe", "application/octet-stream"},
        {"archive.zip", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
        {"folder.html\\file", "application/octet-stream"},  // the extension of the last name only
        {"trailing.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContentTypeFor(c.name), c.type);
    }
}

// A header with one valid range gives Partial. A range that starts at or past the end, or any
// range on an empty file, gives Unsatisfiable. Anything else, including several ranges or a
// reversed one, is ignored and gives Whole. For example, "bytes=-10" on 100 bytes takes the last
// 10: offset 90, length 10, Content-Range "bytes 90-99/100".
TEST(ParseByteRange, SingleRangesAgainstTheSize) {
    using K = ByteRange::Kind;
    // The largest size is used below to check that an open-ended range does not overflow.
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    static const struct {
        const char* header;
        std::uint64_t size;
        K kind;
        std::uint64_t offset, length;
        const char* contentRange;  // for Part and Unsatisfiable
    } kCases[] = {
        {"", 100, K::Whole, 0, 0, ""},
        {"bytes=0-9", 100, K::Partial, 0, 10, "bytes 0-9/100"},
        {"bytes=10-", 100, K::Partial, 10, 90, "bytes 10-99/100"},
        {"bytes=-10", 100, K::Partial, 90, 10, "bytes 90-99/100"},
        {"bytes=-1000", 100, K::Partial, 0, 100, "bytes 0-99/100"},
        {"bytes=0-99999", 100, K::Partial, 0, 100, "bytes 0-99/100"},   // end clamped to the file
        {"bytes=99-99", 100, K::Partial, 99, 1, "bytes 99-99/100"},
        {"bytes=0-0", 1, K::Partial, 0, 1, "bytes 0-0/1"},
        {"BYTES= 5 - 6 ", 100, K::Partial, 5, 2, "bytes 5-6/100"},
        {"bytes=0-18446744073709551616", 100, K::Partial, 0, 100, "bytes 0-99/100"},
        {"bytes=100-", 100, K::Unsatisfiable, 0, 0, "bytes */100"},
        {"bytes=200-300", 100, K::Unsatisfiable, 0, 0, "bytes */100"},
        {"bytes=-0", 100, K::Unsatisfiable, 0, 0, "bytes */100"},
        {"bytes=0-", 0, K::Unsatisfiable, 0, 0, "bytes */0"},
        {"bytes=-5", 0, K::Unsatisfiable, 0, 0, "bytes */0"},
        {"bytes=99999999999999999999-", 100, K::Unsatisfiable, 0, 0, "bytes */100"},
        // Ignored: the whole file is sent.
        {"bytes=9-5", 100, K::Whole, 0, 0, ""},
        {"bytes=0-1,5-6", 100, K::Whole, 0, 0, ""},
        {"bytes=-", 100, K::Whole, 0, 0, ""},
        {"bytes=a-b", 100, K::Whole, 0, 0, ""},
        {"bytes=1", 100, K::Whole, 0, 0, ""},
        {"items=0-5", 100, K::Whole, 0, 0, ""},
        {"bytes=+1-5", 100, K::Whole, 0, 0, ""},
        {"bytes=--5", 100, K::Whole, 0, 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.header);
        const ByteRange range = ParseByteRange(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind);
        // Whole means no Content-Range is sent, so only the kind is checked for those rows.
        if (c.kind == K::Whole) continue;
        EXPECT_EQ(ContentRangeValue(range, c.size), c.contentRange);
        if (c.kind == K::Partial) {
            EXPECT_EQ(range.offset, c.offset);
            EXPECT_EQ(range.length, c.length);
            // Clamping must keep every partial range inside the file, even for ends far past it or
            // past 64 bits.
            EXPECT_LE(range.offset + range.length, c.size) << "never past the end";
        }
    }
    // With size at the maximum, "bytes=0-" must have length size minus offset, which is the
    // maximum itself, without wrapping.
    EXPECT_EQ(ParseByteRange("bytes=0-", kHuge).length, kHuge);
}

// Control bytes, DEL, bytes of 0x80 and above, the double quote and the backslash become \xHH with
// uppercase hex. Printable ASCII, including space, is kept. Injected CR LF therefore cannot start
// a fake log line, and quotes cannot end a quoted field.
TEST(EscapeForLog, OneLinePlainText) {
    static const struct {
        std::string in, out;
    } kCases[] = {
        {"/index.html?a=1", "/index.html?a=1"},
        {"/a\r\n127.0.0.1 - - fake", "/a\\x0D\\x0A127.0.0.1 - - fake"},
        {"say \"hi\"", "say \\x22hi\\x22"},
        {"back\\slash", "back\\x5Cslash"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\xCD\xF8\x7F", "\\xCD\\xF8\\x7F"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(EscapeForLog(c.in), c.out);
    }
}

// Here kept is 1011 bytes, so "GET ", the target and " HTTP/1.1" make exactly 1024 bytes. One byte
// more makes 1025. The 1025th byte, the final "1", is dropped and "..." marks the cut, giving "
// HTTP/1....".
TEST(LoggedRequestLine, AtMostOneKibibyteOfTheLineBeforeEscaping) {
    // The line is 4 bytes of "GET ", the target and 9 of " HTTP/1.1".
    const std::string kept(1024 - 4 - 9, 'a');
    const struct {
        const char* name;
        std::string method, target;
        unsigned version;
        std::string logged;
    } kCases[] = {
        {"plain", "GET", "/index.html?a=1", 11, "GET /index.html?a=1 HTTP/1.1"},
        {"HTTP/1.0", "HEAD", "/", 10, "HEAD / HTTP/1.0"},
        {"escaped as one text", "GET", "/a\"b\r\n", 11, "GET /a\\x22b\\x0D\\x0A HTTP/1.1"},
        {"exactly 1 KiB: whole", "GET", kept, 11, "GET " + kept + " HTTP/1.1"},
        {"a byte more: cut and marked", "GET", kept + "b", 11, "GET " + kept + "b HTTP/1...."},
        {"14 KB of high bytes", "GET", "/" + std::string(14000, '\xE4'), 11, [] {
             // "GET /" uses 5 of the 1024 raw bytes. The remaining 1019 bytes of the target each
             // escape to four characters, and "..." follows.
             std::string line = "GET /";
             for (int i = 0; i < 1024 - 5; ++i) line += "\\xE4";
             return line + "...";
         }()},
        {"a long method", std::string(2000, 'G'), "/", 11, std::string(1024, 'G') + "..."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string logged = LoggedRequestLine(c.method, c.target, c.version);
        EXPECT_EQ(logged, c.logged);
        // Each kept byte escapes to at most four characters and the marker adds three, so the
        // output stays within this bound whatever the input.
        EXPECT_LE(logged.size(), 4 * kLoggedTextBytes + 3);
    }
}

// The same 1024-byte limit applies to raw text such as a non-HTTP greeting. The cut is made on raw
// bytes before escaping, so an escape is never split.
TEST(LoggedText, AtMostOneKibibyteOfTheTextBeforeEscaping) {
    static const struct {
        std::string text, logged;
    } kCases[] = {
        {"", ""},
        {std::string("\x16\x03\x01\x00", 4), "\\x16\\x03\\x01\\x00"},
        {std::string(1024, 'a'), std::string(1024, 'a')},
        {std::string(1025, 'a'), std::string(1024, 'a') + "..."},
        {std::string(1023, 'a') + "\"\"", std::string(1023, 'a') + "\\x22..."},  // cut between bytes, never in an escape
        {std::string(16384, '\xFF'), [] {
             // 16384 bytes of 0xFF are cut to 1024, each escaped, and then marked.
             std::string escaped;
             for (int i = 0; i < 1024; ++i) escaped += "\\xFF";
             return escaped + "...";
         }()},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(LoggedText(c.text), c.logged);
    }
}

}  // namespace
}  // namespace qorvex::webserver
