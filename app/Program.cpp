#include "app/Program.h"

#include <windows.h>

namespace qorvex::app {
namespace {

constexpr char kSignInCaption[] = "Qorvex-网吧服务端";
constexpr int kSignInWidth = 354;
constexpr int kSignInHeight = 424;

LRESULT CALLBACK SignInProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_NCHITTEST: {
        // A frameless window: the background drags like a caption.
        LRESULT hit = DefWindowProcA(hwnd, msg, wp, lp);
        return hit == HTCLIENT ? HTCAPTION : hit;
    }
    case WM_KEYDOWN:
        if (wp == VK_ESCAPE) DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
}

}  // namespace

int RunProgram() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = SignInProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "QorvexSignIn";
    if (!RegisterClassExA(&wc)) return 1;

    const int left = (GetSystemMetrics(SM_CXSCREEN) - kSignInWidth) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - kSignInHeight) / 2;
    HWND hwnd = CreateWindowExA(0, wc.lpszClassName, kSignInCaption, WS_POPUP | WS_VISIBLE, left, top,
                                kSignInWidth, kSignInHeight, nullptr, nullptr, instance, nullptr);
    if (!hwnd) return 1;

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

}  // namespace qorvex::app
