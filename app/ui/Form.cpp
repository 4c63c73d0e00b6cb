// The form engine: windows built from the layout tables handed in, the
// registry that owns them, and the dispatch of their messages and events.
#include "app/ui/Form.h"

#include <commctrl.h>

#include <memory>
#include <vector>

#include "AssetIds.h"
#include "app/ui/FormParts.h"
#include "app/ui/UiMessages.h"
#include "support/win/Guard.h"

namespace qorvex::app {

using namespace detail;

namespace {

// The registry owns every form, one for each window, from its load until
// its window is destroyed.
std::array<std::unique_ptr<Form>, 3> gForms;
int gLoadedCount = 0;  // forms whose window exists
UINT gTaskbarCreated = 0;

// What the program (or a test) handed in: the windows and their events.
std::span<const FormLayout> gLayouts;
std::span<const EventBinding> gEvents;

const FormLayout* LayoutOf(FormId id) {
    for (const FormLayout& layout : gLayouts) {
        if (layout.id == id) return &layout;
    }
    return nullptr;
}

}  // namespace

namespace detail {

void StartWindowMove(HWND formHwnd) {
    const Form* form = Form::FromHandle(formHwnd);
    if (!form || !form->Layout().movable) return;
    // The press becomes a press on the caption: the system moves the window.
    ReleaseCapture();
    SendMessageA(formHwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

}  // namespace detail

Form::Form(const FormLayout& layout) : layout_(&layout) {}

Form::~Form() = default;

std::unique_ptr<Form>& Form::Slot(FormId id) { return gForms[static_cast<std::size_t>(id)]; }

Form* Form::Find(FormId id) {
    Form* form = Slot(id).get();
    return form && form->hwnd_ ? form : nullptr;
}

Form* Form::FromHandle(HWND hwnd) {
    for (const std::unique_ptr<Form>& f : gForms) {
        if (f && f->hwnd_ == hwnd) return f.get();
    }
    return nullptr;
}

int Form::LoadedCount() { return gLoadedCount; }

Form* Form::Load(FormId id, bool modal) {
    if (Form* existing = Find(id)) return modal ? nullptr : existing;
    const FormLayout* layout = LayoutOf(id);
    if (!layout) return nullptr;

    // A modal window disables every other loaded window for as long as it is open.
    std::vector<HWND> disabled;
    if (modal) {
        for (const std::unique_ptr<Form>& f : gForms) {
            if (f && f->hwnd_ && IsWindowEnabled(f->hwnd_)) {
                EnableWindow(f->hwnd_, FALSE);
                disabled.push_back(f->hwnd_);
            }
        }
    }
    auto reenable = [&] {
        for (HWND h : disabled) {
            if (IsWindow(h)) EnableWindow(h, TRUE);
        }
    };

    std::unique_ptr<Form>& slot = Slot(id);
    slot.reset(new Form(*layout));
    Form* form = slot.get();
    if (!form->Create()) {
        // A window that was made and destroyed at once has taken its form
        // with it; one never made leaves the form here.
        if (slot.get() == form) slot.reset();
        reenable();
        return nullptr;
    }
    HWND hwnd = form->hwnd_;
    if (form->layout_->shownAtLoad) ShowWindow(hwnd, SW_SHOW);
    RaiseEvent(id, 0, FormEvent::Created);
    if (!modal) return IsWindow(hwnd) ? form : nullptr;

    MSG msg;
    while (IsWindow(hwnd)) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // The program is ending: leave the quit request for the outer loop.
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    reenable();
    return nullptr;
}

void Form::Close() {
    if (hwnd_ && !closing_) {
        closing_ = true;
        DestroyWindow(hwnd_);  // `this` is gone once this returns
    }
}

void Form::RequestClose() {
    if (hwnd_) PostMessageA(hwnd_, kRequestClose, 0, 0);
}

void Form::Show(bool visible) { ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE); }

bool Form::IsVisible() const { return IsWindowVisible(hwnd_) != FALSE; }

LRESULT CALLBACK Form::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return win::Guarded<LRESULT>(0, [&] { return Dispatch(hwnd, msg, wp, lp); });
}

LRESULT Form::Dispatch(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        ++gLoadedCount;
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!form) return DefWindowProcA(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        // Children are gone by now; their states go with the form.
        Slot(form->Id()).reset();
        if (--gLoadedCount == 0) PostQuitMessage(0);
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
    return form->HandleMessage(msg, wp, lp);
}

LRESULT Form::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    const FormId id = Id();
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        BufferedPaint(hwnd_, [&](HDC dc, const RECT&) {
            PaintOwnLook(*this, *layout_, background_, nullptr, hwnd_, dc);
        });
        return 0;
    case WM_LBUTTONDOWN:
        StartWindowMove(hwnd_);
        return 0;
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED && lp != 0) RaiseEvent(id, LOWORD(wp), FormEvent::Clicked);
        return 0;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
        if (hdr && hdr->code == NM_CLICK) RaiseEvent(id, static_cast<int>(hdr->idFrom), FormEvent::Clicked);
        return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
        ControlState* s = StateOf(reinterpret_cast<HWND>(lp));
        if (!s) break;
        HDC dc = reinterpret_cast<HDC>(wp);
        const ControlContent& c = s->row->content;
        if (c.textColor != kDefaultColor) SetTextColor(dc, c.textColor);
        if (s->backBrush) {
            SetBkColor(dc, c.backColor);
            return reinterpret_cast<LRESULT>(s->backBrush.get());
        }
        break;
    }
    case WM_CLOSE:
        // Alt+F4 or the taskbar: the same as the window's own close button.
        if (const int button = layout_->closeButton) RaiseEvent(id, button, FormEvent::Clicked);
        return 0;
    case kRequestClose:
        Close();
        return 0;
    case kTrayCallbackMessage: {
        int code = 0;
        switch (LOWORD(lp)) {
        case WM_LBUTTONUP: code = 1; break;
        case WM_LBUTTONDBLCLK: code = 2; break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU: code = 3; break;
        default: break;
        }
        if (code) RaiseEvent(id, 0, FormEvent::TrayEvent, code);
        return 0;
    }
    default:
        if (msg == gTaskbarCreated && gTaskbarCreated != 0) {
            RaiseEvent(id, 0, FormEvent::TaskbarCreated);
            return 0;
        }
        break;
    }
    return DefWindowProcA(hwnd_, msg, wp, lp);
}

void UseFormTables(std::span<const FormLayout> layouts, std::span<const EventBinding> events) {
    gLayouts = layouts;
    gEvents = events;
}

bool RaiseEvent(FormId form, int control, FormEvent event, int argument) {
    for (const EventBinding& b : gEvents) {
        if (b.form == form && b.control == control && b.event == event) {
            b.handler(argument);
            return true;
        }
    }
    return false;
}

void RegisterFormClasses() {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    gTaskbarCreated = RegisterWindowMessageA("TaskbarCreated");

    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);

    wc.lpfnWndProc = &Form::WindowProc;
    wc.lpszClassName = kFormClass;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_APP));
    RegisterClassExA(&wc);

    wc.hIcon = nullptr;
    wc.lpfnWndProc = ControlProc;
    for (const char* name : {kPictureBoxClass, kShapeBoxClass, kLabelClass, kPictureButtonClass}) {
        wc.lpszClassName = name;
        RegisterClassExA(&wc);
    }
}

}  // namespace qorvex::app
