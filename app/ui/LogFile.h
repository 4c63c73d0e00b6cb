#pragma once

// The activity log kept on disk: a file a day in the logs folder beside the
// program, each line as the log box shows it, so that what the program said
// outlives a restart, a crash or a reboot.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qorvex::app {

// RunDirectory + "\logs": the day logs, crash reports and the record of
// restarts after a crash.
std::string LogFolder();

// Appends a line (already formatted, with its CR LF) to the log file of the
// day of `at`, making the folder when needed. A write that fails is dropped
// without a word: the file must never change what the operator sees.
void AppendToDayLog(const SYSTEMTIME& at, std::string_view line);

// A line for the file alone, timed now: what support needs and the log box
// never showed (the start and the end of the program).
void LogToFileOnly(std::string_view message);

// Whole seconds of a file time, and of the system clock now (the clock file
// times are on): the one time scale of the logs folder's rules.
std::int64_t FileTimeSeconds(const FILETIME& time);
std::int64_t SystemSecondsNow();

// Deletes the day logs and crash reports older than 30 days, then the
// oldest of them until the folder holds 64 MiB or less of them.
void PruneLogFolder();

}  // namespace qorvex::app
