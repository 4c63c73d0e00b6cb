// The saved password's format must never drift: values written by earlier
// installations have to keep loading. The expected texts were produced
// independently with the openssl command line (DES-ECB, key 7AA4000000000000,
// the length-prefixed zero-padded buffer) and base64.
#include <gtest/gtest.h>

#include <string>

#include "app/Base64.h"
#include "support/Bytes.h"
#include "support/DataCipher.h"

namespace qorvex {
namespace {

constexpr char kPasswordKey[] = "^%";

TEST(StoredPassword, PinnedValues) {
    static const struct {
        const char* name;
        std::string password;  // GBK bytes
        const char* stored;
    } kCases[] = {
        {"ascii", "qorvex123", "aglzRiK8yy/Ghere95kc2w=="},
        {"gbk", "\xcd\xf8\xb0\xc9\xc3\xdc\xc2\xeb", "Ts4VivGHog7l+4AtADfU7Q=="},  // 网吧密码
        {"one byte", "a", "p85Q7k6Yvz8="},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::Base64Encode(support::EncryptData(AsBytes(c.password), kPasswordKey)), c.stored);
        EXPECT_EQ(BytesToText(support::DecryptData(app::Base64Decode(AsBytes(c.stored)), kPasswordKey)),
                  c.password);
    }
}

TEST(StoredPassword, StoredLengthFollowsPasswordLength) {
    // 1-4 bytes: one block, 12 characters ending in one "=";
    // 5-12 bytes: two blocks, 24 characters ending in two.
    for (std::size_t length = 1; length <= 12; ++length) {
        SCOPED_TRACE(length);
        const std::string stored =
            app::Base64Encode(support::EncryptData(Bytes(length, 'p'), kPasswordKey));
        if (length <= 4) {
            EXPECT_EQ(stored.size(), 12u);
            EXPECT_EQ(stored.find('='), 11u);
        } else {
            EXPECT_EQ(stored.size(), 24u);
            EXPECT_EQ(stored.find('='), 22u);
        }
    }
}

TEST(StoredPassword, LoadsDespiteSpacesLineBreaksAndMissingPadding) {
    const std::string stored = "Ts4VivGHog7l+4AtADfU7Q==";
    for (const std::string& variant :
         {std::string("Ts4V ivGH og7l +4At ADfU 7Q=="), std::string("Ts4VivGHog7l\r\n+4AtADfU7Q=="),
          std::string("Ts4VivGHog7l+4AtADfU7Q"), std::string(" Ts4VivGHog7l+4AtADfU7Q= ")}) {
        SCOPED_TRACE(variant);
        EXPECT_EQ(support::DecryptData(app::Base64Decode(AsBytes(variant)), kPasswordKey),
                  support::DecryptData(app::Base64Decode(AsBytes(stored)), kPasswordKey));
    }
    // Cut short, the value is no longer whole blocks and loads nothing.
    EXPECT_TRUE(support::DecryptData(app::Base64Decode(AsBytes("Ts4VivGHog7l+4At")), kPasswordKey).empty());
}

}  // namespace
}  // namespace qorvex
