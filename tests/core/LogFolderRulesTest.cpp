/*
 * Pins the rules for the program's log folder: how day logs and crash reports are named, which
 * files in the folder count as the program's own, which of those to delete by age and by total
 * size, and how a short text record of crash times decides whether the program may restart itself.
 * Every test is a table of cases checked in a loop. PlanCrashRestart is pure: it takes the record
 * text and the current time and returns the verdict together with the record to keep, so one test
 * feeds each returned record into the next call.
 */
#include "app/LogFolderRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorvex::app {
namespace {

// Times in LogFolderFile are seconds, so the 30-day cutoff is written below as now - 30 * kDay.
constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(LogFolderNames, DayLogsAndCrashReportsAreNamedByTheirLocalTime) {
    // Month and day are padded to two digits; crash names pack date and time into two runs of
    // digits with no separators.
    EXPECT_EQ(LogFileName(2026, 12, 3), "qorvex-2026-12-03.log");
    EXPECT_EQ(CrashReportName(2026, 1, 2, 3, 4, 5), "crash-20260102-030405.dmp");
    EXPECT_EQ(CrashReportName(2026, 12, 31, 23, 59, 59), "crash-20261231-235959.dmp");
}

// Matching ignores case, yet the name must start with the prefix, have something between prefix
// and extension, and end at the extension, so a backup copy or another program's dump is left
// alone.
TEST(LogFolderNames, OnlyTheProgramsOwnFilesArePrunable) {
    static const struct {
        const char* name;
        bool prunable;
    } kCases[] = {
        {"qorvex-2026-12-03.log", true},
        {"QORVEX-2026-12-03.LOG", true},
        {"crash-20260102-030405.dmp", true},
        {"restarts.txt", false},
        {"qorvex-.log", false},
        {"crash-.dmp", false},
        {"notes.log", false},
        {"qorvex-2026-12-03.log.bak", false},
        {"my-crash-1.dmp", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(IsPrunableLogFile(c.name), c.prunable) << c.name;
}

TEST(LogFilesToPrune, OldFilesGoThenTheOldestUntilTheFolderFits) {
    // A thousand days in, so the cases that go back 99 days still give positive times.
    const std::int64_t now = 1000 * kDay;
    static const struct {
        const char* what;
        std::vector<LogFolderFile> files;
        std::vector<std::string> pruned;
    } kCases[] = {
        {"nothing", {}, {}},
        {"young and small stay",
         {{"qorvex-a.log", kMiB, now - kDay}, {"crash-a.dmp", kMiB, now - 29 * kDay}},
         {}},
        {"older than 30 days go, whatever their size",
         {{"qorvex-a.log", 10, now - 31 * kDay}, {"crash-a.dmp", 10, now - 30 * kDay - 1}, {"qorvex-b.log", 10, now}},
         {"qorvex-a.log", "crash-a.dmp"}},
        {"exactly 30 days stays", {{"qorvex-a.log", 10, now - 30 * kDay}}, {}},
        {"over the bound: oldest first until it fits",
         {{"qorvex-c.log", 30 * kMiB, now - 1}, {"qorvex-a.log", 30 * kMiB, now - 3}, {"crash-b.dmp", 30 * kMiB, now - 2}},
         {"qorvex-a.log"}},
        {"exactly at the bound stays",
         {{"qorvex-a.log", 32 * kMiB, now - 2}, {"qorvex-b.log", 32 * kMiB, now - 1}},
         {}},
        {"one file over the bound by itself goes too", {{"qorvex-a.log", 65 * kMiB, now}}, {"qorvex-a.log"}},
        {"same time: by name",
         {{"qorvex-b.log", 40 * kMiB, now}, {"qorvex-a.log", 40 * kMiB, now}},
         {"qorvex-a.log"}},
        {"files of others are neither pruned nor counted",
         {{"restarts.txt", 100 * kMiB, now - 99 * kDay}, {"mine.txt", 1, now - 99 * kDay}, {"qorvex-a.log", 10, now}},
         {}},
    };
    // The names must match in count and order.
    for (const auto& c : kCases) {
        EXPECT_EQ(LogFilesToPrune(c.files, now), c.pruned) << c.what;
    }
}

// A restart counts as recent while it is under 600 seconds old: now - 600 is forgotten, now - 500
// is not. With fewer than three recent, now is appended and the record is rewritten sorted, one
// CRLF line each, without junk, future or stale lines. With three or more, the newest three are
// kept and now is not added.
TEST(PlanCrashRestart, AtMostThreeRestartsInTenMinutes) {
    const std::int64_t now = 1'800'000'000;
    // Formats one record line as the function itself writes it.
    const auto at = [](std::int64_t t) { return std::to_string(t) + "\r\n"; };
    static const struct {
        const char* what;
        std::string record;
        bool restart;
        std::size_t recent;
        std::string next;
    } kCases[] = {
        {"no record", "", true, 0, at(now)},
        {"one recent", at(now - 60), true, 1, at(now - 60) + at(now)},
        {"two recent", at(now - 500) + at(now - 60), true, 2, at(now - 500) + at(now - 60) + at(now)},
        {"three recent: no more", at(now - 500) + at(now - 300) + at(now - 60), false, 3,
         at(now - 500) + at(now - 300) + at(now - 60)},
        {"older than ten minutes are forgotten", at(now - 600) + at(now - 3000) + at(now - 10), true, 1,
         at(now - 10) + at(now)},
        {"times after now count for nothing", at(now + 5) + at(now + 99999) + at(now + 1), true, 0, at(now)},
        {"out of order", at(now - 10) + at(now - 20), true, 2, at(now - 20) + at(now - 10) + at(now)},
        {"junk counts for nothing", "x\r\n-5\r\n12ab\r\n\r\n99999999999999999999\r\n" + at(now - 1), true, 1,
         at(now - 1) + at(now)},
        {"more than three recent: the newest three are kept", at(now - 4) + at(now - 1) + at(now - 3) + at(now - 2),
         false, 3, at(now - 3) + at(now - 2) + at(now - 1)},
        {"bare LF lines and a last line without an end", std::to_string(now - 2) + "\n" + std::to_string(now - 1),
         true, 2, at(now - 2) + at(now - 1) + at(now)},
    };
    for (const auto& c : kCases) {
        const CrashRestartPlan plan = PlanCrashRestart(c.record, now);
        EXPECT_EQ(plan.restart, c.restart) << c.what;
        EXPECT_EQ(plan.recentRestarts, c.recent) << c.what;
        EXPECT_EQ(plan.record, c.next) << c.what;
    }
}

// Crashes 30 s apart: the first three are allowed and recorded; the fourth finds three recent and
// is refused, and since a refusal adds nothing, the fifth is refused too. At first + 600 the first
// entry is exactly 600 s old and drops out, leaving two recent, so a restart is allowed again.
TEST(PlanCrashRestart, FollowingItsOwnRecordStopsAtTheFourthCrash) {
    std::int64_t now = 1'800'000'000;
    std::string record;
    std::vector<bool> restarts;
    for (int crash = 0; crash < 5; ++crash, now += 30) {
        const CrashRestartPlan plan = PlanCrashRestart(record, now);
        restarts.push_back(plan.restart);
        record = plan.record;
    }
    EXPECT_EQ(restarts, (std::vector<bool>{true, true, true, false, false}));
    // Ten minutes after the first, one restart is allowed again.
    EXPECT_TRUE(PlanCrashRestart(record, 1'800'000'000 + 600).restart);
}

// The valid line sits after kCrashRestartRecordLimit bytes of newlines, so it lies past what the
// function reads and counts for nothing.
TEST(PlanCrashRestart, ReadsNoFurtherThanItsBound) {
    const std::int64_t now = 1'800'000'000;
    std::string record(kCrashRestartRecordLimit, '\n');
    record += std::to_string(now - 1) + "\r\n";
    EXPECT_EQ(PlanCrashRestart(record, now).recentRestarts, 0u);
}

}  // namespace
}  // namespace qorvex::app
