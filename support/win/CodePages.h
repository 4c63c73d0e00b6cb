#pragma once

#include <string>
#include <string_view>

namespace qorvex::win {

// Text conversions between the ANSI code page (GBK), UTF-16 and UTF-8.
// Invalid input is replaced by the converters' substitute characters.
std::wstring WideFromAnsi(std::string_view text);
std::string AnsiFromWide(std::wstring_view text);
std::string Utf8FromAnsi(std::string_view text);
std::string AnsiFromUtf8(std::string_view utf8);

}  // namespace qorvex::win
