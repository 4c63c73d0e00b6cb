#include "webservice/LanAddress.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdint>

#include "webservice/LanAddressRules.h"

namespace qorvex::webservice {
namespace {

// Room for the count and 255 rows; the buffer grows to whatever the
// platform says it needs, so a machine with more addresses is read whole
// instead of being written past the end of a fixed record.
constexpr ULONG kInitialTableBytes = 4 + 255 * sizeof(MIB_IPADDRROW);

}  // namespace

std::vector<std::string> ListLocalAddresses() {
    std::vector<std::uint32_t> rows;
    // DWORD elements keep the table aligned for its 32-bit fields.
    std::vector<DWORD> buffer(kInitialTableBytes / sizeof(DWORD) + 1);
    ULONG size = 0;
    // First query: only the size the table needs (sorted, as asked for
    // here; the order of this call's rows is never used).
    GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, TRUE);
    // The table can grow between two calls (an adapter coming up): ask
    // again with the larger size a few times before giving up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (size / sizeof(DWORD) + 1 > buffer.size()) buffer.resize(size / sizeof(DWORD) + 1);
        size = static_cast<ULONG>(buffer.size() * sizeof(DWORD));
        const DWORD status = GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, FALSE);
        if (status == ERROR_INSUFFICIENT_BUFFER) continue;
        if (status != NO_ERROR) break;
        const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) rows.push_back(table->table[i].dwAddr);
        break;
    }
    return AddressListFromRows(rows);
}

std::string FindLanAddress() { return ChooseLanAddress(ListLocalAddresses()); }

}  // namespace qorvex::webservice
