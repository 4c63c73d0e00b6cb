#include "sync/ProgramFolderSync.h"

#include <windows.h>

#include <atomic>
#include <exception>

#include "app/ProcessState.h"
#include "app/Startup.h"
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

// Temporary files of this sync end in this; the client package update uses
// another suffix, so neither clears away the other's work.
constexpr char kStagingSuffix[] = ".qorvex-sync";

std::atomic<std::uint32_t> gPauseMs{kFolderSyncPauseMs};

constexpr char kBackupName[] = "\\temp.bak";
constexpr char kStoredListName[] = "\\md5.txt";

// The new executable runs before this one ends. It is created suspended so
// that the instance lock can stay held until a new copy surely exists: a
// failed start leaves this copy running with its lock.
bool RelaunchAndEnd(const std::string& commandLine) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info = {};
    std::string line = commandLine;  // CreateProcessA may write into it
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &info)) {
        return false;
    }
    win::UniqueHandle process(info.hProcess);
    win::UniqueHandle thread(info.hThread);
    app::CloseInstanceLock();
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        TerminateProcess(process.get(), 1);
        app::InstanceLock.reset(CreateFileA(app::InstanceLockPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        return false;
    }
    ReportSyncStep(SyncStep::NewExecutableStarted, commandLine);
    app::EndProcess(0);
}

DWORD WINAPI ProgramFolderSyncThread(LPVOID) {
    // Nothing may leave the thread: without memory for its setup it ends.
    try {
        FolderDigestSync sync(ProgramFolderSyncSetup());
        for (;;) {
            sync.RunPass();
            Sleep(gPauseMs.load());
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace

void SetFolderSyncPause(std::uint32_t pauseMs) { gPauseMs = pauseMs; }

FolderDigestSync::FolderDigestSync(FolderSyncSetup setup) : setup_(std::move(setup)) {}

void FolderDigestSync::RunPass() {
    // Only running out of memory throws here; that pass is given up and the
    // next one starts afresh.
    try {
        Pass();
    } catch (const std::exception&) {
    }
}

void FolderDigestSync::Pass() {
    const FetchedList list = FetchList(ListUrl(setup_.contentServerBase, kProgramFolderListName, GetTickCount()));
    RemoveLeftoversOnce(setup_.folder);

    bool allCurrent = true;
    std::size_t listed = 0;
    for (const DigestEntry& entry : ParseDigestList(list.text)) {
        if (!IsSafeListPath(entry.path) || !IsDigestShaped(entry.digest)) continue;
        ++listed;
        switch (SyncEntry(entry)) {
        case EntryState::Current:
            break;
        case EntryState::Stale:
            allCurrent = false;
            break;
        case EntryState::Relaunched:
            return;
        }
    }

    // md5.txt says what the folder holds: only a list that was fetched, has
    // entries (a reply of junk has none) and was applied in full replaces
    // the stored one.
    if (wroteAny_ && list.fetched && listed > 0 && allCurrent) {
        ReplaceFileContents(setup_.folder + kStoredListName, AsBytes(list.text), kStagingSuffix);
    }
}

FolderDigestSync::EntryState FolderDigestSync::SyncEntry(const DigestEntry& entry) {
    const std::string local = setup_.folder + entry.path;
    const std::string folder = ParentFolder(local);
    RemoveLeftoversOnce(folder);
    const std::optional<std::string> localDigest = digester_.DigestOf(local);
    // Exact text, as digests are listed in lower case: one in capitals
    // never matches, so its file is fetched (and checked) in every pass.
    if (localDigest && *localDigest == entry.digest) return EntryState::Current;

    // One folder level, as the list is expected to name parents first.
    CreateDirectoryA(folder.c_str(), nullptr);

    StagedFile staged(local, kStagingSuffix);
    if (!FetchListedContent(setup_.contentServerBase, entry, kNotFoundPageLimit, staged)) return EntryState::Stale;
    if (entry.path == kOwnExecutableEntry) return SelfUpdate(staged);
    if (!staged.Commit()) return EntryState::Stale;
    wroteAny_ = true;
    return EntryState::Current;
}

// The verified new executable is in `staged`. The running file can be
// renamed but not replaced: it moves to temp.bak, the new one takes its
// name and is started, and this process ends. Any step that fails puts the
// old executable back and the program runs on; the next pass tries again.
FolderDigestSync::EntryState FolderDigestSync::SelfUpdate(StagedFile& staged) {
    const std::string running = setup_.folder + "\\" + setup_.executableName;
    const std::string backup = setup_.folder + kBackupName;
    DeleteFileA(backup.c_str());
    if (!MoveFileExA(running.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING)) return EntryState::Stale;
    ReportSyncStep(SyncStep::OldExecutableRenamed, running);
    if (!staged.CommitTo(running)) {
        MoveFileExA(backup.c_str(), running.c_str(), 0);
        return EntryState::Stale;
    }
    if (setup_.relaunch("\"" + running + "\" " + setup_.launchArgument)) return EntryState::Relaunched;
    MoveFileExA(backup.c_str(), running.c_str(), MOVEFILE_REPLACE_EXISTING);
    return EntryState::Stale;
}

void FolderDigestSync::RemoveLeftoversOnce(const std::string& folder) {
    if (cleanedFolders_.insert(folder).second) RemoveLeftovers(folder, kStagingSuffix);
}

FolderSyncSetup ProgramFolderSyncSetup() {
    FolderSyncSetup setup;
    setup.contentServerBase = ContentServerBase();
    setup.folder = app::RunDirectory();
    setup.executableName = app::ExecutableName();
    setup.launchArgument = app::LaunchArgument;
    setup.relaunch = RelaunchAndEnd;
    return setup;
}

void StartProgramFolderSync() { win::StartWorkerThread(ProgramFolderSyncThread); }

}  // namespace qorvex::sync
