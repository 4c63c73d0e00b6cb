#include "webservice/LanAddressRules.h"

#include <cstring>

namespace qorvex::webservice {

std::string Ipv4ToText(std::uint32_t address) {
    unsigned char octets[4];
    std::memcpy(octets, &address, sizeof octets);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) text += '.';
        text += std::to_string(octets[i]);
    }
    return text;
}

std::vector<std::string> AddressListFromRows(std::span<const std::uint32_t> rowAddresses) {
    std::vector<std::string> list;
    list.reserve(rowAddresses.size());
    for (auto row = rowAddresses.rbegin(); row != rowAddresses.rend(); ++row) list.push_back(Ipv4ToText(*row));
    return list;
}

std::string ChooseLanAddress(const std::vector<std::string>& addresses) {
    // A byte prefix test, not a network test: "192.16.8.1" fails at its
    // seventh byte, and only the 192.168.0.0/16 range ever qualifies.
    constexpr std::string_view kPrefix = "192.168";
    for (const std::string& address : addresses) {
        if (address.compare(0, kPrefix.size(), kPrefix) == 0) return address;
    }
    return {};
}

}  // namespace qorvex::webservice
