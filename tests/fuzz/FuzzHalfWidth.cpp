// The full-width rule runs over the program's own folder name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/GbkText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string half = qorvex::ToHalfWidth(text);
    if (half.size() > text.size()) std::abort();
    // Narrowing keeps the pairing of the bytes after it: narrowing twice
    // changes nothing more.
    if (qorvex::ToHalfWidth(half) != half) std::abort();
    if (qorvex::HasFullWidthForms(text) != (half.size() != text.size())) std::abort();
    return 0;
}
