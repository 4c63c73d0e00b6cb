/*
 * Tests Download and DownloadToSink against a loopback server serving fixed-length, chunked, empty
 * and 404 bodies, and against a raw server that sends handcrafted replies byte for byte. The
 * ServedFiles fixture registers a handler for every kServed entry, plus one catch-all text reply,
 * before it starts the server. Download is expected to return the body only when it fits the bound
 * and arrived whole, and nothing otherwise. DownloadToSink is expected to report the status, the
 * bytes handed over and whether the body ended where its framing said it would.
 */
#include "sync/Download.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "LoopbackServer.h"
#include "RawServer.h"
#include "support/Bytes.h"

namespace qorvex::sync {
namespace {

using testing::LoopbackServer;
using test::RawServer;
using testing::UnusedPort;

constexpr char kNotFoundPage[] =
    "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n<center><h1>404 Not Found</h1></center>\r\n"
    "</body>\r\n</html>\r\n";

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    // A fixed seed makes every run serve the same bytes. About one byte in four is forced to zero,
    // so the bodies hold many zero bytes and a reader that stops at a zero would fail.
    for (char& b : bytes) b = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
    return bytes;
}

std::string EveryByteValue() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // This gives 528 bytes: the 256 values, 16 zeros, then the 256 values again.
    return bytes + std::string(16, '\0') + bytes;
}

// A bound no body of these tests comes near.
constexpr std::size_t kAnySize = 64 * 1024 * 1024;

// Bodies served by the test server: fixed length, chunked, and a 404 page.
struct Served {
    const char* name;
    const char* target;
    int status;
    std::string body;
    bool chunked;
};

// The handlers capture references to these entries, and the chunk provider captures their bodies.
// That only holds because this array lives for the whole program. The large body is 3 MiB plus 17
// bytes, so it ends on no round boundary.
const Served kServed[] = {
    {"every byte value", "/md5data/0cc175b9c0f1b6a831c399e269772661.dat", 200, EveryByteValue(), false},
    {"empty", "/empty.txt", 200, "", false},
    {"large", "/client/qorvex.exe", 200, RandomBytes(3 * 1024 * 1024 + 17, 1), false},
    {"chunked", "/chunked.js", 200, RandomBytes(300 * 1024 + 5, 2), true},
    {"missing file", "/nginx/html/missing.txt", 404, kNotFoundPage, false},
};

// Sends `body` with chunked transfer coding, in pieces of 7000 bytes.
void ServeInChunks(const std::string& body, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&body](std::size_t offset, httplib::DataSink& sink) {
        // For the chunked body of 307,205 bytes this yields 43 pieces of 7,000, then one of 6,205.
        // Only at offset 307,205 is the piece 0 and the stream ended.
        const std::size_t piece = std::min<std::size_t>(body.size() - offset, 7000);
        if (piece == 0) {
            sink.done();
        } else {
            sink.write(body.data() + offset, piece);
        }
        // Returning true keeps the provider going. The stream ends only through done().
        return true;
    });
}

class ServedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const Served& s : kServed) {
            server_.Get(s.target, [&s](const httplib::Request&, httplib::Response& res) {
                res.status = s.status;
                if (s.chunked) {
                    ServeInChunks(s.body, res);
                } else {
                    res.set_content(s.body, "application/octet-stream");
                }
            });
        }
        // This pattern answers "/md5.txt" and any path ending in "/a b.txt" with "list". That
        // covers every target of the query test and the refused-sink check.
        server_.Get(R"(/md5\.txt|/.*/a b\.txt)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("list", "text/plain");
        });
        server_.Start();
    }

    LoopbackServer server_;
};

// A body as long as the bound arrives whole; one byte more and nothing does.
TEST_F(ServedFiles, DownloadReturnsBodyByteForByteUpToItsBound) {
    for (const Served& s : kServed) {
        SCOPED_TRACE(s.name);
        // The bound equals the body size exactly, so the body must fit without a byte to spare.
        EXPECT_EQ(BytesToString(Download(server_.Url(s.target), s.body.size())), s.body);
        if (!s.body.empty()) {
            // The empty body is skipped because size minus one would wrap around to a huge bound.
            EXPECT_TRUE(Download(server_.Url(s.target), s.body.size() - 1).empty());
        }
    }
}

TEST_F(ServedFiles, DownloadSendsQueryIntactAndNoHeadersOfItsOwn) {
    // URLs are GBK text; what goes on the wire is their UTF-8 form, escaped
    // where a URL may not hold the character.
    static const struct {
        const char* url;
        const char* sent;
    } kTargets[] = {
        {"/md5.txt?1734012345", "/md5.txt?1734012345"},
        {"/md5.txt?a=1&b=%20x", "/md5.txt?a=1&b=%20x"},
        {"/md5.txt", "/md5.txt"},
        {"/md5.txt#top", "/md5.txt"},
        {"/客户端/a b.txt?q=网", "/%E5%AE%A2%E6%88%B7%E7%AB%AF/a%20b.txt?q=%E7%BD%91"},
    };
    for (const auto& t : kTargets) {
        SCOPED_TRACE(t.sent);
        EXPECT_EQ(BytesToString(Download(server_.Url(t.url), kAnySize)), "list");
        // The last request seen is the one this iteration just sent.
        const testing::SeenRequest seen = server_.Seen().back();
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.target, t.sent);
        EXPECT_EQ(seen.body, "");
        for (const char* header : {"User-Agent", "x-flash-version", "Content-Type", "Cookie", "Referer"}) {
            EXPECT_EQ(seen.Count(header), 0u) << header;
        }
    }
}

// What a sink collects: the body as it arrived, piece by piece.
DownloadResult DownloadInto(std::string_view url, std::string& body) {
    return DownloadToSink(url, [&body](ByteSpan chunk) {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        // Returning true asks for the next piece. A false return ends the transfer, as
        // FailuresGiveNothing checks.
        return true;
    });
}

TEST_F(ServedFiles, DownloadToSinkHandsOverTheWholeBody) {
    for (const Served& s : kServed) {
        SCOPED_TRACE(s.name);
        std::string body;
        const DownloadResult result = DownloadInto(server_.Url(s.target), body);
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(result.status, static_cast<unsigned>(s.status));
        EXPECT_EQ(result.bytesWritten, s.body.size());
        EXPECT_EQ(body, s.body);
    }
}

// Bodies that end early, told apart from bodies that end where they should.
TEST_F(ServedFiles, DownloadReportsBodyCutShort) {
    const std::string half = RandomBytes(500, 3);
    const struct {
        const char* name;
        std::string reply;
        bool complete;
        std::size_t bytes;
    } kCases[] = {
        {"shorter than Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + half, false, 500},
        {"headers only", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n", false, 0},
        {"as long as Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n" + half, true, 500},
        {"ended by the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + half, true, 500},
        {"last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n1f4\r\n" + half +
             "\r\n0\r\n\r\n",
         true, 500},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RawServer raw(c.reply);
        std::string body;
        const DownloadResult result = DownloadInto(raw.Url("/client/qorvex.exe"), body);
        EXPECT_EQ(result.complete, c.complete);
        EXPECT_EQ(result.status, 200u);
        EXPECT_EQ(result.bytesWritten, c.bytes);
        EXPECT_EQ(body.size(), c.bytes);
        // The in-memory form never hands out part of a body.
        EXPECT_EQ(Download(raw.Url("/client/qorvex.exe"), kAnySize).empty(), !c.complete);
    }
}

TEST_F(ServedFiles, FailuresGiveNothing) {
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/md5.txt";
    const struct {
        const char* name;
        std::string url;
    } kCases[] = {
        {"nothing listening", closedPort},
        {"not a URL", "md5.txt"},
        {"not HTTP", "ftp://127.0.0.1/md5.txt"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string body;
        const DownloadResult result = DownloadInto(c.url, body);
        EXPECT_FALSE(result.complete);
        // No bytes reach the sink when there is no connection, no URL or no HTTP scheme.
        EXPECT_EQ(result.bytesWritten, 0u);
        EXPECT_EQ(body, "");
    }
    // A sink that refuses a piece ends the transfer, which is then not whole.
    const DownloadResult refused = DownloadToSink(server_.Url("/md5.txt"), [](ByteSpan) { return false; });
    EXPECT_FALSE(refused.complete);
    // The refused first piece is not counted as written.
    EXPECT_EQ(refused.bytesWritten, 0u);
    EXPECT_TRUE(Download(closedPort, kAnySize).empty());
    EXPECT_TRUE(Download("md5.txt", kAnySize).empty());
}

}  // namespace
}  // namespace qorvex::sync
