#include "FaultServer.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "SyncTestSupport.h"

namespace qorvex::test {
namespace {

constexpr char kNotFoundPage[] =
    "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n<center><h1>404 Not Found</h1></center>\r\n"
    "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
constexpr char kServerErrorPage[] =
    "<html>\r\n<head><title>500 Internal Server Error</title></head>\r\n<body>\r\n"
    "<center><h1>500 Internal Server Error</h1></center>\r\n</body>\r\n</html>\r\n";

void SendAll(SOCKET s, std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int sent = send(s, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
        if (sent <= 0) return;
        at += static_cast<std::size_t>(sent);
    }
}

std::string Reply(int status, const char* reason, const std::string& body, std::size_t announced) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(announced) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string Reply(int status, const char* reason, const std::string& body) {
    return Reply(status, reason, body, body.size());
}

// The value of a request header, "" when absent (names in any case).
std::string HeaderValue(const std::string& request, std::string_view name) {
    std::string lower = request;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::string key = "\r\n" + std::string(name) + ":";
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = request.find_first_not_of(' ', at + key.size());
    return request.substr(start, request.find("\r\n", start) - start);
}

}  // namespace

FaultServer::FaultServer(std::string root, Fault fault, FaultScope scope)
    : root_(std::move(root)), fault_(fault), scope_(scope) {
    listener_ = ListenOnLoopback(port_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    listener_.reset();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& t : connections) t.join();
}

std::string FaultServer::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FaultServer::AcceptLoop() {
    while (!stopping_) {
        if (!Readable(listener_.get(), 50)) continue;
        win::UniqueSocket peer(accept(listener_.get(), nullptr, nullptr));
        if (!peer) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back([this, p = std::move(peer)]() mutable { Serve(std::move(p)); });
    }
}

bool FaultServer::InScope(const std::string& path) const {
    if (!faulty_) return false;
    const bool list = path.ends_with("/md5.txt") || path.ends_with("/md5_server.txt");
    if (scope_ == FaultScope::Lists) return list;
    return path.starts_with("/md5data/");
}

void FaultServer::Serve(win::UniqueSocket peer) {
    const std::string request = ReadRequest(peer.get());
    char buffer[4096];
    // "GET /path?query HTTP/1.1"
    const std::size_t start = request.find(' ') + 1;
    std::string target = request.substr(start, request.find(' ', start) - start);
    const std::string path = target.substr(0, target.find('?'));
    std::string local = root_ + path;
    for (char& c : local) {
        if (c == '/') c = '\\';
    }
    if (fault_ == Fault::Cut && InScope(path)) {
        ++faults_;
        ServeCut(peer.get(), request, local);
        CloseGracefully(peer);
        return;
    }
    const std::optional<std::string> file = ReadBytes(local);

    if (!InScope(path)) {
        SendAll(peer.get(), file ? Reply(200, "OK", *file) : Reply(404, "Not Found", kNotFoundPage));
        CloseGracefully(peer);
        return;
    }

    ++faults_;
    const std::string content = file.value_or(SomeBytes(4096, 1));
    switch (fault_) {
    case Fault::EmptyBody:
        SendAll(peer.get(), Reply(200, "OK", ""));
        break;
    case Fault::NotFoundPage:
        SendAll(peer.get(), Reply(404, "Not Found", kNotFoundPage));
        break;
    case Fault::ServerError:
        SendAll(peer.get(), Reply(500, "Internal Server Error", kServerErrorPage));
        break;
    case Fault::CutShort:
        SendAll(peer.get(), Reply(200, "OK", content.substr(0, content.size() / 2), content.size()));
        break;
    case Fault::Reset: {
        // A zero linger time turns the close into a reset.
        linger abort = {1, 0};
        setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
        peer.reset();
        return;
    }
    case Fault::WrongContent:
        SendAll(peer.get(), Reply(200, "OK", SomeBytes(content.size(), 2)));
        break;
    case Fault::Cut:
        break;
    case Fault::Stall:
        SendAll(peer.get(), Reply(200, "OK", content.substr(0, 100), content.size()));
        // Until the client gives up (its read time-out) or the test ends.
        while (!stopping_) {
            if (Readable(peer.get(), 100) && recv(peer.get(), buffer, sizeof buffer, 0) <= 0) break;
        }
        return;
    }
    CloseGracefully(peer);
}

// The file read piece by piece from disk (a benchmark serves hundreds of
// megabytes), with the real server's validator: modification time and size.
void FaultServer::ServeCut(SOCKET peer, const std::string& request, const std::string& local) {
    win::UniqueHandle file(CreateFileA(local.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) {
        SendAll(peer, Reply(404, "Not Found", kNotFoundPage));
        return;
    }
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
    if (range.starts_with("bytes=") && range.ends_with("-") && honoursRange_ &&
        (ifRange.empty() || ifRange == etag || !honoursIfRange_)) {
        first = std::stoull(range.substr(6));
    }
    if (first > size || (first == size && size > 0)) {
        SendAll(peer, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::string head = first > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "ETag: " + std::string(etag) + "\r\nContent-Length: " + std::to_string(size - first) + "\r\n";
    if (first > 0) {
        head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" +
                std::to_string(size) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    SendAll(peer, head);

    LARGE_INTEGER at = {};
    at.QuadPart = static_cast<LONGLONG>(first);
    SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN);
    const std::uint64_t cut = cutAfter_;
    std::uint64_t left = cut > 0 ? std::min(cut, size - first) : size - first;
    std::vector<char> buffer(256 * 1024);
    while (left > 0) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(left, buffer.size()));
        if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr) || got == 0) return;
        SendAll(peer, std::string_view(buffer.data(), got));
        bodyBytes_ += got;
        left -= got;
    }
}

}  // namespace qorvex::test
