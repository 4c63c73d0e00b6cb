#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace qorvex::webserver {

// Counts the open connections, in all and per client address, and says
// whether one more may be served. A client that opens connections by the
// hundred cannot take the server from everyone else; the server PC itself
// (127.0.0.1: the program's probe, a browser on that PC) is held only to
// the total. Safe to use from every I/O thread.
class ConnectionGate {
public:
    ConnectionGate(std::size_t total, std::size_t perAddress) : total_(total), perAddress_(perAddress) {}
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // An IPv4 address in host order (127.0.0.1 is 0x7F000001). True when
    // the connection is counted and may be served; each admitted one is
    // given back with Leave.
    bool Enter(std::uint32_t address);
    void Leave(std::uint32_t address);

    std::size_t Open() const;

private:
    const std::size_t total_;
    const std::size_t perAddress_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::unordered_map<std::uint32_t, std::size_t> byAddress_;
};

}  // namespace qorvex::webserver
