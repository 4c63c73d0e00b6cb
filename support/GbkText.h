#pragma once

// Text in code page 936 (GBK): where characters start, cutting at whole
// characters, and the full-width forms of ASCII.
#include <cstddef>
#include <string>
#include <string_view>

namespace qorvex {

// Two rules say whether a byte starts a two-byte character, and the program
// needs both:
// - IsGbkLeadByte: 0x81 to 0xFE, the code page's own lead bytes (0x80 and
//   0xFF stand alone). Its trail byte may be any of 0x40 to 0xFE, the
//   backslash (0x5C) among them, so a scan for separators or a cut must step
//   over whole characters.
// - HasHighBit: any byte from 0x80 up. The command line is split, and the
//   launch argument trimmed and narrowed, by this looser rule: such a byte
//   always takes the byte after it along.
bool IsGbkLeadByte(unsigned char c);
bool HasHighBit(unsigned char c);

// The longest start of the text that fits in `limit` bytes without
// splitting a two-byte GBK character.
std::string_view CutAtWholeCharacters(std::string_view text, std::size_t limit);

// Turns every two-byte GBK full-width form of an ASCII character, and the
// full-width space, into the single ASCII byte; everything else is kept.
std::string ToHalfWidth(std::string_view text);

// True when the text holds a full-width form that ToHalfWidth would narrow.
bool HasFullWidthForms(std::string_view text);

}  // namespace qorvex
