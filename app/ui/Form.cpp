#include "app/ui/Form.h"

#include <commctrl.h>
#include <windowsx.h>

#include <array>
#include <vector>

#include "AssetIds.h"
#include "app/LogLine.h"
#include "app/ui/Assets.h"
#include "app/ui/UiMessages.h"
#include "support/win/Guard.h"

namespace qorvex::app {

// Everything a control needs beyond its window: the layout row it came from,
// its pictures, font and brushes. Owned by the form; the control's window
// reaches it through a window property.
struct ControlState {
    const ControlRow* row = nullptr;
    Form* form = nullptr;
    ControlState* container = nullptr;  // null: the window itself
    HWND hwnd = nullptr;
    win::Font font;
    win::Brush backBrush;
    std::string caption;                         // labels
    std::optional<win::Picture> picture;         // picture boxes
    std::array<std::optional<win::Picture>, 4> pictures;  // picture buttons: normal, over, pressed, disabled
    bool hover = false;
    bool pressed = false;
};

namespace {

constexpr char kFormClass[] = "QorvexForm";
constexpr char kPictureBoxClass[] = "QorvexPictureBox";
constexpr char kShapeBoxClass[] = "QorvexShapeBox";
constexpr char kLabelClass[] = "QorvexLabel";
constexpr char kPictureButtonClass[] = "QorvexPictureButton";
constexpr char kStateProp[] = "QorvexControlState";
constexpr char kFontFace[] = "微软雅黑";


std::array<Form*, 3> gForms = {};
// The form whose window is being created, until the window takes it over.
Form* gAdopting = nullptr;
int gLoadedCount = 0;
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

enum PictureSlot { kNormal, kOver, kPressed, kDisabled };

ControlState* StateOf(HWND hwnd) { return static_cast<ControlState*>(GetPropA(hwnd, kStateProp)); }

win::Font MakeFont(int height) {
    if (height <= 0) return {};
    return win::Font(CreateFontA(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, kFontFace));
}

std::optional<win::Picture> AssetPicture(int resourceId) {
    if (resourceId == 0) return std::nullopt;
    return win::DecodePicture(AssetBytes(resourceId));
}

// Paints into dc (whose origin is the client origin of `target`) the look of
// `owner` (null: the form) as it lies under `target`.
void PaintOwnLook(const Form& form, const FormLayout& layout, const std::optional<win::Picture>& background,
                  const ControlState* owner, HWND target, HDC dc) {
    HWND ownerHwnd = owner ? owner->hwnd : form.Handle();
    POINT origin = {0, 0};
    MapWindowPoints(ownerHwnd, target, &origin, 1);  // owner's origin in target coordinates
    RECT ownerRect;
    GetClientRect(ownerHwnd, &ownerRect);
    OffsetRect(&ownerRect, origin.x, origin.y);

    if (!owner) {
        win::Brush brush(CreateSolidBrush(layout.backColor == kDefaultColor ? GetSysColor(COLOR_BTNFACE)
                                                                            : layout.backColor));
        FillRect(dc, &ownerRect, brush.get());
        if (background) win::DrawPicture(dc, *background, origin.x, origin.y);
        return;
    }
    const ControlContent& content = owner->row->content;
    if (owner->row->kind == ControlKind::ShapeBox) {
        if (content.backColor != kDefaultColor) {
            win::Brush brush(CreateSolidBrush(content.backColor));
            FillRect(dc, &ownerRect, brush.get());
        }
        if (content.borderColor != kDefaultColor) {
            win::Brush brush(CreateSolidBrush(content.borderColor));
            FrameRect(dc, &ownerRect, brush.get());
        }
    } else if (owner->row->kind == ControlKind::PictureBox) {
        if (content.backColor != kDefaultColor) {
            win::Brush brush(CreateSolidBrush(content.backColor));
            FillRect(dc, &ownerRect, brush.get());
        }
        if (owner->picture) win::DrawPicture(dc, *owner->picture, origin.x, origin.y);
    }
}

// Paints what lies under a control: the window, then each container from the
// outermost in, so pictures and shapes show through controls drawn on them.
void PaintBackdrop(const ControlState* state, HDC dc, const std::optional<win::Picture>& background,
                          const FormLayout& layout) {
    std::vector<const ControlState*> chain;
    for (const ControlState* c = state->container; c; c = c->container) chain.push_back(c);
    PaintOwnLook(*state->form, layout, background, nullptr, state->hwnd, dc);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        PaintOwnLook(*state->form, layout, background, *it, state->hwnd, dc);
    }
}

// Paints through an off-screen bitmap so a control never flickers.
template <typename Fn>
void BufferedPaint(HWND hwnd, Fn paint) {
    win::PaintScope scope(hwnd);
    RECT rc;
    GetClientRect(hwnd, &rc);
    if (rc.right <= 0 || rc.bottom <= 0) return;
    win::MemoryDc mem(scope.dc());
    win::Bitmap buffer(CreateCompatibleBitmap(scope.dc(), rc.right, rc.bottom));
    if (!mem.get() || !buffer) {
        paint(scope.dc(), rc);
        return;
    }
    win::ScopedSelect select(mem.get(), buffer.get());
    paint(mem.get(), rc);
    BitBlt(scope.dc(), 0, 0, rc.right, rc.bottom, mem.get(), 0, 0, SRCCOPY);
}

const win::Picture* ButtonPictureFor(const ControlState& s) {
    const bool enabled = IsWindowEnabled(s.hwnd);
    PictureSlot slot = !enabled ? kDisabled : (s.pressed && s.hover) ? kPressed : s.hover ? kOver : kNormal;
    const auto& p = s.pictures[slot];
    return p ? &*p : nullptr;
}

void StartWindowMove(HWND formHwnd) {
    const Form* form = Form::FromHandle(formHwnd);
    if (!form || !form->Layout().movable) return;
    // The press becomes a press on the caption: the system moves the window.
    ReleaseCapture();
    SendMessageA(formHwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

LRESULT ForwardToForm(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    return root && root != hwnd ? SendMessageA(root, msg, wp, lp) : 0;
}

LRESULT HandleControlMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
        SetPropA(hwnd, kStateProp, cs->lpCreateParams);
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
    ControlState* s = StateOf(hwnd);
    if (!s) return DefWindowProcA(hwnd, msg, wp, lp);
    const ControlKind kind = s->row->kind;

    switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
        // Containers pass their children's notifications to the window,
        // where the event table is.
        return ForwardToForm(hwnd, msg, wp, lp);
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        Form* form = s->form;
        BufferedPaint(hwnd, [&](HDC dc, const RECT& rc) {
            form->PaintControl(s, dc, rc);
        });
        return 0;
    }
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_SETCURSOR:
        if (kind == ControlKind::PictureButton && LOWORD(lp) == HTCLIENT) {
            SetCursor(LoadCursor(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN:
        if (kind == ControlKind::PictureButton) {
            s->pressed = true;
            SetCapture(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
        } else {
            StartWindowMove(GetAncestor(hwnd, GA_ROOT));
        }
        return 0;
    case WM_MOUSEMOVE:
        if (kind == ControlKind::PictureButton) {
            RECT rc;
            GetClientRect(hwnd, &rc);
            const POINT pt = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            const bool inside = PtInRect(&rc, pt) != FALSE;
            if (inside != s->hover) {
                s->hover = inside;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            if (inside) {
                TRACKMOUSEEVENT tme = {sizeof tme, TME_LEAVE, hwnd, 0};
                TrackMouseEvent(&tme);
            }
        }
        return 0;
    case WM_MOUSELEAVE:
        if (s->hover) {
            s->hover = false;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_LBUTTONUP:
        if (kind == ControlKind::PictureButton && s->pressed) {
            s->pressed = false;
            ReleaseCapture();
            InvalidateRect(hwnd, nullptr, FALSE);
            RECT rc;
            GetClientRect(hwnd, &rc);
            const POINT pt = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            if (PtInRect(&rc, pt)) {
                // Last thing done here: the handler may destroy this control.
                SendMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(s->row->id, BN_CLICKED),
                             reinterpret_cast<LPARAM>(hwnd));
            }
        }
        return 0;
    case WM_CAPTURECHANGED:
        if (s->pressed) {
            s->pressed = false;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case BM_CLICK:
        if (kind == ControlKind::PictureButton && IsWindowEnabled(hwnd)) {
            SendMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(s->row->id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(hwnd));
        }
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font.get());
    case WM_NCDESTROY:
        RemovePropA(hwnd, kStateProp);
        s->hwnd = nullptr;
        break;
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return win::Guarded<LRESULT>(0, [&] { return HandleControlMessage(hwnd, msg, wp, lp); });
}

LRESULT HandleEditMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR ref);

// Edit boxes: key presses are raised as events before the box handles them;
// Tab moves between boxes as users expect; Enter and Tab do not beep.
LRESULT CALLBACK EditSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
    return win::Guarded<LRESULT>(0, [&] { return HandleEditMessage(hwnd, msg, wp, lp, ref); });
}

LRESULT HandleEditMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR ref) {
    auto* s = reinterpret_cast<ControlState*>(ref);
    switch (msg) {
    case WM_KEYDOWN: {
        const FormId formId = s->form->Id();
        const int id = s->row->id;
        if (RaiseEvent(formId, id, FormEvent::KeyPressed, static_cast<int>(wp)) && !IsWindow(hwnd)) return 0;
        if (wp == VK_TAB) {
            HWND root = GetAncestor(hwnd, GA_ROOT);
            if (HWND next = GetNextDlgTabItem(root, hwnd, GetKeyState(VK_SHIFT) < 0)) SetFocus(next);
            return 0;
        }
        break;
    }
    case WM_CHAR:
        if (wp == '\t' || (wp == '\r' && !(GetWindowLongA(hwnd, GWL_STYLE) & ES_MULTILINE))) return 0;
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, EditSubclassProc, 1);
        break;
    default:
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void Form::PaintControl(ControlState* s, HDC dc, const RECT& rc) {
    PaintBackdrop(s, dc, background_, *layout_);
    const ControlContent& content = s->row->content;
    switch (s->row->kind) {
    case ControlKind::ShapeBox:
    case ControlKind::PictureBox:
        PaintOwnLook(*this, *layout_, background_, s, s->hwnd, dc);
        break;
    case ControlKind::Label: {
        if (content.backColor != kDefaultColor) {
            win::Brush brush(CreateSolidBrush(content.backColor));
            FillRect(dc, &rc, brush.get());
        }
        win::ScopedSelect font(dc, s->font ? static_cast<HGDIOBJ>(s->font.get()) : GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, content.textColor == kDefaultColor ? RGB(0, 0, 0) : content.textColor);
        RECT textRect = rc;
        DrawTextA(dc, s->caption.c_str(), static_cast<int>(s->caption.size()), &textRect,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        break;
    }
    case ControlKind::PictureButton:
        if (const win::Picture* p = ButtonPictureFor(*s)) win::DrawPicture(dc, *p, 0, 0);
        break;
    default:
        break;
    }
}

Form::Form(const FormLayout& layout) : layout_(&layout) {}

Form::~Form() = default;

Form* Form::Find(FormId id) { return gForms[static_cast<std::size_t>(id)]; }

Form* Form::FromHandle(HWND hwnd) {
    for (Form* f : gForms) {
        if (f && f->hwnd_ == hwnd) return f;
    }
    return nullptr;
}

int Form::LoadedCount() { return gLoadedCount; }

Form* Form::Load(FormId id, bool modal) {
    if (Form* existing = Find(id)) return modal ? nullptr : existing;

    // A modal window disables every other loaded window for as long as it is open.
    std::vector<HWND> disabled;
    if (modal) {
        for (Form* f : gForms) {
            if (f && IsWindowEnabled(f->hwnd_)) {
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

    const FormLayout* layout = LayoutOf(id);
    if (!layout) return nullptr;
    auto* form = new Form(*layout);
    gAdopting = form;
    if (!form->Create()) {
        // A window that took the form over has already deleted it.
        if (gAdopting == form) delete form;
        gAdopting = nullptr;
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

bool Form::Create() {
    const FormLayout& layout = *layout_;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - layout.width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - layout.height) / 2;
    HWND hwnd = CreateWindowExA(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, kFormClass, layout.caption,
                                WS_POPUP | WS_CLIPCHILDREN, left, top, layout.width, layout.height, nullptr,
                                nullptr, GetModuleHandleA(nullptr), this);
    if (!hwnd) return false;

    for (const ControlRow& row : layout.controls) {
        auto state = std::make_unique<ControlState>();
        state->row = &row;
        state->form = this;
        state->container = row.container ? State(row.container) : nullptr;
        HWND parent = state->container ? state->container->hwnd : hwnd_;
        const ControlContent& content = row.content;
        state->font = MakeFont(content.fontHeight);
        if (content.backColor != kDefaultColor) state->backBrush.reset(CreateSolidBrush(content.backColor));

        // Siblings may overlap (the drive chooser over the install panel).
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (row.shownAtLoad ? WS_VISIBLE : 0);
        DWORD exStyle = 0;
        const char* className = nullptr;
        const char* text = "";
        switch (row.kind) {
        case ControlKind::EditBox:
            className = "EDIT";
            text = content.text;
            style |= WS_TABSTOP;
            if (content.editStyle & kEditMultiLine) {
                style |= ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL;
            } else {
                style |= ES_AUTOHSCROLL;
            }
            if (content.editStyle & kEditPassword) style |= ES_PASSWORD;
            if (content.editStyle & kEditReadOnly) style |= ES_READONLY;
            break;
        case ControlKind::PushButton:
            className = "BUTTON";
            text = content.text;
            style |= BS_PUSHBUTTON | WS_TABSTOP;
            break;
        case ControlKind::ListView:
            className = WC_LISTVIEWA;
            style |= LVS_ICON | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_AUTOARRANGE;
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case ControlKind::Label:
            className = kLabelClass;
            state->caption = content.text;
            text = content.text;
            break;
        case ControlKind::ShapeBox:
            className = kShapeBoxClass;
            style |= WS_CLIPCHILDREN;
            exStyle |= WS_EX_CONTROLPARENT;
            break;
        case ControlKind::PictureBox:
            className = kPictureBoxClass;
            style |= WS_CLIPCHILDREN;
            exStyle |= WS_EX_CONTROLPARENT;
            break;
        case ControlKind::PictureButton:
            className = kPictureButtonClass;
            break;
        }

        ControlState* raw = state.get();
        controls_.push_back(std::move(state));
        HWND child = CreateWindowExA(exStyle, className, text, style, row.left, row.top, row.width, row.height,
                                     parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)),
                                     GetModuleHandleA(nullptr), raw);
        if (!child) continue;
        raw->hwnd = child;
        // A control listed later lies over the ones before it (the buttons
        // on a full-size status page), as the layout draws them.
        SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        SetPropA(child, kStateProp, raw);
        HFONT font = raw->font ? raw->font.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

        if (row.kind == ControlKind::EditBox) {
            if (content.editStyle & kEditPassword) SendMessageA(child, EM_SETPASSWORDCHAR, '*', 0);
            // No limit of our own: the log box grows until it trims itself.
            SendMessageA(child, EM_SETLIMITTEXT, 0, 0);
            SetWindowSubclass(child, EditSubclassProc, 1, reinterpret_cast<DWORD_PTR>(raw));
        }
    }
    LoadPictures();
    return true;
}

// Pictures are decoded once every window exists: nothing is painted before
// the form is shown, and the first decode (which loads the imaging
// component) then meets a warm component more often.
void Form::LoadPictures() {
    background_ = AssetPicture(layout_->background);
    for (const auto& state : controls_) {
        const ControlContent& content = state->row->content;
        switch (state->row->kind) {
        case ControlKind::PictureBox:
            state->picture = AssetPicture(content.picture);
            break;
        case ControlKind::PictureButton: {
            const ButtonPictures& p = content.buttonPictures;
            auto& pictures = state->pictures;
            pictures[kNormal] = AssetPicture(p.normal);
            pictures[kOver] = AssetPicture(p.over);
            pictures[kPressed] = AssetPicture(p.pressed);
            pictures[kDisabled] = AssetPicture(p.disabled);
            // Empty slots: mouse over and pressed fall back to the nearest
            // filled state; disabled is the normal picture in grey.
            if (!pictures[kOver] && pictures[kNormal]) pictures[kOver] = AssetPicture(p.normal);
            if (!pictures[kPressed]) pictures[kPressed] = AssetPicture(p.over ? p.over : p.normal);
            if (!pictures[kDisabled] && pictures[kNormal]) pictures[kDisabled] = win::GreyedCopy(*pictures[kNormal]);
            break;
        }
        case ControlKind::ListView:
            if (state->hwnd) {
                HIMAGELIST images = ImageList_Create(32, 32, ILC_COLOR32, 1, 1);
                if (std::optional<win::Picture> icon = AssetPicture(content.picture); icon && images) {
                    ImageList_Add(images, icon->bitmap.get(), nullptr);
                }
                // The list view owns and destroys its image list.
                ListView_SetImageList(state->hwnd, images, LVSIL_NORMAL);
            }
            break;
        default:
            break;
        }
    }
}

ControlState* Form::State(int id) const {
    for (const auto& c : controls_) {
        if (c->row->id == id) return c.get();
    }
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

HWND Form::Control(int id) const {
    const ControlState* s = State(id);
    return s ? s->hwnd : nullptr;
}

void Form::ShowControl(int id, bool visible) {
    HWND h = Control(id);
    if (!h) return;
    if (visible) {
        // A control shown by an operation comes up over its siblings.
        SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    } else {
        ShowWindow(h, SW_HIDE);
    }
}

void Form::EnableControl(int id, bool enabled) {
    if (HWND h = Control(id)) EnableWindow(h, enabled ? TRUE : FALSE);
}

void Form::MoveControl(int id, int left, int top) {
    if (HWND h = Control(id)) SetWindowPos(h, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string Form::Text(int id) const {
    const ControlState* s = State(id);
    if (!s || !s->hwnd) return {};
    if (s->row->kind == ControlKind::Label) return s->caption;
    const int length = GetWindowTextLengthA(s->hwnd);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int got = GetWindowTextA(s->hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

void Form::SetText(int id, std::string_view text) {
    ControlState* s = State(id);
    if (!s || !s->hwnd) return;
    if (s->row->kind == ControlKind::Label) {
        s->caption.assign(text);
        // Also the window text: screen readers and other programs read that.
        SetWindowTextA(s->hwnd, s->caption.c_str());
        InvalidateRect(s->hwnd, nullptr, FALSE);
        return;
    }
    SetWindowTextA(s->hwnd, std::string(text).c_str());
}

void Form::SetPicture(int id, ByteSpan imageBytes) {
    ControlState* s = State(id);
    if (!s || !s->hwnd) return;
    s->picture = win::DecodePicture(imageBytes);
    InvalidateRect(s->hwnd, nullptr, FALSE);
}

void Form::SetPictureFromAsset(int id, int resourceId) { SetPicture(id, AssetBytes(resourceId)); }

void Form::Focus(int id) {
    if (HWND h = Control(id)) SetFocus(h);
}

LRESULT CALLBACK Form::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return win::Guarded<LRESULT>(0, [&] { return Dispatch(hwnd, msg, wp, lp); });
}

LRESULT Form::Dispatch(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
        form->hwnd_ = hwnd;
        gAdopting = nullptr;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        gForms[static_cast<std::size_t>(form->Id())] = form;
        ++gLoadedCount;
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!form) return DefWindowProcA(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        gForms[static_cast<std::size_t>(form->Id())] = nullptr;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        // Children are gone by now; their states go with the form.
        delete form;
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

void ShowMessage(std::string_view text) {
    // The box shows the text up to its first zero byte, so only that part
    // counts against the bound.
    text = text.substr(0, text.find('\0'));
    std::string shown(text);
    if (text.size() > kMaxMessageBytes) {
        constexpr std::string_view kCut = "……";
        shown.assign(CutAtWholeCharacters(text, kMaxMessageBytes - kCut.size())).append(kCut);
    }
    MessageBoxA(nullptr, shown.c_str(), "信息：", MB_OK | MB_TASKMODAL);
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
