// A request as the web server reads it, over arbitrary bytes: the target is
// split, decoded and mapped onto the web root, and the Range and
// conditional fields are read against a file. Whatever is mapped inside
// must have no way out, and a range must lie within the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webservice/webserver/RequestRules.h"
#include "webservice/webserver/WebRootRules.h"

using namespace qorvex::webserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fields separated by newlines: target, Range, If-None-Match,
    // If-Modified-Since / If-Range.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view fields[4];
    std::string_view rest = input;
    for (auto& field : fields) {
        const std::size_t newline = rest.find('\n');
        field = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    }

    if (const auto target = SplitRequestTarget(fields[0])) {
        if (target->path.empty() || target->path.front() != '/') std::abort();
        if (const auto decoded = PercentDecode(target->path)) {
            const WebRootPath mapped = MapRequestPath(*decoded);
            if (mapped.verdict == PathVerdict::Inside) {
                // A folder's Location leads back to the same folder, on this host.
                const std::string location = FolderLocation(mapped.relative, *target);
                const auto again = SplitRequestTarget(location);
                if (!again || again->path.find("//") != std::string_view::npos) std::abort();
                const auto redecoded = PercentDecode(again->path);
                if (!redecoded) std::abort();
                const WebRootPath remapped = MapRequestPath(*redecoded);
                if (remapped.verdict != PathVerdict::Inside || remapped.relative != mapped.relative || !remapped.folder) {
                    std::abort();
                }
                std::string_view name = mapped.relative;
                while (!name.empty()) {
                    const std::size_t slash = name.find('\\');
                    const std::string_view segment = name.substr(0, slash);
                    if (segment.empty() || segment == "." || segment == ".." || segment.back() == '.' ||
                        segment.back() == ' ' || segment.find_first_of(":/*?\"<>|") != std::string_view::npos) {
                        std::abort();
                    }
                    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
                }
            }
        }
    }

    const std::uint64_t fileSize = size * 37;
    const ByteRange range = ParseByteRange(fields[1], fileSize);
    if (range.kind == ByteRange::Partial &&
        (range.length == 0 || range.offset >= fileSize || range.length > fileSize - range.offset)) {
        std::abort();
    }
    ContentRangeValue(range, fileSize);

    const std::string tag = EntityTag(static_cast<std::int64_t>(size) * 1000, fileSize);
    const FileValidators file{tag, static_cast<std::int64_t>(size) * 1000};
    IsNotModified(fields[2], fields[3], file);
    RangeStillApplies(fields[3], file);
    if (const auto date = ParseHttpDate(fields[3])) {
        if (ParseHttpDate(HttpDate(*date)) != date) std::abort();
    }
    return 0;
}
