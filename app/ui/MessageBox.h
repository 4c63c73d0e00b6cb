#pragma once

#include <cstddef>
#include <string_view>

namespace qorvex::app {

// The message box every path of the program uses: OK button, no icon, the
// caption "信息：", no owner, task-modal. A text longer than
// kMaxMessageBytes is cut, on a character boundary, to end in "……".
void ShowMessage(std::string_view text);

// The longest text a message box is given, in bytes of the ANSI code page.
// A message may carry a whole reply of the account API, and an error page or
// a hostile reply may be megabytes long: no screen shows that much, and from
// 32 767 characters on MessageBoxA cannot convert the text at all (under
// Wine it then draws from an unset pointer and the program crashes).
inline constexpr std::size_t kMaxMessageBytes = 1024;

}  // namespace qorvex::app
