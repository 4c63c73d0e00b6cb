// What an operator and support have after something went wrong, on real
// copies of the program started unattended ("-z") in folders of their own:
// the activity log kept on disk a file a day, crash reports, and the copy
// that starts by itself after a crash, within its limit.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "ProgramDriver.h"
#include "UiTestSupport.h"
#include "app/CredentialStore.h"
#include "app/LogFolderRules.h"
#include "app/WindowLayouts.h"
#include "app/ui/AppConfig.h"
#include "support/Digest.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;

constexpr DWORD kAccessViolation = 0xC0000005;
constexpr DWORD kAbnormalEnd = 0xE0515658;  // a C++ terminate, as the program raises it

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return app::LogFileName(now.wYear, now.wMonth, now.wDay);
}

// The names of the files in a folder matching the pattern ("crash-*.dmp").
std::vector<std::string> FilesMatching(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    const win::FindHandle find(FindFirstFileA((folder + "\\" + pattern).c_str(), &data));
    if (!find) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
    } while (FindNextFileA(find.get(), &data));
    std::sort(names.begin(), names.end());
    return names;
}

// A file of `size` bytes (a hole, quickly made), last written `age` ago.
void PlaceOldFile(const std::string& path, std::uint64_t size, std::chrono::hours age) {
    const win::UniqueHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << path;
    LARGE_INTEGER end = {};
    end.QuadPart = static_cast<LONGLONG>(size);
    ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER when = {{now.dwLowDateTime, now.dwHighDateTime}};
    when.QuadPart -= static_cast<ULONGLONG>(age.count()) * 3600ULL * 10'000'000ULL;
    const FILETIME written = {when.LowPart, when.HighPart};
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written));
}

class AfterFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        EndAll();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's name
        sandbox_ = EmptyTempFolder("qorvex-after-failure-" + name);
        // Children inherit these: a lock file of the test's own.
        const std::string lockFolder = sandbox_ + "\\tmp";
        CreateDirectoryA(lockFolder.c_str(), nullptr);
        savedTemp_ = app::EnvironmentText("TEMP");
        SetEnvironmentVariableA("TEMP", lockFolder.c_str());
        SetEnvironmentVariableA("TMP", lockFolder.c_str());

        account_.Post("/api/login", [](const auto&, auto& res) {
            res.set_content(R"({"status":true,"data":{"info":{"id":5,"name":"demo"}}})", "application/json");
        });
        account_.Start();
        SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", account_.Url("/").c_str());
    }

    void TearDown() override {
        EndAll();
        SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", nullptr);
        SetEnvironmentVariableA("QORVEX_FAULT", nullptr);
        SetEnvironmentVariableA("TEMP", savedTemp_.c_str());
        SetEnvironmentVariableA("TMP", savedTemp_.c_str());
        RemoveTree(sandbox_);
    }

    // Every copy, of the program or the harness, and what they leave; and
    // a debugger that should never have come.
    static void EndAll() {
        EndProcessesNamed({"qorvex_server.exe", "fault_program.exe", "ZUT_nginx.exe", "notepad.exe", "winedbg.exe"});
        EndWindowOwners("客户端");
        WritePrivateProfileStringA("windows", nullptr, nullptr, "Config.ini");
        // With an installed copy recorded, a copy started by hand would hand
        // over to it and end.
        DeleteFileA((WindowsDirectory() + "\\qorvex.ini").c_str());
    }

    // A copy of `exe` in a folder of the sandbox, with saved credentials
    // and, when asked, the web server beside it.
    std::string PlaceCopy(const std::string& exe, bool withWebServer = false) {
        folder_ = sandbox_ + "\\app";
        CreateDirectoryA(folder_.c_str(), nullptr);
        const std::string copy = folder_ + "\\" + exe.substr(exe.find_last_of('\\') + 1);
        EXPECT_TRUE(CopyFileA(exe.c_str(), copy.c_str(), FALSE)) << copy << ": error " << GetLastError();
        const std::string settings = folder_ + "\\config.ini";
        WritePrivateProfileStringA("user", "user", "operator", settings.c_str());
        WritePrivateProfileStringA("user", "pass", app::SealPassword("secret").c_str(), settings.c_str());
        if (withWebServer) CopyTree(FromLinuxPath(QORVEX_DIST_DIR) + "\\nginx", folder_ + "\\nginx");
        return copy;
    }

    std::string Logs() const { return folder_ + "\\logs"; }
    std::string DayLog() const { return ReadFileBytes(Logs() + "\\" + Today()).value_or(""); }

    // The copy's status window, once it has signed in and started its
    // service ("启动完毕" in its log).
    HWND SignedInWindow(DWORD pid) {
        HWND server = WaitForWindow(kServerCaption, pid, 30s);
        if (!server) return nullptr;
        const bool started = PumpUntil(
            [&] { return Contains(ControlText(ControlById(server, app::server::LogBox)), "启动完毕"); }, 20s);
        return started ? server : nullptr;
    }

    // The one copy of the program running from this file, once there is
    // one, other than `not`.
    static std::optional<DWORD> CopyRunning(const std::string& exe, DWORD not_, std::chrono::milliseconds timeout) {
        std::optional<DWORD> found;
        PumpUntil(
            [&] {
                for (DWORD pid : ProcessesRunning(exe)) {
                    if (pid != not_) found = pid;
                }
                return found.has_value();
            },
            timeout);
        return found;
    }

    std::string sandbox_;
    std::string folder_;
    std::string savedTemp_;
    testing::LoopbackServer account_;
};

TEST_F(AfterFailureTest, DayLogHoldsTheBoxLinesAfterThePrunedFolder) {
    const std::string exe = PlaceCopy(ServerExePath(), true);
    // Left by earlier runs: two files older than 30 days, files of the
    // program over the 64 MiB bound together, and a file of someone else's.
    CreateDirectoryA(Logs().c_str(), nullptr);
    PlaceOldFile(Logs() + "\\qorvex-2020-01-01.log", 100, std::chrono::hours(24 * 31));
    PlaceOldFile(Logs() + "\\crash-20200101-000000.dmp", 100, std::chrono::hours(24 * 40));
    PlaceOldFile(Logs() + "\\qorvex-2020-02-01.log", 40ULL << 20, std::chrono::hours(24 * 3));
    PlaceOldFile(Logs() + "\\crash-20200202-000000.dmp", 30ULL << 20, std::chrono::hours(24 * 2));
    PlaceOldFile(Logs() + "\\readme.txt", 1, std::chrono::hours(24 * 90));

    Program program(exe, "-z");
    ASSERT_TRUE(program.Started()) << exe;
    HWND server = SignedInWindow(program.Pid());
    ASSERT_NE(server, nullptr) << "signed in and started";
    EXPECT_TRUE(PumpUntil([] { return !ProcessIdsNamed("ZUT_nginx.exe").empty(); }, 10s)) << "the web server runs";
    PumpFor(1s);

    EXPECT_EQ(FilesMatching(Logs(), "*"),
              (std::vector<std::string>{"crash-20200202-000000.dmp", Today(), "readme.txt"}));

    const std::vector<std::string> box = Lines(ControlText(ControlById(server, app::server::LogBox)));
    const std::vector<std::string> file = Lines(DayLog());
    ASSERT_GE(box.size(), 1u);
    ASSERT_GE(file.size(), box.size() + 1);
    // The start line first, in the file alone: the version and the command line.
    EXPECT_TRUE(Contains(file[0], "]  启动，版本 ")) << file[0];
    EXPECT_TRUE(Contains(file[0], "qorvex_server.exe\" -z")) << file[0];
    // Then exactly the box's lines, time stamps and all; a line may have
    // reached both since the box was read.
    EXPECT_EQ(std::vector<std::string>(file.begin() + 1, file.begin() + 1 + static_cast<long>(box.size())), box);

    // A second start ends at once as a second instance: it leaves its start
    // and its end in the file, and nothing in the box.
    const std::size_t before = Lines(DayLog()).size();
    Program second(exe, "");
    ASSERT_EQ(second.WaitForExit(20s), std::optional<DWORD>(0));
    const std::vector<std::string> after = Lines(DayLog());
    ASSERT_EQ(after.size(), before + 2);
    EXPECT_TRUE(Contains(after[before], "]  启动，版本 ")) << after[before];
    EXPECT_TRUE(Contains(after[before + 1], "]  退出，版本 ")) << after[before + 1];
    EXPECT_EQ(Lines(ControlText(ControlById(server, app::server::LogBox))).size(), box.size());
}

TEST_F(AfterFailureTest, ALogFolderThatCannotBeWrittenChangesNothingShown) {
    const std::string exe = PlaceCopy(ServerExePath(), true);
    // A file where the folder would be: nothing can be written below it
    // (Wine runs as root here, so a read-only folder would not stop it).
    ASSERT_TRUE(WriteFileBytes(Logs(), "not a folder"));

    Program program(exe, "-z");
    ASSERT_TRUE(program.Started()) << exe;
    HWND server = SignedInWindow(program.Pid());
    ASSERT_NE(server, nullptr) << "signed in and started";
    const std::vector<std::string> messages = LogMessages(ControlText(ControlById(server, app::server::LogBox)));
    EXPECT_EQ(messages.front(), "启动完毕");
    EXPECT_FALSE(ShowsDialog(program.Pid())) << "no message box";
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(ReadFileBytes(Logs()), std::optional<std::string>("not a folder"));
}

struct Fault {
    const char* name;
    bool harness;       // the fault program, else the program faulted from outside
    const char* how;    // QORVEX_FAULT for the harness
    bool signIn;        // the copy signs in before the fault
    DWORD code;         // the exception, and the crashed copy's exit code
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }
std::string FaultName(const ::testing::TestParamInfo<Fault>& info) { return info.param.name; }

class CrashTest : public AfterFailureTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(CrashTest, LeavesAReportAndALineAndComesBackSignedIn) {
    const Fault& fault = GetParam();
    const std::string exe = PlaceCopy(fault.harness ? FromLinuxPath(QORVEX_FAULT_PROGRAM_EXE) : ServerExePath());
    if (fault.harness) SetEnvironmentVariableA("QORVEX_FAULT", fault.how);

    Program crashed(exe, fault.signIn ? "-z" : "");
    ASSERT_TRUE(crashed.Started()) << exe;
    if (fault.signIn) {
        ASSERT_NE(SignedInWindow(crashed.Pid()), nullptr) << "signed in and started";
    } else {
        ASSERT_NE(WaitForWindow(kSignInCaption, crashed.Pid(), 30s), nullptr);
    }
    const std::size_t logins = account_.Seen().size();
    if (!fault.harness) {
        ASSERT_TRUE(crashed.FaultInNewThread());
    }
    EXPECT_EQ(crashed.WaitForExit(30s), std::optional<DWORD>(fault.code)) << "ended by its own report";

    const std::vector<std::string> dumps = FilesMatching(Logs(), "crash-*.dmp");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(ReadFileBytes(Logs() + "\\" + dumps[0]).value_or("").substr(0, 4), "MDMP") << "a minidump";
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", fault.code);
    const std::string log = DayLog();
    EXPECT_TRUE(Contains(log, std::string("]  程序崩溃：异常 ") + code + "，地址 0x")) << log;
    EXPECT_TRUE(Contains(log, "崩溃报告 " + dumps[0])) << log;
    EXPECT_TRUE(ProcessIdsNamed("winedbg.exe").empty()) << "no debugger came";

    if (!fault.signIn) {
        EXPECT_FALSE(CopyRunning(exe, crashed.Pid(), 5s)) << "a copy that never signed in does not come back";
        EXPECT_TRUE(Contains(log, "]  未登录过，不自动重新启动")) << log;
        return;
    }
    const std::optional<DWORD> fresh = CopyRunning(exe, crashed.Pid(), 20s);
    ASSERT_TRUE(fresh) << "a new copy runs";
    Program again = Program::Open(*fresh);
    EXPECT_TRUE(again.CommandLine().ends_with("\" -z")) << again.CommandLine();
    EXPECT_NE(SignedInWindow(*fresh), nullptr) << "it signed in by itself";
    EXPECT_EQ(account_.Seen().size(), logins + 1);
    EXPECT_TRUE(Contains(DayLog(), "]  自动重新启动（10 分钟内第 1 次）"));
    again.Kill();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashTest,
    ::testing::Values(Fault{"WorkerThread", false, "", true, kAccessViolation},
                      Fault{"UiThread", true, "ui", true, kAccessViolation},
                      Fault{"Terminate", true, "terminate", true, kAbnormalEnd},
                      Fault{"BeforeSignIn", false, "", false, kAccessViolation}),
    FaultName);

TEST_F(AfterFailureTest, AFourthCrashInTenMinutesStaysDown) {
    const std::string exe = PlaceCopy(ServerExePath());
    Program first(exe, "-z");
    ASSERT_TRUE(first.Started()) << exe;
    DWORD pid = first.Pid();
    for (int crash = 1; crash <= 4; ++crash) {
        SCOPED_TRACE("crash " + std::to_string(crash));
        ASSERT_NE(SignedInWindow(pid), nullptr) << "signed in and started";
        Program copy = Program::Open(pid);
        ASSERT_TRUE(copy.FaultInNewThread());
        ASSERT_EQ(copy.WaitForExit(30s), std::optional<DWORD>(kAccessViolation));
        const std::optional<DWORD> next = CopyRunning(exe, pid, crash < 4 ? 20s : 5s);
        if (crash < 4) {
            ASSERT_TRUE(next) << "restarted";
            pid = *next;
        } else {
            EXPECT_FALSE(next) << "the fourth crash leaves no copy running";
        }
    }
    const std::string log = DayLog();
    EXPECT_TRUE(Contains(log, "]  自动重新启动（10 分钟内第 3 次）")) << log;
    EXPECT_TRUE(Contains(log, "]  10 分钟内已自动重新启动 3 次，不再重新启动")) << log;
    EXPECT_EQ(FilesMatching(Logs(), "crash-*.dmp").size(), 4u);
    EXPECT_EQ(Lines(ReadFileBytes(Logs() + "\\restarts.txt").value_or("")).size(), 3u);
    EXPECT_TRUE(ProcessIdsNamed("winedbg.exe").empty()) << "no debugger came";
}

}  // namespace
}  // namespace qorvex::test
