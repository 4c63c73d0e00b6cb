#pragma once

// What the program keeps on disk after something went wrong: the activity
// log by day, crash reports, and the record of restarts after a crash. All
// of it lies in one folder beside the program ("logs").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorvex::app {

// A day's log file: "qorvex-YYYY-MM-DD.log" (local date).
std::string LogFileName(int year, int month, int day);

// A crash report: "crash-YYYYMMDD-HHMMSS.dmp" (local time).
std::string CrashReportName(int year, int month, int day, int hour, int minute, int second);

// The files of the folder that the program made and may delete again: day
// logs and crash reports (ASCII letters in any case). Anything else there
// (the restart record, a file someone put there) is never pruned.
bool IsPrunableLogFile(std::string_view name);

// How long the folder keeps a file, and how much it keeps at most.
inline constexpr std::int64_t kLogKeepSeconds = 30LL * 24 * 60 * 60;
inline constexpr std::uint64_t kLogFolderLimit = 64ULL * 1024 * 1024;

struct LogFolderFile {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t lastWrite = 0;  // seconds, on the same clock as `now`
};

// The files to delete: every prunable file last written more than
// kLogKeepSeconds before `now`, then, oldest first, as many of the rest as
// it takes to bring the prunable files to kLogFolderLimit bytes or less.
std::vector<std::string> LogFilesToPrune(std::vector<LogFolderFile> files, std::int64_t now);

// After a crash, a program that had signed in starts again by itself, at
// most kCrashRestartLimit times within kCrashRestartWindowSeconds. The
// record holds one line per restart: its time in seconds.
inline constexpr std::size_t kCrashRestartLimit = 3;
inline constexpr std::int64_t kCrashRestartWindowSeconds = 10 * 60;
// The record is read no further than this; it never needs more.
inline constexpr std::size_t kCrashRestartRecordLimit = 4096;

struct CrashRestartPlan {
    bool restart = false;
    std::size_t recentRestarts = 0;  // within the window before `now`, kCrashRestartLimit at most
    std::string record;              // what the record should hold next: the newest of those, and now
};

// Whether to restart now, given the record as read (possibly empty, cut or
// not a record at all: what cannot be read as a time counts for nothing).
// A time after `now` (the clock was set back) counts for nothing either, so
// a wrong clock can never stop restarts for long.
CrashRestartPlan PlanCrashRestart(std::string_view record, std::int64_t now);

}  // namespace qorvex::app
