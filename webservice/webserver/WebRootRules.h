#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorvex::webserver {

// What a request path may name inside the web root.
enum class PathVerdict {
    Inside,      // a path below the web root: `relative` names it
    Forbidden,   // a way out of the web root, or a name Windows would read differently
    BadRequest,  // not a path at all (no leading slash)
};

struct WebRootPath {
    PathVerdict verdict = PathVerdict::BadRequest;
    std::string relative;  // segments joined by backslashes; empty for the root itself
    bool folder = false;   // the request ended in a slash (or named the root)
};

// Maps a percent-decoded request path onto the web root. Only plain names
// pass: "." segments and repeated slashes are dropped; "..", backslashes,
// colons (drive letters, alternate data streams), wildcard and quoting
// characters, control bytes, names ending in a dot or a space (which
// Windows would silently strip), device names (CON, NUL, COM1, ...) and
// the content update's unfinished files (sync::IsStagingName) are all refused.
WebRootPath MapRequestPath(std::string_view decodedPath);

// The Content-Type for a file name, by its extension without regard to case;
// application/octet-stream for anything not listed.
std::string_view ContentTypeFor(std::string_view fileName);

// The part of a file a Range header asks for.
struct ByteRange {
    enum Kind {
        Whole,          // no usable Range: the whole file, status 200
        Partial,        // one satisfiable range: status 206
        Unsatisfiable,  // a range that starts past the end: status 416
    };
    Kind kind = Whole;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Reads a Range header value ("bytes=0-99", "bytes=500-", "bytes=-200")
// against a file of `size` bytes. A single range is answered; an empty,
// malformed or multi-range header is ignored, which the protocol allows,
// and the whole file is sent.
ByteRange ParseByteRange(std::string_view header, std::uint64_t size);

// The Content-Range value of a partial answer ("bytes 0-99/1000") or of a
// 416 answer ("bytes */1000").
std::string ContentRangeValue(const ByteRange& range, std::uint64_t size);

// Text from a request, made safe for one line of a log: control bytes,
// bytes above 126, the double quote and the backslash become \xHH.
std::string EscapeForLog(std::string_view text);

// How much of a request line, or of a header value, one access log line
// holds at most: counted before escaping.
inline constexpr std::size_t kLoggedTextBytes = 1024;

// Text from a request as the access log shows it: its first
// kLoggedTextBytes bytes escaped as EscapeForLog does, followed by "..."
// when there was more.
std::string LoggedText(std::string_view text);

// A request line as the access log shows it: method, target and version
// ("GET /a HTTP/1.1"; version 10 is HTTP/1.0, anything else HTTP/1.1),
// cut and escaped as one text by LoggedText.
std::string LoggedRequestLine(std::string_view method, std::string_view target, unsigned version);

}  // namespace qorvex::webserver
