/*
 * Gives each sync test its own folder in the fixture's nginx tree, publishes files there under
 * their MD5 names along with a digest list, and reads back from the access log which URL paths
 * nginx answered. ContentPeer keeps a byte offset into that shared log, so each TakeRequests
 * returns only lines written since the previous call or since construction. Sandbox owns a
 * temporary folder and removes it on destruction. Recorder collects log lines and opened folders
 * under a mutex, and its Take calls hand them over and empty them.
 */
#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "support/Bytes.h"
#include "support/Digest.h"
#include "support/win/Handles.h"
#include "sync/Download.h"

namespace qorvex::test {
namespace {

// The Linux folder of the fixture's content server, as a Windows path.
std::string PeerFolder() { return FromLinuxPath(QORVEX_SYNC_PEER_DIR); }

// URL paths start with '/', so "/md5data/x.dat" becomes "\md5data\x.dat", which can be appended
// directly to a root that has no trailing backslash.
std::string WindowsPathOf(std::string_view urlPath) {
    std::string path(urlPath);
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

}  // namespace

std::string Md5(std::string_view bytes) { return support::DigestText(AsBytes(bytes)); }

std::string Fingerprint(const std::optional<std::string>& content) {
    if (!content) return "missing";
    return std::to_string(content->size()) + " bytes, " + Md5(*content);
}

std::string SomeBytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    // When the first draw is a multiple of 5 the byte is zero; otherwise a second draw supplies
    // the value. The same seed and size therefore give the same bytes.
    for (char& b : bytes) b = static_cast<char>(rng() % 5 == 0 ? 0 : rng());
    return bytes;
}

std::string ListText(const std::vector<sync::DigestEntry>& entries) {
    std::string text;
    // For example, the entry {"d41d...", "\data\x"} gives the line "d41d...=\data\x\r\n".
    for (const auto& e : entries) text += e.digest + "=" + e.path + "\r\n";
    return text;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeFolders(const std::string& path) {
    // The search starts at index 3 to skip a drive prefix such as "C:\". Each level is then
    // created in turn, and failures on levels that already exist are ignored.
    for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
        CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryA(path.c_str(), nullptr);
}

std::map<std::string, std::string> TreeOf(const std::string& folder) {
    std::map<std::string, std::string> files;
    ForEachFile(folder, [&](const std::string& relative) {
        files[relative] = Fingerprint(ReadFileBytes(folder + "\\" + relative));
    });
    return files;
}

std::vector<std::string> FilesEndingIn(const std::string& folder, std::string_view suffix) {
    std::vector<std::string> found;
    ForEachFile(folder, [&](const std::string& relative) {
        if (std::string_view(relative).ends_with(suffix)) found.push_back(relative);
    });
    return found;
}

ContentPeer::ContentPeer(const std::string& name) : name_(name) {
    const std::string peer = PeerFolder();
    root_ = peer + "\\root\\" + name;
    logPath_ = peer + "\\logs\\access.log";
    // Without a port file, port_ stays 0 and Running() reports false.
    if (const auto port = ReadFileBytes(peer + "\\port")) port_ = std::atoi(port->c_str());
    RemoveTree(root_);
    MakeFolders(root_);
    // Starting at the log's current end keeps requests from earlier tests out of this test's
    // results.
    logOffset_ = ReadFileBytes(logPath_).value_or("").size();
}

std::string ContentPeer::Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name_; }

std::string ContentPeer::SlowBase() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/slow/" + name_;
}

void ContentPeer::Put(std::string_view urlPath, std::string_view bytes) const {
    const std::string path = root_ + WindowsPathOf(urlPath);
    MakeFolders(path.substr(0, path.rfind('\\')));
    EXPECT_TRUE(WriteFileBytes(path, bytes)) << path;
}

void ContentPeer::Remove(std::string_view urlPath) const { DeleteFileA((root_ + WindowsPathOf(urlPath)).c_str()); }

std::string ContentPeer::PutByDigest(std::string_view bytes) const {
    const std::string digest = Md5(bytes);
    Put("/md5data/" + digest + ".dat", bytes);
    return digest;
}

std::string ContentPeer::Publish(std::string_view listName, const std::vector<Published>& files) const {
    std::vector<sync::DigestEntry> entries;
    for (const Published& f : files) entries.push_back({PutByDigest(f.content), f.path});
    const std::string list = ListText(entries);
    Put(listName, list);
    return list;
}

std::vector<std::string> ContentPeer::TakeRequests() {
    // nginx writes a line once it has sent the reply, which the client may
    // have read just before: a request of our own, seen in the log, marks
    // the point up to which every earlier line is there.
    const std::string sentinel = "/.sentinel?" + std::to_string(++sentinels_);
    sync::Download(Base() + sentinel, 1024);
    std::string log;
    // The log is polled up to 500 times, 10 ms apart, which is about 5 s. If the sentinel never
    // shows up, the last log read is used as it is.
    for (int i = 0; i < 500; ++i) {
        log = ReadFileBytes(logPath_).value_or("");
        if (log.find("/" + name_ + sentinel + " ", logOffset_) != std::string::npos) break;
        Sleep(10);
    }
    std::vector<std::string> requests;
    const std::string mine = "/" + name_ + "/";
    const std::string mineSlow = "/slow/" + name_ + "/";
    // The std::min keeps substr in range if the log became shorter than the saved offset; the
    // result is then an empty slice.
    std::istringstream lines(log.substr(std::min(logOffset_, log.size())));
    logOffset_ = log.size();
    for (std::string line; std::getline(lines, line);) {
        // The URI is everything up to the first space, so this relies on the log format putting
        // the URI first.
        const std::string uri = line.substr(0, line.find(' '));
        if (uri.find("/.sentinel?") != std::string::npos) continue;
        // The slash is kept: with mine "/t1/", the URI "/t1/md5.txt" yields "/md5.txt".
        if (uri.starts_with(mine)) requests.push_back(uri.substr(mine.size() - 1));
        if (uri.starts_with(mineSlow)) requests.push_back(uri.substr(mineSlow.size() - 1));
    }
    return requests;
}

Sandbox::Sandbox(const std::string& name) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    // GetTempPathA ends its result with a backslash, so the name is appended without adding one.
    path_ = std::string(temp) + "qorvex-sync-" + name;
    RemoveTree(path_);
    MakeFolders(path_);
}

Sandbox::~Sandbox() { RemoveTree(path_); }

void Recorder::Log(std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.emplace_back(line);
}

void Recorder::OpenFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    folders_.push_back(folder);
}

std::vector<std::string> Recorder::TakeLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The collected lines are returned and an empty vector is left in their place, so the next
    // call sees only newer entries.
    return std::exchange(log_, {});
}

std::vector<std::string> Recorder::TakeFolders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(folders_, {});
}

std::string CurrentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
        // Parameterized test names contain '/', which would otherwise split this name into nested
        // folders.
        if (c == '/') c = '-';
    }
    return name;
}

}  // namespace qorvex::test
