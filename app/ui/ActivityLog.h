#pragma once

#include <cstddef>
#include <string_view>

namespace qorvex::app {

// Appends one timestamped line to the activity log box of ServerWindow and
// to the day's log file (LogFile.h). Callable from any thread: the line is
// timed when the call is made, then handed to the UI thread, which appends
// lines whole and in the order the calls arrived, so no worker ever waits on
// the disk. A line logged before ServerWindow exists goes to the file at
// once and to the box before the first line logged once it does (up to a
// hundred such lines).
void AppendLogLine(std::string_view message);

// How much text the log box keeps before dropping its oldest lines (bytes);
// kLogTextLimit unless changed. The program sets it at start from what it
// was given (RunProgram); a window test sets a smaller one to reach it fast.
void SetLogTextLimit(std::size_t bytes);
std::size_t LogTextLimit();

}  // namespace qorvex::app
