// The operator's journey with the real program under Wine: installing it,
// signing in with the demo accounts, the service running and keeping itself
// current. Each test sets up what it starts from, so any one runs alone.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "ProgramDriver.h"
#include "UiTestSupport.h"
#include "app/CredentialStore.h"
#include "app/WindowLayouts.h"
#include "support/Digest.h"
#include "support/win/Processes.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;
namespace signin = app::signin;
namespace server = app::server;

// Tests share one account service process and one content-server base for the whole suite, while
// each test gets an empty sandbox and a cleared install. Every program a test starts is kept in
// programs_ until the fixture is destroyed.
class JourneyTest : public ::testing::Test {
protected:
    // Runs once before any test. It starts the demo account service, waits for the service to
    // write its port to a file, then sets the environment variables that later-started programs
    // inherit: the account service, the content server and the chart script.
    static void SetUpTestSuite() {
        // The demo account service, beside the program under Wine.
        const std::string portFile = TempFolder() + "qorvex-e2e-account.port";
        // Removes any port file left from an earlier run, so the polling loop below cannot read a
        // stale port before the new service writes its own.
        DeleteFileA(portFile.c_str());
        const std::string qr = FromLinuxPath(QORVEX_E2E_CONTENT) + "\\qr.png";
        // Writes a generated 200 by 200 solid PNG, which the service is given as the QR image for
        // the QR account test.
        WriteFileBytes(qr, SolidPng(200, 200, 20, 20, 20));
        // Allocated on the heap and held in a static member because it must live across every test
        // in the suite; TearDownTestSuite deletes it.
        account_ = new Program(StartProgram(FromLinuxPath(QORVEX_ACCOUNT_SERVICE_EXE),
                                            "--port-file \"" + portFile + "\" --qr-png \"" + qr + "\""));
        std::string port;
        for (int i = 0; i < 200 && port.empty(); ++i) {
            port = FileText(portFile);
            if (port.empty()) std::this_thread::sleep_for(50ms);
        }
        while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
        // The content server's port file is read once, without polling, and is trimmed of trailing
        // line ends in the same way as the account port.
        std::string contentPort = FileText(FromLinuxPath(QORVEX_E2E_CONTENT) + "\\port");
        while (!contentPort.empty() && (contentPort.back() == '\n' || contentPort.back() == '\r')) contentPort.pop_back();
        contentBase_ = "http://127.0.0.1:" + contentPort;
        SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", ("http://127.0.0.1:" + port + "/").c_str());
        SetEnvironmentVariableA("QORVEX_CONTENT_SERVER_BASE", contentBase_.c_str());
        SetEnvironmentVariableA("QORVEX_CHART_SCRIPT_URL",
                                (contentBase_ + "/gallery/vendors/echarts/echarts-all-3.js").c_str());
    }
    // Runs after the last test. It deletes the shared service object and nulls the pointer, so
    // nothing refers to the deleted Program.
    static void TearDownTestSuite() {
        delete account_;
        account_ = nullptr;
    }

    // Ends any running program and what it left, then forgets any installation, so every test
    // starts from the same state and can run alone. TearDown repeats both steps, so a failed test
    // does not leak state into the next one.
    void SetUp() override {
        ASSERT_FALSE(contentBase_.empty());
        EndProgramAndWhatItLeft();
        ForgetInstallation();
        sandbox_ = EmptyTempFolder("qorvex-e2e");
    }
    void TearDown() override {
        EndProgramAndWhatItLeft();
        ForgetInstallation();
        RemoveTree(sandbox_);
    }


    // The program as an installed copy: nothing but its executable in
    // C:\QORVEX, recorded as installed; it fetches the rest itself.
    static void InstallByHand() {
        // CreateDirectoryA simply fails if the folder already exists; its result is ignored, and
        // the copy below is what gets asserted.
        CreateDirectoryA(kInstallFolder, nullptr);
        ASSERT_TRUE(CopyFileA(ServerExePath().c_str(), kInstalledExe, FALSE));
        // A bare file name given to WritePrivateProfileStringA is resolved in the Windows
        // directory. So this records the installed path in a system-wide qorvex.ini under the
        // setup section.
        WritePrivateProfileStringA("setup", "path", kInstalledExe, "qorvex.ini");
    }

    // Returns a reference into programs_. The reference stays valid after later starts because the
    // vector holds unique_ptrs: growth moves the pointers, never the Program objects.
    Program& Start(const std::string& exe, const std::string& arguments = "") {
        programs_.push_back(std::make_unique<Program>(StartProgram(exe, arguments)));
        return *programs_.back();
    }

    // Types into the sign-in window and presses Enter in the password box,
    // once the start-up sequence is over (it fills the boxes itself; its last
    // step from the install folder writes the Startup shortcut).
    static void SignInByHand(HWND window, const char* user, const char* password) {
        // Waits up to 15 s for the Startup shortcut. The PumpUntil result is ignored, so a missing
        // shortcut only delays the typing and does not fail the test.
        PumpUntil([] {
            return GetFileAttributesA((SpecialFolder(0x18) + "\\Qorvex服务器.lnk").c_str()) != INVALID_FILE_ATTRIBUTES;
        }, 15s);
        DWORD_PTR result = 0;
        // With SMTO_BLOCK this returns only once the window's thread has handled WM_NULL, or after
        // 10 s. So the text set below lands after anything the start-up sequence queued for the
        // boxes.
        SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_BLOCK, 10000, &result);
        SendMessageA(ControlById(window, signin::UserNameBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(user));
        SendMessageA(ControlById(window, signin::PasswordBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(password));
        // Posted rather than sent, so the Enter key is handled in the window's own message loop as
        // a typed key and the test does not wait on the sign-in work. An lParam of 1 is a repeat
        // count of one.
        PostMessageA(ControlById(window, signin::PasswordBox), WM_KEYDOWN, VK_RETURN, 1);
    }

    // Returns the server window's whole log text. The tests below poll it for the progress lines
    // the program writes.
    static std::string LogText(HWND serverWindow) { return ControlText(ControlById(serverWindow, server::LogBox)); }

    // Shared by every test in the suite; set in SetUpTestSuite and deleted in TearDownTestSuite.
    static inline Program* account_ = nullptr;
    // Set once in SetUpTestSuite; SetUp asserts it is not empty before each test.
    static inline std::string contentBase_;
    std::string sandbox_;
    std::vector<std::unique_ptr<Program>> programs_;
};

// Starts from a download folder whose name is not ASCII, so installing from such a path is
// covered.
TEST_F(JourneyTest, FirstStartFromADownloadFolderInstallsAndHandsOver) {
    const std::string download = sandbox_ + "\\下载";
    CreateDirectoryA(download.c_str(), nullptr);
    const std::string exe = download + "\\qorvex_server.exe";
    ASSERT_TRUE(CopyFileA(ServerExePath().c_str(), exe.c_str(), FALSE));

    Program& first = Start(exe);
    HWND window = WaitForWindow(kSignInCaption, first.Pid(), 20s);
    ASSERT_NE(window, nullptr);
    // Waits up to 10 s for the install panel to become visible on the sign-in window.
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(ControlById(window, signin::InstallPanel)) != FALSE; }, 10s));
    const std::string proposed = ControlText(ControlById(window, signin::InstallFolderBox));
    // substr(1) drops the drive letter, so the check holds on whichever root drive is proposed;
    // for example, "Z:\QORVEX\" becomes ":\QORVEX\".
    EXPECT_EQ(proposed.substr(1), ":\\QORVEX\\");
    // The operator picks C: (the proposal here is the host's root drive).
    SendMessageA(ControlById(window, signin::InstallFolderBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("C:\\QORVEX\\"));
    PostMessageA(ControlById(window, signin::InstallButton), BM_CLICK, 0, 0);
    // The first copy must exit with code 0 within 20 s once install is clicked.
    EXPECT_EQ(first.WaitForExit(20s), std::optional<DWORD>(0));

    // The installed copy runs as a new process, so its window is searched for without the first
    // copy's pid. The copy is then identified by its image path.
    HWND installed = WaitForWindow(kSignInCaption, 0, 20s);
    ASSERT_NE(installed, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(installed, &pid);
    EXPECT_EQ(lstrcmpiA(ProcessImagePath(pid).c_str(), kInstalledExe), 0);
    EXPECT_TRUE(PumpUntil([] {
        return GetFileAttributesA((SpecialFolder(0x18) + "\\Qorvex服务器.lnk").c_str()) != INVALID_FILE_ATTRIBUTES;
    }, 10s));
    EXPECT_NE(GetFileAttributesA((SpecialFolder(0x10) + "\\Qorvex服务器.lnk").c_str()), INVALID_FILE_ATTRIBUTES);

    // A later start from the download folder hands over to the installed copy.
    Program& again = Start(exe);
    // A second start from the download folder must exit with 0 within 20 s, having handed over to
    // the installed copy.
    EXPECT_EQ(again.WaitForExit(20s), std::optional<DWORD>(0));
}

TEST_F(JourneyTest, DemoAccountSignsInAndTheCafeServerRuns) {
    InstallByHand();
    Program& program = Start(kInstalledExe);
    HWND window = WaitForWindow(kSignInCaption, program.Pid(), 20s);
    ASSERT_NE(window, nullptr);
    SignInByHand(window, "demo", "demo123");

    HWND status = WaitForWindow(kServerCaption, program.Pid(), 30s);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(status) != FALSE; }, 10s));
    // The label must show the exact café name the demo account service returns for the demo
    // account.
    EXPECT_EQ(ControlText(ControlById(status, server::BarNameLabel)), "星河网咖（演示店）");

    // The service: the web server started by the watchdog, the client
    // package fetched, the café id where the pages read it.
    ASSERT_TRUE(PumpUntil([&] { return LogText(status).find("已更新了") != std::string::npos; }, 60s))
        << LogText(status);
    EXPECT_TRUE(PumpUntil([&] { return LogText(status).find("启动WEB服务成功") != std::string::npos; }, 30s));
    const std::string log = LogText(status);
    // The start-up-finished line must come before the web-service check line. If the first line is
    // missing, find returns npos, the largest size_t value, and the check fails.
    EXPECT_LT(log.find("启动完毕"), log.find("检测启动WEB服务"));

    // A 5 s connection timeout keeps each try short, so several tries fit in the 30 s polling
    // window.
    httplib::Client web("127.0.0.1", 20061);
    web.set_connection_timeout(5);
    std::string page;
    EXPECT_TRUE(PumpUntil([&] {
        auto reply = web.Get("/");
        // page is filled only from a 200 reply, so an error reply or an empty body keeps the loop
        // polling.
        if (reply && reply->status == 200) page = reply->body;
        return !page.empty();
    }, 30s)) << LogText(status);
    EXPECT_NE(page.find("config.ini"), std::string::npos) << "the demo page, fetched by the program folder sync";
    auto config = web.Get("/config.ini");
    ASSERT_TRUE(config);
    // config.ini, served from the web root, must carry the café id.
    EXPECT_NE(config->body.find("id=10086"), std::string::npos);

    const std::string webRoot = std::string(kInstallFolder) + "\\nginx\\html\\";
    const std::string list = FileText(FromLinuxPath(QORVEX_E2E_CONTENT) + "\\root\\md5.txt");
    // The web root's md5.txt must equal the content server's list byte for byte.
    EXPECT_TRUE(PumpUntil([&] { return FileText(webRoot + "md5.txt") == list; }, 10s)) << "the list is kept";
    EXPECT_NE(GetFileAttributesA((webRoot + "md5data").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA((std::string(kInstallFolder) + "\\客户端\\ip.ini").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA((std::string(kInstallFolder) + "\\客户端\\qorvex.exe").c_str()), INVALID_FILE_ATTRIBUTES);

    // The web server killed: the watchdog has it back within a cycle or two.
    const std::size_t starts = [&] {
        std::size_t n = 0;
        // Counts matches by resuming one byte past each hit; for example, two start lines in the
        // log give n = 2.
        for (std::size_t at = 0; (at = LogText(status).find("正在启动WEB服务", at)) != std::string::npos; ++at) ++n;
        return n;
    }();
    // Kills every process with the web server's image name, standing in for a crash of the web
    // server.
    win::TerminateProcessesNamed("ZUT_nginx.exe", 1, 5000);
    // Waits for the count to rise above the one taken before the kill, which shows a fresh start
    // attempt. Log lines written before the kill cannot satisfy this check.
    EXPECT_TRUE(PumpUntil([&] {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = LogText(status).find("正在启动WEB服务", at)) != std::string::npos; ++at) ++n;
        return n > starts;
    }, 15s));
    // The restarted web server must answer "/" with 200 again within 15 s.
    EXPECT_TRUE(PumpUntil([&] {
        auto reply = web.Get("/");
        return reply && reply->status == 200;
    }, 15s));
}

TEST_F(JourneyTest, WrongPasswordShowsTheMessageAndTheButtonComesBack) {
    InstallByHand();
    Program& program = Start(kInstalledExe);
    HWND window = WaitForWindow(kSignInCaption, program.Pid(), 20s);
    ASSERT_NE(window, nullptr);
    SignInByHand(window, "demo", "wrong");
    // The message box is found by its caption and must belong to this program's process.
    HWND box = WaitForWindow("信息：", program.Pid(), 20s);
    ASSERT_NE(box, nullptr);
    char text[256] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    EXPECT_STREQ(text, "用户名或密码错误");
    // Posting IDOK dismisses the box. The sign-in button must then become enabled again, and no
    // server window may appear.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowEnabled(ControlById(window, signin::SignInButton)) != FALSE; }, 10s));
    EXPECT_EQ(FindTopLevel(kServerCaption, program.Pid()), nullptr);
}

TEST_F(JourneyTest, QrAccountBindsThenSignsIn) {
    InstallByHand();
    Program& program = Start(kInstalledExe);
    HWND window = WaitForWindow(kSignInCaption, program.Pid(), 20s);
    ASSERT_NE(window, nullptr);
    SignInByHand(window, "qrdemo", "demo123");
    // The binding dialog: the program's window without a caption.
    HWND dialog = nullptr;
    PumpUntil([&] {
        HWND candidate = nullptr;
        // Walks every top-level window of class QorvexForm with an empty caption and keeps the
        // last visible one owned by this program. The ASSERT below, not PumpUntil's result,
        // decides failure.
        while ((candidate = FindWindowExA(nullptr, candidate, "QorvexForm", "")) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(candidate, &pid);
            if (pid == program.Pid() && IsWindowVisible(candidate)) dialog = candidate;
        }
        return dialog != nullptr;
    }, 20s);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(IsWindowVisible(ControlById(dialog, app::qrbinding::QrPictureBox)));
    // Clicking the bound button stands in for the user confirming the binding. The server window
    // must then show the QR account's café name.
    PostMessageA(ControlById(dialog, app::qrbinding::BoundButton), BM_CLICK, 0, 0);
    HWND status = WaitForWindow(kServerCaption, program.Pid(), 30s);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(PumpUntil([&] {
        return ControlText(ControlById(status, server::BarNameLabel)) == "云端网吧（二维码演示）";
    }, 10s));
}

TEST_F(JourneyTest, UnattendedStartSignsInHiddenAndASecondStartShowsIt) {
    InstallByHand();
    const std::string settings = std::string(kInstallFolder) + "\\config.ini";
    WritePrivateProfileStringA("user", "user", "demo", settings.c_str());
    // The password is stored sealed by app::SealPassword, so the -z start below can sign in with
    // no one typing.
    WritePrivateProfileStringA("user", "pass", app::SealPassword("demo123").c_str(), settings.c_str());

    Program& program = Start(kInstalledExe, "-z");
    HWND status = WaitForWindow(kServerCaption, program.Pid(), 30s);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(PumpUntil([&] {
        return ControlText(ControlById(status, server::BarNameLabel)) == "星河网咖（演示店）";
    }, 15s));
    // An unattended start keeps the status window hidden, and the sign-in window must go away.
    EXPECT_FALSE(IsWindowVisible(status));
    EXPECT_TRUE(PumpUntil([&] { return FindTopLevel(kSignInCaption, program.Pid()) == nullptr; }, 10s));

    Program& second = Start(kInstalledExe);
    // A second start must exit with 0, and the hidden status window of the first copy must become
    // visible.
    EXPECT_EQ(second.WaitForExit(20s), std::optional<DWORD>(0));
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(status) != FALSE; }, 5s)) << "the window came forward";
}

TEST_F(JourneyTest, NewVersionPublishedReplacesTheRunningProgram) {
    InstallByHand();
    // A new build: the same program with bytes appended, so its digest differs.
    std::string build = ReadFileBytes(ServerExePath()).value_or("");
    ASSERT_FALSE(build.empty());
    // The two-argument string constructor keeps the embedded NULs, giving 21 bytes. A plain char
    // pointer would stop at the first NUL.
    build += std::string("\0qorvex next version\0", 21);
    const std::string digest = support::DigestText(AsBytes(build));
    const std::string content = FromLinuxPath(QORVEX_E2E_CONTENT) + "\\root";
    const std::string listPath = content + "\\md5_server.txt";
    const std::string list = FileText(listPath);
    // The new build is stored under its digest name, and a line mapping that digest to the
    // executable is appended to the server list.
    ASSERT_TRUE(WriteFileBytes(content + "\\md5data\\" + digest + ".dat", build));
    ASSERT_TRUE(WriteFileBytes(listPath, list + digest + "=\\qorvex_server.exe\r\n"));

    Program& program = Start(kInstalledExe);
    // The program folder sync runs at once from the install folder: the
    // running copy swaps itself for the new one and ends.
    EXPECT_TRUE(program.WaitForExit(60s).has_value());
    EXPECT_TRUE(PumpUntil([&] { return DigestOfFile(kInstalledExe) == digest; }, 20s));
    // temp.bak must still exist after the swap.
    EXPECT_NE(GetFileAttributesA((std::string(kInstallFolder) + "\\temp.bak").c_str()), INVALID_FILE_ATTRIBUTES);
    HWND window = WaitForWindow(kSignInCaption, 0, 30s);
    ASSERT_NE(window, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    EXPECT_EQ(lstrcmpiA(ProcessImagePath(pid).c_str(), kInstalledExe), 0) << "the new version runs";

    // Puts the original list back and removes the published build, so later tests see the content
    // server as it was.
    ASSERT_TRUE(WriteFileBytes(listPath, list));
    DeleteFileA((content + "\\md5data\\" + digest + ".dat").c_str());
}

}  // namespace
}  // namespace qorvex::test
