#include "app/ui/ProcessLifetime.h"

#include <windows.h>

#include <atomic>

#include "app/ui/AppConfig.h"
#include "app/ui/ProcessState.h"
#include "app/ui/Settings.h"
#include "app/ui/TrayIcon.h"
#include "app/ui/UiTask.h"
#include "support/win/Handles.h"

namespace qorvex::app {
namespace {

constexpr char kLockFileName[] = "qorvex_server__.pid";

// The lock's handle, swapped atomically: closing it from a worker and
// taking it on the UI thread never meet half-way.
std::atomic<HANDLE> gInstanceLock{nullptr};

// What the program adds to the exit clean-up; set once at start.
void (*gExitCleanUp)() = nullptr;

}  // namespace

std::string InstanceLockPath() {
    std::string folder = EnvironmentText("TEMP");
    if (folder.empty()) folder = EnvironmentText("TMP");
    return folder + "\\" + kLockFileName;
}

bool TakeInstanceLock() {
    const HANDLE lock = CreateFileA(InstanceLockPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) return false;
    HANDLE none = nullptr;
    if (!gInstanceLock.compare_exchange_strong(none, lock)) CloseHandle(lock);
    return true;
}

void RecordWindowForLaterStarts(HWND window) {
    WriteSetting(kSharedSettings, "windows", "hWnd", std::to_string(reinterpret_cast<INT_PTR>(window)));
}

void CloseInstanceLock() {
    if (const HANDLE lock = gInstanceLock.exchange(nullptr)) CloseHandle(lock);
}

void SetExitCleanUp(void (*cleanUp)()) { gExitCleanUp = cleanUp; }

void RunExitCleanUp() {
    RemoveTrayIcon();
    AccountApiBase.clear();
    LaunchArgument.clear();
    if (gExitCleanUp) gExitCleanUp();
}

void EndProcess(int exitCode) {
    RunExitCleanUp();
    // ExitProcess, not exit(): worker threads may still run, and must not
    // meet globals that static destructors have already torn down.
    ExitProcess(static_cast<UINT>(exitCode));
}

void EndProcessFromWorker(int exitCode) {
    if (PostUiTask([exitCode] { EndProcess(exitCode); })) return;
    // No UI thread to run it: the message loop has ended and the process is
    // on its way out. The icon goes by its record alone.
    RemoveTrayIconFromAnyThread();
    ExitProcess(static_cast<UINT>(exitCode));
}

std::string WindowsProgramPath(const char* name) {
    char folder[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryA(folder, sizeof folder);
    const std::string windows = n > 0 && n < sizeof folder ? std::string(folder, n) : std::string("C:\\Windows");
    return "\"" + windows + "\\" + name + "\"";
}

std::optional<StartedProgram> StartProgram(const std::string& commandLine, bool suspended) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info = {};
    std::string line = commandLine;  // CreateProcessA may write into it
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, suspended ? CREATE_SUSPENDED : 0, nullptr,
                        nullptr, &startup, &info)) {
        return std::nullopt;
    }
    return StartedProgram{win::UniqueHandle(info.hProcess), win::UniqueHandle(info.hThread)};
}

bool RunDetached(const std::string& path) {
    const std::optional<StartedProgram> started = StartProgram(path);
    if (!started) return false;
    WaitForInputIdle(started->process.get(), 1000);
    return true;
}

}  // namespace qorvex::app
