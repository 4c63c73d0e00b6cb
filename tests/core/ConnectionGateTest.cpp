#include "webservice/webserver/ConnectionGate.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qorvex::webserver {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint32_t kOther = 0x7F000002;
constexpr std::uint32_t kLan = 0xC0A80105;

// A connection as the gate sees it: how often it was told to close.
struct FakeConnection : Evictable {
    void Evict() override { ++evictions; }
    int evictions = 0;
};

TEST(ConnectionGate, TotalPerAddressAndTheLoopbackReserve) {
    ConnectionGate gate({.total = 10, .perAddress = 3, .loopbackReserve = 2});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(gate.Enter(kOther));
    EXPECT_FALSE(gate.Enter(kOther)) << "the fourth from one address";
    EXPECT_TRUE(gate.Enter(kLan)) << "another address is not affected";
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(gate.Enter(0xC0A80110 + i));
    EXPECT_EQ(gate.Open(), 8u);
    EXPECT_FALSE(gate.Enter(0xC0A80120)) << "the last two are 127.0.0.1's";
    EXPECT_TRUE(gate.Enter(kLoopback));
    EXPECT_TRUE(gate.Enter(kLoopback));
    EXPECT_FALSE(gate.Enter(kLoopback)) << "the total holds for 127.0.0.1 too";
    gate.Leave(kOther);
    EXPECT_FALSE(gate.Enter(kLan)) << "a place in the reserve is not a client's";
    EXPECT_TRUE(gate.Enter(kLoopback));
    for (int i = 0; i < 3; ++i) gate.Leave(kLoopback);
    EXPECT_TRUE(gate.Enter(kOther)) << "a closed connection makes room";
    for (int i = 0; i < 3; ++i) gate.Leave(kOther);
    gate.Leave(kLan);
    for (int i = 0; i < 4; ++i) gate.Leave(0xC0A80110 + i);
    EXPECT_EQ(gate.Open(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(gate.Enter(kOther)) << "counts are back to nothing";
}

// When everything is taken, the connection that has waited longest for
// its next request makes room; one in the middle of a request or an
// answer never does.
TEST(ConnectionGate, TheLongestIdleMakesRoomAndNothingBusyDoes) {
    ConnectionGate gate({.total = 4, .perAddress = 4, .loopbackReserve = 1});
    std::vector<std::shared_ptr<FakeConnection>> held;
    std::vector<ConnectionGate::IdleTicket> tickets;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(gate.Enter(kLan));
        held.push_back(std::make_shared<FakeConnection>());
        tickets.push_back(gate.MarkIdle(kLan, held.back()));
    }
    // The second one has a request under way now; the first waits longest.
    ASSERT_TRUE(gate.MarkBusy(tickets[1]));

    EXPECT_TRUE(gate.Enter(kOther)) << "room made";
    EXPECT_EQ(held[0]->evictions, 1);
    EXPECT_EQ(held[1]->evictions + held[2]->evictions, 0);
    EXPECT_FALSE(gate.MarkBusy(tickets[0])) << "it was evicted: its request is not taken up";
    gate.Leave(kLan, tickets[0]);  // its place went to the newcomer already
    EXPECT_EQ(gate.Open(), 3u);

    EXPECT_TRUE(gate.Enter(kOther));
    EXPECT_EQ(held[2]->evictions, 1);
    gate.Leave(kLan, tickets[2]);
    EXPECT_FALSE(gate.Enter(kOther)) << "only the busy one is left besides the newcomers: refused";
    EXPECT_EQ(held[1]->evictions, 0);

    // The reserve: 127.0.0.1 finds its place, and makes room the same way.
    EXPECT_TRUE(gate.Enter(kLoopback));
    const auto waiting = std::make_shared<FakeConnection>();
    const auto ticket = gate.MarkIdle(kLoopback, waiting);
    EXPECT_TRUE(gate.Enter(kLoopback));
    EXPECT_EQ(waiting->evictions, 1);
    gate.Leave(kLoopback, ticket);
    EXPECT_EQ(gate.Evicted(), 3u);
    EXPECT_EQ(gate.Open(), 4u);
}

// A connection that goes while idle leaves its wait behind it; one that
// is going away as room is made is passed over and counted out by its own
// Leave.
TEST(ConnectionGate, ConnectionsThatGoAreNeverEvicted) {
    ConnectionGate gate({.total = 2, .perAddress = 2, .loopbackReserve = 0});
    auto first = std::make_shared<FakeConnection>();
    auto second = std::make_shared<FakeConnection>();
    ASSERT_TRUE(gate.Enter(kLan));
    const auto firstTicket = gate.MarkIdle(kLan, first);
    ASSERT_TRUE(gate.Enter(kLan));
    const auto secondTicket = gate.MarkIdle(kLan, second);

    gate.Leave(kLan, firstTicket);  // closed by its own idle time
    first.reset();
    EXPECT_TRUE(gate.Enter(kOther));
    EXPECT_EQ(second->evictions, 0) << "a free place was there";

    std::weak_ptr<FakeConnection> dying = second;
    second.reset();  // its last owner went; its Leave is on the way
    EXPECT_FALSE(gate.Enter(kOther)) << "nothing to evict";
    gate.Leave(kLan, secondTicket);
    EXPECT_TRUE(gate.Enter(kOther));
    EXPECT_EQ(gate.Evicted(), 0u);
}

}  // namespace
}  // namespace qorvex::webserver
