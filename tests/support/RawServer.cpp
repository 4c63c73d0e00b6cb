/*
 * Serves raw bytes to HTTP clients on 127.0.0.1. The constructor listens on a port the system
 * picks and starts an acceptor thread that polls the listener every 50 ms. Each accepted socket
 * gets its own thread, which reads the request, stores it as the last one, counts it, hands a
 * RawConnection to the handler and then closes gracefully. Every connection refers to the server's
 * stopping_ flag, so the destructor sets it, joins the acceptor, closes the listener and joins
 * every connection thread; a handler that waits must watch Stopping().
 */
#include "RawServer.h"

#include <ws2tcpip.h>

#include <algorithm>

namespace qorvex::test {
namespace {

// Case is ignored by lowering a copy. The search includes the preceding CRLF, and at + 17 skips
// that 17-character prefix: "Content-Length: 12" gives 12, because stoul skips the space. No
// header gives 0, and a value stoul cannot parse throws.
std::size_t ContentLength(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
}

}  // namespace

WinsockScope::WinsockScope() {
    WSADATA data;
    // WSAStartup calls are counted, so each scope's WSACleanup undoes only its own start.
    WSAStartup(MAKEWORD(2, 2), &data);
}

WinsockScope::~WinsockScope() { WSACleanup(); }

win::UniqueSocket ListenOnLoopback(int& port) {
    win::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) return s;
    // The zeroed address means port 0, so the system picks a free port, which getsockname reads
    // back; on failure port is left as it was.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof addr;
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s.get(), 16) != 0 ||
        getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        return {};
    }
    port = ntohs(addr.sin_port);
    return s;
}

bool Readable(SOCKET s, long ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // 2500 ms becomes 2 s and 500000 µs; Winsock ignores select's first argument.
    timeval wait = {ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
}

std::string ReadRequest(SOCKET s) {
    std::string request;
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    // wanted stays npos until the blank line ending the head arrives, then becomes head + 4 +
    // body: a 40-byte head with Content-Length 12 stops at 56 bytes. A close, an error or 5 s of
    // silence ends the read early.
    while (request.size() < wanted && Readable(s, 5000)) {
        const int got = recv(s, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        const std::size_t headEnd = request.find("\r\n\r\n");
        if (headEnd != std::string::npos) wanted = headEnd + 4 + ContentLength(request.substr(0, headEnd));
    }
    return request;
}

void RawConnection::Send(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size() && !stopping_) {
        // Each call sends at most 1 MiB, so the length fits the int that send takes; partial sends
        // loop on.
        const int n = send(socket_.get(), bytes.data() + sent,
                           static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20)), 0);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void RawConnection::CloseGracefully() {
    if (!socket_) return;
    shutdown(socket_.get(), SD_SEND);
    char buffer[1024];
    // At most 50 waits of 100 ms; incoming bytes are discarded, and a close or an error from the
    // peer ends the wait.
    for (int i = 0; i < 50 && !stopping_ && Readable(socket_.get(), 100); ++i) {
        if (recv(socket_.get(), buffer, sizeof buffer, 0) <= 0) break;
    }
    socket_.reset();
}

void RawConnection::Reset() {
    // A zero linger time turns the close into a reset.
    linger abort = {1, 0};
    setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    socket_.reset();
}

void RawConnection::WaitForPeerOrStop() {
    char buffer[4096];
    while (!stopping_) {
        // Bytes from the peer are discarded; recv returning 0 or an error means the peer has
        // closed.
        if (Readable(socket_.get(), 100) && recv(socket_.get(), buffer, sizeof buffer, 0) <= 0) return;
    }
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ListenOnLoopback(port_);
    acceptor_ = std::thread([this] { Accept(); });
}

RawServer::RawServer(std::string reply)
    : RawServer([reply = std::move(reply)](RawConnection& connection) { connection.Send(reply); }) {}

RawServer::~RawServer() {
    // The flag stops the acceptor within one 50 ms poll and tells every handler to give up. Only
    // the acceptor adds to connections_, so once it is joined the vector no longer changes and
    // each thread can be joined.
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    listener_.reset();
    for (std::thread& t : connections_) t.join();
}

std::string RawServer::Url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::string RawServer::LastRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRequest_;
}

void RawServer::Accept() {
    while (!stopping_ && listener_) {
        if (!Readable(listener_.get(), 50)) continue;
        win::UniqueSocket peer(accept(listener_.get(), nullptr, nullptr));
        if (!peer) continue;
        // Indexes follow accept order; only the acceptor thread touches accepted_.
        const int index = accepted_++;
        connections_.emplace_back([this, index, p = std::move(peer)]() mutable {
            std::string request = ReadRequest(p.get());
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lastRequest_ = request;
            }
            // Counted after the request is stored but before the handler runs, so Requests() can
            // include a connection that is still being answered.
            ++requests_;
            RawConnection connection(std::move(p), std::move(request), index, stopping_);
            handler_(connection);
            connection.CloseGracefully();
        });
    }
}

}  // namespace qorvex::test
