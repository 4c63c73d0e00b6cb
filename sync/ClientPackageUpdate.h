#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sync/ContentFetch.h"
#include "sync/DigestList.h"
#include "sync/ListSignature.h"
#include "sync/PublishedList.h"
#include "sync/SyncFiles.h"

namespace qorvex::sync {

// Pause between two cycles of the client package update.
inline constexpr std::chrono::milliseconds kPackageUpdatePause{300'000};

// The list entry that stands for the client program.
inline constexpr char kClientProgramEntry[] = "\\qorvex.exe";

// What a cycle works on. The running program fills it from its own state
// (ClientPackageUpdateSetup); tests point it at folders and servers of their own.
struct PackageUpdateSetup {
    std::string contentServerBase;  // no trailing slash
    std::string chartScriptUrl;
    std::string runDirectory;       // the web root and the client folder lie below it
    std::function<void(std::string_view message)> appendLogLine;
    // The publisher's keys the list must be signed with; none: taken unsigned.
    PinnedKeys publicKeys;
    // Opens the client folder (its path ends in a backslash) in a folder window.
    std::function<void(const std::string& folder)> openFolderWindow;
    // Downloads and copies stop before the volume keeps less free than this.
    std::uint64_t freeSpaceReserve = kFreeSpaceReserve;
    // Resumes, retries and the bandwidth cap shared with the folder sync.
    TransferSetup transfers;
    // Between two cycles of the update's thread.
    std::chrono::milliseconds pause = kPackageUpdatePause;
};

// Keeps the web root's digest cache, its md5.txt and charting script, and
// the client program in the client folder, in step with the content server.
class ClientPackageUpdate {
public:
    explicit ClientPackageUpdate(PackageUpdateSetup setup);

    // One cycle: the web root's folders and charting script, then the list
    // (with a key pinned, only one whose signature holds), every out-of-date
    // entry fetched into the digest cache, the count in the activity log,
    // md5.txt once any cache file has been written (a cycle whose list fetch
    // failed keeps the stored one; a signed list is stored with its
    // signature, also when it found every entry current), and the partial
    // downloads of entries no longer listed dropped.
    void RunCycle();

private:
    void Cycle();
    void EnsureChartScript();
    bool UpdateEntry(const DigestEntry& entry, const std::string& cacheFile);
    void UpdateClientProgram(const std::string& source);
    void RemovePathNamedCopy(const DigestEntry& entry, const std::string& cacheFile);

    PackageUpdateSetup setup_;
    std::string webRoot_;       // no trailing backslash
    std::string digestCache_;
    std::string clientFolder_;
    PublishedList list_;
    FileDigester digester_;
    bool leftoversRemoved_ = false;
    KeptPartials partials_;
    bool listWritten_ = false;        // a digest cache file has been written
    bool clientWasMissing_ = false;   // the client program was absent before it was first written
};

// The setup of the running program: ContentServerBase, the charting script's
// address, RunDirectory, AppendLogLine and an explorer window.
PackageUpdateSetup ClientPackageUpdateSetup();

// Starts the client package update's thread: a cycle, then the setup's
// pause, for as long as the program runs.
void StartClientPackageUpdate(PackageUpdateSetup setup);

}  // namespace qorvex::sync
