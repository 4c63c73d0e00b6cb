#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "support/Bytes.h"

namespace qorvex::support {

// Algorithm numbers as callers pass them: 2 selects the stream cipher, any
// other value the block cipher.
inline constexpr int kBlockAlgorithm = 1;
inline constexpr int kStreamAlgorithm = 2;

// Protects bytes with a key text. The block algorithm (the default, and the
// format of stored passwords) is DES-ECB over a buffer that carries the
// plain length in front; the stream algorithm is RC4. Only the key text's
// bytes before its first zero count. Empty input gives empty output.
Bytes EncryptData(ByteSpan data, std::string_view keyText, int algorithm = kBlockAlgorithm);

// Inverse of EncryptData. Anything that is not a value EncryptData could have
// produced with this length yields empty bytes; there is no other error.
Bytes DecryptData(ByteSpan data, std::string_view keyText, int algorithm = kBlockAlgorithm);

// The DES key derived from a key text: the text's bytes XOR-folded onto
// eight bytes, then the bits of each byte reversed.
std::array<std::uint8_t, 8> DesKeyFromText(std::string_view keyText);

// RC4 keyed with all of key's bytes; an empty key skips the key scheduling
// and runs the generator from the identity permutation.
Bytes Rc4Apply(ByteSpan key, ByteSpan data);

}  // namespace qorvex::support
