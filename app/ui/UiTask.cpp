/*
 * Runs work on the UI thread for other threads. Each task is moved to the heap, and its pointer is
 * posted as the lParam of kRunUiTasks to a message-only window whose procedure takes ownership,
 * runs the task and frees it. StartUiTasks belongs on the UI thread, because the window's messages
 * are handled by the thread that created it. StopUiTasks frees the tasks still queued without
 * running them.
 */
#include "app/ui/UiTask.h"
#include "app/ui/UiMessages.h"

#include <windows.h>

#include <atomic>
#include <memory>

#include "support/win/Guard.h"

namespace qorvex::app {
namespace {

constexpr char kClassName[] = "QorvexUiTasks";

// Null before StartUiTasks and after StopUiTasks; PostUiTask reads it from any thread.
std::atomic<HWND> gTaskWindow{nullptr};

LRESULT CALLBACK TaskWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return win::Guarded<LRESULT>(0, [&]() -> LRESULT {
        if (msg == kRunUiTasks) {
            // The window owns the task from here on, whatever it does.
            std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
            // A task holding an empty function is freed without being called.
            if (*task) (*task)();
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wp, lp);
    });
}

}  // namespace

void StartUiTasks() {
    // A second start does nothing while the window exists.
    if (gTaskWindow.load()) return;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = TaskWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);
    gTaskWindow = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

void StopUiTasks() {
    HWND hwnd = gTaskWindow.exchange(nullptr);
    if (!hwnd) return;
    // Queued tasks are freed, not run: nothing is left to run them for.
    MSG msg;
    while (PeekMessageA(&msg, hwnd, kRunUiTasks, kRunUiTasks, PM_REMOVE)) {
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
    }
    DestroyWindow(hwnd);
}

bool PostUiTask(std::function<void()> task) {
    HWND hwnd = gTaskWindow.load();
    if (!hwnd) return false;
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    // When the post fails, the unique_ptr still owns the task and frees it on return.
    if (!PostMessageA(hwnd, kRunUiTasks, 0, reinterpret_cast<LPARAM>(owned.get()))) return false;
    owned.release();  // the window frees it
    return true;
}

void RunPendingUiTasks() {
    HWND hwnd = gTaskWindow.load();
    if (!hwnd) return;
    MSG msg;
    while (PeekMessageA(&msg, hwnd, kRunUiTasks, kRunUiTasks, PM_REMOVE)) DispatchMessageA(&msg);
}

}  // namespace qorvex::app
