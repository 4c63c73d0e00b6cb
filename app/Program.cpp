#include "app/Program.h"

#include <windows.h>
#include <objbase.h>

#include "AssetIds.h"
#include "QorvexVersion.h"
#include "account/Login.h"
#include "app/WindowLayouts.h"
#include "app/ui/ActivityLog.h"
#include "app/ui/Assets.h"
#include "app/ui/CrashReport.h"
#include "app/ui/Form.h"
#include "app/ui/LogFile.h"
#include "app/ui/ProcessLifetime.h"
#include "app/ui/ProcessState.h"
#include "app/ui/UiTask.h"
#include "support/win/Picture.h"
#include "support/win/Thread.h"

namespace qorvex::app {
namespace {

// The first picture decoded loads the imaging component and its JPEG codec,
// which costs more than all later pictures together. A worker does that
// once while the UI thread registers its classes and creates its windows;
// the windows' own pictures are then decoded on the UI thread as before.
// Nothing of a window is touched here.
DWORD WINAPI WarmUpPictureDecoding(LPVOID) {
    LoadLibraryA("windowscodecs.dll");  // stays loaded for the process
    win::DecodePicture(AssetBytes(IDR_DRIVE_ICON));
    return 0;
}

ProgramTuning gTuning;  // set once, before any window exists

// The version and the command line, for whoever reads the log file later.
std::string ProgramIdentity() {
    return std::string("版本 ") + QORVEX_VERSION_TEXT + "，命令行 " + GetCommandLineA();
}

// At the end the sign-in's texts go with the rest of the process-wide state,
// and the log file is told the program ended (a start without an end there
// is a kill, a crash or a power cut).
void AtExit() {
    account::LastLoginReply.clear();
    account::QrCodeUrl.clear();
    LogToFileOnly("退出，" + ProgramIdentity());
}

}  // namespace

const ProgramTuning& Tuning() { return gTuning; }

int RunProgram(const ProgramTuning& tuning) {
    gTuning = tuning;
    SetLogTextLimit(tuning.logTextLimit);
    win::StartWorkerThread<WarmUpPictureDecoding>();
    InitRunDirectory();
    InstallCrashReports();
    PruneLogFolder();
    LogToFileOnly("启动，" + ProgramIdentity());
    // Relative paths (an install folder without a drive, say) resolve
    // against the program's own folder.
    SetCurrentDirectoryA(RunDirectory().c_str());
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    UseProgramTables();
    SetExitCleanUp(AtExit);
    RegisterFormClasses();
    StartUiTasks();

    // Its created event runs the start-up sequence, which may end the
    // process before this returns.
    Form::Load(FormId::SignInWindow, false);

    if (Form::LoadedCount() > 0) {
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    StopUiTasks();
    return 0;
}

}  // namespace qorvex::app
