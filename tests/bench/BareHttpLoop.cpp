// The yardstick for the web server's figures: the plainest HTTP server that
// Winsock allows, with nothing a real server needs (no parsing, no limits,
// no logs, no paths). Blocking accept, a thread per connection, each
// request read up to its blank line and answered with a fixed head and:
//   bare_http_loop PORT memory FILE   the file's bytes, held in memory
//   bare_http_loop PORT file FILE     the file, read with ReadFile per request
// Runs until ended.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kChunk = 64 * 1024;

std::string g_body;       // memory mode
std::string g_path;       // file mode
bool g_fromFile = false;
unsigned long long g_size = 0;

bool SendAll(SOCKET s, const char* data, std::size_t length) {
    while (length > 0) {
        const int n = send(s, data, static_cast<int>(length < 1u << 30 ? length : 1u << 30), 0);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SendFile(SOCKET s) {
    HANDLE file = CreateFileA(g_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<char> chunk(kChunk);
    bool ok = true;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, chunk.data(), kChunk, &read, nullptr) || read == 0) break;
        if (!SendAll(s, chunk.data(), read)) {
            ok = false;
            break;
        }
    }
    CloseHandle(file);
    return ok;
}

void Serve(SOCKET s) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(g_size) +
                             "\r\nContent-Type: application/octet-stream\r\n\r\n";
    std::string pending;
    char buffer[8192];
    for (;;) {
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const int n = recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closesocket(s);
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        const bool close = pending.substr(0, end).find("Connection: close") != std::string::npos;
        pending.erase(0, end + 4);
        const bool ok = g_fromFile ? SendAll(s, head.data(), head.size()) && SendFile(s)
                                   : SendAll(s, (head + g_body).data(), head.size() + g_body.size());
        if (!ok || close) break;
    }
    closesocket(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bare_http_loop PORT memory|file FILE\n");
        return 2;
    }
    g_fromFile = std::string(argv[2]) == "file";
    g_path = argv[3];
    HANDLE file = CreateFileA(g_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    g_size = static_cast<unsigned long long>(size.QuadPart);
    if (!g_fromFile) {
        g_body.resize(g_size);
        DWORD read = 0;
        ReadFile(file, g_body.data(), static_cast<DWORD>(g_size), &read, nullptr);
    }
    CloseHandle(file);

    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, SOMAXCONN) != 0) return 1;
    for (;;) {
        SOCKET s = accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        std::thread(Serve, s).detach();
    }
}
