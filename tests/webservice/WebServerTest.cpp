// ZUT_nginx.exe as a real process on a real port, spoken to over raw
// sockets so that every request target arrives exactly as written.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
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
    // Return values are ignored, so a folder that already exists from an earlier call is simply
    // reused.
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA((folder + "\\conf").c_str(), nullptr);
    CreateDirectoryA((folder + "\\html").c_str(), nullptr);
    // FALSE as the last argument lets CopyFileA overwrite an executable already copied into the
    // folder.
    EXPECT_TRUE(CopyFileA(WebServerExePath().c_str(), (folder + "\\" + kServerName).c_str(), FALSE));
    // The settings are written below a "[server]" section line with CRLF line ends, so callers
    // pass only key=value lines, each ending in "\r\n".
    EXPECT_TRUE(WriteFileBytes(folder + "\\conf\\server.ini", "[server]\r\n" + settings));
    // The path of the copied executable is returned; the tests start it with `folder` as its
    // working directory.
    return folder + "\\" + kServerName;
}

bool ContainsSecret(const std::string& text) { return text.find("SECRET-") != std::string::npos; }

// Wine's name on the Unix side for a Windows path; empty elsewhere.
std::string UnixPathOf(const std::string& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    // The export is looked up at run time, so where kernel32 has no such export GetProcAddress
    // gives null and the function returns an empty string.
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return {};
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    char* name = unixName(wide);
    std::string text = name ? name : "";
    // The Unix name is copied into `text` before its buffer is given back to the process heap.
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// Any attribute value counts, so files, folders and links all report true.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Runs a shell command on the Unix side (Wine starts Unix programs too) and
// waits for it: its handle can be signalled before it has run, so it
// leaves a mark when done.
bool RunUnixCommand(const std::string& command) {
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    // One fixed mark path in the temp folder serves every call; it is deleted first so a mark left
    // by an earlier command cannot end the wait.
    const std::string mark = std::string(folder) + "qorvex-unix-command-done";
    DeleteFileA(mark.c_str());
    const std::string unixMark = UnixPathOf(mark);
    // Without a Unix name for the mark there is no way to see the command finish, so nothing is
    // run and false is returned.
    if (unixMark.empty()) return false;
    // "touch" follows "&&", so the mark appears only when the command itself succeeded; a failing
    // command leaves no mark and the wait below runs its full 10 s and returns false.
    Program shell("Z:\\bin\\sh", "-c \"" + command + " && touch '" + unixMark + "'\"");
    const bool done = WaitFor([&] { return Exists(mark); }, 10s);
    // The mark is removed again so the next call starts without one.
    DeleteFileA(mark.c_str());
    return done;
}

// A symbolic link at `link` to `target`, made (or removed) the Windows way,
// or else on the Unix side: Wine answers CreateSymbolicLinkW for a folder
// with success and makes nothing, and cannot remove such a link. Wine
// follows a Unix link as Windows follows a symbolic link.
bool MakeSymbolicLink(const std::string& link, const std::string& target, bool folder) {
    // The Windows call counts only when the link then exists, which rejects the folder case where
    // success is reported and nothing is made.
    if (CreateSymbolicLinkA(link.c_str(), target.c_str(), folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) && Exists(link)) {
        return true;
    }
    // -s makes a symbolic link, -f replaces an existing one, and -n keeps ln from putting the new
    // link inside a folder that an old link points to. Where UnixPathOf gives nothing,
    // RunUnixCommand returns false and so does this.
    return RunUnixCommand("ln -sfn '" + UnixPathOf(target) + "' '" + UnixPathOf(link) + "'") && Exists(link);
}

bool RemoveSymbolicLink(const std::string& link) {
    // Without Unix names, a missing link counts as removed. Otherwise DeleteFileA handles a file
    // link and RemoveDirectoryA a folder link; either removes the link, not the folder it leads
    // to.
    if (UnixPathOf(link).empty()) return !Exists(link) || DeleteFileA(link.c_str()) || RemoveDirectoryA(link.c_str());
    // rm -f succeeds also when nothing is at the path, so removing an absent link reports true.
    return RunUnixCommand("rm -f '" + UnixPathOf(link) + "'");
}

// A request of the hostile table: what is sent, and what must come back.
struct HostileCase {
    // Shown by SCOPED_TRACE so a failure names its case.
    std::string name;
    std::string request;
    int status;                // 0: the connection is closed with no answer
    std::string contentRange;  // for 416
    bool wholeFile = false;    // the body is all of f10k.bin
};

// Makes header lines X-0 to X-(count-1). The "100 headers" case uses 99 of them plus its
// Connection line, which makes exactly 100 lines against 101 in the refused case.
std::string ManyHeaders(int count) {
    std::string headers;
    for (int i = 0; i < count; ++i) headers += "X-" + std::to_string(i) + ": v\r\n";
    return headers;
}

// Connection: close asks the server to end the connection after its one answer.
std::string RangeRequest(const std::string& range) {
    return "GET /f10k.bin HTTP/1.1\r\nHost: x\r\nRange: " + range + "\r\nConnection: close\r\n\r\n";
}

// All tests of this fixture share one server process, one port and one sandbox, made once in
// SetUpTestSuite. Tests that add files under html remove them again, so later tests see the same
// root.
class WebServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Any server left under this name is ended first, so nothing from an earlier run holds
        // files or ports this suite uses.
        KillAllProcessesNamed(kServerName);
        sandbox_ = MakeSandbox("server");
        folder_ = sandbox_ + "\\nginx";
        // The port found free here is written into server.ini and used for every request of the
        // suite.
        port_ = FreePort();
        const std::string exe = PlaceServer(folder_, "listen=127.0.0.1\r\nport=" + std::to_string(port_) + "\r\n");
        const std::string html = folder_ + "\\html";
        WriteFileBytes(html + "\\index.html", "<p>root page</p>");
        WriteFileBytes(html + "\\f10k.bin", Small());
        WriteFileBytes(html + "\\big.dat", Big());
        CreateDirectoryA((html + "\\sub").c_str(), nullptr);
        WriteFileBytes(html + "\\sub\\index.html", "sub page");
        CreateDirectoryA((html + "\\empty").c_str(), nullptr);
        WriteFileBytes(html + "\\empty\\inner.txt", "inner");
        // Files a way out of the root would reach.
        WriteFileBytes(sandbox_ + "\\secret.txt", kOutsideMarker);
        // Relative to html, "/../secret.txt" would reach this file and "/../../secret.txt" the
        // sandbox one, so each depth of escape has its own marker to find.
        WriteFileBytes(folder_ + "\\secret.txt", "SECRET-IN-THE-SERVER-FOLDER");
        WriteFileBytes(folder_ + "\\conf\\extra.ini", "SECRET-IN-CONF");

        // Started with folder_ as its working directory, the folder that holds conf and html.
        server_ = std::make_unique<Program>(exe, "", folder_);
        // Waits up to 15 s for the port to accept a connection before any test runs.
        ASSERT_TRUE(WaitFor([] { return CanConnect(port_); }, 15s)) << "the server answers";
    }

    static void TearDownTestSuite() {
        // The Program object is destroyed first; the kill by name then ends any copy still
        // running, before the sandbox tree is removed.
        server_.reset();
        KillAllProcessesNamed(kServerName);
        RemoveTree(sandbox_);
    }

    // 10240 bytes with seed 1; Big is 600 * 1024 = 614400 bytes with seed 2, the sizes the range
    // tables below use.
    static std::string Small() { return Pattern(10240, 1); }
    static std::string Big() { return Pattern(600 * 1024, 2); }

    static std::optional<HttpReply> Get(const std::string& target, const std::string& headers = "") {
        return Fetch(port_, target, "GET", headers);
    }

    // Static, so every test of the suite sees the paths and port set once in SetUpTestSuite.
    static inline std::string sandbox_;
    static inline std::string folder_;
    static inline int port_ = 0;
    static inline std::unique_ptr<Program> server_;
};

TEST_F(WebServerTest, NoRequestReachesAByteOutsideTheRoot) {
    // The sandbox's own path, as a drive path in the request.
    std::string drivePath = sandbox_ + "\\secret.txt";
    // The same drive path with forward slashes, tried as its own target below.
    std::string forward = drivePath;
    for (char& c : forward) {
        if (c == '\\') c = '/';
    }
    // Each target tries to leave the web root, name a drive or system file, or reach a device or
    // stream name. Every one must be refused with 400, 403 or 404.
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
        // Sent over a raw socket so the target reaches the server byte for byte, without any
        // client-side normalising.
        const auto reply = SendRaw(port_, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(reply) << "an answer, not a dropped connection";
        // Only a refusal passes; a 200 fails even when its body holds no marker.
        EXPECT_TRUE(reply->status == 400 || reply->status == 403 || reply->status == 404) << reply->status;
        EXPECT_FALSE(ContainsSecret(reply->body));
        // Looks for text that the system files named in the targets would carry, since those files
        // lie outside the sandbox and carry no marker.
        EXPECT_EQ(reply->body.find("[fonts]"), std::string::npos);
        EXPECT_EQ(reply->body.find("root:"), std::string::npos);
    }
    // The server is still there and still serves the root.
    const auto reply = Get("/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "<p>root page</p>");
}

TEST_F(WebServerTest, HostileRequestsGetTheirAnswerAndNothingElseIsAffected) {
    const std::string small = Small();
    std::string threeThousandRanges = "bytes=0-0";
    // Adds 2999 more ",0-0" parts to the first range, 3000 ranges in all.
    for (int i = 1; i < 3000; ++i) threeThousandRanges += ",0-0";
    // Cases without Connection: close still expect a closed connection, since the loop requires
    // the server to end it after any of these answers. The non-HTTP bytes are built with an
    // explicit length of 15, because constructing from a bare char pointer would stop at the first
    // zero byte. The "past 2^64" start value exceeds 18446744073709551615, which is what that case
    // exercises.
    const HostileCase kCases[] = {
        {"target of 5,000", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, ""},
        {"target of 70,000", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, ""},
        {"header of 512 KiB", "GET /f10k.bin HTTP/1.1\r\nX-Big: " + std::string(512 * 1024, 'b') + "\r\n\r\n", 431, ""},
        {"20,000 headers", "GET /f10k.bin HTTP/1.1\r\n" + ManyHeaders(20000) + "\r\n", 431, ""},
        {"101 headers", "GET /f10k.bin HTTP/1.1\r\n" + ManyHeaders(101) + "\r\n", 431, ""},
        {"100 headers", "GET /f10k.bin HTTP/1.1\r\n" + ManyHeaders(99) + "Connection: close\r\n\r\n", 200, "", true},
        {"reversed range", RangeRequest("bytes=5-2"), 200, "", true},
        {"range past 2^64", RangeRequest("bytes=99999999999999999999-"), 416, "bytes */10240"},
        {"empty suffix range", RangeRequest("bytes=-0"), 416, "bytes */10240"},
        {"3,000 ranges", RangeRequest(threeThousandRanges), 200, "", true},
        {"other unit", RangeRequest("items=0-5"), 200, "", true},
        {"range of a Range value too long", RangeRequest("bytes=" + std::string(5200, '1') + "-"), 416, "bytes */10240"},
        {"body on GET", "GET /f10k.bin HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 413, ""},
        {"body on HEAD", "HEAD /f10k.bin HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 413, ""},
        {"chunked GET", "GET /f10k.bin HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400, ""},
        {"bare LF line ends", "GET /f10k.bin HTTP/1.1\nHost: x\n\n", 400, ""},
        {"absolute form", "GET http://127.0.0.1/f10k.bin HTTP/1.1\r\nConnection: close\r\n\r\n", 200, "", true},
        {"absolute form way out", "GET http://127.0.0.1/../secret.txt HTTP/1.1\r\nConnection: close\r\n\r\n", 403, ""},
        {"broken escape", "GET /f10k%2.bin HTTP/1.1\r\nConnection: close\r\n\r\n", 400, ""},
        {"not HTTP at all", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n", 15), 400, ""},
        {"unknown version", "GET /f10k.bin HTTP/9.9x\r\n\r\n", 400, ""},
        {"half a request", "GET /f10k.bin HTTP/1.1\r\nHo", 0, ""},
    };
    // Each case gets its own connection, followed by a plain request on a fresh one, so a case
    // that upsets the server shows up right away.
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        {
            win::UniqueSocket connection = OpenConnection(port_);
            ASSERT_TRUE(connection);
            SendAll(connection.get(), c.request);  // a server may stop reading an oversized request
            if (c.status == 0) {
                // Half-closes the sending side, so the server sees the stream end in the middle of
                // a request head; it must then close without writing a byte.
                shutdown(connection.get(), SD_SEND);
                bool closed = false;
                EXPECT_EQ(ReceiveFor(connection.get(), 5s, &closed), "");
                EXPECT_TRUE(closed);
            } else {
                bool closed = false;
                // Collects everything until the server closes or 5 s pass; the close flag shows
                // which one happened.
                const std::string raw = ReceiveFor(connection.get(), 5s, &closed);
                EXPECT_TRUE(closed) << "the server ends the connection after this answer";
                const std::vector<HttpReply> replies = ParseReplies(raw);
                // Exactly one answer is required. The first 300 raw bytes are printed on failure,
                // enough to show the status line and headers.
                ASSERT_EQ(replies.size(), 1u) << raw.substr(0, 300);
                EXPECT_EQ(replies[0].status, c.status);
                EXPECT_EQ(replies[0].Header("content-range"), c.contentRange);
                if (c.request.starts_with("HEAD")) {
                    // Everything after the blank line that ends the head must be empty for HEAD,
                    // even though the request carried a body.
                    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "") << "no body after a HEAD answer";
                }
                if (c.wholeFile) {
                    EXPECT_TRUE(replies[0].body == small) << "the whole file, " << replies[0].body.size() << " bytes";
                }
            }
        }
        // Nothing else is affected: a plain request is answered at once.
        const auto start = std::chrono::steady_clock::now();
        const auto plain = Get("/f10k.bin");
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->status, 200);
        EXPECT_TRUE(plain->body == small);
        // Under a second for the plain request shows the hostile case left nothing blocking or
        // slowing the server.
        EXPECT_LT(took, 1s);
    }
    // Running on the suite's original Program shows that no case ended the server process.
    EXPECT_TRUE(server_->Running()) << "the same process serves on: no restart was needed";
}

TEST_F(WebServerTest, PipelinedRequestsInOrderAndConnectionReuse) {
    const std::string small = Small();
    {   // Three requests in one write: three answers, in order.
        win::UniqueSocket connection = OpenConnection(port_);
        // Three requests in a single send; only the last asks to close, so the server must keep
        // the connection across the first two and answer all three in order.
        ASSERT_TRUE(SendAll(connection.get(),
                            "GET /f10k.bin HTTP/1.1\r\nHost: x\r\n\r\nGET /sub/ HTTP/1.1\r\nHost: x\r\n\r\n"
                            "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        bool closed = false;
        const std::vector<HttpReply> replies = ParseReplies(ReceiveFor(connection.get(), 5s, &closed));
        EXPECT_TRUE(closed);
        ASSERT_EQ(replies.size(), 3u);
        EXPECT_TRUE(replies[0].body == small);
        EXPECT_EQ(replies[1].body, "sub page");
        EXPECT_EQ(replies[2].body, "<p>root page</p>");
    }
    // Whether the server keeps the connection depends on the HTTP version and the Connection
    // header; connectionHeader is the value the answer must carry.
    static const struct {
        const char* name;
        const char* request;
        bool staysOpen;
        const char* connectionHeader;
    } kCases[] = {
        {"HTTP/1.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, "keep-alive"},
        {"HTTP/1.1 close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "close"},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", false, "close"},
        {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        win::UniqueSocket connection = OpenConnection(port_);
        ASSERT_TRUE(SendAll(connection.get(), c.request));
        bool closed = false;
        // For connections that stay open, the full 1500 ms pass with `closed` still false, which
        // is what staysOpen expects.
        const std::vector<HttpReply> replies = ParseReplies(ReceiveFor(connection.get(), 1500ms, &closed));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].body, "<p>root page</p>");
        EXPECT_EQ(replies[0].Header("connection"), c.connectionHeader);
        EXPECT_EQ(closed, !c.staysOpen);
        if (!c.staysOpen) continue;
        // A second request on the same socket proves the kept-alive connection still takes
        // requests.
        ASSERT_TRUE(SendAll(connection.get(), c.request)) << "the same connection takes the next request";
        EXPECT_EQ(ParseReplies(ReceiveFor(connection.get(), 1500ms)).size(), 1u);
    }
}

TEST_F(WebServerTest, ConditionalRequestsAreAnsweredWithNotModified) {
    // Written into the live web root, so the server sees a file it has not served before.
    const std::string file = folder_ + "\\html\\polled.ini";
    const std::string content = "[bar]\r\nid=10086\r\n";
    ASSERT_TRUE(WriteFileBytes(file, content));
    const auto first = Get("/polled.ini");
    ASSERT_TRUE(first);
    // The tag and date of this first answer are reused as the validators in every case below.
    const std::string tag = first->Header("etag");
    const std::string modified = first->Header("last-modified");
    ASSERT_FALSE(tag.empty());
    ASSERT_FALSE(modified.empty());
    EXPECT_EQ(first->Header("content-type"), "text/plain");

    // 17 bytes: "[bar]" is 5, "id=10086" is 8, and two CRLF pairs add 4.
    const std::size_t whole = content.size();
    // A 304 has no body, hence bodySize 0. If-None-Match decides over If-Modified-Since, so a
    // non-matching tag gives 200 even with the current date. A W/ prefix on a tag in the list
    // still matches for If-None-Match. A Range with the current If-Range tag gives bytes 0 to 4, 5
    // bytes. A stale If-Range tag gives the whole file with 200.
    const struct {
        const char* name;
        std::string headers;
        int status;
        std::size_t bodySize;
    } kCases[] = {
        {"same tag", "If-None-Match: " + tag + "\r\n", 304, 0},
        {"one of several tags", "If-None-Match: \"x\", W/" + tag + "\r\n", 304, 0},
        {"same date", "If-Modified-Since: " + modified + "\r\n", 304, 0},
        {"other tag", "If-None-Match: \"x\"\r\n", 200, whole},
        {"other tag beats the date", "If-None-Match: \"x\"\r\nIf-Modified-Since: " + modified + "\r\n", 200, whole},
        {"earlier date", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 200, whole},
        {"unreadable date", "If-Modified-Since: yesterday\r\n", 200, whole},
        {"range while current", "Range: bytes=0-4\r\nIf-Range: " + tag + "\r\n", 206, 5},
        {"range of an older version", "Range: bytes=0-4\r\nIf-Range: \"x\"\r\n", 200, whole},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto reply = Get("/polled.ini", c.headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body.size(), c.bodySize);
        // The same ETag must come back on 304 and 206 answers as on 200.
        EXPECT_EQ(reply->Header("etag"), tag);
    }
    const auto head = Fetch(port_, "/polled.ini", "HEAD", "If-None-Match: " + tag + "\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 304);

    // A new version gets a new tag, and the old tag no longer matches.
    ASSERT_TRUE(WriteFileBytes(file, "[bar]\r\nid=10087000\r\n"));
    const auto changed = Get("/polled.ini", "If-None-Match: " + tag + "\r\n");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_EQ(changed->body, "[bar]\r\nid=10087000\r\n");
    EXPECT_NE(changed->Header("etag"), tag);
    DeleteFileA(file.c_str());
}

TEST_F(WebServerTest, AChangedFileIsServedAtOnce) {
    // The server keeps small files it has served in memory; every way the
    // content update or an operator changes a file must show at once.
    const std::string html = folder_ + "\\html";
    const std::string file = html + "\\page.txt";
    ASSERT_TRUE(WriteFileBytes(file, "version 1"));
    // Each expected version is checked twice. The second request can be answered from the server's
    // kept copy, so both paths must show the new content.
    const auto expectServed = [&](const std::string& body) {
        for (int round = 0; round < 2; ++round) {  // the first read and the kept copy
            const auto reply = Get("/page.txt");
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 200);
            EXPECT_EQ(reply->body, body);
            // A one-byte range answer must report the same ETag as the full answer, so both paths
            // name the same version.
            EXPECT_EQ(reply->Header("etag"), Get("/page.txt", "Range: bytes=0-0\r\n")->Header("etag"));
        }
    };
    expectServed("version 1");
    ASSERT_TRUE(WriteFileBytes(file, "version 2"));  // rewritten in place, same size
    expectServed("version 2");
    // Written under a temporary name and moved over page.txt, so the path now names a different
    // file rather than rewritten bytes.
    ASSERT_TRUE(WriteFileBytes(html + "\\page.tmp", "version 3"));  // replaced by a rename, as the sync does
    ASSERT_TRUE(MoveFileExA((html + "\\page.tmp").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    expectServed("version 3");
    ASSERT_TRUE(DeleteFileA(file.c_str()));
    // After deletion the name must give 404, even though its content was served moments earlier.
    const auto gone = Get("/page.txt");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    // A name that served a file and now leads out of the root is refused.
    WriteFileBytes(sandbox_ + "\\same-size.txt", "SECRET-10");
    // The link takes the deleted file's name, pointing outside the root.
    if (!MakeSymbolicLink(file, sandbox_ + "\\same-size.txt", false)) GTEST_SKIP() << "no symbolic links here";
    const auto out = Get("/page.txt");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 403);
    EXPECT_FALSE(ContainsSecret(out->body));
    // Removed here so the suite's RemoveTree does not meet the link.
    EXPECT_TRUE(RemoveSymbolicLink(file));
}

TEST_F(WebServerTest, LinksThatLeadOutOfTheRootAreRefused) {
    const std::string html = folder_ + "\\html";
    // A folder outside the root, reached only through the outdir link made below.
    CreateDirectoryA((sandbox_ + "\\outside").c_str(), nullptr);
    WriteFileBytes(sandbox_ + "\\outside\\secret.txt", kOutsideMarker);
    WriteFileBytes(html + "\\sub\\inside.txt", "inside");
    // Removed again before the suite's folder is: a clean-up must not
    // walk through a link into the folder it leads to.
    const auto removeLinks = [&] {
        // `&=` lets every removal run even after one has failed, and reports false if any of them
        // failed.
        bool removed = true;
        for (const char* name : {"\\out.txt", "\\outdir", "\\in.txt"}) removed &= RemoveSymbolicLink(html + name);
        return removed;
    };
    // Clears links an earlier run may have left. RemoveSymbolicLink reports true for a missing
    // link, so a clean tree passes.
    ASSERT_TRUE(removeLinks());
    if (!MakeSymbolicLink(html + "\\out.txt", sandbox_ + "\\secret.txt", false) ||
        !MakeSymbolicLink(html + "\\outdir", sandbox_ + "\\outside", true) ||
        !MakeSymbolicLink(html + "\\in.txt", html + "\\sub\\inside.txt", false)) {
        GTEST_SKIP() << "no symbolic links can be made here";
    }
    // "/outdir/" asks for the linked folder itself, which must be refused rather than listed or
    // indexed.
    for (const char* target : {"/out.txt", "/outdir/secret.txt", "/outdir/"}) {
        SCOPED_TRACE(target);
        // The second round checks the answer once the server has already resolved the name.
        for (int round = 0; round < 2; ++round) {  // also once the server has seen the name
            const auto reply = Get(target);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 403);
            EXPECT_FALSE(ContainsSecret(reply->body));
        }
    }
    const auto inside = Get("/in.txt");
    ASSERT_TRUE(inside);
    // The in.txt link points into html\sub, so following links is allowed as long as the result
    // stays below the root.
    EXPECT_EQ(inside->status, 200) << "a link that stays below the root is served";
    EXPECT_EQ(inside->body, "inside");
    EXPECT_TRUE(removeLinks());
}

TEST_F(WebServerTest, TypesFollowTheShippedMimeTypes) {
    // The expected types come from the mime.types in the distribution conf folder.
    const auto mimeTypes = ReadFileBytes(DistConfFolder() + "\\mime.types");
    ASSERT_TRUE(mimeTypes);
    // "    type  ext ext;" lines inside "types { ... }".
    std::map<std::string, std::string> types;
    std::istringstream lines(*mimeTypes);
    for (std::string line; std::getline(lines, line);) {
        // Lines with a brace are skipped whole, which drops the "types {" opener and the closing
        // "}" line.
        if (line.find('{') != std::string::npos || line.find('}') != std::string::npos) continue;
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        // Comments and the closing semicolon are cut before the line is split, so "text/html html
        // htm;" yields the words text/html, html and htm.
        if (const std::size_t semicolon = line.find(';'); semicolon != std::string::npos) line.erase(semicolon);
        std::istringstream words(line);
        std::string type, extension;
        if (!(words >> type)) continue;
        while (words >> extension) types[extension] = type;
    }
    // These extensions must be listed, so the loop below always covers them.
    for (const char* required : {"html", "htm", "js", "css", "json", "txt", "ini", "png", "jpg", "gif", "svg", "ico",
                                 "dat", "exe"}) {
        EXPECT_TRUE(types.count(required)) << required << " is listed";
    }
    // Overwrites any listed type for zip. The test requires zip to get application/octet-stream,
    // the default type.
    types["zip"] = "application/octet-stream";  // the default type
    // Upper-case JPG must get the same type as the lower-case spelling.
    types["JPG"] = "image/jpeg";                // extensions without regard to case
    for (const auto& [extension, type] : types) {
        SCOPED_TRACE(extension);
        const std::string name = "type-test." + extension;
        // Each test file is written just before its request and deleted right after it.
        ASSERT_TRUE(WriteFileBytes(folder_ + "\\html\\" + name, "x"));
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
    // The offset and length pick the expected body out of the pattern. "bytes=-100" means the last
    // 100 of 10240 bytes, so 10140-10239. An end past the file is cut to 10239, giving 240 bytes
    // from 10000. Two ranges give the whole file with 200. A start at 10240 equals the size, so
    // the answer is 416. For big.dat, 614400 - 100000 = 514400 bytes.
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
        // An empty range string means no Range header at all.
        const std::string headers = *c.range ? std::string("Range: ") + c.range + "\r\n" : std::string();
        const auto reply = Fetch(port_, c.target, c.method, headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->Header("content-range"), c.contentRange);
        // A 416 carries no body to compare, so only its status and Content-Range are checked.
        if (c.status == 416) continue;
        EXPECT_EQ(reply->Header("accept-ranges"), "bytes");
        // For HEAD the Content-Length states what a GET would send, while the body stays empty.
        EXPECT_EQ(reply->Header("content-length"), std::to_string(c.length));
        const std::string& file = std::string(c.target) == "/big.dat" ? big : small;
        const std::string expected = std::string(c.method) == "HEAD" ? std::string() : file.substr(c.offset, c.length);
        EXPECT_TRUE(reply->body == expected) << "body of " << reply->body.size() << " bytes";
    }
    const auto head = Fetch(port_, "/", "HEAD");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->Header("content-type"), "text/html");
    // 16 is the length of "<p>root page</p>": 3 + 9 + 4 bytes.
    EXPECT_EQ(head->Header("content-length"), "16");
    EXPECT_EQ(head->body, "");
}

TEST_F(WebServerTest, FoldersGiveTheirIndexAndAreNeverListed) {
    // A folder named without a trailing slash gets a 301 to its own path with the slash, keeping
    // any query. "/%73ub" decodes to "/sub". A folder without index.html gets 403. A file name
    // followed by a slash gets 404.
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
        {"//sub", 301, "", "/sub/"},          // never "//sub/": a browser reads that as a host
        {"/.//sub", 301, "", "/sub/"},        // the folder's own path, not the target as sent
        {"/%73ub", 301, "", "/sub/"},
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
        // inner.txt is the only file in empty\, so it must never appear in any body; a listing
        // would show it.
        EXPECT_EQ(reply->body.find("inner.txt"), std::string::npos) << "no listing";
    }
}

TEST_F(WebServerTest, TheContentUpdatesUnfinishedFilesAreNotServed) {
    // A partial download in the digest cache with its resume record, beside
    // a whole file, as the client package update leaves them.
    const std::string cache = folder_ + "\\html\\md5data";
    // A folder under the web root, holding one whole file, one partial file and its resume record.
    CreateDirectoryA(cache.c_str(), nullptr);
    const std::string name = "0cc175b9c0f1b6a831c399e269772661.dat";
    const std::string partial = cache + "\\" + name + ".qorvex-package";
    ASSERT_TRUE(WriteFileBytes(cache + "\\" + name, "whole file"));
    ASSERT_TRUE(WriteFileBytes(partial, "PARTIAL"));
    ASSERT_TRUE(WriteFileBytes(partial + ".resume", "RECORD"));
    // Its 8.3 short name is another spelling the request path check never sees.
    char shortPath[MAX_PATH] = {};
    // GetShortPathNameA returns 0 on failure, or the needed size when the buffer is too small; the
    // two asserts reject both.
    const DWORD shortLength = GetShortPathNameA(partial.c_str(), shortPath, MAX_PATH);
    ASSERT_GT(shortLength, 0u);
    ASSERT_LT(shortLength, static_cast<DWORD>(MAX_PATH));
    // Keeps only the last path component, the short file name itself.
    const std::string shortName = std::string(shortPath).substr(std::string(shortPath).rfind('\\') + 1);
    // If the volume keeps no 8.3 names, GetShortPathNameA returns the long name and the test stops
    // here.
    ASSERT_NE(shortName, name + ".qorvex-package") << "a short name of its own";

    // Only the whole file may be served. The partial file must be refused under any case spelling,
    // with an escaped letter (%65 is 'e'), through its resume record, under the sync suffix and
    // under its short name.
    const struct {
        std::string target;
        int status;
    } kCases[] = {
        {"/md5data/" + name, 200},
        {"/md5data/" + name + ".qorvex-package", 403},
        {"/md5data/" + name + ".QORVEX-Package", 403},
        {"/md5data/" + name + ".qorvex-packag%65", 403},
        {"/md5data/" + name + ".qorvex-package.resume", 403},
        {"/md5data/" + name + ".qorvex-sync", 403},
        {"/md5data/" + shortName, 403},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        // Asked twice, so a refusal must also hold after the server has seen the name once.
        for (int round = 0; round < 2; ++round) {  // also once the server has seen the name
            const auto reply = Get(c.target);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, c.status);
            EXPECT_EQ(reply->body.find("PARTIAL"), std::string::npos);
            EXPECT_EQ(reply->body.find("RECORD"), std::string::npos);
        }
    }
    // Cleanup results are not checked.
    for (const std::string& file : {cache + "\\" + name, partial, partial + ".resume"}) DeleteFileA(file.c_str());
    RemoveDirectoryA(cache.c_str());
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
        // Each method sends a 4-byte body matching its Content-Length and asks to close
        // afterwards.
        const auto reply = SendRaw(port_, std::string(c.method) + " " + c.target +
                                              " HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 405);
        // The 405 answer must name the allowed methods.
        EXPECT_EQ(reply->Header("allow"), "GET, HEAD");
    }
    // POST, PUT, DELETE and PATCH must have left the root untouched: index.html keeps its content
    // and new.txt does not appear.
    EXPECT_EQ(ReadFileBytes(html + "\\index.html"), std::optional<std::string>("<p>root page</p>"));
    EXPECT_FALSE(ReadFileBytes(html + "\\new.txt"));
}

TEST_F(WebServerTest, ManyClientsAtOnceAreAllAnswered) {
    const std::string small = Small();
    // 64 clients times 5 requests means 320 full answers are expected.
    constexpr int kClients = 64;
    constexpr int kRequestsEach = 5;
    std::atomic<int> answered{0};
    // The latch opens only when all 64 threads have arrived, so every client starts its requests
    // together.
    std::latch start(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            start.arrive_and_wait();  // every client connects at the same moment
            for (int r = 0; r < kRequestsEach; ++r) {
                const auto reply = Get("/f10k.bin");
                // The atomic counter is shared by reference across all threads; only a 200 with
                // the exact 10240-byte body counts.
                if (reply && reply->status == 200 && reply->body == small) ++answered;
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(answered.load(), kClients * kRequestsEach);
}

TEST_F(WebServerTest, SecondCopyOnTheSamePortEndsAndTheFirstKeepsServing) {
    const std::string folder = sandbox_ + "\\second";
    // A second copy in its own folder is given the port the suite's server already holds.
    const std::string exe = PlaceServer(folder, "listen=127.0.0.1\r\nport=" + std::to_string(port_) + "\r\n");
    Program second(exe, "", folder);
    ASSERT_TRUE(second.Started());
    // It must end by itself within 20 s with exit code 1.
    EXPECT_EQ(second.WaitForExit(20s), std::optional<DWORD>(1));
    // The second copy's own log under its folder must name the failed bind for that address and
    // port.
    const auto errors = ReadFileBytes(folder + "\\logs\\error.log");
    ASSERT_TRUE(errors);
    EXPECT_NE(errors->find("bind() to 127.0.0.1:" + std::to_string(port_) + " failed"), std::string::npos) << *errors;
    // The suite's server still answers after the second copy has tried and failed.
    const auto reply = Get("/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

// Servers of their own, for settings and for their end.
class WebServerInstanceTest : public ::testing::Test {
protected:
    // Each test gets a fresh sandbox named after the test and a free port, and starts its own
    // server as a local Program.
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

    // What the server said about its start, for a failure message.
    std::string ErrorLog() const { return ReadFileBytes(folder_ + "\\logs\\error.log").value_or("(no error log)"); }

    std::string sandbox_, folder_;
    int port_ = 0;
};

TEST_F(WebServerInstanceTest, SlowClientsHoldNobodyElseAndAreCutOff) {
    const std::string exe = PlaceServer(folder_, "listen=127.0.0.1\r\nport=" + std::to_string(port_) + "\r\n");
    WriteFileBytes(folder_ + "\\html\\index.html", "quick");
    Program server(exe, "", folder_);
    ASSERT_TRUE(WaitFor([&] { return CanConnect(port_); }, 15s)) << ErrorLog();

    // 150 clients that send their request head a byte every two seconds,
    // from several addresses (64 per address are allowed).
    constexpr int kSlow = 150;
    std::vector<win::UniqueSocket> slow;
    for (int i = 0; i < kSlow; ++i) {
        // Source addresses 127.0.0.(2 + i / 50): clients 0-49 use .2, 50-99 use .3, 100-149 use
        // .4. That makes 50 per address, under the 64 allowed.
        slow.push_back(OpenConnection(port_, "127.0.0.1", "127.0.0." + std::to_string(2 + i / 50)));
        ASSERT_TRUE(slow.back()) << i;
    }
    // The head is sent one byte per round, and each round lasts about 2 s. About 7 bytes go out in
    // 14 s, far short of its 37 bytes, so no request head is ever completed.
    const std::string head = "GET / HTTP/1.1\r\nHost: slow\r\nX-Slow: ";
    const auto start = std::chrono::steady_clock::now();
    std::chrono::milliseconds worst{0};
    int answered = 0;
    for (std::size_t byte = 0; std::chrono::steady_clock::now() - start < 14s; ++byte) {
        for (auto& s : slow) {
            const char c = head[byte % head.size()];
            // The result of send is ignored; once the server has cut a client off, its send can
            // fail.
            send(s.get(), &c, 1, 0);
        }
        // Plain requests keep being answered within a second meanwhile.
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until) {
            const auto asked = std::chrono::steady_clock::now();
            const auto reply = Fetch(port_, "/");
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->body, "quick");
            worst = std::max(worst, took);
            ++answered;
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_LT(worst, 1s) << answered << " requests answered";
    // A head that takes more than ten seconds is not waited for.
    int closed = 0;
    // After 14 s, beyond the 10 s limit for a head, every slow socket must already be closed; 100
    // ms per socket is only long enough to see that close.
    for (auto& s : slow) {
        bool gone = false;
        ReceiveFor(s.get(), 100ms, &gone);
        closed += gone ? 1 : 0;
    }
    EXPECT_EQ(closed, kSlow);
}

TEST_F(WebServerInstanceTest, IdleConnectionsAreClosedAfterTheirTime) {
    const std::string exe = PlaceServer(folder_, "listen=127.0.0.1\r\nport=" + std::to_string(port_) + "\r\n");
    Program server(exe, "", folder_);
    ASSERT_TRUE(WaitFor([&] { return CanConnect(port_); }, 15s)) << ErrorLog();
    // `idle` never sends anything. `reused` gets one 404 answer and stays open, so both idle cases
    // are timed from here.
    win::UniqueSocket idle = OpenConnection(port_);
    win::UniqueSocket reused = OpenConnection(port_);
    ASSERT_TRUE(SendAll(reused.get(), "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(ParseReplies(ReceiveFor(reused.get(), 1s)).size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    // Waits up to 20 s for the idle close; it must come between 13 and 18 s after the start.
    ReceiveFor(idle.get(), 20s, &closed);
    const auto idleFor = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_GE(idleFor, 13s);
    EXPECT_LE(idleFor, 18s);
    // The kept-alive connection has been idle at least as long, so it must close within 3 more
    // seconds.
    ReceiveFor(reused.get(), 3s, &closed);
    EXPECT_TRUE(closed) << "a kept-alive connection with nothing more to ask, too";
}

TEST_F(WebServerInstanceTest, LogsAreWrittenAndStayBounded) {
    const std::string exe =
        PlaceServer(folder_, "listen=not-an-address\r\nport=" + std::to_string(port_) + "\r\nlog_limit_kb=4\r\n");
    Program server(exe, "", folder_);
    ASSERT_TRUE(WaitFor([&] { return CanConnect(port_); }, 15s)) << "a bad listen value falls back to every interface";

    constexpr int kRequests = 200;
    for (int i = 0; i < kRequests; ++i) {
        // The User-Agent carries double quotes, which the log must write escaped.
        ASSERT_TRUE(Fetch(port_, "/missing?n=" + std::to_string(i), "GET", "User-Agent: agent \"" + std::to_string(i) +
                                                                           "\"\r\n"));
    }
    const std::string accessLog = folder_ + "\\logs\\access.log";
    const std::string last = "n=" + std::to_string(kRequests - 1) + " ";
    // Waits up to 10 s until the line of the last request has reached the current log.
    ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(accessLog).value_or("").find(last) != std::string::npos; }, 10s));

    const std::string current = ReadFileBytes(accessLog).value_or("");
    const std::string older = ReadFileBytes(accessLog + ".1").value_or("");
    // Both files stay within log_limit_kb = 4, that is 4096 bytes.
    EXPECT_LE(current.size(), 4096u);
    EXPECT_LE(older.size(), 4096u);
    // More than 2048 bytes in access.log.1 shows the log was turned over at least once.
    EXPECT_GT(older.size(), 2048u) << "the log was turned over";
    // The older file comes first so the lines are read in the order they were written.
    std::istringstream lines(older + current);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        // rfind with position 0 is a prefix test. A line cut in half by turnover would not start
        // with the address.
        EXPECT_EQ(line.rfind("127.0.0.1 - - [", 0), 0u) << "whole lines only";
        EXPECT_NE(line.find("\" 404 "), std::string::npos);
        // The quote from the request appears as \x22 inside the logged agent string.
        EXPECT_NE(line.find("\"agent \\x22"), std::string::npos) << "quotes from the request are escaped";
        ++count;
    }
    EXPECT_GT(count, 20);

    const auto errors = ReadFileBytes(folder_ + "\\logs\\error.log");
    ASSERT_TRUE(errors);
    EXPECT_NE(errors->find("listen=not-an-address is not an IPv4 address"), std::string::npos) << *errors;
    EXPECT_NE(errors->find("listening on 0.0.0.0:" + std::to_string(port_)), std::string::npos) << *errors;
}

TEST_F(WebServerInstanceTest, SpellingsOfOneNameDoNotGrowTheServer) {
    const std::string exe = PlaceServer(folder_, "listen=127.0.0.1\r\nport=" + std::to_string(port_) + "\r\n");
    // A long name: kept apart, each spelling of it would cost hundreds of
    // bytes in the server.
    std::string name;
    // 150 letters cycling a to z, a name long enough that keeping each spelling apart would show
    // in memory.
    for (int i = 0; i < 150; ++i) name += static_cast<char>('a' + i % 26);
    const std::string content = "a small file";
    ASSERT_TRUE(WriteFileBytes(folder_ + "\\html\\" + name, content));
    Program server(exe, "", folder_);
    ASSERT_TRUE(WaitFor([&] { return CanConnect(port_); }, 15s)) << ErrorLog();

    // Spelling i has every seventh letter in upper case where i has a bit set.
    const auto spelling = [&](int i) {
        std::string target = "/" + name;
        for (int bit = 0; bit < 21; ++bit) {
            if ((i >> bit) & 1) target[1 + bit * 7] = static_cast<char>(target[1 + bit * 7] - 'a' + 'A');
        }
        return target;
    };
    // Asks for spellings first to first + count - 1, a batch at a time in
    // one write on one connection; how many were answered with the file.
    const auto askFor = [&](int first, int count) {
        // Up to 200 requests per connection, with only the last asking to close, so one ReceiveFor
        // collects every answer of the batch.
        constexpr int kBatch = 200;
        int served = 0;
        for (int at = first; at < first + count; at += kBatch) {
            const int end = std::min(at + kBatch, first + count);
            std::string requests;
            for (int i = at; i < end; ++i) {
                requests += "GET " + spelling(i) + " HTTP/1.1\r\nHost: x\r\n" +
                            (i + 1 == end ? "Connection: close\r\n\r\n" : "\r\n");
            }
            win::UniqueSocket connection = OpenConnection(port_);
            // A failed connection or send stops asking; the count then falls short and the
            // caller's ASSERT_EQ fails.
            if (!connection || !SendAll(connection.get(), requests)) break;
            for (const HttpReply& reply : ParseReplies(ReceiveFor(connection.get(), 10s))) {
                served += reply.status == 200 && reply.body == content ? 1 : 0;
            }
        }
        return served;
    };
    constexpr int kWarmUp = 2000;
    // Warm-up spellings start at 1 << 20 = 1048576. Those are spellings the measured run never
    // uses, since it stays below 20000, and 1048576 + 2000 still fits in 21 bits.
    ASSERT_EQ(askFor(1 << 20, kWarmUp), kWarmUp) << "the server's own buffers and threads settle first";
    // The baseline is taken after the warm-up, so only the growth caused by the new spellings is
    // measured.
    const auto before = PrivateBytesOf(server.Pid());
    ASSERT_TRUE(before);

    constexpr int kSpellings = 20000;
    constexpr int kStep = 1000;
    int asked = 0;
    const auto start = std::chrono::steady_clock::now();
    // Asks in steps of 1000 until 20000 spellings are done or 20 s have passed; `asked` reports
    // how far it got.
    while (asked < kSpellings && std::chrono::steady_clock::now() - start < 20s) {
        ASSERT_EQ(askFor(asked, kStep), kStep);
        asked += kStep;
    }
    const auto after = PrivateBytesOf(server.Pid());
    ASSERT_TRUE(after);
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // 20000 distinct spellings must add less than 8 MiB of private memory to the server.
    EXPECT_LT(*after, *before + 8 * kMiB) << asked << " spellings: " << *before / kMiB << " MiB before, "
                                          << *after / kMiB << " MiB after";
}

TEST_F(WebServerInstanceTest, ListensOnTheConfiguredAddressAndOnLoopback) {
    std::string lan;
    // The last non-loopback address in the list is the one used.
    for (const std::string& address : webservice::ListLocalAddresses()) {
        if (address.rfind("127.", 0) != 0) lan = address;
    }
    if (lan.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
    const std::string exe = PlaceServer(folder_, "listen=" + lan + "\r\nport=" + std::to_string(port_) + "\r\n");
    Program server(exe, "", folder_);
    EXPECT_TRUE(WaitFor([&] { return CanConnect(port_, lan); }, 15s));
    // Loopback must answer as well, even though the settings name only the LAN address.
    EXPECT_TRUE(WaitFor([&] { return CanConnect(port_, "127.0.0.1"); }, 15s)) << "the watchdog's probe address";
}

TEST_F(WebServerInstanceTest, EndedByTerminationAndStartedAgainAtOnce) {
    const std::string exe = PlaceServer(folder_, "listen=127.0.0.1\r\nport=" + std::to_string(port_) + "\r\n");
    WriteFileBytes(folder_ + "\\html\\index.html", "again");
    // Three rounds on the same port. Each Program ends with its round, so every new start must get
    // the port at once.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Program server(exe, "", folder_);
        ASSERT_TRUE(WaitFor([&] { return CanConnect(port_); }, 15s)) << ErrorLog();
        const auto reply = Fetch(port_, "/");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "again");
        server.Kill();
        // Right after Kill, nothing may accept connections on the port any more.
        EXPECT_FALSE(CanConnect(port_));
    }
}

}  // namespace
}  // namespace qorvex::test
