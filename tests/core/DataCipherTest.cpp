#include "support/DataCipher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/Bytes.h"
#include "support/Des.h"

namespace qorvex::support {
namespace {

std::array<std::uint8_t, 8> Key64(std::uint64_t v) {
    std::array<std::uint8_t, 8> k;
    StoreBlock(v, k.data());
    return k;
}

Bytes Hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Published DES known answers: the worked example, the "Now is t" vector
// and entries of the NBS validation tables (variable plaintext, variable key,
// S-box and permutation tests).
TEST(Des, KnownAnswers) {
    static const struct {
        std::uint64_t key, plain, cipher;
    } kCases[] = {
        {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},
        {0x0123456789ABCDEF, 0x4E6F772069732074, 0x3FA40E8A984D4815},
        {0x0E329232EA6D0D73, 0x8787878787878787, 0x0000000000000000},
        {0x0101010101010101, 0x8000000000000000, 0x95F8A5E5DD31D900},
        {0x0101010101010101, 0x0000000000000001, 0x166B40B44ABA4BD6},
        {0x8001010101010101, 0x0000000000000000, 0x95A8D72813DAA94D},
        {0x0101010101010180, 0x0000000000000000, 0x9CC62DF43B6EED74},
        {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
        {0x0131D9619DC1376E, 0x5CD54CA83DEF57DA, 0x7A389D10354BD271},
        {0x1C587F1C13924FEF, 0x305532286D6F295A, 0x63FAC0D034D9F793},
        {0x1046913489980131, 0x0000000000000000, 0x88D55E54F54C97B4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key << " " << c.plain);
        const Des des(Key64(c.key));
        EXPECT_EQ(des.EncryptBlock(c.plain), c.cipher);
        EXPECT_EQ(des.DecryptBlock(c.cipher), c.plain);
    }
}

TEST(Des, ParityBitsOfTheKeyAreIgnored) {
    const Des a(Key64(0x133457799BBCDFF1));
    const Des b(Key64(0x133457799BBCDFF1 ^ 0x0101010101010101));
    EXPECT_EQ(a.EncryptBlock(0x0123456789ABCDEF), b.EncryptBlock(0x0123456789ABCDEF));
}

TEST(DesKeyFromText, FoldsThenReversesBitsOfEachByte) {
    static const struct {
        std::string_view keyText;
        std::uint64_t key;
    } kCases[] = {
        {"", 0},
        // '^' = 0x5E reversed is 0x7A, '%' = 0x25 reversed is 0xA4.
        {"^%", 0x7AA4000000000000},
        {"\x01", 0x8000000000000000},
        // The ninth byte folds onto the first: 0x01 ^ 0x03 = 0x02, reversed 0x40.
        {"\x01" "bcdefgh" "\x03", 0x4046C626A666E616},
        {std::string_view("^%\0zz", 5), 0x7AA4000000000000},  // bytes after a zero do not count
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.keyText)));
        EXPECT_EQ(LoadBlock(DesKeyFromText(c.keyText).data()), c.key);
    }
}

// RFC 6229 keystreams (offsets 0 and 16, and 240 and 256 for the long key).
TEST(Rc4, Rfc6229Keystreams) {
    static const struct {
        const char* key;
        std::size_t offset;
        const char* stream;
    } kCases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
        {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.key << " @" << c.offset);
        const Bytes out = Rc4Apply(Hex(c.key), Bytes(c.offset + 16, 0));
        EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(c.offset), out.end()), Hex(c.stream));
    }
}

TEST(DataCipher, StreamAlgorithmIsRc4OfTheKeyText) {
    const Bytes data = ToBytes("café server");
    const Bytes viaData = EncryptData(data, "key\0ignored", kStreamAlgorithm);
    EXPECT_EQ(viaData, Rc4Apply(AsBytes("key"), data));
    EXPECT_EQ(DecryptData(viaData, "key", kStreamAlgorithm), data);
    EXPECT_TRUE(EncryptData({}, "key", kStreamAlgorithm).empty());
    // Empty key: no key scheduling, the identity permutation's keystream
    // starts 02 05 07 (worked by hand from the generator's steps).
    EXPECT_EQ(EncryptData(Bytes(3, 0), "", kStreamAlgorithm), (Bytes{2, 5, 7}));
}

TEST(DataCipher, BlockOutputLengthIsLengthPrefixRoundedUpToEight) {
    static const struct {
        std::size_t input, output;
    } kCases[] = {{0, 0}, {1, 8}, {4, 8}, {5, 16}, {12, 16}, {13, 24}, {100, 104}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(EncryptData(Bytes(c.input, 'x'), "^%").size(), c.output);
    }
}

TEST(DataCipher, BlockRoundTripForEveryShortLength) {
    std::mt19937 rng(7);
    for (std::size_t length = 1; length <= 64; ++length) {
        Bytes data(length);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        SCOPED_TRACE(length);
        EXPECT_EQ(DecryptData(EncryptData(data, "^%"), "^%"), data);
    }
}

TEST(DataCipher, AnyAlgorithmNumberButTwoMeansTheBlockAlgorithm) {
    const Bytes data = ToBytes("password");
    const Bytes expected = EncryptData(data, "^%");
    for (int algorithm : {-1, 0, 1, 3, 100}) {
        SCOPED_TRACE(algorithm);
        EXPECT_EQ(EncryptData(data, "^%", algorithm), expected);
        EXPECT_EQ(DecryptData(expected, "^%", algorithm), data);
    }
}

TEST(DataCipher, WrongKeyYieldsEmpty) {
    std::mt19937 rng(3);
    for (int i = 0; i < 500; ++i) {
        Bytes data(1 + rng() % 40);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const Bytes sealed = EncryptData(data, "^%");
        ASSERT_TRUE(DecryptData(sealed, "^&").empty());
        ASSERT_TRUE(DecryptData(sealed, "_%").empty());
    }
}

TEST(DataCipher, KeysThatFoldAlikeAreTheSameKey) {
    const Bytes data = ToBytes("same key");
    // 0xDE differs from '^' (0x5E) only in the bit that becomes a parity bit.
    EXPECT_EQ(EncryptData(data, "\xDE%"), EncryptData(data, "^%"));
    EXPECT_EQ(EncryptData(data, "^\xA5"), EncryptData(data, "^%"));
    // Sixteen bytes whose halves repeat fold to eight zero bytes.
    EXPECT_EQ(EncryptData(data, "qorvex!!qorvex!!"), EncryptData(data, ""));
    EXPECT_NE(EncryptData(data, "qorvex!!qorvex!?"), EncryptData(data, ""));
}

// Builds a decrypted buffer by hand, so each rule of the length check is
// exercised on its own, then encrypts it block by block.
Bytes SealRaw(std::int32_t length, std::size_t totalSize) {
    Bytes buffer(totalSize, 'd');
    const auto raw = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<std::uint8_t>(raw >> (8 * i));
    const Des des(DesKeyFromText("^%"));
    for (std::size_t off = 0; off < totalSize; off += 8) {
        StoreBlock(des.EncryptBlock(LoadBlock(&buffer[off])), &buffer[off]);
    }
    return buffer;
}

TEST(DataCipher, DecryptChecksTheLengthPrefix) {
    static const struct {
        std::int32_t length;
        std::size_t total;
        std::size_t expected;  // bytes returned, 0 for invalid
    } kCases[] = {
        {1, 8, 1},   {4, 8, 4},    {5, 16, 5},   {12, 16, 12}, {13, 24, 13},
        {0, 8, 0},   {-1, 8, 0},   {5, 8, 0},    // longer than the buffer holds
        {4, 16, 0},  // buffer longer than needed
        {-2147483647 - 1, 8, 0},  {2147483647, 8, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.length << "/" << c.total);
        EXPECT_EQ(DecryptData(SealRaw(c.length, c.total), "^%"), Bytes(c.expected, 'd'));
    }
    // Not a whole number of blocks: nothing is decrypted.
    EXPECT_TRUE(DecryptData(Bytes(12, 0), "^%").empty());
    EXPECT_TRUE(DecryptData({}, "^%").empty());
}

}  // namespace
}  // namespace qorvex::support
