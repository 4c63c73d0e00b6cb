#pragma once

#include <array>
#include <cstdint>

namespace qorvex::support {

// DES (FIPS 46-3) on single 64-bit blocks. Bit 1 of the standard's numbering
// is the most significant bit of the integer; byte 0 of a key or block is its
// most significant byte. Parity bits of the key are ignored.
class Des {
public:
    explicit Des(const std::array<std::uint8_t, 8>& key);

    std::uint64_t EncryptBlock(std::uint64_t block) const;
    std::uint64_t DecryptBlock(std::uint64_t block) const;

private:
    std::uint64_t Crypt(std::uint64_t block, bool decrypt) const;

    std::array<std::uint64_t, 16> subkeys_;  // 48 bits each
};

std::uint64_t LoadBlock(const std::uint8_t* bytes);
void StoreBlock(std::uint64_t block, std::uint8_t* bytes);

}  // namespace qorvex::support
