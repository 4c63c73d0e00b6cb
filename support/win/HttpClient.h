#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "support/Bytes.h"
#include "support/win/CodePages.h"

namespace qorvex::win {

// Time-outs of every exchange, in milliseconds. A host that does not resolve
// or accept within 10 s is treated as down; once connected, the peer gets
// 30 s for each send and for each wait for more of the reply (not for the
// whole transfer, so a large download on a slow line still completes).
inline constexpr int kResolveTimeoutMs = 10'000;
inline constexpr int kConnectTimeoutMs = 10'000;
inline constexpr int kSendTimeoutMs = 30'000;
inline constexpr int kReceiveTimeoutMs = 30'000;

// Owner of one WinHTTP handle (session, connection or request).
struct WinHttpCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using WinHttpHandle = std::unique_ptr<void, WinHttpCloser>;

// One request header; names and values are ASCII.
struct HttpHeader {
    std::string_view name;
    std::string_view value;
};

struct HttpReply;

struct HttpCall {
    std::string_view method = "GET";
    std::string_view url;                // http:// or https://, GBK or ASCII text
    std::span<const HttpHeader> headers; // added in this order; nothing else
    ByteSpan body;                       // sent as is; empty for none
    // When not zero, the body must have arrived whole this many milliseconds
    // after the reply's headers. The receive time-out bounds each wait for
    // more of a reply, not the reply: a peer that sends a byte now and then
    // would otherwise hold the caller for as long as it likes.
    std::uint32_t bodyTimeLimitMs = 0;
    // Shown the final reply's status and headers before its body is read;
    // false leaves the body unread (the reply is then not complete).
    std::function<bool(const HttpReply& head)> onHead;
};

struct HttpReply {
    bool received = false;  // a status line and headers arrived
    // The whole body arrived: the stream ended without a transport error,
    // as long as Content-Length said when it was given, and every chunk
    // was accepted by the sink.
    bool complete = false;
    unsigned status = 0;
    std::string location;   // the final reply's Location, ANSI text; "" when absent
    std::string finalUrl;   // the URL of the final reply, after any 3xx followed
    // The final reply's validators and range, as sent; "" when absent.
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    std::uint64_t bodyBytes = 0;
};

// Receives the body piece by piece; false stops the transfer (the reply is
// then not complete).
using BodySink = std::function<bool(ByteSpan chunk)>;

// One synchronous exchange. 3xx replies are followed as WinHTTP does by
// default; the status of the final reply is reported, never judged. A URL
// that does not crack, or any failure before the headers arrive, gives a
// reply that was not received.
HttpReply PerformHttp(const HttpCall& call, const BodySink& sink);

}  // namespace qorvex::win
