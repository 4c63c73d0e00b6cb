#pragma once

// Runs copies of the real qorvex_server.exe and looks at their windows from
// outside, as an operator would.
#include <windows.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TestFiles.h"
#include "support/win/Handles.h"

namespace qorvex::test {

// What the program is known by from outside.
inline constexpr char kSignInCaption[] = "Qorvex-网吧服务端";
inline constexpr char kServerCaption[] = "Qorvex服务器";
inline constexpr char kInstallFolder[] = "C:\\QORVEX";
inline constexpr char kInstalledExe[] = "C:\\QORVEX\\qorvex_server.exe";

// The Windows folder (where the shared settings live) and a shell folder
// by its CSIDL (0x10 the desktop, 0x18 the all-users Startup folder).
std::string WindowsDirectory();
std::string SpecialFolder(int csidl);

// The built program, as a Windows path: the one the test target names in
// QORVEX_SERVER_EXE (the program itself, or a harness built from it).
#ifdef QORVEX_SERVER_EXE
inline std::string ServerExePath() { return FromLinuxPath(QORVEX_SERVER_EXE); }
#endif

// A copy of the program: one the test started is ended when the object goes;
// one it only opened (a copy the program started itself) is left alone.
class Program {
public:
    Program() = default;
    Program(win::UniqueHandle process, DWORD pid, bool owned = true)
        : process_(std::move(process)), pid_(pid), owned_(owned) {}
    // Starts `exe` with the arguments (appended to the quoted path), in
    // `folder` when one is given, with `environment` (a block of
    // NUL-terminated "NAME=value" entries ending in an empty one) when one
    // is given, else with this process's.
    explicit Program(const std::string& exe, const std::string& arguments = "", const std::string& folder = "",
                     std::string environment = "");
    // A running process by its id, not ended when the object goes.
    static Program Open(DWORD pid);
    Program(Program&&) = default;
    Program& operator=(Program&&) = default;
    ~Program() {
        if (owned_) Kill();
    }

    bool Started() const { return static_cast<bool>(process_); }
    DWORD Pid() const { return pid_; }
    bool Running() const;
    // The full path of its executable, and the command line it was started
    // with (read from its process parameters); "" when unknown.
    std::string ImagePath() const;
    std::string CommandLine() const;
    // Makes the program fault as if its own code had: a thread of its own
    // started at address 0. False when no thread could be started.
    bool FaultInNewThread();
    // The exit code once the program has ended within the time, else nothing.
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds timeout);
    void Kill();

private:
    win::UniqueHandle process_;
    DWORD pid_ = 0;
    bool owned_ = true;
};

// Starts `exe` with the arguments (appended to the quoted path).
Program StartProgram(const std::string& exe, const std::string& arguments = "");

// The program's top-level window with this caption, waiting up to the time.
HWND WaitForWindow(const std::string& caption, DWORD pid, std::chrono::milliseconds timeout);

// The text of an edit box or button of another process, in the ANSI code page.
std::string ControlText(HWND control);

// Whether the process shows a dialog box (a message box, say).
bool ShowsDialog(DWORD pid);

// The focused window of the thread that owns `hwnd`.
HWND FocusOf(HWND hwnd);

// The full image path of a process.
std::string ProcessImagePath(DWORD pid);

// The running processes whose executable has this file name ("ZUT_nginx.exe"),
// and those whose executable is this very file (a full path).
std::vector<DWORD> ProcessIdsNamed(const std::string& imageName);
std::vector<DWORD> ProcessesRunning(const std::string& imagePath);

// Ends every process of this prefix whose image has the name, and waits for
// each to go. Copies a test did not start itself (a hand-over, a web server
// started by the watchdog, an editor the program opened) go too.
void EndProcessesNamed(std::initializer_list<const char*> imageNames);

// Ends the program's copies and what they leave running: the web server,
// the editor an empty ip.ini opens in, and the client folder window the
// program opens when it first writes the client program.
void EndProgramAndWhatItLeft();

// Removes every trace of an installation: the shared settings in the
// Windows folder, C:\QORVEX and both shortcuts.
void ForgetInstallation();

// Closes every top-level window with this caption (a folder window the
// program opened, say) and waits for each to go; the owner of one that does
// not close is ended, unless it is the shell.
void EndWindowOwners(const std::string& caption);

// A press at a screen point, a move by (dx, dy) in steps, and the release,
// through the system's input queue.
void DragMouse(POINT from, int dx, int dy);

}  // namespace qorvex::test
