#pragma once

#include <windows.h>

namespace qorvex::win {

// Starts a background thread the way every worker of the program starts:
// default security and stack, no parameter, no flags, the handle closed at
// once. The thread is never joined; it ends with its routine or the process.
inline void StartWorkerThread(LPTHREAD_START_ROUTINE routine) {
    if (HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr)) CloseHandle(thread);
}

}  // namespace qorvex::win
