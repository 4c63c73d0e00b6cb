#include "webservice/webserver/ServerLog.h"

#include <windows.h>

#include <chrono>
#include <cstdio>

namespace qorvex::webserver {
namespace {

// Lines that pile up faster than the disk takes them are dropped beyond
// this, and counted, rather than growing the process without bound.
constexpr std::size_t kMaxPending = 4 * 1024 * 1024;
// Gathering time between two writes of a busy log.
constexpr auto kGatherPause = std::chrono::milliseconds(50);

win::UniqueHandle OpenForAppend(const std::wstring& path, DWORD disposition) {
    // Shared for reading, writing and deleting: an operator (or a test) may
    // read the log, and the rotation renames the file, while it is open.
    return win::UniqueHandle(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

std::string LogTimestamp() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
}

ServerLog::ServerLog(std::wstring path, std::uint64_t limitBytes) : path_(std::move(path)), limit_(limitBytes) {
    file_ = OpenForAppend(path_, OPEN_ALWAYS);
    LARGE_INTEGER size = {};
    if (file_ && GetFileSizeEx(file_.get(), &size)) size_ = static_cast<std::uint64_t>(size.QuadPart);
    writer_ = std::thread([this] { WriterLoop(); });
}

ServerLog::~ServerLog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void ServerLog::Write(std::string_view line) {
    bool wasEmpty;
    {
        std::lock_guard lock(mutex_);
        if (pending_.size() + line.size() + 2 > kMaxPending) {
            ++dropped_;
            return;
        }
        wasEmpty = pending_.empty();
        pending_.append(line);
        pending_.append("\r\n");
        ++queuedCount_;
    }
    // Only an idle writer needs waking; a busy one looks again by itself.
    if (wasEmpty) wake_.notify_one();
}

void ServerLog::Flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queuedCount_;
    wake_.notify_one();
    written_.wait(lock, [&] { return writtenCount_ >= target || stopping_; });
}

void ServerLog::WriterLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !pending_.empty() || stopping_; });
        std::string lines;
        lines.swap(pending_);
        const std::uint64_t count = queuedCount_;
        std::uint64_t dropped = 0;
        std::swap(dropped, dropped_);
        const bool stop = stopping_;
        lock.unlock();
        if (dropped > 0) lines += LogTimestamp() + " [warn] " + std::to_string(dropped) + " log lines dropped\r\n";
        WriteOut(lines);
        lock.lock();
        writtenCount_ = count;
        written_.notify_all();
        if (stop && pending_.empty()) return;
        if (!stop) {
            lock.unlock();
            std::this_thread::sleep_for(kGatherPause);
            lock.lock();
        }
    }
}

void ServerLog::WriteOut(const std::string& lines) {
    // Whole lines go into one file; a line longer than the limit itself is
    // cut to it.
    std::string batch;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find("\r\n", start);
        end = end == std::string::npos ? lines.size() : end + 2;
        std::string_view line = std::string_view(lines).substr(start, end - start);
        start = end;
        std::string cut;
        if (line.size() > limit_) {
            cut = std::string(line.substr(0, static_cast<std::size_t>(limit_) - 2)) + "\r\n";
            line = cut;
        }
        if (size_ + batch.size() + line.size() > limit_) {
            Append(batch);
            batch.clear();
            Rotate();
        }
        batch += line;
    }
    Append(batch);
}

void ServerLog::Append(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!file_) file_ = OpenForAppend(path_, OPEN_ALWAYS);
    if (!file_) return;
    DWORD written = 0;
    WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    size_ += written;
}

void ServerLog::Rotate() {
    if (size_ == 0) return;
    file_.reset();
    MoveFileExW(path_.c_str(), (path_ + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    file_ = OpenForAppend(path_, CREATE_ALWAYS);
    size_ = 0;
}

}  // namespace qorvex::webserver
