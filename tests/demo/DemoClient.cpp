// The demo stand-in for the café's client program "qorvex.exe": it shows the
// server address that qorvex_server.exe wrote into ip.ini beside it.
#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string ini = path;
    ini = ini.substr(0, ini.find_last_of('\\')) + "\\ip.ini";
    char ip[64] = {};
    GetPrivateProfileStringA("server", "ip", "", ip, sizeof ip, ini.c_str());
    const std::string text = std::string("Qorvex 客户端（演示）\n\n服务器地址：") + (ip[0] ? ip : "（未设置）");
    MessageBoxA(nullptr, text.c_str(), "Qorvex 客户端", MB_OK | MB_ICONINFORMATION);
    return 0;
}
