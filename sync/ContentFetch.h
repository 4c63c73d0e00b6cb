#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync/DigestList.h"
#include "sync/SyncFiles.h"

namespace qorvex::sync {

// A list fetched from the content server. `fetched` only for a whole 200
// reply with a body: anything else (no reply, a body cut short, an error
// page) leaves `text` empty, so the pass changes nothing and keeps the
// stored list.
struct FetchedList {
    bool fetched = false;
    std::string text;  // up to the first zero byte
};

FetchedList FetchList(std::string_view url);

// Brings the listed content of `entry` into `staged`: first from its
// digest-named URL, then, when that reply is empty, cut short, the server's
// not-found page (containing the marker, and shorter than `notFoundBelow`
// when that is given) or not the listed content, from the mirror path.
// Whatever arrives is checked against the listed digest; true only when the
// staged file holds exactly the listed content and is sealed, ready to be
// committed. Memory stays at the download's piece size.
bool FetchListedContent(std::string_view base, const DigestEntry& entry,
                        std::optional<std::uint64_t> notFoundBelow, StagedFile& staged);

}  // namespace qorvex::sync
