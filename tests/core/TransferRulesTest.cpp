/*
 * Pins the download helpers: the resume record kept beside a partial file (its text form, strict
 * parsing and one-day lifetime), the validator sent back on a resumed request, parsing a
 * Content-Range reply and checking that it continues exactly where the partial ends, reading the
 * speed cap setting, and BandwidthCap, which turns each booked read into a wait. The cap tests
 * never sleep: Book is passed a clock value and its returned wait is added to that value by hand,
 * so results are exact. The last test books from two threads at once.
 */
#include "sync/TransferRules.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qorvex::sync {
namespace {

using namespace std::chrono_literals;

// Fields in order: url, digest, validator, bytes received, start time in seconds.
ResumeRecord SampleRecord() {
    return {"http://127.0.0.1:20080/md5data/0123456789abcdef0123456789abcdef.dat",
            "0123456789abcdef0123456789abcdef", "\"5f3a-100000\"", 33554432, 1797000000};
}

TEST(ResumeRecordTest, ReadsBackWhatWasWritten) {
    const ResumeRecord record = SampleRecord();
    const std::optional<ResumeRecord> back = ParseResumeRecord(FormatResumeRecord(record));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->url, record.url);
    EXPECT_EQ(back->digest, record.digest);
    EXPECT_EQ(back->validator, record.validator);
    EXPECT_EQ(back->received, record.received);
    EXPECT_EQ(back->startedAt, record.startedAt);
}

// A CR, LF or NUL in a value could end its line early and smuggle in a line such as "received=0",
// so formatting gives an empty string instead of a record.
TEST(ResumeRecordTest, AValueThatWouldBreakALineMakesNoRecord) {
    for (const std::string& bad : {std::string("a\r\nreceived=0"), std::string("a\nb"), std::string("a\0b", 3)}) {
        ResumeRecord record = SampleRecord();
        record.validator = bad;
        EXPECT_EQ(FormatResumeRecord(record), "") << bad;
        record = SampleRecord();
        record.url = bad;
        EXPECT_EQ(FormatResumeRecord(record), "") << bad;
    }
}

// A damaged, foreign or half-written record is no record: its partial file
// must be started again, never resumed at a guessed length.
TEST(ResumeRecordTest, AnythingButAWholeRecordIsRefused) {
    const std::string good = FormatResumeRecord(SampleRecord());
    // Replaces the first occurrence only, to damage one line of the good record at a time.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other header", replaced("qorvex-partial 1", "qorvex-partial 2")},
        {"cut before the last line end", good.substr(0, good.size() - 2)},
        {"cut mid-way", good.substr(0, good.size() / 2)},
        {"a key missing", replaced("started=1797000000\r\n", "")},
        {"a key twice", good + "received=5\r\n"},
        {"an unknown key", good + "size=5\r\n"},
        {"a line without '='", good + "junk\r\n"},
        {"a negative length", replaced("received=33554432", "received=-1")},
        {"a length past 64 bits", replaced("received=33554432", "received=18446744073709551616")},
        {"a length with a sign", replaced("received=33554432", "received=+5")},
        {"no digits", replaced("received=33554432", "received=")},
        {"no validator", replaced("validator=\"5f3a-100000\"", "validator=")},
        {"no url", replaced(SampleRecord().url, "")},
    };
    // Taken together, a record needs the exact header, every key exactly once and nothing else, a
    // line end after the last line, lengths as plain decimal digits that fit in 64 bits, and a
    // non-empty validator and url.
    for (const auto& c : cases) EXPECT_FALSE(ParseResumeRecord(c.text)) << c.name;
    // Bare line feeds, as a hand edit might leave, are read the same.
    std::string lf = good;
    // Removes every CR, one at a time.
    for (std::size_t at; (at = lf.find('\r')) != std::string::npos;) lf.erase(at, 1);
    EXPECT_TRUE(ParseResumeRecord(lf));
}

// The partial stays up to exactly kPartialLifetimeSeconds after its start; a now a minute before
// the start still keeps it, but a start more than a lifetime ahead of now expires it.
TEST(ResumeRecordTest, APartialLivesADay) {
    ResumeRecord record = SampleRecord();
    const std::uint64_t started = record.startedAt;
    EXPECT_FALSE(PartialExpired(record, started));
    EXPECT_FALSE(PartialExpired(record, started + kPartialLifetimeSeconds));
    EXPECT_TRUE(PartialExpired(record, started + kPartialLifetimeSeconds + 1));
    EXPECT_FALSE(PartialExpired(record, started - 60)) << "a clock set back a little";
    EXPECT_TRUE(PartialExpired(record, started - kPartialLifetimeSeconds - 1)) << "a stamp far ahead";
}

// The ETag is used only if strong, quoted once around its whole value and plain ASCII, after
// trimming spaces; otherwise Last-Modified is used unless it holds a control byte, and with
// neither the validator is empty. A 302-byte ETag is refused outright.
TEST(TransferRulesTest, ValidatorIsAStrongETagOrElseTheDate) {
    const char* const date = "Sun, 13 Dec 2026 02:39:19 GMT";
    const struct {
        const char* etag;
        const char* lastModified;
        const char* validator;
    } cases[] = {
        {"\"5f3a-100000\"", date, "\"5f3a-100000\""},
        {"  \"abc\"  ", "", "\"abc\""},
        {"W/\"5f3a-100000\"", date, date},  // a weak ETag may not go into If-Range
        {"5f3a", date, date},               // not quoted
        {"\"a\"b\"", date, date},
        {"\"\xe4\xb8\xad\"", date, date},
        {"", date, date},
        {"", "", ""},
        {"W/\"x\"", "", ""},
        {"", "Sun, 13 Dec 2026\x01", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidatorOf(c.etag, c.lastModified), c.validator) << c.etag << " | " << c.lastModified;
    }
    EXPECT_EQ(ValidatorOf("\"" + std::string(300, 'a') + "\"", ""), "") << "no header that long is kept";
}

// The unit ignores case and surrounding spaces are trimmed; the range needs first <= last and,
// when the total is known, last < total; "*" gives no total, and a number past 64 bits fails.
TEST(TransferRulesTest, ContentRangeOfAPartialReply) {
    const struct {
        const char* value;
        bool valid;
        std::uint64_t first, last;
        std::optional<std::uint64_t> total;
    } cases[] = {
        {"bytes 100-199/1000", true, 100, 199, 1000},
        {"BYTES 0-0/1", true, 0, 0, 1},
        {"bytes 5-9/*", true, 5, 9, std::nullopt},
        {"  bytes 5-9/10  ", true, 5, 9, 10},
        {"bytes 9-5/10", false, 0, 0, {}},
        {"bytes 5-9/9", false, 0, 0, {}},
        {"bytes 5-10/10", false, 0, 0, {}},
        {"bytes */1000", false, 0, 0, {}},
        {"bytes -9/10", false, 0, 0, {}},
        {"items 0-9/10", false, 0, 0, {}},
        {"bytes 0-18446744073709551616/*", false, 0, 0, {}},
        {"bytes 0-9", false, 0, 0, {}},
        {"", false, 0, 0, {}},
    };
    for (const auto& c : cases) {
        const std::optional<ContentRange> range = ParseContentRange(c.value);
        ASSERT_EQ(range.has_value(), c.valid) << c.value;
        if (!range) continue;
        EXPECT_EQ(range->first, c.first) << c.value;
        EXPECT_EQ(range->last, c.last) << c.value;
        EXPECT_EQ(range->total, c.total) << c.value;
    }
    // Only a reply starting exactly at the partial's length continues it; 4000 would overlap and
    // 5000 would leave a hole.
    EXPECT_TRUE(ContinuesAt("bytes 4096-8191/8192", 4096));
    EXPECT_FALSE(ContinuesAt("bytes 4000-8191/8192", 4096)) << "an overlap";
    EXPECT_FALSE(ContinuesAt("bytes 5000-8191/8192", 4096)) << "a hole";
    EXPECT_FALSE(ContinuesAt("", 4096));
}

// Spaces and a '+' are taken and trailing text ignored; a negative or missing number gives 0, no
// cap, and too large a number clamps to the 32-bit maximum.
TEST(TransferRulesTest, MaxKbpsReadsLikeAnIniNumber) {
    const struct {
        const char* text;
        std::uint32_t kbps;
    } cases[] = {
        {"", 0},     {"0", 0},       {"512", 512},     {" 512 ", 512}, {"512KB", 512},
        {"+64", 64}, {"-5", 0},      {"abc", 0},       {"4096", 4096}, {"99999999999999999999", 4294967295u},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseMaxKbps(c.text), c.kbps) << c.text;
}

// Waits the cap asks for over a whole transfer, with reads that take no
// time of their own.
BandwidthCap::Clock::duration PaceTransfer(BandwidthCap& cap, std::uint64_t size, std::uint64_t piece,
                                           BandwidthCap::Clock::time_point& now) {
    const auto start = now;
    // Each piece is booked before it is read and now moves on by exactly that wait, so no idle
    // time ever passes.
    for (std::uint64_t done = 0; done < size; done += piece) now += cap.Book(piece, now);
    return now - start;
}

// 4096 KiB/s is 4 MiB/s, so 64 MiB takes 16 s: 1024 pieces of 1/64 s each, the first one included.
TEST(BandwidthCapTest, ATransferTakesItsSizeOverTheCap) {
    BandwidthCap cap;
    cap.SetKilobytesPerSecond(4096);
    auto now = BandwidthCap::Clock::time_point{} + 1h;
    const auto took = PaceTransfer(cap, 64ull << 20, 64 << 10, now);
    EXPECT_NEAR(std::chrono::duration<double>(took).count(), 16.0, 0.001);

    // Pieces of any size come to the same pace.
    const auto odd = PaceTransfer(cap, 1000 * 1237, 1237, now);
    EXPECT_NEAR(std::chrono::duration<double>(odd).count(), 1000.0 * 1237 / (4096 * 1024), 0.001);
}

// A new cap starts at 0, which means no limit; setting 0 after 100 must also drop what was owed.
TEST(BandwidthCapTest, NoCapCostsNothing) {
    BandwidthCap cap;
    auto now = BandwidthCap::Clock::time_point{} + 1h;
    EXPECT_EQ(PaceTransfer(cap, 64ull << 20, 64 << 10, now), BandwidthCap::Clock::duration::zero());
    cap.SetKilobytesPerSecond(100);
    cap.SetKilobytesPerSecond(0);
    EXPECT_EQ(cap.Book(1ull << 30, now), BandwidthCap::Clock::duration::zero()) << "a cap taken off leaves no debt";
}

// Sleeps that run long are made up for, but an idle line earns no burst.
TEST(BandwidthCapTest, OversleepIsCreditedIdleTimeIsNot) {
    BandwidthCap cap;
    cap.SetKilobytesPerSecond(1024);  // 1 MiB/s: 64 KiB cost 62.5 ms
    auto now = BandwidthCap::Clock::time_point{} + 1h;
    // 65536 bytes at 1048576 bytes/s cost 62.5 ms.
    const auto wait = cap.Book(64 << 10, now);
    EXPECT_EQ(wait, std::chrono::duration_cast<BandwidthCap::Clock::duration>(62500us));
    now += wait + 20ms;  // overslept
    // The 20 ms overslept is credited: 62.5 - 20 = 42.5 ms.
    EXPECT_EQ(cap.Book(64 << 10, now), std::chrono::duration_cast<BandwidthCap::Clock::duration>(42500us));

    now += 10s;  // idle
    // After 10 s idle, 1 MiB at 1 MiB/s takes 0.75 s rather than 0, so idle time earns at most
    // kCatchUp of credit, here 0.25 s.
    const auto afterIdle = PaceTransfer(cap, 1 << 20, 64 << 10, now);
    EXPECT_NEAR(std::chrono::duration<double>(afterIdle).count(), 0.75, 0.001)
        << "one second's bytes less the credit of " << BandwidthCap::kCatchUp.count() << " ms";
}

// Both sync loops book on one cap: together they get the cap, not each.
TEST(BandwidthCapTest, TwoThreadsShareOneCap) {
    BandwidthCap cap;
    cap.SetKilobytesPerSecond(2048);
    const auto now = BandwidthCap::Clock::time_point{} + 1h;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 512; ++i) cap.Book(64 << 10, now);
        });
    }
    for (std::thread& t : threads) t.join();
    // 64 MiB booked in all at 2 MiB/s: the next byte waits 32 s.
    EXPECT_NEAR(std::chrono::duration<double>(cap.Book(0, now)).count(), 32.0, 0.001);
}

}  // namespace
}  // namespace qorvex::sync
