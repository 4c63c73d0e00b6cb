#include "webservice/webserver/ConnectionGate.h"

namespace qorvex::webserver {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

}  // namespace

bool ConnectionGate::Enter(std::uint32_t address) {
    // Told to close, and let go, once the lock is released: a connection
    // whose last owner this is must be able to Leave.
    std::vector<std::shared_ptr<Evictable>> evicted;
    bool admitted = false;
    {
        std::lock_guard lock(mutex_);
        admitted = Admit(address, evicted);
    }
    for (const std::shared_ptr<Evictable>& connection : evicted) connection->Evict();
    return admitted;
}

bool ConnectionGate::Admit(std::uint32_t address, std::vector<std::shared_ptr<Evictable>>& evicted) {
    const bool loopback = address == kLoopback;
    if (!loopback) {
        const auto it = byAddress_.find(address);
        if (it != byAddress_.end() && it->second >= limits_.perAddress) return false;
    }
    const std::size_t reserve = limits_.loopbackReserve < limits_.total ? limits_.loopbackReserve : 0;
    const std::size_t limit = loopback ? limits_.total : limits_.total - reserve;
    // The longest waiting idle connections make room, one at a time.
    while (open_ >= limit) {
        if (idle_.empty()) return false;
        const auto oldest = idle_.begin();
        const IdleTicket ticket = oldest->first;
        const Idle idle = oldest->second;
        idle_.erase(oldest);
        // One that is going away at this moment leaves by itself and is
        // counted out then.
        std::shared_ptr<Evictable> connection = idle.connection.lock();
        if (!connection) continue;
        evicted_.insert(ticket);
        Release(idle.address);
        ++evictedCount_;
        evicted.push_back(std::move(connection));
    }
    if (!loopback) ++byAddress_[address];
    ++open_;
    return true;
}

ConnectionGate::IdleTicket ConnectionGate::MarkIdle(std::uint32_t address, std::weak_ptr<Evictable> connection) {
    std::lock_guard lock(mutex_);
    const IdleTicket ticket = nextTicket_++;
    idle_.emplace(ticket, Idle{address, std::move(connection)});
    return ticket;
}

bool ConnectionGate::MarkBusy(IdleTicket ticket) {
    std::lock_guard lock(mutex_);
    return idle_.erase(ticket) > 0 || !evicted_.contains(ticket);
}

void ConnectionGate::Leave(std::uint32_t address, IdleTicket ticket) {
    std::lock_guard lock(mutex_);
    if (ticket != 0) {
        idle_.erase(ticket);
        if (evicted_.erase(ticket) > 0) return;
    }
    Release(address);
}

void ConnectionGate::Release(std::uint32_t address) {
    if (open_ > 0) --open_;
    if (address == kLoopback) return;
    const auto it = byAddress_.find(address);
    if (it == byAddress_.end()) return;
    // Addresses that have gone are forgotten, so the map holds only the
    // clients that are connected now.
    if (--it->second == 0) byAddress_.erase(it);
}

std::size_t ConnectionGate::Open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::size_t ConnectionGate::Evicted() const {
    std::lock_guard lock(mutex_);
    return evictedCount_;
}

}  // namespace qorvex::webserver
