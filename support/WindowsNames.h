#pragma once

#include <cstddef>
#include <string_view>

namespace qorvex {

// Where the last separator of a GBK path lies: the last backslash (and, when
// `slashToo`, forward slash) that is not the trail byte of a character.
// npos when there is none.
std::size_t LastPathSeparator(std::string_view path, bool slashToo = false);

// A byte no file name may hold on Windows: control codes and DEL, the
// drive and stream colon, the wildcards, the quote, the redirections and
// the pipe. The path separators are the caller's to judge.
bool IsRefusedNameByte(unsigned char c);

// A file name that Windows opens as a device in every folder, whatever
// follows it: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM¹-COM³ and
// LPT¹-LPT³ (superscript digits), CONIN$, CONOUT$ and CLOCK$, in any case,
// alone or before an extension, with or without spaces before the dot
// ("nul .txt", "lpt1  .log"). The superscripts are refused both as UTF-8
// and as the single bytes of code page 1252, whichever the name is in.
bool IsDeviceName(std::string_view component);

}  // namespace qorvex
