// Differential check of the block cipher against OpenSSL's DES, with keys
// derived from key texts the way stored passwords derive theirs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/DataCipher.h"
#include "support/Des.h"

namespace qorvex::support {
namespace {

TEST(DesAgainstOpenSsl, RandomKeyTextsAndBlocks) {
    std::mt19937_64 rng(46);
    for (int i = 0; i < 4000; ++i) {
        // Key texts are 0 to 19 bytes long, so some exceed eight bytes and fold. The bytes are
        // never zero, because DesKeyFromText ignores everything after a zero byte.
        std::string keyText(rng() % 20, '\0');
        for (char& c : keyText) c = static_cast<char>(1 + rng() % 255);
        const std::array<std::uint8_t, 8> key = DesKeyFromText(keyText);

        DES_cblock opensslKey;
        std::memcpy(opensslKey, key.data(), 8);
        DES_key_schedule schedule;
        // The unchecked setter takes the derived key as it is, with no parity or weak-key check.
        DES_set_key_unchecked(&opensslKey, &schedule);

        std::uint8_t plain[8];
        const std::uint64_t block = rng();
        StoreBlock(block, plain);
        DES_cblock out;
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(plain), &out, &schedule, DES_ENCRYPT);

        const Des des(key);
        // Both directions must match OpenSSL. StoreBlock and LoadBlock convert between the 64-bit
        // value and the eight bytes OpenSSL sees.
        ASSERT_EQ(des.EncryptBlock(block), LoadBlock(out)) << "key text #" << i;
        ASSERT_EQ(des.DecryptBlock(LoadBlock(out)), block);
    }
}

TEST(DesAgainstOpenSsl, EncryptDataIsEcbOverTheLengthPrefixedBuffer) {
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        Bytes data(1 + rng() % 50);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const Bytes sealed = EncryptData(data, "^%");

        // A 4-byte length prefix plus the data, rounded up to whole blocks: 5 data bytes give 9,
        // which rounds to 16.
        Bytes buffer((4 + data.size() + 7) / 8 * 8, 0);
        // The length prefix is little-endian: byte b holds bits 8b to 8b+7.
        for (int b = 0; b < 4; ++b) buffer[b] = static_cast<std::uint8_t>(data.size() >> (8 * b));
        std::copy(data.begin(), data.end(), buffer.begin() + 4);
        // This is the key derived from "^%": 0x5E bit-reversed is 0x7A, 0x25 bit-reversed is 0xA4,
        // and the rest are zero.
        DES_cblock key = {0x7A, 0xA4, 0, 0, 0, 0, 0, 0};
        DES_key_schedule schedule;
        DES_set_key_unchecked(&key, &schedule);
        // Plain ECB: each 8-byte block is encrypted on its own, with no chaining.
        for (std::size_t off = 0; off < buffer.size(); off += 8) {
            DES_cblock out;
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(&buffer[off]), &out, &schedule, DES_ENCRYPT);
            std::memcpy(&buffer[off], out, 8);
        }
        // The buffer was zero-filled, so this exact match requires EncryptData to pad with zero
        // bytes.
        ASSERT_EQ(sealed, buffer);
    }
}

}  // namespace
}  // namespace qorvex::support
