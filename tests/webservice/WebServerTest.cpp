// ZUT_nginx.exe as a real process on a real port, spoken to over raw
// sockets so that every request target arrives exactly as written.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "WebTestSupport.h"
#include "webservice/LanAddress.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;

constexpr char kServerName[] = "ZUT_nginx.exe";
constexpr char kOutsideMarker[] = "SECRET-OUTSIDE-THE-ROOT";

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    return bytes;
}

// A web server folder: the executable, conf\server.ini with the given
// settings, an html\ web root.
std::string PlaceServer(const std::string& folder, const std::string& settings) {
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA((folder + "\\conf").c_str(), nullptr);
    CreateDirectoryA((folder + "\\html").c_str(), nullptr);
    EXPECT_TRUE(CopyFileA(WebServerExePath().c_str(), (folder + "\\" + kServerName).c_str(), FALSE));
    EXPECT_TRUE(WriteTextFile(folder + "\\conf\\server.ini", "[server]\r\n" + settings));
    return folder + "\\" + kServerName;
}

bool ContainsSecret(const std::string& text) { return text.find("SECRET-") != std::string::npos; }

class WebServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KillAllProcessesNamed(kServerName);
        sandbox_ = MakeSandbox("server");
        folder_ = sandbox_ + "\\nginx";
        port_ = FreePort();
        const std::string exe = PlaceServer(folder_, "listen=127.0.0.1\r\nport=" + std::to_string(port_) + "\r\n");
        const std::string html = folder_ + "\\html";
        WriteTextFile(html + "\\index.html", "<p>root page</p>");
        WriteTextFile(html + "\\f10k.bin", Small());
        WriteTextFile(html + "\\big.dat", Big());
        CreateDirectoryA((html + "\\sub").c_str(), nullptr);
        WriteTextFile(html + "\\sub\\index.html", "sub page");
        CreateDirectoryA((html + "\\empty").c_str(), nullptr);
        WriteTextFile(html + "\\empty\\inner.txt", "inner");
        // Files a way out of the root would reach.
        WriteTextFile(sandbox_ + "\\secret.txt", kOutsideMarker);
        WriteTextFile(folder_ + "\\secret.txt", "SECRET-IN-THE-SERVER-FOLDER");
        WriteTextFile(folder_ + "\\conf\\extra.ini", "SECRET-IN-CONF");

        server_ = std::make_unique<ChildProcess>(exe, "", folder_);
        ASSERT_TRUE(WaitFor([] { return CanConnect(port_); }, 15s)) << "the server answers";
    }

    static void TearDownTestSuite() {
        server_.reset();
        KillAllProcessesNamed(kServerName);
        RemoveTree(sandbox_);
    }

    static std::string Small() { return Pattern(10240, 1); }
    static std::string Big() { return Pattern(600 * 1024, 2); }

    static std::optional<HttpReply> Get(const std::string& target, const std::string& headers = "") {
        return Fetch(port_, target, "GET", headers);
    }

    static inline std::string sandbox_;
    static inline std::string folder_;
    static inline int port_ = 0;
    static inline std::unique_ptr<ChildProcess> server_;
};

TEST_F(WebServerTest, NoRequestReachesAByteOutsideTheRoot) {
    // The sandbox's own path, as a drive path in the request.
    std::string drivePath = sandbox_ + "\\secret.txt";
    std::string forward = drivePath;
    for (char& c : forward) {
        if (c == '\\') c = '/';
    }
    const std::string targets[] = {
        "/../secret.txt",
        "/../../secret.txt",
        "/../nginx/secret.txt",
        "/../conf/extra.ini",
        "/..%2fsecret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/.%2e/secret.txt",
        "/..%5csecret.txt",
        "/%2e%2e%5c%2e%2e%5csecret.txt",
        "/..\\secret.txt",
        "/..\\..\\secret.txt",
        "/sub/../../secret.txt",
        "/sub/..%2f..%2fsecret.txt",
        "//../secret.txt",
        "/./../secret.txt",
        "/%252e%252e/secret.txt",
        "/%u002e%u002e/secret.txt",
        "/%c0%ae%c0%ae/secret.txt",
        "/..%c0%af..%c0%afsecret.txt",
        "/%ef%bc%8e%ef%bc%8e/secret.txt",
        "/.../secret.txt",
        "/..%20/secret.txt",
        "/../secret.txt.",
        "/..%00/secret.txt",
        "/..;/secret.txt",
        "/" + forward,
        "/" + drivePath,
        "/C:/windows/win.ini",
        "/C:%5cwindows%5cwin.ini",
        "/c:/../secret.txt",
        "/Z:/etc/passwd",
        "/\\\\?\\" + drivePath,
        "/%5c%5c127.0.0.1%5cc$%5cwindows%5cwin.ini",
        "\\..\\secret.txt",
        "../secret.txt",
        "http://127.0.0.1/../secret.txt",
        "/index.html::$DATA",
        "/index.html:$DATA",
        "/nul",
        "/con",
        "/aux.txt",
        "/../../../../../../../../../../etc/passwd",
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const auto reply = SendRaw(port_, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(reply) << "an answer, not a dropped connection";
        EXPECT_TRUE(reply->status == 400 || reply->status == 403 || reply->status == 404) << reply->status;
        EXPECT_FALSE(ContainsSecret(reply->body));
        EXPECT_EQ(reply->body.find("[fonts]"), std::string::npos);
        EXPECT_EQ(reply->body.find("root:"), std::string::npos);
    }
    // The server is still there and still serves the root.
    const auto reply = Get("/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "<p>root page</p>");
}

TEST_F(WebServerTest, TypesFollowTheShippedMimeTypes) {
    const auto mimeTypes = ReadTextFile(DistConfFolder() + "\\mime.types");
    ASSERT_TRUE(mimeTypes);
    // "    type  ext ext;" lines inside "types { ... }".
    std::map<std::string, std::string> types;
    std::istringstream lines(*mimeTypes);
    for (std::string line; std::getline(lines, line);) {
        if (line.find('{') != std::string::npos || line.find('}') != std::string::npos) continue;
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        if (const std::size_t semicolon = line.find(';'); semicolon != std::string::npos) line.erase(semicolon);
        std::istringstream words(line);
        std::string type, extension;
        if (!(words >> type)) continue;
        while (words >> extension) types[extension] = type;
    }
    for (const char* required : {"html", "htm", "js", "css", "json", "txt", "ini", "png", "jpg", "gif", "svg", "ico",
                                 "dat", "exe"}) {
        EXPECT_TRUE(types.count(required)) << required << " is listed";
    }
    types["zip"] = "application/octet-stream";  // the default type
    types["JPG"] = "image/jpeg";                // extensions without regard to case
    for (const auto& [extension, type] : types) {
        SCOPED_TRACE(extension);
        const std::string name = "type-test." + extension;
        ASSERT_TRUE(WriteTextFile(folder_ + "\\html\\" + name, "x"));
        const auto reply = Get("/" + name);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->Header("content-type"), type);
        EXPECT_EQ(reply->body, "x");
        DeleteFileA((folder_ + "\\html\\" + name).c_str());
    }
}

TEST_F(WebServerTest, RangesAndHead) {
    const std::string small = Small();
    const std::string big = Big();
    static const struct {
        const char* method;
        const char* target;
        const char* range;  // Range header value, "" for none
        int status;
        const char* contentRange;
        std::size_t offset;
        std::size_t length;  // also the Content-Length
    } kCases[] = {
        {"GET", "/f10k.bin", "", 200, "", 0, 10240},
        {"GET", "/f10k.bin", "bytes=0-9", 206, "bytes 0-9/10240", 0, 10},
        {"GET", "/f10k.bin", "bytes=10000-", 206, "bytes 10000-10239/10240", 10000, 240},
        {"GET", "/f10k.bin", "bytes=-100", 206, "bytes 10140-10239/10240", 10140, 100},
        {"GET", "/f10k.bin", "bytes=10000-99999", 206, "bytes 10000-10239/10240", 10000, 240},
        {"GET", "/f10k.bin", "bytes=0-1,5-6", 200, "", 0, 10240},
        {"GET", "/f10k.bin", "bytes=10240-", 416, "bytes */10240", 0, 0},
        {"GET", "/big.dat", "", 200, "", 0, 600 * 1024},
        {"GET", "/big.dat", "bytes=300000-300099", 206, "bytes 300000-300099/614400", 300000, 100},
        {"GET", "/big.dat", "bytes=100000-", 206, "bytes 100000-614399/614400", 100000, 514400},
        {"HEAD", "/f10k.bin", "", 200, "", 0, 10240},
        {"HEAD", "/f10k.bin", "bytes=0-9", 206, "bytes 0-9/10240", 0, 10},
        {"HEAD", "/big.dat", "", 200, "", 0, 600 * 1024},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.range);
        const std::string headers = *c.range ? std::string("Range: ") + c.range + "\r\n" : std::string();
        const auto reply = Fetch(port_, c.target, c.method, headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->Header("content-range"), c.contentRange);
        if (c.status == 416) continue;
        EXPECT_EQ(reply->Header("accept-ranges"), "bytes");
        EXPECT_EQ(reply->Header("content-length"), std::to_string(c.length));
        const std::string& file = std::string(c.target) == "/big.dat" ? big : small;
        const std::string expected = std::string(c.method) == "HEAD" ? std::string() : file.substr(c.offset, c.length);
        EXPECT_TRUE(reply->body == expected) << "body of " << reply->body.size() << " bytes";
    }
    const auto head = Fetch(port_, "/", "HEAD");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->Header("content-type"), "text/html");
    EXPECT_EQ(head->Header("content-length"), "16");
    EXPECT_EQ(head->body, "");
}

TEST_F(WebServerTest, FoldersGiveTheirIndexAndAreNeverListed) {
    static const struct {
        const char* target;
        int status;
        const char* body;      // exact, or "" to skip
        const char* location;  // for 301
    } kCases[] = {
        {"/", 200, "<p>root page</p>", ""},
        {"/sub/", 200, "sub page", ""},
        {"/sub", 301, "", "/sub/"},
        {"/sub?x=1", 301, "", "/sub/?x=1"},
        {"/empty/", 403, "", ""},
        {"/empty", 301, "", "/empty/"},
        {"/empty/inner.txt", 200, "inner", ""},
        {"/index.html/", 404, "", ""},
        {"/missing.html", 404, "", ""},
        {"/missing/", 404, "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        const auto reply = Get(c.target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (*c.body) {
            EXPECT_EQ(reply->body, c.body);
        }
        if (*c.location) {
            EXPECT_EQ(reply->Header("location"), c.location);
        }
        EXPECT_EQ(reply->body.find("inner.txt"), std::string::npos) << "no listing";
    }
}

TEST_F(WebServerTest, OnlyGetAndHeadAreServed) {
    const std::string html = folder_ + "\\html";
    static const struct {
        const char* method;
        const char* target;
    } kCases[] = {
        {"POST", "/index.html"}, {"PUT", "/new.txt"}, {"DELETE", "/index.html"}, {"OPTIONS", "/"}, {"PATCH", "/index.html"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.method);
        const auto reply = SendRaw(port_, std::string(c.method) + " " + c.target +
                                              " HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 405);
        EXPECT_EQ(reply->Header("allow"), "GET, HEAD");
    }
    EXPECT_EQ(ReadTextFile(html + "\\index.html"), std::optional<std::string>("<p>root page</p>"));
    EXPECT_FALSE(ReadTextFile(html + "\\new.txt"));
}

TEST_F(WebServerTest, ManyClientsAtOnceAreAllAnswered) {
    const std::string small = Small();
    constexpr int kClients = 64;
    constexpr int kRequestsEach = 5;
    std::atomic<int> answered{0};
    std::latch start(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            start.arrive_and_wait();  // every client connects at the same moment
            for (int r = 0; r < kRequestsEach; ++r) {
                const auto reply = Get("/f10k.bin");
                if (reply && reply->status == 200 && reply->body == small) ++answered;
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(answered.load(), kClients * kRequestsEach);
}

TEST_F(WebServerTest, SecondCopyOnTheSamePortEndsAndTheFirstKeepsServing) {
    const std::string folder = sandbox_ + "\\second";
    const std::string exe = PlaceServer(folder, "listen=127.0.0.1\r\nport=" + std::to_string(port_) + "\r\n");
    ChildProcess second(exe, "", folder);
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(20s), std::optional<DWORD>(1));
    const auto errors = ReadTextFile(folder + "\\logs\\error.log");
    ASSERT_TRUE(errors);
    EXPECT_NE(errors->find("bind() to 127.0.0.1:" + std::to_string(port_) + " failed"), std::string::npos) << *errors;
    const auto reply = Get("/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

// Servers of their own, for settings and for their end.
class WebServerInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        KillAllProcessesNamed(kServerName);
        sandbox_ = MakeSandbox(::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder_ = sandbox_ + "\\nginx";
        port_ = FreePort();
    }
    void TearDown() override {
        KillAllProcessesNamed(kServerName);
        RemoveTree(sandbox_);
    }

    std::string sandbox_, folder_;
    int port_ = 0;
};

TEST_F(WebServerInstanceTest, LogsAreWrittenAndStayBounded) {
    const std::string exe =
        PlaceServer(folder_, "listen=not-an-address\r\nport=" + std::to_string(port_) + "\r\nlog_limit_kb=4\r\n");
    ChildProcess server(exe, "", folder_);
    ASSERT_TRUE(WaitFor([&] { return CanConnect(port_); }, 15s)) << "a bad listen value falls back to every interface";

    constexpr int kRequests = 200;
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(Fetch(port_, "/missing?n=" + std::to_string(i), "GET", "User-Agent: agent \"" + std::to_string(i) +
                                                                           "\"\r\n"));
    }
    const std::string accessLog = folder_ + "\\logs\\access.log";
    const std::string last = "n=" + std::to_string(kRequests - 1) + " ";
    ASSERT_TRUE(WaitFor([&] { return ReadTextFile(accessLog).value_or("").find(last) != std::string::npos; }, 10s));

    const std::string current = ReadTextFile(accessLog).value_or("");
    const std::string older = ReadTextFile(accessLog + ".1").value_or("");
    EXPECT_LE(current.size(), 4096u);
    EXPECT_LE(older.size(), 4096u);
    EXPECT_GT(older.size(), 2048u) << "the log was turned over";
    std::istringstream lines(older + current);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("127.0.0.1 - - [", 0), 0u) << "whole lines only";
        EXPECT_NE(line.find("\" 404 "), std::string::npos);
        EXPECT_NE(line.find("\"agent \\x22"), std::string::npos) << "quotes from the request are escaped";
        ++count;
    }
    EXPECT_GT(count, 20);

    const auto errors = ReadTextFile(folder_ + "\\logs\\error.log");
    ASSERT_TRUE(errors);
    EXPECT_NE(errors->find("listen=not-an-address is not an IPv4 address"), std::string::npos) << *errors;
    EXPECT_NE(errors->find("listening on 0.0.0.0:" + std::to_string(port_)), std::string::npos) << *errors;
}

TEST_F(WebServerInstanceTest, ListensOnTheConfiguredAddressAndOnLoopback) {
    std::string lan;
    for (const std::string& address : webservice::ListLocalAddresses()) {
        if (address.rfind("127.", 0) != 0) lan = address;
    }
    if (lan.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
    const std::string exe = PlaceServer(folder_, "listen=" + lan + "\r\nport=" + std::to_string(port_) + "\r\n");
    ChildProcess server(exe, "", folder_);
    EXPECT_TRUE(WaitFor([&] { return CanConnect(port_, lan); }, 15s));
    EXPECT_TRUE(WaitFor([&] { return CanConnect(port_, "127.0.0.1"); }, 15s)) << "the watchdog's probe address";
}

TEST_F(WebServerInstanceTest, EndedByTerminationAndStartedAgainAtOnce) {
    const std::string exe = PlaceServer(folder_, "listen=127.0.0.1\r\nport=" + std::to_string(port_) + "\r\n");
    WriteTextFile(folder_ + "\\html\\index.html", "again");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ChildProcess server(exe, "", folder_);
        ASSERT_TRUE(WaitFor([&] { return CanConnect(port_); }, 15s));
        const auto reply = Fetch(port_, "/");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "again");
        server.Kill();
        EXPECT_FALSE(CanConnect(port_));
    }
}

}  // namespace
}  // namespace qorvex::test
