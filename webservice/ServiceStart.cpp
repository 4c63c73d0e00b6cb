#include "webservice/ServiceStart.h"

#include <windows.h>

#include <string>

#include "AssetIds.h"
#include "app/ActivityLog.h"
#include "app/Form.h"
#include "app/ProcessState.h"
#include "app/Settings.h"
#include "app/TrayIcon.h"
#include "app/WindowLayouts.h"

namespace qorvex::webservice {

using app::Form;
using app::FormId;

void ServiceStartSequence() {
    Form* server = Form::Find(FormId::ServerWindow);
    if (!server) return;
    const std::string& run = app::RunDirectory();

    server->MoveControl(app::server::StatusPage, 0, 0);
    server->SetPictureFromAsset(app::server::StatusPicture, IDR_RUNNING_IMAGE);
    app::WriteSetting(app::kSharedSettings, "windows", "hWnd",
                      std::to_string(reinterpret_cast<INT_PTR>(server->Handle())));
    CreateDirectoryA((run + "\\客户端\\").c_str(), nullptr);

    for (const char* folder : {"\\nginx", "\\nginx\\logs", "\\nginx\\temp", "\\nginx\\temp\\client_body_temp",
                               "\\nginx\\temp\\fastcgi_temp", "\\nginx\\temp\\proxy_temp", "\\nginx\\temp\\scgi_temp",
                               "\\nginx\\temp\\uwsgi_temp"}) {
        CreateDirectoryA((run + folder).c_str(), nullptr);
    }
    app::AppendLogLine("启动完毕");

    if (app::AutoStartFlag) {
        app::GoToTray();
    } else {
        server->Show(true);
    }
}

}  // namespace qorvex::webservice
