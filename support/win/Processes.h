#pragma once

#include <windows.h>

#include <string_view>

namespace qorvex::win {

// Ends the process with this id, but only while it is a process of that
// image name (its executable's file name, ASCII letters without regard to
// case). An id read from a process snapshot or from a window speaks of the
// past: once that process has ended, its id goes to a later process, which
// may be anyone's (Wine hands it on after a few hundred thread and process
// starts, Windows sooner). The name is checked and the process ended
// through one handle, so the process checked is the process ended. Waits up
// to `waitMs` for it to be gone. With `seenBefore` (a system time taken
// before the id was read) a process created after it is never the one meant
// either; a process whose name cannot be read yet (one still starting) is
// then judged by that alone. True when it was ended.
bool TerminateProcessNamed(DWORD processId, std::string_view imageName, UINT exitCode, DWORD waitMs = 0,
                           const FILETIME* seenBefore = nullptr);

// Every running process of that image name, each ended as above; the number
// ended.
int TerminateProcessesNamed(std::string_view imageName, UINT exitCode, DWORD waitMs);

}  // namespace qorvex::win
