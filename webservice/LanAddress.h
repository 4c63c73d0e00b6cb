#pragma once

#include <string>
#include <vector>

namespace qorvex::webservice {

// The machine's IPv4 interface addresses as dotted texts, one per row of the
// platform's address table in its own (unsorted) order, last row first.
// Empty when the table cannot be read.
std::vector<std::string> ListLocalAddresses();

// The server's LAN address for the café's client program: the first address
// of ListLocalAddresses that begins with "192.168", or empty text.
std::string FindLanAddress();

}  // namespace qorvex::webservice
