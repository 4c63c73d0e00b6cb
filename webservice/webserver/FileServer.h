#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/win/Handles.h"
#include "webservice/webserver/ServerLog.h"

namespace qorvex::webserver {

// The parts of a GET or HEAD request that decide its answer.
struct FileRequest {
    bool head = false;
    std::string_view target;  // as sent on the request line
    std::string_view range;
    std::string_view ifNoneMatch;
    std::string_view ifModifiedSince;
    std::string_view ifRange;
};

// An answer: its status, its own header fields, and what follows the head:
// bytes held here, or a part of an open file that is sent from the file in
// chunks, never read whole.
struct FileReply {
    int status = 500;
    std::string fields;          // "Name: value\r\n" lines
    std::uint64_t length = 0;    // Content-Length: what a GET sends
    bool sendsBody = true;       // false for HEAD and 304
    bool hasLength = true;       // false for 304, which carries none
    std::string body;            // the body when neither `kept` nor `file` is set
    // A small file kept in memory: the body is its `length` bytes from
    // `offset`, shared with the keeping, never copied for an answer.
    std::shared_ptr<const std::string> kept;
    win::UniqueHandle file;      // else the file, from `offset` on
    std::uint64_t offset = 0;
};

// Reads a part of a file at an offset; `read` falls short only at its end.
bool ReadFilePart(HANDLE file, std::uint64_t offset, char* data, std::size_t length, std::size_t& read);

// What tells one version of a file from another: its creation and last
// write times and its size.
struct FileIdentity {
    std::int64_t created = 0;
    std::int64_t written = 0;
    std::uint64_t size = 0;
    bool operator==(const FileIdentity&) const = default;
};

// An error answer: the status with its short HTML page.
FileReply ErrorReply(int status, bool head);

// Answers GET and HEAD requests with the files below the web root: never a
// byte from outside it, never a folder listing; a folder's index.html for
// the folder; single byte ranges; conditional requests; the Content-Type by
// extension.
class FileServer {
public:
    FileServer(std::wstring root, ServerLog& errors) : root_(std::move(root)), errors_(errors) {}

    FileReply Serve(const FileRequest& request) const;

private:
    // Where an opened file really is, by its final path: below the web
    // root's, or out of it (a junction or symbolic link inside the root
    // that leads out), or below it but under a name of the content
    // update's unfinished files (which an 8.3 short name reaches too).
    enum class FinalPlace { Servable, OutsideRoot, Unfinished };
    FinalPlace PlaceOf(const std::wstring& path, HANDLE file, const FileIdentity& identity) const;

    // The answer for a file of that size and time, from its bytes when they
    // are known, else from the open file (read here when small).
    FileReply Reply(const FileRequest& request, std::string_view fileName, std::uint64_t size, std::int64_t modified,
                    const std::shared_ptr<const std::string>& bytes, HANDLE file) const;

    struct KnownFile {
        FileIdentity identity;
        std::shared_ptr<const std::string> bytes;
    };
    std::optional<KnownFile> Recall(const std::wstring& path) const;
    void Remember(const std::wstring& path, const FileIdentity& identity,
                  std::shared_ptr<const std::string> bytes) const;
    std::wstring RootFinalPath() const;

    const std::wstring root_;  // without a trailing backslash
    ServerLog& errors_;
    mutable std::mutex rootMutex_;
    mutable std::wstring rootFinal_;  // found once the root exists
    // Both caches are keyed by the full path in one case (CacheKey), so
    // that the spellings of one name share an entry, and each counts what
    // its entries hold, keys included, against its bound.
    // Paths whose file was found servable, with the file they opened.
    mutable std::mutex verifiedMutex_;
    mutable std::unordered_map<std::wstring, FileIdentity> verified_;
    mutable std::size_t verifiedBytes_ = 0;
    mutable std::chrono::steady_clock::time_point verifiedSince_;
    // Small files lately read whole.
    mutable std::mutex knownMutex_;
    mutable std::unordered_map<std::wstring, KnownFile> known_;
    mutable std::size_t knownBytes_ = 0;
    mutable std::chrono::steady_clock::time_point knownSince_;
};

}  // namespace qorvex::webserver
