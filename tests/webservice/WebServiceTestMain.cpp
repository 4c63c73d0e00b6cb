// The watchdog and the address discovery run on this thread as the
// program's own threads would, with ServerWindow loaded to receive the log.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "app/Form.h"
#include "app/ProcessState.h"
#include "app/UiTask.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qorvex::app::InitRunDirectory();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qorvex::app::RegisterFormClasses();
    qorvex::app::StartUiTasks();
    const int result = RUN_ALL_TESTS();
    qorvex::app::StopUiTasks();
    return result;
}
