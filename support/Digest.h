#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/Bytes.h"

namespace qorvex::support {

// MD5 (RFC 1321) fed in pieces of any size; the result does not depend on
// how the input was cut.
class DigestHasher {
public:
    DigestHasher();

    void Update(ByteSpan bytes);
    // Ends the message; the hasher must not be fed afterwards.
    std::array<std::uint8_t, 16> Finish();
    std::string FinishText();

private:
    std::uint32_t state_[4];
    std::uint64_t length_ = 0;  // bytes fed so far
    std::uint8_t pending_[64];
    std::size_t pendingSize_ = 0;
};

// The 16 digest bytes as 32 lower-case hexadecimal digits.
std::string DigestToText(const std::array<std::uint8_t, 16>& digest);

// MD5 of all the bytes as 32 lower-case hexadecimal digits. Safe to call from
// several threads at once: it keeps no state between calls.
std::string DigestText(ByteSpan bytes);

// Bytes read per call by DigestFileText; memory use stays at one such chunk
// whatever the file's size.
inline constexpr std::size_t kDigestChunkSize = 256 * 1024;

// The same text as DigestText of the whole file, read in fixed chunks.
// Empty when the file cannot be opened or a read fails part-way.
std::optional<std::string> DigestFileText(const std::string& path);

}  // namespace qorvex::support
