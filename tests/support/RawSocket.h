#pragma once

// Plain Winsock for the tests' own servers, which must send what no real
// server would: one listening socket on 127.0.0.1, reading a request,
// ending a connection so that everything sent arrives.
#include <winsock2.h>

#include <string>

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

// Ends the connection gracefully: shuts the sending side, then reads until
// the peer closes (5 s at most), so that all that was sent arrives.
void CloseGracefully(win::UniqueSocket& s);

}  // namespace qorvex::test
