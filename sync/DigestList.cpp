#include "sync/DigestList.h"

#include "support/AsciiText.h"
#include "support/GbkText.h"
#include "support/WindowsNames.h"

namespace qorvex::sync {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsSafeComponent(std::string_view component) {
    if (component.empty()) return false;
    const char last = component.back();
    // Windows drops a trailing dot or space, so "a." would open "a", and
    // ".." with them; neither is a name a list may use.
    if (last == '.' || last == ' ') return false;
    return !IsDeviceName(component);
}

}  // namespace

std::vector<DigestEntry> ParseDigestList(std::string_view text) {
    std::vector<DigestEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);

        std::string_view pieces[3];
        std::size_t count = 0;
        std::string_view rest = line;
        for (;;) {
            const std::size_t equals = rest.find('=');
            if (count < 3) pieces[count] = rest.substr(0, equals);
            ++count;
            if (equals == std::string_view::npos) break;
            rest.remove_prefix(equals + 1);
        }
        if (count > 0 && count <= 3 && pieces[count - 1].empty()) --count;
        if (count == 2) entries.push_back({std::string(pieces[0]), std::string(pieces[1])});
    }
    return entries;
}

bool IsDigestShaped(std::string_view digest) {
    if (digest.size() != 32) return false;
    for (char c : digest) {
        if (!IsHexDigit(c)) return false;
    }
    return true;
}

bool SameDigest(std::string_view listed, std::string_view computed) { return EqualsIgnoringAsciiCase(listed, computed); }

bool IsSafeListPath(std::string_view path) {
    if (path.size() < 2 || path[0] != '\\' || path[1] == '\\' || path[1] == '/') return false;
    std::size_t start = 1;
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            if (!IsSafeComponent(path.substr(start, i - start))) return false;
            start = i + 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(path[i]);
        if (IsGbkLeadByte(c)) {
            // A character cut off at the end would swallow whatever the
            // caller appends; a trail byte never separates.
            if (i + 1 == path.size()) return false;
            const auto trail = static_cast<unsigned char>(path[i + 1]);
            if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
            ++i;
            continue;
        }
        if (IsRefusedNameByte(c)) return false;
    }
    return true;
}

std::string UrlPathOf(std::string_view listPath) {
    std::string url;
    url.reserve(listPath.size());
    for (std::size_t i = 0; i < listPath.size(); ++i) {
        const char c = listPath[i];
        if (IsGbkLeadByte(static_cast<unsigned char>(c)) && i + 1 < listPath.size()) {
            url += c;
            url += listPath[++i];
        } else if (c == '\\') {
            url += '/';
        } else if (c == '%') {
            // A file name's own percent sign, not an escape for the server
            // to decode; likewise '#' would end the path as a fragment.
            url += "%25";
        } else if (c == '#') {
            url += "%23";
        } else {
            url += c;
        }
    }
    return url;
}

}  // namespace qorvex::sync
