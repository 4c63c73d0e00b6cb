#include "sync/SyncFiles.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "support/Digest.h"
#include "support/WindowsNames.h"

namespace qorvex::sync {
namespace {

// Local files are read while the web server may be serving them, and the
// program may replace a file the server holds open: share everything.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

win::UniqueHandle OpenForReading(const std::string& path) {
    return win::UniqueHandle(
        CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

std::atomic<SyncStepObserver> gStepObserver{nullptr};

// A record is a few hundred bytes; anything larger is not one.
constexpr DWORD kRecordSizeLimit = 4096;

// How long a rename waits out a reader of its target: half a second.
constexpr int kCommitAttempts = 10;
constexpr DWORD kCommitRetryPauseMs = 50;

std::optional<ResumeRecord> ReadRecordAt(const std::string& path) {
    const std::optional<std::string> text = ReadSmallFile(path, kRecordSizeLimit);
    if (!text) return std::nullopt;
    return ParseResumeRecord(*text);
}

std::string FullPathOf(const std::string& path) {
    const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::string full(needed, '\0');
    const DWORD n = GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed) return path;
    full.resize(n);
    return full;
}

}  // namespace

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
    win::UniqueHandle file = OpenForReading(path);
    if (!file || limit >= MAXDWORD) return std::nullopt;
    // One byte more than allowed tells a file that is too large.
    std::string text(limit + 1, '\0');
    DWORD got = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr) || got > limit) {
        return std::nullopt;
    }
    text.resize(got);
    return text;
}

void SetSyncStepObserver(SyncStepObserver observer) { gStepObserver = observer; }

void ReportSyncStep(SyncStep step, const std::string& target) {
    if (const SyncStepObserver observer = gStepObserver.load()) observer(step, target);
}

std::optional<std::string> FileDigester::DigestOf(const std::string& path) {
    win::UniqueHandle file = OpenForReading(path);
    if (!file) return std::nullopt;
    if (buffer_.empty()) buffer_.resize(support::kDigestChunkSize);
    support::DigestHasher hasher;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        hasher.Update(ByteSpan(buffer_.data(), got));
    }
    return hasher.FinishText();
}

std::string WithBackslashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string ParentFolder(const std::string& path) {
    const std::size_t last = LastPathSeparator(path, true);
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

bool SamePath(const std::string& a, const std::string& b) {
    return lstrcmpiA(FullPathOf(a).c_str(), FullPathOf(b).c_str()) == 0;
}

StagedFile::StagedFile(std::string target, std::string_view suffix)
    : target_(std::move(target)), temp_(target_ + std::string(suffix)) {}

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Open() {
    Discard();
    RemoveRecord();
    file_.reset(CreateFileA(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    onDisk_ = file_.valid();
    asked_ = false;
    size_ = 0;
    return onDisk_;
}

bool StagedFile::Reopen(std::uint64_t keep, const std::function<void(ByteSpan)>& replay) {
    file_.reset();
    win::UniqueHandle file(CreateFileA(temp_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    // Ours from now on: whatever goes wrong below, it is removed with us.
    onDisk_ = true;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) < keep) return false;
    std::vector<std::uint8_t> buffer(support::kDigestChunkSize);
    for (std::uint64_t left = keep; left > 0;) {
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(left, buffer.size()));
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr) || got == 0) return false;
        replay(ByteSpan(buffer.data(), got));
        left -= got;
    }
    // Bytes past what the record vouches for (written after it, before a
    // kill) are not trusted.
    if (!SetEndOfFile(file.get())) return false;
    file_ = std::move(file);
    size_ = keep;
    asked_ = false;
    return true;
}

void StagedFile::KeepFree(std::uint64_t bytes) {
    reserve_ = bytes;
    asked_ = false;
}

// The volume is asked before the first write, whenever the room it gave is
// used up, and after every kAskAgainAfter bytes in between, since other
// programs write to it too. A volume that cannot say is not held to it.
bool StagedFile::RoomFor(std::size_t size) {
    constexpr std::uint64_t kAskAgainAfter = 16ull * 1024 * 1024;
    if (reserve_ == 0) return true;
    if (!asked_ || size > allowance_ || sinceAsked_ >= kAskAgainAfter) {
        ULARGE_INTEGER available = {};
        const std::string folder = ParentFolder(temp_) + "\\";
        if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) {
            available.QuadPart = ~0ull;
        }
        asked_ = true;
        sinceAsked_ = 0;
        allowance_ = available.QuadPart > reserve_ ? available.QuadPart - reserve_ : 0;
    }
    if (size > allowance_) return false;
    allowance_ -= size;
    sinceAsked_ += size;
    return true;
}

bool StagedFile::Write(ByteSpan bytes) {
    if (!file_) return false;
    if (!RoomFor(bytes.size())) return false;
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(file_.get(), bytes.data(), piece, &written, nullptr) || written == 0) return false;
        size_ += written;
        bytes = bytes.subspan(written);
    }
    return true;
}

bool StagedFile::Restart() {
    if (!file_) return Open();
    RemoveRecord();
    asked_ = false;  // what was written is free again
    size_ = 0;
    return SetFilePointer(file_.get(), 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(file_.get());
}

bool StagedFile::Seal() {
    if (!file_) return false;
    ReportSyncStep(SyncStep::TempWritten, target_);
    // On disk before the rename: after a power cut the target then holds
    // either the old content or all of the new, not an empty or torn file.
    const bool flushed = FlushFileBuffers(file_.get()) != FALSE;
    const bool closed = CloseHandle(file_.release()) != FALSE;
    if (!flushed || !closed) return false;
    ReportSyncStep(SyncStep::TempFlushed, target_);
    return true;
}

bool StagedFile::Commit() { return CommitTo(target_); }

bool StagedFile::CommitTo(const std::string& target) {
    if (!onDisk_ || file_) return false;
    // A target that someone is reading at this very moment (the web server
    // sending the page, a virus scanner) cannot be replaced: Wine refuses
    // the rename over any open file, Windows over one opened without
    // FILE_SHARE_DELETE. Such a read ends within moments; the next pass
    // would be five minutes away.
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExA(temp_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
        const DWORD error = GetLastError();
        if (attempt >= kCommitAttempts || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
            return false;
        }
        Sleep(kCommitRetryPauseMs);
    }
    onDisk_ = false;
    RemoveRecord();
    ReportSyncStep(SyncStep::Renamed, target);
    return true;
}

void StagedFile::Discard() {
    file_.reset();
    if (onDisk_) DeleteFileA(temp_.c_str());
    onDisk_ = false;
    RemoveRecord();
}

void StagedFile::RemoveRecord() {
    if (recordOnDisk_) DeleteFileA(RecordPath().c_str());
    recordOnDisk_ = false;
}

std::string StagedFile::RecordPath() const { return temp_ + std::string(kRecordSuffix); }

bool StagedFile::Record(const ResumeRecord& record) {
    const std::string text = FormatResumeRecord(record);
    if (!file_ || text.empty()) return false;
    win::UniqueHandle file(
        CreateFileA(RecordPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) recordOnDisk_ = true;
    DWORD written = 0;
    return file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

void StagedFile::KeepPartial() {
    file_.reset();
    onDisk_ = false;
    recordOnDisk_ = false;
}

std::optional<ResumeRecord> StagedFile::ReadRecord() {
    if (GetFileAttributesA(RecordPath().c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    recordOnDisk_ = true;
    return ReadRecordAt(RecordPath());
}

bool ReplaceFileContents(const std::string& target, ByteSpan bytes, std::string_view suffix) {
    StagedFile staged(target, suffix);
    return staged.Open() && staged.Write(bytes) && staged.Seal() && staged.Commit();
}

bool ReplaceWithCopy(const std::string& target, const std::string& source, std::string_view suffix,
                     std::uint64_t keepFree) {
    win::UniqueHandle in = OpenForReading(source);
    if (!in) return false;
    StagedFile staged(target, suffix);
    staged.KeepFree(keepFree);
    if (!staged.Open()) return false;
    std::vector<std::uint8_t> buffer(support::kDigestChunkSize);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        if (got == 0) break;
        if (!staged.Write(ByteSpan(buffer.data(), got))) return false;
    }
    return staged.Seal() && staged.Commit();
}

std::uint64_t UnixSecondsNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;
    return ticks > kTicksTo1970 ? (ticks - kTicksTo1970) / 10'000'000 : 0;
}

std::vector<std::string> RemoveLeftovers(const std::string& folder, std::string_view suffix,
                                         const PartialFilter& wanted) {
    std::vector<std::string> kept;
    const std::string recordSuffix = std::string(suffix) + std::string(kRecordSuffix);
    const std::string pattern = folder + "\\*" + std::string(suffix) + "*";
    std::vector<std::string> staged, records;
    WIN32_FIND_DATAA data;
    win::FindHandle find(FindFirstFileA(pattern.c_str(), &data));
    if (!find) return kept;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The pattern also matches short names; the long one decides.
        const std::string_view name = data.cFileName;
        if (name.ends_with(suffix)) staged.push_back(folder + "\\" + data.cFileName);
        if (name.ends_with(recordSuffix)) records.push_back(folder + "\\" + data.cFileName);
    } while (FindNextFileA(find.get(), &data));
    find.reset();

    const std::uint64_t now = UnixSecondsNow();
    for (const std::string& path : staged) {
        const std::optional<ResumeRecord> record = ReadRecordAt(path + std::string(kRecordSuffix));
        const std::string target = path.substr(0, path.size() - suffix.size());
        if (record && !PartialExpired(*record, now) && (!wanted || wanted(target, *record))) {
            kept.push_back(target);
            continue;
        }
        DeleteFileA(path.c_str());
        DeleteFileA((path + std::string(kRecordSuffix)).c_str());
    }
    for (const std::string& path : records) {
        if (!FileExists(path.substr(0, path.size() - kRecordSuffix.size()))) DeleteFileA(path.c_str());
    }
    return kept;
}

}  // namespace qorvex::sync
