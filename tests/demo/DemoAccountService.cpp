// A development stand-in for the account API, for scripts/run and the
// end-to-end tests. It answers POST /api/login the way the real service
// does, for three demo accounts (README lists them), and serves the QR-code
// picture that the binding account is asked to scan.
//
//   demo_account_service --port-file FILE [--qr-png FILE] [--port N]
//
// Listens on 127.0.0.1 (a free port unless --port is given) and writes the
// port to FILE once it accepts connections. Replies are UTF-8 JSON.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "support/Bytes.h"
#include "support/Digest.h"

namespace {

// u8 literals stay UTF-8 whatever the build's narrow character set is.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

struct Account {
    std::string password;
    int id;
    std::string name;
    bool needsBinding;
};

const std::map<std::string, Account>& Accounts() {
    static const std::map<std::string, Account> accounts = {
        {"demo", {"demo123", 10086, Utf8(u8"星河网咖（演示店）"), false}},
        {"qrdemo", {"demo123", 10087, Utf8(u8"云端网吧（二维码演示）"), true}},
        {"noid", {"demo123", 0, Utf8(u8"未开通网吧"), false}},
    };
    return accounts;
}

std::map<std::string, std::string> ParseForm(const std::string& body) {
    // The program sends the values exactly as typed, nothing encoded: split
    // at the first "&password=" so a user name may hold "&".
    std::map<std::string, std::string> form;
    const std::string prefix = "username=";
    const std::size_t pw = body.rfind("&password=");
    if (body.compare(0, prefix.size(), prefix) != 0 || pw == std::string::npos) return form;
    form["username"] = body.substr(prefix.size(), pw - prefix.size());
    form["password"] = body.substr(pw + 10);
    return form;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

httplib::Server* gServer = nullptr;

}  // namespace

int main(int argc, char** argv) {
    std::string portFile, qrPng;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port-file") portFile = argv[i + 1];
        if (option == "--qr-png") qrPng = argv[i + 1];
        if (option == "--port") port = std::atoi(argv[i + 1]);
    }
    if (portFile.empty()) {
        std::fprintf(stderr, "usage: demo_account_service --port-file FILE [--qr-png FILE] [--port N]\n");
        return 2;
    }

    httplib::Server server;
    std::mutex mutex;
    std::set<std::string> bound;  // binding accounts that have been shown their code
    int listening = 0;

    server.Post("/api/login", [&](const httplib::Request& req, httplib::Response& res) {
        const auto form = ParseForm(req.body);
        const std::string user = form.count("username") ? form.at("username") : "";
        const std::string digest = form.count("password") ? form.at("password") : "";
        std::string reply;
        const auto it = Accounts().find(user);
        if (it == Accounts().end() ||
            digest != qorvex::support::DigestText(qorvex::AsBytes(it->second.password))) {
            reply = R"({"status":false,"code":"1002","msg":)" + Quote(Utf8(u8"用户名或密码错误")) + "}";
        } else {
            bool showCode = false;
            if (it->second.needsBinding) {
                std::lock_guard lock(mutex);
                showCode = bound.insert(user).second;  // the first time only: scanning binds it
            }
            if (showCode) {
                reply = R"({"status":false,"code":4039041001,"msg":)" + Quote(Utf8(u8"请先绑定提现二维码")) +
                        R"(,"data":{"qrcode":"http://127.0.0.1:)" + std::to_string(listening) + R"(/qr.png"}})";
            } else {
                reply = R"({"status":true,"msg":"ok","data":{"info":{"id":)" + std::to_string(it->second.id) +
                        R"(,"name":)" + Quote(it->second.name) + "}}}";
            }
        }
        std::printf("login %s -> %s\n", user.c_str(), reply.c_str());
        std::fflush(stdout);
        res.set_content(reply, "application/json; charset=utf-8");
    });
    server.Get("/qr.png", [&](const httplib::Request&, httplib::Response& res) {
        std::ifstream in(qrPng, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            res.status = 404;
            return;
        }
        res.set_content(bytes, "image/png");
    });

    listening = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                         : server.bind_to_any_port("127.0.0.1");
    if (listening <= 0) {
        std::fprintf(stderr, "demo_account_service: cannot listen\n");
        return 1;
    }
    {
        std::ofstream out(portFile + ".tmp");
        out << listening << "\n";
    }
    std::rename((portFile + ".tmp").c_str(), portFile.c_str());
    gServer = &server;
    std::signal(SIGTERM, [](int) { gServer->stop(); });
    std::signal(SIGINT, [](int) { gServer->stop(); });
    std::printf("demo account service on http://127.0.0.1:%d/\n", listening);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
