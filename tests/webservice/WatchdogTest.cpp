// The web server watchdog, cycle by cycle and as a thread, against real
// processes and the real loopback port 20061. The program's folder is the
// test executable's: its nginx\ folder is made (or not) by each test.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AssetIds.h"
#include "UiTestSupport.h"
#include "WebTestSupport.h"
#include "app/WindowLayouts.h"
#include "app/ui/Form.h"
#include "app/ui/ProcessState.h"
#include "app/ui/UiTask.h"
#include "support/win/Processes.h"
#include "webservice/LanAddress.h"
#include "webservice/WatchdogRules.h"
#include "webservice/WebServerWatchdog.h"

namespace qorvex::webservice {
namespace {

using namespace std::chrono_literals;
using app::Form;
using app::FormId;
using Cycle = Watchdog::Cycle;

constexpr char kProbeFailed[] = "检测启动WEB服务";
constexpr char kStarting[] = "正在启动WEB服务";
constexpr char kStarted[] = "启动WEB服务成功";
constexpr char kMissing[] = "启动WEB服务失败 Error文件名错误,或文件不存在";
constexpr char kGaveUp[] = "WEB服务异常,尝试重启失败.请联系客服处理。";

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::KillAllProcessesNamed(kWebServerImageName);
        nginx_ = app::RunDirectory() + "\\nginx";
        test::RemoveTree(nginx_);
        ASSERT_FALSE(test::CanConnect(kProbePort)) << "port 20061 must be free for these tests";

        for (const app::EventBinding& b : app::ProgramEventTable()) {
            if (b.event != app::FormEvent::Created) events_.push_back(b);
        }
        app::UseFormTables(app::ProgramLayouts(), events_);
        server_ = Form::Load(FormId::ServerWindow, false);
        ASSERT_NE(server_, nullptr);
        server_->Show(true);
        // As the service start leaves it.
        server_->SetPictureFromAsset(app::server::StatusPicture, IDR_RUNNING_IMAGE);
    }

    void TearDown() override {
        test::KillAllProcessesNamed(kWebServerImageName);
        test::RemoveTree(nginx_);
        if (Form* f = Form::Find(FormId::ServerWindow)) f->Close();
        test::PumpFor(20ms);
        app::UseProgramTables();
    }

    // The real web server in the program's nginx folder, serving a page.
    void PlaceWebServer() {
        CreateDirectoryA(nginx_.c_str(), nullptr);
        CreateDirectoryA((nginx_ + "\\conf").c_str(), nullptr);
        CreateDirectoryA((nginx_ + "\\html").c_str(), nullptr);
        ASSERT_TRUE(CopyFileA(test::WebServerExePath().c_str(), WebServerPath().c_str(), FALSE));
        ASSERT_TRUE(CopyFileA((test::DistConfFolder() + "\\server.ini").c_str(), (nginx_ + "\\conf\\server.ini").c_str(),
                              FALSE));
        ASSERT_TRUE(test::WriteFileBytes(nginx_ + "\\html\\index.html", "watched page"));
    }

    // The activity log's messages, without their time stamps.
    std::vector<std::string> Messages() {
        app::RunPendingUiTasks();
        return test::LogMessages(server_->Text(app::server::LogBox));
    }

    static std::ptrdiff_t Count(const std::vector<std::string>& messages, const std::string& message) {
        return std::count(messages.begin(), messages.end(), message);
    }

    // A point of the status lamp inside its disc, clear of the symbol.
    COLORREF LampPixel() {
        HWND box = server_->Control(app::server::StatusPicture);
        app::RunPendingUiTasks();
        InvalidateRect(box, nullptr, FALSE);
        UpdateWindow(box);
        test::PumpFor(20ms);
        HDC dc = GetDC(box);
        const COLORREF c = GetPixel(dc, 4, 13);
        ReleaseDC(box, dc);
        return c;
    }
    static bool IsGreen(COLORREF c) { return GetGValue(c) > 120 && GetRValue(c) < 100; }
    static bool IsRed(COLORREF c) { return GetRValue(c) > 150 && GetGValue(c) < 120; }

    std::string nginx_;
    std::vector<app::EventBinding> events_;
    Form* server_ = nullptr;
};

TEST_F(WatchdogTest, ServerAlreadyAnsweringLogsNothing) {
    test::Listener answering(kProbePort, test::Listener::Mode::Answering);
    ASSERT_TRUE(answering.Listening());
    Watchdog watchdog(ProgramWatchdogSetup());
    for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
    EXPECT_EQ(watchdog.Attempts(), 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(WatchdogTest, NothingAnsweringStartsTheServerAndAttemptsAreNeverReset) {
    PlaceWebServer();
    Watchdog watchdog(ProgramWatchdogSetup());
    EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
    EXPECT_EQ(watchdog.Attempts(), 1);
    EXPECT_EQ(Messages(), (std::vector<std::string>{kProbeFailed, kStarting, kStarted}));

    // Started hidden from its own folder: it serves the web root beside it.
    ASSERT_TRUE(test::WaitFor([] { return test::CanConnect(kProbePort); }, 15s));
    const auto reply = test::Fetch(kProbePort, "/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "watched page");

    // Answering: nothing to do, nothing logged.
    EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
    EXPECT_EQ(watchdog.Attempts(), 1);
    EXPECT_EQ(Messages().size(), 3u);

    // Ended from outside: the next cycle brings it back, and counts on.
    test::KillAllProcessesNamed(kWebServerImageName);
    ASSERT_FALSE(test::CanConnect(kProbePort));
    EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
    EXPECT_EQ(watchdog.Attempts(), 2);
    EXPECT_EQ(Messages(), (std::vector<std::string>{kProbeFailed, kStarting, kStarted, kProbeFailed, kStarting, kStarted}));
    EXPECT_TRUE(test::WaitFor([] { return test::CanConnect(kProbePort); }, 15s));
}

// A server that takes connections but never answers (hung, or something
// else holding the port) is down for the watchdog once two probes in a row
// got no status line: it is restarted the usual way, well within 30 s of
// the first probe. A busy server that answers is never restarted.
TEST_F(WatchdogTest, AServerThatNeverAnswersIsRestartedAndABusyOneIsNot) {
    PlaceWebServer();
    Watchdog watchdog(ProgramWatchdogSetup());
    {
        test::Listener silent(kProbePort);
        ASSERT_TRUE(silent.Listening());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
        EXPECT_EQ(watchdog.Attempts(), 0) << "one silence may be a moment of load";
        EXPECT_EQ(Messages(), std::vector<std::string>{});
        EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(watchdog.Attempts(), 1);
        EXPECT_EQ(Messages(), (std::vector<std::string>{kProbeFailed, kStarting, kStarted}));
        // Two probes of 10 s and the pause between two cycles.
        EXPECT_LE(took + WatchdogSetup().pause, 30s);
    }
    // The copy started while the port was held could not take it; the next
    // cycle finds nothing there and starts one that serves.
    test::KillAllProcessesNamed(kWebServerImageName);
    EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
    ASSERT_TRUE(test::WaitFor([] { return test::Fetch(kProbePort, "/").has_value(); }, 15s));

    // Busy: eight addresses hold 64 idle connections each, a ninth keeps
    // asking. The probe goes through 127.0.0.1's reserve and is answered.
    std::vector<win::UniqueSocket> held;
    for (int host = 2; host <= 9; ++host) {
        for (int i = 0; i < 64; ++i) held.push_back(test::OpenConnection(kProbePort, "127.0.0.1", "127.0.0." + std::to_string(host)));
    }
    const int attempts = watchdog.Attempts();
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_EQ(ProbeWebServer(), Probe::Answered);
        EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
    }
    EXPECT_EQ(watchdog.Attempts(), attempts);
}

TEST_F(WatchdogTest, MissingExecutableLogsTheShellError) {
    static const struct {
        const char* name;
        bool folder;
    } kCases[] = {
        {"nginx folder without the executable", true},
        {"no nginx folder at all", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::RemoveTree(nginx_);
        if (c.folder) CreateDirectoryA(nginx_.c_str(), nullptr);
        server_->SetText(app::server::LogBox, "");
        Watchdog watchdog(ProgramWatchdogSetup());
        EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
        EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
        EXPECT_EQ(watchdog.Attempts(), 2);
        EXPECT_EQ(Messages(), (std::vector<std::string>{kProbeFailed, kStarting, kMissing, kProbeFailed, kStarting,
                                                        kMissing}));
    }
}

TEST_F(WatchdogTest, UpToTenRunningCopiesAreEndedBeforeEachStart) {
    // Copies that never answer, under the server's name in either case.
    const std::string sandbox = test::MakeSandbox("copies");
    std::vector<test::Program> copies;
    for (int i = 0; i < 12; ++i) {
        const std::string folder = sandbox + "\\c" + std::to_string(i);
        CreateDirectoryA(folder.c_str(), nullptr);
        const std::string exe = folder + (i % 2 ? "\\zut_NGINX.EXE" : "\\ZUT_nginx.exe");
        ASSERT_TRUE(CopyFileA(test::HelperExePath().c_str(), exe.c_str(), FALSE));
        copies.emplace_back(exe);
        ASSERT_TRUE(copies.back().Running());
        ASSERT_TRUE(WaitUntilHelperStarted(copies.back()));
    }
    ASSERT_EQ(test::CountProcessesNamed(kWebServerImageName), 12);
    auto running = [&] {
        return std::count_if(copies.begin(), copies.end(), [](const test::Program& p) { return p.Running(); });
    };

    Watchdog watchdog(ProgramWatchdogSetup());
    EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
    EXPECT_EQ(running(), 2) << "ten kill passes end ten copies";
    EXPECT_EQ(watchdog.RunCycle(), Cycle::Continue);
    EXPECT_EQ(running(), 0);

    // With no copy left a pass finds nothing to end.
    EXPECT_EQ(FindProcessIdByName(kWebServerImageName), 0u);
    EXPECT_FALSE(TerminateProcessByName(kWebServerImageName));
    EXPECT_FALSE(TerminateProcessById(0));
    copies.clear();
    test::RemoveTree(sandbox);
}

// A kill pass reads ids from a snapshot, and the id of a copy that ends in
// the meantime soon belongs to another program. The name is checked on the
// process itself before it is ended: another program under the id is never
// touched, a copy of the server under any case of its name is.
TEST(KillByName, AnIdThatNowNamesAnotherProgramIsNeverEnded) {
    const std::string sandbox = test::MakeSandbox("kill-by-name");
    const std::string other = sandbox + "\\other.exe";
    const std::string server = sandbox + "\\zut_NGINX.exe";
    ASSERT_TRUE(CopyFileA(test::HelperExePath().c_str(), other.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(test::HelperExePath().c_str(), server.c_str(), FALSE));
    test::Program otherProgram(other), serverCopy(server);
    ASSERT_TRUE(WaitUntilHelperStarted(otherProgram));
    ASSERT_TRUE(WaitUntilHelperStarted(serverCopy));

    EXPECT_FALSE(win::TerminateProcessNamed(otherProgram.Pid(), kWebServerImageName, 0, 5000));
    EXPECT_TRUE(otherProgram.Running());
    EXPECT_TRUE(win::TerminateProcessNamed(serverCopy.Pid(), kWebServerImageName, 0, 5000));
    EXPECT_FALSE(serverCopy.Running());

    otherProgram.Kill();
    test::RemoveTree(sandbox);
}

TEST_F(WatchdogTest, GivesUpAfterThe101stRestartEvenWhenTheProbeSucceeds) {
    Watchdog watchdog(ProgramWatchdogSetup());
    for (int restart = 1; restart <= 101; ++restart) {
        ASSERT_EQ(watchdog.RunCycle(), Cycle::Continue);
        ASSERT_EQ(watchdog.Attempts(), restart);
    }
    EXPECT_TRUE(IsGreen(LampPixel()));

    test::Listener answering(kProbePort, test::Listener::Mode::Answering);
    ASSERT_TRUE(answering.Listening());
    EXPECT_EQ(watchdog.RunCycle(), Cycle::GaveUp);
    EXPECT_EQ(watchdog.Attempts(), 101);

    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(Count(messages, kStarting), 101);
    EXPECT_EQ(Count(messages, kProbeFailed), 101) << "the last probe found the listener";
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kGaveUp);
    EXPECT_TRUE(IsRed(LampPixel())) << "the stopped lamp";
}

TEST_F(WatchdogTest, ThreadRoutineEndsByItselfAfterGivingUp) {
    WatchdogSetup setup = ProgramWatchdogSetup();
    setup.pause = 1ms;
    std::atomic<bool> ended{false};
    std::thread thread([&] {
        RunWebServerWatchdog(setup);
        ended = true;
    });
    const bool endedInTime = test::PumpUntil([&] { return ended.load(); }, 120s);
    if (!endedInTime) {
        thread.detach();  // it ends with the process
        FAIL() << "the watchdog did not give up";
    }
    thread.join();

    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(Count(messages, kStarting), 101);
    EXPECT_EQ(Count(messages, kMissing), 101);
    EXPECT_EQ(Count(messages, kProbeFailed), 102);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kGaveUp);
    EXPECT_TRUE(IsRed(LampPixel()));
}

TEST(ShellExecuteErrorText, TheWholeTable) {
    static const struct {
        std::int64_t code;
        const char* text;
    } kCases[] = {
        {0, "内存不足"},
        {2, "文件名错误,或文件不存在"},
        {3, "路径名错误"},
        {11, "EXE 文件无效"},
        {26, "发生共享错误"},
        {27, "文件名不完全或无效"},
        {28, "超时"},
        {29, "DDE 事务失败"},
        {31, "没有相关联的应用程序"},
        // SE_ERR_ACCESSDENIED, SE_ERR_OOM, SE_ERR_DDEBUSY, SE_ERR_DLLNOTFOUND
        // and anything else: the number.
        {5, "5"},
        {8, "8"},
        {30, "30"},
        {32, "32"},
        {1, "1"},
        {-3, "-3"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ShellExecuteErrorText(c.code), c.text);
    }
}

TEST(LanAddress, ReadsThePlatformTable) {
    test::EnsureWinsock();
    const std::vector<std::string> addresses = ListLocalAddresses();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        in_addr parsed = {};
        parsed.s_addr = inet_addr(address.c_str());
        EXPECT_NE(parsed.s_addr, INADDR_NONE);
        EXPECT_EQ(inet_ntoa(parsed), address) << "dotted decimal without leading zeros";
    }
    const std::string lan = FindLanAddress();
    if (!lan.empty()) {
        EXPECT_EQ(lan.rfind("192.168", 0), 0u);
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), lan), addresses.end());
    }
}

}  // namespace
}  // namespace qorvex::webservice
