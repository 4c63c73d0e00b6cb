#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorvex::app {

// Splits a process command line into arguments, skipping the program path.
// A double quote starts an argument that runs to the next double quote
// (quotes dropped, spaces kept); bytes below 33 separate arguments; a GBK
// lead byte always takes the byte after it along, so a trail byte that
// happens to equal '"' or a control code never splits a character.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Removes leading and trailing ASCII spaces and full-width spaces (GBK A1 A1).
std::string TrimLaunchArgument(std::string_view argument);

// The folder QORVEX at the root of a drive: the last eight bytes, ASCII
// letters compared without regard to case, are ":\QORVEX".
bool IsInstallLocation(std::string_view runDirectory);

// A window handle as stored in the shared settings: the decimal text's
// leading digits (after an optional sign); anything else reads as 0.
std::int64_t ParseStoredHandle(std::string_view text);

}  // namespace qorvex::app
