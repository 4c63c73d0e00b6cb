#pragma once

#include <windows.h>

// The private window messages of the program, in one place so that no two
// share a number.
namespace qorvex::app {

// UiTask's message-only window: run the queued tasks.
inline constexpr UINT kRunUiTasks = WM_APP + 1;
// A form's window: close at the program's request (not the system's WM_CLOSE).
inline constexpr UINT kRequestClose = WM_APP + 2;
// The notification icon reports mouse actions to its form with this message.
inline constexpr UINT kTrayCallbackMessage = 0x8064;

}  // namespace qorvex::app
