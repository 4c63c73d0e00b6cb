#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Bytes.h"
#include "support/win/Files.h"
#include "support/win/Handles.h"
#include "sync/TransferRules.h"

namespace qorvex::sync {

// Digests local files in fixed-size pieces through one buffer that lives as
// long as the digester, so a pass over thousands of files allocates once.
class FileDigester {
public:
    // DigestText of the file's bytes; nothing when it is missing, a folder,
    // or cannot be read to the end.
    std::optional<std::string> DigestOf(const std::string& path);

private:
    std::vector<std::uint8_t> buffer_;
};

// Moments of a file replacement and of the self-update after which a crash
// leaves a state of its own on disk. A harness may watch them, for instance
// to end the process at one and show what that leaves; the program does not.
enum class SyncStep {
    TempWritten,           // the temporary file holds all of the new content
    TempFlushed,           // ... and is on disk and closed
    Renamed,               // the temporary file has the target's name
    OldExecutableRenamed,  // the running executable is now temp.bak
    NewExecutableStarted,  // the new executable runs; this process has yet to end
};
using SyncStepObserver = void (*)(SyncStep step, const std::string& target);
void SetSyncStepObserver(SyncStepObserver observer);
void ReportSyncStep(SyncStep step, const std::string& target);

// What a download of a listed file leaves free on its volume at least: the
// café server's disk is also its system's, and a broken or hostile server
// must not be able to fill it.
inline constexpr std::uint64_t kFreeSpaceReserve = 512ull * 1024 * 1024;

using win::FileExists;
using win::FolderExists;

// The path with every forward slash turned into a backslash: a list path may
// use either separator, the files found on disk name their folders with
// backslashes. (A GBK trail byte is never a slash.)
std::string WithBackslashes(std::string path);

// The folder part of a path: everything before its last backslash (a GBK
// trail byte that equals '\' is not one).
std::string ParentFolder(const std::string& path);

// Both paths name the same file, compared in full form without regard to
// case.
bool SamePath(const std::string& a, const std::string& b);

// The new content of one file, written beside it under the target's name
// plus a suffix and moved over the target only once it is complete and on
// disk: a crash or a kill leaves the old file or none under the target's
// name, never part of the new one. The temporary file is removed when the
// object goes without having been committed, unless it was kept as a
// partial download: then it stays, with its record beside it (under its
// own name plus kRecordSuffix), for a later transfer to go on from.
class StagedFile {
public:
    StagedFile(std::string target, std::string_view suffix);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file (or empties one left from before).
    bool Open();
    // Opens the temporary file left from before to go on writing after its
    // first `keep` bytes, which are handed to `replay` first (to be hashed
    // again); false, with the file closed, when it is missing or shorter.
    bool Reopen(std::uint64_t keep, const std::function<void(ByteSpan)>& replay);
    // From now on a write that would leave less than `bytes` free on the
    // volume fails instead (0: no limit).
    void KeepFree(std::uint64_t bytes);
    bool Write(ByteSpan bytes);
    // Empties the open temporary file for another attempt.
    bool Restart();
    // Flushes the temporary file to disk and closes it.
    bool Seal();
    // Moves the sealed file over `target` (the staged target unless given).
    bool Commit();
    bool CommitTo(const std::string& target);
    // Closes and removes the temporary file and its record.
    void Discard();

    // Writes the record of the partial download beside the open file.
    bool Record(const ResumeRecord& record);
    // Closes the file and leaves it and its record on disk for later.
    void KeepPartial();
    // The record beside the temporary file, when there is a whole one.
    std::optional<ResumeRecord> ReadRecord();

    const std::string& Target() const { return target_; }
    const std::string& TempPath() const { return temp_; }
    std::string RecordPath() const;
    // Bytes in the open temporary file.
    std::uint64_t Size() const { return size_; }

private:
    std::string target_;
    std::string temp_;
    bool RoomFor(std::size_t size);

    win::UniqueHandle file_;
    bool onDisk_ = false;  // the temporary file exists and is ours to remove
    // A record may lie beside it (one was read or written): only then is it
    // removed, which spares every plain download a file operation or two.
    bool recordOnDisk_ = false;
    std::uint64_t size_ = 0;
    void RemoveRecord();
    std::uint64_t reserve_ = 0;
    std::uint64_t allowance_ = 0;      // bytes that may still be written before the volume is asked again
    std::uint64_t sinceAsked_ = 0;     // bytes written since then
    bool asked_ = false;
};

// A whole file of at most `limit` bytes; nothing when it is missing, cannot
// be read or is larger.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit);

// Replaces a file's content by staging it as above.
bool ReplaceFileContents(const std::string& target, ByteSpan bytes, std::string_view suffix);

// Replaces a file with a copy of another, staged as above, keeping
// `keepFree` bytes free on the volume (StagedFile::KeepFree).
bool ReplaceWithCopy(const std::string& target, const std::string& source, std::string_view suffix,
                     std::uint64_t keepFree = 0);

// Now, in seconds since 1970 (UTC), as partial downloads' records keep time.
std::uint64_t UnixSecondsNow();


// Says whether a partial download (of `target`, as its record describes it)
// is still wanted.
using PartialFilter = std::function<bool(const std::string& target, const ResumeRecord& record)>;

// Deletes the temporary files an earlier run or pass left in the folder
// (those whose names end in the suffix), for instance when it was killed
// while writing. A partial download with a whole record younger than a day
// stays when `wanted` says so (any such one when no filter is given); records
// without their file go. Not recursive. Returns the targets whose partial
// downloads stayed.
std::vector<std::string> RemoveLeftovers(const std::string& folder, std::string_view suffix,
                                         const PartialFilter& wanted = {});

}  // namespace qorvex::sync
