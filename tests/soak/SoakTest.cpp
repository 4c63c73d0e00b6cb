// The program left running for many cycles of its three loops, as an
// operator's would run for weeks: the harness (the real program with short
// pauses) installed in C:\QORVEX, signed in unattended against the demo
// account service, keeping itself and its web root current from the demo
// content tree while the content changes now and then and its web server is
// killed now and then. What must hold at the end: every line appended to the
// activity log is in the log box, whole and in order; the web server came
// back after every kill; no temporary file of either sync loop is left
// behind; the program's handle count has not crept up.
//
// The cycles are counted from the content server's own access log: every
// pass of either sync loop fetches its list there once. QORVEX_SOAK_CYCLES
// (default 100) sets how many cycles of each; the handle and memory figures
// are printed as "soak_handle_growth: N" and "soak_memory_growth_pct: X" for
// scripts/lib/bench-soak.sh, which runs it longer.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ProgramDriver.h"
#include "SoakMarkers.h"
#include "UiTestSupport.h"
#include "app/CredentialStore.h"
#include "app/WindowLayouts.h"
#include "support/Bytes.h"
#include "support/Digest.h"
#include "support/win/Processes.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The temporary files of the sync loops, and the records of partial downloads.
constexpr const char* kStagingSuffixes[] = {".qorvex-sync", ".qorvex-package", ".qorvex-sync.resume",
                                            ".qorvex-package.resume"};

unsigned long EnvironmentNumber(const char* name, unsigned long fallback) {
    char text[64] = {};
    const DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
    if (n == 0 || n >= sizeof text) return fallback;
    const unsigned long value = std::strtoul(text, nullptr, 10);
    return value > 0 ? value : fallback;
}

// A setting the harness reads too: the driver's default is put into the
// environment unless the caller has chosen one.
unsigned long HarnessSetting(const char* name, unsigned long fallback) {
    const unsigned long value = EnvironmentNumber(name, fallback);
    SetEnvironmentVariableA(name, std::to_string(value).c_str());
    return value;
}

std::string ContentDir() {
    char text[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA("QORVEX_SOAK_CONTENT_DIR", text, sizeof text);
    return FromLinuxPath(n > 0 && n < sizeof text ? std::string(text, n) : std::string(QORVEX_SOAK_CONTENT));
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Reads the whole lines a file has gained since the last call.
class LineFollower {
public:
    explicit LineFollower(std::string path) : path_(std::move(path)) {}

    std::vector<std::string> NewLines() {
        std::vector<std::string> lines;
        std::ifstream in(path_, std::ios::binary);
        if (!in) return lines;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        for (std::size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(Trimmed(chunk.substr(start, end - start)));
        }
        offset_ += start;
        return lines;
    }

private:
    std::string path_;
    std::size_t offset_ = 0;
};

struct Sample {
    unsigned long handles = 0;
    unsigned long long workingSetKiB = 0;
    unsigned long long privateKiB = 0;
    unsigned long markers = 0;
};

std::optional<Sample> ParseSample(const std::string& line) {
    std::istringstream in(line);
    unsigned long tick = 0;
    Sample s;
    if (!(in >> tick >> s.handles >> s.workingSetKiB >> s.privateKiB >> s.markers)) return std::nullopt;
    return s;
}

template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The whole text of another process's edit box.
std::string WholeText(HWND box) {
    DWORD_PTR length = 0;
    SendMessageTimeoutW(box, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 10000, &length);
    std::wstring wide(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(box, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()), SMTO_BLOCK, 10000,
                        &copied);
    wide.resize(copied);
    if (wide.empty()) return {};
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes, nullptr, nullptr);
    return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// "[h:m:s]  " (each one or two digits) and the message, or nothing for a
// line that is not whole.
std::optional<std::string> LogMessage(const std::string& line) {
    std::size_t at = 0;
    if (line.empty() || line[at++] != '[') return std::nullopt;
    for (const char separator : {':', ':', ']'}) {
        const std::size_t digits = line.find_first_not_of("0123456789", at);
        if (digits == std::string::npos || digits == at || digits - at > 2 || line[digits] != separator) {
            return std::nullopt;
        }
        at = digits + 1;
    }
    if (line.compare(at, 2, "  ") != 0) return std::nullopt;
    return line.substr(at + 2);
}

std::size_t CountOf(const std::vector<std::string>& messages, const std::string& message) {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

// Temporary files of the sync loops anywhere below the folder.
bool IsStagingFile(std::string_view name) {
    return std::any_of(std::begin(kStagingSuffixes), std::end(kStagingSuffixes),
                       [&](const char* suffix) { return name.ends_with(suffix); });
}

void FindStagingFiles(const std::string& folder, std::vector<std::string>& found) {
    ForEachFile(folder, [&](const std::string& relative) {
        if (IsStagingFile(relative)) found.push_back(folder + "\\" + relative);
    });
}

// Every file below the folder but the temporary ones, relative to it; the
// digest cache is left out and counted instead, as it keeps one file for
// every content the list has ever named.
void ListFiles(const std::string& folder, std::set<std::string>& files, std::size_t& cached) {
    ForEachFile(folder, [&](const std::string& relative) {
        if (IsStagingFile(relative)) return;
        const std::size_t last = relative.rfind('\\');
        if (last != std::string::npos && relative.substr(0, last) == "nginx\\html\\md5data") {
            ++cached;
        } else {
            files.insert("\\" + relative);
        }
    });
}

// Ends every copy of the web server in this prefix, as a crash or an
// operator would; the number ended.
int KillWebServer() {
    const int ended = win::TerminateProcessesNamed("ZUT_nginx.exe", 1, 5000);
    return ended;
}

bool WebServerAnswers() {
    httplib::Client web("127.0.0.1", 20061);
    web.set_connection_timeout(2);
    web.set_read_timeout(5);
    auto reply = web.Get("/");
    return reply && reply->status == 200;
}

// Replaces a file of the content tree in one step, so the content server
// never hands out half a list.
bool PublishFile(const std::string& path, const std::string& bytes) {
    const std::string staging = path + ".publishing";
    return WriteFileBytes(staging, bytes) && MoveFileExA(staging.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override {
        content_ = ContentDir();
        const std::string port = Trimmed(ReadFileBytes(content_ + "\\port").value_or(""));
        ASSERT_FALSE(port.empty()) << "the content server is not running at " << content_;
        contentBase_ = "http://127.0.0.1:" + port;
        serverList_ = ReadFileBytes(content_ + "\\root\\md5_server.txt").value_or("");
        packageList_ = ReadFileBytes(content_ + "\\root\\md5.txt").value_or("");
        ASSERT_FALSE(packageList_.empty());

        EndProgramAndWhatItLeft();
        ForgetInstallation();
        sandbox_ = EmptyTempFolder("qorvex-soak");

        // The demo account service, beside the program.
        const std::string portFile = sandbox_ + "\\account.port";
        account_ = StartProgram(FromLinuxPath(QORVEX_ACCOUNT_SERVICE_EXE), "--port-file \"" + portFile + "\"");
        std::string accountPort;
        PumpUntil([&] { return !(accountPort = Trimmed(ReadFileBytes(portFile).value_or(""))).empty(); }, 20s);
        ASSERT_FALSE(accountPort.empty()) << "the account service did not start";

        // The installed program: the harness under the program's name, its
        // web server, saved credentials, and the client program already in
        // place (so no folder window opens).
        CreateDirectoryA(kInstallFolder, nullptr);
        ASSERT_TRUE(CopyFileA(FromLinuxPath(QORVEX_SOAK_HARNESS_EXE).c_str(), kInstalledExe, FALSE));
        CopyTree(FromLinuxPath(QORVEX_DIST_DIR) + "\\nginx", std::string(kInstallFolder) + "\\nginx");
        WritePrivateProfileStringA("setup", "path", kInstalledExe, "qorvex.ini");
        const std::string settings = std::string(kInstallFolder) + "\\config.ini";
        WritePrivateProfileStringA("user", "user", "demo", settings.c_str());
        WritePrivateProfileStringA("user", "pass", app::SealPassword("demo123").c_str(), settings.c_str());
        CreateDirectoryA((std::string(kInstallFolder) + "\\客户端").c_str(), nullptr);
        ASSERT_TRUE(CopyFileA((content_ + "\\root\\qorvex.exe").c_str(),
                              (std::string(kInstallFolder) + "\\客户端\\qorvex.exe").c_str(), FALSE));

        SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", ("http://127.0.0.1:" + accountPort + "/").c_str());
        SetEnvironmentVariableA("QORVEX_CONTENT_SERVER_BASE", contentBase_.c_str());
        SetEnvironmentVariableA("QORVEX_CHART_SCRIPT_URL",
                                (contentBase_ + "/gallery/vendors/echarts/echarts-all-3.js").c_str());
        samples_ = sandbox_ + "\\samples.txt";
        SetEnvironmentVariableA("QORVEX_SOAK_SAMPLES", samples_.c_str());
    }

    void TearDown() override {
        program_.Kill();
        EndProgramAndWhatItLeft();
        account_.Kill();
        ForgetInstallation();
        if (!serverList_.empty()) PublishFile(content_ + "\\root\\md5_server.txt", serverList_);
        if (!packageList_.empty()) PublishFile(content_ + "\\root\\md5.txt", packageList_);
        RemoveTree(sandbox_);
    }

    // A new revision of one file in each list: the program folder sync must
    // bring it into the web root, the client package update into its cache.
    struct Revision {
        std::string text;
        std::string digest;
    };
    Revision Publish(int revision) {
        Revision r;
        r.text = "soak revision " + std::to_string(revision) + "\r\n";
        r.digest = support::DigestText(AsBytes(r.text));
        const std::string root = content_ + "\\root";
        EXPECT_TRUE(WriteFileBytes(root + "\\md5data\\" + r.digest + ".dat", r.text));
        EXPECT_TRUE(PublishFile(root + "\\md5_server.txt", serverList_ + r.digest + "=\\nginx\\html\\soak.txt\r\n"));
        EXPECT_TRUE(PublishFile(root + "\\md5.txt", packageList_ + r.digest + "=\\data\\soak.txt\r\n"));
        return r;
    }

    std::string content_;
    std::string contentBase_;
    std::string serverList_;
    std::string packageList_;
    std::string sandbox_;
    std::string samples_;
    Program account_;
    Program program_;
};

TEST_F(SoakTest, ManyCyclesWithKillsAndNewContentLeaveNothingBehind) {
    const unsigned long cycles = EnvironmentNumber("QORVEX_SOAK_CYCLES", 100);
    const unsigned long warmup = EnvironmentNumber("QORVEX_SOAK_WARMUP", 20);
    const unsigned long window = 10;  // cycles whose samples make up each figure
    // The watchdog gives up for good after its 101st restart (the first
    // start among them): a long run kills less often, so as to stay clear
    // of that limit.
    const unsigned long killEvery = std::max(EnvironmentNumber("QORVEX_SOAK_KILL_EVERY", 20), cycles / 60);
    const unsigned long churnEvery = EnvironmentNumber("QORVEX_SOAK_CHURN_EVERY", 10);
    const unsigned long watchdogPause = HarnessSetting("QORVEX_SOAK_WATCHDOG_PAUSE_MS", 250);
    const unsigned long syncPause = HarnessSetting("QORVEX_SOAK_SYNC_PAUSE_MS", 100);
    HarnessSetting("QORVEX_SOAK_SAMPLE_MS", 100);
    HarnessSetting("QORVEX_SOAK_MARKER_MS", 250);
    ASSERT_GE(cycles, warmup + 4 * window);
    std::fprintf(stderr, "soak: %lu cycles, watchdog pause %lu ms, sync pause %lu ms\n", cycles, watchdogPause,
                 syncPause);

    program_ = StartProgram(kInstalledExe, "-z");
    HWND status = WaitForWindow(kServerCaption, program_.Pid(), 60s);
    ASSERT_NE(status, nullptr) << "no status window: the unattended sign-in failed";
    // The window is found as soon as it exists, its controls a moment later.
    HWND logBox = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (logBox = ControlById(status, app::server::LogBox)) != nullptr; }, 20s));
    ASSERT_TRUE(PumpUntil(WebServerAnswers, 60s)) << WholeText(logBox);

    LineFollower access(content_ + "\\logs\\access.log");
    LineFollower sampleLines(samples_);
    unsigned long packageCycles = 0;
    unsigned long folderPasses = 0;
    std::vector<std::pair<unsigned long, Sample>> timeline;  // cycles done when each sample was read
    std::optional<Sample> last;
    int kills = 0;
    int revisions = 0;
    std::size_t mostStaging = 0;
    std::set<std::string> filesEarly;  // the install folder once the first revision is in
    const std::string webRoot = std::string(kInstallFolder) + "\\nginx\\html";

    // Events happen between the two windows of samples, with room to settle
    // before the last one.
    const unsigned long eventsFrom = warmup + window;
    const unsigned long eventsUntil = cycles - 2 * window;
    unsigned long nextKill = eventsFrom + killEvery / 2;
    unsigned long nextChurn = eventsFrom;

    const auto started = Clock::now();
    const auto minimumRun = std::chrono::milliseconds(cycles * watchdogPause);
    const auto deadline = started + std::chrono::seconds(60) + std::chrono::milliseconds(cycles * 2000);
    auto poll = [&] {
        for (const std::string& line : access.NewLines()) {
            if (line.starts_with("/md5.txt?")) ++packageCycles;
            if (line.starts_with("/md5_server.txt?")) ++folderPasses;
        }
        const unsigned long done = std::min(packageCycles, folderPasses);
        for (const std::string& line : sampleLines.NewLines()) {
            const std::optional<Sample> s = ParseSample(line);
            if (!s) continue;
            last = s;
            timeline.emplace_back(done, *s);
        }
        std::vector<std::string> staging;
        FindStagingFiles(kInstallFolder, staging);
        mostStaging = std::max(mostStaging, staging.size());
        return done;
    };

    for (;;) {
        const unsigned long done = poll();
        if (done >= cycles && Clock::now() - started >= minimumRun) break;
        ASSERT_LT(Clock::now(), deadline) << "only " << done << " cycles in time";
        ASSERT_TRUE(program_.Running()) << "the program ended after " << done << " cycles";

        if (done >= nextKill && done <= eventsUntil) {
            nextKill += killEvery;
            ASSERT_GT(KillWebServer(), 0) << "no web server to kill after " << done << " cycles";
            ++kills;
            EXPECT_TRUE(PumpUntil(WebServerAnswers, 60s)) << "the web server stayed down after kill " << kills;
        }
        if (done >= nextChurn && done <= eventsUntil) {
            nextChurn += churnEvery;
            const Revision r = Publish(++revisions);
            // The folder sync puts it into the web root, the package update
            // into its cache; neither takes more than a few cycles.
            EXPECT_TRUE(PumpUntil([&] { return ReadFileBytes(webRoot + "\\soak.txt") == r.text; }, 60s))
                << "revision " << revisions << " not in the web root";
            EXPECT_TRUE(PumpUntil([&] { return ReadFileBytes(webRoot + "\\md5data\\" + r.digest + ".dat") == r.text; },
                                  60s))
                << "revision " << revisions << " not in the digest cache";
            if (revisions == 1) {
                std::size_t cached = 0;
                ListFiles(kInstallFolder, filesEarly, cached);
            }
        }
        PumpFor(50ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    // Every numbered line appended so far is in the box, whole, once and in
    // order, with nothing lost at the end (the count is read before the box).
    ASSERT_TRUE(last.has_value());
    PumpFor(1s);
    std::optional<Sample> before;
    for (const std::string& line : sampleLines.NewLines()) before = ParseSample(line);
    if (!before) before = last;
    PumpUntil(WebServerAnswers, 30s);
    PumpFor(1s);
    const std::string log = WholeText(logBox);
    const std::vector<unsigned long> markers = SoakMarkersIn(log);
    ASSERT_FALSE(markers.empty());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        ASSERT_EQ(markers[i], i + 1) << "a numbered log line went missing or came twice";
    }
    EXPECT_GE(markers.size(), before->markers) << "numbered lines appended but not in the log box";

    // The program's own lines: each whole, and in the pattern its loops
    // write them.
    std::vector<std::string> messages;
    for (const std::string& line : SplitLines(log)) {
        const std::optional<std::string> message = LogMessage(line);
        ASSERT_TRUE(message.has_value()) << "a torn log line: " << line;
        messages.push_back(*message);
    }
    const std::size_t checks = CountOf(messages, "检测启动WEB服务");
    const std::size_t restarts = CountOf(messages, "正在启动WEB服务");
    const std::size_t startedOk = CountOf(messages, "启动WEB服务成功");
    EXPECT_EQ(checks, restarts) << "every failed probe is followed by a restart";
    EXPECT_EQ(restarts, startedOk) << "every restart is reported as started";
    EXPECT_GE(restarts, static_cast<std::size_t>(kills) + 1) << "a restart for the first start and each kill";
    EXPECT_EQ(CountOf(messages, "WEB服务异常,尝试重启失败.请联系客服处理。"), 0u);
    const std::string updated = "[更新] 已更新了";
    std::size_t updateLines = 0;
    unsigned long filesUpdated = 0;
    for (const std::string& message : messages) {
        if (!message.starts_with(updated)) continue;
        ++updateLines;
        filesUpdated += std::strtoul(message.c_str() + updated.size(), nullptr, 10);
    }
    std::size_t listed = 0;
    for (const std::string& line : SplitLines(packageList_)) listed += line.find('=') != std::string::npos;
    EXPECT_EQ(updateLines, static_cast<std::size_t>(revisions) + 1) << "one line for the first fill and each revision";
    EXPECT_EQ(filesUpdated, listed + static_cast<unsigned long>(revisions));

    // No temporary file outlives its pass: at most one per loop in flight at
    // any time, and none once both loops are between passes.
    EXPECT_LE(mostStaging, 2u);
    std::vector<std::string> staging;
    EXPECT_TRUE(PumpUntil([&] {
        staging.clear();
        FindStagingFiles(kInstallFolder, staging);
        return staging.empty();
    }, 10s)) << staging.size() << " temporary files left, the first " << (staging.empty() ? "" : staging.front());
    EXPECT_TRUE(program_.Running());

    // Nothing else piles up either: the install folder holds the files it
    // held once the first revision was in, and the digest cache one file for
    // every content listed so far.
    std::set<std::string> filesLate;
    std::size_t cached = 0;
    ListFiles(kInstallFolder, filesLate, cached);
    EXPECT_EQ(filesLate, filesEarly);
    EXPECT_EQ(cached, listed + static_cast<std::size_t>(revisions));

    // The figures compare the samples of the cycles just after the warm-up
    // with those of the last cycles of the run.
    const unsigned long finalCycles = std::min(packageCycles, folderPasses);
    std::vector<Sample> early;
    std::vector<Sample> late;
    for (const auto& [done, sample] : timeline) {
        if (done >= warmup && done < warmup + window) early.push_back(sample);
        if (done + window >= finalCycles) late.push_back(sample);
    }
    ASSERT_FALSE(early.empty());
    ASSERT_FALSE(late.empty());
    std::vector<unsigned long> earlyHandles;
    std::vector<unsigned long> lateHandles;
    std::vector<unsigned long long> earlyPrivate;
    std::vector<unsigned long long> latePrivate;
    std::vector<unsigned long long> earlyWorking;
    std::vector<unsigned long long> lateWorking;
    for (const Sample& s : early) {
        earlyHandles.push_back(s.handles);
        earlyPrivate.push_back(s.privateKiB);
        earlyWorking.push_back(s.workingSetKiB);
    }
    for (const Sample& s : late) {
        lateHandles.push_back(s.handles);
        latePrivate.push_back(s.privateKiB);
        lateWorking.push_back(s.workingSetKiB);
    }
    // Handles: the floor of each window, which passes in flight do not
    // raise; memory: the median.
    const long handleGrowth = static_cast<long>(*std::min_element(lateHandles.begin(), lateHandles.end())) -
                              static_cast<long>(*std::min_element(earlyHandles.begin(), earlyHandles.end()));
    const double privateEarly = static_cast<double>(Median(earlyPrivate));
    const double privateLate = static_cast<double>(Median(latePrivate));
    const double memoryGrowth = privateEarly > 0 ? (privateLate - privateEarly) * 100.0 / privateEarly : 0.0;
    std::fprintf(stderr,
                 "soak: %lu package cycles, %lu folder passes, ~%.0f watchdog cycles in %.1f s; %d kills, %zu restarts, "
                 "%d revisions, %zu numbered lines\n",
                 packageCycles, folderPasses, seconds * 1000.0 / static_cast<double>(watchdogPause), seconds, kills,
                 restarts, revisions, markers.size());
    std::fprintf(stderr,
                 "soak: handles %lu..%lu early, %lu..%lu late; private KiB %.0f -> %.0f; working set KiB %llu -> %llu\n",
                 *std::min_element(earlyHandles.begin(), earlyHandles.end()),
                 *std::max_element(earlyHandles.begin(), earlyHandles.end()),
                 *std::min_element(lateHandles.begin(), lateHandles.end()),
                 *std::max_element(lateHandles.begin(), lateHandles.end()), privateEarly, privateLate,
                 Median(earlyWorking), Median(lateWorking));
    std::printf("soak_cycles: %lu\n", finalCycles);
    std::printf("soak_handle_growth: %ld\n", handleGrowth);
    std::printf("soak_memory_growth_pct: %.1f\n", memoryGrowth);
    std::fflush(stdout);

    // A handful of handles may come and go with a pass in flight; a leak of
    // one per cycle, per download or per restart shows far above this.
    EXPECT_LE(handleGrowth, 8) << "handles crept up over the run";
}

}  // namespace
}  // namespace qorvex::test
