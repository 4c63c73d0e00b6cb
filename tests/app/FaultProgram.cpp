// The program, made to fault on request once it has signed in, in ways no
// one can cause from outside: QORVEX_FAULT=ui faults on the UI thread (a
// write through a null pointer in a UI task, inside a window procedure),
// QORVEX_FAULT=terminate calls std::terminate there. The variable is cleared at once, so the copy the
// program starts after the crash runs normally.
#include <windows.h>

#include <exception>
#include <string>

#include "app/Program.h"
#include "app/ui/CrashReport.h"
#include "app/ui/ProcessLifetime.h"
#include "app/ui/UiTask.h"
#include "support/win/Thread.h"

namespace {

void FaultOnTheUiThread(const std::string& how) {
    qorvex::app::PostUiTask([how] {
        if (how == "terminate") std::terminate();
        // Null, from a call the compiler cannot see through: a store it
        // knew to be through null it would leave out.
        auto* nowhere = reinterpret_cast<volatile int*>(GetModuleHandleA("qorvex-no-such-module"));
        *nowhere = 1;
    });
}

void FaultWhenSignedIn() {
    char value[32] = {};
    const DWORD n = GetEnvironmentVariableA("QORVEX_FAULT", value, sizeof value);
    SetEnvironmentVariableA("QORVEX_FAULT", nullptr);
    if (n == 0 || n >= sizeof value) return;
    qorvex::win::StartWorkerThread([how = std::string(value, n)] {
        while (!qorvex::app::HasSignedIn()) Sleep(20);
        // After the service start's first lines, as a fault in a running
        // program would come.
        Sleep(500);
        FaultOnTheUiThread(how);
    });
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    FaultWhenSignedIn();
    const int code = qorvex::app::RunProgram();
    qorvex::app::EndProcess(code);
}
