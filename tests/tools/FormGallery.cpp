// Shows one of the program's windows with sample content, for screenshots:
//   form_gallery signin|install|server|qrbinding [picture-file]
//   form_gallery drives   (prints the proposed folder and the drive list, then ends)
// Prints the window's screen rectangle as "left top width height" and runs
// until it is ended from outside.
#include <windows.h>
#include <objbase.h>
#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AssetIds.h"
#include "app/Installation.h"
#include "app/WindowLayouts.h"
#include "app/ui/ActivityLog.h"
#include "app/ui/Form.h"
#include "app/ui/ProcessState.h"
#include "app/ui/UiTask.h"

using namespace qorvex;
using namespace qorvex::app;

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "signin";
    InitRunDirectory();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RegisterFormClasses();
    StartUiTasks();

    // The windows without their created events: no start-up work runs here.
    std::vector<EventBinding> events;
    for (const EventBinding& b : ProgramEventTable()) {
        if (b.event != FormEvent::Created) events.push_back(b);
    }
    UseFormTables(ProgramLayouts(), events);

    Form* form = nullptr;
    if (which == "signin" || which == "install") {
        form = Form::Load(FormId::SignInWindow, false);
        if (which == "install") {
            form->ShowControl(signin::InstallPanel, true);
            form->SetText(signin::InstallFolderBox, "D:\\QORVEX\\");
        } else {
            form->SetText(signin::UserNameBox, "qorvex_demo");
            form->SetText(signin::PasswordBox, "password");
        }
    } else if (which == "server") {
        form = Form::Load(FormId::ServerWindow, false);
        form->SetPictureFromAsset(server::StatusPicture, IDR_RUNNING_IMAGE);
        form->SetText(server::BarNameLabel, "星河网咖（旗舰店）");
        for (const char* line : {"启动完毕", "检测启动WEB服务", "正在启动WEB服务", "启动WEB服务成功",
                                 "[更新] 已更新了12个文件"}) {
            AppendLogLine(line);
        }
        RunPendingUiTasks();
        form->Show(true);
    } else if (which == "drives") {
        // The proposal and the chooser's list, as the install panel shows them.
        form = Form::Load(FormId::SignInWindow, false);
        ShowInstallPanel();
        FillDriveList();
        std::printf("proposed %s\n", form->Text(signin::InstallFolderBox).c_str());
        HWND list = form->Control(signin::DriveList);
        const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        std::printf("list");
        for (int i = 0; i < count; ++i) {
            char text[16] = {};
            LVITEMA item = {};
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            std::printf(" %s", text);
        }
        std::printf("\n");
        return 0;
    } else if (which == "qrbinding") {
        form = Form::Load(FormId::QrBindingWindow, false);
        if (argc > 2) {
            std::ifstream in(argv[2], std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            form->SetPicture(qrbinding::QrPictureBox, AsBytes(bytes));
        }
    }
    if (!form) return 1;
    RECT rc;
    GetWindowRect(form->Handle(), &rc);
    std::printf("%ld %ld %ld %ld\n", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    std::fflush(stdout);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
