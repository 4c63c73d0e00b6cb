// The program, ended the moment its sync reaches one named step: the crash
// point tests install it as C:\QORVEX\qorvex_server.exe and look at what the
// end leaves on disk and whether the program starts again.
//
// QORVEX_CRASH_AT=STEP:TARGET ends the process (as a kill would: no clean-up,
// exit code 99) when the step is reported for a target whose path ends in
// TARGET (ASCII case-insensitive; any target for started). STEP is one of written, flushed, renamed,
// old-renamed, started. The variable is cleared at once, so a copy started
// from this one runs normally.
#include <windows.h>

#include <cstring>
#include <string>

#include "app/Program.h"
#include "app/ui/ProcessLifetime.h"
#include "support/AsciiText.h"
#include "sync/SyncFiles.h"

namespace {

using qorvex::sync::SyncStep;

SyncStep gStep{};
std::string gTarget;

bool StepNamed(const std::string& name, SyncStep& step) {
    static const struct {
        const char* name;
        SyncStep step;
    } kSteps[] = {
        {"written", SyncStep::TempWritten},
        {"flushed", SyncStep::TempFlushed},
        {"renamed", SyncStep::Renamed},
        {"old-renamed", SyncStep::OldExecutableRenamed},
        {"started", SyncStep::NewExecutableStarted},
    };
    for (const auto& s : kSteps) {
        if (name == s.name) {
            step = s.step;
            return true;
        }
    }
    return false;
}

void EndAtTheStep(SyncStep step, const std::string& target) {
    if (step != gStep) return;
    // The started step comes with the new copy's command line, not a file:
    // there is only one.
    const bool matches = step == SyncStep::NewExecutableStarted ||
                         (target.size() >= gTarget.size() &&
                          qorvex::EqualsIgnoringAsciiCase(target.substr(target.size() - gTarget.size()), gTarget));
    if (matches) TerminateProcess(GetCurrentProcess(), 99);
}

void WatchForTheCrashPoint() {
    char value[512] = {};
    const DWORD n = GetEnvironmentVariableA("QORVEX_CRASH_AT", value, sizeof value);
    SetEnvironmentVariableA("QORVEX_CRASH_AT", nullptr);
    if (n == 0 || n >= sizeof value) return;
    const std::string request(value, n);
    const std::size_t colon = request.find(':');
    if (colon == std::string::npos || !StepNamed(request.substr(0, colon), gStep)) return;
    gTarget = request.substr(colon + 1);
    qorvex::sync::SetSyncStepObserver(EndAtTheStep);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    WatchForTheCrashPoint();
    const int code = qorvex::app::RunProgram();
    qorvex::app::EndProcess(code);
}
