#include "webservice/WebServerWatchdog.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <string>

#include "AssetIds.h"
#include "app/ui/ActivityLog.h"
#include "app/ui/Form.h"
#include "app/ui/ProcessState.h"
#include "app/ui/UiTask.h"
#include "app/ui/WindowIds.h"
#include "support/WindowsNames.h"
#include "support/win/Handles.h"
#include "support/win/Processes.h"
#include "support/win/Thread.h"
#include "webservice/WatchdogRules.h"

namespace qorvex::webservice {
namespace {

void ShowStoppedPicture() {
    // Workers never touch a window: the picture is changed on the UI thread.
    app::PostUiTask([] {
        if (app::Form* server = app::Form::Find(app::FormId::ServerWindow)) {
            server->SetPictureFromAsset(app::server::StatusPicture, IDR_STOPPED_IMAGE);
        }
    });
}

}  // namespace

std::string WebServerPath() { return app::RunDirectory() + "\\nginx\\" + kWebServerImageName; }

WatchdogSetup ProgramWatchdogSetup() {
    WatchdogSetup setup;
    setup.webServerPath = WebServerPath();
    setup.appendLogLine = app::AppendLogLine;
    setup.showStopped = ShowStoppedPicture;
    return setup;
}

Probe ProbeWebServer(std::chrono::milliseconds statusTime) {
    win::UniqueSocket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!probe) return Probe::Refused;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kProbePort);
    address.sin_addr.s_addr = inet_addr(kProbeAddress);
    // Blocking, with the platform's own connect time-out: nothing waits on
    // this thread but the watchdog itself.
    if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Probe::Refused;

    static constexpr char kRequest[] = "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(probe.get(), kRequest, static_cast<int>(sizeof kRequest - 1), 0) != static_cast<int>(sizeof kRequest - 1)) {
        return Probe::Silent;
    }
    // The status line, and no more than a line's worth, within the time.
    const auto until = std::chrono::steady_clock::now() + statusTime;
    std::string line;
    char bytes[128];
    while (line.find("\r\n") == std::string::npos && line.size() < 256) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Probe::Silent;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(probe.get(), &readable);
        timeval wait = {static_cast<long>(left.count() / 1'000'000), static_cast<long>(left.count() % 1'000'000)};
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0) return Probe::Silent;
        const int n = recv(probe.get(), bytes, sizeof bytes, 0);
        if (n <= 0) break;
        line.append(bytes, static_cast<std::size_t>(n));
    }
    return IsStatusLine(line.substr(0, line.find("\r\n"))) ? Probe::Answered : Probe::Silent;
}

DWORD FindProcessIdByName(const std::string& imageName) {
    win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return 0;
    const std::string wanted = ImageNameKey(imageName);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot.get(), &entry); ok; ok = Process32Next(snapshot.get(), &entry)) {
        if (ImageNameKey(entry.szExeFile) == wanted) return entry.th32ProcessID;
    }
    return 0;
}

bool TerminateProcessById(DWORD processId) {
    win::UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, processId));
    if (!process) return false;
    return TerminateProcess(process.get(), 0) == 1;
}

bool TerminateProcessByName(const std::string& imageName) {
    FILETIME before = {};
    GetSystemTimeAsFileTime(&before);
    win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    const std::string wanted = ImageNameKey(imageName);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot.get(), &entry); ok; ok = Process32Next(snapshot.get(), &entry)) {
        // A copy that ended since the snapshot may have handed its id to
        // another program: that one is never ended, the next copy is.
        if (ImageNameKey(entry.szExeFile) != wanted) continue;
        if (win::TerminateProcessNamed(entry.th32ProcessID, imageName, 0, 0, &before)) return true;
    }
    return false;
}

Watchdog::Watchdog(WatchdogSetup setup) : setup_(std::move(setup)) {
    // Winsock for the probes, for as long as the watchdog lives.
    WSADATA data;
    winsockStarted_ = WSAStartup(MAKEWORD(1, 0), &data) == 0;
}

Watchdog::~Watchdog() {
    if (winsockStarted_) WSACleanup();
}

Watchdog::Cycle Watchdog::RunCycle() {
    const Probe probe = ProbeWebServer(setup_.probeStatusTime);
    if (probe == Probe::Answered) {
        silentProbes_ = 0;
    } else if (probe == Probe::Refused || ++silentProbes_ >= kSilentProbesBeforeRestart) {
        // One silent probe may be a moment of load; two in a row are a
        // server that has stopped serving.
        silentProbes_ = 0;
        setup_.appendLogLine("检测启动WEB服务");
        restartNeeded_ = true;
    }
    // The limit is tested after the probe and before any restart, whatever
    // the probe found: the 101st restart is the last.
    if (attempts_ > kRestartLimit) {
        GiveUp();
        return Cycle::GaveUp;
    }
    if (restartNeeded_) {
        restartNeeded_ = false;
        ++attempts_;
        Restart();
    }
    return Cycle::Continue;
}

void Watchdog::Restart() {
    setup_.appendLogLine("正在启动WEB服务");
    // Each pass takes a fresh snapshot, so a master process and its workers
    // (up to ten copies in all) are gone before the new start.
    for (int pass = 0; pass < kKillPasses; ++pass) TerminateProcessByName(kWebServerImageName);

    INT_PTR result = 0;
    {
        win::ComScope com;  // the shell may hand the start to a COM extension
        const std::string& path = setup_.webServerPath;
        const std::string folder = path.substr(0, LastPathSeparator(path, false) + 1);
        result = reinterpret_cast<INT_PTR>(
            ShellExecuteA(nullptr, "open", path.c_str(), "", folder.c_str(), SW_HIDE));
    }
    if (result > 32) {
        setup_.appendLogLine("启动WEB服务成功");
    } else {
        setup_.appendLogLine("启动WEB服务失败 Error" + ShellExecuteErrorText(result));
    }
}

void Watchdog::GiveUp() {
    setup_.showStopped();
    setup_.appendLogLine("WEB服务异常,尝试重启失败.请联系客服处理。");
}

void RunWebServerWatchdog(const WatchdogSetup& setup) {
    Watchdog watchdog(setup);
    win::RunEvery(setup.pause, [&watchdog] { return watchdog.RunCycle() == Watchdog::Cycle::Continue; });
}

void StartWebServerWatchdog(WatchdogSetup setup) {
    win::StartWorkerThread([setup = std::move(setup)] { RunWebServerWatchdog(setup); });
}

}  // namespace qorvex::webservice
