/*
 * Pure text rules for requests to the web root. It maps a decoded URL path to a backslash-joined
 * name below the web root and picks a Content-Type from a file's extension. It also reads a
 * single-range Range header and formats its Content-Range. Finally, it escapes and cuts request
 * text for the access log. No function here touches the file system or keeps state; each works
 * only on its arguments.
 */
#include "webservice/webserver/WebRootRules.h"

#include <array>
#include <limits>
#include <utility>

#include "support/AsciiText.h"
#include "support/WindowsNames.h"
#include "sync/TransferRules.h"

namespace qorvex::webserver {
namespace {

// Bytes that never occur in a name the web root may hold: what Windows
// refuses in any name, and the backslash, which would separate one.
bool IsRefusedByte(unsigned char c) { return c == '\\' || IsRefusedNameByte(c); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits; values too large for 64 bits saturate (they lie past any
// file's end anyway).
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    // An empty side counts as "no number", which lets ParseByteRange accept "-200" and "500-".
    if (text.empty()) return false;
    value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (!IsDigit(c)) return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Once value exceeds (kMax - digit) / 10, multiplying would wrap, so the result sticks at
        // kMax. Later digits keep it there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return true;
}

// Strips only spaces and tabs, from both ends.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

WebRootPath MapRequestPath(std::string_view path) {
    WebRootPath result;
    // Without a leading slash the default verdict, BadRequest, is returned.
    if (path.empty() || path.front() != '/') return result;
    // From here every early return reports Forbidden. Only the end of the function sets Inside.
    result.verdict = PathVerdict::Forbidden;
    // Checked on the whole path before splitting, so a refused byte anywhere makes the path
    // Forbidden.
    for (char c : path) {
        if (IsRefusedByte(static_cast<unsigned char>(c))) return result;
    }

    std::string relative;
    std::size_t start = 1;
    // Using <= makes a trailing slash yield one last empty segment, which is skipped. For example,
    // "/a//b/./c/" gives "a\b\c".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") continue;
        // Never resolved, even when it would stay inside: no request needs it.
        if (segment == "..") return result;
        // Windows drops trailing dots and spaces: "index.html." and "..." would
        // reach other names than the ones checked here.
        if (segment.back() == '.' || segment.back() == ' ') return result;
        if (IsDeviceName(segment) || sync::IsStagingName(segment)) return result;
        if (!relative.empty()) relative += '\\';
        relative += segment;
    }
    result.verdict = PathVerdict::Inside;
    result.relative = std::move(relative);
    // "/" gives an empty relative name and folder true.
    result.folder = path.back() == '/' || result.relative.empty();
    return result;
}

std::string_view ContentTypeFor(std::string_view fileName) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes = {{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "application/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"txt", "text/plain"},
        {"ini", "text/plain"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"dat", "application/octet-stream"},
        {"exe", "application/octet-stream"},
    }};
    constexpr std::string_view kDefault = "application/octet-stream";
    // Only the last path component counts, so a dot in a folder name such as "v1.2/readme" is not
    // taken as an extension.
    const std::size_t slash = fileName.find_last_of("/\\");
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    // The last dot wins: "a.tar.gz" looks up "gz" and gets the default. "name." gives an empty
    // extension, which also gets the default.
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return kDefault;
    const std::string_view extension = fileName.substr(dot + 1);
    for (const auto& [ext, type] : kTypes) {
        if (EqualsIgnoringAsciiCase(extension, ext)) return type;
    }
    return kDefault;
}

ByteRange ParseByteRange(std::string_view header, std::uint64_t size) {
    ByteRange whole;
    header = Trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size() || !EqualsIgnoringAsciiCase(header.substr(0, kUnit.size()), kUnit)) return whole;
    const std::string_view ranges = Trim(header.substr(kUnit.size()));
    // A comma means several ranges; the header is ignored and the whole file is sent.
    if (ranges.find(',') != std::string_view::npos) return whole;
    const std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view firstText = Trim(ranges.substr(0, dash));
    const std::string_view lastText = Trim(ranges.substr(dash + 1));

    std::uint64_t first = 0, last = 0;
    const bool hasFirst = ParseNumber(firstText, first);
    const bool hasLast = ParseNumber(lastText, last);
    // A side that is present but not all digits, as in "5a-9", voids the header. One missing side
    // is allowed, but "bytes=-" is not.
    if ((!firstText.empty() && !hasFirst) || (!lastText.empty() && !hasLast)) return whole;
    if (!hasFirst && !hasLast) return whole;

    if (!hasFirst) {
        // "-N": the last N bytes; "-0" asks for nothing.
        if (last == 0 || size == 0) return {ByteRange::Unsatisfiable, 0, 0};
        // A suffix longer than the file is clamped. With size 1000, "-200" gives offset 800 and
        // length 200, while "-5000" gives offset 0 and length 1000.
        const std::uint64_t length = last < size ? last : size;
        return {ByteRange::Partial, size - length, length};
    }
    if (hasLast && last < first) return whole;  // not a valid range: ignored
    // This also covers size 0, so size - 1 below never wraps.
    if (first >= size) return {ByteRange::Unsatisfiable, 0, 0};
    // The end is clamped to the last byte. With size 1000, "0-99" gives length 100, and both
    // "500-" and "500-5000" give offset 500 and length 500.
    const std::uint64_t end = hasLast && last < size - 1 ? last : size - 1;
    return {ByteRange::Partial, first, end - first + 1};
}

std::string ContentRangeValue(const ByteRange& range, std::uint64_t size) {
    // Whole and Unsatisfiable both produce the star form.
    if (range.kind != ByteRange::Partial) return "bytes */" + std::to_string(size);
    // The end is inclusive: offset 800 and length 200 of 1000 gives "bytes 800-999/1000".
    return "bytes " + std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1) + "/" +
           std::to_string(size);
}

std::string EscapeForLog(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Each escaped byte becomes four characters; a tab gives "\x09". Because the backslash is
        // escaped too, every backslash in the output begins such an escape.
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string LoggedText(std::string_view text) {
    // Cut before escaping: escaping makes a byte up to four, and a target of
    // high bytes would otherwise fill the log four times over.
    if (text.size() <= kLoggedTextBytes) return EscapeForLog(text);
    // The longest result is 1024 bytes escaped to four characters each, plus three dots: 4099
    // characters.
    return EscapeForLog(text.substr(0, kLoggedTextBytes)) + "...";
}

std::string LoggedRequestLine(std::string_view method, std::string_view target, unsigned version) {
    std::string line(method);
    line += ' ';
    line += target;
    // Only 10 prints HTTP/1.0; every other number prints HTTP/1.1.
    line += version == 10 ? " HTTP/1.0" : " HTTP/1.1";
    // The line is cut and escaped as one text, so a long target can push the version out of the
    // kept 1024 bytes.
    return LoggedText(line);
}

}  // namespace qorvex::webserver
