#include "webservice/webserver/ConnectionGate.h"

namespace qorvex::webserver {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

}  // namespace

bool ConnectionGate::Enter(std::uint32_t address) {
    std::lock_guard lock(mutex_);
    if (open_ >= total_) return false;
    if (address != kLoopback) {
        std::size_t& count = byAddress_[address];
        if (count >= perAddress_) return false;
        ++count;
    }
    ++open_;
    return true;
}

void ConnectionGate::Leave(std::uint32_t address) {
    std::lock_guard lock(mutex_);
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

}  // namespace qorvex::webserver
