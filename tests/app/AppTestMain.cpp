// Tests of the windows run on this thread as the program's UI thread would.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "app/WindowLayouts.h"
#include "app/ui/Form.h"
#include "app/ui/ProcessState.h"
#include "app/ui/UiTask.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qorvex::app::InitRunDirectory();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qorvex::app::UseProgramTables();
    qorvex::app::RegisterFormClasses();
    qorvex::app::StartUiTasks();
    const int result = RUN_ALL_TESTS();
    qorvex::app::StopUiTasks();
    return result;
}
