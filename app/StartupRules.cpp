/*
 * Text rules with no system calls: splitting a process command line into arguments after the
 * program path, trimming ASCII and full-width spaces from one argument, recognising the install
 * folder by the last bytes of a directory, and reading a stored window handle as a signed number.
 * Each one works only on the text it is given and returns a new value.
 */
#include "app/StartupRules.h"

#include <cctype>

#include "support/AsciiText.h"
#include "support/GbkText.h"

namespace qorvex::app {
namespace {


}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    // The program path: a quoted path ends after its closing quote and one
    // space; an unquoted one after the first space.
    if (n > 0 && line[0] == '"') {
        const std::size_t close = line.find('"', 1);
        // An unclosed quote makes the whole line the program path, which leaves no arguments.
        i = close == std::string_view::npos ? n : close + 1;
        if (i < n && line[i] == ' ') ++i;
    } else {
        const std::size_t space = line.find(' ');
        i = space == std::string_view::npos ? n : space + 1;
    }

    std::vector<std::string> args;
    while (i < n) {
        const auto c = static_cast<unsigned char>(line[i]);
        // For example, the rest ab"c d" e gives ab, then c d, then e. A quote ends an unquoted
        // argument and starts a quoted one, and "" gives one empty argument.
        if (c == '"') {
            std::string arg;
            ++i;
            while (i < n && line[i] != '"') {
                // A byte that HasHighBit accepts is copied together with the byte after it, unless
                // it is the last byte. An unclosed quote runs the argument to the end of the line.
                if (HasHighBit(static_cast<unsigned char>(line[i])) && i + 1 < n) arg += line[i++];
                arg += line[i++];
            }
            if (i < n) ++i;  // the closing quote
            args.push_back(std::move(arg));
        } else if (c < 33) {
            ++i;
        } else {
            std::string arg;
            while (i < n) {
                const auto d = static_cast<unsigned char>(line[i]);
                if (d == '"' || d < 33) break;
                if (HasHighBit(d) && i + 1 < n) arg += line[i++];
                arg += line[i++];
            }
            args.push_back(std::move(arg));
        }
    }
    return args;
}

std::string TrimLaunchArgument(std::string_view arg) {
    auto startsWithSpace = [](std::string_view s) -> std::size_t {
        if (!s.empty() && s[0] == ' ') return 1;
        if (s.size() >= 2 && s[0] == '\xA1' && s[1] == '\xA1') return 2;
        return 0;
    };
    while (std::size_t k = startsWithSpace(arg)) arg.remove_prefix(k);
    // At the end, a trailing A1 A1 must be a whole character: walk the text
    // by characters so a lead byte's A1 trail is not taken for half a space.
    for (;;) {
        if (!arg.empty() && arg.back() == ' ') {
            arg.remove_suffix(1);
            continue;
        }
        if (arg.size() >= 2 && arg[arg.size() - 2] == '\xA1' && arg.back() == '\xA1') {
            // For bytes 41 A1 A1 the walk stops at 1, the start of the pair, so the pair is
            // removed. For B0 A1 A1 it jumps from 0 to 2, so the first A1 is a trail byte and the
            // text stays.
            std::size_t pos = 0;
            while (pos + 2 < arg.size()) pos += HasHighBit(static_cast<unsigned char>(arg[pos])) ? 2 : 1;
            if (pos == arg.size() - 2) {
                arg.remove_suffix(2);
                continue;
            }
        }
        break;
    }
    return std::string(arg);
}


bool IsInstallLocation(std::string_view runDirectory) {
    constexpr std::string_view kTail = ":\\qorvex";
    const std::string_view tail =
        runDirectory.size() > kTail.size() ? runDirectory.substr(runDirectory.size() - kTail.size()) : runDirectory;
    return EqualsIgnoringAsciiCase(tail, kTail);
}

std::int64_t ParseStoredHandle(std::string_view text) {
    // For example, "-12x" gives -12, and an empty or sign-only text gives 0.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Past the guard the whole text reads as 0, not as its first digits.
        if (value > (INT64_MAX - 9) / 10) return 0;  // no handle is that large
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

}  // namespace qorvex::app
