#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webservice/webserver/ConnectionGate.h"
#include "webservice/webserver/FileServer.h"
#include "webservice/webserver/ServerLog.h"

namespace qorvex::webserver {

// The bounds every connection is held to. A client that breaks one gets its
// own clear answer (or, for time, a closed connection); nobody else notices.
struct HttpLimits {
    std::size_t targetBytes = 4 * 1024;      // 414
    std::size_t headBytes = 16 * 1024;       // 431
    std::size_t headFields = 100;            // 431
    std::chrono::seconds headTime{10};       // for a whole head, from its first byte
    std::chrono::seconds idleTime{15};       // keep-alive, waiting for the next request
    // An answer whose client takes less than this many bytes a second,
    // over the window, is ended: nobody holds a connection longer than
    // its transfer needs at that rate.
    std::uint64_t minimumRate = 1024;
    int rateWindowSeconds = 30;              // at most kMaxRateWindowSeconds
    GateLimits gate;                         // connections in all, per address, 127.0.0.1's reserve
};

inline constexpr int kMaxRateWindowSeconds = 60;

// What the listeners and their connections use.
struct HttpServerSetup {
    const FileServer& files;
    ServerLog& accessLog;
    ServerLog& errorLog;
    HttpLimits limits;
    int ioThreads = 1;
};

// Serves HTTP/1.1 on listening sockets. The connections are spread over a
// fixed number of I/O threads, each with its own completion port: a
// connection lives on one thread, so its steps never race, and a slow or
// idle client costs a little memory, never a thread.
class HttpServer {
public:
    explicit HttpServer(HttpServerSetup setup);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens on the IPv4 address and port; false, with the
    // system's error code, when it cannot. A listening socket that fails
    // later is logged and opened again; it never ends the server.
    bool Listen(const std::string& address, unsigned short port, int& error);

    // Serves on the I/O threads, the calling thread being one of them, for
    // as long as the process lives.
    void Run();

    // What the listeners and connections hold in common; theirs alone.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace qorvex::webserver
