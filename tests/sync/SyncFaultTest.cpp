// Both sync loops against servers that misbehave and lists that point
// outside their folders: nothing that was not listed is ever written, and
// nothing outside the folders is touched.
#include <gtest/gtest.h>

#include <thread>

#include "FaultServer.h"
#include "SyncTestSupport.h"
#include "sync/ClientPackageUpdate.h"
#include "sync/ProgramFolderSync.h"

namespace qorvex::test {
namespace {

// The program folder (its own files, and the web root below it) as the
// running program has it, with both loops working on it.
class BothLoops {
public:
    BothLoops(const std::string& folder, const std::string& base,
              std::uint64_t freeSpaceReserve = sync::kFreeSpaceReserve)
        : folder_(folder) {
        MakeFolders(folder + "\\nginx\\html");
        MakeFolders(folder + "\\客户端");
        WriteFileBytes(folder + "\\nginx\\html\\echarts.min.js", "charts");

        sync::FolderSyncSetup folderSetup;
        folderSetup.contentServerBase = base;
        folderSetup.folder = folder;
        folderSetup.executableName = "qorvex_server.exe";
        folderSetup.relaunch = [this](const std::string&) {
            ++relaunches_;
            return false;
        };
        folderSetup.freeSpaceReserve = freeSpaceReserve;
        // A fault that comes back at every attempt would only be met again
        // after the pauses; the tests of resuming have their own.
        folderSetup.transfers.retryPausesMs = {};
        folderSync_ = std::make_unique<sync::FolderDigestSync>(std::move(folderSetup));

        sync::PackageUpdateSetup packageSetup;
        packageSetup.contentServerBase = base;
        packageSetup.chartScriptUrl = base + "/echarts.js";
        packageSetup.runDirectory = folder;
        packageSetup.appendLogLine = [this](std::string_view line) { recorder_.Log(line); };
        packageSetup.openFolderWindow = [this](const std::string& f) { recorder_.OpenFolder(f); };
        packageSetup.freeSpaceReserve = freeSpaceReserve;
        packageSetup.transfers.retryPausesMs = {};
        packageUpdate_ = std::make_unique<sync::ClientPackageUpdate>(std::move(packageSetup));
    }

    // A pass of the folder sync and a cycle of the package update, at the
    // same time as in the program.
    void RunBoth() {
        std::thread package([this] { packageUpdate_->RunCycle(); });
        folderSync_->RunPass();
        package.join();
    }

    int Relaunches() const { return relaunches_; }
    Recorder& Records() { return recorder_; }

private:
    std::string folder_;
    std::unique_ptr<sync::FolderDigestSync> folderSync_;
    std::unique_ptr<sync::ClientPackageUpdate> packageUpdate_;
    Recorder recorder_;
    int relaunches_ = 0;
};

struct FaultCase {
    const char* name;
    Fault fault;
    FaultScope scope;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SyncFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Each loop has one file that the server changes; the fault hits its fetch
// (or the fetch of the lists). No listed file may change until the server is
// good again, and then everything does. The stored lists follow the server
// as soon as it publishes a list: only a failed list fetch keeps them.
TEST_P(SyncFaultTest, NothingChangesUntilTheServerIsGoodAgain) {
    const FaultCase& c = GetParam();
    ContentPeer tree(CurrentTestName());
    Sandbox box(CurrentTestName());
    const std::string folder = box / "QORVEX";
    const std::string webRoot = folder + "\\nginx\\html";

    const std::string unchanged = SomeBytes(40000, 1);
    const std::string v1 = SomeBytes(600000, 2), v2 = SomeBytes(600000, 3);
    auto publish = [&](const std::string& version) {
        return std::pair{tree.Publish("/md5_server.txt", {{"\\data\\same.bin", unchanged}, {"\\qorvex.exe", version}}),
                         tree.Publish("/md5.txt", {{"\\data\\same.bin", unchanged}, {"\\qorvex.exe", version}})};
    };
    const auto [folderList1, packageList1] = publish(v1);

    FaultServer server(tree.Root(), c.fault, c.scope);
    server.SetFaulty(false);
    BothLoops loops(folder, server.Base());
    loops.RunBoth();
    ASSERT_EQ(ReadFileBytes(folder + "\\qorvex.exe"), v1);
    ASSERT_EQ(ReadFileBytes(folder + "\\客户端\\qorvex.exe"), v1);
    ASSERT_EQ(ReadFileBytes(folder + "\\md5.txt"), folderList1);
    ASSERT_EQ(ReadFileBytes(webRoot + "\\md5.txt"), packageList1);
    loops.Records().TakeLog();
    loops.Records().TakeFolders();

    const auto [folderList2, packageList2] = publish(v2);
    const auto before = TreeOf(folder);
    server.SetFaulty(true);
    loops.RunBoth();
    EXPECT_GT(server.FaultsServed(), 0);
    auto expected = before;
    if (c.scope == FaultScope::DataFiles) {
        expected["md5.txt"] = Fingerprint(folderList2);
        expected["nginx\\html\\md5.txt"] = Fingerprint(packageList2);
    }
    EXPECT_EQ(TreeOf(folder), expected) << "no listed file changed, no temporary file left";
    EXPECT_EQ(loops.Relaunches(), 0);
    EXPECT_TRUE(loops.Records().TakeFolders().empty());
    // The out-of-date entry is counted whether or not its fetch worked.
    const std::vector<std::string> counted = {"[更新] 已更新了1个文件"};
    EXPECT_EQ(loops.Records().TakeLog(), c.scope == FaultScope::DataFiles ? counted : std::vector<std::string>{});

    server.SetFaulty(false);
    loops.RunBoth();
    EXPECT_EQ(ReadFileBytes(folder + "\\qorvex.exe"), v2);
    EXPECT_EQ(ReadFileBytes(folder + "\\客户端\\qorvex.exe"), v2);
    EXPECT_EQ(ReadFileBytes(webRoot + "\\md5data\\" + Md5(v2) + ".dat"), v2);
    EXPECT_EQ(ReadFileBytes(folder + "\\md5.txt"), folderList2);
    EXPECT_EQ(ReadFileBytes(webRoot + "\\md5.txt"), packageList2);
    EXPECT_EQ(loops.Records().TakeLog(), counted);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SyncFaultTest,
    ::testing::Values(FaultCase{"EmptyBody", Fault::EmptyBody, FaultScope::DataFiles},
                      FaultCase{"NotFoundPage", Fault::NotFoundPage, FaultScope::DataFiles},
                      FaultCase{"ServerError", Fault::ServerError, FaultScope::DataFiles},
                      FaultCase{"CutShort", Fault::CutShort, FaultScope::DataFiles},
                      FaultCase{"Reset", Fault::Reset, FaultScope::DataFiles},
                      FaultCase{"WrongContent", Fault::WrongContent, FaultScope::DataFiles},
                      FaultCase{"StallPastTheTimeOut", Fault::Stall, FaultScope::DataFiles},
                      FaultCase{"ListEmpty", Fault::EmptyBody, FaultScope::Lists},
                      FaultCase{"ListNotFound", Fault::NotFoundPage, FaultScope::Lists},
                      FaultCase{"ListServerError", Fault::ServerError, FaultScope::Lists},
                      FaultCase{"ListCutShort", Fault::CutShort, FaultScope::Lists},
                      FaultCase{"ListReset", Fault::Reset, FaultScope::Lists},
                      FaultCase{"ListGarbage", Fault::WrongContent, FaultScope::Lists}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

// A volume that would keep less free space than the reserve takes no
// download of either loop: nothing is written, nothing staged is left, and
// the next pass with room writes everything.
TEST(LowDiskSpace, DownloadsStopUntilThereIsRoom) {
    ContentPeer tree(CurrentTestName());
    Sandbox box(CurrentTestName());
    const std::string folder = box / "QORVEX";
    const std::string content = SomeBytes(300000, 9);
    const std::string folderList = tree.Publish("/md5_server.txt", {{"\\data\\big.bin", content}});
    const std::string packageList = tree.Publish("/md5.txt", {{"\\qorvex.exe", content}});
    MakeFolders(folder + "\\data");

    ULARGE_INTEGER available = {};
    ASSERT_TRUE(GetDiskFreeSpaceExA((folder + "\\").c_str(), &available, nullptr, nullptr));
    // More than the volume will have free during this test.
    const std::uint64_t beyondReach = available.QuadPart + (1ull << 30);
    {
        BothLoops loops(folder, tree.Base(), beyondReach);
        const auto before = TreeOf(folder);
        loops.RunBoth();
        loops.RunBoth();
        EXPECT_EQ(TreeOf(folder), before) << "nothing written, nothing staged left";
        EXPECT_TRUE(loops.Records().TakeFolders().empty());
    }

    BothLoops loops(folder, tree.Base());
    loops.RunBoth();
    EXPECT_EQ(ReadFileBytes(folder + "\\data\\big.bin"), content);
    EXPECT_EQ(ReadFileBytes(folder + "\\nginx\\html\\md5data\\" + Md5(content) + ".dat"), content);
    EXPECT_EQ(ReadFileBytes(folder + "\\客户端\\qorvex.exe"), content);
    EXPECT_EQ(ReadFileBytes(folder + "\\md5.txt"), folderList);
    EXPECT_EQ(ReadFileBytes(folder + "\\nginx\\html\\md5.txt"), packageList);
}

// Lines whose path (or, for the cache, digest) would lead out of the folder
// are skipped before anything is fetched or any file is looked at.
TEST(HostileListLines, NothingOutsideTheFoldersIsTouched) {
    ContentPeer tree(CurrentTestName());
    Sandbox box(CurrentTestName());
    const std::string folder = box / "QORVEX";
    const std::string outside = box / "outside";
    MakeFolders(outside);
    ASSERT_TRUE(WriteFileBytes(outside + "\\victim.txt", "precious"));
    MakeFolders(folder + "\\客户端");
    ASSERT_TRUE(WriteFileBytes(folder + "\\客户端\\ip.ini", "[server]\r\nip=192.168.1.2\r\n"));

    const std::string evil = tree.PutByDigest("evil");
    const std::string good = tree.PutByDigest("good");
    static const char* const kPaths[] = {
        "\\..\\outside\\victim.txt",
        "\\..\\..\\..\\outside\\victim.txt",
        "\\a\\..\\..\\outside\\victim.txt",
        "\\nginx\\html\\..\\..\\..\\outside\\victim.txt",
        "\\..\\..\\客户端\\ip.ini",
        "\\../outside/victim.txt",
        "..\\outside\\victim.txt",
        "/../outside/victim.txt",
        "\\\\127.0.0.1\\c$\\victim.txt",
        "\\\\?\\C:\\victim.txt",
        "\\C:\\victim.txt",
        "\\good.txt:stream",
        "\\good.txt::$DATA",
        "\\CON",
        "\\nul.txt",
        "\\com1.bin",
        "\\outside.",
        "\\outside \\victim.txt",
        "\\a\\\\victim.txt",
        "\\",
        "",
        "\\tab\there",
        "\\victim*.txt",
    };
    std::string list;
    for (const char* path : kPaths) list += evil + "=" + path + "\r\n";
    list += evil + "=" + outside + "\\victim.txt\r\n";
    // For the cache the digest names a file too.
    list += "..\\..\\..\\..\\outside\\victim=\\x.txt\r\n";
    list += good + "=\\good.txt\r\n";
    tree.Put("/md5_server.txt", list);
    tree.Put("/md5.txt", list);

    const auto outsideBefore = TreeOf(box.Path());
    BothLoops loops(folder, tree.Base());
    loops.RunBoth();

    for (const std::string& request : tree.TakeRequests()) {
        EXPECT_TRUE(request.starts_with("/md5_server.txt?") || request.starts_with("/md5.txt?") ||
                    request == "/echarts.js" || request == "/md5data/" + good + ".dat")
            << request;
    }
    auto after = TreeOf(box.Path());
    EXPECT_EQ(after.erase("QORVEX\\good.txt"), 1u);
    EXPECT_EQ(after.erase("QORVEX\\md5.txt"), 1u);
    EXPECT_EQ(after.erase("QORVEX\\nginx\\html\\md5.txt"), 1u);
    EXPECT_EQ(after.erase("QORVEX\\nginx\\html\\md5data\\" + good + ".dat"), 1u);
    auto expected = outsideBefore;
    expected["QORVEX\\nginx\\html\\echarts.min.js"] = Fingerprint("charts");
    EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace qorvex::test
