#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qorvex::webservice {

// The dotted text of an IPv4 address as the platform's address table holds
// it: the four bytes in memory order (network order, first octet first),
// each in decimal without leading zeros. C0 A8 01 01 in memory: 192.168.1.1.
std::string Ipv4ToText(std::uint32_t address);

// The address list of the table's rows, given their address fields in the
// table's own order: one text per row, last row first.
std::vector<std::string> AddressListFromRows(std::span<const std::uint32_t> rowAddresses);

// The first entry, in list order, whose first seven bytes are "192.168";
// empty text when none is.
std::string ChooseLanAddress(const std::vector<std::string>& addresses);

}  // namespace qorvex::webservice
