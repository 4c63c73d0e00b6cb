// Signed lists, checked against signatures that the package archive's
// minisign makes while the test runs: the format, the keys, and the rules
// of a list's name and timestamp.
#include "sync/ListSignature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

// Passed to posix_spawnp so minisign gets the test's own environment, including the PATH that
// locates it.
extern char** environ;

namespace qorvex::sync {

// Failures name the reason as the log would.
void PrintTo(ListRefusal refusal, std::ostream* out) { *out << RefusalLogLine("", refusal); }

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR bytes. A file that cannot be opened reads as "".
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, std::string_view bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // minisign reads it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The real minisign, run without a shell; true when it ended with 0.
bool Minisign(std::vector<std::string> args) {
    // The program name goes in as argv[0]. The char* entries point into args, which stays alive
    // until the child has been spawned.
    args.insert(args.begin(), "minisign");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its chatter about where the keys went stays out of the test's output.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Only stdout is silenced; minisign's stderr still reaches the test output.
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "minisign", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    // A non-zero result means the child never started, for example when minisign is not on PATH,
    // and counts as a failure.
    if (spawned != 0) return false;
    int status = 0;
    // True only when this child was reaped and exited normally with status 0; death by a signal
    // counts as failure.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Keys and signatures made once for the suite, in a folder of its own.
class Signer {
public:
    Signer() {
        std::string pattern = (fs::temp_directory_path() / "qorvex-minisign-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place and creates a folder of its own, which the
        // destructor removes.
        folder_ = mkdtemp(pattern.data());
    }
    ~Signer() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing.
        fs::remove_all(folder_, ignored);
    }

    // The public key line of key `name`, made on first use.
    std::string Key(const std::string& name) {
        const fs::path pub = folder_ / (name + ".pub");
        // An existing .pub file means the key was already made, so each name is generated once per
        // suite. -W makes the secret key without a password, so signing needs no prompt.
        if (!fs::exists(pub)) {
            EXPECT_TRUE(Minisign({"-G", "-W", "-f", "-p", pub.string(), "-s", (folder_ / (name + ".key")).string()}));
        }
        const std::string text = ReadAll(pub);
        const std::size_t line = text.find('\n');
        // A .pub file is a comment line and then the key line. The substring runs from after the
        // first newline to the next one, so "untrusted comment: x\nRW...\n" gives "RW...".
        return text.substr(line + 1, text.find('\n', line + 1) - line - 1);
    }

    // The .minisig of `bytes` signed as a file named `fileName`; legacy
    // ("Ed") or prehashed, with minisign's own trusted comment unless one
    // is given.
    std::string Sign(std::string_view bytes, const std::string& fileName, const std::string& key,
                     bool legacy = false, const std::string& comment = "") {
        Key(key);
        // Each signature gets its own folder sign-N, so signing the same file name twice never
        // reuses an old .minisig.
        const fs::path work = folder_ / ("sign-" + std::to_string(++count_));
        fs::create_directory(work);
        WriteAll(work / fileName, bytes);
        // minisign writes fileName.minisig next to the signed file, which is the file read back
        // below.
        std::vector<std::string> args = {"-S", "-s", (folder_ / (key + ".key")).string(), "-m", (work / fileName).string()};
        if (legacy) args.push_back("-l");
        if (!comment.empty()) args.insert(args.end(), {"-t", comment});
        EXPECT_TRUE(Minisign(args));
        return ReadAll(work / (fileName + ".minisig"));
    }

private:
    fs::path folder_;
    int count_ = 0;
};

// Two CR LF entries, signed as raw bytes; a single changed or added byte must be caught.
const std::string kList =
    "0123456789abcdef0123456789abcdef=\\qorvex.exe\r\n"
    "fedcba9876543210fedcba9876543210=\\data\\games.json\r\n";

std::string Changed(std::string text, std::size_t at) {
    // Flips the lowest bit of one byte; at offset 0, '0' becomes '1'.
    text[at] = static_cast<char>(text[at] ^ 1);
    return text;
}

// The third line of a .minisig is the trusted comment.
std::string WithComment(const std::string& signature, const std::string& comment) {
    // The search starts after the first line because "untrusted comment: " also contains "trusted
    // comment: ". 17 is that prefix's length. Only the comment text is replaced, so the global
    // signature no longer covers it.
    const std::size_t start = signature.find("trusted comment: ", signature.find('\n')) + 17;
    const std::size_t end = signature.find('\n', start);
    return signature.substr(0, start) + comment + signature.substr(end);
}

class ListSignatureTest : public ::testing::Test {
protected:
    // One Signer serves the whole suite, so keys are made once. TearDownTestSuite deletes it and
    // its folder.
    static void SetUpTestSuite() { signer_ = new Signer; }
    static void TearDownTestSuite() {
        delete signer_;
        signer_ = nullptr;
    }
    static PinnedKeys Pinned(std::initializer_list<const char*> names) {
        std::string lines;
        for (const char* n : names) lines += signer_->Key(n) + ";";
        // Key lines are joined with ';', the separator ParsePinnedKeys splits on.
        return ParsePinnedKeys(lines);
    }
    static Signer* signer_;
};
Signer* ListSignatureTest::signer_ = nullptr;

TEST_F(ListSignatureTest, OnlyAWholeSignatureOfAPinnedKeyOverTheseBytesAndThisListPasses) {
    Signer& s = *signer_;
    // Tab-separated timestamp and file fields, as the accepted comment form.
    const std::string ts = "timestamp:1800000000\tfile:md5.txt";
    const std::string prehashed = s.Sign(kList, "md5.txt", "a");
    const std::string byA = s.Sign(kList, "md5.txt", "a", false, ts);
    // byA followed by kListSignatureSizeLimit newlines, which is surely past the size limit.
    const std::string oversized = byA + std::string(kListSignatureSizeLimit, '\n');
    using R = ListRefusal;
    const struct {
        const char* name;
        std::string list;
        std::string signature;
        PinnedKeys keys;
        std::uint64_t floor;
        std::optional<ListRefusal> refusal;
    } cases[] = {
        {"prehashed, minisign's default", kList, prehashed, Pinned({"a"}), 0, std::nullopt},
        {"legacy", kList, s.Sign(kList, "md5.txt", "a", true), Pinned({"a"}), 0, std::nullopt},
        {"CR LF line ends", kList, [&] {
             std::string crlf;
             // Every LF becomes CR LF, to show either line ending is read.
             for (char c : byA) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(), Pinned({"a"}), 0, std::nullopt},
        {"last line unended", kList, byA.substr(0, byA.size() - 1), Pinned({"a"}), 0, std::nullopt},
        {"first of two pinned keys", kList, byA, Pinned({"a", "b"}), 0, std::nullopt},
        {"second of two pinned keys", kList, s.Sign(kList, "md5.txt", "b"), Pinned({"a", "b"}), 0, std::nullopt},
        {"timestamp equal to the floor", kList, byA, Pinned({"a"}), 1800000000, std::nullopt},

        {"one byte of the list changed", Changed(kList, 40), prehashed, Pinned({"a"}), 0, R::ListAltered},
        {"one byte changed, legacy", Changed(kList, 0), s.Sign(kList, "md5.txt", "a", true), Pinned({"a"}), 0,
         R::ListAltered},
        {"a byte added to the list", kList + "\r\n", byA, Pinned({"a"}), 0, R::ListAltered},
        {"signed by a key not pinned", kList, s.Sign(kList, "md5.txt", "c"), Pinned({"a", "b"}), 0, R::KeyNotPinned},
        {"no usable key among those pinned", kList, byA, ParsePinnedKeys("RWQnot-a-key"), 0, R::KeyNotPinned},
        {"trusted comment changed", kList, WithComment(byA, "timestamp:1900000000\tfile:md5.txt"), Pinned({"a"}), 0,
         R::CommentAltered},
        {"global signature of another comment", kList,
         WithComment(byA, "timestamp:1800000000\tfile:md5.txt\thashed"), Pinned({"a"}), 0, R::CommentAltered},
        {"file: names the other list", kList, s.Sign(kList, "md5_server.txt", "a"), Pinned({"a"}), 0, R::OtherList},
        {"no file:", kList, s.Sign(kList, "md5.txt", "a", false, "timestamp:1800000000"), Pinned({"a"}), 0,
         R::OtherList},
        {"file: twice", kList, s.Sign(kList, "md5.txt", "a", false, ts + "\tfile:md5.txt"), Pinned({"a"}), 0,
         R::OtherList},
        {"no timestamp:", kList, s.Sign(kList, "md5.txt", "a", false, "file:md5.txt"), Pinned({"a"}), 0,
         R::NoTimestamp},
        {"timestamp: not a number", kList, s.Sign(kList, "md5.txt", "a", false, "timestamp:18e8\tfile:md5.txt"),
         Pinned({"a"}), 0, R::NoTimestamp},
        {"timestamp: past 64 bits", kList,
         s.Sign(kList, "md5.txt", "a", false, "timestamp:99999999999999999999\tfile:md5.txt"), Pinned({"a"}), 0,
         R::NoTimestamp},
        {"timestamp older than the floor", kList, byA, Pinned({"a"}), 1800000001, R::Older},
        {"empty", kList, "", Pinned({"a"}), 0, R::SignatureMalformed},
        {"truncated", kList, byA.substr(0, byA.size() / 2), Pinned({"a"}), 0, R::SignatureMalformed},
        {"global signature line cut", kList, byA.substr(0, byA.size() - 10), Pinned({"a"}), 0,
         R::SignatureMalformed},
        {"oversized", kList, oversized, Pinned({"a"}), 0, R::SignatureMalformed},
        {"garbage", kList, std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), Pinned({"a"}), 0, R::SignatureMalformed},
        {"a public key instead", kList, "untrusted comment: x\n" + s.Key("a") + "\n", Pinned({"a"}), 0,
         R::SignatureMalformed},
        {"a line after the signature", kList, byA + "more\n", Pinned({"a"}), 0, R::SignatureMalformed},
        {"unknown algorithm", kList, [&] {
             std::string other = byA;
             // The start of the second line, which holds the encoded signature.
             const std::size_t line = other.find('\n') + 1;
             other[line + 1] = 'V';  // "RU..." is "ED", "RV..." is "ET"
             return other;
         }(), Pinned({"a"}), 0, R::SignatureMalformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is checked as "md5.txt", so signatures made for md5_server.txt or with no
        // file: field give OtherList.
        const ListVerdict verdict = CheckListSignature(AsBytes(c.list), c.signature, "md5.txt", c.keys, c.floor);
        EXPECT_EQ(verdict.refusal, c.refusal);
        // Default-comment signatures carry the signing time rather than 1800000000, so only the
        // explicit-timestamp cases have their timestamp checked.
        if (!c.refusal && c.signature.find("1800000000") != std::string::npos) {
            EXPECT_EQ(verdict.timestamp, 1800000000u);
        }
    }
}

TEST_F(ListSignatureTest, TheDefaultCommentCarriesTheTimeOfSigning) {
    // Read before signing; the 60-second window allows for a slow run.
    const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr));
    const std::string signature = signer_->Sign(kList, "md5_server.txt", "a");
    const ListVerdict verdict = CheckListSignature(AsBytes(kList), signature, "md5_server.txt", Pinned({"a"}), 0);
    ASSERT_EQ(verdict.refusal, std::nullopt);
    EXPECT_GE(verdict.timestamp, before);
    EXPECT_LE(verdict.timestamp, before + 60);
}

// The stored signature's timestamp is the floor; only one whose comment a
// pinned key signed for this list counts.
TEST_F(ListSignatureTest, OnlyAGenuineStoredSignatureSetsTheFloor) {
    Signer& s = *signer_;
    const std::string stored = s.Sign(kList, "md5.txt", "a", false, "timestamp:1800000000\tfile:md5.txt");
    const struct {
        const char* name;
        std::string signature;
        PinnedKeys keys;
        std::optional<std::uint64_t> floor;
    } cases[] = {
        {"genuine", stored, Pinned({"a"}), 1800000000},
        {"genuine, the list not needed", stored, Pinned({"b", "a"}), 1800000000},
        {"key no longer pinned", stored, Pinned({"b"}), std::nullopt},
        {"comment raised by hand", WithComment(stored, "timestamp:9999999999\tfile:md5.txt"), Pinned({"a"}),
         std::nullopt},
        {"the other list's", s.Sign(kList, "md5_server.txt", "a"), Pinned({"a"}), std::nullopt},
        {"none stored", "", Pinned({"a"}), std::nullopt},
        {"damaged", stored.substr(0, 60), Pinned({"a"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // VouchedTimestamp gets no list bytes, so only the trusted comment's signature by a pinned
        // key and its file name are checked. Any failure gives no floor rather than a reason.
        EXPECT_EQ(VouchedTimestamp(c.signature, "md5.txt", c.keys), c.floor);
    }
}

// pinned is true once any non-blank entry is given, even if none parses. A damaged line therefore
// pins with zero usable keys, while blank entries between ';' are skipped.
TEST_F(ListSignatureTest, PinnedKeysAreTheKeyLinesOfPubFiles) {
    const std::string a = signer_->Key("a");
    const std::string b = signer_->Key("b");
    const struct {
        const char* name;
        std::string text;
        bool pinned;
        std::size_t keys;
    } cases[] = {
        {"nothing", "", false, 0},
        {"blank entries only", " ; ;\t", false, 0},
        {"one", a, true, 1},
        {"one, spaces around", "  " + a + "\t", true, 1},
        {"two, a blank entry between", a + "; ;" + b + ";", true, 2},
        {"a damaged line still pins", a.substr(0, 40), true, 0},
        {"a whole .pub file is not a line", "untrusted comment: x\n" + a, true, 0},
        {"one good, one damaged", a + ";" + b.substr(1), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PinnedKeys keys = ParsePinnedKeys(c.text);
        EXPECT_EQ(keys.pinned, c.pinned);
        EXPECT_EQ(keys.keys.size(), c.keys);
    }
}

// Checks the exact text for Older, then that each reason's line has no CR or LF and that no two
// reasons share a text. emplace returns false on a repeated key.
TEST(ListSignatureLogTest, ARefusalIsOneLineNamingTheListAndTheReason) {
    const std::string line = RefusalLogLine("md5_server.txt", ListRefusal::Older);
    EXPECT_EQ(line, "[ERROR] 已拒绝清单md5_server.txt: 清单早于已接受的版本,本次不更新");
    std::map<std::string, ListRefusal> seen;
    for (ListRefusal r : {ListRefusal::SignatureMissing, ListRefusal::SignatureMalformed, ListRefusal::KeyNotPinned,
                          ListRefusal::ListAltered, ListRefusal::CommentAltered, ListRefusal::OtherList,
                          ListRefusal::NoTimestamp, ListRefusal::Older}) {
        const std::string text = RefusalLogLine("md5.txt", r);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_TRUE(seen.emplace(text, r).second) << "two reasons read alike: " << text;
    }
}

}  // namespace
}  // namespace qorvex::sync
