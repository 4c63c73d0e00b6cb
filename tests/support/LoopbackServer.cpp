#include "LoopbackServer.h"

#include <chrono>

#include "RawServer.h"

namespace qorvex::testing {
std::string SeenRequest::Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::size_t SeenRequest::Count(const std::string& name) const { return headers.count(name); }

LoopbackServer::LoopbackServer() {
    // One request per connection: WinHTTP keeps idle connections open after
    // its handles are closed, and the server would wait them out on stop.
    server_.set_keep_alive_max_count(1);
    // The port is chosen here at construction, so Url already works before Start is called.
    port_ = server_.bind_to_any_port("127.0.0.1");
}

httplib::Server::Handler LoopbackServer::Recording(httplib::Server::Handler handler) {
    // Handlers run on the server's worker threads, so the append is guarded by the mutex that Seen
    // also takes.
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
    // stop makes listen_after_bind return, which lets the join below finish.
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
    // A copy, so a test can read it while the server thread keeps appending.
    return seen_;
}

int UnusedPort() {
    // Winsock stays initialised only for as long as the probe socket exists.
    const test::WinsockScope winsock;
    int port = -1;
    test::ListenOnLoopback(port);  // closed again at once
    return port;
}

}  // namespace qorvex::testing
