#pragma once

// What the native load clients of scripts/bench share.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace qorvex::bench {

// A connection to 127.0.0.1 at the port, from the loopback address `from`
// when one is given (bound before connecting, so the server sees a client
// address of its own); -1 when it could not be made.
inline int Connect(int port, const std::string& from) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    if (!from.empty()) {
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &at.sin_addr);
        if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            close(s);
            return -1;
        }
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(s);
        return -1;
    }
    return s;
}

}  // namespace qorvex::bench
