#pragma once

#include <string>

#include "support/win/Handles.h"

namespace qorvex::app {

// Process-wide state of the application shell. All of it is set and read on
// the UI thread, except LaunchArgument, which is set before any worker starts
// and only read afterwards. The one-instance lock has its own owner and rule
// (TakeInstanceLock, CloseInstanceLock in Startup.h).
inline bool AutoStartFlag = false;           // first argument was exactly "-z"
inline std::string LaunchArgument;           // first argument, trimmed; passed on at a relaunch
inline std::string AccountApiBase;           // prefix of every account API address, ends in "/"; empty: not configured
inline bool SignInBusy = false;              // a sign-in is running

// The folder of the running executable, without a trailing backslash.
const std::string& RunDirectory();
// The running executable's file name with extension.
const std::string& ExecutableName();
// RunDirectory, a backslash and ExecutableName.
std::string ExecutablePath();

// Reads the executable's location; called once at program entry. Tests call
// it too, so every path is relative to the test executable's folder.
void InitRunDirectory();

}  // namespace qorvex::app
