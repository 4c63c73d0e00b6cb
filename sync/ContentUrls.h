#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/Bytes.h"

namespace qorvex::sync {

// The list of the program folder and the list of the client package, below
// the content server's base URL.
inline constexpr std::string_view kProgramFolderListName = "/md5_server.txt";
inline constexpr std::string_view kClientPackageListName = "/md5.txt";

// What the content server's web server answers for a missing file.
inline constexpr std::string_view kNotFoundMarker = "<head><title>404 Not Found</title></head>";

// The system tick count as the signed 32-bit decimal the lists' URLs carry:
// past 2147483647 milliseconds it reads negative.
std::string TickQuery(std::uint32_t tickCount);

// base + listName + "?" + TickQuery: the number keeps caches between the
// program and the server from answering with an old list.
std::string ListUrl(std::string_view base, std::string_view listName, std::uint32_t tickCount);

// base + listName + ".minisig?" + TickQuery: the list's signature, asked
// for with the list's own number.
std::string SignatureUrl(std::string_view base, std::string_view listName, std::uint32_t tickCount);

// base + "/md5data/" + digest + ".dat": the digest-named copy of a file.
std::string DigestUrl(std::string_view base, std::string_view digest);

// base + the list path as a URL path: the copy at its own path.
std::string MirrorUrl(std::string_view base, std::string_view listPath);

// Looks for the not-found marker in a body that arrives in pieces, keeping
// only the marker's length of bytes between pieces.
class NotFoundScan {
public:
    void Feed(ByteSpan chunk);
    bool Found() const { return found_; }
    std::uint64_t Size() const { return size_; }

private:
    std::string tail_;  // the last bytes seen, shorter than the marker
    std::uint64_t size_ = 0;
    bool found_ = false;
};

}  // namespace qorvex::sync
