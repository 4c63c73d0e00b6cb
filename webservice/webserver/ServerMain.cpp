// ZUT_nginx.exe: the café server's local web server. Serves the web root
// html\ beside it on the address and port of conf\server.ini, logs to
// logs\, and runs until its process is ended (the program's watchdog ends
// and restarts it by name).
#include <windows.h>

#include <string>
#include <vector>

#include "webservice/webserver/FileServer.h"
#include "webservice/webserver/HttpServer.h"
#include "webservice/webserver/ServerConfig.h"
#include "webservice/webserver/ServerLog.h"
#include "webservice/webserver/WebRootRules.h"

namespace qorvex::webserver {
namespace {

// I/O threads, each with its own completion port. Under Wine every socket
// call is a round trip to the wineserver, so one thread spends most of its
// time waiting: two served about half of what eight do, four about 90 %,
// and more than eight gained nothing in the load measurements.
constexpr int kIoThreads = 8;
// A copy that was just terminated may hold the port for a moment after its
// end; a new start waits this long for it before giving up.
constexpr int kBindAttempts = 30;
constexpr DWORD kBindPauseMs = 50;

std::wstring OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

bool Listen(HttpServer& server, const std::string& address, int port, int& error) {
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        if (attempt > 0) Sleep(kBindPauseMs);
        if (server.Listen(address, static_cast<unsigned short>(port), error)) return true;
    }
    return false;
}

int RunServer() {
    const std::wstring folder = OwnFolder();
    CreateDirectoryW((folder + L"\\logs").c_str(), nullptr);
    std::vector<std::string> problems;
    const ServerConfig config = ReadServerConfig(folder + L"\\conf\\server.ini", problems);
    ServerLog errorLog(folder + L"\\logs\\error.log", config.logLimitBytes);
    ServerLog accessLog(folder + L"\\logs\\access.log", config.logLimitBytes);
    for (const std::string& problem : problems) errorLog.Write(LogTimestamp() + " [warn] " + EscapeForLog(problem));

    const FileServer files(folder + L"\\html", errorLog);
    HttpLimits limits;
    limits.gate.total = config.connections;
    HttpServer server(HttpServerSetup{files, accessLog, errorLog, limits, kIoThreads});

    // The watchdog probes the loopback address: a server told to listen on
    // one LAN address only listens on loopback as well.
    std::vector<std::string> addresses = {config.listen};
    if (config.listen != "0.0.0.0" && config.listen != "127.0.0.1") addresses.push_back("127.0.0.1");
    for (const std::string& address : addresses) {
        int error = 0;
        if (!Listen(server, address, config.port, error)) {
            errorLog.Write(LogTimestamp() + " [emerg] bind() to " + address + ":" + std::to_string(config.port) +
                           " failed (" + std::to_string(error) + ")");
            errorLog.Flush();
            return 1;
        }
        errorLog.Write(LogTimestamp() + " [notice] listening on " + address + ":" + std::to_string(config.port));
    }

    // Runs until the process is ended: nothing here ever stops the I/O.
    server.Run();
    return 0;
}

}  // namespace
}  // namespace qorvex::webserver

namespace {

// A crash ends the process at once, with no dialog and no debugger: one
// that waited for somebody to click would hold the port, and the
// watchdog, finding it bound, would never start a new copy.
LONG WINAPI EndAtOnce(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception && exception->ExceptionRecord
                                              ? exception->ExceptionRecord->ExceptionCode
                                              : 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndAtOnce);
    // Nothing may escape into the system's handler: a failure ends the
    // process with an exit code, and the watchdog starts a new one.
    try {
        return qorvex::webserver::RunServer();
    } catch (...) {
        return 2;
    }
}
