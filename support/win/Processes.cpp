/*
 * Ends processes by executable file name, checking name and creation time through the same handle
 * that terminates. TerminateProcessesNamed records the system time before taking a snapshot, then
 * passes each matching id with that time to TerminateProcessNamed, so a process created later
 * under a reused id is refused.
 */
#include "support/win/Processes.h"

#include <tlhelp32.h>

#include <string>

#include "support/AsciiText.h"
#include "support/WindowsNames.h"
#include "support/win/Handles.h"

namespace qorvex::win {
namespace {

// The file name of the process's executable; empty when it cannot be read.
std::string ImageNameOf(HANDLE process) {
    char path[MAX_PATH * 2] = {};
    // For the ANSI call the size counts characters, which equals bytes here; on success it becomes
    // the path's length without its terminating zero.
    DWORD size = sizeof path;
    if (!QueryFullProcessImageNameA(process, 0, path, &size)) return {};
    const std::string_view full(path, size);
    const std::size_t separator = LastPathSeparator(full);
    return std::string(separator == std::string_view::npos ? full : full.substr(separator + 1));
}

}  // namespace

bool TerminateProcessNamed(DWORD processId, std::string_view imageName, UINT exitCode, DWORD waitMs,
                           const FILETIME* seenBefore) {
    if (processId == 0) return false;
    UniqueHandle process(
        OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
    if (!process) return false;
    if (seenBefore) {
        FILETIME created = {}, exited = {}, kernel = {}, user = {};
        if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return false;
        // Created after the snapshot's time: the id now belongs to a later process.
        if (CompareFileTime(&created, seenBefore) > 0) return false;
    }
    const std::string name = ImageNameOf(process.get());
    // An unreadable name is accepted only when a creation time was checked; otherwise the names
    // must match.
    if (name.empty() ? !seenBefore : !EqualsIgnoringAsciiCase(name, imageName)) return false;
    if (!TerminateProcess(process.get(), exitCode)) return false;
    if (waitMs > 0) WaitForSingleObject(process.get(), waitMs);
    return true;
}

int TerminateProcessesNamed(std::string_view imageName, UINT exitCode, DWORD waitMs) {
    FILETIME before = {};
    GetSystemTimeAsFileTime(&before);
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return 0;
    int ended = 0;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot.get(), &entry); ok; ok = Process32Next(snapshot.get(), &entry)) {
        // A cheap filter on the snapshot's name; the name is checked again through the handle.
        if (!EqualsIgnoringAsciiCase(entry.szExeFile, imageName)) continue;
        if (TerminateProcessNamed(entry.th32ProcessID, imageName, exitCode, waitMs, &before)) ++ended;
    }
    return ended;
}

}  // namespace qorvex::win
