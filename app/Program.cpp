#include "app/Program.h"

#include <windows.h>
#include <objbase.h>

#include "app/Form.h"
#include "app/ProcessState.h"
#include "app/UiTask.h"

namespace qorvex::app {

int RunProgram() {
    InitRunDirectory();
    // Relative paths (an install folder without a drive, say) resolve
    // against the program's own folder.
    SetCurrentDirectoryA(RunDirectory().c_str());
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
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
