// Figures of downloads on a line that drops and under a bandwidth cap, for
// scripts/bench. A fault server in this process serves FOLDER\server; the
// program folder sync fetches into FOLDER\program.
//
//   transfer_bench resume FOLDER SIZE_MIB CUT_MIB    a file of SIZE_MIB whose every reply is cut
//                                                    after CUT_MIB; prints the body bytes the server
//                                                    sent over the file's size
//   transfer_bench throttle FOLDER SIZE_MIB KBPS     a file of SIZE_MIB with max_kbps=KBPS; prints
//                                                    |rate - cap| / cap in percent
//
// Output: one line "name value"; exit status 1 when the file did not arrive
// whole.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FaultServer.h"
#include "SyncTestSupport.h"
#include "support/Digest.h"
#include "sync/ProgramFolderSync.h"

namespace {

using namespace qorvex;

// Deterministic bytes written piece by piece; returns their digest.
std::string WriteFileOf(const std::string& path, std::uint64_t size) {
    win::UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    support::DigestHasher hasher;
    std::string piece(4 << 20, '\0');
    std::uint64_t state = 88172645463325252ull;
    for (std::uint64_t left = size; left > 0;) {
        for (std::size_t i = 0; i < piece.size(); i += 8) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            std::memcpy(piece.data() + i, &state, 8);
        }
        const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(left, piece.size()));
        DWORD written = 0;
        WriteFile(file.get(), piece.data(), n, &written, nullptr);
        hasher.Update(AsBytes(std::string_view(piece.data(), n)));
        left -= n;
    }
    return hasher.FinishText();
}

struct Bench {
    std::string program;
    std::string digest;
    std::unique_ptr<test::FaultServer> server;
};

Bench Prepare(const std::string& folder, std::uint64_t size) {
    Bench bench;
    const std::string root = folder + "\\server";
    bench.program = folder + "\\program";
    test::RemoveTree(folder);
    test::MakeFolders(root + "\\md5data");
    test::MakeFolders(bench.program);
    const std::string temp = root + "\\md5data\\file.tmp";
    bench.digest = WriteFileOf(temp, size);
    MoveFileA(temp.c_str(), (root + "\\md5data\\" + bench.digest + ".dat").c_str());
    test::WriteFileBytes(root + "\\md5_server.txt", bench.digest + "=\\data\\big.bin\r\n");
    bench.server = std::make_unique<test::FaultServer>(root, test::Fault::Cut, test::FaultScope::DataFiles);
    return bench;
}

bool Arrived(const Bench& bench) {
    sync::FileDigester digester;
    return digester.DigestOf(bench.program + "\\data\\big.bin") == bench.digest;
}

sync::FolderSyncSetup SetupFor(const Bench& bench) {
    sync::FolderSyncSetup setup;
    setup.contentServerBase = bench.server->Base();
    setup.folder = bench.program;
    setup.executableName = "qorvex_server.exe";
    setup.relaunch = [](const std::string&) { return false; };
    setup.transfers.cap = std::make_shared<sync::BandwidthCap>();
    setup.transfers.settingsPath = bench.program + "\\config.ini";
    return setup;
}

int Resume(const std::string& folder, std::uint64_t sizeMiB, std::uint64_t cutMiB) {
    const Bench bench = Prepare(folder, sizeMiB << 20);
    bench.server->CutAfter(cutMiB << 20);
    sync::FolderDigestSync(SetupFor(bench)).RunPass();
    std::printf("resume_bytes_ratio %.4f\n",
                static_cast<double>(bench.server->BodyBytesSent()) / static_cast<double>(sizeMiB << 20));
    return Arrived(bench) ? 0 : 1;
}

int Throttle(const std::string& folder, std::uint64_t sizeMiB, std::uint32_t kbps) {
    const Bench bench = Prepare(folder, sizeMiB << 20);
    WritePrivateProfileStringA("sync", "max_kbps", std::to_string(kbps).c_str(),
                               (bench.program + "\\config.ini").c_str());
    const auto start = std::chrono::steady_clock::now();
    sync::FolderDigestSync(SetupFor(bench)).RunPass();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double rate = static_cast<double>(sizeMiB << 20) / 1024.0 / took.count();
    std::printf("throttle_rate_error_pct %.2f\n", std::abs(rate - kbps) / kbps * 100.0);
    std::fprintf(stderr, "transfer_bench: %.1f KB/s against a cap of %u KB/s\n", rate, kbps);
    return Arrived(bench) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "resume" && argc == 5) {
        return Resume(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    }
    if (command == "throttle" && argc == 5) {
        return Throttle(argv[2], std::strtoull(argv[3], nullptr, 10),
                        static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    }
    std::fprintf(stderr, "usage: transfer_bench resume|throttle FOLDER SIZE_MIB CUT_MIB|KBPS\n");
    return 2;
}
