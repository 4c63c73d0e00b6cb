#include "webservice/ServiceStart.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "AssetIds.h"
#include "app/ui/ActivityLog.h"
#include "app/ui/Form.h"
#include "app/ui/ProcessLifetime.h"
#include "app/ui/ProcessState.h"
#include "app/ui/Settings.h"
#include "app/ui/TrayIcon.h"
#include "app/ui/WindowIds.h"
#include "webservice/LanAddress.h"
#include "webservice/WebServerWatchdog.h"

namespace qorvex::webservice {

using app::Form;
using app::FormId;

namespace {

// The status page at the corner, with the running lamp.
void ShowRunningStatus(Form& server) {
    server.MoveControl(app::server::StatusPage, 0, 0);
    server.SetPictureFromAsset(app::server::StatusPicture, IDR_RUNNING_IMAGE);
}

// The LAN address for the café's client program. When none could be
// recorded the file is opened for the administrator to fill in.
void WriteLanAddressForClients(const std::string& run) {
    CreateDirectoryA((run + "\\客户端\\").c_str(), nullptr);
    const std::string addressFile = run + "\\客户端\\ip.ini";
    app::WriteSetting(addressFile, "server", "ip", FindLanAddress());
    if (app::ReadSetting(addressFile, "server", "ip").empty()) {
        ShellExecuteA(nullptr, nullptr, addressFile.c_str(), nullptr, "", SW_SHOWNORMAL);
    }
}

// The folders the web server expects, each parent before its children.
void PrepareWebServerFolders(const std::string& run) {
    for (const char* folder : {"\\nginx", "\\nginx\\logs", "\\nginx\\temp", "\\nginx\\temp\\client_body_temp",
                               "\\nginx\\temp\\fastcgi_temp", "\\nginx\\temp\\proxy_temp", "\\nginx\\temp\\scgi_temp",
                               "\\nginx\\temp\\uwsgi_temp"}) {
        CreateDirectoryA((run + folder).c_str(), nullptr);
    }
}

}  // namespace

void ServiceStartSequence(const ServiceStartSetup& setup) {
    Form* server = Form::Find(FormId::ServerWindow);
    if (!server) return;
    const std::string& run = app::RunDirectory();

    ShowRunningStatus(*server);
    app::RecordWindowForLaterStarts(server->Handle());
    WriteLanAddressForClients(run);
    PrepareWebServerFolders(run);

    // Logged before the watchdog starts, so its lines always follow.
    app::AppendLogLine("启动完毕");
    StartWebServerWatchdog(setup.watchdog);
    setup.startPackageUpdate();

    // May wait here on a message box.
    setup.loadBarProfile();

    // The window may have gone while the message box was up.
    if (app::AutoStartFlag) {
        app::GoToTray();
    } else if (Form* stillThere = Form::Find(FormId::ServerWindow)) {
        stillThere->Show(true);
    }
}

}  // namespace qorvex::webservice
