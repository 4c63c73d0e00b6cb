#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace qorvex::webserver {

// A connection the gate may close to make room for a new one: one that
// waits for the first byte of a request, and so is in the middle of
// nothing.
class Evictable {
public:
    // Called from any thread (the one admitting the newcomer): it may only
    // ask the connection's own thread to close it, never close it there.
    virtual void Evict() = 0;

protected:
    ~Evictable() = default;
};

struct GateLimits {
    std::size_t total = 4096;          // in all
    std::size_t perAddress = 64;       // from one client address, except 127.0.0.1
    std::size_t loopbackReserve = 64;  // of the total, only 127.0.0.1 may use these
};

// Counts the open connections, in all and per client address, and says
// whether one more may be served. A client that opens connections by the
// hundred cannot take the server from everyone else, and the server PC
// itself (127.0.0.1: the program's probe, a browser on that PC) always
// finds room in a reserve of its own. When the connections are all taken,
// the one that has waited longest for its next request is closed to make
// room before a newcomer is refused. Safe to use from every I/O thread.
class ConnectionGate {
public:
    explicit ConnectionGate(GateLimits limits) : limits_(limits) {}
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // Marks the waits of idle connections; 0 is none.
    using IdleTicket = std::uint64_t;

    // An IPv4 address in host order (127.0.0.1 is 0x7F000001). True when
    // the connection is counted and may be served; each admitted one is
    // given back with Leave.
    bool Enter(std::uint32_t address);

    // The connection waits for the first byte of a request: it may be
    // evicted from now on, until MarkBusy.
    IdleTicket MarkIdle(std::uint32_t address, std::weak_ptr<Evictable> connection);
    // It has work again. False when it was evicted meanwhile: it must close.
    bool MarkBusy(IdleTicket ticket);

    // The connection is gone; `ticket` its last idle mark (0 for none). An
    // evicted connection's place went to another one already.
    void Leave(std::uint32_t address, IdleTicket ticket = 0);

    std::size_t Open() const;
    std::size_t Evicted() const;

private:
    struct Idle {
        std::uint32_t address;
        std::weak_ptr<Evictable> connection;
    };
    bool Admit(std::uint32_t address, std::vector<std::shared_ptr<Evictable>>& evicted);
    void Release(std::uint32_t address);

    const GateLimits limits_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::unordered_map<std::uint32_t, std::size_t> byAddress_;
    IdleTicket nextTicket_ = 1;
    std::map<IdleTicket, Idle> idle_;  // the oldest wait first
    std::set<IdleTicket> evicted_;     // until their connections Leave
    std::size_t evictedCount_ = 0;
};

}  // namespace qorvex::webserver
