#include "app/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/Bytes.h"

namespace qorvex::app {
namespace {

TEST(Base64Encode, Rfc4648Vectors) {
    static const struct {
        const char* plain;
        const char* encoded;
    } kCases[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(Base64Encode(AsBytes(c.plain)), c.encoded);
        EXPECT_EQ(BytesToString(Base64Decode(AsBytes(c.encoded))), c.plain);
    }
}

TEST(Base64Decode, LenientForms) {
    static const struct {
        const char* name;
        std::string text;
        std::string expected;
    } kCases[] = {
        {"padded", "QQ==", "A"},
        {"unpadded", "QQ", "A"},
        {"one pad missing", "QQ=", "A"},
        {"spaces anywhere", " Zm 9v YmFy ", "foobar"},
        {"CR LF pairs", "Zm9v\r\nYmFy\r\n", "foobar"},
        {"space inside a CR LF pair", "Zm9v\r \nYmFy", "foobar"},
        // A lone LF is not removed: it ends its group at once, which then
        // repeats the previous group, and shifts the rest out of step.
        {"lone LF", "Zm9v\nYmFy", "foofoo"},
        {"empty", "", ""},
        {"only padding", "====", ""},
        // An invalid character in an earlier group: the group is emitted
        // with the slots it did not read still holding the group before's
        // values ("QUJD" = "ABC" leaves 16,20,9,3; "R" replaces the first).
        {"stale slots", "QUJDR*AAZm9v", "ABCEBCfoo"},
        // The last group stopping at its first character drops four bytes.
        {"last group stops at once", "QUJD*AAA", "AB"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BytesToString(Base64Decode(AsBytes(c.text))), c.expected);
    }
}

TEST(Base64, RoundTripOfRandomBytes) {
    std::mt19937 rng(4648);
    for (std::size_t length = 0; length <= 100; ++length) {
        Bytes data(length);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const std::string text = Base64Encode(data);
        SCOPED_TRACE(length);
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(Base64Decode(AsBytes(text)), data);
    }
}

}  // namespace
}  // namespace qorvex::app
