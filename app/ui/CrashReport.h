#pragma once

// What happens when the program crashes: an unhandled exception on any
// thread (or a C++ terminate, or an abort) writes a minidump to the logs
// folder and a line to the day's log file, then ends the process at once,
// with no dialog and no wait for a debugger. A program that had signed in
// then starts again by itself, unattended ("-z", the saved credentials),
// at most three times in ten minutes.
namespace qorvex::app {

// Takes over unhandled exceptions for the rest of the process. Once, at
// program entry, after the run directory is known.
void InstallCrashReports();

// From now on a crash restarts the program: it has signed in, so the saved
// credentials sign the new copy in too.
void NoteSignedIn();
bool HasSignedIn();

}  // namespace qorvex::app
