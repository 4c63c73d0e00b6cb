#include "sync/ProgramFolderSync.h"

#include <windows.h>

#include <exception>

#include "app/ui/ActivityLog.h"
#include "app/ui/ProcessLifetime.h"
#include "app/ui/ProcessState.h"
#include "support/win/Thread.h"
#include "sync/ContentFetch.h"
#include "sync/ContentServer.h"
#include "sync/ContentUrls.h"

namespace qorvex::sync {
namespace {

// A digest-named reply that holds the web server's not-found marker counts
// as "not found" only while it is shorter than this: a real file may quote
// the marker, an error page is small.
constexpr std::uint64_t kNotFoundPageLimit = 10'000;

constexpr std::string_view kStagingSuffix = kFolderSyncStagingSuffix;

constexpr char kBackupName[] = "\\temp.bak";
constexpr char kStoredListName[] = "\\md5.txt";

// The new executable runs before this one ends. It is created suspended so
// that the instance lock can stay held until a new copy surely exists: a
// failed start leaves this copy running with its lock. The end itself is
// the UI thread's to carry out (EndProcessFromWorker).
bool RelaunchAndEnd(const std::string& commandLine) {
    const std::optional<app::StartedProgram> started = app::StartProgram(commandLine, true);
    if (!started) return false;
    app::CloseInstanceLock();
    if (ResumeThread(started->thread.get()) == static_cast<DWORD>(-1)) {
        TerminateProcess(started->process.get(), 1);
        app::TakeInstanceLock();
        return false;
    }
    ReportSyncStep(SyncStep::NewExecutableStarted, commandLine);
    app::EndProcessFromWorker(0);
    return true;
}

}  // namespace

FolderDigestSync::FolderDigestSync(FolderSyncSetup setup)
    : setup_(std::move(setup)),
      list_(kProgramFolderListName, setup_.folder + kStoredListName, setup_.publicKeys, setup_.appendLogLine) {}

bool FolderDigestSync::RunPass() {
    // Only running out of memory throws here; that pass is given up and the
    // next one starts afresh.
    try {
        return Pass();
    } catch (const std::exception&) {
        return true;
    }
}

bool FolderDigestSync::Pass() {
    ApplyBandwidthCap(setup_.transfers);
    const FetchedList list = list_.Fetch(setup_.contentServerBase, GetTickCount(), setup_.transfers);
    RemoveLeftoversOnce(setup_.folder);

    std::map<std::string, std::string> listed;  // local path -> listed digest
    bool allCurrent = true;
    for (const DigestEntry& entry : ParseDigestList(list.Text())) {
        if (!IsSafeListPath(entry.path) || !IsDigestShaped(entry.digest)) continue;
        listed[WithBackslashes(setup_.folder + entry.path)] = entry.digest;
        const EntryState state = SyncEntry(entry);
        if (state == EntryState::Relaunched) return false;
        if (state != EntryState::Current) allCurrent = false;
    }
    if (list.fetched && !listed.empty()) RemoveUnlistedPartials(listed);

    // md5.txt is the list the server published, stored at the end of every
    // pass once the sync has written a file, even when an entry could not
    // be brought up to date: one file the server cannot deliver must not
    // hide every later change. Only a pass without a list (no whole 200
    // reply, no usable entry in it, or a signature that does not hold)
    // keeps the stored one.
    if (list.fetched && !listed.empty() && (wroteAny_ || (allCurrent && list_.StoredCopyBehind(list)))) {
        list_.Store(list, kStagingSuffix);
    }
    return true;
}

FolderDigestSync::EntryState FolderDigestSync::SyncEntry(const DigestEntry& entry) {
    const std::string local = setup_.folder + entry.path;
    // A folder by the listed name could never be replaced by the file: it
    // would be downloaded again in every pass for nothing.
    if (FolderExists(local)) return EntryState::Current;
    const std::string folder = ParentFolder(local);
    RemoveLeftoversOnce(folder);
    const std::optional<std::string> localDigest = digester_.DigestOf(local);
    // Exact text, as digests are listed in lower case: one in capitals
    // never matches, so its file is fetched (and checked) in every pass.
    if (localDigest && *localDigest == entry.digest) return EntryState::Current;

    // One folder level, as the list is expected to name parents first.
    CreateDirectoryA(folder.c_str(), nullptr);

    StagedFile staged(local, kStagingSuffix);
    staged.KeepFree(setup_.freeSpaceReserve);
    if (!FetchListedContent(setup_.contentServerBase, entry, kNotFoundPageLimit, staged, setup_.transfers,
                            partials_)) {
        return EntryState::Done;
    }
    if (entry.path == kOwnExecutableEntry) return SelfUpdate(staged);
    if (staged.Commit()) wroteAny_ = true;
    return EntryState::Done;
}

// The verified new executable is in `staged`. The running file can be
// renamed but not replaced: it moves to temp.bak, the new one takes its
// name and is started, and this process ends. Any step that fails puts the
// old executable back and the program runs on; the next pass tries again.
FolderDigestSync::EntryState FolderDigestSync::SelfUpdate(StagedFile& staged) {
    const std::string running = setup_.folder + "\\" + setup_.executableName;
    const std::string backup = setup_.folder + kBackupName;
    DeleteFileA(backup.c_str());
    if (!MoveFileExA(running.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING)) return EntryState::Done;
    ReportSyncStep(SyncStep::OldExecutableRenamed, running);
    if (!staged.CommitTo(running)) {
        MoveFileExA(backup.c_str(), running.c_str(), 0);
        return EntryState::Done;
    }
    if (setup_.relaunch("\"" + running + "\" " + setup_.launchArgument)) return EntryState::Relaunched;
    MoveFileExA(backup.c_str(), running.c_str(), MOVEFILE_REPLACE_EXISTING);
    return EntryState::Done;
}

void FolderDigestSync::RemoveLeftoversOnce(const std::string& folder) {
    if (cleanedFolders_.insert(folder).second) partials_.Add(RemoveLeftovers(folder, kStagingSuffix));
}

// Partial downloads live beside their targets, in folders this sync has
// worked in; one whose entry has left the list, or now lists other content,
// will never be gone on from.
void FolderDigestSync::RemoveUnlistedPartials(const std::map<std::string, std::string>& listed) {
    const PartialFilter wanted = [&listed](const std::string& target, const ResumeRecord& record) {
        const auto entry = listed.find(WithBackslashes(target));
        return entry != listed.end() && entry->second == record.digest;
    };
    partials_.Clear();
    for (const std::string& folder : cleanedFolders_) partials_.Add(RemoveLeftovers(folder, kStagingSuffix, wanted));
}

FolderSyncSetup ProgramFolderSyncSetup() {
    FolderSyncSetup setup;
    setup.contentServerBase = ContentServerBase();
    setup.folder = app::RunDirectory();
    setup.executableName = app::ExecutableName();
    setup.launchArgument = app::LaunchArgument;
    setup.publicKeys = ContentPublicKeys();
    setup.appendLogLine = app::AppendLogLine;
    setup.relaunch = RelaunchAndEnd;
    setup.transfers = ProgramTransferSetup();
    return setup;
}

void StartProgramFolderSync(FolderSyncSetup setup) {
    win::StartWorkerThread([setup = std::move(setup)] {
        FolderDigestSync sync(setup);
        // After a restart into a new executable the process is ending: no
        // further pass may touch the folder.
        win::RunEvery(setup.pause, [&sync] { return sync.RunPass(); });
    });
}

}  // namespace qorvex::sync
