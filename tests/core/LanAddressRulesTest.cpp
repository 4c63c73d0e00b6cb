/*
 * Tests turning address-table rows into dotted text and choosing a LAN address. Row builds each
 * stored 32-bit value from octets in memory order, and Ipv4ToText prints those bytes in the same
 * order. AddressListFromRows lists the rows' texts starting from the last row, and
 * ChooseLanAddress takes the first listed text whose first seven bytes are "192.168". With several
 * LAN rows, the latest row therefore wins.
 */
#include "webservice/LanAddressRules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qorvex::webservice {
namespace {

// A row's address field as the platform stores it: the octets in memory
// order, whatever the host's byte order.
std::uint32_t Row(unsigned a, unsigned b, unsigned c, unsigned d) {
    const std::array<unsigned char, 4> octets = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                                 static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t value;
    // memcpy lays the octets out in memory order, so the value holds the same bytes on little- and
    // big-endian hosts, where building it with shifts would not.
    std::memcpy(&value, octets.data(), sizeof value);
    return value;
}

TEST(Ipv4ToText, OctetsInMemoryOrderWithoutLeadingZeros) {
    static const struct {
        std::uint32_t address;
        const char* text;
    } kCases[] = {
        {Row(192, 168, 1, 1), "192.168.1.1"},
        {Row(192, 168, 1, 5), "192.168.1.5"},
        {Row(10, 0, 0, 5), "10.0.0.5"},
        {Row(0, 0, 0, 0), "0.0.0.0"},
        {Row(255, 255, 255, 255), "255.255.255.255"},
        {Row(127, 0, 0, 1), "127.0.0.1"},
        {Row(1, 20, 100, 200), "1.20.100.200"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Ipv4ToText(c.address), c.text);
    }
}

TEST(LanAddress, ChoiceOverTableRows) {
    static const struct {
        const char* name;
        std::vector<std::uint32_t> rows;  // in the platform's order
        const char* chosen;
    } kCases[] = {
        {"no rows", {}, ""},
        {"loopback and 10.x only", {Row(127, 0, 0, 1), Row(10, 0, 0, 5)}, ""},
        {"172.16/12 never qualifies", {Row(172, 16, 0, 1), Row(127, 0, 0, 1)}, ""},
        {"one LAN address", {Row(127, 0, 0, 1), Row(192, 168, 3, 7)}, "192.168.3.7"},
        {"two LAN addresses: the last row's", {Row(192, 168, 0, 10), Row(192, 168, 56, 1)}, "192.168.56.1"},
        {"last row first even with others after it",
         {Row(192, 168, 0, 10), Row(192, 168, 56, 1), Row(127, 0, 0, 1)}, "192.168.56.1"},
        {"192.16.8.1 is not 192.168", {Row(192, 16, 8, 1)}, ""},
        {"192.16.8.1 skipped for a real one", {Row(192, 168, 9, 9), Row(192, 16, 8, 1)}, "192.168.9.9"},
        {"192.169 does not match", {Row(192, 169, 1, 1)}, ""},
        {"no leading zeros", {Row(192, 168, 1, 5)}, "192.168.1.5"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> list = AddressListFromRows(c.rows);
        ASSERT_EQ(list.size(), c.rows.size());
        // The list is the rows reversed: with rows r0, r1, r2, list[0] is r2's text and list[2] is
        // r0's.
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i], Ipv4ToText(c.rows[c.rows.size() - 1 - i])) << "list starts with the last row";
        }
        EXPECT_EQ(ChooseLanAddress(list), c.chosen);
    }
}

// The check is on bytes, not parsed octets. "192.1680" passes because it starts with "192.168",
// "192.16" is too short, and a leading space moves the prefix.
TEST(LanAddress, PrefixIsTheFirstSevenBytes) {
    static const struct {
        const char* text;
        bool qualifies;
    } kCases[] = {
        {"192.168.0.1", true}, {"192.168", true},   {"192.16", false},
        {"192.1680", true},    {"", false},         {" 192.168.1.1", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ChooseLanAddress({c.text}), c.qualifies ? c.text : "");
    }
}

}  // namespace
}  // namespace qorvex::webservice
