// Start-up figures of the real program under Wine, in the prefix the tests
// use, printed as "name: value":
//
//   start_bench BARE_WINDOW_EXE ACCOUNT_SERVICE_EXE [ROUNDS]
//
//   startup_vs_bare_window  time from starting the installed, not signed-in
//                           program until SignInWindow is visible, over the
//                           same for a bare program that shows one window
//                           (medians of ROUNDS warm starts each)
//   unattended_start_ms     a -z start with saved credentials against the
//                           demo account service, until 启动完毕 is in the
//                           activity log (median)
//
// The program is installed as C:\QORVEX\qorvex_server.exe; what the runs
// leave (the installation, the shortcuts, an editor opened on an empty
// ip.ini) is removed at the end.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ProgramDriver.h"
#include "UiTestSupport.h"
#include "app/CredentialStore.h"
#include "app/WindowLayouts.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace qorvex::test;

// Milliseconds from the start of `exe` until `ready` holds for the started
// process, polled every millisecond; negative when it never did.
double TimeUntil(const std::string& exe, const std::string& arguments,
                 const std::function<bool(DWORD pid)>& ready, std::chrono::milliseconds limit = 60s) {
    const auto start = Clock::now();
    Program program = StartProgram(exe, arguments);
    if (program.Pid() == 0) return -1;
    while (!ready(program.Pid())) {
        if (Clock::now() - start > limit) return -1;
        std::this_thread::sleep_for(1ms);
    }
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    return took.count();
}

bool VisibleWindow(const char* caption, DWORD pid) {
    HWND hwnd = FindTopLevel(caption, pid);
    return hwnd && IsWindowVisible(hwnd);
}

bool LogHolds(const std::string& text, DWORD pid) {
    HWND server = FindTopLevel(kServerCaption, pid);
    if (!server) return false;
    HWND log = ControlById(server, qorvex::app::server::LogBox);
    return log && ControlText(log).find(text) != std::string::npos;
}

double Median(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

void Install() {
    ForgetInstallation();
    CreateDirectoryA(kInstallFolder, nullptr);
    CopyFileA(ServerExePath().c_str(), kInstalledExe, FALSE);
    WritePrivateProfileStringA("setup", "path", kInstalledExe, "qorvex.ini");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: start_bench BARE_WINDOW_EXE ACCOUNT_SERVICE_EXE [ROUNDS]\n");
        return 2;
    }
    const std::string bare = FromLinuxPath(argv[1]);
    const std::string accountService = FromLinuxPath(argv[2]);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    // Nothing the program reaches for may depend on the outside world.
    SetEnvironmentVariableA("QORVEX_CONTENT_SERVER_BASE", "http://127.0.0.1:9");
    SetEnvironmentVariableA("QORVEX_CHART_SCRIPT_URL", "http://127.0.0.1:9/echarts.js");

    EndProgramAndWhatItLeft();
    Install();

    // Warm both once, then alternate so that both meet the same machine.
    std::vector<double> program, window;
    for (int i = 0; i <= rounds; ++i) {
        const double p = TimeUntil(kInstalledExe, "", [](DWORD pid) { return VisibleWindow(kSignInCaption, pid); });
        EndProgramAndWhatItLeft();
        const double b = TimeUntil(bare, "", [](DWORD pid) { return VisibleWindow("Qorvex bare window", pid); });
        EndProcessesNamed({"bare_window.exe"});
        if (i > 0) {
            program.push_back(p);
            window.push_back(b);
        }
    }
    const double programMs = Median(program), windowMs = Median(window);
    std::fprintf(stderr, "start_bench: sign-in window %.1f ms, bare window %.1f ms (medians of %d)\n", programMs,
                 windowMs, rounds);
    if (programMs > 0 && windowMs > 0) {
        std::printf("startup_vs_bare_window: %.2f\n", programMs / windowMs);
    } else {
        std::printf("startup_vs_bare_window: unknown\n");
    }

    // The demo account service, and the demo account saved beside the
    // installed copy.
    const std::string portFile = TempFolder() + "qorvex-bench-account.port";
    DeleteFileA(portFile.c_str());
    Program account = StartProgram(accountService, "--port-file \"" + portFile + "\"");
    std::string port;
    for (int i = 0; i < 200 && port.empty(); ++i) {
        port = Trimmed(ReadFileBytes(portFile).value_or(""));
        if (port.empty()) std::this_thread::sleep_for(50ms);
    }
    SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", ("http://127.0.0.1:" + port + "/").c_str());
    const std::string settings = std::string(kInstallFolder) + "\\config.ini";
    WritePrivateProfileStringA("user", "user", "demo", settings.c_str());
    WritePrivateProfileStringA("user", "pass", qorvex::app::SealPassword("demo123").c_str(), settings.c_str());

    std::vector<double> unattended;
    for (int i = 0; i <= rounds && !port.empty(); ++i) {
        const double ms = TimeUntil(kInstalledExe, "-z", [](DWORD pid) { return LogHolds("启动完毕", pid); });
        EndProgramAndWhatItLeft();
        if (i > 0) unattended.push_back(ms);
    }
    account.Kill();
    const double unattendedMs = Median(unattended);
    if (unattendedMs > 0) {
        std::printf("unattended_start_ms: %.0f\n", unattendedMs);
    } else {
        std::printf("unattended_start_ms: unknown\n");
    }

    ForgetInstallation();
    DeleteFileA(portFile.c_str());
    return 0;
}
