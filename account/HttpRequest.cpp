#include "account/HttpRequest.h"

#include <exception>
#include <span>

#include "account/UrlRules.h"
#include "support/Bytes.h"
#include "support/win/HttpClient.h"

namespace qorvex::account {
namespace {

// The account API's replies are a few hundred bytes; this only keeps a
// misbehaving server from filling the memory of the program.
constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows; U; zh-CN) AppleWebKit/533.19.4 (KHTML, like Gecko) AdobeAIR/21.0";

// The account API expects to be talking to its desktop client, so every
// request presents that client's identity. A GET sends the same headers
// without the first.
constexpr win::HttpHeader kPostHeaders[] = {
    {"Content-Type", "application/x-www-form-urlencoded"},
    {"User-Agent", kUserAgent},
    {"x-flash-version", "21,0,0,174"},
};
constexpr std::span<const win::HttpHeader> kGetHeaders = std::span(kPostHeaders).subspan(1);

std::string PerformRequest(std::string_view url, std::string_view body, RedirectCounter& redirects) {
    const std::string wireBody = win::Utf8FromAnsi(body);
    win::HttpCall call;
    call.method = body.empty() ? "GET" : "POST";
    call.url = url;
    call.headers = body.empty() ? kGetHeaders : std::span<const win::HttpHeader>(kPostHeaders);
    call.body = AsBytes(wireBody);
    // The caller waits (the sign-in runs on the window's thread): a reply
    // gets as long in all as one wait for more of it may take.
    call.bodyTimeLimitMs = win::kReceiveTimeoutMs;

    std::string received;
    const win::HttpReply reply = win::PerformHttp(call, [&received](ByteSpan chunk) {
        if (chunk.size() > kMaxReplyBytes - received.size()) return false;
        received.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    });
    // A reply that broke off is no reply, whatever it had said so far.
    if (!reply.complete) return {};
    if (!reply.location.empty() && redirects.TryTake()) {
        return PerformRequest(ResolveLocation(reply.finalUrl, reply.location), "", redirects);
    }
    return DecodeUtf8Reply(received);
}

}  // namespace

bool RedirectCounter::TryTake() {
    int count = count_.load();
    while (count < kLimit) {
        if (count_.compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
}

RedirectCounter& RedirectCount() {
    static RedirectCounter count;
    return count;
}

std::string HttpRequest(std::string_view url, std::string_view body) {
    return HttpRequest(url, body, RedirectCount());
}

std::string HttpRequest(std::string_view url, std::string_view body, RedirectCounter& redirects) {
    try {
        return PerformRequest(url, body, redirects);
    } catch (const std::exception&) {
        return {};
    }
}

std::string DecodeUtf8Reply(std::string_view body) {
    // A byte-order mark has no character in GBK; converted, it would put a
    // "?" before the first brace and make the reply unreadable.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    return win::AnsiFromUtf8(body);
}

}  // namespace qorvex::account
