#pragma once

// The numbered lines the soak harness appends to the activity log, and how a
// reader of the log box finds them again.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qorvex::test {

inline constexpr std::string_view kSoakMarkerPrefix = "soak line ";

inline std::string SoakMarkerText(unsigned long n) { return std::string(kSoakMarkerPrefix) + std::to_string(n) + "."; }

// The numbers of the marker lines in the log text, in the order they appear.
// A line counts only when it is whole: the prefix, digits and the closing
// full stop at the end of the line.
inline std::vector<unsigned long> SoakMarkersIn(std::string_view log) {
    std::vector<unsigned long> numbers;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos) end = log.size();
        std::string_view line = log.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        const std::size_t at = line.find(kSoakMarkerPrefix);
        if (at == std::string_view::npos || line.empty() || line.back() != '.') continue;
        const std::string_view digits = line.substr(at + kSoakMarkerPrefix.size(),
                                                    line.size() - 1 - at - kSoakMarkerPrefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        numbers.push_back(std::strtoul(std::string(digits).c_str(), nullptr, 10));
    }
    return numbers;
}

}  // namespace qorvex::test
