// Downloads on a line that drops: a transfer that breaks off goes on where
// it stopped, within the pass and in the next one, never mixing two
// versions of a file; the bandwidth cap holds both loops together.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FaultServer.h"
#include "SyncTestSupport.h"
#include "sync/ClientPackageUpdate.h"
#include "sync/ProgramFolderSync.h"

namespace qorvex::test {
namespace {

constexpr std::uint64_t kCut = 200 * 1024;

class ResumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.Running()) << "the content server fixture did not start";
        MakeFolders(folder_ + "\\nginx\\html");
        ASSERT_TRUE(WriteFileBytes(folder_ + "\\nginx\\html\\echarts.min.js", "charts"));
    }

    sync::TransferSetup Transfers() const {
        sync::TransferSetup transfers;
        transfers.cap = cap_;
        transfers.settingsPath = folder_ + "\\config.ini";
        transfers.retryPausesMs = {1, 1, 1};
        return transfers;
    }

    sync::FolderSyncSetup FolderSetup(const std::string& base) const {
        sync::FolderSyncSetup setup;
        setup.contentServerBase = base;
        setup.folder = folder_;
        setup.executableName = "qorvex_server.exe";
        setup.relaunch = [](const std::string&) { return false; };
        setup.transfers = Transfers();
        return setup;
    }

    sync::PackageUpdateSetup PackageSetup(const std::string& base) {
        sync::PackageUpdateSetup setup;
        setup.contentServerBase = base;
        setup.chartScriptUrl = base + "/echarts.js";
        setup.runDirectory = folder_;
        setup.appendLogLine = [this](std::string_view line) { recorder_.Log(line); };
        setup.openFolderWindow = [this](const std::string& f) { recorder_.OpenFolder(f); };
        setup.transfers = Transfers();
        return setup;
    }

    // A pass of the folder sync as a newly started program makes it.
    void FolderPass(const std::string& base) { sync::FolderDigestSync(FolderSetup(base)).RunPass(); }

    // Every temporary file and record left in the program folder.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left = FilesEndingIn(folder_, ".qorvex-sync");
        for (const std::string& name : FilesEndingIn(folder_, ".qorvex-sync.resume")) left.push_back(name);
        for (const std::string& name : FilesEndingIn(folder_, ".qorvex-package")) left.push_back(name);
        for (const std::string& name : FilesEndingIn(folder_, ".qorvex-package.resume")) left.push_back(name);
        return left;
    }

    std::optional<sync::ResumeRecord> RecordOf(const std::string& target) const {
        const std::optional<std::string> text = ReadFileBytes(target + ".qorvex-sync.resume");
        return text ? sync::ParseResumeRecord(*text) : std::nullopt;
    }

    // Leaves a partial download of `content` as "\data\big.bin": the
    // server cuts every reply after kCut bytes and ignores Range, so no
    // attempt after the first brings anything new.
    void LeavePartial(FaultServer& server, const std::string& content) {
        server.CutAfter(kCut);
        server.HonoursRange(false);
        FolderPass(server.Base());
        ASSERT_FALSE(Exists(Local("\\data\\big.bin")));
        ASSERT_EQ(ReadFileBytes(Local("\\data\\big.bin.qorvex-sync")), content.substr(0, kCut));
        const std::optional<sync::ResumeRecord> record = RecordOf(Local("\\data\\big.bin"));
        ASSERT_TRUE(record) << "the partial file's record";
        EXPECT_EQ(record->url, server.Base() + "/md5data/" + Md5(content) + ".dat");
        EXPECT_EQ(record->digest, Md5(content));
        EXPECT_EQ(record->received, kCut);
        EXPECT_TRUE(record->validator.starts_with("\"")) << "the ETag";
        // The first attempt, one at once (it brought bytes), then one after
        // each of the three pauses.
        EXPECT_EQ(server.FaultsServed(), 5);
    }

    std::string Local(std::string_view path) const { return folder_ + std::string(path); }

    ContentPeer tree_{CurrentTestName()};
    Sandbox box_{CurrentTestName()};
    std::string folder_ = box_ / "QORVEX";
    std::shared_ptr<sync::BandwidthCap> cap_ = std::make_shared<sync::BandwidthCap>();
    Recorder recorder_;
};

// Within one pass, each reply cut short is gone on from where it stopped:
// the file arrives whole and the server sends each byte once.
TEST_F(ResumeTest, RepliesCutEveryFewBytesArriveWholeWithinOnePass) {
    const std::string folderFile = SomeBytes(5 * kCut + 1234, 1);
    const std::string packageFile = SomeBytes(3 * kCut + 77, 2);
    tree_.Publish("/md5_server.txt", {{"\\data\\big.bin", folderFile}});
    tree_.Publish("/md5.txt", {{"\\qorvex.exe", packageFile}});
    FaultServer server(tree_.Root(), Fault::Cut, FaultScope::DataFiles);
    server.CutAfter(kCut);

    FolderPass(server.Base());
    EXPECT_EQ(ReadFileBytes(Local("\\data\\big.bin")), folderFile);
    EXPECT_EQ(server.BodyBytesSent(), folderFile.size()) << "no byte sent twice";
    EXPECT_EQ(server.RangeRequests(), 5);

    sync::ClientPackageUpdate(PackageSetup(server.Base())).RunCycle();
    EXPECT_EQ(ReadFileBytes(Local("\\nginx\\html\\md5data\\" + Md5(packageFile) + ".dat")), packageFile);
    EXPECT_EQ(ReadFileBytes(Local("\\客户端\\qorvex.exe")), packageFile);
    EXPECT_EQ(server.BodyBytesSent(), folderFile.size() + packageFile.size());
    EXPECT_TRUE(Leftovers().empty());
}

// A transfer that keeps breaking off is kept for the next pass, which goes
// on from the kept bytes when the server allows it and starts again when it
// answers with the whole file.
TEST_F(ResumeTest, KeptBytesAreGoneOnFromInTheNextPass) {
    const struct {
        const char* name;
        bool honoursRange;
        std::uint64_t sentNext;  // body bytes the next pass costs
    } cases[] = {
        {"server honours Range", true, 4 * kCut},
        {"server ignores Range", false, 5 * kCut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(folder_ + "\\data");
        const std::string content = SomeBytes(5 * kCut, 3);
        tree_.Publish("/md5_server.txt", {{"\\data\\big.bin", content}});
        FaultServer server(tree_.Root(), Fault::Cut, FaultScope::DataFiles);
        LeavePartial(server, content);

        server.CutAfter(0);
        server.HonoursRange(c.honoursRange);
        const std::uint64_t before = server.BodyBytesSent();
        FolderPass(server.Base());
        EXPECT_EQ(ReadFileBytes(Local("\\data\\big.bin")), content);
        EXPECT_EQ(server.BodyBytesSent() - before, c.sentNext);
        EXPECT_TRUE(Leftovers().empty());
    }
}

// Kept bytes of one version and the rest of another never make a file: the
// result is the listed content or nothing.
TEST_F(ResumeTest, AFileChangedBetweenAttemptsIsNeverMixed) {
    const struct {
        const char* name;
        bool listChanges;     // the list names the new content
        bool honoursIfRange;  // else the server sends the rest of its new file
        bool written;         // the new content ends up as the file
        std::uint64_t sent;   // body bytes of the digest-named file in the next pass
    } cases[] = {
        {"new content listed", true, true, true, 5 * kCut + 999},
        // If-Range turns the request for the rest into one for the whole file.
        {"the server's file changed under the listed digest", false, true, false, 5 * kCut + 999},
        {"... and the server ignores If-Range", false, false, false, 4 * kCut + 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(folder_ + "\\data");
        const std::string before = SomeBytes(5 * kCut, 4);
        const std::string after = SomeBytes(5 * kCut + 999, 5);
        tree_.Publish("/md5_server.txt", {{"\\data\\big.bin", before}});
        FaultServer server(tree_.Root(), Fault::Cut, FaultScope::DataFiles);
        LeavePartial(server, before);

        if (c.listChanges) {
            tree_.Publish("/md5_server.txt", {{"\\data\\big.bin", after}});
        } else {
            tree_.Put("/md5data/" + Md5(before) + ".dat", after);
        }
        server.CutAfter(0);
        server.HonoursRange(true);
        server.HonoursIfRange(c.honoursIfRange);
        const std::uint64_t sentBefore = server.BodyBytesSent();
        FolderPass(server.Base());
        EXPECT_EQ(server.BodyBytesSent() - sentBefore, c.sent);
        EXPECT_EQ(Fingerprint(ReadFileBytes(Local("\\data\\big.bin"))),
                  Fingerprint(c.written ? std::optional<std::string>(after) : std::nullopt));
        EXPECT_TRUE(Leftovers().empty());
    }
}

// A partial download whose entry has left the list, or that is more than a
// day old, is removed; an old one is started again from the first byte.
TEST_F(ResumeTest, PartialsOfUnlistedEntriesAndOldOnesGo) {
    const std::string content = SomeBytes(5 * kCut, 6);
    const std::string other = SomeBytes(1000, 7);
    tree_.Publish("/md5_server.txt", {{"\\data\\big.bin", content}});
    FaultServer server(tree_.Root(), Fault::Cut, FaultScope::DataFiles);
    LeavePartial(server, content);

    // A day and a minute old: started again.
    sync::ResumeRecord record = *RecordOf(Local("\\data\\big.bin"));
    record.startedAt -= sync::kPartialLifetimeSeconds + 60;
    ASSERT_TRUE(WriteFileBytes(Local("\\data\\big.bin.qorvex-sync.resume"), sync::FormatResumeRecord(record)));
    server.CutAfter(0);
    server.HonoursRange(true);
    const int rangesBefore = server.RangeRequests();
    FolderPass(server.Base());
    EXPECT_EQ(ReadFileBytes(Local("\\data\\big.bin")), content);
    EXPECT_EQ(server.RangeRequests(), rangesBefore) << "no Range asked for on an old partial";

    // Left by a sync that goes on running, then no longer listed.
    RemoveTree(folder_ + "\\data");
    tree_.Publish("/md5_server.txt", {{"\\data\\big.bin", content}});
    server.CutAfter(kCut);
    server.HonoursRange(false);
    sync::FolderDigestSync sync(FolderSetup(server.Base()));
    sync.RunPass();
    ASSERT_FALSE(Leftovers().empty());
    tree_.Publish("/md5_server.txt", {{"\\data\\other.bin", other}});
    sync.RunPass();
    EXPECT_EQ(ReadFileBytes(Local("\\data\\other.bin")), other);
    EXPECT_TRUE(Leftovers().empty());

    // The same for the digest cache of the client package.
    const std::string package = SomeBytes(5 * kCut, 8);
    tree_.Publish("/md5.txt", {{"\\qorvex.exe", package}});
    sync::ClientPackageUpdate update(PackageSetup(server.Base()));
    update.RunCycle();
    EXPECT_EQ(FilesEndingIn(folder_, ".qorvex-package.resume").size(), 1u);
    tree_.Publish("/md5.txt", {{"\\other.bin", other}});
    update.RunCycle();
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_FALSE(Exists(Local("\\nginx\\html\\md5data\\" + Md5(package) + ".dat")));
}

// Both loops download at once and share the cap: together they take as long
// as their bytes at the cap; without a cap nothing waits.
TEST_F(ResumeTest, TheCapHoldsBothLoopsTogether) {
    constexpr std::uint32_t kKbps = 512;
    auto runBoth = [&](unsigned seed) {
        const std::string a = SomeBytes(1 << 20, seed), b = SomeBytes(1 << 20, seed + 1);
        tree_.Publish("/md5_server.txt", {{"\\data\\a.bin", a}});
        tree_.Publish("/md5.txt", {{"\\qorvex.exe", b}});
        const auto start = std::chrono::steady_clock::now();
        std::thread package([&] { sync::ClientPackageUpdate(PackageSetup(tree_.Base())).RunCycle(); });
        FolderPass(tree_.Base());
        package.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(ReadFileBytes(Local("\\data\\a.bin")), a);
        EXPECT_EQ(ReadFileBytes(Local("\\客户端\\qorvex.exe")), b);
        return took.count();
    };

    ASSERT_TRUE(WritePrivateProfileStringA("sync", "max_kbps", std::to_string(kKbps).c_str(),
                                           (folder_ + "\\config.ini").c_str()));
    const double capped = runBoth(10);
    const double rate = (2 << 20) / capped / 1024;
    EXPECT_NEAR(rate, kKbps, kKbps * 0.10) << "KB/s over " << capped << " s";

    ASSERT_TRUE(WritePrivateProfileStringA("sync", "max_kbps", "0", (folder_ + "\\config.ini").c_str()));
    const double free = runBoth(20);
    EXPECT_LT(free, capped / 4) << "no pause without a cap";
}

}  // namespace
}  // namespace qorvex::test
