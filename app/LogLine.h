#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorvex::app {

// One line of the activity log: "[" h ":" m ":" s "]  " message CR LF, the
// time fields in decimal without leading zeros and the message unchanged.
std::string FormatLogLine(int hour, int minute, int second, std::string_view message);

// The notification-area tip holds 64 bytes with its terminating zero; a tip
// is cut to at most 62 bytes, never inside a two-byte GBK character.
inline constexpr std::size_t kTrayTipLimit = 62;
std::string CutTrayTip(std::string_view tip);

// How much text the activity log keeps before it drops its oldest lines.
inline constexpr std::size_t kLogTextLimit = 1024 * 1024;

// Where to cut a log text of `length` bytes so that what stays after the
// cut is at most `limit` bytes: the offset just past the first CR LF at or
// after the excess, so only whole lines go. 0 when nothing needs to go.
std::size_t LogTrimPoint(std::string_view text, std::size_t limit);

}  // namespace qorvex::app
