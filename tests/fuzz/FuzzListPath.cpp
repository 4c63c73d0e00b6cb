// The list-path check alone, over arbitrary bytes: whatever it lets through
// must have no way out of its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sync/DigestList.h"

namespace {

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    if (!qorvex::sync::IsSafeListPath(path)) return 0;
    if (path.empty() || path[0] != '\\' || (path.size() > 1 && (path[1] == '\\' || path[1] == '/'))) std::abort();
    // Walk the components the way a file system would, GBK-aware.
    std::string component;
    auto check = [&] {
        if (component.empty() || component == "." || component == "..") std::abort();
        const char last = component.back();
        if (last == '.' || last == ' ') std::abort();
    };
    for (std::size_t i = 1; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 32 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') std::abort();
        if (IsLeadByte(c) && i + 1 < path.size()) {
            component += path[i];
            component += path[++i];
            continue;
        }
        if (c == '\\' || c == '/') {
            check();
            component.clear();
        } else {
            component += path[i];
        }
    }
    check();
    return 0;
}
