/*
 * Drives separate processes from a test. Program wraps one process handle, either started through
 * CreateProcessA or opened by id, and ends that process on destruction only when it owns it. The
 * free functions find processes by image name or full path, find and read windows of other
 * processes, end processes and stubborn windows, wipe an installation's files and settings, and
 * feed mouse input through the system queue. Window lookups go through FindTopLevel, and waits
 * poll at fixed intervals, so every result reflects only the moment it was checked.
 */
#include "ProgramDriver.h"

#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <fstream>
#include <thread>

#include "UiTestSupport.h"
#include "support/Digest.h"
#include "support/win/CodePages.h"
#include "support/win/Processes.h"

namespace qorvex::test {

using namespace std::chrono_literals;

// Reads into a zeroed MAX_PATH buffer and returns it up to its first NUL.
std::string WindowsDirectory() {
    char dir[MAX_PATH] = {};
    GetWindowsDirectoryA(dir, MAX_PATH);
    return dir;
}

// FALSE means a missing folder is not created; the zeroed buffer is returned up to its first NUL.
std::string SpecialFolder(int csidl) {
    char path[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, path, csidl, FALSE);
    return path;
}

// A zero timeout makes the wait a poll: WAIT_TIMEOUT means the process object is not yet
// signalled, that is, it is still running; an empty handle counts as not running.
bool Program::Running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

// Any wait result other than WAIT_OBJECT_0, whether a timeout or a failed wait, gives nullopt.
std::optional<DWORD> Program::WaitForExit(std::chrono::milliseconds timeout) {
    if (!process_) return std::nullopt;
    if (WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

// Ends the process with exit code 99 and waits up to 10 s, so it has normally gone when Kill
// returns; the handle is dropped in every case, so Started() is false afterwards and a later Kill
// from the destructor does nothing.
void Program::Kill() {
    if (Running()) {
        TerminateProcess(process_.get(), 99);
        WaitForSingleObject(process_.get(), 10000);
    }
    process_.reset();
}

// Opened with full access and owned set to false, so the destructor leaves the process running;
// pid_ keeps the id even when OpenProcess fails.
Program Program::Open(DWORD pid) { return Program(win::UniqueHandle(OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid)), pid, false); }

namespace {

// size goes in as the buffer size and comes back as the characters written, without the
// terminator, so the string has the exact length; a null handle or a failed query gives "".
std::string ImagePathOf(HANDLE process) {
    char path[MAX_PATH * 2] = {};
    DWORD size = sizeof path;
    return process && QueryFullProcessImageNameA(process, 0, path, &size) ? std::string(path, size) : "";
}

}  // namespace

std::string Program::ImagePath() const { return ImagePathOf(process_.get()); }

// Reads the command line out of the other process's memory: NtQueryInformationProcess, looked up
// at run time in ntdll, gives the address of its PEB; the PEB gives the address of its process
// parameters; those give the UTF-16 command-line buffer. Any step that fails returns "".
std::string Program::CommandLine() const {
    using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic = {};
    if (!process_ || !query || query(process_.get(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) {
        return {};
    }
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    if (!ReadProcessMemory(process_.get(), basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process_.get(), peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
        return {};
    }
    // CommandLine.Length counts bytes, so a 40-byte line becomes 20 wide characters.
    std::wstring wide(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process_.get(), parameters.CommandLine.Buffer, wide.data(), parameters.CommandLine.Length,
                           nullptr)) {
        return {};
    }
    return win::AnsiFromWide(wide);
}

Program::Program(const std::string& exe, const std::string& arguments, const std::string& folder,
                 std::string environment) {
    // The path is quoted so a path with spaces stays one token, and the arguments follow after one
    // space: C:\a b\x.exe with -s gives "C:\a b\x.exe" -s.
    std::string commandLine = "\"" + exe + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // An empty environment or folder passes null, so the child inherits this process's environment
    // or working folder; the block is read as ANSI because no Unicode flag is set. On failure
    // process_ stays empty and pid_ stays 0, so Started() is false.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                        environment.empty() ? nullptr : environment.data(), folder.empty() ? nullptr : folder.c_str(),
                        &startup, &info)) {
        return;
    }
    // Only the process handle is kept; the thread handle is wrapped so that it is closed when the
    // constructor returns.
    win::UniqueHandle thread(info.hThread);
    process_.reset(info.hProcess);
    pid_ = info.dwProcessId;
}

Program StartProgram(const std::string& exe, const std::string& arguments) { return Program(exe, arguments); }

// Polls every 20 ms and checks at least once, even with a zero timeout; a pid of 0 matches a
// window of any process.
HWND WaitForWindow(const std::string& caption, DWORD pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (HWND hwnd = FindTopLevel(caption, pid)) return hwnd;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(20ms);
    }
}

// WM_GETTEXT fills at most 4096 UTF-16 units, terminator included; the ANSI buffer gives each unit
// two bytes, enough for a double-byte code page.
std::string ControlText(HWND control) {
    wchar_t wide[4096] = {};
    SendMessageW(control, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(wide));
    char narrow[8192] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

// Asks for the GUI state of the thread owning hwnd, so the result can be a control of another
// process; null when the call fails or that thread has no focus.
HWND FocusOf(HWND hwnd) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// The limited query right is all QueryFullProcessImageName needs; a process that cannot be opened
// gives "".
std::string ProcessImagePath(DWORD pid) {
    const win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    return ImagePathOf(process.get());
}

// A thread whose start address is null faults as soon as it runs, inside the target process. True
// only says the thread was created; its handle is closed at once while the thread runs on.
bool Program::FaultInNewThread() {
    const win::UniqueHandle thread(CreateRemoteThread(process_.get(), nullptr, 0, nullptr, nullptr, 0, nullptr));
    return static_cast<bool>(thread);
}

bool ShowsDialog(DWORD pid) {
    struct Search {
        DWORD pid;
        bool found;
    } search{pid, false};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            char type[16] = {};
            GetClassNameA(hwnd, type, sizeof type);
            // "#32770" is the system's dialog class; only visible top-level windows count. Once
            // one is found the callback returns FALSE, which stops EnumWindows.
            if (owner == s->pid && IsWindowVisible(hwnd) && lstrcmpA(type, "#32770") == 0) s->found = true;
            return !s->found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<DWORD> ProcessIdsNamed(const std::string& imageName) {
    std::vector<DWORD> pids;
    const win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot.get(), &entry); ok; ok = Process32Next(snapshot.get(), &entry)) {
        // Compares only the executable's file name, ignoring case; if the snapshot fails,
        // Process32First fails too and the list stays empty.
        if (lstrcmpiA(entry.szExeFile, imageName.c_str()) == 0) pids.push_back(entry.th32ProcessID);
    }
    return pids;
}

std::vector<DWORD> ProcessesRunning(const std::string& imagePath) {
    std::vector<DWORD> pids;
    // With no backslash, find_last_of gives npos and npos + 1 wraps to 0, so the whole string
    // becomes the name; "C:\QORVEX\qorvex_server.exe" gives "qorvex_server.exe".
    const std::string name = imagePath.substr(imagePath.find_last_of('\\') + 1);
    for (DWORD pid : ProcessIdsNamed(name)) {
        // Same-named copies in other folders drop out here, as do processes whose path cannot be
        // read, since those yield "".
        if (lstrcmpiA(ProcessImagePath(pid).c_str(), imagePath.c_str()) == 0) pids.push_back(pid);
    }
    return pids;
}

void EndProcessesNamed(std::initializer_list<const char*> imageNames) {
    // By name, checked on each process itself: a copy that ends on its own
    // while this runs hands its id on, perhaps to a test starting beside us.
    for (const char* name : imageNames) win::TerminateProcessesNamed(name, 99, 5000);
}

void EndWindowOwners(const std::string& caption) {
    // Closed, not killed: Wine may show a folder window from its desktop
    // process, and ending that process ends the desktop of every test.
    for (int i = 0; i < 8; ++i) {
        // Handles up to 8 windows, one per round. A window that closes leads to a search for the
        // next one with the same caption; each WM_CLOSE gets up to 100 waits of 50 ms, 5 s in all.
        HWND window = FindTopLevel(caption);
        if (!window) return;
        PostMessageA(window, WM_CLOSE, 0, 0);
        for (int wait = 0; wait < 100 && IsWindow(window); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!IsWindow(window)) continue;
        // A window that will not close: its owner goes, unless it is the
        // shell.
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        // Only explorer.exe in the system folder is spared, compared ignoring case; sparing it
        // stops the whole function, leaving any other such windows open.
        if (lstrcmpiA(ProcessImagePath(pid).c_str(), (WindowsDirectory() + "\\system32\\explorer.exe").c_str()) == 0) return;
        win::UniqueHandle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        DWORD owner = 0;
        // The window's owner is read again after the process was opened, so an id that was freed
        // and reused in between is not ended; any mismatch or failure stops the function.
        if (!p || GetWindowThreadProcessId(window, &owner) == 0 || owner != pid) return;
        TerminateProcess(p.get(), 99);
        WaitForSingleObject(p.get(), 5000);
    }
}

void EndProgramAndWhatItLeft() {
    // Processes go first, then the windows with this caption that are still left.
    EndProcessesNamed({"qorvex_server.exe", "ZUT_nginx.exe", "notepad.exe"});
    EndWindowOwners("客户端");
}

void ForgetInstallation() {
    // A null key removes the whole "windows" section; a file name without a folder is resolved by
    // the profile API in the Windows folder. Every step ignores failure, so on a clean machine
    // this changes nothing.
    WritePrivateProfileStringA("windows", nullptr, nullptr, "Config.ini");
    DeleteFileA((WindowsDirectory() + "\\qorvex.ini").c_str());
    RemoveTree(kInstallFolder);
    // The same shortcut name is deleted from both shell folders given by CSIDL.
    DeleteFileA((SpecialFolder(0x10) + "\\Qorvex服务器.lnk").c_str());
    DeleteFileA((SpecialFolder(0x18) + "\\Qorvex服务器.lnk").c_str());
}

namespace {

// No coordinates are set, so the event acts at the cursor's current place, which DragMouse sets
// first; MOUSEEVENTF_MOVE with zero deltas is a relative move by nothing.
void SendMouse(DWORD flags) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
}

}  // namespace

void DragMouse(POINT from, int dx, int dy) {
    SetCursorPos(from.x, from.y);
    std::this_thread::sleep_for(100ms);
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    std::this_thread::sleep_for(150ms);
    constexpr int kSteps = 5;
    // Each step is an integer fraction of the move, and the last lands exactly on (dx, dy): dx = 7
    // gives offsets 1, 2, 4, 5, 7.
    for (int i = 1; i <= kSteps; ++i) {
        SetCursorPos(from.x + dx * i / kSteps, from.y + dy * i / kSteps);
        SendMouse(MOUSEEVENTF_MOVE);
        std::this_thread::sleep_for(60ms);
    }
    SendMouse(MOUSEEVENTF_LEFTUP);
    std::this_thread::sleep_for(200ms);
}

}  // namespace qorvex::test
