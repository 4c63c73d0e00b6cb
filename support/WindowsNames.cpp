#include "support/WindowsNames.h"

#include <array>

#include "support/AsciiText.h"
#include "support/GbkText.h"

namespace qorvex {

bool IsRefusedNameByte(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return false;
    }
}

std::size_t LastPathSeparator(std::string_view path, bool slashToo) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (IsGbkLeadByte(c)) {
            ++i;
        } else if (c == '\\' || (slashToo && c == '/')) {
            last = i;
        }
    }
    return last;
}

namespace {

// The number of a COM or LPT port: a digit, or the superscript one, two or
// three, which Windows takes for ports too. A name reaches the file system
// in whatever code page it is read in: UTF-8 for the web server's names,
// and for list paths the system's ANSI code page, 936 on the café's
// machines but 1252 (one byte each) on a Western system, or UTF-8 where
// that option is on. Code page 936 has no superscripts (its best fit for
// one is the plain digit, refused anyway), so every form is refused; the
// price is "COM" or "LPT" followed by one of the three GBK characters whose
// bytes spell a superscript in UTF-8 (C2 B9, C2 B2, C2 B3).
bool IsPortNumber(std::string_view text) {
    static constexpr std::array<std::string_view, 6> kSuperscripts = {"\xB9", "\xB2", "\xB3",
                                                                     "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return true;
    for (std::string_view superscript : kSuperscripts) {
        if (text == superscript) return true;
    }
    return false;
}

}  // namespace

bool IsDeviceName(std::string_view component) {
    // Windows reads the name up to its first dot and drops the spaces
    // before that dot: "nul .txt" is the null device as much as "nul" is.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    static constexpr std::array<std::string_view, 7> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (std::string_view name : kNames) {
        if (EqualsIgnoringAsciiCase(stem, name)) return true;
    }
    return stem.size() > 3 && IsPortNumber(stem.substr(3)) &&
           (EqualsIgnoringAsciiCase(stem.substr(0, 3), "COM") || EqualsIgnoringAsciiCase(stem.substr(0, 3), "LPT"));
}

}  // namespace qorvex
