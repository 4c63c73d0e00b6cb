// Content server lists arrive over plain HTTP; every line that survives the
// parser and the safety check becomes a file name on the café server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sync/DigestList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qorvex::sync;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const DigestEntry& entry : ParseDigestList(text)) {
        if (entry.digest.find('=') != std::string::npos || entry.path.find('=') != std::string::npos) std::abort();
        if (entry.path.find("\r\n") != std::string::npos) std::abort();
        if (!IsSafeListPath(entry.path)) continue;
        // A safe path never climbs out and never names a drive or a stream.
        if (entry.path.find(':') != std::string::npos || entry.path.find("..\\") != std::string::npos) std::abort();
        if (entry.path.size() < 2 || entry.path[0] != '\\') std::abort();
        const std::string url = UrlPathOf(entry.path);
        if (url.empty() || url[0] != '/') std::abort();
    }
    return 0;
}
