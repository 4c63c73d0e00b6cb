#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sync/ContentFetch.h"
#include "sync/ListSignature.h"

namespace qorvex::sync {

// One loop's list on the content server and its stored copy. Without a
// pinned key the list is taken as it arrives. With one, a list is taken
// only with a signature that holds (published beside it) and that is no
// older than any taken before, here or by an earlier run: the stored copy
// keeps its signature beside it, and that signature's timestamp is the
// floor.
class PublishedList {
public:
    // `listName` as the content server names it ("/md5.txt"); `storedPath`
    // the stored copy, its signature stored under that name plus ".minisig".
    PublishedList(std::string_view listName, std::string storedPath, PinnedKeys keys,
                  std::function<void(std::string_view message)> appendLogLine);

    // The list of this pass, and with a key pinned its signature, asked for
    // with the same number. A refused list comes back as no list; why is
    // logged when a list is first refused and again when the reason
    // changes, not at every pass.
    FetchedList Fetch(std::string_view base, std::uint32_t tickCount, const TransferSetup& transfers);

    // A signed list that the stored copy and its signature are not yet: a
    // pass that found every file current stores it all the same, so that
    // its timestamp still holds as the floor after a restart.
    bool StoredCopyBehind(const FetchedList& list);

    // Stores the list (its signature first, when it has one): a crash
    // between the two leaves the raised floor and the old list, which
    // StoredCopyBehind then names for the next pass.
    bool Store(const FetchedList& list, std::string_view stagingSuffix);

private:
    void ReadStoredOnce();
    std::optional<ListRefusal> Check(const FetchedList& list, std::string_view signature, bool arrived);

    std::string listName_;  // without its slash: as the trusted comment names it
    std::string storedPath_;
    std::string storedSignaturePath_;
    PinnedKeys keys_;
    std::function<void(std::string_view)> appendLogLine_;

    bool storedRead_ = false;
    std::string storedSignature_;    // the signature stored beside the copy
    std::string storedListDigest_;   // and the copy's digest
    std::uint64_t floor_ = 0;        // the newest timestamp taken for this list
    std::optional<ListRefusal> lastRefusal_;  // of the list last fetched, when it was refused
};

}  // namespace qorvex::sync
