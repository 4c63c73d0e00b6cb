#include "support/GbkText.h"

namespace qorvex {
namespace {

// Full-width forms of ASCII in code page 936. Row A3 holds most of them at
// the ASCII code plus 0x80; its A4 is the full-width yen sign and its FE the
// full-width macron, neither an ASCII form. The dollar sign and the tilde
// sit in row A1, with the ideographic space.
int HalfWidthOf(unsigned char lead, unsigned char trail) {
    if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFD && trail != 0xA4) return trail - 0x80;
    if (lead == 0xA1) {
        if (trail == 0xA1) return ' ';
        if (trail == 0xE7) return '$';
        if (trail == 0xAB) return '~';
    }
    return -1;
}

}  // namespace

bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

bool HasHighBit(unsigned char c) { return c >= 0x80; }

std::string_view CutAtWholeCharacters(std::string_view text, std::size_t limit) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t width = IsGbkLeadByte(static_cast<unsigned char>(text[end])) && end + 1 < text.size() ? 2 : 1;
        if (end + width > limit) break;
        end += width;
    }
    return text.substr(0, end);
}

std::string ToHalfWidth(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (HasHighBit(c) && i + 1 < text.size()) {
            const int half = HalfWidthOf(c, static_cast<unsigned char>(text[i + 1]));
            if (half >= 0) {
                out += static_cast<char>(half);
            } else {
                out.append(text.substr(i, 2));
            }
            i += 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool HasFullWidthForms(std::string_view text) { return ToHalfWidth(text).size() != text.size(); }

}  // namespace qorvex
