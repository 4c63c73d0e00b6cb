#include "app/LogLine.h"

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

std::string CutTrayTip(std::string_view tip) {
    std::size_t end = 0;
    while (end < tip.size()) {
        const std::size_t width = static_cast<unsigned char>(tip[end]) >= 0x80 && end + 1 < tip.size() ? 2 : 1;
        if (end + width > kTrayTipLimit) break;
        end += width;
    }
    return std::string(tip.substr(0, end));
}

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
