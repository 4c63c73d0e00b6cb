// The service start of the real program: a copy signs in against an account
// API served by this test, loads ServerWindow and starts the web service in
// its own folder. Looked at from outside, as an operator would.
#include <httplib.h>

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "ProgramDriver.h"
#include "UiTestSupport.h"
#include "WebTestSupport.h"
#include "app/CredentialStore.h"
#include "app/WindowLayouts.h"
#include "app/ui/AppConfig.h"
#include "support/win/Files.h"
#include "webservice/LanAddress.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;

constexpr char kProgramName[] = "qorvex_server.exe";
constexpr char kWebServerName[] = "ZUT_nginx.exe";
constexpr int kWebPort = 20061;

constexpr char kStartedUp[] = "启动完毕";
constexpr char kProbeFailed[] = "检测启动WEB服务";
constexpr char kStarting[] = "正在启动WEB服务";
constexpr char kStarted[] = "启动WEB服务成功";

// The .ini handler the shell runs while these tests are on: the helper,
// which writes down the file it was asked to open (and does nothing at all
// once the test has ended, should the setting outlive it).
constexpr char kIniProgId[] = "QorvexTest.IniFile";

std::string KeyDefault(HKEY root, const std::string& path) {
    char value[256] = {};
    DWORD size = sizeof value;
    if (RegGetValueA(root, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return {};
    return value;
}

void SetKeyDefault(HKEY root, const std::string& path, const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

// The log box's messages, without their time stamps.
std::vector<std::string> LogMessages(HWND serverWindow) {
    return test::LogMessages(ControlText(ControlById(serverWindow, app::server::LogBox)));
}

std::ptrdiff_t Count(const std::vector<std::string>& messages, const std::string& message) {
    return std::count(messages.begin(), messages.end(), message);
}

std::ptrdiff_t IndexOf(const std::vector<std::string>& messages, const std::string& message) {
    const auto it = std::find(messages.begin(), messages.end(), message);
    return it == messages.end() ? -1 : it - messages.begin();
}

// True when the window has a notification icon: modifying nothing about it
// succeeds only for an icon that exists.
bool HasTrayIcon(HWND window) {
    NOTIFYICONDATAA nid = {};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = 100;
    return Shell_NotifyIconA(NIM_MODIFY, &nid) != FALSE;
}

DWORD WebServerProcessId() {
    const std::vector<DWORD> pids = ProcessIdsNamed(kWebServerName);
    return pids.empty() ? 0 : pids.front();
}

class ServiceStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        KillAllProcessesNamed(kProgramName);
        KillAllProcessesNamed(kWebServerName);
        ASSERT_FALSE(CanConnect(kWebPort)) << "port 20061 must be free for these tests";
        ResetMachineSettings();

        sandbox_ = MakeSandbox("service");
        app_ = sandbox_ + "\\app";
        CreateDirectoryA(app_.c_str(), nullptr);
        exe_ = app_ + "\\" + kProgramName;
        ASSERT_TRUE(CopyFileA(ServerExePath().c_str(), exe_.c_str(), FALSE));
        // The web server the program keeps alive, with a page in its root.
        const std::string nginx = app_ + "\\nginx";
        CreateDirectoryA(nginx.c_str(), nullptr);
        CreateDirectoryA((nginx + "\\conf").c_str(), nullptr);
        CreateDirectoryA((nginx + "\\html").c_str(), nullptr);
        ASSERT_TRUE(CopyFileA(WebServerExePath().c_str(), (nginx + "\\" + kWebServerName).c_str(), FALSE));
        ASSERT_TRUE(CopyFileA((DistConfFolder() + "\\server.ini").c_str(), (nginx + "\\conf\\server.ini").c_str(), FALSE));
        ASSERT_TRUE(WriteFileBytes(nginx + "\\html\\index.html", "cafe start page"));
        // Saved credentials, as a first sign-in leaves them.
        WritePrivateProfileStringA("user", "user", "cafe", (app_ + "\\config.ini").c_str());
        WritePrivateProfileStringA("user", "pass", app::SealPassword("secret").c_str(), (app_ + "\\config.ini").c_str());

        // The account API: every sign-in succeeds with a café profile.
        accountApi_.Post("/api/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"status":true,"msg":"","code":"","data":{"info":{"id":1001,"name":"Cafe"}}})",
                            "application/json; charset=utf-8");
        });
        const int apiPort = accountApi_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(apiPort, 0);
        apiThread_ = std::thread([this] { accountApi_.listen_after_bind(); });

        // What children inherit: their own lock folder, the local account
        // API, a content server that refuses at once, the shell's record.
        lockFolder_ = sandbox_ + "\\tmp";
        CreateDirectoryA(lockFolder_.c_str(), nullptr);
        record_ = sandbox_ + "\\shell-opened.txt";
        for (const char* name : {"TEMP", "TMP", "QORVEX_ACCOUNT_API_BASE", "QORVEX_CONTENT_SERVER_BASE",
                                 "QORVEX_TEST_RECORD"}) {
            saved_.emplace_back(name, app::EnvironmentText(name));
        }
        SetEnvironmentVariableA("TEMP", lockFolder_.c_str());
        SetEnvironmentVariableA("TMP", lockFolder_.c_str());
        SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE",
                                ("http://127.0.0.1:" + std::to_string(apiPort) + "/").c_str());
        SetEnvironmentVariableA("QORVEX_CONTENT_SERVER_BASE", ("http://127.0.0.1:" + std::to_string(FreePort())).c_str());
        SetEnvironmentVariableA("QORVEX_TEST_RECORD", record_.c_str());

        // Wine's shell does not look at the user's own classes: the
        // machine's are changed, and put back afterwards.
        savedIniClass_ = KeyDefault(HKEY_CLASSES_ROOT, ".ini");
        if (savedIniClass_.empty() || savedIniClass_ == kIniProgId) savedIniClass_ = "inifile";
        SetKeyDefault(HKEY_CLASSES_ROOT, std::string(kIniProgId) + "\\shell\\open\\command",
                      "\"" + HelperExePath() + "\" --record \"%1\"");
        SetKeyDefault(HKEY_CLASSES_ROOT, ".ini", kIniProgId);
    }

    void TearDown() override {
        programs_.clear();
        KillAllProcessesNamed(kProgramName);
        KillAllProcessesNamed(kWebServerName);
        accountApi_.stop();
        if (apiThread_.joinable()) apiThread_.join();
        for (const auto& [name, value] : saved_) SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
        SetKeyDefault(HKEY_CLASSES_ROOT, ".ini", savedIniClass_);
        RegDeleteTreeA(HKEY_CLASSES_ROOT, kIniProgId);
        ResetMachineSettings();
        RemoveTree(sandbox_);
    }

    static void ResetMachineSettings() {
        char windows[MAX_PATH] = {};
        GetWindowsDirectoryA(windows, MAX_PATH);
        WritePrivateProfileStringA("windows", nullptr, nullptr, "Config.ini");
        DeleteFileA((std::string(windows) + "\\qorvex.ini").c_str());
    }

    Program& Start(const std::string& arguments) {
        programs_.push_back(std::make_unique<Program>(StartProgram(exe_, arguments)));
        EXPECT_NE(programs_.back()->Pid(), 0u);
        return *programs_.back();
    }

    // ServerWindow of the program, once its log holds the message.
    HWND WaitForLog(const Program& program, const std::string& message, std::ptrdiff_t times = 1) {
        HWND window = WaitForWindow(kServerCaption, program.Pid(), 60s);
        if (!window) return nullptr;
        WaitFor([&] { return Count(LogMessages(window), message) >= times; }, 60s);
        return window;
    }

    std::string StoredWindow() {
        char stored[32] = {};
        GetPrivateProfileStringA("windows", "hWnd", "", stored, sizeof stored, "Config.ini");
        return stored;
    }

    httplib::Server accountApi_;
    std::thread apiThread_;
    std::string sandbox_, app_, exe_, lockFolder_, record_, savedIniClass_;
    std::vector<std::pair<const char*, std::string>> saved_;
    std::vector<std::unique_ptr<Program>> programs_;
};

TEST_F(ServiceStartTest, AutomaticStartRecordsTheServerAndKeepsTheWebServerAlive) {
    Program& program = Start("-z");
    HWND window = WaitForLog(program, kStarted);
    ASSERT_NE(window, nullptr);

    // The start-up line first, then the watchdog's first start.
    const std::vector<std::string> messages = LogMessages(window);
    const std::ptrdiff_t startedUp = IndexOf(messages, kStartedUp);
    ASSERT_GE(startedUp, 0);
    const std::ptrdiff_t probe = IndexOf(messages, kProbeFailed);
    const std::ptrdiff_t starting = IndexOf(messages, kStarting);
    const std::ptrdiff_t started = IndexOf(messages, kStarted);
    EXPECT_LT(startedUp, probe);
    EXPECT_LT(probe, starting);
    EXPECT_LT(starting, started);

    // Only the notification icon shows; later instances find this window.
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(HasTrayIcon(window));
    EXPECT_EQ(StoredWindow(), std::to_string(reinterpret_cast<INT_PTR>(window)));

    for (const char* folder : {"\\客户端", "\\nginx", "\\nginx\\logs", "\\nginx\\temp", "\\nginx\\temp\\client_body_temp",
                               "\\nginx\\temp\\fastcgi_temp", "\\nginx\\temp\\proxy_temp", "\\nginx\\temp\\scgi_temp",
                               "\\nginx\\temp\\uwsgi_temp"}) {
        EXPECT_TRUE(win::FolderExists(app_ + folder)) << folder;
    }

    // The LAN address for the client program; with none, the file is
    // handed to the shell for the administrator.
    const std::string ipFile = app_ + "\\客户端\\ip.ini";
    char ip[64] = {};
    GetPrivateProfileStringA("server", "ip", "<no key>", ip, sizeof ip, ipFile.c_str());
    const std::string lan = webservice::FindLanAddress();
    EXPECT_EQ(std::string(ip), lan) << "the key is written even when empty";
    if (lan.empty()) {
        // The handler makes the file, then writes its line: wait for the
        // line's end, not for the file.
        ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(record_).value_or("").find("\r\n") != std::string::npos; }, 20s))
            << "ip.ini opened by the shell";
        EXPECT_NE(ReadFileBytes(record_)->find("ip.ini"), std::string::npos) << *ReadFileBytes(record_);
    } else {
        EXPECT_FALSE(ReadFileBytes(record_));
    }

    // The web root is served, and a web server that goes away comes back.
    ASSERT_TRUE(WaitFor([] { return CanConnect(kWebPort); }, 20s));
    auto page = Fetch(kWebPort, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "cafe start page");
    KillAllProcessesNamed(kWebServerName);
    EXPECT_FALSE(CanConnect(kWebPort));
    ASSERT_NE(WaitForLog(program, kStarted, 2), nullptr);
    ASSERT_TRUE(WaitFor([] { return CanConnect(kWebPort); }, 20s));
    page = Fetch(kWebPort, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "cafe start page");
    EXPECT_TRUE(program.Running());
}

TEST_F(ServiceStartTest, LaterStartFindsFoldersAndWebServerInPlace) {
    {
        Program& first = Start("-z");
        ASSERT_NE(WaitForLog(first, kStarted), nullptr);
        ASSERT_TRUE(WaitFor([] { return CanConnect(kWebPort); }, 20s));
        first.Kill();  // the web server outlives the program
    }
    const DWORD webServer = WebServerProcessId();
    ASSERT_NE(webServer, 0u);

    // Signed in by hand this time: the sign-in window holds the saved
    // credentials, and its button signs in.
    Program& second = Start("");
    HWND signIn = WaitForWindow(kSignInCaption, second.Pid(), 30s);
    ASSERT_NE(signIn, nullptr);
    HWND button = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (button = ControlById(signIn, app::signin::SignInButton)) != nullptr; }, 10s));
    PostMessageA(button, BM_CLICK, 0, 0);

    HWND window = WaitForLog(second, kStartedUp);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(window) != FALSE; }, 10s)) << "shown, not in the tray";
    EXPECT_FALSE(HasTrayIcon(window));
    EXPECT_EQ(StoredWindow(), std::to_string(reinterpret_cast<INT_PTR>(window)));

    // The watchdog's first probe finds the running server: no restart. A
    // restart would have been logged within one cycle (2 s).
    std::this_thread::sleep_for(3s);
    const std::vector<std::string> messages = LogMessages(window);
    EXPECT_EQ(Count(messages, kStartedUp), 1);
    EXPECT_EQ(Count(messages, kProbeFailed), 0);
    EXPECT_EQ(Count(messages, kStarting), 0);
    EXPECT_EQ(WebServerProcessId(), webServer);
    EXPECT_TRUE(CanConnect(kWebPort));
}

}  // namespace
}  // namespace qorvex::test
