#pragma once

// A content server that misbehaves on purpose: it serves a folder like the
// real one, except that the requests in its scope get the fault instead.
#include <atomic>
#include <cstdint>
#include <string>

#include "RawServer.h"

namespace qorvex::test {

enum class Fault {
    EmptyBody,     // 200 with no body
    NotFoundPage,  // 404 with the web server's not-found page
    ServerError,   // 500 with an error page
    CutShort,      // Content-Length of the whole file, half of it sent, then closed
    Reset,         // the request read, then the connection reset
    WrongContent,  // 200 with other bytes of the same length
    // The headers and the start of the body sent, then nothing until the
    // client gives up waiting for the rest.
    Stall,
    // Served like the real server, with an ETag, Range and If-Range, except
    // that every reply's body is cut after CutAfter bytes (a line that
    // drops); what Honours... turns off, the server gets wrong.
    Cut,
};

enum class FaultScope {
    DataFiles,  // the digest-named copies ("/md5data/...")
    Lists,      // the lists ("md5.txt", "md5_server.txt")
};

class FaultServer {
public:
    // Serves the files below `root` (a Windows path) at its base URL.
    FaultServer(std::string root, Fault fault, FaultScope scope);
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    std::string Base() const;
    // Off, the server answers every request like the real one.
    void SetFaulty(bool faulty) { faulty_ = faulty; }
    // How many requests got the fault.
    int FaultsServed() const { return faults_; }

    // For Fault::Cut: bytes of each reply's body before the cut (0: none),
    // and whether Range and If-Range are heeded. A server that ignores Range
    // answers every request with the whole file; one that ignores If-Range
    // sends the asked-for part of whatever it has now.
    void CutAfter(std::uint64_t bytes) { cutAfter_ = bytes; }
    void HonoursRange(bool honours) { honoursRange_ = honours; }
    void HonoursIfRange(bool honours) { honoursIfRange_ = honours; }
    // Body bytes sent for the requests in scope, and the requests in scope
    // that asked for a range.
    std::uint64_t BodyBytesSent() const { return bodyBytes_; }
    int RangeRequests() const { return rangeRequests_; }

private:
    void Serve(RawConnection& peer);
    void ServeCut(RawConnection& peer, const std::string& local);
    bool InScope(const std::string& path) const;

    std::string root_;
    Fault fault_;
    FaultScope scope_;
    std::atomic<bool> faulty_{true};
    std::atomic<int> faults_{0};
    std::atomic<std::uint64_t> cutAfter_{0};
    std::atomic<bool> honoursRange_{true};
    std::atomic<bool> honoursIfRange_{true};
    std::atomic<std::uint64_t> bodyBytes_{0};
    std::atomic<int> rangeRequests_{0};
    // Last, so that its connections end before what they use goes.
    RawServer server_;
};

}  // namespace qorvex::test
