// The client package update, one cycle at a time, against the nginx content
// server: a sandbox folder stands for the program folder, with the "\nginx"
// folder the service start makes.
#include <gtest/gtest.h>

#include "SyncTestSupport.h"
#include "sync/ClientPackageUpdate.h"

namespace qorvex::test {
namespace {

using sync::ClientPackageUpdate;

// Server path of the charting script. MakeUpdate points chartScriptUrl at it, while the local file
// is echarts.min.js in the web root.
constexpr char kChartPath[] = "/gallery/vendors/echarts/echarts-all-3.js";

// Each test gets its own content server and sandbox, both named after the test. SetUp lays out the
// run directory with nginx\html as the web root and the client folder beside nginx. MakeUpdate
// routes the update's log lines and folder openings into the recorder so tests can check both.
class PackageUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the server every download would fail, so the test stops here instead of
        // reporting misleading results.
        ASSERT_TRUE(peer_.Running()) << "the content server fixture did not start";
        run_ = box_ / "QORVEX";
        webRoot_ = run_ + "\\nginx\\html";
        clientFolder_ = run_ + "\\客户端";
        MakeFolders(run_ + "\\nginx");
        MakeFolders(clientFolder_);
        // Most tests are not about the charting script: it is there.
        MakeFolders(webRoot_);
        ASSERT_TRUE(WriteFileBytes(webRoot_ + "\\echarts.min.js", "charts"));
    }

    // Returns the update by value. Tests that check behaviour across cycles keep one instance and
    // call RunCycle on it repeatedly, while single-cycle tests use a temporary.
    ClientPackageUpdate MakeUpdate() {
        sync::PackageUpdateSetup setup;
        setup.contentServerBase = peer_.Base();
        setup.chartScriptUrl = peer_.Base() + kChartPath;
        setup.runDirectory = run_;
        // The callbacks capture this, so the update must not outlive the fixture; each test keeps
        // it local.
        setup.appendLogLine = [this](std::string_view line) { recorder_.Log(line); };
        setup.openFolderWindow = [this](const std::string& folder) { recorder_.OpenFolder(folder); };
        return ClientPackageUpdate(std::move(setup));
    }

    // Publishes the files under the list name md5.txt and returns the list text the server now
    // serves, which tests compare with the stored md5.txt.
    std::string Publish(const std::vector<Published>& files) { return peer_.Publish("/md5.txt", files); }
    // Where the update is expected to keep a file's content: the web root's md5data folder, named
    // by the content's MD5 plus .dat. For example, Cached("upper") names md5data\<MD5 of
    // "upper">.dat.
    std::string Cached(std::string_view content) const { return webRoot_ + "\\md5data\\" + Md5(content) + ".dat"; }

    // Drains the server's request log and drops the list requests, which all carry a query after
    // md5.txt?, leaving only file downloads in the order they were made.
    std::vector<std::string> FileRequests() {
        std::vector<std::string> files;
        for (const std::string& r : peer_.TakeRequests()) {
            if (!r.starts_with("/md5.txt?")) files.push_back(r);
        }
        return files;
    }

    ContentPeer peer_{CurrentTestName()};
    Sandbox box_{CurrentTestName()};
    Recorder recorder_;
    std::string run_, webRoot_, clientFolder_;
};

// With an empty cache, the first cycle downloads each entry by digest, in list order, and counts
// all three in one log line. After md5.txt is deleted, the second cycle downloads nothing and logs
// nothing but still writes md5.txt again, so the cache rather than the stored list decides what is
// fetched.
TEST_F(PackageUpdateTest, EmptyCacheFetchesEveryEntryThenAnUnchangedCycleOnlyStoresTheList) {
    const std::vector<Published> files = {
        {"\\index.html", "<html></html>"},
        {"\\js\\app.js", SomeBytes(100000, 1)},
        {"\\img\\\xCD\xBC.png", SomeBytes(3000, 2)},
    };
    const std::string list = Publish(files);
    ClientPackageUpdate update = MakeUpdate();

    update.RunCycle();
    std::vector<std::string> expected;
    for (const Published& f : files) {
        EXPECT_EQ(ReadFileBytes(Cached(f.content)), f.content) << f.path;
        EXPECT_FALSE(Exists(webRoot_ + f.path)) << "the content lives in the cache only";
        expected.push_back("/md5data/" + Md5(f.content) + ".dat");
    }
    EXPECT_EQ(FileRequests(), expected);
    EXPECT_EQ(recorder_.TakeLog(), std::vector<std::string>{"[更新] 已更新了3个文件"});
    EXPECT_EQ(ReadFileBytes(webRoot_ + "\\md5.txt"), list);

    ASSERT_TRUE(DeleteFileA((webRoot_ + "\\md5.txt").c_str()));
    update.RunCycle();
    EXPECT_TRUE(FileRequests().empty());
    EXPECT_TRUE(recorder_.TakeLog().empty());
    EXPECT_EQ(ReadFileBytes(webRoot_ + "\\md5.txt"), list);
    EXPECT_TRUE(recorder_.TakeFolders().empty());
}

// The digest URL has nothing here, so the test expects the update to ask for the entry's own path
// next and to cache that reply under the digest name.
TEST_F(PackageUpdateTest, EntryMissingByDigestIsFetchedByPath) {
    const std::string content = SomeBytes(20000, 3);
    const std::string list = ListText({{Md5(content), "\\data\\file.bin"}});
    peer_.Put("/md5.txt", list);
    peer_.Put("/data/file.bin", content);

    MakeUpdate().RunCycle();

    EXPECT_EQ(FileRequests(), (std::vector<std::string>{"/md5data/" + Md5(content) + ".dat", "/data/file.bin"}));
    EXPECT_EQ(ReadFileBytes(Cached(content)), content);
    EXPECT_EQ(ReadFileBytes(webRoot_ + "\\md5.txt"), list);
}

// Md5 gives lower-case hex, and the list names the upper-case form. The test expects the entry to
// be counted again in each cycle, with the cache file keeping the upper-case name.
TEST_F(PackageUpdateTest, UpperCaseDigestIsCountedEveryCycle) {
    const std::string content = "upper";
    std::string upper = Md5(content);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    peer_.Put("/md5data/" + upper + ".dat", content);
    peer_.Put("/md5.txt", ListText({{upper, "\\u.txt"}}));
    ClientPackageUpdate update = MakeUpdate();
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        update.RunCycle();
        EXPECT_EQ(recorder_.TakeLog(), std::vector<std::string>{"[更新] 已更新了1个文件"});
        EXPECT_EQ(ReadFileBytes(webRoot_ + "\\md5data\\" + upper + ".dat"), content);
    }
}

TEST_F(PackageUpdateTest, ClientProgramIsWrittenAndItsFolderOpenedWhenItWasMissing) {
    static const struct {
        const char* name;
        bool presentBefore;
        bool held;  // open without sharing, as a client started from that folder holds it
        std::vector<std::string> foldersFirst, foldersLater;
    } kCases[] = {
        // Once it had to be put there, every later update shows the folder.
        {"missing", false, false, {"\\"}, {"\\"}},
        {"present", true, false, {}, {}},
        // A client program that cannot be replaced costs only itself: the
        // package is in the cache, stored in md5.txt and counted once.
        {"present and running", true, true, {}, {}},
    };
    // Each case starts from an empty client folder, an empty cache and no stored list, so an
    // earlier case cannot make this case's first cycle see nothing new.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RemoveTree(clientFolder_);
        RemoveTree(webRoot_ + "\\md5data");
        DeleteFileA((webRoot_ + "\\md5.txt").c_str());
        MakeFolders(clientFolder_);
        const std::string program = clientFolder_ + "\\qorvex.exe";
        if (c.presentBefore) {
            ASSERT_TRUE(WriteFileBytes(program, "old client"));
        }
        win::UniqueHandle holder;
        if (c.held) {
            // Share mode 0 makes every other open of the program fail until holder is reset,
            // including the update's write and the test's own read.
            holder.reset(CreateFileA(program.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(holder);
        }
        // A copy under the entry's own path in the web root goes once the
        // new content is in the cache.
        ASSERT_TRUE(WriteFileBytes(webRoot_ + "\\qorvex.exe", "old copy"));
        ClientPackageUpdate update = MakeUpdate();

        const std::string first = SomeBytes(150000, 5);
        const std::string firstList = Publish({{"\\qorvex.exe", first}});
        update.RunCycle();
        // A held program cannot even be read; it is looked at once let go.
        if (!c.held) {
            EXPECT_EQ(ReadFileBytes(program), first);
        }
        EXPECT_EQ(ReadFileBytes(Cached(first)), first);
        EXPECT_EQ(ReadFileBytes(webRoot_ + "\\md5.txt"), firstList);
        // The pre-existing web-root copy under the entry's path is gone after the cycle.
        EXPECT_FALSE(Exists(webRoot_ + "\\qorvex.exe"));
        EXPECT_EQ(recorder_.TakeLog(), std::vector<std::string>{"[更新] 已更新了1个文件"});
        std::vector<std::string> opened = recorder_.TakeFolders();
        // Opened folders come back as full paths. Stripping the client-folder prefix leaves "\"
        // for the client folder itself, which is the form the cases list.
        for (std::string& f : opened) f = f.substr(clientFolder_.size());
        EXPECT_EQ(opened, c.foldersFirst);

        // A different seed gives new content, so the second cycle sees a change.
        const std::string later = SomeBytes(150000, 6);
        Publish({{"\\qorvex.exe", later}});
        update.RunCycle();
        if (!c.held) {
            EXPECT_EQ(ReadFileBytes(program), later);
        }
        EXPECT_EQ(ReadFileBytes(Cached(later)), later);
        opened = recorder_.TakeFolders();
        for (std::string& f : opened) f = f.substr(clientFolder_.size());
        EXPECT_EQ(opened, c.foldersLater);
        // Clears the count line; the later cycle's log is not checked in these cases.
        recorder_.TakeLog();

        // A third cycle with nothing republished.
        update.RunCycle();
        EXPECT_TRUE(recorder_.TakeFolders().empty()) << "nothing changed";
        EXPECT_TRUE(recorder_.TakeLog().empty()) << "nothing counted";
        // None of the cycles may leave a file with this suffix anywhere in the run directory.
        EXPECT_TRUE(FilesEndingIn(run_, ".qorvex-package").empty());
        if (c.held) {
            holder.reset();
            // After release, the held program still has its original content, so it was never
            // replaced.
            EXPECT_EQ(ReadFileBytes(program), "old client");
        }
    }
}

// The first line's path contains an equals sign, which gives the line two of them. The test
// expects that line skipped entirely and only the good entry fetched, counted and cached.
TEST_F(PackageUpdateTest, LineWithTwoEqualsSignsIsIgnored) {
    const std::string good = peer_.PutByDigest("good"), bad = peer_.PutByDigest("bad");
    const std::string list = bad + "=\\a=b.txt\r\n" + good + "=\\good.txt\r\n";
    peer_.Put("/md5.txt", list);
    MakeUpdate().RunCycle();
    EXPECT_EQ(FileRequests(), std::vector<std::string>{"/md5data/" + good + ".dat"});
    EXPECT_EQ(recorder_.TakeLog(), std::vector<std::string>{"[更新] 已更新了1个文件"});
    // The cache holds exactly one file, the good entry's.
    EXPECT_EQ(TreeOf(webRoot_ + "\\md5data"), (std::map<std::string, std::string>{{good + ".dat", Fingerprint("good")}}));
}

// Present: nothing is fetched and the file is kept. Absent: it is fetched once and written. A
// not-found reply or an empty body writes nothing, and the next cycle asks again.
TEST_F(PackageUpdateTest, ChartScriptIsFetchedUntilItIsThere) {
    static const struct {
        const char* name;
        bool present;
        std::optional<std::string> served;  // nothing: the server's not-found page
        std::optional<std::string> after;   // the file after the first cycle
        bool fetchedAgain;                  // requested again by the next cycle
    } kCases[] = {
        {"present", true, "new charts", "charts", false},
        {"absent", false, "new charts", "new charts", false},
        {"absent, not on the server", false, std::nullopt, std::nullopt, true},
        {"absent, empty reply", false, "", std::nullopt, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.served) {
            peer_.Put(kChartPath, *c.served);
        } else {
            peer_.Remove(kChartPath);
        }
        const std::string script = webRoot_ + "\\echarts.min.js";
        if (c.present) {
            ASSERT_TRUE(WriteFileBytes(script, "charts"));
        } else {
            DeleteFileA(script.c_str());
        }
        // Drops requests left over from the previous case, so first holds only this case's
        // requests.
        peer_.TakeRequests();
        ClientPackageUpdate update = MakeUpdate();

        update.RunCycle();
        const auto first = FileRequests();
        // A missing script leads to exactly one file request in the first cycle, a present one to
        // none.
        EXPECT_EQ(first.size(), c.present ? 0u : 1u);
        EXPECT_EQ(ReadFileBytes(script), c.after);
        update.RunCycle();
        EXPECT_EQ(FileRequests(), c.fetchedAgain ? std::vector<std::string>{kChartPath} : std::vector<std::string>{});
        EXPECT_TRUE(FilesEndingIn(webRoot_, ".qorvex-package").empty());
    }
}

// FILE_SHARE_READ alone forbids deleting the copy. The update is expected to log an error naming
// the copy's full path before the count line, and still cache and count the content.
TEST_F(PackageUpdateTest, CopyInUseIsReportedByItsOwnName) {
    const std::string content = "fresh";
    Publish({{"\\busy.txt", content}});
    const std::string busy = webRoot_ + "\\busy.txt";
    ASSERT_TRUE(WriteFileBytes(busy, "served right now"));
    // Held open without delete sharing, as a program serving it might.
    win::UniqueHandle holder(CreateFileA(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);

    MakeUpdate().RunCycle();

    EXPECT_EQ(recorder_.TakeLog(), (std::vector<std::string>{"[ERROR] 被占用" + busy, "[更新] 已更新了1个文件"}));
    EXPECT_EQ(ReadFileBytes(Cached(content)), content);
    holder.reset();
    // Once released, the copy still has the bytes it had before the cycle.
    EXPECT_EQ(ReadFileBytes(busy), "served right now");
}

}  // namespace
}  // namespace qorvex::test
