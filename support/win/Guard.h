#pragma once

namespace qorvex::win {

// Runs the work of an entry point that the system calls (a thread routine,
// a window procedure, the UI task procedure) so that no exception leaves
// it: unwinding through the system's own frames is not something the C++
// runtime can do safely, and an exception that finds no handler ends the
// process. What failed (a handler that ran out of memory, say) is given up;
// the thread or window goes on. The work's result, or `onFailure`.
template <class Result, class Work>
Result Guarded(Result onFailure, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return onFailure;
    }
}

}  // namespace qorvex::win
