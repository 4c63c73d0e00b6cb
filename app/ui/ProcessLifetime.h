#pragma once

// How the process lives and ends: the one-instance lock, the end of the
// process with its clean-up, and the starting of other programs.
#include <windows.h>

#include <optional>
#include <string>

#include "support/win/Handles.h"

namespace qorvex::app {

// Where the lock file lies: TEMP (or TMP when TEMP is empty), then
// "\qorvex_server__.pid".
std::string InstanceLockPath();

// The one-instance lock: the lock file held open without sharing. It is
// taken on the UI thread at start, and again by the program folder sync
// when the copy it started could not run; it may be closed from any thread,
// and is closed exactly once however many threads ask. False when another
// process holds it.
bool TakeInstanceLock();

// Records the window a later start of the program brings forward (the
// shared settings' [windows] hWnd) before it ends as a second instance.
void RecordWindowForLaterStarts(HWND window);

// Closes the lock so that a copy started next does not take itself for a
// second instance. Closing an already closed lock does nothing.
void CloseInstanceLock();

// Releases the process-wide texts and the notification icon, then runs what
// the program added (SetExitCleanUp). UI thread only.
void RunExitCleanUp();
void SetExitCleanUp(void (*cleanUp)());

// Ends the process with the exit code, after the exit clean-up. UI thread
// only: the clean-up works on state that thread owns.
[[noreturn]] void EndProcess(int exitCode);

// Ends the process on behalf of a worker thread, which touches nothing of
// the UI thread's: the end, with its clean-up, is posted to the UI thread and
// runs there once the message at hand is done; the worker returns at once
// and must do nothing more. Should the UI thread take no posts any more,
// only the notification icon is removed and the process ends here.
void EndProcessFromWorker(int exitCode);

// The full path of a program that ships with Windows in the Windows folder
// (explorer.exe), quoted: started by its bare name, a file of that name in
// the program's own folder would be found first and run instead.
std::string WindowsProgramPath(const char* name);

// Every program the process starts is started here: with the command line
// as it stands, in a normal window; suspended, its first thread waits for
// ResumeThread. Nothing when it could not be started.
struct StartedProgram {
    win::UniqueHandle process;
    win::UniqueHandle thread;
};
std::optional<StartedProgram> StartProgram(const std::string& commandLine, bool suspended = false);

// Starts a program with the path as the whole command line and waits at
// most 1000 ms for it to become idle. Failures are ignored; the result says
// whether the process started.
bool RunDetached(const std::string& path);

}  // namespace qorvex::app
