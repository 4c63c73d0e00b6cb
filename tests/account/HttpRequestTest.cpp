// Narrow literals in this file are GBK (the Windows build's execution
// character set); UTF-8 bytes are spelled as escapes.
#include "account/HttpRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "RawServer.h"
#include "account/JsonReader.h"
#include "support/win/HttpClient.h"

namespace qorvex::account {
namespace {

using testing::LoopbackServer;
using test::RawServer;
using testing::UnusedPort;

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows; U; zh-CN) AppleWebKit/533.19.4 (KHTML, like Gecko) AdobeAIR/21.0";
constexpr char kFlashVersion[] = "21,0,0,174";
constexpr char kFormType[] = "application/x-www-form-urlencoded";

void ExpectClientIdentity(const testing::SeenRequest& seen) {
    SCOPED_TRACE(seen.target);
    EXPECT_EQ(seen.Count("User-Agent"), 1u);
    EXPECT_EQ(seen.Header("User-Agent"), kUserAgent);
    EXPECT_EQ(seen.Header("x-flash-version"), kFlashVersion);
    EXPECT_EQ(seen.Count("Cookie"), 0u);
    EXPECT_EQ(seen.Count("Referer"), 0u);
}

TEST(HttpRequest, SendsBodyAsGivenWithFormHeadersOnlyForPost) {
    static const struct {
        const char* name;
        const char* body;
        const char* method;
        const char* wireBody;
    } kCases[] = {
        {"no body", "", "GET", ""},
        {"form", "username=bar one&two&password=0cc175b9c0f1b6a831c399e269772661", "POST",
         "username=bar one&two&password=0cc175b9c0f1b6a831c399e269772661"},
        {"already encoded", "username=a%26b+c&password=", "POST", "username=a%26b+c&password="},
        {"gbk name", "username=网吧 一号&password=x", "POST",
         "username=\xe7\xbd\x91\xe5\x90\xa7 \xe4\xb8\x80\xe5\x8f\xb7&password=x"},
    };
    LoopbackServer server;
    server.Get("/api/login", [](const auto&, auto& res) { res.set_content("got", "text/plain"); });
    server.Post("/api/login", [](const auto&, auto& res) { res.set_content("posted", "text/plain"); });
    server.Start();

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.Seen().size();
        const std::string reply = HttpRequest(server.Url("/api/login"), c.body);
        const auto seen = server.Seen();
        ASSERT_EQ(seen.size(), before + 1);
        const testing::SeenRequest& request = seen.back();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.body, c.wireBody);
        EXPECT_EQ(reply, request.method == "GET" ? "got" : "posted");
        EXPECT_EQ(request.Header("Content-Type"), request.method == "GET" ? "" : kFormType);
        ExpectClientIdentity(request);
    }
}

// The request as it goes over the wire: the three headers of the client's
// identity once each, in their order.
TEST(HttpRequest, HeaderLinesGoOutInOrder) {
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    ASSERT_EQ(HttpRequest(server.Url("/api/login"), "username=u&password=p"), "{}");
    const std::string request = server.LastRequest();
    const std::size_t type = request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n");
    const std::size_t agent = request.find(std::string("\r\nUser-Agent: ") + kUserAgent + "\r\n");
    const std::size_t flash = request.find("\r\nx-flash-version: 21,0,0,174\r\n");
    ASSERT_NE(type, std::string::npos) << request;
    ASSERT_NE(agent, std::string::npos) << request;
    ASSERT_NE(flash, std::string::npos) << request;
    EXPECT_LT(type, agent);
    EXPECT_LT(agent, flash);
    EXPECT_EQ(request.find("User-Agent:", agent + 3), std::string::npos) << request;
    EXPECT_TRUE(request.starts_with("POST /api/login HTTP/1.1\r\n")) << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\nusername=u&password=p")) << request;
}

TEST(HttpRequest, ReturnsBodyWhateverTheStatus) {
    static const int kStatuses[] = {200, 201, 403, 404, 500, 503};
    const std::string body = R"({"status":false,"msg":"server error","code":500})";
    LoopbackServer server;
    server.Get(R"(/status/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content(body, "application/json");
    });
    server.Start();
    for (int status : kStatuses) {
        SCOPED_TRACE(status);
        EXPECT_EQ(HttpRequest(server.Url("/status/" + std::to_string(status))), body);
    }
}

TEST(HttpRequest, ConvertsUtf8ReplyToGbk) {
    static const struct {
        const char* name;
        std::string utf8;
        std::string gbk;
    } kCases[] = {
        {"chinese", "{\"msg\":\"\xe7\xbd\x91\xe5\x90\xa7\xe7\x99\xbb\xe5\xbd\x95\"}", "{\"msg\":\"网吧登录\"}"},
        {"trail byte 0x5C", "\xe4\xb9\x97", "\x81\x5c"},
        {"empty", "", ""},
        {"byte-order mark", "\xef\xbb\xbf{\"status\":1}", "{\"status\":1}"},
        {"zero byte kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    LoopbackServer server;
    server.Get(R"(/reply/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(kCases[std::stoul(req.matches[1])].utf8, "application/json; charset=utf-8");
    });
    server.Start();
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].name);
        EXPECT_EQ(HttpRequest(server.Url("/reply/" + std::to_string(i))), kCases[i].gbk);
    }
}

TEST(HttpRequest, FailuresGiveEmptyQuickly) {
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/api/login";
    RawServer cutShort("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"status\":true}");
    const std::string kUrls[] = {
        closedPort,
        "",
        "api/login",
        "ftp://127.0.0.1/api/login",
        "http://",
        cutShort.Url("/api/login"),
    };
    for (const std::string& url : kUrls) {
        SCOPED_TRACE(url);
        for (const char* body : {"", "username=u"}) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(HttpRequest(url, body), "");
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        }
    }
}

// A server that takes the connection and the request, then never answers:
// the account API hung, or something on the path swallowing replies.
TEST(HttpRequest, ServerThatNeverAnswersGivesEmptyAfterTheTimeOut) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    int length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::atomic<bool> done{false};
    std::thread holder([&] {
        std::vector<SOCKET> held;
        while (!done) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(listener, &set);
            timeval tick = {0, 100000};
            if (select(0, &set, nullptr, nullptr, &tick) == 1) held.push_back(accept(listener, nullptr, nullptr));
        }
        for (SOCKET s : held) closesocket(s);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api/login";
    EXPECT_EQ(HttpRequest(url, "username=u&password=p"), "");
    done = true;
    holder.join();
    closesocket(listener);
}

// A server that sends a byte of its reply now and then, never quite slowly
// enough for the receive time-out: a limit on the whole body ends the wait,
// and a reply that did not arrive whole within it is not complete. Without a
// limit (downloads) the same trickle is read to its end.
TEST(HttpExchange, BodyTimeLimitEndsATrickle) {
    LoopbackServer server;
    server.Get("/trickle/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
        const std::size_t bytes = std::stoul(request.matches[1]);
        response.set_content_provider(bytes, "text/plain",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                          return sink.write("x", 1);
                                      });
    });
    server.Start();
    static const struct {
        const char* target;
        std::uint32_t limitMs;
        bool complete;
        std::chrono::milliseconds within;
    } kCases[] = {
        {"/trickle/100000", 1500, false, std::chrono::milliseconds(5000)},
        {"/trickle/10", 5000, true, std::chrono::milliseconds(4000)},
        {"/trickle/20", 0, true, std::chrono::milliseconds(6000)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        const std::string url = server.Url(c.target);
        win::HttpCall call;
        call.url = url;
        call.bodyTimeLimitMs = c.limitMs;
        std::uint64_t got = 0;
        const auto start = std::chrono::steady_clock::now();
        const win::HttpReply reply = win::PerformHttp(call, [&got](ByteSpan chunk) {
            got += chunk.size();
            return true;
        });
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.within);
        EXPECT_TRUE(reply.received);
        EXPECT_EQ(reply.complete, c.complete) << got << " bytes read";
    }
}

// A chain of replies that each name the next one in a Location header
// without being a redirect status, so WinHTTP leaves them to the caller.
class LocationChain {
public:
    LocationChain() {
        const auto hop = [](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            res.set_header("Location", "/hop/" + std::to_string(n + 1));
            res.set_content("hop " + std::to_string(n), "text/plain");
        };
        server_.Get(R"(/hop/(\d+))", hop);
        server_.Post(R"(/hop/(\d+))", hop);
        server_.Start();
    }
    std::string Start() const { return server_.Url("/hop/0"); }
    std::size_t Requests() const { return server_.Seen().size(); }

private:
    LoopbackServer server_;
};

TEST(HttpRequest, FollowsLocationWhileCountIsBelowThree) {
    static const struct {
        int countBefore;
        const char* reply;
        int countAfter;
    } kCases[] = {
        {0, "hop 3", 3},
        {1, "hop 2", 3},
        {2, "hop 1", 3},
        {3, "hop 0", 3},
        {5, "hop 0", 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.countBefore);
        LocationChain chain;
        RedirectCounter redirects(c.countBefore);
        EXPECT_EQ(HttpRequest(chain.Start(), "username=u", redirects), c.reply);
        EXPECT_EQ(redirects.Count(), c.countAfter);
    }
}

// The process-wide count is shared by every call and never reset, so this
// holds whichever tests ran before in the same process: the first call
// follows at most three Locations and uses up what is left, the second
// follows none.
TEST(HttpRequest, ProcessWideRedirectCountIsNeverReset) {
    LocationChain chain;
    const std::string first = HttpRequest(chain.Start());
    ASSERT_EQ(first.rfind("hop ", 0), 0u) << first;
    const int follows = std::stoi(first.substr(4));
    EXPECT_LE(follows, 3);
    EXPECT_EQ(chain.Requests(), static_cast<std::size_t>(follows + 1));
    EXPECT_EQ(RedirectCount().Count(), 3);

    EXPECT_EQ(HttpRequest(chain.Start(), "username=u"), "hop 0");
    EXPECT_EQ(chain.Requests(), static_cast<std::size_t>(follows + 2));
}

// Whoever follows the redirect, the client (3xx) or the request itself
// (Location on another status), the follow-up carries the client's
// identity, and a relative target is taken relative to the reply's URL. A
// 3xx turns a POST into a GET without body or Content-Type, except 307 and
// 308, which repeat the POST.
TEST(HttpRequest, FollowUpsKeepIdentity) {
    static const struct {
        const char* start;
        const char* body;
        const char* finalTarget;
        const char* finalMethod;
        const char* finalBody;
        int follows;  // by the request itself
    } kCases[] = {
        {"/moved/301", "username=u", "/dir/final?from=301", "GET", "", 0},
        {"/moved/302", "username=u", "/dir/final?from=302", "GET", "", 0},
        {"/moved/303", "", "/dir/final?from=303", "GET", "", 0},
        {"/moved/307", "username=u&x", "/dir/final?from=307", "POST", "username=u&x", 0},
        {"/moved/308", "", "/dir/final?from=308", "GET", "", 0},
        {"/dir/sub/relative", "username=u", "/dir/final?from=relative", "GET", "", 1},
        {"/dir/absolute", "", "/dir/final?from=absolute", "GET", "", 1},
        {"/moved/302-then-relative", "", "/dir/final?from=after-302", "GET", "", 1},
    };
    LoopbackServer server;
    const auto moved = [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect("/dir/final?from=" + req.matches[1].str(), std::stoi(req.matches[1]));
    };
    server.Post(R"(/moved/(\d+))", moved);
    server.Get(R"(/moved/(\d+))", moved);
    server.Get("/moved/302-then-relative", [](const auto&, httplib::Response& res) {
        res.set_redirect("/dir/sub/after", 302);
    });
    server.Get("/dir/sub/after", [](const auto&, httplib::Response& res) {
        res.set_header("Location", "../final?from=after-302");
        res.set_content("not this", "text/plain");
    });
    server.Post("/dir/sub/relative", [](const auto&, httplib::Response& res) {
        res.set_header("Location", "../final?from=relative");
        res.set_content("not this", "text/plain");
    });
    server.Get("/dir/absolute", [&](const auto&, httplib::Response& res) {
        res.set_header("Location", server.Url("/dir/final?from=absolute"));
        res.set_content("not this", "text/plain");
    });
    const auto final = [](const auto&, httplib::Response& res) { res.set_content("final", "text/plain"); };
    server.Get("/dir/final", final);
    server.Post("/dir/final", final);
    server.Start();

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.start);
        const std::size_t before = server.Seen().size();
        RedirectCounter redirects;
        EXPECT_EQ(HttpRequest(server.Url(c.start), c.body, redirects), "final");
        EXPECT_EQ(redirects.Count(), c.follows);
        const auto seen = server.Seen();
        ASSERT_GE(seen.size(), before + 2);
        const testing::SeenRequest& last = seen.back();
        EXPECT_EQ(last.target, c.finalTarget);
        EXPECT_EQ(last.method, c.finalMethod);
        EXPECT_EQ(last.body, c.finalBody);
        EXPECT_EQ(last.Header("Content-Type"), last.method == "POST" ? kFormType : "");
        for (std::size_t i = before; i < seen.size(); ++i) ExpectClientIdentity(seen[i]);
    }
}

// The client gives up after ten 3xx in a row, as WinHTTP does; the last
// one's Location is then the request's to follow or not.
TEST(HttpRequest, EndlessRedirectsEnd) {
    LoopbackServer server;
    server.Get("/loop", [](const auto&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/loop");
        res.set_content("loop", "text/plain");
    });
    server.Start();
    RedirectCounter redirects(RedirectCounter::kLimit);
    EXPECT_EQ(HttpRequest(server.Url("/loop"), "", redirects), "loop");
    EXPECT_EQ(server.Seen().size(), 11u);
}

// A PHP-style reply spells Chinese as \u escapes, another sends it as
// UTF-8; read with the ANSI converter, both come out as the same GBK text.
TEST(HttpRequest, ReplyReadsAsGbkThroughJsonReader) {
    LoopbackServer server;
    server.Get("/api/login", [](const auto&, httplib::Response& res) {
        res.set_content("{\"status\":1,\"msg\":\"\\u7f51\\u5427\",\"data\":{\"info\":{\"id\":\"1024\","
                        "\"name\":\"\xe7\xbd\x91\xe5\x90\xa7\"}}}",
                        "application/json");
    });
    server.Start();
    const std::string reply = HttpRequest(server.Url("/api/login"));
    EXPECT_TRUE(ReadSavedReplyPath("status", reply, &win::AnsiFromUtf8).Logical());
    EXPECT_EQ(ReadSavedReplyPath("msg", reply, &win::AnsiFromUtf8).Text(), "网吧");
    EXPECT_EQ(ReadSavedReplyPath("data.info.name", reply, &win::AnsiFromUtf8).Text(), "网吧");
    EXPECT_DOUBLE_EQ(ReadSavedReplyPath("data.info.id", reply, &win::AnsiFromUtf8).Number(), 1024);
}

}  // namespace
}  // namespace qorvex::account
