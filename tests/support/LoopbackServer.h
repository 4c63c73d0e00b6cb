#pragma once

// Real HTTP servers on 127.0.0.1 for the tests of the HTTP client.

#include <httplib.h>

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>


namespace qorvex::testing {

struct SeenRequest {
    std::string method;
    std::string target;  // path and query exactly as sent
    std::string body;
    httplib::Headers headers;

    // The header's value, "" when absent; and how often it was sent.
    std::string Header(const std::string& name) const;
    std::size_t Count(const std::string& name) const;
};

// A cpp-httplib server at a free port, recording every request its routes
// get. Add routes with Get and Post, then Start(); the destructor stops it.
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void Get(const std::string& pattern, httplib::Server::Handler handler);
    void Post(const std::string& pattern, httplib::Server::Handler handler);
    void Start();
    std::string Url(std::string_view target) const;
    std::vector<SeenRequest> Seen() const;

private:
    httplib::Server::Handler Recording(httplib::Server::Handler handler);

    httplib::Server server_;
    int port_ = -1;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::thread thread_;
};

// A loopback port with nothing listening on it.
int UnusedPort();

}  // namespace qorvex::testing
