/*
 * Reads and writes INI-style settings through the Windows profile functions. A read trims leading
 * spaces and control bytes from each name and returns at most one fixed buffer of text, while a
 * write passes its names through as given.
 */
#include "app/ui/Settings.h"

#include <windows.h>

#include "app/ui/ProcessState.h"

namespace qorvex::app {
namespace {

constexpr DWORD kReadBufferSize = 10240;

std::string SkipLeadingControls(std::string_view name) {
    std::size_t i = 0;
    while (i < name.size() && static_cast<unsigned char>(name[i]) <= 32) ++i;
    return std::string(name.substr(i));
}

}  // namespace

std::string LocalSettingsPath() { return RunDirectory() + "\\config.ini"; }

std::string ReadSetting(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view fallback) {
    const std::string f = SkipLeadingControls(file);
    const std::string s = SkipLeadingControls(section);
    const std::string k = SkipLeadingControls(key);
    // A name that trims to empty returns empty text, not the fallback.
    if (f.empty() || s.empty() || k.empty()) return {};
    std::string buffer(kReadBufferSize, '\0');
    const DWORD n = GetPrivateProfileStringA(s.c_str(), k.c_str(), std::string(fallback).c_str(), buffer.data(),
                                             kReadBufferSize, f.c_str());
    // The call returns the count copied without the terminator, so this drops the unused zeros; a
    // longer value comes back cut to the buffer.
    buffer.resize(n);
    return buffer;
}

void WriteSetting(std::string_view file, std::string_view section, std::string_view key, std::string_view value) {
    WritePrivateProfileStringA(std::string(section).c_str(), std::string(key).c_str(), std::string(value).c_str(),
                               std::string(file).c_str());
}

}  // namespace qorvex::app
