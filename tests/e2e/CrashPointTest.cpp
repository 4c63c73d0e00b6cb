// The program ended at each step of its self-update and of a file
// replacement, then started again: it always starts (the old version or the
// new one), no file ever holds part of its new content under its own name,
// and the sync then finishes what the ended copy began.
//
// The program here is crash_point_program.exe (the program with a step
// watcher, see CrashPointProgram.cpp) installed as C:\QORVEX\qorvex_server.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ProgramDriver.h"
#include "UiTestSupport.h"
#include "support/Digest.h"
#include "support/win/Handles.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;

constexpr char kPage[] = "\\nginx\\html\\index.html";
constexpr char kOldPage[] = "<p>the page before the update</p>";
constexpr DWORD kKilledCode = 99;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// path -> digest of every entry of a digest list.
std::map<std::string, std::string> ListedDigests(const std::string& list) {
    std::map<std::string, std::string> entries;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trimmed(line);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) entries[line.substr(eq + 1)] = line.substr(0, eq);
    }
    return entries;
}

struct CrashPoint {
    const char* name;
    const char* at;  // QORVEX_CRASH_AT
    bool selfUpdate; // a new program version is published
};

void PrintTo(const CrashPoint& point, std::ostream* out) { *out << point.at; }

// What the install folder and the content server's log show, for a failure.
std::string Situation() {
    std::string text = "install folder:";
    for (const char* folder : {"", "\\nginx\\html", "\\logs"}) {
        WIN32_FIND_DATAA data;
        win::FindHandle find(FindFirstFileA((std::string(kInstallFolder) + folder + "\\*").c_str(), &data));
        if (!find) continue;
        do {
            text += std::string(" ") + folder + "\\" + data.cFileName + "(" + std::to_string(data.nFileSizeLow) + ")";
        } while (FindNextFileA(find.get(), &data));
    }
    // What the program itself said, in its day logs (the last of them).
    std::string days;
    ForEachFile(std::string(kInstallFolder) + "\\logs", [&](const std::string& name) {
        if (name.starts_with("qorvex-")) days = FileText(std::string(kInstallFolder) + "\\logs\\" + name);
    });
    const std::string log = FileText(FromLinuxPath(QORVEX_E2E_CONTENT) + "\\logs\\access.log");
    return text + "\nprogram log (end):\n" + days.substr(days.size() > 1500 ? days.size() - 1500 : 0) +
           "\ncontent server log (end):\n" + log.substr(log.size() > 1500 ? log.size() - 1500 : 0);
}

std::string PointName(const ::testing::TestParamInfo<CrashPoint>& info) { return info.param.name; }

class CrashPointTest : public ::testing::TestWithParam<CrashPoint> {
protected:
    static void SetUpTestSuite() {
        const std::string port = Trimmed(FileText(FromLinuxPath(QORVEX_E2E_CONTENT) + "\\port"));
        ASSERT_FALSE(port.empty()) << "the content server runs";
        const std::string base = "http://127.0.0.1:" + port;
        SetEnvironmentVariableA("QORVEX_CONTENT_SERVER_BASE", base.c_str());
        SetEnvironmentVariableA("QORVEX_CHART_SCRIPT_URL", (base + "/gallery/vendors/echarts/echarts-all-3.js").c_str());
        // Nothing here signs in; a closed port answers at once should it try.
        SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", "http://127.0.0.1:9/");
    }

    void SetUp() override {
        content_ = FromLinuxPath(QORVEX_E2E_CONTENT) + "\\root";
        listPath_ = content_ + "\\md5_server.txt";
        list_ = FileText(listPath_);
        ASSERT_FALSE(list_.empty());
        EndProgramAndWhatItLeft();
        ForgetInstallation();
        oldBuild_ = ReadFileBytes(ServerExePath()).value_or("");
        ASSERT_FALSE(oldBuild_.empty());
        CreateDirectoryA(kInstallFolder, nullptr);
        ASSERT_TRUE(WriteFileBytes(kInstalledExe, oldBuild_));
        WritePrivateProfileStringA("setup", "path", kInstalledExe, "qorvex.ini");
        // An older page already there: its replacement is a real one.
        CreateDirectoryA((std::string(kInstallFolder) + "\\nginx").c_str(), nullptr);
        CreateDirectoryA((std::string(kInstallFolder) + "\\nginx\\html").c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(std::string(kInstallFolder) + kPage, kOldPage));
        sandbox_ = EmptyTempFolder("qorvex-crash-points");
    }

    void TearDown() override {
        EndProgramAndWhatItLeft();
        ForgetInstallation();
        RemoveTree(sandbox_);
        WriteFileBytes(listPath_, list_);
        if (!newDigest_.empty()) DeleteFileA((content_ + "\\md5data\\" + newDigest_ + ".dat").c_str());
    }


    // The same program with bytes appended: it runs the same, its digest differs.
    void PublishNewVersion() {
        newBuild_ = oldBuild_ + std::string("\0qorvex next version\0", 21);
        newDigest_ = support::DigestText(AsBytes(newBuild_));
        ASSERT_TRUE(WriteFileBytes(content_ + "\\md5data\\" + newDigest_ + ".dat", newBuild_));
        ASSERT_TRUE(WriteFileBytes(listPath_, list_ + newDigest_ + "=\\qorvex_server.exe\r\n"));
    }

    // Every listed file under its own name holds the listed content whole,
    // or what was there before the update; temp.bak is the old program whole.
    void ExpectNoPartFileAnywhere() {
        std::map<std::string, std::string> listed = ListedDigests(FileText(listPath_));
        for (const auto& [path, digest] : listed) {
            const std::string local = std::string(kInstallFolder) + path;
            const std::optional<std::string> bytes = ReadFileBytes(local);
            if (!bytes) continue;
            const std::string actual = support::DigestText(AsBytes(*bytes));
            const bool before = (path == kPage && *bytes == kOldPage) ||
                                (path == "\\qorvex_server.exe" && *bytes == oldBuild_);
            EXPECT_TRUE(actual == digest || before) << local << " holds " << bytes->size() << " bytes of neither version";
        }
        if (const auto backup = ReadFileBytes(std::string(kInstallFolder) + "\\temp.bak")) {
            EXPECT_TRUE(*backup == oldBuild_) << "temp.bak is the old program whole";
        }
    }

    // A copy of the installed program shows its sign-in window.
    static bool InstalledProgramRuns(std::chrono::milliseconds timeout) {
        return PumpUntil([] {
            HWND window = FindTopLevel(kSignInCaption);
            if (!window) return false;
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            return lstrcmpiA(ProcessImagePath(pid).c_str(), kInstalledExe) == 0;
        }, timeout);
    }

    std::string sandbox_;
    std::string content_;
    std::string listPath_;
    std::string list_;
    std::string oldBuild_;
    std::string newBuild_;
    std::string newDigest_;
};

TEST_P(CrashPointTest, StartsAgainAndNoFileIsEverPartlyWritten) {
    const CrashPoint& point = GetParam();
    if (point.selfUpdate) PublishNewVersion();

    SetEnvironmentVariableA("QORVEX_CRASH_AT", point.at);
    Program killed = StartProgram(kInstalledExe);
    SetEnvironmentVariableA("QORVEX_CRASH_AT", nullptr);
    ASSERT_EQ(killed.WaitForExit(90s), std::optional<DWORD>(kKilledCode)) << "the program reached " << point.at;
    // The web server it started stays; only the program was ended.
    EndProcessesNamed({"ZUT_nginx.exe"});

    ExpectNoPartFileAnywhere();

    // The one moment a restart cannot follow: the running executable has
    // been renamed to temp.bak and the new one not yet renamed into its
    // place (Windows renames a running image but lets nothing replace its
    // name). Both versions are there whole; the operator's way back is the
    // downloaded program, which installs itself again.
    const bool underItsName = GetFileAttributesA(kInstalledExe) != INVALID_FILE_ATTRIBUTES;
    RecordProperty("restarts_by_name", underItsName ? 1 : 0);
    if (!underItsName) {
        ASSERT_EQ(std::string(point.name), "OldExecutableRenamed") << "only that step leaves no program under its name";
        EXPECT_TRUE(FileText(std::string(kInstallFolder) + "\\temp.bak") == oldBuild_) << "the old program whole";
        EXPECT_TRUE(FileText(std::string(kInstalledExe) + ".qorvex-sync") == newBuild_) << "the new program whole";
        const std::string download = sandbox_ + "\\qorvex_server.exe";
        ASSERT_TRUE(WriteFileBytes(download, oldBuild_));
        Program installer = StartProgram(download);
        EXPECT_EQ(installer.WaitForExit(30s), std::optional<DWORD>(0)) << "the downloaded copy hands over";
    }

    // Started again, as the Startup shortcut would: the old version or the
    // new one runs (a copy that was already started by the ended one counts).
    Program again = StartProgram(kInstalledExe);
    EXPECT_TRUE(InstalledProgramRuns(60s)) << "the program starts again";

    // And the sync finishes the work: the new content under every name, no
    // temporary file left.
    const std::string page = std::string(kInstallFolder) + kPage;
    const std::string listedPage = ListedDigests(list_)[kPage];
    EXPECT_TRUE(PumpUntil([&] { return DigestOfFile(page) == listedPage; }, 60s)) << Situation();
    if (point.selfUpdate) {
        EXPECT_TRUE(PumpUntil([&] { return DigestOfFile(kInstalledExe) == newDigest_; }, 60s))
            << Situation();
        EXPECT_TRUE(InstalledProgramRuns(60s)) << "the new version runs";
    }
    ExpectNoPartFileAnywhere();
    for (const char* folder : {"", "\\nginx\\html"}) {
        WIN32_FIND_DATAA data;
        const std::string pattern = std::string(kInstallFolder) + folder + "\\*.qorvex-sync";
        const win::FindHandle find(FindFirstFileA(pattern.c_str(), &data));
        EXPECT_FALSE(find) << "temporary file left: " << data.cFileName;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CrashPointTest,
    ::testing::Values(
        // A file replacement: the web page, over an older copy.
        CrashPoint{"PageWritten", "written:\\nginx\\html\\index.html", false},
        CrashPoint{"PageFlushed", "flushed:\\nginx\\html\\index.html", false},
        CrashPoint{"PageRenamed", "renamed:\\nginx\\html\\index.html", false},
        // The self-update: the new executable downloaded (written, then on
        // disk), in place, started.
        CrashPoint{"ExecutableWritten", "written:\\qorvex_server.exe", true},
        CrashPoint{"ExecutableDownloaded", "flushed:\\qorvex_server.exe", true},
        CrashPoint{"OldExecutableRenamed", "old-renamed:\\qorvex_server.exe", true},
        CrashPoint{"NewExecutableInPlace", "renamed:\\qorvex_server.exe", true},
        CrashPoint{"NewExecutableStarted", "started:", true}),
    PointName);

}  // namespace
}  // namespace qorvex::test
