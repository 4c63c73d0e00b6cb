#pragma once

#include <string>
#include <vector>

namespace qorvex::app {

// The ordered start-up steps, run inside the created event of SignInWindow.
void StartupSequence();

// Closes InstanceLock so that a copy started next does not take itself for a
// second instance. Closing an already closed lock does nothing.
void CloseInstanceLock();

// Releases the process-wide texts and the notification icon.
void RunExitCleanUp();

// Ends the process with the exit code, after the exit clean-up.
[[noreturn]] void EndProcess(int exitCode);

// Starts a program with the path as the whole command line, in a normal
// window, and waits at most 1000 ms for it to become idle. Failures are
// ignored; the result says whether the process started.
bool RunDetached(const std::string& path);

// The arguments of this process's command line.
std::vector<std::string> CommandLineArguments();

// Where the lock file lies: TEMP (or TMP when TEMP is empty), then
// "\qorvex_server__.pid".
std::string InstanceLockPath();

// The install location check: the shortcuts and the program folder sync
// from the install folder, the hand-over to the installed copy from
// anywhere else.
void InstallLocationCheck();

}  // namespace qorvex::app
