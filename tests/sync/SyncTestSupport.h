#pragma once

#include "TestFiles.h"  // RemoveTree and the whole-file helpers

// What the sync tests share: the nginx content server that the CTest
// fixture started, a folder of its tree per test, local sandbox folders and
// whole-file helpers. Paths are Windows paths (the Linux tree is reached
// through Wine's Z: drive).
#include <windows.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/DigestList.h"

namespace qorvex::test {

// MD5 digest text of bytes.
std::string Md5(std::string_view bytes);

// Deterministic bytes of any length (zeros among them).
std::string SomeBytes(std::size_t size, unsigned seed);

// A list in the content server's line format: digest "=" path, CR LF.
std::string ListText(const std::vector<sync::DigestEntry>& entries);

bool Exists(const std::string& path);
void MakeFolders(const std::string& path);  // every missing level

// A file's content in short: its size and digest, or "missing".
std::string Fingerprint(const std::optional<std::string>& content);

// Every file below a folder with the fingerprint of its content, by path
// relative to the folder.
std::map<std::string, std::string> TreeOf(const std::string& folder);

// The file names below a folder (relative paths) that end in `suffix`.
std::vector<std::string> FilesEndingIn(const std::string& folder, std::string_view suffix);

// One file as the content server publishes it: its path in the list and its
// bytes.
struct Published {
    std::string path;
    std::string content;
};

// The nginx content server of the fixture, with a folder of its tree that
// belongs to one test (emptied on creation): its base URL serves that folder.
class ContentPeer {
public:
    explicit ContentPeer(const std::string& name);

    bool Running() const { return port_ > 0; }
    // http://127.0.0.1:PORT/NAME, and the same tree served at a limited rate.
    std::string Base() const;
    std::string SlowBase() const;
    // The folder of this test in the served tree.
    const std::string& Root() const { return root_; }

    // A file at a URL path below the base ("/md5data/x.dat").
    void Put(std::string_view urlPath, std::string_view bytes) const;
    void Remove(std::string_view urlPath) const;
    // Content served under its digest name; returns the digest.
    std::string PutByDigest(std::string_view bytes) const;
    // Every file under its digest name, and the list of them at `listName`
    // ("/md5.txt"); returns the list text.
    std::string Publish(std::string_view listName, const std::vector<Published>& files) const;

    // URL paths below the base (query included) that nginx answered since
    // the last call, in order.
    std::vector<std::string> TakeRequests();

private:
    std::string name_;
    std::string root_;
    std::string logPath_;
    int port_ = 0;
    std::size_t logOffset_ = 0;
    int sentinels_ = 0;
};

// A folder of its own below the temporary folder, removed at the end.
class Sandbox {
public:
    explicit Sandbox(const std::string& name);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(std::string_view relative) const { return path_ + "\\" + std::string(relative); }

private:
    std::string path_;
};

// Log lines and folder windows of a client package update, recorded.
class Recorder {
public:
    void Log(std::string_view line);
    void OpenFolder(const std::string& folder);
    std::vector<std::string> TakeLog();
    std::vector<std::string> TakeFolders();

private:
    std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::string> folders_;
};

// A name for this test's folders: suite, test and parameter.
std::string CurrentTestName();

}  // namespace qorvex::test
