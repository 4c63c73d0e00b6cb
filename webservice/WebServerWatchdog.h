#pragma once

#include <windows.h>

#include <chrono>
#include <string>

namespace qorvex::webservice {

// The local web server as the watchdog knows it.
inline constexpr char kWebServerImageName[] = "ZUT_nginx.exe";
inline constexpr char kProbeAddress[] = "127.0.0.1";
inline constexpr unsigned short kProbePort = 20061;
inline constexpr int kRestartLimit = 100;  // attempts above this end the watchdog
inline constexpr int kKillPasses = 10;

// Thread routine, started once by the service start: probes the web server
// every cycle, restarts it when nothing answers, and gives up after more
// than kRestartLimit restarts. Ends only by giving up.
DWORD WINAPI WebServerWatchdog(LPVOID);

// The pause between two cycles: 2000 ms in the program; tests shorten it.
void SetWatchdogPause(std::chrono::milliseconds pause);

// The watchdog's own state and one cycle of its loop. The thread routine
// runs cycles with the pause between them; tests run them one by one.
class Watchdog {
public:
    enum class Cycle { Continue, GaveUp };

    Watchdog();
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

    bool restartNeeded_ = false;
    int attempts_ = 0;
    bool winsockStarted_ = false;
};

// True when a TCP connection to 127.0.0.1:20061 could be opened (and was
// closed again at once).
bool ProbeWebServer();

// One kill pass: terminates the first running process whose executable name
// equals `imageName` (ASCII letters without regard to case), checked again
// on the process itself before it is ended (win::TerminateProcessNamed).
// True when a process was terminated.
bool TerminateProcessByName(const std::string& imageName);

// The id of the first process with that executable name; 0 when none.
DWORD FindProcessIdByName(const std::string& imageName);

// True only when TerminateProcess returned exactly 1.
bool TerminateProcessById(DWORD processId);

// RunDirectory + "\nginx\ZUT_nginx.exe" and its working folder
// RunDirectory + "\nginx\".
std::string WebServerPath();
std::string WebServerFolder();

}  // namespace qorvex::webservice
