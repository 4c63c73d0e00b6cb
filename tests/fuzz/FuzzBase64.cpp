// Base64Decode takes stored values that anyone may have edited: any bytes
// must decode without fault, and what Base64Encode writes must come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qorvex::ByteSpan input(data, size);
    const qorvex::Bytes decoded = qorvex::app::Base64Decode(input);
    if (decoded.size() > (size + 3) / 4 * 3) std::abort();
    const std::string encoded = qorvex::app::Base64Encode(input);
    if (qorvex::app::Base64Decode(qorvex::AsBytes(encoded)) != qorvex::Bytes(data, data + size)) std::abort();
    return 0;
}
