// The program folder sync, one pass at a time, against the nginx content
// server: a sandbox folder stands for the program folder.
#include <gtest/gtest.h>

#include <regex>

#include "SyncTestSupport.h"
#include "sync/ContentUrls.h"
#include "sync/ProgramFolderSync.h"

namespace qorvex::test {
namespace {

using sync::FolderDigestSync;

class FolderSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.Running()) << "the content server fixture did not start";
        folder_ = box_ / "QORVEX";
        MakeFolders(folder_);
    }

    FolderDigestSync MakeSync(std::string launchArgument = "-z") {
        sync::FolderSyncSetup setup;
        setup.contentServerBase = peer_.Base();
        setup.folder = folder_;
        setup.executableName = "qorvex_server.exe";
        setup.launchArgument = std::move(launchArgument);
        setup.relaunch = [this](const std::string& commandLine) {
            relaunches_.push_back(commandLine);
            return relaunchStarts_;
        };
        return FolderDigestSync(std::move(setup));
    }

    std::string Publish(const std::vector<Published>& files) { return peer_.Publish("/md5_server.txt", files); }
    std::string Local(std::string_view path) const { return folder_ + std::string(path); }

    // The requests of the last pass, without the list's.
    std::vector<std::string> FileRequests() {
        std::vector<std::string> files;
        for (const std::string& r : peer_.TakeRequests()) {
            if (!r.starts_with("/md5_server.txt?")) files.push_back(r);
        }
        return files;
    }

    ContentPeer peer_{CurrentTestName()};
    Sandbox box_{CurrentTestName()};
    std::string folder_;
    std::vector<std::string> relaunches_;
    bool relaunchStarts_ = true;
};

TEST_F(FolderSyncTest, ListUrlCarriesTheTickCountAndUnchangedFilesAreNotRequested) {
    const std::string content = SomeBytes(5000, 1);
    Publish({{"\\same.bin", content}});
    ASSERT_TRUE(WriteFileBytes(Local("\\same.bin"), content));
    // An old time stamp shows whether the file was written again.
    FILETIME old = {0x12345678, 0x01D00000};
    {
        win::UniqueHandle file(CreateFileA(Local("\\same.bin").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &old));
    }

    MakeSync().RunPass();

    const std::vector<std::string> requests = peer_.TakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(std::regex_match(requests[0], std::regex(R"(/md5_server\.txt\?-?[0-9]+)"))) << requests[0];
    EXPECT_EQ(ReadFileBytes(Local("\\same.bin")), content);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(Local("\\same.bin").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &old), 0);
    EXPECT_FALSE(Exists(Local("\\md5.txt"))) << "nothing was written";
}

TEST_F(FolderSyncTest, MissingFilesAreCreatedWithTheirLastFolderLevel) {
    const std::vector<Published> files = {
        {"\\new.txt", "new"},
        {"\\sub\\new.bin", SomeBytes(70000, 2)},
        {"\\two\\levels\\x.bin", "parent missing"},
        {"\\deep\\a.txt", "makes deep"},
        {"\\deep\\er\\b.bin", "deep exists by now"},
        {"\\\xBF\xCD\xBB\xA7\xB6\xCB\\ip.txt", "GBK folder"},
    };
    const std::string list = Publish(files);
    FolderDigestSync sync = MakeSync();
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        sync.RunPass();
        for (const Published& f : files) {
            SCOPED_TRACE(f.path);
            // One folder level is made per entry: "\two" is never made.
            const bool reachable = f.path != "\\two\\levels\\x.bin";
            EXPECT_EQ(ReadFileBytes(Local(f.path)), reachable ? std::optional(f.content) : std::nullopt);
        }
        EXPECT_FALSE(Exists(Local("\\two")));
        // md5.txt is the published list once files have been written, even
        // though one of them could not be.
        EXPECT_EQ(ReadFileBytes(Local("\\md5.txt")), list);
    }
}

// A folder where the list names a file can never be replaced by it: the
// entry is passed over without a download, in every pass, and the rest of
// the list is handled as usual.
TEST_F(FolderSyncTest, ListedPathThatIsAFolderIsPassedOver) {
    MakeFolders(Local("\\data.bin"));
    MakeFolders(Local("\\sub\\inner"));
    const std::string list = Publish({{"\\data.bin", "a file"}, {"\\sub\\inner", "another"}, {"\\after.txt", "after"}});
    FolderDigestSync sync = MakeSync();
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        sync.RunPass();
        const std::vector<std::string> expected =
            pass == 1 ? std::vector<std::string>{"/md5data/" + Md5("after") + ".dat"} : std::vector<std::string>{};
        EXPECT_EQ(FileRequests(), expected);
        EXPECT_TRUE(TreeOf(Local("\\data.bin")).empty()) << "still an empty folder";
        EXPECT_TRUE(TreeOf(Local("\\sub\\inner")).empty());
        EXPECT_EQ(ReadFileBytes(Local("\\after.txt")), "after");
        EXPECT_EQ(ReadFileBytes(Local("\\md5.txt")), list);
    }
}

TEST_F(FolderSyncTest, UpperCaseDigestIsFetchedEveryPassAndWrittenCorrectly) {
    const std::string content = SomeBytes(3000, 3);
    std::string upper = Md5(content);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    peer_.Put("/md5data/" + upper + ".dat", content);
    const std::string list = ListText({{upper, "\\upper.bin"}});
    peer_.Put("/md5_server.txt", list);

    FolderDigestSync sync = MakeSync();
    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(WriteFileBytes(Local("\\upper.bin"), "stale"));
        sync.RunPass();
        EXPECT_EQ(FileRequests(), std::vector<std::string>{"/md5data/" + upper + ".dat"});
        EXPECT_EQ(ReadFileBytes(Local("\\upper.bin")), content);
        EXPECT_EQ(ReadFileBytes(Local("\\md5.txt")), list);
    }
}

// A digest-named reply with the not-found marker is the server's error page
// only while it is short: 9 999 bytes send the sync to the mirror, 10 000
// bytes are the file. Both are the listed content here, so both end up
// written; the requests tell them apart.
TEST_F(FolderSyncTest, NotFoundMarkerCountsBelowTenThousandBytes) {
    static const struct {
        std::size_t size;
        bool mirrorAsked;
    } kCases[] = {{9'999, true}, {10'000, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.size);
        std::string page = "<html>\r\n" + std::string(sync::kNotFoundMarker) + "\r\n";
        page += std::string(c.size - page.size(), 'x');
        Publish({{"\\page.html", page}});
        peer_.Put("/page.html", page);
        DeleteFileA(Local("\\page.html").c_str());
        peer_.TakeRequests();

        MakeSync().RunPass();

        std::vector<std::string> expected = {"/md5data/" + Md5(page) + ".dat"};
        if (c.mirrorAsked) expected.push_back("/page.html");
        EXPECT_EQ(FileRequests(), expected);
        EXPECT_EQ(ReadFileBytes(Local("\\page.html")), page);
    }
}

TEST_F(FolderSyncTest, Md5TxtOnlyOnceAFileWasWritten) {
    Publish({{"\\a.txt", "a"}, {"\\b.txt", "b"}});
    ASSERT_TRUE(WriteFileBytes(Local("\\a.txt"), "a"));
    ASSERT_TRUE(WriteFileBytes(Local("\\b.txt"), "b"));
    FolderDigestSync sync = MakeSync();

    sync.RunPass();
    EXPECT_FALSE(Exists(Local("\\md5.txt")));

    const std::string list = Publish({{"\\a.txt", "a"}, {"\\b.txt", "b2"}});
    sync.RunPass();
    EXPECT_EQ(ReadFileBytes(Local("\\b.txt")), "b2");
    EXPECT_EQ(ReadFileBytes(Local("\\md5.txt")), list);

    // From now on every pass stores the list, changed or not.
    ASSERT_TRUE(DeleteFileA(Local("\\md5.txt").c_str()));
    peer_.TakeRequests();
    sync.RunPass();
    EXPECT_EQ(ReadFileBytes(Local("\\md5.txt")), list);
    EXPECT_TRUE(FileRequests().empty());
}

TEST_F(FolderSyncTest, LinesEndingInABareLineFeedAreOneIgnoredLine) {
    const std::string a = peer_.PutByDigest("a"), b = peer_.PutByDigest("b");
    peer_.Put("/md5_server.txt", a + "=\\a.txt\n" + b + "=\\b.txt\n");
    MakeSync().RunPass();
    EXPECT_TRUE(FileRequests().empty());
    EXPECT_TRUE(TreeOf(folder_).empty());
}

// The program's own entry, with a stand-in executable that is not running:
// the file moves happen here, the real restart in the program tests.
TEST_F(FolderSyncTest, OwnExecutableIsSwappedAndRestartedWithTheLaunchArgument) {
    static const struct {
        const char* argument;
        bool starts;
    } kCases[] = {{"-z", true}, {"", true}, {"-z", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.argument) + (c.starts ? " starts" : " fails to start"));
        RemoveTree(folder_);
        MakeFolders(folder_);
        relaunches_.clear();
        relaunchStarts_ = c.starts;
        const std::string running = Local(sync::kOwnExecutableEntry);
        ASSERT_TRUE(WriteFileBytes(running, "old program"));
        ASSERT_TRUE(WriteFileBytes(Local("\\temp.bak"), "older program"));
        const std::string fresh = SomeBytes(200000, 4);
        const std::string list = Publish({{"\\first.txt", "1"}, {sync::kOwnExecutableEntry, fresh}, {"\\after.txt", "2"}});

        MakeSync(c.argument).RunPass();

        EXPECT_EQ(relaunches_, std::vector<std::string>{"\"" + running + "\" " + c.argument});
        EXPECT_EQ(ReadFileBytes(Local("\\first.txt")), "1");
        if (c.starts) {
            EXPECT_EQ(ReadFileBytes(running), fresh);
            EXPECT_EQ(ReadFileBytes(Local("\\temp.bak")), "old program");
            EXPECT_FALSE(Exists(Local("\\after.txt"))) << "the pass ends with the restart";
        } else {
            // Not started: the old program is put back and the pass goes on.
            EXPECT_EQ(ReadFileBytes(running), "old program");
            EXPECT_FALSE(Exists(Local("\\temp.bak")));
            EXPECT_EQ(ReadFileBytes(Local("\\after.txt")), "2");
            // Files were written: the list is stored, the program's own
            // entry is tried again next pass all the same.
            EXPECT_EQ(ReadFileBytes(Local("\\md5.txt")), list);
        }
        EXPECT_TRUE(FilesEndingIn(folder_, ".qorvex-sync").empty());
    }
}

TEST_F(FolderSyncTest, OwnExecutableIsNeverTouchedWithoutTheListedContent) {
    static const struct {
        const char* name;
        bool atDigest;
        std::string served;
    } kCases[] = {
        {"nothing at either URL", false, ""},
        {"other bytes at the digest URL", true, "not the listed program"},
        {"other bytes at the mirror", false, "not the listed program"},
        {"empty reply", true, ""},
    };
    const std::string running = Local(sync::kOwnExecutableEntry);
    const std::string digest = Md5("the new program");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RemoveTree(peer_.Root());
        MakeFolders(peer_.Root());
        peer_.Put("/md5_server.txt", ListText({{digest, sync::kOwnExecutableEntry}}));
        if (!c.served.empty() || c.atDigest) {
            peer_.Put(c.atDigest ? "/md5data/" + digest + ".dat" : std::string("/qorvex_server.exe"), c.served);
        }
        ASSERT_TRUE(WriteFileBytes(running, "old program"));

        MakeSync().RunPass();

        EXPECT_TRUE(relaunches_.empty());
        EXPECT_EQ(TreeOf(folder_), (std::map<std::string, std::string>{{"qorvex_server.exe", Fingerprint("old program")}}));
    }
}

}  // namespace
}  // namespace qorvex::test
