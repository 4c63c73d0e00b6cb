/*
 * Reads the [server] section of an INI file into a ServerConfig, one key at a time. An absent or
 * empty value keeps the struct's default. A value that fails its check also keeps the default, and
 * adds one message to `problems` naming the key, the rejected text and the value kept. The caller
 * always gets a usable config.
 */
#include "webservice/webserver/ServerConfig.h"

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <charconv>

namespace qorvex::webserver {
namespace {

// Bounds for log_limit_kb in KiB. The upper one, 1024 * 1024 KiB, is 1 GiB once ReadServerConfig
// multiplies by 1024.
constexpr std::uint64_t kMinLogLimitKb = 4;
constexpr std::uint64_t kMaxLogLimitKb = 1024 * 1024;
// Fewer than this would leave the café's machines nothing beside
// 127.0.0.1's reserve; more than this is more sockets than a PC serves.
constexpr std::uint64_t kMinConnections = 128;
constexpr std::uint64_t kMaxConnections = 65536;

// Returns at most 255 wide characters of the key. A missing key or file gives an empty string,
// which callers read as "keep the default". The value is converted to UTF-8 so it can be parsed
// and quoted in messages.
std::string ReadValue(const std::wstring& iniPath, const wchar_t* key) {
    wchar_t value[256] = {};
    GetPrivateProfileStringW(L"server", key, L"", value, 256, iniPath.c_str());
    char narrow[512] = {};
    WideCharToMultiByte(CP_UTF8, 0, value, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

// True only when the whole text is a decimal number that fits in 64 bits. Comparing ptr with end
// rejects "80x" and "80 ". A number too large for 64 bits reports an error instead of wrapping.
bool ParseUnsigned(const std::string& text, std::uint64_t& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

ServerConfig ReadServerConfig(const std::wstring& iniPath, std::vector<std::string>& problems) {
    ServerConfig config;

    if (const std::string listen = ReadValue(iniPath, L"listen"); !listen.empty()) {
        in_addr parsed = {};
        // inet_pton returns 1 only for a dotted IPv4 address, so host names and IPv6 text keep the
        // default.
        if (inet_pton(AF_INET, listen.c_str(), &parsed) == 1) {
            config.listen = listen;
        } else {
            problems.push_back("listen=" + listen + " is not an IPv4 address; listening on " + config.listen);
        }
    }
    if (const std::string port = ReadValue(iniPath, L"port"); !port.empty()) {
        std::uint64_t value = 0;
        // Zero is excluded. "70000" parses but fails the range check, so 20061 stays.
        if (ParseUnsigned(port, value) && value >= 1 && value <= 65535) {
            config.port = static_cast<int>(value);
        } else {
            problems.push_back("port=" + port + " is not a port number; using " + std::to_string(config.port));
        }
    }
    if (const std::string limit = ReadValue(iniPath, L"log_limit_kb"); !limit.empty()) {
        std::uint64_t value = 0;
        if (ParseUnsigned(limit, value) && value >= kMinLogLimitKb && value <= kMaxLogLimitKb) {
            // Stored in bytes: log_limit_kb=8 gives 8192.
            config.logLimitBytes = value * 1024;
        } else {
            problems.push_back("log_limit_kb=" + limit + " is not between " + std::to_string(kMinLogLimitKb) +
                               " and " + std::to_string(kMaxLogLimitKb) + "; using " +
                               std::to_string(config.logLimitBytes / 1024));
        }
    }
    if (const std::string connections = ReadValue(iniPath, L"connections"); !connections.empty()) {
        std::uint64_t value = 0;
        if (ParseUnsigned(connections, value) && value >= kMinConnections && value <= kMaxConnections) {
            config.connections = static_cast<std::size_t>(value);
        } else {
            problems.push_back("connections=" + connections + " is not between " + std::to_string(kMinConnections) +
                               " and " + std::to_string(kMaxConnections) + "; using " +
                               std::to_string(config.connections));
        }
    }
    return config;
}

}  // namespace qorvex::webserver
