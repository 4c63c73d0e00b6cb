/*
 * Keeps the activity log on disk as one file per day in the logs folder. Each line opens that
 * day's file for appending, writes once and closes it again, so no handle stays open between
 * lines. Times are reduced to whole seconds of the file-time scale so that write times from a
 * folder listing can be compared with the clock now. PruneLogFolder passes the name, size and age
 * of every plain file to the folder rules and deletes the names they return.
 */
#include "app/ui/LogFile.h"

#include <vector>

#include "app/LogFolderRules.h"
#include "app/LogLine.h"
#include "app/ui/ProcessState.h"
#include "support/win/Handles.h"

namespace qorvex::app {
namespace {

// Opens for appending only: every write lands at the end as one piece, even
// with the crash report writing beside the UI thread.
win::UniqueHandle OpenForAppending(const std::string& path) {
    return win::UniqueHandle(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

std::string LogFolder() { return RunDirectory() + "\\logs"; }

std::int64_t FileTimeSeconds(const FILETIME& time) {
    // FILETIME counts 100-ns ticks, so dividing by 10'000'000 gives whole seconds with the
    // fraction dropped: 25'000'000 ticks give 2.
    const ULARGE_INTEGER ticks = {{time.dwLowDateTime, time.dwHighDateTime}};
    return static_cast<std::int64_t>(ticks.QuadPart / 10'000'000);
}

std::int64_t SystemSecondsNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return FileTimeSeconds(now);
}

void AppendToDayLog(const SYSTEMTIME& at, std::string_view line) {
    const std::string folder = LogFolder();
    const std::string path = folder + "\\" + LogFileName(at.wYear, at.wMonth, at.wDay);
    win::UniqueHandle file = OpenForAppending(path);
    // The folder is made only when it is missing and then tried once more.
    if (!file && CreateDirectoryA(folder.c_str(), nullptr)) file = OpenForAppending(path);
    if (!file) return;
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void LogToFileOnly(std::string_view message) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    AppendToDayLog(now, FormatLogLine(now.wHour, now.wMinute, now.wSecond, message));
}

void PruneLogFolder() {
    const std::string folder = LogFolder();
    std::vector<LogFolderFile> files;
    WIN32_FIND_DATAA data;
    {
        // The search handle lives only in this block, so it is closed before any file is deleted
        // below.
        const win::FindHandle find(FindFirstFileA((folder + "\\*").c_str(), &data));
        if (!find) return;
        do {
            // Subfolders are skipped, so only files are weighed by the rules.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            // The size joins its high and low 32-bit halves into one 64-bit count: high 1 and low
            // 5 give 4'294'967'301 bytes.
            files.push_back({data.cFileName,
                             (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                             FileTimeSeconds(data.ftLastWriteTime)});
        } while (FindNextFileA(find.get(), &data));
    }
    for (const std::string& name : LogFilesToPrune(std::move(files), SystemSecondsNow())) {
        DeleteFileA((folder + "\\" + name).c_str());
    }
}

}  // namespace qorvex::app
