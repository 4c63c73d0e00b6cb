/*
 * Formats and parses the line-based resume record kept beside a partial download, and decides when
 * such a record has expired. It also reads the HTTP values a resumed transfer relies on: a
 * validator from ETag or Last-Modified, and a Content-Range checked against the bytes already
 * held. ParseMaxKbps reads a rate, and BandwidthCap turns each booked byte count into a wait. The
 * cap's rate and its next-free moment are shared by every caller and guarded by one mutex. Text
 * from FormatResumeRecord is accepted by ParseResumeRecord.
 */
#include "sync/TransferRules.h"

#include <algorithm>
#include <limits>

#include "support/AsciiText.h"

namespace qorvex::sync {
namespace {

// First line of every record; ParseResumeRecord refuses a text whose first line differs, so
// changing it makes records written under another header unreadable.
constexpr std::string_view kRecordHeader = "qorvex-partial 1";
constexpr std::size_t kMaxValidatorLength = 200;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && EqualsIgnoringAsciiCase(name.substr(name.size() - suffix.size()), suffix);
}

// Decimal digits only, no sign, no overflow.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
    // 20 digits is the length of the largest uint64, so longer text cannot fit.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Refuses when value*10+digit would pass the maximum. Example: at value
        // 1844674407370955161, digit 5 gives exactly the maximum and passes, while digit 6 is
        // refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Visible ASCII and spaces: what a header value may carry here.
bool IsPlainText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The explicit length 3 keeps the NUL in the set; a bare literal would end before it.
bool FitsOnALine(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

bool IsStagingName(std::string_view name) {
    // A record's name counts as a staging name exactly when the name of the file it sits beside
    // does.
    if (EndsWithIgnoringCase(name, kRecordSuffix)) name.remove_suffix(kRecordSuffix.size());
    return EndsWithIgnoringCase(name, kFolderSyncStagingSuffix) || EndsWithIgnoringCase(name, kPackageStagingSuffix);
}

std::string FormatResumeRecord(const ResumeRecord& record) {
    // A value that would break the line format makes no record at all.
    for (std::string_view value : {std::string_view(record.url), std::string_view(record.digest),
                                   std::string_view(record.validator)}) {
        if (!FitsOnALine(value)) return {};
    }
    std::string text(kRecordHeader);
    text += "\r\nurl=" + record.url;
    text += "\r\ndigest=" + record.digest;
    text += "\r\nvalidator=" + record.validator;
    text += "\r\nreceived=" + std::to_string(record.received);
    text += "\r\nstarted=" + std::to_string(record.startedAt);
    text += "\r\n";
    return text;
}

std::optional<ResumeRecord> ParseResumeRecord(std::string_view text) {
    ResumeRecord record;
    // One bit per key, so 31 means all five were seen exactly once.
    enum : unsigned { kUrl = 1, kDigest = 2, kValidator = 4, kReceived = 8, kStarted = 16, kAll = 31 };
    unsigned seen = 0;
    bool header = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without '\n' means the record was cut off while being written, so the whole
        // record is refused.
        if (end == std::string_view::npos) return std::nullopt;  // written whole, so it ends in a line end
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // Accepts lines ending in LF as well as CRLF.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (header) {
            if (line != kRecordHeader) return std::nullopt;
            header = false;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (!FitsOnALine(value)) return std::nullopt;
        unsigned bit = 0;
        if (key == "url") {
            bit = kUrl;
            record.url = value;
        } else if (key == "digest") {
            bit = kDigest;
            record.digest = value;
        } else if (key == "validator") {
            bit = kValidator;
            record.validator = value;
        } else if (key == "received" || key == "started") {
            const std::optional<std::uint64_t> count = ParseCount(value);
            if (!count) return std::nullopt;
            bit = key == "received" ? kReceived : kStarted;
            (key == "received" ? record.received : record.startedAt) = *count;
        } else {
            return std::nullopt;
        }
        // A key given twice makes the record invalid.
        if (seen & bit) return std::nullopt;
        seen |= bit;
    }
    // The digest may be empty, but the url and validator may not.
    if (seen != kAll || record.url.empty() || record.validator.empty()) return std::nullopt;
    return record;
}

bool PartialExpired(const ResumeRecord& record, std::uint64_t now) {
    // Uses the distance in either direction, so a start time too far in the future also counts as
    // expired.
    if (record.startedAt > now) return record.startedAt - now > kPartialLifetimeSeconds;
    return now - record.startedAt > kPartialLifetimeSeconds;
}

std::string ValidatorOf(std::string_view etag, std::string_view lastModified) {
    etag = Trim(etag);
    // Only a quoted ETag of plain text with no inner quote is taken. Anything else falls back to
    // Last-Modified, and an empty result means neither header was usable.
    if (etag.size() >= 2 && etag.size() <= kMaxValidatorLength && etag.front() == '"' && etag.back() == '"' &&
        IsPlainText(etag) && etag.substr(1, etag.size() - 2).find('"') == std::string_view::npos) {
        return std::string(etag);
    }
    lastModified = Trim(lastModified);
    if (!lastModified.empty() && lastModified.size() <= kMaxValidatorLength && IsPlainText(lastModified)) {
        return std::string(lastModified);
    }
    return {};
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    value = Trim(value);
    // Example: "bytes 100-199/1000" gives first 100, last 199 and total 1000. A total of "*"
    // leaves total empty.
    if (value.size() < 6 || !EqualsIgnoringAsciiCase(value.substr(0, 6), "bytes ")) return std::nullopt;
    value = Trim(value.substr(6));
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const std::optional<std::uint64_t> first = ParseCount(value.substr(0, dash));
    const std::optional<std::uint64_t> last = ParseCount(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const std::string_view total = value.substr(slash + 1);
    if (total != "*") {
        range.total = ParseCount(total);
        // The total must pass the last byte: "0-9/10" is accepted, but "0-10/10" is refused.
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

bool ContinuesAt(std::string_view contentRange, std::uint64_t held) {
    const std::optional<ContentRange> range = ParseContentRange(contentRange);
    // Only the start is checked against the bytes held; the end and total are not.
    return range && range->first == held;
}

std::uint32_t ParseMaxKbps(std::string_view text) {
    text = Trim(text);
    // Reads leading digits and stops at the first other character, saturating at the uint32
    // maximum. So "+512kb" gives 512, and "abc" gives 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) break;
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'),
                                        std::numeric_limits<std::uint32_t>::max());
    }
    return static_cast<std::uint32_t>(value);
}

void BandwidthCap::SetKilobytesPerSecond(std::uint32_t kbps) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting the same rate again keeps what has already been booked.
    if (kbps == kbps_) return;
    kbps_ = kbps;
    clear_.reset();  // what was booked at the old pace is not owed at the new one
}

std::uint32_t BandwidthCap::KilobytesPerSecond() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kbps_;
}

BandwidthCap::Clock::duration BandwidthCap::Book(std::uint64_t bytes, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A rate of 0 means no cap.
    if (kbps_ == 0) return Clock::duration::zero();
    const double bytesPerSecond = static_cast<double>(kbps_) * 1024.0;
    const auto cost = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / bytesPerSecond));
    // A line left idle earns no more than kCatchUp of credit: enough to make
    // up for sleeps that ran long, too little for a burst.
    Clock::time_point start = now;
    // clear_ is the moment the line is next free. Example: at 100 kbps (102400 B/s), 51200 bytes
    // cost 0.5 s. The first booking returns 0.5 s; an immediate second one starts at clear_ and
    // returns 1 s.
    if (clear_) start = std::max(*clear_, now - std::chrono::duration_cast<Clock::duration>(kCatchUp));
    clear_ = start + cost;
    // The caller is to wait this long; a line already free owes nothing.
    return *clear_ > now ? *clear_ - now : Clock::duration::zero();
}

}  // namespace qorvex::sync
