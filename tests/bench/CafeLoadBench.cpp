// A large café at its peak, as the web server sees it:
//   cafe_load_bench cafe PORT CLIENTS CONNECTIONS SECONDS PERIOD_MS PATH...
//     CLIENTS addresses of 127.0.0.0/8 (bound before connecting), each with
//     CONNECTIONS keep-alive connections; every connection asks for one of
//     the PATHs every PERIOD_MS (the first at a random point of the first
//     period) for SECONDS. Prints "<requests> <errors> <p50 ms> <p99 ms> <max ms>".
//   cafe_load_bench lockout PORT
//     8 addresses hold 64 idle connections each, a ninth tries for 64 more;
//     then one GET from 127.0.0.1 and one from a new address. Prints the
//     larger of their times in ms, or -1 when one was not answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"

namespace {

using Clock = std::chrono::steady_clock;

using qorvex::bench::Connect;

// One GET on a kept-alive connection, read to the end of its body; false
// when no whole 200 answer came within five seconds.
bool Get(int s, const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: cafe\r\n\r\n";
    if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    std::string head;
    std::size_t body = 0, length = 0;
    bool headDone = false;
    char buffer[65536];
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!headDone || body < length) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        if (headDone) {
            body += static_cast<std::size_t>(n);
            continue;
        }
        head.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        if (head.compare(0, 12, "HTTP/1.1 200") != 0) return false;
        const std::size_t at = head.find("Content-Length: ");
        if (at == std::string::npos || at > end) return false;
        length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
        body = head.size() - end - 4;
        headDone = true;
    }
    return body == length;
}

std::string Address(int client) { return "127.0." + std::to_string(1 + client / 200) + "." + std::to_string(10 + client % 200); }

int Cafe(int port, int clients, int connections, int seconds, int periodMs, const std::vector<std::string>& paths) {
    std::mutex mutex;
    std::vector<double> times;
    std::atomic<long> errors{0};
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::mt19937 rng(static_cast<unsigned>(c));
            const std::string from = Address(c);
            std::vector<int> sockets(static_cast<std::size_t>(connections), -1);
            std::vector<Clock::time_point> next(sockets.size());
            for (auto& t : next) t = start + std::chrono::milliseconds(rng() % static_cast<unsigned>(periodMs));
            std::vector<double> mine;
            for (;;) {
                const auto soonest = *std::min_element(next.begin(), next.end());
                if (soonest >= end) break;
                std::this_thread::sleep_until(soonest);
                for (std::size_t i = 0; i < sockets.size(); ++i) {
                    if (next[i] > Clock::now()) continue;
                    next[i] += std::chrono::milliseconds(periodMs);
                    const auto asked = Clock::now();
                    if (sockets[i] < 0) sockets[i] = Connect(port, from);
                    const bool ok = sockets[i] >= 0 && Get(sockets[i], paths[rng() % paths.size()]);
                    if (!ok) {
                        ++errors;
                        if (sockets[i] >= 0) close(sockets[i]);
                        sockets[i] = -1;
                        continue;
                    }
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                }
            }
            for (int s : sockets) {
                if (s >= 0) close(s);
            }
            std::lock_guard lock(mutex);
            times.insert(times.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& t : threads) t.join();
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times.empty() ? 0.0 : times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))]; };
    std::printf("%zu %ld %.1f %.1f %.1f\n", times.size(), errors.load(), at(0.5), at(0.99), times.empty() ? 0.0 : times.back());
    return 0;
}

double TimedGet(int port, const std::string& from) {
    const auto start = Clock::now();
    const int s = Connect(port, from);
    if (s < 0) return -1;
    const bool ok = Get(s, "/");
    close(s);
    return ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
}

int Lockout(int port) {
    std::vector<int> held;
    for (int host = 2; host <= 10; ++host) {
        for (int i = 0; i < 64; ++i) {
            const int s = Connect(port, "127.0.0." + std::to_string(host));
            if (s >= 0) held.push_back(s);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double local = TimedGet(port, "127.0.0.1");
    const double newcomer = TimedGet(port, "127.0.0.99");
    for (int s : held) close(s);
    std::printf("%.1f\n", local < 0 || newcomer < 0 ? -1.0 : std::max(local, newcomer));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 7 && args[0] == "cafe") {
        return Cafe(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                    std::atoi(args[4].c_str()), std::atoi(args[5].c_str()),
                    std::vector<std::string>(args.begin() + 6, args.end()));
    }
    if (args.size() == 2 && args[0] == "lockout") return Lockout(std::atoi(args[1].c_str()));
    std::fprintf(stderr, "usage: cafe_load_bench cafe PORT CLIENTS CONNECTIONS SECONDS PERIOD_MS PATH... | lockout PORT\n");
    return 2;
}
