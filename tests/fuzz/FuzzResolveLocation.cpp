// A Location value from a server, resolved against the URL it came from:
// over arbitrary bytes, no crash, an absolute value is kept as it is, and a
// relative one stays on the base's scheme and host with no dot segment left
// in its path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/UrlRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view location(reinterpret_cast<const char*>(data), size);
    const std::string base = "http://host:20061/a/b/c?q";
    const std::string resolved = qorvex::account::ResolveLocation(base, location);
    const std::string_view beforeFragment = location.substr(0, location.find('#'));
    if (location.starts_with("//")) {
        if (resolved != "http:" + std::string(beforeFragment)) std::abort();
        return 0;
    }
    const std::size_t colon = location.find(':');
    const std::size_t firstStop = location.find_first_of("/?#");
    if (colon != std::string_view::npos && colon < firstStop && colon > 0) {
        // Absolute when what stands before the colon is a scheme: then kept whole.
        if (resolved != location && !resolved.starts_with("http://host:20061")) std::abort();
        return 0;
    }
    if (!resolved.starts_with("http://host:20061")) std::abort();
    const std::string_view rest = std::string_view(resolved).substr(17);
    const std::string_view path = rest.substr(0, rest.find('?'));
    if (!path.empty() && path.front() != '/') std::abort();
    for (std::string_view dot : {"/./", "/../"}) {
        if (path.find(dot) != std::string_view::npos) std::abort();
    }
    if (path.ends_with("/.") || path.ends_with("/..")) std::abort();
    return 0;
}
