#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "sync/ContentFetch.h"
#include "sync/DigestList.h"
#include "sync/ListSignature.h"
#include "sync/PublishedList.h"
#include "sync/SyncFiles.h"

namespace qorvex::sync {

// Pause between two passes of the program folder sync.
inline constexpr std::chrono::milliseconds kFolderSyncPause{300'000};

// The list entry that stands for the program's own executable.
inline constexpr char kOwnExecutableEntry[] = "\\qorvex_server.exe";

// What a pass works on. The running program fills it from its own state
// (ProgramFolderSyncSetup); tests point it at a folder and server of their own.
struct FolderSyncSetup {
    std::string contentServerBase;  // no trailing slash
    std::string folder;             // the program folder, no trailing backslash
    std::string executableName;     // the running executable's file name
    std::string launchArgument;     // passed on to the new executable
    // The publisher's keys the list must be signed with; none: taken unsigned.
    PinnedKeys publicKeys;
    // Where a refused list is reported; the sync says nothing else.
    std::function<void(std::string_view message)> appendLogLine;
    // Starts the new executable with the command line and has this process
    // ended. Returns false only when it could not be started (this process
    // then goes on); true means the sync is over and makes no further pass.
    std::function<bool(const std::string& commandLine)> relaunch;
    // Downloads stop before the volume keeps less free than this.
    std::uint64_t freeSpaceReserve = kFreeSpaceReserve;
    // Resumes, retries and the bandwidth cap shared with the package update.
    TransferSetup transfers;
    // Between two passes of the sync's thread.
    std::chrono::milliseconds pause = kFolderSyncPause;
};

// Keeps every file the content server lists for the program folder
// identical to the listed copy, the program's own executable included.
// Nothing is reported but a list refused for its signature.
class FolderDigestSync {
public:
    explicit FolderDigestSync(FolderSyncSetup setup);

    // One pass: fetch the list (with a key pinned, only one whose signature
    // holds), replace every listed file whose digest differs, then store the
    // list as md5.txt once any file has been written since the sync began
    // (a pass whose list fetch failed keeps the stored one; a signed list is
    // stored with its signature, also when it found every file current)
    // and drop the partial downloads of entries no longer listed. False once
    // the program has restarted into a new executable: no pass may follow.
    bool RunPass();

private:
    enum class EntryState { Current, Done, Relaunched };

    bool Pass();
    EntryState SyncEntry(const DigestEntry& entry);
    EntryState SelfUpdate(StagedFile& staged);
    void RemoveLeftoversOnce(const std::string& folder);
    void RemoveUnlistedPartials(const std::map<std::string, std::string>& listed);

    FolderSyncSetup setup_;
    PublishedList list_;
    FileDigester digester_;
    bool wroteAny_ = false;                // a file has been written since the sync began
    std::set<std::string> cleanedFolders_; // folders already rid of an earlier run's temporary files
    KeptPartials partials_;
};

// The setup of the running program: ContentServerBase, RunDirectory,
// ExecutableName, LaunchArgument, and a relaunch that releases the instance
// lock only once the new copy exists.
FolderSyncSetup ProgramFolderSyncSetup();

// Starts the program folder sync's thread: a pass, then the setup's pause,
// until the program restarts into a new executable.
void StartProgramFolderSync(FolderSyncSetup setup);

}  // namespace qorvex::sync
