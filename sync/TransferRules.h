#pragma once

// The portable rules of resumable, rate-capped downloads: the record kept
// beside a partial file, the reply headers that decide whether a transfer
// may go on where it broke off, and the pacing of a bandwidth cap.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qorvex::sync {

// Each loop writes a download beside its target under the target's name
// plus its own suffix, so neither clears away the other's work; a partial
// download's record is that name plus kRecordSuffix.
inline constexpr std::string_view kFolderSyncStagingSuffix = ".qorvex-sync";
inline constexpr std::string_view kPackageStagingSuffix = ".qorvex-package";
inline constexpr std::string_view kRecordSuffix = ".resume";

// A name either loop gives a file while it is being written, or the record
// of a partial download beside it, in any case: such a file is never
// content of its own.
bool IsStagingName(std::string_view name);

// What is known of a partial download kept for a later attempt. It is kept
// as a small text file beside the partial bytes; anything that does not
// parse as one is no record, and its partial file is thrown away.
struct ResumeRecord {
    std::string url;        // the address the bytes came from
    std::string digest;     // the listed digest the transfer is meant to bring
    std::string validator;  // the first reply's strong ETag, or else its Last-Modified
    std::uint64_t received = 0;   // bytes of the body on disk
    std::uint64_t startedAt = 0;  // seconds since 1970 (UTC) of the first reply
};

std::string FormatResumeRecord(const ResumeRecord& record);
std::optional<ResumeRecord> ParseResumeRecord(std::string_view text);

// A partial file older than this is started afresh: the content server has
// had a day to change what it serves under the same name.
inline constexpr std::uint64_t kPartialLifetimeSeconds = 24 * 60 * 60;

// The record's partial file has outlived that at `now` (seconds since 1970,
// UTC); one stamped further ahead than that has a clock gone wrong behind
// it and counts as expired too.
bool PartialExpired(const ResumeRecord& record, std::uint64_t now);

// The validator an If-Range request may carry: the ETag when it is a strong
// one (a weak one may not be used there), else the Last-Modified date, else
// nothing (the reply cannot be resumed safely).
std::string ValidatorOf(std::string_view etag, std::string_view lastModified);

// "bytes FIRST-LAST/TOTAL" of a 206 reply ("*" for an unknown total).
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

// A 206 reply continues the partial file only when its range starts right
// after the bytes held; any other range would leave a hole or overlap.
bool ContinuesAt(std::string_view contentRange, std::uint64_t held);

// The cap of `config.ini`'s [sync] max_kbps as text: decimal kilobytes
// (1,024 bytes) per second; empty, 0, negative or not a number means no cap.
// Values past about 4 TB/s are held at that.
std::uint32_t ParseMaxKbps(std::string_view text);

// Paces downloads that share one line: every byte received is booked, and
// the caller waits the time the booking says before it reads on. The pace
// is an even schedule, not a per-second budget, so a transfer's rate stays
// at the cap however its pieces are sized; time lost oversleeping is
// credited back up to kCatchUp. Safe to share between threads.
class BandwidthCap {
public:
    using Clock = std::chrono::steady_clock;

    // 0: no cap; bookings cost nothing.
    void SetKilobytesPerSecond(std::uint32_t kbps);
    std::uint32_t KilobytesPerSecond() const;

    // Books `bytes` received at `now` and returns how long to wait before
    // the next read.
    Clock::duration Book(std::uint64_t bytes, Clock::time_point now);

    static constexpr auto kCatchUp = std::chrono::milliseconds(250);

private:
    mutable std::mutex mutex_;
    std::uint32_t kbps_ = 0;
    std::optional<Clock::time_point> clear_;  // when every booking so far is paid for
};

}  // namespace qorvex::sync
