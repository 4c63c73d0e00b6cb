// Latency of plain requests while slow clients dribble their request heads:
//   slow_clients_bench PORT SLOW_CLIENTS SECONDS
// SLOW_CLIENTS connections (from 127.0.0.2 on, 50 per address) each send a
// byte of a request head every two seconds, and open again when the server
// closes them; meanwhile one client asks for "/" over a new connection
// every 20 ms. Prints "<requests> <failures> <p50 ms> <p99 ms> <max ms>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"

namespace {

using Clock = std::chrono::steady_clock;

using qorvex::bench::Connect;

// One plain request; its time in milliseconds, or a negative value when it
// got no whole answer within five seconds.
double PlainRequest(int port) {
    const auto start = Clock::now();
    const int s = Connect(port, "");
    if (s < 0) return -1;
    const std::string request = "GET / HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
    if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(s);
        return -1;
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(s);
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: slow_clients_bench PORT SLOW_CLIENTS SECONDS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int slowCount = std::atoi(argv[2]);
    const auto duration = std::chrono::seconds(std::atoi(argv[3]));
    const std::string head = "GET / HTTP/1.1\r\nHost: slow\r\nX-Slow: dribble-dribble-dribble\r\n";

    struct Slow {
        int socket = -1;
        std::size_t sent = 0;
        std::string from;
    };
    std::vector<Slow> slow(static_cast<std::size_t>(slowCount));
    for (std::size_t i = 0; i < slow.size(); ++i) slow[i].from = "127.0.0." + std::to_string(2 + i / 50);

    bool stop = false;
    std::thread dribbler([&] {
        while (!stop) {
            for (Slow& c : slow) {
                if (c.socket < 0) {
                    c.socket = Connect(port, c.from);
                    c.sent = 0;
                }
                if (c.socket < 0) continue;
                const char byte = head[c.sent % head.size()];
                if (send(c.socket, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                    close(c.socket);  // cut off by the server: come back
                    c.socket = -1;
                    continue;
                }
                ++c.sent;
            }
            for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    std::this_thread::sleep_for(std::chrono::seconds(2));  // every slow client is in
    std::vector<double> times;
    int failures = 0;
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        const double ms = PlainRequest(port);
        if (ms < 0) {
            ++failures;
        } else {
            times.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    dribbler.join();
    for (Slow& c : slow) {
        if (c.socket >= 0) close(c.socket);
    }
    if (times.empty()) {
        std::printf("0 %d 0 0 0\n", failures);
        return 1;
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times.size())))]; };
    std::printf("%zu %d %.1f %.1f %.1f\n", times.size(), failures, at(0.5), at(0.99), times.back());
    return 0;
}
