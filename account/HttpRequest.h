#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace qorvex::account {

// Counts the Location replies followed by HttpRequest. The count only ever
// rises; once it reaches kLimit, no further Location is followed.
class RedirectCounter {
public:
    static constexpr int kLimit = 3;

    explicit RedirectCounter(int start = 0) : count_(start) {}
    RedirectCounter(const RedirectCounter&) = delete;
    RedirectCounter& operator=(const RedirectCounter&) = delete;

    // Counts one follow and returns true while the count is below kLimit.
    bool TryTake();
    int Count() const { return count_.load(); }

private:
    std::atomic<int> count_;
};

// The process-wide count, shared by every HttpRequest and never reset.
RedirectCounter& RedirectCount();

// One request to the account API, returning the reply body converted from
// UTF-8 to the ANSI code page (GBK). An empty body makes a GET, any other a
// form POST; the body is GBK text and goes out as UTF-8, otherwise as given.
// The same browser-like headers go with every request. WinHTTP follows 3xx
// replies by itself; a final reply that still names a Location is followed
// with a GET while the redirect count allows it. The status is never looked
// at. Empty when the URL does not crack, the host cannot be reached, the
// reply breaks off or exceeds 16 MiB. Blocks for up to the time-outs of
// HttpClient.h.
std::string HttpRequest(std::string_view url, std::string_view body = "");
// The same, counting followed Locations in `redirects`.
std::string HttpRequest(std::string_view url, std::string_view body, RedirectCounter& redirects);

// Reply bytes (UTF-8) → ANSI text; a leading byte-order mark is dropped.
std::string DecodeUtf8Reply(std::string_view body);

}  // namespace qorvex::account
