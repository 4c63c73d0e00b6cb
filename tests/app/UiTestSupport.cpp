/*
 * Helpers that let a test drive Win32 windows: pump this thread's message queue until a condition
 * holds or time runs out, find a top-level window by its exact caption (optionally only in one
 * process), and read a control's rectangle in its parent's client coordinates. PumpFor is
 * PumpUntil with a condition that never holds, so it always pumps for the whole duration.
 */
#include "UiTestSupport.h"

#include <thread>

namespace qorvex::test {

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        // Sleeps at most 10 ms but wakes as soon as input or a message reaches this thread's
        // queue, so the loop neither spins nor lags.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void PumpFor(std::chrono::milliseconds duration) {
    PumpUntil([] { return false; }, duration);
}

HWND FindTopLevel(const std::string& caption, DWORD processId) {
    struct Search {
        std::wstring caption;
        DWORD processId;
        HWND found;
    };
    // Captions are compared as UTF-16 so a window of another process matches
    // whatever code page it was created with.
    wchar_t wide[512] = {};
    MultiByteToWideChar(CP_ACP, 0, caption.c_str(), -1, wide, 512);
    Search search{wide, processId, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            wchar_t text[512] = {};
            GetWindowTextW(hwnd, text, 512);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            // A processId of 0 accepts a window of any process; returning FALSE on the first match
            // ends the enumeration.
            if (s->caption == text && (s->processId == 0 || s->processId == pid)) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

RECT RectInParent(HWND control) {
    RECT rc;
    GetWindowRect(control, &rc);
    // GetWindowRect gives screen coordinates; mapping both corners to the parent gives the
    // position its client area uses.
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

}  // namespace qorvex::test
