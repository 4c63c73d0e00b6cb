/*
 * Reads and writes the text forms of an HTTP exchange that file serving needs: request targets and
 * their percent escapes, redirect locations for folders, HTTP dates, entity tags and the
 * conditional-request checks built on them, and status phrases with their error pages. Dates pass
 * through day counts since 1970 using integer arithmetic only. DateReader parses each accepted
 * date layout as a chain of field readers that stops at the first mismatch. The functions keep no
 * state between calls.
 */
#include "webservice/webserver/RequestRules.h"

#include <array>
#include <cstdio>

#include "support/AsciiText.h"

namespace qorvex::webserver {
namespace {

// Index 0 is the weekday of day 0 (1970-01-01), so HttpDate can index this with the day count
// taken modulo 7.
constexpr std::array<std::string_view, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t kSecondsPerDay = 86400;

// Value of one hexadecimal digit in either case, or -1 for any other character, which
// PercentDecode treats as unreadable.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian
// calendar; H. Hinnant's algorithms), so that no time zone of the machine
// takes part.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A year, a month from 1 to 12 and a day of the month from 1, as CivilFromDays returns them.
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of DaysFromCivil: day 0 gives 1970-01-01, day -1 gives 1969-12-31.
CivilDate CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// A small cursor over a date text: each reader takes its field or fails.
class DateReader {
public:
    explicit DateReader(std::string_view text) : text_(text) {}

    // Consumes text only on a full match, so a failed try leaves the cursor in place and Month and
    // Weekday can try the next name.
    bool Literal(std::string_view expected) {
        if (text_.substr(0, expected.size()) != expected) return false;
        text_.remove_prefix(expected.size());
        return true;
    }
    // The asctime layout pads a single-digit day with an extra space, as in "Nov  6", hence one or
    // more.
    bool Spaces() {  // one or more
        if (text_.empty() || text_.front() != ' ') return false;
        while (!text_.empty() && text_.front() == ' ') text_.remove_prefix(1);
        return true;
    }
    // Takes at most maxCount leading digits and fails without consuming if fewer than minCount are
    // there; with "6 08", Digits(1, 2, …) takes just "6".
    bool Digits(std::size_t minCount, std::size_t maxCount, unsigned& value) {
        std::size_t n = 0;
        value = 0;
        while (n < text_.size() && n < maxCount && text_[n] >= '0' && text_[n] <= '9') {
            value = value * 10 + static_cast<unsigned>(text_[n] - '0');
            ++n;
        }
        if (n < minCount) return false;
        text_.remove_prefix(n);
        return true;
    }
    bool Month(unsigned& month) {
        for (std::size_t i = 0; i < kMonths.size(); ++i) {
            if (Literal(kMonths[i])) {
                month = static_cast<unsigned>(i + 1);
                return true;
            }
        }
        return false;
    }
    // Full names serve the RFC 850 layout and three-letter names the others; the first name that
    // matches wins.
    bool Weekday(bool longForm) {
        static constexpr std::array<std::string_view, 7> kLong = {"Thursday", "Friday",  "Saturday", "Sunday",
                                                                  "Monday",   "Tuesday", "Wednesday"};
        for (std::string_view day : longForm ? kLong : kWeekdays) {
            if (Literal(day)) return true;
        }
        return false;
    }
    bool Time(unsigned& h, unsigned& m, unsigned& s) {
        return Digits(2, 2, h) && Literal(":") && Digits(2, 2, m) && Literal(":") && Digits(2, 2, s);
    }
    bool AtEnd() const { return text_.empty(); }

private:
    std::string_view text_;
};

// Rejects fields out of range, letting a second of 60 through; the rest is the day count times
// 86400 plus the time of day, so 1970-01-02 00:00:01 gives 86401.
std::optional<std::int64_t> ToUnixSeconds(unsigned year, unsigned month, unsigned day, unsigned h, unsigned m,
                                          unsigned s) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
    return DaysFromCivil(year, month, day) * kSecondsPerDay + h * 3600 + m * 60 + s;
}

// Strips only spaces and tabs, the whitespace allowed around header values and list items.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The opaque part of an entity tag with its quotes; weak tags also yield
// their opaque part, with `weak` set. Nothing for text that is no tag.
std::optional<std::string_view> OpaqueTag(std::string_view tag, bool& weak) {
    // A leading "W/" marks a weak tag; it is dropped, so W/"5f-10" and "5f-10" both yield the same
    // quoted text.
    weak = tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/';
    if (weak) tag.remove_prefix(2);
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return std::nullopt;
    // A quote inside the opaque part means the text is not a single tag.
    if (tag.substr(1, tag.size() - 2).find('"') != std::string_view::npos) return std::nullopt;
    return tag;
}

}  // namespace

std::optional<RequestTarget> SplitRequestTarget(std::string_view target) {
    constexpr std::string_view kScheme = "http://";
    // The scheme is matched without regard to case; a host with no '/' after it yields nothing.
    if (target.size() > kScheme.size() && EqualsIgnoringAsciiCase(target.substr(0, kScheme.size()), kScheme)) {
        const std::size_t slash = target.find('/', kScheme.size());
        if (slash == std::string_view::npos) return std::nullopt;
        target.remove_prefix(slash);
    }
    if (target.empty() || target.front() != '/') return std::nullopt;
    RequestTarget split;
    // Only the first '?' splits; any later ones stay in the query.
    const std::size_t question = target.find('?');
    split.path = target.substr(0, question);
    if (question != std::string_view::npos) {
        split.query = target.substr(question + 1);
        split.hasQuery = true;
    }
    return split;
}

// Every other byte, '+' included, is copied as it is, so the result is never longer than the
// input.
std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the '%': for "%4" at the end, i + 2 equals the size and the
        // whole text is rejected.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" becomes '/', so decoded text can hold separators that the encoded path did not
        // show.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Example: relative "docs\my file" with query "v=1" gives "/docs/my%20file/?v=1"; an empty
// relative gives just "/".
std::string FolderLocation(std::string_view relative, const RequestTarget& target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // What RFC 3986 lets a path segment hold as it is; the rest, '%', '#',
    // spaces and every byte of a non-ASCII name among it, is escaped.
    constexpr std::string_view kPlain = "-._~!$&'()*+,;=@";
    std::string location = "/";
    for (char ch : relative) {
        const auto c = static_cast<unsigned char>(ch);
        // Backslash separates folder names, so it becomes '/' rather than being escaped.
        if (ch == '\\') {
            location += '/';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   kPlain.find(ch) != std::string_view::npos) {
            location += ch;
        } else {
            // Each byte is written as %XX with uppercase digits, taken from its unsigned value so
            // bytes above 127 index kHex correctly.
            location += '%';
            location += kHex[c >> 4];
            location += kHex[c & 0x0F];
        }
    }
    // No slash is added for an empty relative, which keeps the root at "/" instead of "//".
    if (!relative.empty()) location += '/';
    if (target.hasQuery) {
        location += '?';
        // The query is appended as received, without re-encoding.
        location += target.query;
    }
    return location;
}

std::string HttpDate(std::int64_t unixSeconds) {
    // Division truncates toward zero, so a negative remainder moves one day back: -1 gives day -1
    // with 86399 seconds, "Wed, 31 Dec 1969 23:59:59 GMT".
    std::int64_t days = unixSeconds / kSecondsPerDay;
    std::int64_t rest = unixSeconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const CivilDate date = CivilFromDays(days);
    // The double modulo keeps the index in 0..6 for negative days; day -1 gives 6, "Wed".
    const std::size_t weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02u %s %04lld %02u:%02u:%02u GMT", kWeekdays[weekday].data(), date.day,
                  kMonths[date.month - 1].data(), static_cast<long long>(date.year),
                  static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                  static_cast<unsigned>(rest % 60));
    return text;
}

// The layouts are tried in turn, each with a fresh reader from the start of the text, and each
// must consume all of it before ToUnixSeconds checks the fields.
std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
    unsigned year = 0, month = 0, day = 0, h = 0, m = 0, s = 0;
    {  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
        DateReader r(text);
        if (r.Weekday(false) && r.Literal(", ") && r.Digits(2, 2, day) && r.Literal(" ") && r.Month(month) &&
            r.Literal(" ") && r.Digits(4, 4, year) && r.Literal(" ") && r.Time(h, m, s) && r.Literal(" GMT") &&
            r.AtEnd()) {
            return ToUnixSeconds(year, month, day, h, m, s);
        }
    }
    {  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years up to 69 are 20xx
        DateReader r(text);
        if (r.Weekday(true) && r.Literal(", ") && r.Digits(2, 2, day) && r.Literal("-") && r.Month(month) &&
            r.Literal("-") && r.Digits(2, 2, year) && r.Literal(" ") && r.Time(h, m, s) && r.Literal(" GMT") &&
            r.AtEnd()) {
            // "94" becomes 1994 and "05" becomes 2005.
            return ToUnixSeconds(year + (year < 70 ? 2000 : 1900), month, day, h, m, s);
        }
    }
    {  // asctime: "Sun Nov  6 08:49:37 1994"
        DateReader r(text);
        if (r.Weekday(false) && r.Literal(" ") && r.Month(month) && r.Spaces() && r.Digits(1, 2, day) &&
            r.Literal(" ") && r.Time(h, m, s) && r.Literal(" ") && r.Digits(4, 4, year) && r.AtEnd()) {
            return ToUnixSeconds(year, month, day, h, m, s);
        }
    }
    return std::nullopt;
}

// Both numbers are written in lowercase hexadecimal without leading zeros, inside quotes: modified
// 0x5f and size 16 give "5f-10" with quotes. 48 bytes hold two 16-digit numbers, the dash and the
// quotes.
std::string EntityTag(std::int64_t modifiedUnixSeconds, std::uint64_t size) {
    char text[48];
    std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(modifiedUnixSeconds),
                  static_cast<unsigned long long>(size));
    return text;
}

bool IsNotModified(std::string_view ifNoneMatch, std::string_view ifModifiedSince, const FileValidators& file) {
    ifNoneMatch = Trim(ifNoneMatch);
    if (!ifNoneMatch.empty()) {
        // A list of tags compared weakly, or "*" for any current file.
        if (ifNoneMatch == "*") return true;
        bool fileWeak = false;
        // The file's own tag is read once with its W/ stripped, so the comparison is weak; if it
        // cannot be read, no item matches.
        const std::optional<std::string_view> own = OpaqueTag(file.entityTag, fileWeak);
        while (!ifNoneMatch.empty()) {
            const std::size_t comma = ifNoneMatch.find(',');
            const std::string_view item = Trim(ifNoneMatch.substr(0, comma));
            bool weak = false;
            const std::optional<std::string_view> tag = OpaqueTag(item, weak);
            // An unreadable item is skipped rather than ending the check; the loop moves on past
            // the next comma.
            if (tag && own && *tag == *own) return true;
            if (comma == std::string_view::npos) break;
            ifNoneMatch.remove_prefix(comma + 1);
        }
        return false;  // If-Modified-Since is not looked at when If-None-Match is there
    }
    // An absent or unreadable date gives false; a file modified at or before the client's date is
    // current, so equal seconds give a 304.
    const std::optional<std::int64_t> since = ParseHttpDate(Trim(ifModifiedSince));
    return since && file.modified <= *since;
}

bool RangeStillApplies(std::string_view ifRange, const FileValidators& file) {
    ifRange = Trim(ifRange);
    if (ifRange.empty()) return true;
    // Text starting with a quote or "W/" is taken as an entity tag, anything else as a date.
    if (ifRange.front() == '"' || ifRange.substr(0, 2) == "W/") {
        bool weak = false;
        const std::optional<std::string_view> tag = OpaqueTag(ifRange, weak);
        // Strong comparison: a weak tag never matches, and the quoted text must equal the file's
        // tag exactly as stored.
        return tag && !weak && *tag == file.entityTag;
    }
    // The date must equal the modification second exactly; any other date means the whole file is
    // sent.
    const std::optional<std::int64_t> date = ParseHttpDate(ifRange);
    return date && *date == file.modified;
}

// Any status not listed, 500 included, gets "Internal Server Error".
std::string_view StatusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Not Allowed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
    }
}

// The title, such as "404 Not Found", is used for both the page title and its heading; every line
// ends in CRLF.
std::string ErrorPage(int status) {
    const std::string title = std::to_string(status) + " " + std::string(StatusText(status));
    return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
           "</h1></center>\r\n<hr><center>ZUT_nginx</center>\r\n</body>\r\n</html>\r\n";
}

}  // namespace qorvex::webserver
