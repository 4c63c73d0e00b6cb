/*
 * Fetches a URL through the HTTP client, either into one buffer capped at a size or piece by piece
 * into a caller's sink. Both catch std::exception and report failure instead of throwing.
 */
#include "sync/Download.h"

#include <exception>

#include "support/win/HttpClient.h"

namespace qorvex::sync {

Bytes Download(std::string_view url, std::size_t maxBytes) {
    try {
        Bytes body;
        win::HttpCall call;
        call.url = url;
        const win::HttpReply reply = win::PerformHttp(call, [&body, maxBytes](ByteSpan chunk) {
            // Written as a subtraction so the sum cannot overflow. body never exceeds maxBytes, so
            // it never wraps. Returning false stops the transfer and leaves the reply incomplete,
            // so an oversized body gives an empty result.
            if (chunk.size() > maxBytes - body.size()) return false;
            body.insert(body.end(), chunk.begin(), chunk.end());
            return true;
        });
        // Part of a file is worse than none: callers take an empty result as
        // "nothing fetched" and try again later.
        if (!reply.complete) return {};
        return body;
    } catch (const std::exception&) {
        return {};
    }
}

DownloadResult DownloadToSink(std::string_view url, const DownloadSink& sink, std::uint32_t timeLimitMs) {
    DownloadResult result;
    try {
        bool accepted = true;
        win::HttpCall call;
        call.url = url;
        call.bodyTimeLimitMs = timeLimitMs;
        const win::HttpReply reply = win::PerformHttp(call, [&](ByteSpan chunk) {
            // Only accepted pieces are counted. After a refusal the transfer stops, and complete
            // is false even when the reply itself ended.
            accepted = sink(chunk);
            if (accepted) result.bytesWritten += chunk.size();
            return accepted;
        });
        result.status = reply.status;
        result.complete = reply.complete && accepted;
        return result;
    } catch (const std::exception&) {
        // Status is set only after PerformHttp returns, so a throw leaves it 0; bytesWritten keeps
        // what was accepted before.
        result.complete = false;
        return result;
    }
}

}  // namespace qorvex::sync
