// ZUT_nginx.exe under pressure, as a real process on a real port: a café
// full of connections, clients that hold connections without using them,
// readers too slow to finish, a storm of connections reset at once, and a
// crash. Raw sockets, so every connection does exactly what it is told.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "WebTestSupport.h"
#include "webservice/WebServerWatchdog.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;

constexpr char kServerName[] = "ZUT_nginx.exe";

std::string From(int host) { return "127.0.0." + std::to_string(host); }

class WebServerLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        KillAllProcessesNamed(kServerName);
        sandbox_ = MakeSandbox(::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder_ = sandbox_ + "\\nginx";
    }
    void TearDown() override {
        KillAllProcessesNamed(kServerName);
        RemoveTree(sandbox_);
    }

    // A web server of its own with these settings, serving a small page;
    // the port is chosen unless given.
    Program& Start(const std::string& settings = "", int port = 0) {
        port_ = port ? port : FreePort();
        CreateDirectoryA(folder_.c_str(), nullptr);
        CreateDirectoryA((folder_ + "\\conf").c_str(), nullptr);
        CreateDirectoryA((folder_ + "\\html").c_str(), nullptr);
        EXPECT_TRUE(CopyFileA(WebServerExePath().c_str(), (folder_ + "\\" + kServerName).c_str(), FALSE));
        EXPECT_TRUE(WriteFileBytes(folder_ + "\\conf\\server.ini",
                                   "[server]\r\nlisten=0.0.0.0\r\nport=" + std::to_string(port_) + "\r\n" + settings));
        EXPECT_TRUE(WriteFileBytes(folder_ + "\\html\\index.html", "page"));
        server_ = Program(folder_ + "\\" + kServerName, "", folder_);
        EXPECT_TRUE(WaitFor([&] { return Fetch(port_, "/").has_value(); }, 15s)) << ErrorLog();
        return server_;
    }

    std::string ErrorLog() const { return FileText(folder_ + "\\logs\\error.log"); }

    // Connections from `from` that send nothing: idle, as a browser keeps
    // them, or as someone keeps them to fill the server.
    std::vector<win::UniqueSocket> Hold(const std::string& from, int count) const {
        std::vector<win::UniqueSocket> held;
        for (int i = 0; i < count; ++i) {
            held.push_back(OpenConnection(port_, "127.0.0.1", from));
            EXPECT_TRUE(held.back()) << from << " " << i;
        }
        return held;
    }

    // How long a GET from `from` takes to be answered, or nothing.
    std::optional<std::chrono::milliseconds> TimedGet(const std::string& from) const {
        const auto start = std::chrono::steady_clock::now();
        win::UniqueSocket s = OpenConnection(port_, "127.0.0.1", from);
        if (!s || !SendAll(s.get(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) return std::nullopt;
        const std::vector<HttpReply> replies = ParseReplies(ReceiveFor(s.get(), 5s));
        if (replies.size() != 1 || replies[0].body != "page") return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    static bool Closed(SOCKET s, std::chrono::milliseconds within) {
        bool closed = false;
        ReceiveFor(s, within, &closed);
        return closed;
    }

    std::string sandbox_, folder_;
    int port_ = 0;
    Program server_;
};

// Eight addresses hold 64 idle connections each and a ninth tries for more:
// the café server itself, a newcomer and the watchdog's probe are all
// answered at once.
TEST_F(WebServerLoadTest, ConnectionsHeldByAFewAddressesLockNobodyOut) {
    Start("", webservice::kProbePort);
    std::vector<std::vector<win::UniqueSocket>> held;
    for (int host = 2; host <= 9; ++host) held.push_back(Hold(From(host), 64));
    std::vector<win::UniqueSocket> ninth = Hold(From(10), 70);
    EXPECT_TRUE(Closed(ninth.back().get(), 2s)) << "no address holds more than 64";
    EXPECT_FALSE(Closed(ninth.front().get(), 100ms));

    for (const std::string& from : {From(1), From(11)}) {
        SCOPED_TRACE(from);
        const auto took = TimedGet(from);
        ASSERT_TRUE(took) << ErrorLog();
        EXPECT_LT(*took, 1s);
    }
    EXPECT_EQ(webservice::ProbeWebServer(), webservice::Probe::Answered);
    EXPECT_TRUE(server_.Running());
}

// With every place taken, the connection that has waited longest for its
// next request makes room; one in the middle of a request never does, and
// 127.0.0.1 has places of its own.
TEST_F(WebServerLoadTest, WhenFullTheLongestIdleMakesRoomAndTheServerPcKeepsItsReserve) {
    // 128 in all: 64 for the café's machines, 64 for 127.0.0.1 alone.
    Start("connections=128\r\n");
    std::vector<win::UniqueSocket> first = Hold(From(2), 64);
    // The oldest one starts a request: it is busy from now on.
    ASSERT_TRUE(SendAll(first[0].get(), "GET / HTTP/1.1\r\nHost: x\r\n"));
    std::this_thread::sleep_for(200ms);

    std::vector<win::UniqueSocket> newcomers = Hold(From(3), 2);
    EXPECT_TRUE(Closed(first[1].get(), 2s)) << "the longest idle made room";
    EXPECT_TRUE(Closed(first[2].get(), 2s)) << "and the next one for the second newcomer";
    EXPECT_FALSE(Closed(first[3].get(), 100ms));
    for (SOCKET s : {newcomers[0].get(), newcomers[1].get()}) {
        ASSERT_TRUE(SendAll(s, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::vector<HttpReply> replies = ParseReplies(ReceiveFor(s, 2s));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].body, "page");
    }
    // The busy one finishes its request and is answered.
    ASSERT_TRUE(SendAll(first[0].get(), "\r\n"));
    std::vector<HttpReply> replies = ParseReplies(ReceiveFor(first[0].get(), 2s));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "page");

    // Every place busy: a newcomer is turned away, 127.0.0.1 is not.
    for (std::size_t i = 3; i < first.size(); ++i) ASSERT_TRUE(SendAll(first[i].get(), "GET / HTTP/1.1\r\n"));
    for (SOCKET s : {newcomers[0].get(), newcomers[1].get(), first[0].get()}) {
        ASSERT_TRUE(SendAll(s, "GET / HTTP/1.1\r\n"));
    }
    std::this_thread::sleep_for(200ms);
    win::UniqueSocket late = OpenConnection(port_, "127.0.0.1", From(4));
    EXPECT_TRUE(Closed(late.get(), 2s)) << "nothing idle to make room";
    const auto local = TimedGet(From(1));
    ASSERT_TRUE(local) << ErrorLog();
    EXPECT_LT(*local, 1s);
    EXPECT_TRUE(WaitFor([&] { return ErrorLog().find("connection(s) refused") != std::string::npos; }, 5s))
        << ErrorLog();
}

// An answer is given the time it needs at 1 KiB/s, not more: a reader
// slower than that over 30 s is cut off; a slow but steady one is not.
TEST_F(WebServerLoadTest, AReaderUnderAKilobyteASecondIsCutOffAndASteadyOneIsNot) {
    Start();
    ASSERT_TRUE(WriteFileBytes(folder_ + "\\html\\big.bin", std::string(64 * 1024 * 1024, 'b')));
    auto reader = [&](const std::string& from) {
        // A small receive buffer, as a slow line has little in flight.
        win::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        const int small = 8 * 1024;
        setsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(from.c_str());
        bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<u_short>(port_));
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        EXPECT_EQ(connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        EXPECT_TRUE(SendAll(s.get(), "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
        return s;
    };
    win::UniqueSocket slow = reader(From(2));
    win::UniqueSocket steady = reader(From(3));
    // Each reads its share once a second: 512 bytes, and 64 KiB.
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::seconds> slowEnded;
    bool steadyEnded = false;
    std::vector<char> buffer(64 * 1024);
    while (std::chrono::steady_clock::now() - start < 50s) {
        const auto second = std::chrono::steady_clock::now();
        for (auto [s, want, ended] : {std::tuple{slow.get(), 512, &slowEnded}, std::tuple{steady.get(), 64 * 1024,
                                                                                           static_cast<decltype(&slowEnded)>(nullptr)}}) {
            if (ended && *ended) continue;
            int got = 0;
            while (got < want) {
                u_long ready = 0;
                ioctlsocket(s, FIONREAD, &ready);
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(s, &readable);
                timeval wait = {0, 200'000};
                if (select(0, &readable, nullptr, nullptr, &wait) <= 0) break;
                const int n = recv(s, buffer.data(), want - got, 0);
                if (n <= 0) {
                    if (ended) {
                        *ended = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
                    } else {
                        steadyEnded = true;
                    }
                    break;
                }
                got += n;
            }
        }
        if (steadyEnded) break;
        std::this_thread::sleep_until(second + 1s);
    }
    ASSERT_TRUE(slowEnded) << "the slow reader was never cut off\n" << ErrorLog();
    EXPECT_LE(*slowEnded, 60s);
    EXPECT_GE(*slowEnded, 25s) << "it was given its window";
    EXPECT_FALSE(steadyEnded) << ErrorLog();
    EXPECT_NE(ErrorLog().find("answer(s) ended for a reader under 1024 bytes/s"), std::string::npos) << ErrorLog();
}

// Connections opened and reset at once, from several threads for a minute,
// with plain requests between them: every request is answered and the
// server never ends.
TEST_F(WebServerLoadTest, ConnectAndResetStormsLeaveTheServerServing) {
    Start();
    std::atomic<bool> stop{false};
    std::atomic<long> resets{0};
    std::vector<std::thread> storm;
    for (int t = 0; t < 6; ++t) {
        storm.emplace_back([&, t] {
            while (!stop) {
                win::UniqueSocket s = OpenConnection(port_, "127.0.0.1", From(2 + t));
                if (!s) continue;
                const LINGER abort = {1, 0};
                setsockopt(s.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
                if (t % 2) SendAll(s.get(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
                s.reset();  // a reset, not a close
                ++resets;
            }
        });
    }
    int answered = 0, missed = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 60s) {
        const auto reply = Fetch(port_, "/");
        (reply && reply->body == "page" ? answered : missed) += 1;
        std::this_thread::sleep_for(50ms);
    }
    stop = true;
    for (std::thread& t : storm) t.join();
    EXPECT_EQ(missed, 0) << answered << " answered, " << resets << " resets\n" << ErrorLog();
    EXPECT_GT(resets, 1000);
    EXPECT_TRUE(server_.Running());
}

// A crash ends the server at once, without a dialog or a debugger holding
// it (and its port): the watchdog can start a new one.
TEST_F(WebServerLoadTest, ACrashEndsTheServerAtOnce) {
    Start();
    ASSERT_TRUE(server_.FaultInNewThread());
    const std::optional<DWORD> code = server_.WaitForExit(10s);
    ASSERT_TRUE(code) << "still running after its crash";
    EXPECT_EQ(*code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(CountProcessesNamed("winedbg.exe"), 0);
    EXPECT_FALSE(CanConnect(port_)) << "the port is free again";
}

}  // namespace
}  // namespace qorvex::test
