#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync/DigestList.h"
#include "sync/SyncFiles.h"
#include "sync/TransferRules.h"

namespace qorvex::sync {

// How a loop's downloads go on a line that drops now and then and that the
// café's customers share.
struct TransferSetup {
    // Paces the downloads of both loops together; none when null.
    std::shared_ptr<BandwidthCap> cap;
    // LocalSettings, whose [sync] max_kbps sets the cap at the start of every
    // pass; "" keeps the cap as it is.
    std::string settingsPath;
    // After an attempt that brought no new byte, the next ones come after
    // these pauses; when they bring nothing either, the entry waits for
    // the next pass.
    std::vector<std::uint32_t> retryPausesMs = {2'000, 8'000, 30'000};
};

// The partial downloads a loop keeps on disk, by target: those found when a
// folder is first cleaned up and those kept when a transfer broke off. Only
// these are looked up for a record, so a plain download costs no extra file
// operation. Either separator names the same target.
class KeptPartials {
public:
    void Add(const std::string& target);
    void Add(const std::vector<std::string>& targets);
    // True when the target was among them; it is no longer.
    bool Take(const std::string& target);
    void Clear() { targets_.clear(); }

private:
    std::set<std::string> targets_;  // with backslashes
};

// Reads max_kbps from the settings into the cap (a pass calls it first).
void ApplyBandwidthCap(const TransferSetup& transfers);

// Waits as long as the cap asks for `bytes` just received.
void Pace(const TransferSetup& transfers, std::size_t bytes);

// A list fetched from the content server. `fetched` only for a whole 200
// reply with a body (and, with keys pinned, a signature that holds):
// anything else (no reply, a body cut short, an error page, a list refused)
// leaves it empty, so the pass changes nothing and keeps the stored list.
struct FetchedList {
    bool fetched = false;
    std::string body;       // the reply's bytes exactly as they arrived
    std::string signature;  // the .minisig that vouched for them; "" when no key is pinned

    // The list's text: the body up to its first zero byte.
    std::string_view Text() const { return std::string_view(body).substr(0, body.find('\0')); }
};

FetchedList FetchList(std::string_view url, const TransferSetup& transfers);

// Brings the listed content of `entry` into `staged`: first from its
// digest-named URL, then, when that reply is empty, the server's not-found
// page (containing the marker, and shorter than `notFoundBelow` when that is
// given) or not the listed content, or when the server could not be reached
// at all, from the mirror path. A transfer that breaks off goes on where it
// stopped (Range, If-Range) for as long as attempts bring new bytes, and
// then a few more times after pauses; if it still breaks off, its bytes are
// kept beside the target for the next pass, which goes on from them at the
// same address. Whatever arrives is checked against the listed digest as a
// whole; true only when the staged file holds exactly the listed content
// and is sealed, ready to be committed. Memory stays at the download's
// piece size. `partials` says whether the target has a partial download to
// go on from, and learns of one left for the next pass.
bool FetchListedContent(std::string_view base, const DigestEntry& entry,
                        std::optional<std::uint64_t> notFoundBelow, StagedFile& staged,
                        const TransferSetup& transfers, KeptPartials& partials);

}  // namespace qorvex::sync
