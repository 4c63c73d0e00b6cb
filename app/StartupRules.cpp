#include "app/StartupRules.h"

#include <cctype>

#include "support/AsciiText.h"

namespace qorvex::app {
namespace {

bool IsLeadByte(unsigned char c) { return c >= 0x80; }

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

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    // The program path: a quoted path ends after its closing quote and one
    // space; an unquoted one after the first space.
    if (n > 0 && line[0] == '"') {
        const std::size_t close = line.find('"', 1);
        i = close == std::string_view::npos ? n : close + 1;
        if (i < n && line[i] == ' ') ++i;
    } else {
        const std::size_t space = line.find(' ');
        i = space == std::string_view::npos ? n : space + 1;
    }

    std::vector<std::string> args;
    while (i < n) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == '"') {
            std::string arg;
            ++i;
            while (i < n && line[i] != '"') {
                if (IsLeadByte(static_cast<unsigned char>(line[i])) && i + 1 < n) arg += line[i++];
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
                if (IsLeadByte(d) && i + 1 < n) arg += line[i++];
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
            std::size_t pos = 0;
            while (pos + 2 < arg.size()) pos += IsLeadByte(static_cast<unsigned char>(arg[pos])) ? 2 : 1;
            if (pos == arg.size() - 2) {
                arg.remove_suffix(2);
                continue;
            }
        }
        break;
    }
    return std::string(arg);
}

std::string ToHalfWidth(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (IsLeadByte(c) && i + 1 < text.size()) {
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

bool IsInstallLocation(std::string_view runDirectory) {
    constexpr std::string_view kTail = ":\\qorvex";
    const std::string_view tail =
        runDirectory.size() > kTail.size() ? runDirectory.substr(runDirectory.size() - kTail.size()) : runDirectory;
    return EqualsIgnoringAsciiCase(tail, kTail);
}

std::int64_t ParseStoredHandle(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > (INT64_MAX - 9) / 10) return 0;  // no handle is that large
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

}  // namespace qorvex::app
