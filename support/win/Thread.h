#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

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

namespace detail {
inline DWORD WINAPI RunHandedWork(LPVOID parameter) {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
    return Guarded<DWORD>(1, [&work] {
        (*work)();
        return DWORD{0};
    });
}
}  // namespace detail

// The same for work that carries what it was handed (a setup): the work is
// moved to the new thread, which owns it.
inline void StartWorkerThread(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    if (HANDLE thread = CreateThread(nullptr, 0, &detail::RunHandedWork, owned.get(), 0, nullptr)) {
        owned.release();
        CloseHandle(thread);
    }
}

// The loop of every worker: a step, then the pause, for as long as the step
// says to go on. A step that throws (it ran out of memory, say) is given up
// and the next one comes after the pause as usual.
template <class Step>
void RunEvery(std::chrono::milliseconds pause, Step&& step) {
    while (Guarded<bool>(true, step)) Sleep(static_cast<DWORD>(pause.count()));
}

}  // namespace qorvex::win
