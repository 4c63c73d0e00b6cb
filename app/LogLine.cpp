#include "app/LogLine.h"

#include "support/GbkText.h"

namespace qorvex::app {

std::string FormatLogLine(int hour, int minute, int second, std::string_view message) {
    std::string line = "[";
    line += std::to_string(hour);
    line += ':';
    line += std::to_string(minute);
    line += ':';
    line += std::to_string(second);
    line += "]  ";
    line += message;
    line += "\r\n";
    return line;
}

std::string CutTrayTip(std::string_view tip) { return std::string(CutAtWholeCharacters(tip, kTrayTipLimit)); }

std::size_t LogTrimPoint(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return 0;
    const std::size_t excess = text.size() - limit;
    // The cut goes just past a line end, so the excess must be covered by
    // whole lines: search for a CR LF that ends at or after it.
    const std::size_t from = excess >= 2 ? excess - 2 : 0;
    const std::size_t crlf = text.find("\r\n", from);
    if (crlf == std::string_view::npos) return text.size();
    return crlf + 2;
}

}  // namespace qorvex::app
