#include "app/LogFolderRules.h"

#include <algorithm>
#include <cstdio>

#include "support/AsciiText.h"

namespace qorvex::app {
namespace {

bool StartsAndEndsWith(std::string_view name, std::string_view prefix, std::string_view suffix) {
    return name.size() > prefix.size() + suffix.size() &&
           EqualsIgnoringAsciiCase(name.substr(0, prefix.size()), prefix) &&
           EqualsIgnoringAsciiCase(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace

std::string LogFileName(int year, int month, int day) {
    char name[40];
    std::snprintf(name, sizeof name, "qorvex-%04d-%02d-%02d.log", year, month, day);
    return name;
}

std::string CrashReportName(int year, int month, int day, int hour, int minute, int second) {
    char name[48];
    std::snprintf(name, sizeof name, "crash-%04d%02d%02d-%02d%02d%02d.dmp", year, month, day, hour, minute, second);
    return name;
}

bool IsPrunableLogFile(std::string_view name) {
    return StartsAndEndsWith(name, "qorvex-", ".log") || StartsAndEndsWith(name, "crash-", ".dmp");
}

std::vector<std::string> LogFilesToPrune(std::vector<LogFolderFile> files, std::int64_t now) {
    std::erase_if(files, [](const LogFolderFile& f) { return !IsPrunableLogFile(f.name); });
    // Oldest first; the name breaks ties, so the order never depends on
    // how the folder happened to list.
    std::sort(files.begin(), files.end(), [](const LogFolderFile& a, const LogFolderFile& b) {
        return a.lastWrite != b.lastWrite ? a.lastWrite < b.lastWrite : a.name < b.name;
    });
    std::uint64_t total = 0;
    for (const LogFolderFile& f : files) total += f.size;

    std::vector<std::string> doomed;
    for (const LogFolderFile& f : files) {
        const bool old = now - f.lastWrite > kLogKeepSeconds;
        if (!old && total <= kLogFolderLimit) break;
        doomed.push_back(f.name);
        total -= f.size;
    }
    return doomed;
}

CrashRestartPlan PlanCrashRestart(std::string_view record, std::int64_t now) {
    record = record.substr(0, kCrashRestartRecordLimit);
    std::vector<std::int64_t> recent;
    std::size_t at = 0;
    while (at < record.size()) {
        std::size_t end = record.find('\n', at);
        if (end == std::string_view::npos) end = record.size();
        std::string_view line = record.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.size() > 18 ||
            !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const std::int64_t when = std::stoll(std::string(line));
        if (when <= now && now - when < kCrashRestartWindowSeconds) recent.push_back(when);
    }
    // Only the newest few matter, so the record never grows past them.
    std::sort(recent.begin(), recent.end());
    if (recent.size() > kCrashRestartLimit) recent.erase(recent.begin(), recent.end() - kCrashRestartLimit);

    CrashRestartPlan plan;
    plan.recentRestarts = recent.size();
    plan.restart = recent.size() < kCrashRestartLimit;
    if (plan.restart) recent.push_back(now);
    for (const std::int64_t when : recent) plan.record += std::to_string(when) + "\r\n";
    return plan;
}

}  // namespace qorvex::app
