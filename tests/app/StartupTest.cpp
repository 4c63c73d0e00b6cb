// Start-up and hand-over, driven from outside: real copies of the program in
// their own folders, each run with its own temporary folder (so the
// one-instance lock is the test's own), looked at through their windows.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "ProgramDriver.h"
#include "UiTestSupport.h"
#include "app/CredentialStore.h"
#include "app/WindowLayouts.h"
#include "app/ui/AppConfig.h"
#include "support/Digest.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;
namespace signin = app::signin;


// Ends every copy of the program in this prefix (copies started by a
// hand-over are not the test's own children), and what a signed-in copy
// leaves running: the web server, and the editor it opens an empty ip.ini in.
void KillAllPrograms() {
    EndProcessesNamed({"qorvex_server.exe", "ZUT_nginx.exe", "notepad.exe"});
    EndWindowOwners("客户端");
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        KillAllPrograms();
        savedTemp_ = app::EnvironmentText("TEMP");
        savedTmp_ = app::EnvironmentText("TMP");
        sandbox_ = EmptyTempFolder(std::string("qorvex-startup-") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        lockFolder_ = sandbox_ + "\\tmp";
        CreateDirectoryA(lockFolder_.c_str(), nullptr);
        // Children inherit these: each test has a lock file of its own.
        SetEnvironmentVariableA("TEMP", lockFolder_.c_str());
        SetEnvironmentVariableA("TMP", lockFolder_.c_str());
        ResetMachineSettings();
    }

    void TearDown() override {
        programs_.clear();
        KillAllPrograms();
        ResetMachineSettings();
        RemoveTree(sandbox_);
        SetEnvironmentVariableA("TEMP", savedTemp_.empty() ? nullptr : savedTemp_.c_str());
        SetEnvironmentVariableA("TMP", savedTmp_.empty() ? nullptr : savedTmp_.c_str());
    }

    static void ResetMachineSettings() {
        WritePrivateProfileStringA("windows", nullptr, nullptr, "Config.ini");
        DeleteFileA((WindowsDirectory() + "\\qorvex.ini").c_str());
        RemoveTree(kInstallFolder);
        DeleteFileA(DesktopShortcut().c_str());
        DeleteFileA(StartupShortcut().c_str());
    }

    static std::string DesktopShortcut() { return SpecialFolder(0x10) + "\\Qorvex服务器.lnk"; }
    static std::string StartupShortcut() { return SpecialFolder(0x18) + "\\Qorvex服务器.lnk"; }

    // A copy of the program in a folder of the sandbox.
    std::string PlaceCopy(const std::string& folderName, const std::string& exeName = "qorvex_server.exe") {
        const std::string folder = sandbox_ + "\\" + folderName;
        CreateDirectoryA(folder.c_str(), nullptr);
        const std::string exe = folder + "\\" + exeName;
        EXPECT_TRUE(CopyFileA(ServerExePath().c_str(), exe.c_str(), FALSE)) << exe;
        return exe;
    }

    Program& Start(const std::string& exe, const std::string& arguments = "") {
        programs_.push_back(std::make_unique<Program>(StartProgram(exe, arguments)));
        EXPECT_NE(programs_.back()->Pid(), 0u) << "started " << exe;
        return *programs_.back();
    }

    // Waits until the program's start-up has settled: its sign-in window
    // exists and no start-up work is still queued.
    HWND SignInWindowOf(const Program& program) {
        HWND hwnd = WaitForWindow(kSignInCaption, program.Pid(), 15s);
        if (hwnd) {
            DWORD_PTR result = 0;
            SendMessageTimeoutA(hwnd, WM_NULL, 0, 0, SMTO_BLOCK, 10000, &result);
        }
        return hwnd;
    }

    std::string sandbox_;
    std::string lockFolder_;
    std::string savedTemp_, savedTmp_;
    std::vector<std::unique_ptr<Program>> programs_;
};

TEST_F(StartupTest, SecondStartBringsTheFirstWindowForwardAndEnds) {
    const std::string exe = PlaceCopy("a");
    Program& first = Start(exe);
    HWND window = SignInWindowOf(first);
    ASSERT_NE(window, nullptr);
    char stored[32] = {};
    GetPrivateProfileStringA("windows", "hWnd", "", stored, sizeof stored, "Config.ini");
    EXPECT_EQ(std::string(stored), std::to_string(reinterpret_cast<INT_PTR>(window)));

    ShowWindow(window, SW_HIDE);
    ASSERT_FALSE(IsWindowVisible(window));
    Program& second = Start(PlaceCopy("b"));
    EXPECT_EQ(second.WaitForExit(15s), std::optional<DWORD>(0));
    EXPECT_TRUE(IsWindowVisible(window)) << "the first instance's window came forward";
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(FindTopLevel(kSignInCaption, second.Pid()), nullptr);
}

TEST_F(StartupTest, TwentyStartsAtOnceLeaveOneRunning) {
    const std::string exe = PlaceCopy("a");
    std::vector<Program*> started;
    for (int i = 0; i < 20; ++i) started.push_back(&Start(exe));
    // All but one end; the one that took the lock keeps running.
    auto running = [&] {
        int n = 0;
        for (Program* p : started) n += p->Running() ? 1 : 0;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (running() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(500ms);
    const int survivors = running();
    for (Program* p : started) {
        if (!p->Running()) {
            EXPECT_EQ(p->WaitForExit(0ms), std::optional<DWORD>(0)) << "a second instance ends quietly";
        }
    }
    // The figure for scripts/bench.
    std::printf("simultaneous_starts_survivors: %d\n", survivors);
    EXPECT_EQ(survivors, 1);
}

TEST_F(StartupTest, StaleLockFileDoesNotBlockAStart) {
    ASSERT_TRUE(WriteFileBytes(lockFolder_ + "\\qorvex_server__.pid", "left over"));
    Program& program = Start(PlaceCopy("a"));
    ASSERT_NE(SignInWindowOf(program), nullptr);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.Running());
}

TEST_F(StartupTest, AutomaticStartSwitch) {
    static const struct {
        const char* arguments;
        bool hidden;
    } kCases[] = {
        {"-z", true},
        {"\"-z\"", true},  // the quotes are dropped
        {"a -z", false},   // only the first argument counts
        {"-Z", false},     // case-sensitive
        {"", false},
    };
    const std::string exe = PlaceCopy("a");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arguments);
        Program& program = Start(exe, c.arguments);
        HWND window = SignInWindowOf(program);
        ASSERT_NE(window, nullptr);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(IsWindowVisible(window) == FALSE, c.hidden);
        // With nothing saved the automatic sign-in finds nothing to send:
        // the program keeps running, hidden, and a later start brings it forward.
        EXPECT_TRUE(program.Running());
        if (c.hidden) {
            Program& later = Start(exe);
            EXPECT_EQ(later.WaitForExit(15s), std::optional<DWORD>(0));
            EXPECT_TRUE(IsWindowVisible(window));
        }
        KillAllPrograms();
    }
}

// The run directory is where the saved credentials are read from, and its
// full-width forms stop the sequence early. Once the window is up, the
// keyboard is in the first box still to fill.
TEST_F(StartupTest, FullWidthFormsInTheRunDirectoryStopTheSequenceEarly) {
    static const struct {
        const char* folder;
        const char* exeName;
        bool stopsEarly;
    } kCases[] = {
        {"\xA3\xD1" "dir", "qorvex_server.exe", true},    // full-width Q
        {"a\xA1\xA1" "b", "qorvex_server.exe", true},     // full-width space
        {"网吧", "qorvex_server.exe", false},             // Chinese has no half-width form
        {"plain", "qorvex_server.exe", false},
        // The name's last character has a backslash byte as its second
        // byte: the folder still ends at the real separator.
        {"named", "服务\xDF\x5C.exe", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.folder) + "\\" + c.exeName);
        const std::string exe = PlaceCopy(c.folder, c.exeName);
        const std::string settings = sandbox_ + "\\" + c.folder + "\\config.ini";
        WritePrivateProfileStringA("user", "user", "operator", settings.c_str());
        WritePrivateProfileStringA("user", "pass", app::SealPassword("secret").c_str(), settings.c_str());

        Program& program = Start(exe);
        HWND window = SignInWindowOf(program);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(ControlText(ControlById(window, signin::UserNameBox)), c.stopsEarly ? "" : "operator");
        // Nothing recorded as installed: a full start shows the install panel.
        EXPECT_EQ(IsWindowVisible(ControlById(window, signin::InstallPanel)) == FALSE, c.stopsEarly);
        EXPECT_EQ(FocusOf(window), ControlById(window, c.stopsEarly ? signin::UserNameBox : signin::PasswordBox));
        KillAllPrograms();
    }
}

TEST_F(StartupTest, NothingInstalledShowsTheInstallPanel) {
    Program& program = Start(PlaceCopy("download"));
    HWND window = SignInWindowOf(program);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(ControlById(window, signin::InstallPanel)));
    const std::string folder = ControlText(ControlById(window, signin::InstallFolderBox));
    ASSERT_GE(folder.size(), 10u);
    EXPECT_EQ(folder.substr(1, 2), ":\\");
    EXPECT_EQ(folder.substr(folder.size() - 7), "QORVEX\\");
    EXPECT_EQ(GetFileAttributesA(kInstalledExe), INVALID_FILE_ATTRIBUTES) << "nothing copied";
}

TEST_F(StartupTest, HandOverToAnUpToDateInstalledCopy) {
    CreateDirectoryA(kInstallFolder, nullptr);
    ASSERT_TRUE(CopyFileA(ServerExePath().c_str(), kInstalledExe, FALSE));
    WritePrivateProfileStringA("setup", "path", kInstalledExe, "qorvex.ini");

    Program& program = Start(PlaceCopy("download"));
    EXPECT_EQ(program.WaitForExit(20s), std::optional<DWORD>(0));
    HWND installed = WaitForWindow(kSignInCaption, 0, 15s);
    ASSERT_NE(installed, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(installed, &pid);
    EXPECT_EQ(lstrcmpiA(ProcessImagePath(pid).c_str(), kInstalledExe), 0) << ProcessImagePath(pid);
}

TEST_F(StartupTest, HandOverRefreshesAnOutdatedInstalledCopyFirst) {
    CreateDirectoryA(kInstallFolder, nullptr);
    ASSERT_TRUE(WriteFileBytes(kInstalledExe, "an older build"));
    WritePrivateProfileStringA("setup", "path", kInstalledExe, "qorvex.ini");

    const std::string exe = PlaceCopy("download");
    Program& program = Start(exe);
    EXPECT_EQ(program.WaitForExit(20s), std::optional<DWORD>(0));
    EXPECT_EQ(support::DigestFileText(kInstalledExe), support::DigestFileText(exe));
    HWND installed = WaitForWindow(kSignInCaption, 0, 15s);
    ASSERT_NE(installed, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(installed, &pid);
    EXPECT_EQ(lstrcmpiA(ProcessImagePath(pid).c_str(), kInstalledExe), 0);
}

TEST_F(StartupTest, RecordOutsideAnInstallFolderIsTreatedAsNotInstalled) {
    // Handing over to a copy that would not count itself as installed would
    // start one process after another.
    const std::string elsewhere = sandbox_ + "\\tools\\qorvex_server.exe";
    WritePrivateProfileStringA("setup", "path", elsewhere.c_str(), "qorvex.ini");
    Program& program = Start(PlaceCopy("download"));
    HWND window = SignInWindowOf(program);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(program.Running());
    EXPECT_TRUE(IsWindowVisible(ControlById(window, signin::InstallPanel)));
    EXPECT_EQ(GetFileAttributesA(elsewhere.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing copied there";
}

TEST_F(StartupTest, EnterSignsInOnlyFromThePasswordBox) {
    Program& program = Start(PlaceCopy("a"));
    HWND window = SignInWindowOf(program);
    ASSERT_NE(window, nullptr);
    HWND user = ControlById(window, signin::UserNameBox);
    HWND password = ControlById(window, signin::PasswordBox);
    // Sent, not posted: the key is handled when the call returns.
    auto pressEnter = [&](HWND box) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(box, WM_KEYDOWN, VK_RETURN, 1, SMTO_BLOCK, 5000, &result);
    };

    // Both empty: the sign-in action asks for the user name first.
    pressEnter(password);
    EXPECT_EQ(FocusOf(window), user);

    // Enter in the user name box does nothing, even when a sign-in could
    // go on (the user name is there, the password is not).
    SendMessageA(user, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("operator"));
    pressEnter(user);
    EXPECT_EQ(FocusOf(window), user);

    // The same Enter in the password box runs the sign-in action, which now
    // asks for the password.
    pressEnter(password);
    EXPECT_EQ(FocusOf(window), password);
}

TEST_F(StartupTest, WindowOpensCentredAndDragsOnlyByItsPictures) {
    Program& program = Start(PlaceCopy("a"));
    HWND window = SignInWindowOf(program);
    ASSERT_NE(window, nullptr);
    RECT start;
    GetWindowRect(window, &start);
    EXPECT_EQ(start.left, (GetSystemMetrics(SM_CXSCREEN) - 354) / 2);
    EXPECT_EQ(start.top, (GetSystemMetrics(SM_CYSCREEN) - 424) / 2);

    struct Case {
        const char* what;
        int control;   // 0: the window's background
        POINT offset;  // within the control
        bool drags;
    };
    DWORD_PTR result = 0;
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.what);
        RECT before;
        GetWindowRect(window, &before);
        POINT at = c.offset;
        if (c.control) {
            HWND control = ControlById(window, c.control);
            ASSERT_NE(control, nullptr);
            ClientToScreen(control, &at);
        } else {
            at.x += before.left;
            at.y += before.top;
        }
        DragMouse(at, 40, 30);
        SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &result);
        RECT after;
        GetWindowRect(window, &after);
        EXPECT_EQ(after.left - before.left, c.drags ? 40 : 0);
        EXPECT_EQ(after.top - before.top, c.drags ? 30 : 0);
    };

    // Nothing is installed, so the install panel covers the lower half.
    static const Case kPanelCases[] = {
        {"background", 0, {150, 60}, true},
        {"install panel picture", signin::InstallPanel, {20, 200}, true},
        {"install folder box", signin::InstallFolderBox, {60, 12}, false},
        // Released outside the button, so no install starts.
        {"install button", signin::InstallButton, {100, 20}, false},
    };
    for (const Case& c : kPanelCases) check(c);

    // The drive chooser brings a shape box, a label and a list view.
    SendMessageTimeoutA(ControlById(window, signin::ChooseDriveButton), BM_CLICK, 0, 0, SMTO_BLOCK, 5000, &result);
    ASSERT_TRUE(IsWindowVisible(ControlById(window, signin::DriveListFrame)));
    static const Case kChooserCases[] = {
        {"drive chooser frame", signin::DriveListFrame, {2, 100}, true},
        {"drive chooser title", signin::DriveListTitle, {10, 10}, true},
        {"drive list", signin::DriveList, {200, 150}, false},
    };
    for (const Case& c : kChooserCases) check(c);
}

// The message box of another process, confirmed; its text.
std::string ConfirmMessageBox(DWORD pid, std::chrono::milliseconds timeout) {
    HWND box = WaitForWindow("信息：", pid, timeout);
    if (!box) return {};
    char text[512] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return text;
}

TEST_F(StartupTest, InstallCopiesRecordsStartsTheCopyAndEnds) {
    CreateDirectoryA(kInstallFolder, nullptr);
    ASSERT_TRUE(WriteFileBytes(kInstalledExe, "an older file of the same name"));
    const std::string exe = PlaceCopy("download");
    Program& program = Start(exe);
    HWND window = SignInWindowOf(program);
    ASSERT_NE(window, nullptr);
    SendMessageA(ControlById(window, signin::InstallFolderBox), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>("C:\\QORVEX\\"));
    PostMessageA(ControlById(window, signin::InstallButton), BM_CLICK, 0, 0);
    EXPECT_EQ(program.WaitForExit(20s), std::optional<DWORD>(0));

    EXPECT_EQ(support::DigestFileText(kInstalledExe), support::DigestFileText(exe)) << "replaced";
    char recorded[MAX_PATH] = {};
    GetPrivateProfileStringA("setup", "path", "", recorded, sizeof recorded, "qorvex.ini");
    EXPECT_STREQ(recorded, kInstalledExe);
    HWND installed = WaitForWindow(kSignInCaption, 0, 15s);
    ASSERT_NE(installed, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(installed, &pid);
    EXPECT_EQ(lstrcmpiA(ProcessImagePath(pid).c_str(), kInstalledExe), 0);
    // The installed copy makes its shortcuts at its start.
    EXPECT_TRUE(PumpUntil([] { return GetFileAttributesA(StartupShortcut().c_str()) != INVALID_FILE_ATTRIBUTES; }, 10s));
    EXPECT_NE(GetFileAttributesA(DesktopShortcut().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(StartupTest, InstallIntoAFolderThatCannotBeWrittenSaysSoAndStays) {
    Program& program = Start(PlaceCopy("download"));
    HWND window = SignInWindowOf(program);
    ASSERT_NE(window, nullptr);
    // A folder below a file: it cannot be made, so the copy fails.
    const std::string blocker = sandbox_ + "\\not-a-folder";
    ASSERT_TRUE(WriteFileBytes(blocker, "a file"));
    const std::string folder = blocker + "\\QORVEX\\";
    SendMessageA(ControlById(window, signin::InstallFolderBox), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(folder.c_str()));
    PostMessageA(ControlById(window, signin::InstallButton), BM_CLICK, 0, 0);
    EXPECT_EQ(ConfirmMessageBox(program.Pid(), 15s), "安装失败！请检查硬盘是否有写入权限?");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.Running());
    EXPECT_TRUE(IsWindowVisible(ControlById(window, signin::InstallPanel)));
    char recorded[MAX_PATH] = {};
    GetPrivateProfileStringA("setup", "path", "", recorded, sizeof recorded, "qorvex.ini");
    EXPECT_STREQ(recorded, "") << "nothing recorded";
}

TEST_F(StartupTest, SignsInFromTheWindowAndUnattended) {
    testing::LoopbackServer account;
    account.Post("/api/login", [](const auto& req, auto& res) {
        const bool right = req.body == "username=operator&password=" + support::DigestText(AsBytes("secret"));
        res.set_content(right ? R"({"status":true,"data":{"info":{"id":5,"name":"demo"}}})"
                              : R"({"status":false,"msg":"wrong"})",
                        "application/json");
    });
    account.Start();
    SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", account.Url("/").c_str());
    const std::string exe = PlaceCopy("a");

    // By hand: type, press Enter in the password box.
    {
        Program& program = Start(exe);
        HWND window = SignInWindowOf(program);
        ASSERT_NE(window, nullptr);
        SendMessageA(ControlById(window, signin::UserNameBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("operator"));
        SendMessageA(ControlById(window, signin::PasswordBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("secret"));
        DWORD_PTR result = 0;
        SendMessageTimeoutA(ControlById(window, signin::PasswordBox), WM_KEYDOWN, VK_RETURN, 1, SMTO_BLOCK, 15000,
                            &result);
        HWND server = WaitForWindow("Qorvex服务器", program.Pid(), 15s);
        ASSERT_NE(server, nullptr);
        EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(server) != FALSE; }, 10s));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 10s)) << "the sign-in window closed";
        program.Kill();
    }
    const std::string settings = sandbox_ + "\\a\\config.ini";
    char user[64] = {};
    GetPrivateProfileStringA("user", "user", "", user, sizeof user, settings.c_str());
    EXPECT_STREQ(user, "operator") << "saved after the sign-in";

    // Unattended: the saved credentials sign in at once; the status window
    // stays hidden behind its notification icon.
    {
        Program& program = Start(exe, "-z");
        HWND server = WaitForWindow("Qorvex服务器", program.Pid(), 20s);
        ASSERT_NE(server, nullptr);
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(IsWindowVisible(server));
        EXPECT_EQ(FindTopLevel(kSignInCaption, program.Pid()), nullptr);
        char stored[32] = {};
        GetPrivateProfileStringA("windows", "hWnd", "", stored, sizeof stored, "Config.ini");
        EXPECT_EQ(std::string(stored), std::to_string(reinterpret_cast<INT_PTR>(server)));
    }
    SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", nullptr);
    EXPECT_EQ(account.Seen().size(), 2u);
}

}  // namespace
}  // namespace qorvex::test
