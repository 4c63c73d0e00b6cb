#include "webservice/webserver/ConnectionGate.h"

#include <gtest/gtest.h>

namespace qorvex::webserver {
namespace {

TEST(ConnectionGate, TotalAndPerAddressWithLoopbackExempt) {
    constexpr std::uint32_t kLoopback = 0x7F000001;
    constexpr std::uint32_t kOther = 0x7F000002;
    constexpr std::uint32_t kLan = 0xC0A80105;
    ConnectionGate gate(10, 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(gate.Enter(kOther));
    EXPECT_FALSE(gate.Enter(kOther)) << "the fourth from one address";
    EXPECT_TRUE(gate.Enter(kLan)) << "another address is not affected";
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(gate.Enter(kLoopback)) << "127.0.0.1 is held to the total only";
    EXPECT_EQ(gate.Open(), 10u);
    EXPECT_FALSE(gate.Enter(kLoopback)) << "the total holds for everyone";
    EXPECT_FALSE(gate.Enter(0xC0A80106));
    gate.Leave(kOther);
    EXPECT_TRUE(gate.Enter(kOther)) << "a closed connection makes room";
    for (int i = 0; i < 6; ++i) gate.Leave(kLoopback);
    for (int i = 0; i < 3; ++i) gate.Leave(kOther);
    gate.Leave(kLan);
    EXPECT_EQ(gate.Open(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(gate.Enter(kOther)) << "counts are back to nothing";
}

}  // namespace
}  // namespace qorvex::webserver
