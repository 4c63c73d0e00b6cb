#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/Bytes.h"

namespace qorvex::sync {

// A plain GET of `url` (query string included) with no headers of its own,
// returning the body byte for byte whatever the status (a 404 page is a
// body like any other). Empty when the URL does not crack, the host cannot
// be reached, the body breaks off or grows past `maxBytes` (a picture
// that large is not one, and memory is not the server's to fill). The
// whole body is held in memory; large files go through DownloadToSink.
// Time-outs: support/win/HttpClient.h.
Bytes Download(std::string_view url, std::size_t maxBytes);

struct DownloadResult {
    std::uint64_t bytesWritten = 0;  // what the sink accepted
    // The body arrived whole (as long as Content-Length said, when it said,
    // and up to the end of the stream without a transport error) and the
    // sink accepted every byte.
    bool complete = false;
    unsigned status = 0;  // the reply's HTTP status; 0 when none arrived
};

// Receives a body piece by piece; false stops the transfer.
using DownloadSink = std::function<bool(ByteSpan chunk)>;

// The same GET, handing the body to `sink` as it arrives; nothing of it is
// kept here. With a `timeLimitMs`, the body must have arrived whole that
// long after the reply's headers (HttpCall::bodyTimeLimitMs).
DownloadResult DownloadToSink(std::string_view url, const DownloadSink& sink, std::uint32_t timeLimitMs = 0);

}  // namespace qorvex::sync
