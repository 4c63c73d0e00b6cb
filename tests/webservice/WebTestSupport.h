#pragma once

#include "ProgramDriver.h"  // files and programs, shared with the other program tests
#include "UiTestSupport.h"   // waiting

// Real sockets, real files and real processes for the tests of the local
// web service.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "support/win/Handles.h"

namespace qorvex::test {

// Starts Winsock for the test process once; every helper here calls it.
void EnsureWinsock();

// The built ZUT_nginx.exe, the helper program, and the dist folder's conf.
std::string WebServerExePath();
std::string HelperExePath();
std::string DistConfFolder();

// A fresh, empty folder in the temporary folder, named for the test.
std::string MakeSandbox(const std::string& name);

// Ends every process of this prefix with that executable name (any case)
// and waits for each to be gone.
void KillAllProcessesNamed(const char* imageName);
// How many processes with that executable name run.
int CountProcessesNamed(const char* imageName);

// An HTTP answer read off the wire.
struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string Header(const std::string& lowerName) const;
};

// Sends the request bytes exactly as given to 127.0.0.1 (or `address`) on
// the port, reads until the server closes, and parses the answer. Nothing
// when no connection could be made or no status line came back.
std::optional<HttpReply> SendRaw(int port, const std::string& request, const std::string& address = "127.0.0.1");

// The answers to several requests on one connection, one after the other,
// each body as long as its Content-Length (answers to HEAD have none).
std::vector<HttpReply> ParseReplies(const std::string& raw);

// A connected socket to 127.0.0.1 (or `address`) at the port, sent from
// `from` when given (another loopback address, say); none on failure.
win::UniqueSocket OpenConnection(int port, const std::string& address = "127.0.0.1", const std::string& from = "");
// Sends all bytes; false when the connection refused some.
bool SendAll(SOCKET s, const std::string& bytes);
// Reads what arrives within the time or until the peer closes. `closed`
// says whether the peer closed (or reset) the connection in that time.
std::string ReceiveFor(SOCKET s, std::chrono::milliseconds time, bool* closed = nullptr);

// GET (or another method) of a raw target, with "Connection: close".
std::optional<HttpReply> Fetch(int port, const std::string& target, const std::string& method = "GET",
                               const std::string& extraHeaders = "");

// True when a TCP connection to the address and port can be opened.
bool CanConnect(int port, const std::string& address = "127.0.0.1");

// A loopback port nothing listens on at the moment.
int FreePort();

// A listening socket on 127.0.0.1 at the port. Silent, it completes
// connections and never says a word (a hung server, or something else that
// holds the port); answering, it gives every request a "200 OK" status line
// from a thread of its own and closes.
class Listener {
public:
    enum class Mode { Silent, Answering };
    explicit Listener(int port, Mode mode = Mode::Silent);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool Listening() const { return static_cast<bool>(socket_); }

private:
    win::UniqueSocket socket_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread answering_;
};

// A copy of the helper program that has got as far as saying it started.
bool WaitUntilHelperStarted(const Program& helper);

// The private bytes (commit charge) of a running process, read from
// outside; nothing when the process cannot be asked.
std::optional<std::uint64_t> PrivateBytesOf(DWORD pid);


}  // namespace qorvex::test
