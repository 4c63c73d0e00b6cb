// Real copies of the program (and of sync_tool) against the nginx content
// server: the self-update of a running copy, and kills in the middle of a
// download. The program copies run from the install folder C:\QORVEX, with a
// temporary folder (and so a one-instance lock) of the test's own.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "LoopbackServer.h"
#include "MinisignTool.h"
#include "ProgramDriver.h"
#include "SyncTestSupport.h"
#include "UiTestSupport.h"
#include "app/CredentialStore.h"
#include "app/WindowLayouts.h"
#include "support/win/Handles.h"
#include "support/win/Processes.h"
#include "sync/ClientPackageUpdate.h"
#include "sync/ListSignature.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;

constexpr char kShortcutName[] = "\\Qorvex服务器.lnk";


std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('\\')); }

std::uint64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A visible top-level window with exactly this caption, of any process.
HWND FindVisibleTopLevel(const std::string& caption) {
    struct Search {
        std::string caption;
        HWND found = nullptr;
    } search{caption};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            char text[256] = {};
            GetWindowTextA(hwnd, text, sizeof text);
            if (IsWindowVisible(hwnd) && s->caption == text) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void KillInstalledCopies() {
    for (DWORD pid : ProcessesRunning(kInstalledExe)) {
        // Checked again through the handle that ends it: the id of a copy
        // that has ended since may be another program's by now.
        Program copy = Program::Open(pid);
        if (lstrcmpiA(copy.ImagePath().c_str(), kInstalledExe) == 0) copy.Kill();
    }
}


class SyncProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.Running()) << "the content server fixture did not start";
        KillInstalledCopies();
        RemoveTree(kInstallFolder);
        MakeFolders(kInstallFolder);
        program_ = ReadFileBytes(FromLinuxPath(QORVEX_SERVER_EXE)).value_or("");
        ASSERT_FALSE(program_.empty());
        ASSERT_TRUE(WriteFileBytes(kInstalledExe, program_));

        // Children inherit these: a lock file of this test's own, and the
        // content server.
        lockFolder_ = box_ / "tmp";
        MakeFolders(lockFolder_);
        for (const char* name : {"TEMP", "TMP", "QORVEX_CONTENT_SERVER_BASE", "QORVEX_ACCOUNT_API_BASE",
                                 "QORVEX_CHART_SCRIPT_URL", "QORVEX_CONTENT_PUBLIC_KEYS"}) {
            char value[MAX_PATH * 2] = {};
            const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
            saved_.emplace_back(name, n > 0 && n < sizeof value ? std::optional<std::string>(value) : std::nullopt);
        }
        SetEnvironmentVariableA("TEMP", lockFolder_.c_str());
        SetEnvironmentVariableA("TMP", lockFolder_.c_str());
        SetBase(peer_.Base());
        for (const std::string& shortcut : Shortcuts()) hadShortcut_.push_back(Exists(shortcut));
    }

    void TearDown() override {
        KillInstalledCopies();
        RemoveTree(kInstallFolder);
        for (const auto& [name, value] : saved_) SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
        // The copies at the install folder wrote the start-up shortcuts.
        const auto shortcuts = Shortcuts();
        for (std::size_t i = 0; i < shortcuts.size() && i < hadShortcut_.size(); ++i) {
            if (!hadShortcut_[i]) DeleteFileA(shortcuts[i].c_str());
        }
        WritePrivateProfileStringA("windows", nullptr, nullptr, "Config.ini");
    }

    static std::vector<std::string> Shortcuts() {
        return {SpecialFolder(CSIDL_DESKTOPDIRECTORY) + kShortcutName, SpecialFolder(CSIDL_COMMON_STARTUP) + kShortcutName};
    }

    static void SetBase(const std::string& base) { SetEnvironmentVariableA("QORVEX_CONTENT_SERVER_BASE", base.c_str()); }

    // The lock file is held open, without sharing, by a running instance.
    bool InstanceLockHeld() const {
        win::UniqueHandle probe(CreateFileA((lockFolder_ + "\\qorvex_server__.pid").c_str(), GENERIC_WRITE, 0, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
    }

    ContentPeer peer_{CurrentTestName()};
    Sandbox box_{CurrentTestName()};
    std::string program_;
    std::string lockFolder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::vector<bool> hadShortcut_;
};

TEST_F(SyncProgramTest, SelfUpdateReplacesAndRestartsTheRunningCopy) {
    for (const char* argument : {"-z", ""}) {
        SCOPED_TRACE(std::string("started with \"") + argument + "\"");
        KillInstalledCopies();
        ASSERT_TRUE(WriteFileBytes(kInstalledExe, program_));
        DeleteFileA("C:\\QORVEX\\temp.bak");
        // The same program with bytes appended: a different file that runs.
        const std::string updated = program_ + SomeBytes(4096, static_cast<unsigned>(argument[0]));
        peer_.Publish("/md5_server.txt", {{"\\qorvex_server.exe", updated}});

        Program old = StartProgram(kInstalledExe, argument);
        ASSERT_NE(old.Pid(), 0u);
        ASSERT_EQ(old.WaitForExit(60s), std::optional<DWORD>(0)) << "the old copy ends after starting the new one";

        EXPECT_EQ(ReadFileBytes("C:\\QORVEX\\temp.bak"), program_);
        EXPECT_EQ(ReadFileBytes(kInstalledExe), updated);
        std::vector<DWORD> copies;
        ASSERT_TRUE(WaitFor([&] { return !(copies = ProcessesRunning(kInstalledExe)).empty(); }, 30s));
        ASSERT_EQ(copies.size(), 1u);
        const Program fresh = Program::Open(copies[0]);
        EXPECT_EQ(fresh.CommandLine(), std::string("\"") + kInstalledExe + "\" " + argument);
        // It is the one instance now, not a second one that gave up.
        EXPECT_TRUE(WaitFor([&] { return InstanceLockHeld(); }, 30s));
        EXPECT_TRUE(fresh.Running());
    }
}

TEST_F(SyncProgramTest, SelfUpdateWithoutTheListedProgramLeavesTheCopyRunning) {
    static const struct {
        const char* name;
        bool wrongBytesServed;
    } kCases[] = {{"download fails", false}, {"content does not match", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        KillInstalledCopies();
        ASSERT_TRUE(WriteFileBytes(kInstalledExe, program_));
        DeleteFileA("C:\\QORVEX\\after.txt");
        RemoveTree(peer_.Root());
        MakeFolders(peer_.Root());
        const std::string digest = Md5(program_ + "a newer program");
        const std::string after = peer_.PutByDigest("after");
        peer_.Put("/md5_server.txt", ListText({{digest, "\\qorvex_server.exe"}, {after, "\\after.txt"}}));
        if (c.wrongBytesServed) {
            peer_.Put("/md5data/" + digest + ".dat", program_ + "something else");
            peer_.Put("/qorvex_server.exe", program_ + "something else");
        }

        Program copy = StartProgram(kInstalledExe, "-z");
        // The entry after the program's own is written once the pass has
        // gone past it.
        ASSERT_TRUE(WaitFor([] { return Exists("C:\\QORVEX\\after.txt"); }, 60s));
        EXPECT_EQ(ReadFileBytes(kInstalledExe), program_);
        EXPECT_FALSE(Exists("C:\\QORVEX\\temp.bak"));
        EXPECT_TRUE(FilesEndingIn(kInstallFolder, ".qorvex-sync").empty());
        EXPECT_TRUE(copy.Running());
        EXPECT_TRUE(InstanceLockHeld());
        EXPECT_EQ(ProcessesRunning(kInstalledExe), std::vector<DWORD>{copy.Pid()});
    }
}

// The end after a self-update belongs to the UI thread: the old copy first
// finishes what that thread is in the middle of, here a sign-in the operator
// started whose reply is slow, and only then ends. The list that brings the
// update is held back until the sign-in request has arrived, so the update
// always lands while the sign-in waits for its reply.
TEST_F(SyncProgramTest, SelfUpdateEndsTheOldCopyOnlyOnceItsWindowThreadIsDone) {
    const std::string updated = program_ + SomeBytes(4096, 9);
    std::mutex mutex;
    std::condition_variable arrived;
    bool signInSent = false;

    testing::LoopbackServer content;
    content.Get("/md5_server.txt", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 20s, [&] { return signInSent; });
        res.set_content(ListText({{Md5(updated), "\\qorvex_server.exe"}}), "text/plain");
    });
    content.Get("/md5data/.*", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(updated, "application/octet-stream");
    });
    content.Start();
    testing::LoopbackServer account;
    account.Post("/api/login", [&](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            signInSent = true;
        }
        arrived.notify_all();
        std::this_thread::sleep_for(4s);
        res.set_content(R"({"status":true,"data":{"info":{"id":5,"name":"demo"}}})", "application/json");
    });
    account.Start();
    SetBase(content.Url(""));
    SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", account.Url("/").c_str());
    SetEnvironmentVariableA("QORVEX_CHART_SCRIPT_URL", content.Url("/echarts.js").c_str());

    Program old = StartProgram(kInstalledExe, "");
    HWND window = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (window = FindTopLevel("Qorvex-网吧服务端", old.Pid())) != nullptr; }, 30s));
    // Found while it is still being made, the window may have no controls
    // yet: typed into then, the texts and the click would go nowhere. It is
    // shown once they all exist.
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(window) != FALSE; }, 30s));
    SendMessageA(ControlById(window, app::signin::UserNameBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("operator"));
    SendMessageA(ControlById(window, app::signin::PasswordBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("secret"));
    PostMessageA(ControlById(window, app::signin::SignInButton), BM_CLICK, 0, 0);

    EXPECT_EQ(old.WaitForExit(60s), std::optional<DWORD>(0)) << "the old copy ends after starting the new one";
    EXPECT_EQ(ReadFileBytes(kInstalledExe), updated);
    char user[64] = {};
    GetPrivateProfileStringA("user", "user", "", user, sizeof user, "C:\\QORVEX\\config.ini");
    EXPECT_STREQ(user, "operator") << "the sign-in under way was finished and saved first";
    std::vector<DWORD> copies;
    EXPECT_TRUE(WaitFor([&] { return !(copies = ProcessesRunning(kInstalledExe)).empty(); }, 30s));
    EXPECT_TRUE(WaitFor([&] { return InstanceLockHeld(); }, 30s)) << "the new copy is the one instance";

    // What the signed-in old copy left: an editor opened on an ip.ini the
    // test machine has no LAN address for.
    win::TerminateProcessesNamed("notepad.exe", 99, 5000);
    SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", nullptr);
    SetEnvironmentVariableA("QORVEX_CHART_SCRIPT_URL", nullptr);
}

// The program with the publisher's key pinned, signed in unattended, both
// loops running: forged lists naming a program and a client program of
// someone else's change nothing and start nothing, whatever signature comes
// with them; the genuine list then updates as ever, the program itself
// included; and after that restart a replay of the list before it is
// refused too.
TEST_F(SyncProgramTest, WithAKeyPinnedOnlyThePublishersListsUpdateTheCafe) {
    MinisignTool minisign;
    const std::string key = minisign.PublicKey("publisher");
    ASSERT_FALSE(key.empty()) << "minisign did not run";
    SetEnvironmentVariableA("QORVEX_CONTENT_PUBLIC_KEYS", key.c_str());

    testing::LoopbackServer account;
    account.Post("/api/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":true,"data":{"info":{"id":5,"name":"cafe"}}})", "application/json");
    });
    account.Start();
    SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", account.Url("/").c_str());
    peer_.Put("/echarts.js", "charts");
    SetEnvironmentVariableA("QORVEX_CHART_SCRIPT_URL", (peer_.Base() + "/echarts.js").c_str());
    WritePrivateProfileStringA("user", "user", "cafe", "C:\\QORVEX\\config.ini");
    WritePrivateProfileStringA("user", "pass", app::SealPassword("secret").c_str(), "C:\\QORVEX\\config.ini");
    // A client program is there already: no folder window opens for it.
    MakeFolders("C:\\QORVEX\\客户端");
    ASSERT_TRUE(WriteFileBytes("C:\\QORVEX\\客户端\\qorvex.exe", "client 0"));

    const std::string programList = "/md5_server.txt";
    const std::string packageList = "/md5.txt";
    auto sign = [&](const std::string& list, const std::string& name, std::uint64_t timestamp) {
        return minisign.Sign(list, name.substr(1), "publisher",
                             "timestamp:" + std::to_string(timestamp) + "\\tfile:" + name.substr(1));
    };
    struct Release {
        std::string program, programSignature, package, packageSignature;
    };
    auto release = [&](const std::vector<Published>& folder, const std::vector<Published>& package,
                       std::uint64_t timestamp) {
        Release r;
        r.program = peer_.Publish(programList, folder);
        r.package = peer_.Publish(packageList, package);
        r.programSignature = sign(r.program, programList, timestamp);
        r.packageSignature = sign(r.package, packageList, timestamp);
        return r;
    };
    auto serve = [&](const Release& r) {
        peer_.Put(programList, r.program);
        peer_.Put(packageList, r.package);
        peer_.Put(programList + ".minisig", r.programSignature);
        peer_.Put(packageList + ".minisig", r.packageSignature);
    };
    auto logText = [] {
        std::string text;
        ForEachFile("C:\\QORVEX\\logs", [&](const std::string& name) {
            if (name.ends_with(".log")) text += FileText("C:\\QORVEX\\logs\\" + name);
        });
        return text;
    };
    auto count = [&](const std::string& line) {
        const std::vector<std::string> messages = LogMessages(logText());
        return std::count(messages.begin(), messages.end(), line);
    };
    // Everything but the day logs, which every run adds to.
    auto installed = [] {
        std::map<std::string, std::string> tree = TreeOf(kInstallFolder);
        std::erase_if(tree, [](const auto& file) { return file.first.starts_with("logs\\"); });
        return tree;
    };
    auto endRun = [](Program& copy) {
        copy.Kill();
        KillInstalledCopies();
        // The service start opens an editor on an ip.ini this machine has
        // no LAN address for.
        win::TerminateProcessesNamed("notepad.exe", 99, 5000);
    };
    const std::string webRoot = "C:\\QORVEX\\nginx\\html";

    // The release the café runs: taken, stored with its signatures.
    const Release first = release({{"\\data\\v.txt", "v1"}}, {{"\\qorvex.exe", "client 1"}}, 1800000000);
    serve(first);
    {
        Program copy = StartProgram(kInstalledExe, "-z");
        // Each signature is stored just before its list.
        EXPECT_TRUE(WaitFor([&] {
            return ReadFileBytes(webRoot + "\\md5.txt") == first.package &&
                   ReadFileBytes("C:\\QORVEX\\md5.txt") == first.program;
        }, 60s)) << logText();
        endRun(copy);
    }
    EXPECT_EQ(ReadFileBytes("C:\\QORVEX\\data\\v.txt"), "v1");
    EXPECT_EQ(ReadFileBytes("C:\\QORVEX\\客户端\\qorvex.exe"), "client 1");
    EXPECT_EQ(ReadFileBytes("C:\\QORVEX\\md5.txt.minisig"), first.programSignature);
    EXPECT_EQ(ReadFileBytes(webRoot + "\\md5.txt.minisig"), first.packageSignature);

    // What someone on the café's network would answer instead.
    const std::string theirs = program_ + "someone else's program";
    const Release older = release({{"\\data\\v.txt", "v0"}, {"\\qorvex_server.exe", theirs}},
                                  {{"\\qorvex.exe", "client 0, with a hole"}}, 1700000000);
    Release forged;
    forged.program = ListText({{Md5(theirs), "\\qorvex_server.exe"}, {Md5("theirs"), "\\data\\v.txt"}});
    forged.package = ListText({{Md5("their client"), "\\qorvex.exe"}});
    peer_.PutByDigest(theirs);
    peer_.PutByDigest("theirs");
    peer_.PutByDigest("their client");
    using R = sync::ListRefusal;
    const struct {
        const char* name;
        Release served;
        bool signatures;
        sync::ListRefusal reason;
    } kForgeries[] = {
        {"no signature", forged, false, R::SignatureMissing},
        {"the genuine signatures beside other lists",
         {forged.program, first.programSignature, forged.package, first.packageSignature}, true, R::ListAltered},
        {"the publisher's older lists replayed", older, true, R::Older},
    };
    for (const auto& f : kForgeries) {
        SCOPED_TRACE(f.name);
        serve(f.served);
        if (!f.signatures) {
            peer_.Remove(programList + ".minisig");
            peer_.Remove(packageList + ".minisig");
        }
        const auto before = installed();
        const std::string programRefused = sync::RefusalLogLine("md5_server.txt", f.reason);
        const std::string packageRefused = sync::RefusalLogLine("md5.txt", f.reason);
        const auto programBefore = count(programRefused);
        const auto packageBefore = count(packageRefused);

        Program copy = StartProgram(kInstalledExe, "-z");
        EXPECT_TRUE(WaitFor([&] {
            return count(programRefused) > programBefore && count(packageRefused) > packageBefore;
        }, 60s)) << logText();
        EXPECT_EQ(count(programRefused), programBefore + 1);
        EXPECT_EQ(count(packageRefused), packageBefore + 1);
        // The program folder's list is refused before the sign-in; the
        // status window shows it all the same.
        const HWND window = WaitForWindow(kServerCaption, copy.Pid(), 30s);
        EXPECT_TRUE(WaitFor([&] {
            const std::vector<std::string> shown = LogMessages(ControlText(ControlById(window, app::server::LogBox)));
            return std::count(shown.begin(), shown.end(), programRefused) == 1 &&
                   std::count(shown.begin(), shown.end(), packageRefused) == 1;
        }, 30s));
        EXPECT_EQ(installed(), before);
        EXPECT_TRUE(copy.Running());
        EXPECT_EQ(ProcessesRunning(kInstalledExe), std::vector<DWORD>{copy.Pid()}) << "nothing else started";
        endRun(copy);
    }

    // The next genuine release goes through as before: the program updates
    // itself, and the new copy takes the rest.
    const std::string updated = program_ + SomeBytes(4096, 21);
    const Release next = release({{"\\qorvex_server.exe", updated}, {"\\data\\v.txt", "v2"}},
                                 {{"\\qorvex.exe", "client 2"}}, 1800000600);
    serve(next);
    {
        Program copy = StartProgram(kInstalledExe, "-z");
        EXPECT_EQ(copy.WaitForExit(60s), std::optional<DWORD>(0)) << "the old copy ends after starting the new one";
        EXPECT_TRUE(WaitFor([&] {
            return ReadFileBytes("C:\\QORVEX\\md5.txt") == next.program &&
                   ReadFileBytes(webRoot + "\\md5.txt") == next.package;
        }, 60s)) << logText();
        endRun(copy);
    }
    EXPECT_EQ(ReadFileBytes(kInstalledExe), updated);
    EXPECT_EQ(ReadFileBytes("C:\\QORVEX\\data\\v.txt"), "v2");
    EXPECT_EQ(ReadFileBytes("C:\\QORVEX\\客户端\\qorvex.exe"), "client 2");
    EXPECT_EQ(ReadFileBytes("C:\\QORVEX\\md5.txt.minisig"), next.programSignature);
    EXPECT_EQ(ReadFileBytes(webRoot + "\\md5.txt.minisig"), next.packageSignature);

    // After that restart, the release before it is a replay.
    serve(first);
    const auto before = installed();
    const std::string refused = sync::RefusalLogLine("md5.txt", R::Older);
    const auto refusedBefore = count(refused);
    Program copy = StartProgram(kInstalledExe, "-z");
    EXPECT_TRUE(WaitFor([&] {
        return count(refused) > refusedBefore && count(sync::RefusalLogLine("md5_server.txt", R::Older)) > 1;
    }, 60s)) << logText();
    EXPECT_EQ(installed(), before);
    endRun(copy);
}

// A kill in the middle of writing a large file leaves the old file (or none)
// under its name; the next run removes the partial file and finishes.
TEST_F(SyncProgramTest, KillWhileWritingNeverLeavesAPartialFile) {
    static const struct {
        const char* name;
        bool programFolder;  // the real program's folder sync; else the package update in sync_tool
        bool oldPresent;
        bool restartWithOldList;  // the next run finds the file current: only the leftover goes
    } kCases[] = {
        {"folder sync, old file", true, true, false},
        {"folder sync, old file, list reverted", true, true, true},
        {"folder sync, no file", true, false, false},
        {"package update, old client", false, true, false},
        {"package update, no client", false, false, false},
    };
    const std::string oldContent = SomeBytes(300000, 7);
    const std::string newContent = SomeBytes(24 * 1024 * 1024, 8);
    const std::string toolExe = FromLinuxPath(QORVEX_SYNC_TOOL_EXE);

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        KillInstalledCopies();
        RemoveTree(kInstallFolder);
        MakeFolders(kInstallFolder);
        ASSERT_TRUE(WriteFileBytes(kInstalledExe, program_));
        RemoveTree(peer_.Root());
        MakeFolders(peer_.Root());

        // Where the file lands, and where its partial copy is written.
        const std::string target = c.programFolder ? "C:\\QORVEX\\data\\big.bin" : "C:\\QORVEX\\客户端\\qorvex.exe";
        const std::string partial = c.programFolder
                                        ? target + ".qorvex-sync"
                                        : "C:\\QORVEX\\nginx\\html\\md5data\\" + Md5(newContent) + ".dat.qorvex-package";
        const std::string listName = c.programFolder ? "/md5_server.txt" : "/md5.txt";
        const std::string entryPath = c.programFolder ? "\\data\\big.bin" : "\\qorvex.exe";
        MakeFolders(ParentOf(target));
        if (!c.programFolder) {
            MakeFolders("C:\\QORVEX\\nginx\\html");
            ASSERT_TRUE(WriteFileBytes("C:\\QORVEX\\nginx\\html\\echarts.min.js", "charts"));
        }
        if (c.oldPresent) {
            ASSERT_TRUE(WriteFileBytes(target, oldContent));
        }
        peer_.Publish(listName, {{entryPath, newContent}, {"\\after.txt", "after"}});

        auto start = [&](const std::string& base) {
            if (c.programFolder) {
                SetBase(base);
                return StartProgram(kInstalledExe, "");
            }
            return StartProgram(toolExe, "package-cycle " + base + " C:\\QORVEX");
        };

        {
            Program running = start(peer_.SlowBase());
            ASSERT_TRUE(WaitFor([&] { return FileSize(partial) > 1024 * 1024; }, 60s)) << "the download began";
            running.Kill();
        }
        EXPECT_TRUE(Exists(partial)) << "killed in the middle";
        EXPECT_EQ(ReadFileBytes(target), c.oldPresent ? std::optional(oldContent) : std::nullopt);
        if (!c.programFolder) {
            EXPECT_FALSE(Exists(ParentOf(partial) + "\\" + Md5(newContent) + ".dat"));
        }

        const std::string expected = c.restartWithOldList ? oldContent : newContent;
        if (c.restartWithOldList) peer_.Publish(listName, {{entryPath, oldContent}, {"\\after.txt", "after"}});
        Program again = start(peer_.Base());
        if (c.programFolder) {
            ASSERT_TRUE(WaitFor([] { return Exists("C:\\QORVEX\\after.txt"); }, 60s));
        } else {
            ASSERT_EQ(again.WaitForExit(60s), std::optional<DWORD>(0));
        }
        EXPECT_EQ(ReadFileBytes(target), expected);
        EXPECT_FALSE(Exists(partial)) << "the partial file of the killed run is gone";
    }
}

// The update shows the client folder through the shell's folder window: the
// shell's own explorer.exe from the Windows folder, even when the program's
// folder holds a file of that name. The decoy there is a program that would
// keep running, and shows no folder window.
TEST_F(SyncProgramTest, ClientFolderOpensInAFolderWindow) {
    const std::string folder = box_ / "客户端";
    MakeFolders(folder);
    char self[MAX_PATH * 2] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string decoy = ParentOf(self) + "\\explorer.exe";
    ASSERT_TRUE(CopyFileA(FromLinuxPath(QORVEX_DECOY_EXE).c_str(), decoy.c_str(), FALSE));
    struct RemoveDecoy {
        std::string path;
        ~RemoveDecoy() {
            for (DWORD pid : ProcessesRunning(path)) Program::Open(pid).Kill();
            DeleteFileA(path.c_str());
        }
    } removeDecoy{decoy};

    sync::ClientPackageUpdateSetup().openFolderWindow(folder + "\\");

    // A visible window named after the folder. Wine may show it from its
    // desktop process rather than from the one started, so it is closed,
    // never killed.
    HWND window = nullptr;
    const bool found = WaitFor([&] { return (window = FindVisibleTopLevel("客户端")) != nullptr; }, 30s);
    EXPECT_TRUE(ProcessesRunning(decoy).empty()) << "the file in the program's folder ran";
    ASSERT_TRUE(found) << "no folder window for " << folder;
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(window); }, 10s));
}

}  // namespace
}  // namespace qorvex::test
