#pragma once

// The tests' server for replies no real server would send (a body cut short,
// a reset, silence, bytes that are not HTTP) and for requests exactly as they
// arrived: plain Winsock on 127.0.0.1, every connection on a thread of its
// own, so a silent one holds nothing else up.
#include <winsock2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/win/Handles.h"

namespace qorvex::test {

// Keeps Winsock started for as long as it lives.
class WinsockScope {
public:
    WinsockScope();
    ~WinsockScope();
    WinsockScope(const WinsockScope&) = delete;
    WinsockScope& operator=(const WinsockScope&) = delete;
};

// A socket listening on 127.0.0.1 at a port the system picked, which is
// stored in `port`; none when that failed.
win::UniqueSocket ListenOnLoopback(int& port);

// Waits up to `ms` for `s` to have something to read (or to accept).
bool Readable(SOCKET s, long ms);

// A request's head and the body its Content-Length announces, as far as it
// arrived before the peer stopped sending or went quiet for 5 s.
std::string ReadRequest(SOCKET s);

// One accepted connection, its request already read, as a handler gets it.
class RawConnection {
public:
    RawConnection(win::UniqueSocket socket, std::string request, int index, const std::atomic<bool>& stopping)
        : socket_(std::move(socket)), request_(std::move(request)), index_(index), stopping_(stopping) {}

    SOCKET Socket() const { return socket_.get(); }
    const std::string& Request() const { return request_; }
    // 0 for the first connection the server accepted, then 1, 2, ...
    int Index() const { return index_; }
    // The server is being destroyed: a handler that waits must give up.
    bool Stopping() const { return stopping_; }

    // Sends all of `bytes` unless the peer goes away or the server stops.
    void Send(std::string_view bytes);
    // Shuts the sending side, then reads until the peer closes (5 s at most),
    // so that everything sent arrives.
    void CloseGracefully();
    // Ends the connection with a reset instead of a close.
    void Reset();
    // Says nothing more until the peer closes or the server stops.
    void WaitForPeerOrStop();

private:
    win::UniqueSocket socket_;
    std::string request_;
    int index_;
    const std::atomic<bool>& stopping_;
};

class RawServer {
public:
    // Handed every connection on its own thread; the connection is closed
    // (gracefully, if the handler left it open) when the handler returns.
    using Handler = std::function<void(RawConnection&)>;

    explicit RawServer(Handler handler);
    // Answers every connection with the same canned bytes.
    explicit RawServer(std::string reply);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string Url(std::string_view target) const;
    // The last request received, head and body; how many were received.
    std::string LastRequest() const;
    int Requests() const { return requests_; }

private:
    void Accept();

    WinsockScope winsock_;
    Handler handler_;
    win::UniqueSocket listener_;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    int accepted_ = 0;
    mutable std::mutex mutex_;
    std::string lastRequest_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace qorvex::test
