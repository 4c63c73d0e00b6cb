// ZUT_nginx.exe: the café server's local web server. Serves the web root
// html\ beside it on the address and port of conf\server.ini, logs to
// logs\, and runs until its process is ended (the program's watchdog ends
// and restarts it by name).
#include <httplib.h>

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "webservice/webserver/FileServer.h"
#include "webservice/webserver/ServerConfig.h"
#include "webservice/webserver/ServerLog.h"
#include "webservice/webserver/WebRootRules.h"

namespace qorvex::webserver {
namespace {

constexpr std::size_t kWorkerThreads = 128;
constexpr std::size_t kRequestsPerConnection = 100;
constexpr time_t kKeepAliveSeconds = 5;
constexpr std::size_t kMaxRequestBody = 64 * 1024;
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

std::string AccessLine(const httplib::Request& request, const httplib::Response& response) {
    std::string bytes = response.get_header_value("Content-Length");
    if (bytes.empty() || request.method == "HEAD") bytes = "0";
    return request.remote_addr + " - - [" + LogTimestamp() + "] \"" + EscapeForLog(request.method) + " " +
           EscapeForLog(request.target) + " " + EscapeForLog(request.version) + "\" " +
           std::to_string(response.status) + " " + bytes + " \"" +
           EscapeForLog(request.get_header_value("Referer")) + "\" \"" +
           EscapeForLog(request.get_header_value("User-Agent")) + "\"";
}

void Configure(httplib::Server& server, const FileServer& files, ServerLog& accessLog) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_keep_alive_max_count(kRequestsPerConnection);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_payload_max_length(kMaxRequestBody);
    server.set_tcp_nodelay(true);
    server.set_default_headers({{"Server", "ZUT_nginx"}});

    server.Get(".*", [&files](const httplib::Request& request, httplib::Response& response) {
        files.Serve(request, response);
    });
    const auto notAllowed = [](const httplib::Request&, httplib::Response& response) {
        SetErrorPage(response, 405);
        response.set_header("Allow", "GET, HEAD");
    };
    server.Post(".*", notAllowed);
    server.Put(".*", notAllowed);
    server.Patch(".*", notAllowed);
    server.Delete(".*", notAllowed);
    server.Options(".*", notAllowed);
    server.set_logger([&accessLog](const httplib::Request& request, const httplib::Response& response) {
        accessLog.Write(AccessLine(request, response));
    });
}

bool Bind(httplib::Server& server, const std::string& address, int port) {
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        if (attempt > 0) Sleep(kBindPauseMs);
        if (server.bind_to_port(address, port)) return true;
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

    FileServer files(folder + L"\\html", errorLog);

    // The watchdog probes the loopback address: a server told to listen on
    // one LAN address only listens on loopback as well.
    std::vector<std::string> addresses = {config.listen};
    if (config.listen != "0.0.0.0" && config.listen != "127.0.0.1") addresses.push_back("127.0.0.1");

    std::vector<std::unique_ptr<httplib::Server>> servers;
    for (const std::string& address : addresses) {
        auto server = std::make_unique<httplib::Server>();
        Configure(*server, files, accessLog);
        if (!Bind(*server, address, config.port)) {
            errorLog.Write(LogTimestamp() + " [emerg] bind() to " + address + ":" + std::to_string(config.port) +
                           " failed (" + std::to_string(WSAGetLastError()) + ")");
            errorLog.Flush();
            return 1;
        }
        errorLog.Write(LogTimestamp() + " [notice] listening on " + address + ":" + std::to_string(config.port));
        servers.push_back(std::move(server));
    }

    // Serve until a listening socket fails; then end, so that the watchdog
    // starts a fresh copy instead of probing a server that cannot accept.
    std::mutex mutex;
    std::condition_variable ended;
    bool anyEnded = false;
    std::vector<std::thread> listeners;
    for (auto& server : servers) {
        listeners.emplace_back([&, s = server.get()] {
            s->listen_after_bind();
            std::lock_guard lock(mutex);
            anyEnded = true;
            ended.notify_one();
        });
    }
    {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return anyEnded; });
    }
    errorLog.Write(LogTimestamp() + " [emerg] a listening socket failed; exiting");
    for (auto& server : servers) server->stop();
    for (auto& listener : listeners) listener.join();
    errorLog.Flush();
    return 1;
}

}  // namespace
}  // namespace qorvex::webserver

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Nothing may escape into the system's handler: a failure ends the
    // process with an exit code, and the watchdog starts a new one.
    try {
        return qorvex::webserver::RunServer();
    } catch (...) {
        return 2;
    }
}
