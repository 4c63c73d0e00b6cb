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

bool IsDeviceName(std::string_view component) {
    // Windows reads the name up to its first dot and drops the spaces
    // before that dot: "nul .txt" is the null device as much as "nul" is.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    static constexpr std::array<std::string_view, 7> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (std::string_view name : kNames) {
        if (EqualsIgnoringAsciiCase(stem, name)) return true;
    }
    return stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9' &&
           (EqualsIgnoringAsciiCase(stem.substr(0, 3), "COM") || EqualsIgnoringAsciiCase(stem.substr(0, 3), "LPT"));
}

}  // namespace qorvex
