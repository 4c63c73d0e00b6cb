#pragma once

#include <string>
#include <string_view>

namespace qorvex::app {

// Settings files. A bare name is the file of that name in the Windows
// directory, shared by every copy of the program on the machine.
inline constexpr char kSharedSettings[] = "Config.ini";   // [windows] hWnd
inline constexpr char kInstallRecord[] = "qorvex.ini";    // [setup] path
// RunDirectory + "\config.ini": [user] user, [user] pass; [sync] max_kbps.
std::string LocalSettingsPath();

// Profile-file read: a 10240-byte buffer; leading characters of code 32 or
// below are skipped in the file, section and key names, and an empty name
// reads as empty text.
std::string ReadSetting(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view fallback = "");

// Profile-file write; failures are not reported.
void WriteSetting(std::string_view file, std::string_view section, std::string_view key, std::string_view value);

}  // namespace qorvex::app
