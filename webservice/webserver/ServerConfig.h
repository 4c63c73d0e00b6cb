#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorvex::webserver {

// conf\server.ini beside ZUT_nginx.exe, section [server]:
//   listen        IPv4 address the café's machines reach the server on;
//                 0.0.0.0 (the default) is every interface. 127.0.0.1 is
//                 always served as well: the program's watchdog probes it.
//   port          20061 unless changed (the watchdog probes 20061 only).
//   log_limit_kb  size limit of each log file in logs\, 1024 by default.
//   connections   connections open at once in all, 4096 by default; the
//                 last 64 of them only 127.0.0.1 may use.
struct ServerConfig {
    std::string listen = "0.0.0.0";
    int port = 20061;
    std::uint64_t logLimitBytes = 1024 * 1024;
    std::size_t connections = 4096;
};

// Reads the file; a missing file or key keeps the default, and a value that
// is not usable keeps the default and adds a line to `problems`.
ServerConfig ReadServerConfig(const std::wstring& iniPath, std::vector<std::string>& problems);

}  // namespace qorvex::webserver
