// The least a Win32 program does to show a window: one class, one visible
// top-level window, a message loop. The start-up benchmark measures the
// program against it.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.lpszClassName = "QorvexBareWindow";
    RegisterClassA(&wc);
    CreateWindowExA(0, wc.lpszClassName, "Qorvex bare window", WS_POPUP | WS_VISIBLE, 100, 100, 354, 424, nullptr,
                    nullptr, instance, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    return 0;
}
