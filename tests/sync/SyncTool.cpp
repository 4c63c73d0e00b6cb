// Runs the sync loops in a process of their own, for the kill tests and the
// benchmarks, and the bare loops the benchmarks compare them with.
//
//   sync_tool folder-pass BASE FOLDER               one pass of the program folder sync
//   sync_tool package-cycle BASE RUNDIR [CYCLES]    cycles of the client package update (one unless
//                                                   given); the last one is timed
//   sync_tool digest-loop FOLDER                    CreateFile/ReadFile and MD5 over every file in FOLDER
//   sync_tool http-loop BASE LIST [FOLDER]          a plain WinHTTP GET of BASE/md5data/DIGEST.dat per
//                                                   list line; with FOLDER each body is also written
//                                                   there, flushed and renamed into place
//
// Both loops take the keys of QORVEX_CONTENT_PUBLIC_KEYS, as the program does.
//
// Output: the update's activity-log lines as "log LINE", then one line with
// the command, the seconds it took and the process's peak working set in MiB.
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/Digest.h"
#include "support/win/Handles.h"
#include "support/win/HttpClient.h"
#include "sync/ClientPackageUpdate.h"
#include "sync/ContentServer.h"
#include "sync/DigestList.h"
#include "sync/ProgramFolderSync.h"

namespace {

using namespace qorvex;

double PeakMiB() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

int Timed(const char* name, const std::function<bool()>& work, const std::function<void()>& before = {}) {
    if (before) before();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s %.6f %.1f\n", name, took.count(), PeakMiB());
    std::fflush(stdout);
    return ok ? 0 : 1;
}

bool FolderPass(const std::string& base, const std::string& folder) {
    sync::FolderSyncSetup setup;
    setup.contentServerBase = base;
    setup.folder = folder;
    setup.executableName = "qorvex_server.exe";
    setup.publicKeys = sync::ContentPublicKeys();
    setup.relaunch = [](const std::string&) { return false; };
    sync::FolderDigestSync(std::move(setup)).RunPass();
    return true;
}

sync::PackageUpdateSetup PackageSetup(const std::string& base, const std::string& runDirectory) {
    sync::PackageUpdateSetup setup;
    setup.contentServerBase = base;
    setup.chartScriptUrl = base + "/echarts.js";
    setup.runDirectory = runDirectory;
    setup.publicKeys = sync::ContentPublicKeys();
    setup.appendLogLine = [](std::string_view line) {
        std::printf("log %.*s\n", static_cast<int>(line.size()), line.data());
    };
    setup.openFolderWindow = [](const std::string&) {};
    return setup;
}

// The least a digest check can do: every file read once, in large pieces,
// through the same MD5.
bool DigestLoop(const std::string& folder) {
    std::vector<std::uint8_t> buffer(support::kDigestChunkSize);
    WIN32_FIND_DATAA data;
    win::FindHandle find(FindFirstFileA((folder + "\\*").c_str(), &data));
    if (!find) return false;
    std::size_t files = 0;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        win::UniqueHandle file(CreateFileA((folder + "\\" + data.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file) return false;
        support::DigestHasher hasher;
        DWORD got = 0;
        while (ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
            hasher.Update(ByteSpan(buffer.data(), got));
        }
        hasher.FinishText();
        ++files;
    } while (FindNextFileA(find.get(), &data));
    std::printf("files %zu\n", files);
    return true;
}

// The least a first sync can do: one session, one GET per file, the body
// read and dropped or, with a folder, written to a file there that is
// flushed and renamed into place, as the sync does.
bool HttpLoop(const std::string& base, const std::string& listPath, const std::string& folder) {
    std::ifstream in(listPath, std::ios::binary);
    const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<sync::DigestEntry> entries = sync::ParseDigestList(list);
    const std::wstring wideBase = win::WideFromAnsi(base);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wideBase.c_str(), 0, 0, &parts)) return false;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring prefix(parts.lpszUrlPath, parts.dwUrlPathLength);

    win::WinHttpHandle session(
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    win::WinHttpHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return false;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (const sync::DigestEntry& entry : entries) {
        const std::wstring object = prefix + L"/md5data/" + win::WideFromAnsi(entry.digest) + L".dat";
        win::WinHttpHandle request(WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr,
                                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
        if (!request || !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                            0, 0) ||
            !WinHttpReceiveResponse(request.get(), nullptr)) {
            return false;
        }
        const std::string target = folder + "\\" + entry.digest + ".dat";
        win::UniqueHandle file;
        if (!folder.empty()) {
            file.reset(CreateFileA((target + ".part").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
            if (!file) return false;
        }
        DWORD got = 0;
        while (WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got) && got > 0) {
            DWORD written = 0;
            if (file && !WriteFile(file.get(), buffer.data(), got, &written, nullptr)) return false;
        }
        if (file) {
            FlushFileBuffers(file.get());
            file.reset();
            MoveFileExA((target + ".part").c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    std::printf("files %zu\n", entries.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "folder-pass") return Timed("folder-pass", [&] { return FolderPass(args[1], args[2]); });
    if ((args.size() == 3 || args.size() == 4) && args[0] == "package-cycle") {
        sync::ClientPackageUpdate update(PackageSetup(args[1], args[2]));
        const int cycles = args.size() == 4 ? std::atoi(args[3].c_str()) : 1;
        // The cycles before the last are not timed: a later cycle is the
        // steady state, without the first cycle's one-time clean-up.
        return Timed(
            "package-cycle",
            [&] {
                update.RunCycle();
                return true;
            },
            [&] {
                for (int i = 1; i < cycles; ++i) update.RunCycle();
            });
    }
    if (args.size() == 2 && args[0] == "digest-loop") return Timed("digest-loop", [&] { return DigestLoop(args[1]); });
    if ((args.size() == 3 || args.size() == 4) && args[0] == "http-loop") {
        return Timed("http-loop", [&] { return HttpLoop(args[1], args[2], args.size() == 4 ? args[3] : ""); });
    }
    std::fprintf(stderr, "usage: sync_tool folder-pass BASE FOLDER | package-cycle BASE RUNDIR [CYCLES] | "
                         "digest-loop FOLDER | http-loop BASE LIST [FOLDER]\n");
    return 2;
}
