#pragma once

#include <windows.h>

#include "support/win/Guard.h"

namespace qorvex::win {

// A thread routine run inside the one guard every entry point has.
template <LPTHREAD_START_ROUTINE Routine>
DWORD WINAPI GuardedThreadRoutine(LPVOID parameter) {
    return Guarded<DWORD>(1, [parameter] { return Routine(parameter); });
}

// Starts a background thread the way every worker of the program starts:
// default security and stack, no parameter, no flags, the routine guarded,
// the handle closed at once. The thread is never joined; it ends with its
// routine or the process.
template <LPTHREAD_START_ROUTINE Routine>
void StartWorkerThread() {
    if (HANDLE thread = CreateThread(nullptr, 0, &GuardedThreadRoutine<Routine>, nullptr, 0, nullptr)) {
        CloseHandle(thread);
    }
}

}  // namespace qorvex::win
