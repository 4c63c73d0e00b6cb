#include "sync/ClientPackageUpdate.h"

#include <windows.h>

#include <exception>
#include <set>

#include "app/ui/ActivityLog.h"
#include "app/ui/ProcessLifetime.h"
#include "app/ui/ProcessState.h"
#include "support/win/Thread.h"
#include "sync/ContentFetch.h"
#include "sync/ContentServer.h"
#include "sync/ContentUrls.h"
#include "sync/Download.h"

namespace qorvex::sync {
namespace {

constexpr std::string_view kStagingSuffix = kPackageStagingSuffix;

// By its full path in the Windows folder: a bare name would be looked for
// in the program's own folder first, where any file of that name would run.
void OpenFolderWindow(const std::string& folder) {
    app::RunDetached(app::WindowsProgramPath("explorer.exe") + " " + folder);
}

}  // namespace

ClientPackageUpdate::ClientPackageUpdate(PackageUpdateSetup setup)
    : setup_(std::move(setup)),
      webRoot_(setup_.runDirectory + "\\nginx\\html"),
      digestCache_(webRoot_ + "\\md5data"),
      clientFolder_(setup_.runDirectory + "\\客户端"),
      list_(kClientPackageListName, webRoot_ + "\\md5.txt", setup_.publicKeys, setup_.appendLogLine) {}

void ClientPackageUpdate::RunCycle() {
    // Only running out of memory throws here; that cycle is given up and
    // the next one starts afresh.
    try {
        Cycle();
    } catch (const std::exception&) {
    }
}

void ClientPackageUpdate::Cycle() {
    // The service start has made "\nginx"; the web root and the cache are
    // made here, again in every cycle in case someone removed them.
    CreateDirectoryA(webRoot_.c_str(), nullptr);
    CreateDirectoryA(digestCache_.c_str(), nullptr);
    if (!leftoversRemoved_) {
        for (const std::string* folder : {&webRoot_, &digestCache_, &clientFolder_}) {
            partials_.Add(RemoveLeftovers(*folder, kStagingSuffix));
        }
        leftoversRemoved_ = true;
    }
    ApplyBandwidthCap(setup_.transfers);
    EnsureChartScript();

    const FetchedList list = list_.Fetch(setup_.contentServerBase, GetTickCount(), setup_.transfers);
    int updated = 0;
    std::set<std::string> listed;  // cache files of the listed entries
    for (const DigestEntry& entry : ParseDigestList(list.Text())) {
        // The digest names a local file as much as the path does.
        if (!IsSafeListPath(entry.path) || !IsDigestShaped(entry.digest)) continue;
        const std::string cacheFile = digestCache_ + "\\" + entry.digest + ".dat";
        listed.insert(cacheFile);
        const std::optional<std::string> cached = digester_.DigestOf(cacheFile);
        if (cached && *cached == entry.digest) continue;
        ++updated;
        UpdateEntry(entry, cacheFile);
    }

    if (updated > 0) setup_.appendLogLine("[更新] 已更新了" + std::to_string(updated) + "个文件");

    // md5.txt is what the café's machines read to learn the package. Once a
    // cache file has been written it is stored at the end of every cycle,
    // even when an entry could not be fetched: one file the server cannot
    // deliver must not hide every later change from the whole café. Only a
    // cycle without a list (no whole 200 reply, no usable entry in it, or a
    // signature that does not hold) keeps the stored one.
    if (list.fetched && !listed.empty() && (listWritten_ || (updated == 0 && list_.StoredCopyBehind(list)))) {
        list_.Store(list, kStagingSuffix);
    }
    // A partial download of content no longer listed will never be gone on from.
    if (list.fetched && !listed.empty()) {
        partials_.Clear();
        partials_.Add(RemoveLeftovers(digestCache_, kStagingSuffix,
                                      [&listed](const std::string& target, const ResumeRecord&) {
                                          return listed.contains(target);
                                      }));
    }
}

// Fetched until a real script is there: an empty reply, an error page or a
// body cut short is never left in its place.
void ClientPackageUpdate::EnsureChartScript() {
    const std::string script = webRoot_ + "\\echarts.min.js";
    if (FileExists(script)) return;
    StagedFile staged(script, kStagingSuffix);
    if (!staged.Open()) return;
    NotFoundScan scan;
    const DownloadResult result = DownloadToSink(setup_.chartScriptUrl, [&](ByteSpan chunk) {
        scan.Feed(chunk);
        Pace(setup_.transfers, chunk.size());
        return staged.Write(chunk);
    });
    if (result.complete && result.status == 200 && scan.Size() > 0 && !scan.Found() && staged.Seal()) {
        staged.Commit();
    }
}

bool ClientPackageUpdate::UpdateEntry(const DigestEntry& entry, const std::string& cacheFile) {
    StagedFile staged(cacheFile, kStagingSuffix);
    staged.KeepFree(setup_.freeSpaceReserve);
    if (!FetchListedContent(setup_.contentServerBase, entry, std::nullopt, staged, setup_.transfers, partials_)) {
        return false;
    }
    // The cache file first: it is what the café's machines are served. A
    // client program that cannot be replaced (a client started from that
    // folder, a read-only folder) then costs only the client program.
    const bool cached = staged.Commit();
    if (cached) {
        listWritten_ = true;
        RemovePathNamedCopy(entry, cacheFile);
    }
    if (entry.path == kClientProgramEntry) UpdateClientProgram(cached ? cacheFile : staged.TempPath());
    return cached;
}

void ClientPackageUpdate::UpdateClientProgram(const std::string& source) {
    const std::string program = clientFolder_ + kClientProgramEntry;
    if (!FileExists(program)) clientWasMissing_ = true;
    CreateDirectoryA(clientFolder_.c_str(), nullptr);
    ReplaceWithCopy(program, source, kStagingSuffix, setup_.freeSpaceReserve);
    // Once the program was found missing, the operator is shown the folder
    // at every update of it.
    if (clientWasMissing_) setup_.openFolderWindow(clientFolder_ + "\\");
}

// The content lives in the digest cache only; a copy under the entry's own
// path in the web root is stale once the entry has changed. It goes only
// after the new content is safely in the cache.
void ClientPackageUpdate::RemovePathNamedCopy(const DigestEntry& entry, const std::string& cacheFile) {
    const std::string named = webRoot_ + entry.path;
    if (!FileExists(named) || SamePath(named, cacheFile)) return;
    if (!DeleteFileA(named.c_str())) setup_.appendLogLine("[ERROR] 被占用" + named);
}

PackageUpdateSetup ClientPackageUpdateSetup() {
    PackageUpdateSetup setup;
    setup.contentServerBase = ContentServerBase();
    setup.chartScriptUrl = ChartScriptUrl();
    setup.runDirectory = app::RunDirectory();
    setup.appendLogLine = app::AppendLogLine;
    setup.publicKeys = ContentPublicKeys();
    setup.openFolderWindow = OpenFolderWindow;
    setup.transfers = ProgramTransferSetup();
    return setup;
}

void StartClientPackageUpdate(PackageUpdateSetup setup) {
    win::StartWorkerThread([setup = std::move(setup)] {
        ClientPackageUpdate update(setup);
        win::RunEvery(setup.pause, [&update] {
            update.RunCycle();
            return true;
        });
    });
}

}  // namespace qorvex::sync
