/*
 * Test HTTP server that serves files from a folder through RawServer and gives one chosen fault to
 * the requests in its scope. Serve takes the path from the request line, maps it to a Windows path
 * under root_, and answers out-of-scope requests, or all of them while SetFaulty(false) is in
 * effect, with the file or an nginx-style 404. In-scope requests are counted in faults_ and get
 * the fault instead. Fault::Cut goes to ServeCut, which streams the file with an ETag, applies
 * Range and If-Range as configured, and cuts each body after cutAfter_ bytes. The settings and
 * counters are atomics shared between the test and the serving callback.
 */
#include "FaultServer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "SyncTestSupport.h"

namespace qorvex::test {
namespace {

// Body of the nginx 404 page. Ordinary misses and the NotFoundPage fault both send it, so the
// client sees the same not-found body either way.
constexpr char kNotFoundPage[] =
    "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n<center><h1>404 Not Found</h1></center>\r\n"
    "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
constexpr char kServerErrorPage[] =
    "<html>\r\n<head><title>500 Internal Server Error</title></head>\r\n<body>\r\n"
    "<center><h1>500 Internal Server Error</h1></center>\r\n</body>\r\n</html>\r\n";

// Builds a whole reply with Connection: close. announced may be larger than body.size(), which
// promises more bytes than are sent; CutShort and Stall use this.
std::string Reply(int status, const char* reason, const std::string& body, std::size_t announced) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(announced) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string Reply(int status, const char* reason, const std::string& body) {
    return Reply(status, reason, body, body.size());
}

// The value of a request header, "" when absent (names in any case).
std::string HeaderValue(const std::string& request, std::string_view name) {
    // Only the lower-cased copy is searched, so header names match in any case. The value is cut
    // from the original request to keep its case, and the offsets agree because tolower keeps the
    // length.
    std::string lower = request;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The leading CRLF ties the match to the start of a header line, so the request line or
    // another header's value cannot match.
    const std::string key = "\r\n" + std::string(name) + ":";
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = request.find_first_not_of(' ', at + key.size());
    // The value runs from the first non-space after the colon to the next CRLF.
    return request.substr(start, request.find("\r\n", start) - start);
}

}  // namespace

FaultServer::FaultServer(std::string root, Fault fault, FaultScope scope)
    : root_(std::move(root)), fault_(fault), scope_(scope), server_([this](RawConnection& peer) { Serve(peer); }) {}

std::string FaultServer::Base() const { return server_.Url(""); }

// Both scopes are off while faulty_ is false. Lists matches any path ending in either list name,
// and the query is already stripped from path. DataFiles matches paths starting with /md5data/.
bool FaultServer::InScope(const std::string& path) const {
    if (!faulty_) return false;
    const bool list = path.ends_with("/md5.txt") || path.ends_with("/md5_server.txt");
    if (scope_ == FaultScope::Lists) return list;
    return path.starts_with("/md5data/");
}

void FaultServer::Serve(RawConnection& peer) {
    const std::string& request = peer.Request();
    // "GET /path?query HTTP/1.1"
    const std::size_t start = request.find(' ') + 1;
    // target still carries the query, for example /md5.txt?123. path drops everything from the ?,
    // so the scope check and the file lookup ignore it.
    std::string target = request.substr(start, request.find(' ', start) - start);
    const std::string path = target.substr(0, target.find('?'));
    std::string local = root_ + path;
    for (char& c : local) {
        if (c == '/') c = '\\';
    }
    // Cut is handled before the file is read whole, because ServeCut streams it from disk.
    if (fault_ == Fault::Cut && InScope(path)) {
        ++faults_;
        ServeCut(peer, local);
        return;
    }
    const std::optional<std::string> file = ReadFileBytes(local);

    if (!InScope(path)) {
        peer.Send(file ? Reply(200, "OK", *file) : Reply(404, "Not Found", kNotFoundPage));
        return;
    }

    ++faults_;
    // When the file is missing, 4096 generated bytes give CutShort, WrongContent and Stall a
    // length to work with.
    const std::string content = file.value_or(SomeBytes(4096, 1));
    switch (fault_) {
    case Fault::EmptyBody:
        peer.Send(Reply(200, "OK", ""));
        break;
    case Fault::NotFoundPage:
        peer.Send(Reply(404, "Not Found", kNotFoundPage));
        break;
    case Fault::ServerError:
        peer.Send(Reply(500, "Internal Server Error", kServerErrorPage));
        break;
    case Fault::CutShort:
        // Announces the full size but sends half of it, for example 4096 announced and 2048 sent,
        // then the connection closes.
        peer.Send(Reply(200, "OK", content.substr(0, content.size() / 2), content.size()));
        break;
    case Fault::Reset:
        peer.Reset();
        break;
    case Fault::WrongContent:
        // A different seed with the same length, so only a content check tells the bytes apart.
        peer.Send(Reply(200, "OK", SomeBytes(content.size(), 2)));
        break;
    // Not reached, because in-scope Cut requests return before the file is read.
    case Fault::Cut:
        break;
    case Fault::Stall:
        peer.Send(Reply(200, "OK", content.substr(0, 100), content.size()));
        // Until the client gives up (its read time-out) or the test ends.
        peer.WaitForPeerOrStop();
        break;
    }
}

// The file read piece by piece from disk (a benchmark serves hundreds of
// megabytes), with the real server's validator: modification time and size.
void FaultServer::ServeCut(RawConnection& peer, const std::string& local) {
    const std::string& request = peer.Request();
    win::UniqueHandle file(CreateFileA(local.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) {
        peer.Send(Reply(404, "Not Found", kNotFoundPage));
        return;
    }
    // The 64-bit size and last-write FILETIME are joined from their halves. The ETag is both in
    // hex as "written-size", so rewriting the file changes it.
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::uint64_t written =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    char etag[64];
    snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(written),
             static_cast<unsigned long long>(size));

    std::uint64_t first = 0;
    const std::string range = HeaderValue(request, "range");
    if (!range.empty()) ++rangeRequests_;
    const std::string ifRange = HeaderValue(request, "if-range");
    // An offset is used only for the open-ended form bytes=N-, only while Range is honoured, and
    // only when If-Range is absent, equals the current ETag, or is ignored. Otherwise the whole
    // file is sent from 0.
    if (range.starts_with("bytes=") && range.ends_with("-") && honoursRange_ &&
        (ifRange.empty() || ifRange == etag || !honoursIfRange_)) {
        // Skips the six characters of "bytes=", and stoull stops at the trailing dash.
        first = std::stoull(range.substr(6));
    }
    // An offset past the end, or at the end of a non-empty file, gets 416. With size 1000,
    // bytes=1000- is refused, while an empty file asked from 0 gets a normal 200.
    if (first > size || (first == size && size > 0)) {
        peer.Send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // bytes=400- of a 1000-byte file gives 206, Content-Length 600 and Content-Range bytes
    // 400-999/1000.
    std::string head = first > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "ETag: " + std::string(etag) + "\r\nContent-Length: " + std::to_string(size - first) + "\r\n";
    if (first > 0) {
        head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" +
                std::to_string(size) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    peer.Send(head);

    LARGE_INTEGER at = {};
    at.QuadPart = static_cast<LONGLONG>(first);
    SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN);
    const std::uint64_t cut = cutAfter_;
    // cutAfter_ is read once for this reply, and 0 means no cut. The body stops after min(cut,
    // remaining) bytes even though Content-Length promised all remaining bytes; a cut of 100 on
    // 1000 bytes from 0 sends 100 of 1000.
    std::uint64_t left = cut > 0 ? std::min(cut, size - first) : size - first;
    std::vector<char> buffer(256 * 1024);
    while (left > 0) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(left, buffer.size()));
        // A failed or empty read ends the reply early, short of its Content-Length.
        if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr) || got == 0) return;
        peer.Send(std::string_view(buffer.data(), got));
        // Counts body bytes only; the headers are not included.
        bodyBytes_ += got;
        left -= got;
    }
}

}  // namespace qorvex::test
