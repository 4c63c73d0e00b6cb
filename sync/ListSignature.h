#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Bytes.h"
#include "support/Minisign.h"

namespace qorvex::sync {

// A list's detached signature is published beside it under the list's
// name plus this, and stored beside the stored list the same way.
inline constexpr std::string_view kSignatureSuffix = ".minisig";

// A minisign signature file is a few hundred bytes; a server that sends
// more is not sending one.
inline constexpr std::size_t kListSignatureSizeLimit = 4096;

// The publisher's keys the program accepts lists from.
struct PinnedKeys {
    std::vector<support::MinisignKey> keys;
    // Any key was configured, usable or not. Once one was, every list must
    // carry a signature: a key line that does not parse must never turn
    // the checks off, so it only leaves fewer keys to match.
    bool pinned = false;
};

// minisign public key lines (the second line of a .pub file) separated by
// ";"; blank entries are passed over.
PinnedKeys ParsePinnedKeys(std::string_view lines);

// Why a list was not taken.
enum class ListRefusal {
    SignatureMissing,    // no whole 200 reply for the signature
    SignatureMalformed,  // empty, oversized, cut short or not a minisign signature
    KeyNotPinned,        // signed by a key the program does not accept
    ListAltered,         // the signature does not hold over the list's bytes
    CommentAltered,      // the global signature does not hold over the trusted comment
    OtherList,           // the trusted comment's file: names another list, or none
    NoTimestamp,         // the trusted comment has no usable timestamp:
    Older,               // older than a list of this kind accepted before
};

struct ListVerdict {
    std::optional<ListRefusal> refusal;  // nothing: the list may be used
    std::uint64_t timestamp = 0;         // the accepted signature's timestamp:
};

// Whether `list`, exactly the bytes fetched, may be used: `signature` (the
// .minisig as fetched) must name a pinned key, hold over the list and over
// its trusted comment, and that comment must name `listName`
// ("md5.txt") in file: and carry a timestamp: no older than `floor`.
ListVerdict CheckListSignature(ByteSpan list, std::string_view signature, std::string_view listName,
                               const PinnedKeys& keys, std::uint64_t floor);

// The timestamp a stored signature vouches for, the floor of the next list
// of its kind: only a comment that a pinned key signed and that names
// `listName` counts, so a damaged or planted file cannot raise the floor
// and lock the updates out.
std::optional<std::uint64_t> VouchedTimestamp(std::string_view signature, std::string_view listName,
                                              const PinnedKeys& keys);

// The activity log's line for a refused list.
std::string RefusalLogLine(std::string_view listName, ListRefusal refusal);

}  // namespace qorvex::sync
