#pragma once

#include <string>
#include <vector>

namespace qorvex::app {

// The ordered start-up steps, run inside the created event of SignInWindow.
void StartupSequence();

// The arguments of this process's command line.
std::vector<std::string> CommandLineArguments();

// The install location check: the shortcuts and the program folder sync
// from the install folder, the hand-over to the installed copy from
// anywhere else.
void InstallLocationCheck();

}  // namespace qorvex::app
