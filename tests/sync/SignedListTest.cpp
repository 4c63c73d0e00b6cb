// Signed lists in both sync loops, one pass at a time, against the nginx
// content server: lists and signatures published as a publisher would, the
// signatures made by the real minisign.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "MinisignTool.h"
#include "SyncTestSupport.h"
#include "sync/ClientPackageUpdate.h"
#include "sync/ListSignature.h"
#include "sync/ProgramFolderSync.h"

namespace qorvex::test {
namespace {

// What differs between the two loops for these tests.
struct LoopKind {
    const char* name;
    const char* listName;    // on the server, without the slash
    const char* storedList;  // below the run folder
    const char* entryPath;   // an entry that would run: the program itself, or the client program
};

void PrintTo(const LoopKind& kind, std::ostream* out) { *out << kind.name; }

const LoopKind kLoops[] = {
    {"ProgramFolder", "md5_server.txt", "\\md5.txt", "\\qorvex_server.exe"},
    {"ClientPackage", "md5.txt", "\\nginx\\html\\md5.txt", "\\qorvex.exe"},
};

std::string Comment(std::uint64_t timestamp, const std::string& file) {
    return "timestamp:" + std::to_string(timestamp) + "\\tfile:" + file;
}

class SignedListTest : public ::testing::TestWithParam<LoopKind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.Running()) << "the content server fixture did not start";
        run_ = box_ / "QORVEX";
        MakeFolders(run_ + "\\nginx\\html");
        MakeFolders(run_ + "\\客户端");
        ASSERT_TRUE(WriteFileBytes(run_ + "\\nginx\\html\\echarts.min.js", "charts"));
        ASSERT_TRUE(WriteFileBytes(run_ + "\\qorvex_server.exe", "the running program"));
    }

    const LoopKind& Kind() const { return GetParam(); }
    bool ProgramFolder() const { return std::string(Kind().listName) == "md5_server.txt"; }
    std::string StoredList() const { return run_ + Kind().storedList; }
    std::string StoredSignature() const { return StoredList() + ".minisig"; }

    // A loop as the program would make it, on this test's folder; keys as
    // given (none: lists are taken unsigned). Each call is a new start.
    std::function<void()> Start(const std::string& keys) {
        const sync::PinnedKeys pinned = sync::ParsePinnedKeys(keys);
        if (ProgramFolder()) {
            sync::FolderSyncSetup setup;
            setup.contentServerBase = peer_.Base();
            setup.folder = run_;
            setup.executableName = "qorvex_server.exe";
            setup.publicKeys = pinned;
            setup.appendLogLine = [this](std::string_view line) { recorder_.Log(line); };
            setup.relaunch = [this](const std::string& commandLine) {
                relaunches_.push_back(commandLine);
                return false;
            };
            auto sync = std::make_shared<sync::FolderDigestSync>(std::move(setup));
            return [sync] { sync->RunPass(); };
        }
        sync::PackageUpdateSetup setup;
        setup.contentServerBase = peer_.Base();
        setup.chartScriptUrl = peer_.Base() + "/echarts.js";
        setup.runDirectory = run_;
        setup.publicKeys = pinned;
        setup.appendLogLine = [this](std::string_view line) { recorder_.Log(line); };
        setup.openFolderWindow = [this](const std::string& folder) { recorder_.OpenFolder(folder); };
        auto update = std::make_shared<sync::ClientPackageUpdate>(std::move(setup));
        return [update] { update->RunCycle(); };
    }

    // Publishes the files and their list; returns the list.
    std::string Publish(const std::vector<Published>& files) {
        return peer_.Publish(std::string("/") + Kind().listName, files);
    }
    void PublishSignature(const std::string& signature) {
        peer_.Put(std::string("/") + Kind().listName + ".minisig", signature);
    }
    // The list signed with key `key` as the publisher signs it.
    std::string Signed(const std::string& list, const std::string& key, std::uint64_t timestamp) {
        return minisign_.Sign(list, Kind().listName, key, Comment(timestamp, Kind().listName));
    }

    // The run folder's files, by relative path, with their content's digest.
    std::map<std::string, std::string> Tree() { return TreeOf(run_); }

    std::string Refusal(sync::ListRefusal reason) const { return sync::RefusalLogLine(Kind().listName, reason); }

    ContentPeer peer_{CurrentTestName()};
    Sandbox box_{CurrentTestName()};
    MinisignTool minisign_;
    Recorder recorder_;
    std::vector<std::string> relaunches_;
    std::string run_;
};

// With no key the loops are what they were: no signature is asked for and
// none is stored.
TEST_P(SignedListTest, WithoutAKeyNoSignatureIsAskedForOrStored) {
    const std::string list = Publish({{"\\data\\a.txt", "a"}});
    PublishSignature("not looked at");
    Start("")();
    for (const std::string& request : peer_.TakeRequests()) {
        EXPECT_EQ(request.find(".minisig"), std::string::npos) << request;
    }
    EXPECT_EQ(ReadFileBytes(StoredList()), list);
    EXPECT_FALSE(Exists(StoredSignature()));
    for (const std::string& line : recorder_.TakeLog()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

// A signed list is used as an unsigned one was, its signature asked for
// right after it with the same number and stored beside the stored list.
TEST_P(SignedListTest, AGenuineListIsUsedAndItsSignatureStoredBesideIt) {
    const std::string key = minisign_.PublicKey("publisher");
    ASSERT_FALSE(key.empty()) << "minisign did not run";
    const std::string list = Publish({{"\\data\\a.txt", "a"}});
    // minisign's own comment and its prehashed signature, exactly as the
    // guide tells the publisher to sign.
    const std::string signature = minisign_.Sign(list, Kind().listName, "publisher");
    ASSERT_FALSE(signature.empty());
    PublishSignature(signature);

    Start(key)();

    const std::vector<std::string> requests = peer_.TakeRequests();
    ASSERT_GE(requests.size(), 2u);
    const std::string listRequest = std::string("/") + Kind().listName + "?";
    ASSERT_TRUE(requests[0].starts_with(listRequest)) << requests[0];
    EXPECT_EQ(requests[1], std::string("/") + Kind().listName + ".minisig?" + requests[0].substr(listRequest.size()));
    EXPECT_EQ(ReadFileBytes(StoredList()), list);
    EXPECT_EQ(ReadFileBytes(StoredSignature()), signature);
    const std::string fetched = ProgramFolder() ? run_ + "\\data\\a.txt" : run_ + "\\nginx\\html\\md5data\\" + Md5("a") + ".dat";
    EXPECT_EQ(ReadFileBytes(fetched), "a");
    for (const std::string& line : recorder_.TakeLog()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

// A list that names a program of someone else's, with a signature that is
// missing, damaged, made with another key, made for other bytes, or a
// replay of an older one: nothing on disk changes and nothing is started.
// The refusal is logged once, and again only when its reason changes.
TEST_P(SignedListTest, AForgedListChangesNothingAndIsLoggedOncePerReason) {
    const std::string key = minisign_.PublicKey("publisher");
    ASSERT_FALSE(key.empty()) << "minisign did not run";
    const std::string genuine = Publish({{"\\data\\a.txt", "a"}});
    PublishSignature(Signed(genuine, "publisher", 1800000000));
    auto loop = Start(key);
    loop();
    ASSERT_EQ(ReadFileBytes(StoredList()), genuine);
    const std::string older = ListText({{Md5("an older a"), "\\data\\a.txt"}, {Md5("old"), Kind().entryPath}});
    const std::string olderSignature = Signed(older, "publisher", 1700000000);
    recorder_.TakeLog();
    recorder_.TakeFolders();
    peer_.TakeRequests();
    const auto before = Tree();

    const std::string forged = Publish({{"\\data\\a.txt", "changed"}, {Kind().entryPath, "someone else's program"}});
    using R = sync::ListRefusal;
    const struct {
        const char* name;
        std::function<void()> serve;
        sync::ListRefusal reason;
    } kCases[] = {
        {"no signature", [&] { peer_.Remove(std::string("/") + Kind().listName + ".minisig"); }, R::SignatureMissing},
        {"a damaged one", [&] { PublishSignature("untrusted comment: x\nRUT\n"); }, R::SignatureMalformed},
        {"another key's", [&] { PublishSignature(Signed(forged, "someone", 1900000000)); }, R::KeyNotPinned},
        {"the genuine one over other bytes",
         [&] { PublishSignature(Signed(genuine, "publisher", 1900000000)); }, R::ListAltered},
        {"an older list replayed with its own signature",
         [&] {
             peer_.Put(std::string("/") + Kind().listName, older);
             PublishSignature(olderSignature);
         },
         R::Older},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        c.serve();
        for (int pass = 0; pass < 2; ++pass) loop();
        EXPECT_EQ(recorder_.TakeLog(), std::vector<std::string>{Refusal(c.reason)}) << "once for two passes";
        EXPECT_EQ(Tree(), before);
        EXPECT_TRUE(recorder_.TakeFolders().empty()) << "no folder window";
        EXPECT_TRUE(relaunches_.empty()) << "no program started";
        for (const std::string& r : peer_.TakeRequests()) {
            EXPECT_TRUE(r.starts_with(std::string("/") + Kind().listName)) << "no file fetched: " << r;
        }
    }

    // The genuine newer list then goes through as usual, logs nothing about
    // signatures, and a refusal after it is logged again.
    const std::string newer = Publish({{"\\data\\a.txt", "newer a"}});
    const std::string newerSignature = Signed(newer, "publisher", 1800000500);
    PublishSignature(newerSignature);
    loop();
    EXPECT_EQ(ReadFileBytes(StoredList()), newer);
    EXPECT_EQ(ReadFileBytes(StoredSignature()), newerSignature);
    for (const std::string& line : recorder_.TakeLog()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    peer_.Remove(std::string("/") + Kind().listName + ".minisig");
    loop();
    EXPECT_EQ(recorder_.TakeLog(), std::vector<std::string>{Refusal(R::SignatureMissing)});
}

// The floor outlives the loop: a new start reads it from the stored
// signature, also when that list had found every file current and so wrote
// none.
TEST_P(SignedListTest, ARestartKeepsTheFloorOfTheStoredSignature) {
    const std::string key = minisign_.PublicKey("publisher");
    ASSERT_FALSE(key.empty()) << "minisign did not run";
    const std::string older = Publish({{"\\data\\a.txt", "old a"}});
    const std::string olderSignature = Signed(older, "publisher", 1700000000);
    const std::string current = ListText({{Md5("a"), "\\data\\a.txt"}});
    const std::string currentSignature = Signed(current, "publisher", 1800000000);

    // The folder already holds what the current list names.
    MakeFolders(run_ + "\\data");
    MakeFolders(run_ + "\\nginx\\html\\md5data");
    ASSERT_TRUE(WriteFileBytes(run_ + "\\data\\a.txt", "a"));
    ASSERT_TRUE(WriteFileBytes(run_ + "\\nginx\\html\\md5data\\" + Md5("a") + ".dat", "a"));
    peer_.Put(std::string("/") + Kind().listName, current);
    PublishSignature(currentSignature);
    Start(key)();
    EXPECT_EQ(ReadFileBytes(StoredList()), current);
    EXPECT_EQ(ReadFileBytes(StoredSignature()), currentSignature);
    const auto before = Tree();
    recorder_.TakeLog();

    peer_.Put(std::string("/") + Kind().listName, older);
    PublishSignature(olderSignature);
    Start(key)();
    EXPECT_EQ(recorder_.TakeLog(), std::vector<std::string>{Refusal(sync::ListRefusal::Older)});
    EXPECT_EQ(Tree(), before);

    // A stored signature that no pinned key made sets no floor: with the
    // publisher's key replaced, the older list of the new key goes through.
    const std::string rotated = minisign_.PublicKey("next");
    PublishSignature(Signed(older, "next", 1700000000));
    Start(rotated)();
    EXPECT_EQ(ReadFileBytes(StoredList()), older);
}

INSTANTIATE_TEST_SUITE_P(Loops, SignedListTest, ::testing::ValuesIn(kLoops),
                         [](const ::testing::TestParamInfo<LoopKind>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qorvex::test
