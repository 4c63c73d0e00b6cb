/*
 * Winsock helpers for a test's own server: start-up scoped by an object, a listener on a loopback
 * port the system picks, a wait for readability, a request read as far as its Content-Length
 * reaches, and a graceful close. The functions share no state. A caller keeps a WinsockScope
 * alive, listens, accepts on its own, then reads and closes with them.
 */
#include "RawSocket.h"

#include <ws2tcpip.h>

namespace qorvex::test {
namespace {

// Case is ignored by lowering a copy; at + 17 skips "\r\ncontent-length:", so "Content-Length: 5"
// gives 5 and no header gives 0.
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
    WSAStartup(MAKEWORD(2, 2), &data);
}

WinsockScope::~WinsockScope() { WSACleanup(); }

win::UniqueSocket ListenOnLoopback(int& port) {
    win::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) return s;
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
    timeval wait = {ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
}

std::string ReadRequest(SOCKET s) {
    std::string request;
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    // Reads until the head plus the announced body is in, the peer closes, or 5 s pass with
    // nothing to read.
    while (request.size() < wanted && Readable(s, 5000)) {
        const int got = recv(s, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        const std::size_t headEnd = request.find("\r\n\r\n");
        if (headEnd != std::string::npos) wanted = headEnd + 4 + ContentLength(request.substr(0, headEnd));
    }
    return request;
}

void CloseGracefully(win::UniqueSocket& s) {
    shutdown(s.get(), SD_SEND);
    char buffer[1024];
    // At most 50 waits of 100 ms, with drained data discarded; the socket is closed through reset
    // in every case.
    for (int i = 0; i < 50 && Readable(s.get(), 100); ++i) {
        if (recv(s.get(), buffer, sizeof buffer, 0) <= 0) break;
    }
    s.reset();
}

}  // namespace qorvex::test
