#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/win/Handles.h"

namespace qorvex::webserver {

// One log file of the web server, bounded in size: when the next write
// would take it past the limit, the file becomes "<name>.1" (replacing the
// previous one) and a new file is begun, so the two together never hold
// more than twice the limit. Lines are handed to a writer thread, which
// writes whatever has gathered in one go: a busy server does not pay one
// file write per request.
class ServerLog {
public:
    ServerLog(std::wstring path, std::uint64_t limitBytes);
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // Queues one line (CR LF is added); any thread.
    void Write(std::string_view line);
    // Writes out everything queued so far before returning.
    void Flush();

private:
    void WriterLoop();
    void WriteOut(const std::string& lines);
    void Append(std::string_view bytes);
    void Rotate();

    const std::wstring path_;
    const std::uint64_t limit_;
    win::UniqueHandle file_;  // writer thread only
    std::uint64_t size_ = 0;  // writer thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::string pending_;
    std::uint64_t queuedCount_ = 0;   // lines queued so far
    std::uint64_t writtenCount_ = 0;  // of which written out
    std::uint64_t dropped_ = 0;
    bool stopping_ = false;
    std::thread writer_;
};

// Local time as the logs write it: "2024/05/01 09:05:03".
std::string LogTimestamp();

}  // namespace qorvex::webserver
