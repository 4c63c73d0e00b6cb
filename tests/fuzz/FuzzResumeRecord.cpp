// A partial download's record and a 206 reply's Content-Range, over
// arbitrary bytes: no crash, a record that parses writes back to text that
// parses to the same record, and a range that parses is a real one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/TransferRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qorvex::sync;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto record = ParseResumeRecord(text)) {
        const auto again = ParseResumeRecord(FormatResumeRecord(*record));
        if (!again || again->url != record->url || again->digest != record->digest ||
            again->validator != record->validator || again->received != record->received ||
            again->startedAt != record->startedAt) {
            std::abort();
        }
    }
    if (const auto range = ParseContentRange(text)) {
        if (range->last < range->first || (range->total && *range->total <= range->last)) std::abort();
        if (!ContinuesAt(text, range->first)) std::abort();
    }
    const std::string validator = ValidatorOf(text, text);
    if (validator.size() > 200 || validator.find_first_of("\r\n") != std::string::npos) std::abort();
    ParseMaxKbps(text);
    return 0;
}
