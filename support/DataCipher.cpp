/*
 * Protects byte buffers under a key text, using only the text's bytes before its first zero.
 * Algorithm 2 runs RC4 keyed with those bytes. Any other number runs DES-ECB, keyed by
 * DesKeyFromText, over a buffer that holds a 4-byte little-endian length, then the data, then zero
 * padding to a multiple of 8. The public entry points return empty bytes for every failure,
 * allocation failure included.
 */
#include "support/DataCipher.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

#include "support/Des.h"

namespace qorvex::support {
namespace {

std::string_view KeyBytes(std::string_view keyText) { return keyText.substr(0, keyText.find('\0')); }

// Mirrors the bit order, e.g. 0x01 becomes 0x80 and 0x0F becomes 0xF0.
std::uint8_t ReverseBits(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r = static_cast<std::uint8_t>((r << 1) | (b & 1));
        b >>= 1;
    }
    return r;
}

Bytes EncryptBlocks(ByteSpan data, std::string_view keyText) {
    const std::size_t length = data.size();
    if (length == 0) return {};
    // The length travels as a signed 32-bit field; longer input cannot be stored.
    if (length > 0x7fffffffu - 12) return {};
    // Rounds the length field plus the data up to whole 8-byte blocks: 5 data bytes give (4 + 5 +
    // 7) / 8 * 8 = 16, and 4 data bytes give exactly 8. The padding stays zero from the vector's
    // constructor.
    const std::size_t total = (4 + length + 7) / 8 * 8;
    Bytes buffer(total, 0);
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<std::uint8_t>(length >> (8 * i));
    std::copy(data.begin(), data.end(), buffer.begin() + 4);

    const Des des(DesKeyFromText(keyText));
    for (std::size_t off = 0; off < total; off += 8) {
        StoreBlock(des.EncryptBlock(LoadBlock(&buffer[off])), &buffer[off]);
    }
    return buffer;
}

Bytes DecryptBlocks(ByteSpan data, std::string_view keyText) {
    const std::size_t total = data.size();
    if (total == 0 || total % 8 != 0) return {};
    Bytes buffer(data.begin(), data.end());
    const Des des(DesKeyFromText(keyText));
    for (std::size_t off = 0; off < total; off += 8) {
        StoreBlock(des.DecryptBlock(LoadBlock(&buffer[off])), &buffer[off]);
    }
    std::uint32_t raw = 0;
    for (int i = 3; i >= 0; --i) raw = (raw << 8) | buffer[i];
    // Reading the field as signed makes any value with its top bit set negative, so the check
    // below rejects it.
    const auto length = static_cast<std::int64_t>(static_cast<std::int32_t>(raw));
    const auto n = static_cast<std::int64_t>(total);
    // Valid only when the buffer is exactly 4 + length rounded up to 8.
    if (length <= 0 || length > n - 4 || n >= length + 12) return {};
    return Bytes(buffer.begin() + 4, buffer.begin() + 4 + length);
}

}  // namespace

std::array<std::uint8_t, 8> DesKeyFromText(std::string_view keyText) {
    std::array<std::uint8_t, 8> key{};
    const std::string_view bytes = KeyBytes(keyText);
    // Byte i is XORed onto slot i % 8, so in a nine-byte text the ninth byte lands on the first
    // slot; a text shorter than eight bytes leaves its remaining slots zero before the reversal.
    for (std::size_t i = 0; i < bytes.size(); ++i) key[i % 8] ^= static_cast<std::uint8_t>(bytes[i]);
    for (std::uint8_t& b : key) b = ReverseBits(b);
    return key;
}

Bytes Rc4Apply(ByteSpan key, ByteSpan data) {
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    if (!key.empty()) {
        std::uint8_t j = 0;
        for (int i = 0; i < 256; ++i) {
            // Both j and the key index wrap, at 256 and at the key length; the key is known to be
            // non-empty here.
            j = static_cast<std::uint8_t>(j + s[i] + key[i % key.size()]);
            std::swap(s[i], s[j]);
        }
    }
    Bytes out(data.begin(), data.end());
    std::uint8_t i = 0, j = 0;
    for (std::uint8_t& b : out) {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + s[i]);
        std::swap(s[i], s[j]);
        // Because i is incremented before it is used, the first output byte comes from s[1].
        b ^= s[static_cast<std::uint8_t>(s[i] + s[j])];
    }
    return out;
}

Bytes EncryptData(ByteSpan data, std::string_view keyText, int algorithm) {
    try {
        if (algorithm == kStreamAlgorithm) return Rc4Apply(AsBytes(KeyBytes(keyText)), data);
        return EncryptBlocks(data, keyText);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

Bytes DecryptData(ByteSpan data, std::string_view keyText, int algorithm) {
    try {
        // RC4 is its own inverse, so decrypting makes the same call as EncryptData.
        if (algorithm == kStreamAlgorithm) return Rc4Apply(AsBytes(KeyBytes(keyText)), data);
        return DecryptBlocks(data, keyText);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace qorvex::support
