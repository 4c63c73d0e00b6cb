#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace qorvex::webservice {

// The local web server as the watchdog knows it.
inline constexpr char kWebServerImageName[] = "ZUT_nginx.exe";
inline constexpr char kProbeAddress[] = "127.0.0.1";
inline constexpr unsigned short kProbePort = 20061;
inline constexpr int kRestartLimit = 100;  // attempts above this end the watchdog
inline constexpr int kKillPasses = 10;
// A server that takes the probe's connection but gives no status line in
// this time, on this many probes in a row, counts as down.
inline constexpr std::chrono::milliseconds kProbeStatusTime{10'000};
inline constexpr int kSilentProbesBeforeRestart = 2;

// What the watchdog works on and how it reports.
struct WatchdogSetup {
    std::string webServerPath;  // started with its own folder as the working folder
    std::function<void(std::string_view line)> appendLogLine;
    // Shows that the web server is stopped for good (the status picture).
    std::function<void()> showStopped;
    // Between two cycles of the watchdog's thread.
    std::chrono::milliseconds pause{2'000};
    // How long a probe waits for the status line.
    std::chrono::milliseconds probeStatusTime = kProbeStatusTime;
};

// The setup of the running program: WebServerPath, AppendLogLine and the
// stopped picture of ServerWindow, changed on the UI thread.
WatchdogSetup ProgramWatchdogSetup();

// Probes the web server every cycle, restarts it when nothing answers, and
// gives up after more than kRestartLimit restarts; returns only then. The
// service start runs it on a thread of its own (StartWebServerWatchdog).
void RunWebServerWatchdog(const WatchdogSetup& setup);
void StartWebServerWatchdog(WatchdogSetup setup);

// The watchdog's own state and one cycle of its loop. Its thread runs
// cycles with the pause between them; tests run them one by one.
class Watchdog {
public:
    enum class Cycle { Continue, GaveUp };

    explicit Watchdog(WatchdogSetup setup);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Probe, then (when the limit is not yet passed) restart if the probe
    // failed. GaveUp once the limit has been passed: the stopped picture is
    // shown and the support message logged; the watchdog must not run again.
    Cycle RunCycle();

    // Restarts carried out so far; never lowered.
    int Attempts() const { return attempts_; }

private:
    void Restart();
    void GiveUp();

    WatchdogSetup setup_;
    bool restartNeeded_ = false;
    int attempts_ = 0;
    int silentProbes_ = 0;  // in a row
    bool winsockStarted_ = false;
};

// What a probe of 127.0.0.1:20061 found.
enum class Probe {
    Refused,   // no connection could be opened
    Silent,    // one was, but no status line came back in the time
    Answered,  // "HEAD / HTTP/1.1" was answered with a status line
};

// Connects, asks "HEAD /" (Host 127.0.0.1, Connection: close) and reads the
// status line for up to `statusTime`. A server that completes connections
// but never answers (hung, or a stand-in that holds the port) is told from
// one that serves.
Probe ProbeWebServer(std::chrono::milliseconds statusTime = kProbeStatusTime);

// One kill pass: terminates the first running process whose executable name
// equals `imageName` (ASCII letters without regard to case), checked again
// on the process itself before it is ended (win::TerminateProcessNamed).
// True when a process was terminated.
bool TerminateProcessByName(const std::string& imageName);

// The id of the first process with that executable name; 0 when none.
DWORD FindProcessIdByName(const std::string& imageName);

// True only when TerminateProcess returned exactly 1.
bool TerminateProcessById(DWORD processId);

// RunDirectory + "\nginx\ZUT_nginx.exe".
std::string WebServerPath();

}  // namespace qorvex::webservice
