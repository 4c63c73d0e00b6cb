/*
 * Checks that the digest routines agree. DigestText over a whole buffer must match the RFC 1321
 * (MD5) test suite. DigestHasher, fed the same bytes in random pieces, must finish with the same
 * text. DigestFileText, reading a temporary file, must equal DigestText of the bytes written
 * there. The DigestFileTextTest fixture gives each of its tests a private temporary folder,
 * cleared before and after the test, into which Write puts the files.
 */
#include "support/Digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "support/Bytes.h"

namespace qorvex::support {
namespace {

TEST(DigestText, Rfc1321TestSuite) {
    static const struct {
        const char* input;
        const char* digest;
    } kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(DigestText(AsBytes(c.input)), c.digest);
    }
}

TEST(DigestText, ZeroBytesAreHashedLikeAnyOther) {
    // Three 0x00 bytes: a routine that stopped at a NUL would hash fewer bytes and give a
    // different text.
    const Bytes zeros(3, 0);
    EXPECT_EQ(DigestText(zeros), "693e9af84d3dfcc71e640e005bdc5e2e");
}

// Padding lands differently around the 56- and 64-byte marks; every way of
// cutting the input must give the digest of the whole.
TEST(DigestHasher, ResultDoesNotDependOnHowInputIsCut) {
    // A fixed seed makes the data and the cut points repeat on every run.
    std::mt19937 rng(1321);
    // The sizes straddle the 55/56 bytes where the length field stops fitting in the last block,
    // the 64-byte block edge, and the same marks in a second block.
    for (std::size_t size : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u}) {
        Bytes data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const std::string whole = DigestText(data);
        for (int trial = 0; trial < 20; ++trial) {
            DigestHasher hasher;
            std::size_t off = 0;
            hasher.Update({});  // an empty piece, with and without bytes pending
            while (off < size) {
                // rng() % 70 gives pieces from 0 to 69 bytes, some spanning a 64-byte block. min
                // keeps the last piece inside the data.
                std::size_t piece = std::min<std::size_t>(size - off, rng() % 70);
                hasher.Update(ByteSpan(data.data() + off, piece));
                off += piece;
                // Piece lengths divisible by three, zero included, are followed by an extra empty
                // Update to check that empty input mid-stream changes nothing.
                if (piece % 3 == 0) hasher.Update({});
            }
            SCOPED_TRACE(size);
            // ASSERT ends the whole test at the first mismatch, so one broken size does not report
            // twenty failures.
            ASSERT_EQ(hasher.FinishText(), whole);
        }
    }
}

class DigestFileTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "qorvex-digest-";
        name += test->name();
        // The folder is named after the test, so tests never share files. remove_all first clears
        // anything left by an earlier run.
        dir_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const Bytes& data) {
        const std::string path = (dir_ / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            // The zero-size case writes nothing and leaves an empty file.
            if (!data.empty()) {
                EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
            }
            std::fclose(f);
        }
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(DigestFileTextTest, EqualsWholeBytesAcrossChunkBoundaries) {
    std::mt19937 rng(46);
    const std::size_t k = kDigestChunkSize;
    // The sizes sit around the 64-byte block and around kDigestChunkSize, including 2k+7, which
    // ends in a partial third chunk.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                             k - 1, k, k + 1, 2 * k + 7}) {
        SCOPED_TRACE(size);
        Bytes data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const std::string path = Write("f" + std::to_string(size), data);
        const std::optional<std::string> fromFile = DigestFileText(path);
        ASSERT_TRUE(fromFile.has_value());
        EXPECT_EQ(*fromFile, DigestText(data));
    }
}

TEST_F(DigestFileTextTest, MissingFileHasNoDigest) {
    EXPECT_FALSE(DigestFileText((dir_ / "absent.bin").string()).has_value());
    // A folder path must give no value at all, not the digest of an empty read.
    EXPECT_FALSE(DigestFileText(dir_.string()).has_value()) << "a folder is not a file";
}

}  // namespace
}  // namespace qorvex::support
