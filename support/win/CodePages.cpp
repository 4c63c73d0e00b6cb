/*
 * Converts text between the system's ANSI code page, UTF-8 and UTF-16 with the Windows converters.
 * ANSI to UTF-8 and back go through UTF-16 in two steps. Any step that fails, or gets empty input,
 * yields an empty string, so an empty result stands for both.
 */
#include "support/win/CodePages.h"

#include <windows.h>

#include <climits>

namespace qorvex::win {
namespace {

// Two passes: the first, with no buffer, returns how many UTF-16 units are needed, and the second
// writes exactly that many into the string, with no terminator added.
std::wstring WideFromCodePage(UINT codePage, std::string_view text) {
    // The converters take an int length, so text longer than INT_MAX is refused as a whole rather
    // than cut.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int wideSize = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    if (wideSize <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), wideSize);
    return wide;
}

std::string CodePageFromWide(UINT codePage, std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int size = static_cast<int>(wide.size());
    const int narrowSize = WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (narrowSize <= 0) return {};
    std::string narrow(static_cast<std::size_t>(narrowSize), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), size, narrow.data(), narrowSize, nullptr, nullptr);
    return narrow;
}

}  // namespace

std::wstring WideFromAnsi(std::string_view text) { return WideFromCodePage(CP_ACP, text); }
std::string AnsiFromWide(std::wstring_view text) { return CodePageFromWide(CP_ACP, text); }
std::string Utf8FromAnsi(std::string_view text) { return CodePageFromWide(CP_UTF8, WideFromCodePage(CP_ACP, text)); }
std::string AnsiFromUtf8(std::string_view utf8) { return CodePageFromWide(CP_ACP, WideFromCodePage(CP_UTF8, utf8)); }

}  // namespace qorvex::win
