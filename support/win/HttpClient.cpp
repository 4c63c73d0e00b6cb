#include "support/win/HttpClient.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "account/UrlRules.h"
#include "support/AsciiText.h"

namespace qorvex::win {
namespace {

// Memory per transfer stays at one such buffer however large the body.
constexpr DWORD kReadChunkSize = 64 * 1024;

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
}

std::optional<std::uint64_t> ParseLength(std::wstring_view text) {
    while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == L' ') text.remove_suffix(1);
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value;
}

bool ContainsChunked(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text.find(L"chunked") != std::wstring::npos;
}

// The body length the reply promises, when it promises one.
std::optional<std::uint64_t> ExpectedLength(HINTERNET request, unsigned status) {
    if (status < 200 || status == 204 || status == 304) return 0;
    if (auto coding = QueryHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING); coding && ContainsChunked(*coding)) {
        return std::nullopt;
    }
    auto length = QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    return length ? ParseLength(*length) : std::nullopt;
}

struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query; the fragment is never sent
    bool secure = false;
};

std::optional<Target> CrackTarget(std::string_view url) {
    if (url.empty() || url.find('\0') != std::string_view::npos) return std::nullopt;
    const std::wstring wide = WideFromAnsi(url);
    if (wide.empty()) return std::nullopt;
    URL_COMPONENTS components = {};
    components.dwStructSize = sizeof components;
    components.dwSchemeLength = static_cast<DWORD>(-1);
    components.dwHostNameLength = static_cast<DWORD>(-1);
    components.dwUrlPathLength = static_cast<DWORD>(-1);
    components.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &components)) return std::nullopt;
    if (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
    if (!components.lpszHostName || components.dwHostNameLength == 0) return std::nullopt;

    Target target;
    target.host.assign(components.lpszHostName, components.dwHostNameLength);
    target.port = components.nPort;
    target.secure = components.nScheme == INTERNET_SCHEME_HTTPS;
    if (components.lpszUrlPath) target.object.assign(components.lpszUrlPath, components.dwUrlPathLength);
    if (components.lpszExtraInfo) target.object.append(components.lpszExtraInfo, components.dwExtraInfoLength);
    if (const auto hash = target.object.find(L'#'); hash != std::wstring::npos) target.object.resize(hash);
    if (target.object.empty() || target.object.front() != L'/') target.object.insert(0, 1, L'/');
    return target;
}

bool IsRedirectStatus(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its reply headers; the body is left for the caller to read.
struct Sent {
    WinHttpHandle connection;
    WinHttpHandle request;
};

std::optional<Sent> Send(HINTERNET session, const Target& target, std::string_view method,
                         std::span<const HttpHeader> headers, ByteSpan body) {
    Sent sent;
    sent.connection.reset(WinHttpConnect(session, target.host.c_str(), target.port, 0));
    if (!sent.connection) return std::nullopt;
    const std::wstring wideMethod = WideFromAnsi(method);
    sent.request.reset(WinHttpOpenRequest(sent.connection.get(), wideMethod.c_str(), target.object.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!sent.request) return std::nullopt;
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(sent.request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects)) {
        return std::nullopt;
    }
    for (const HttpHeader& header : headers) {
        const std::wstring line = WideFromAnsi(header.name) + L": " + WideFromAnsi(header.value);
        if (!WinHttpAddRequestHeaders(sent.request.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return std::nullopt;
        }
    }
    const DWORD bodySize = static_cast<DWORD>(body.size());
    void* data = bodySize ? const_cast<std::uint8_t*>(body.data()) : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(sent.request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, bodySize, bodySize, 0) ||
        !WinHttpReceiveResponse(sent.request.get(), nullptr)) {
        return std::nullopt;
    }
    return sent;
}

unsigned QueryStatus(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return 0;
    }
    return status;
}

// Reads the body into the sink and judges whether it arrived whole.
void ReadBody(HINTERNET request, const BodySink& sink, std::uint32_t timeLimitMs, HttpReply& reply) {
    const std::optional<std::uint64_t> expected = ExpectedLength(request, reply.status);
    std::vector<std::uint8_t> buffer(kReadChunkSize);
    bool ended = false;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD want = kReadChunkSize;
        if (timeLimitMs != 0) {
            if (GetTickCount64() - start > timeLimitMs) break;
            // A read waits for its whole buffer (under Wine) or the end of
            // the reply; asking for what has come keeps each wait short, so
            // the limit is looked at again soon.
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available)) break;
            if (available == 0) {
                ended = true;
                break;
            }
            want = std::min<DWORD>(available, kReadChunkSize);
        }
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer.data(), want, &got)) break;
        if (got == 0) {
            ended = true;
            break;
        }
        reply.bodyBytes += got;
        if (!sink(ByteSpan(buffer.data(), got))) break;
    }
    // A connection that closes early can look like a normal end of the
    // stream; only the promised length tells the two apart. A chunked body
    // promises none: WinHTTP is left to notice a missing last chunk, which
    // Wine does not (it reads the close as the end).
    reply.complete = ended && (!expected || reply.bodyBytes == *expected);
}

// WinHTTP's own following of 3xx replies is switched off and done here with
// the same rules (at most 10 in a row; a POST answered by 301, 302 or 303,
// and anything answered by 303, goes on as a GET without body; never from
// https to http): under Wine, WinHTTP turns a POST into a GET but keeps
// announcing the POST's body, and the server waits for it.
HttpReply Exchange(const HttpCall& call, const BodySink& sink) {
    constexpr int kMaxAutomaticRedirects = 10;
    HttpReply reply;
    if (call.body.size() > MAXDWORD) return reply;

    // No agent name: WinHTTP then sends no User-Agent of its own, and a
    // caller that needs one sets it among its headers.
    WinHttpHandle session(
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return reply;
    if (!WinHttpSetTimeouts(session.get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                            kReceiveTimeoutMs)) {
        return reply;
    }
    // The receive time-out does not cover the wait for the reply's headers
    // everywhere: a server that accepts and then says nothing would hold the
    // caller for ever without this one.
    DWORD headerTimeout = kReceiveTimeoutMs;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerTimeout, sizeof headerTimeout);

    std::string url(call.url);
    std::string method(call.method);
    std::span<const HttpHeader> headers = call.headers;
    std::vector<HttpHeader> headersWithoutBody;
    ByteSpan body = call.body;
    std::optional<Target> target = CrackTarget(url);
    if (!target) return reply;

    for (int redirects = 0;; ++redirects) {
        std::optional<Sent> sent = Send(session.get(), *target, method, headers, body);
        if (!sent) return reply;
        const unsigned status = QueryStatus(sent->request.get());
        const std::optional<std::wstring> location = QueryHeader(sent->request.get(), WINHTTP_QUERY_LOCATION);

        if (IsRedirectStatus(status) && location && !location->empty() && redirects < kMaxAutomaticRedirects) {
            std::string next = account::ResolveLocation(url, AnsiFromWide(*location));
            std::optional<Target> nextTarget = CrackTarget(next);
            if (nextTarget && !(target->secure && !nextTarget->secure)) {
                if (status == 303 || (method == "POST" && status != 307 && status != 308)) {
                    if (method != "GET") {
                        for (const HttpHeader& h : call.headers) {
                            if (!EqualsIgnoringAsciiCase(h.name, "Content-Type")) headersWithoutBody.push_back(h);
                        }
                        headers = headersWithoutBody;
                    }
                    method = "GET";
                    body = {};
                }
                url = std::move(next);
                target = std::move(nextTarget);
                continue;
            }
        }

        reply.received = true;
        reply.status = status;
        if (location) reply.location = AnsiFromWide(*location);
        reply.finalUrl = url;
        HINTERNET request = sent->request.get();
        reply.etag = AnsiFromWide(QueryHeader(request, WINHTTP_QUERY_ETAG).value_or(L""));
        reply.lastModified = AnsiFromWide(QueryHeader(request, WINHTTP_QUERY_LAST_MODIFIED).value_or(L""));
        reply.contentRange = AnsiFromWide(QueryHeader(request, WINHTTP_QUERY_CONTENT_RANGE).value_or(L""));
        if (call.onHead && !call.onHead(reply)) return reply;
        ReadBody(request, sink, call.bodyTimeLimitMs, reply);
        return reply;
    }
}

}  // namespace

HttpReply PerformHttp(const HttpCall& call, const BodySink& sink) {
    try {
        return Exchange(call, sink);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace qorvex::win
