#include "LoopbackServer.h"

#include <chrono>

namespace qorvex::testing {
namespace {

struct SocketOwner {
    SOCKET s = INVALID_SOCKET;
    explicit SocketOwner(SOCKET socket) : s(socket) {}
    ~SocketOwner() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
    SocketOwner(const SocketOwner&) = delete;
    SocketOwner& operator=(const SocketOwner&) = delete;
};

SOCKET ListenOnLoopback(int& port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int size = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(addr.sin_port);
    return s;
}

// Waits up to `ms` for `s` to become readable.
bool Readable(SOCKET s, long ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait = {ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
}

std::size_t ContentLength(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
}

}  // namespace

std::string SeenRequest::Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::size_t SeenRequest::Count(const std::string& name) const { return headers.count(name); }

LoopbackServer::LoopbackServer() {
    // One request per connection: WinHTTP keeps idle connections open after
    // its handles are closed, and the server would wait them out on stop.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
}

httplib::Server::Handler LoopbackServer::Recording(httplib::Server::Handler handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back({req.method, req.target, req.body, req.headers});
        }
        handler(req, res);
    };
}

void LoopbackServer::Get(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Get(pattern, Recording(std::move(handler)));
}

void LoopbackServer::Post(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Post(pattern, Recording(std::move(handler)));
}

LoopbackServer::~LoopbackServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackServer::Start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

std::string LoopbackServer::Url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<SeenRequest> LoopbackServer::Seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

RawServer::RawServer(std::string reply) : reply_(std::move(reply)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    WSACleanup();
}

std::string RawServer::Url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::string RawServer::LastRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRequest_;
}

void RawServer::Serve() {
    while (!stopping_ && listener_ != INVALID_SOCKET) {
        if (!Readable(listener_, 50)) continue;
        SocketOwner peer(accept(listener_, nullptr, nullptr));
        if (peer.s == INVALID_SOCKET) continue;

        std::string request;
        std::size_t wanted = std::string::npos;
        char buffer[4096];
        while (request.size() < wanted && Readable(peer.s, 5000)) {
            const int got = recv(peer.s, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
            const std::size_t headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos) wanted = headEnd + 4 + ContentLength(request.substr(0, headEnd));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastRequest_ = request;
        }
        send(peer.s, reply_.data(), static_cast<int>(reply_.size()), 0);
        // A graceful end, so that everything sent arrives before the close.
        shutdown(peer.s, SD_SEND);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline && Readable(peer.s, 100)) {
            if (recv(peer.s, buffer, sizeof buffer, 0) <= 0) break;
        }
    }
}

int UnusedPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    int port = -1;
    const SOCKET s = ListenOnLoopback(port);
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return port;
}

}  // namespace qorvex::testing
