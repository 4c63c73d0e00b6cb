#include "WebTestSupport.h"

#include <psapi.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "ProgramDriver.h"
#include "support/win/Processes.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;

// Winsock for the test process, for as long as it runs.
struct WinsockSession {
    // Asks for Winsock 2.2; the one session lives until process exit, when the destructor calls
    // WSACleanup.
    WinsockSession() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { WSACleanup(); }
};

// Lowers only ASCII A–Z, byte by byte, so header names match the lower-case keys HttpReply::Header
// looks up, e.g. "Content-Length" becomes "content-length".
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Returns an empty socket if creating the socket, binding to `from` or connecting fails. With
// `from` set, the local address is bound first with port 0, so the system picks the port and the
// server sees the connection come from that address.
win::UniqueSocket Connect(int port, const std::string& address, const std::string& from = "") {
    EnsureWinsock();
    win::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) return s;
    if (!from.empty()) {
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = inet_addr(from.c_str());
        if (bind(s.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return {};
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = inet_addr(address.c_str());
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) s.reset();
    return s;
}

// Only text that starts with "HTTP/1.1 " and holds the blank line that ends the head gives a
// reply. The status is the three characters after that prefix, e.g. "HTTP/1.1 404 Not Found" gives
// 404. Header lines without a colon are skipped, leading spaces of a value are dropped, and a
// repeated header keeps its last value. The body is everything after the blank line, whatever
// Content-Length says.
std::optional<HttpReply> Parse(const std::string& raw) {
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return std::nullopt;
    HttpReply reply;
    reply.status = std::atoi(raw.substr(9, 3).c_str());
    // The first CRLF ends the status line; it exists because headEnd was found.
    std::size_t line = raw.find("\r\n") + 2;
    while (line < headEnd) {
        const std::size_t end = raw.find("\r\n", line);
        const std::string header = raw.substr(line, end - line);
        const std::size_t colon = header.find(':');
        if (colon != std::string::npos) {
            std::size_t value = colon + 1;
            while (value < header.size() && header[value] == ' ') ++value;
            reply.headers[Lower(header.substr(0, colon))] = header.substr(value);
        }
        line = end + 2;
    }
    reply.body = raw.substr(headEnd + 4);
    return reply;
}

}  // namespace

void EnsureWinsock() { static WinsockSession session; }

// The paths come from build-time macros and are turned into Windows paths by FromLinuxPath.
std::string WebServerExePath() { return FromLinuxPath(QORVEX_WEBSERVER_EXE); }
std::string HelperExePath() { return FromLinuxPath(QORVEX_HELPER_EXE); }
std::string DistConfFolder() { return FromLinuxPath(QORVEX_DIST_CONF); }

std::string MakeSandbox(const std::string& name) {
    return EmptyTempFolder("qorvex-web-" + name);
}


void KillAllProcessesNamed(const char* imageName) { win::TerminateProcessesNamed(imageName, 99, 5000); }

int CountProcessesNamed(const char* imageName) { return static_cast<int>(ProcessIdsNamed(imageName).size()); }

std::string HttpReply::Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

std::optional<HttpReply> SendRaw(int port, const std::string& request, const std::string& address) {
    win::UniqueSocket s = Connect(port, address);
    if (!s) return std::nullopt;
    // A test must not hang on a server that never answers.
    const DWORD timeout = 20000;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    // A failed send only stops sending; whatever the server already answered is still read and
    // parsed.
    for (std::size_t sent = 0; sent < request.size();) {
        const int n = send(s.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[16384];
    // Reading ends when the server closes (recv returns 0), on an error, or at the 20-second
    // receive timeout.
    for (;;) {
        const int n = recv(s.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    return Parse(raw);
}

std::vector<HttpReply> ParseReplies(const std::string& raw) {
    std::vector<HttpReply> replies;
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t headEnd = raw.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) break;
        // Parse sees only this head, so the body is cut here by Content-Length; a missing header
        // gives atoll("") = 0, as for HEAD answers. Example: a head whose blank line starts at 100
        // with length 5 takes the body from 104 to 108, and the next reply starts at 109. If fewer
        // bytes remain, substr returns what is there and `at` moves by that size.
        auto reply = Parse(raw.substr(at, headEnd + 4 - at));
        if (!reply) break;
        const std::size_t length = static_cast<std::size_t>(std::atoll(reply->Header("content-length").c_str()));
        reply->body = raw.substr(headEnd + 4, length);
        at = headEnd + 4 + reply->body.size();
        replies.push_back(std::move(*reply));
    }
    return replies;
}

win::UniqueSocket OpenConnection(int port, const std::string& address, const std::string& from) {
    return Connect(port, address, from);
}

bool SendAll(SOCKET s, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Each round lets select wait only for the time left, so the whole read stays within `time`. A
// select timeout or error ends the read with `closed` left false, while recv returning 0 or an
// error sets it true.
std::string ReceiveFor(SOCKET s, std::chrono::milliseconds time, bool* closed) {
    std::string received;
    if (closed) *closed = false;
    const auto deadline = std::chrono::steady_clock::now() + time;
    char buffer[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        // Splits the milliseconds left into seconds and microseconds, e.g. 1500 ms gives {1,
        // 500000}.
        timeval wait = {static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000 * 1000)};
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0) break;
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

std::optional<HttpReply> Fetch(int port, const std::string& target, const std::string& method,
                               const std::string& extraHeaders) {
    return SendRaw(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
                             "Connection: close\r\n\r\n");
}

bool CanConnect(int port, const std::string& address) { return static_cast<bool>(Connect(port, address)); }

int FreePort() {
    // Below the system's range for outgoing connections (32768 and up on
    // Linux, 49152 and up on Windows): a port handed out there can be taken
    // by any other program's next connection before the server under test
    // binds it. Each test process starts its search elsewhere.
    EnsureWinsock();
    constexpr int kFirst = 20100;
    constexpr int kCount = 9000;
    // Process id and tick count pick the offset; ports run from 20100 to 29099 and wrap around.
    const int start = static_cast<int>((GetCurrentProcessId() * 7919u + GetTickCount()) % kCount);
    for (int i = 0; i < kCount; ++i) {
        const int port = kFirst + (start + i) % kCount;
        if (port == 20061) continue;  // the program's own port
        win::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<u_short>(port));
        at.sin_addr.s_addr = inet_addr("127.0.0.1");
        // A successful bind means the port is free right now; the probe socket closes as `s`
        // leaves scope, so the port is not reserved. 0 means every port in the range was taken.
        if (bind(s.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) return port;
    }
    return 0;
}

// If bind or listen fails, socket_ is reset, Listening() reports false and no thread starts. A
// silent listener never calls accept, so connections complete in the backlog and get no data.
Listener::Listener(int port, Mode mode) {
    EnsureWinsock();
    socket_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<u_short>(port));
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        listen(socket_.get(), SOMAXCONN) != 0) {
        socket_.reset();
        return;
    }
    if (mode == Mode::Silent) return;
    port_ = port;
    // The thread keeps the raw listening handle. Each client gets up to 200 ms to send its
    // request, which is thrown away, before the fixed reply and the close. stop_ is checked after
    // accept returns, so the destructor's own connection ends the loop.
    answering_ = std::thread([this, listening = socket_.get()] {
        for (;;) {
            win::UniqueSocket client(accept(listening, nullptr, nullptr));
            if (!client || stop_) return;
            ReceiveFor(client.get(), 200ms);
            SendAll(client.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    });
}

// Only answering listeners have a thread; socket_ closes after the join, since members are
// destroyed after this body.
Listener::~Listener() {
    if (answering_.joinable()) {
        // A connection of its own wakes the accept, which then sees the stop.
        stop_ = true;
        OpenConnection(port_);
        answering_.join();
    }
}

// Polls every 20 ms, up to 500 times (about 10 s), for an event whose name carries the helper's
// pid. It returns false early if the helper stops running.
bool WaitUntilHelperStarted(const Program& helper) {
    if (!helper.Started()) return false;
    char name[64];
    wsprintfA(name, "QorvexHelperReady-%lu", helper.Pid());
    for (int i = 0; i < 500; ++i) {
        if (HANDLE ready = OpenEventA(SYNCHRONIZE, FALSE, name)) {
            CloseHandle(ready);
            return true;
        }
        if (!helper.Running()) return false;
        Sleep(20);
    }
    return false;
}

std::optional<std::uint64_t> PrivateBytesOf(DWORD pid) {
    const win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process) return std::nullopt;
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
        return std::nullopt;
    }
    // Windows gives the commit charge in both fields; Wine only in the
    // older one, leaving PrivateUsage at zero.
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

}  // namespace qorvex::test
