// The form engine's controls: how each kind is built from its layout row,
// painted over what lies beneath it, and worked on by the program.
#include "app/ui/Form.h"

#include <commctrl.h>
#include <windowsx.h>

#include <vector>

#include "app/ui/Assets.h"
#include "app/ui/FormParts.h"
#include "support/win/Guard.h"

namespace qorvex::app {

using namespace detail;

namespace {

constexpr char kFontFace[] = "微软雅黑";

enum PictureSlot { kNormal, kOver, kPressed, kDisabled };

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

const win::Picture* ButtonPictureFor(const ControlState& s) {
    const bool enabled = IsWindowEnabled(s.hwnd);
    PictureSlot slot = !enabled ? kDisabled : (s.pressed && s.hover) ? kPressed : s.hover ? kOver : kNormal;
    const auto& p = s.pictures[slot];
    return p ? &*p : nullptr;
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

namespace detail {

ControlState* StateOf(HWND hwnd) { return static_cast<ControlState*>(GetPropA(hwnd, kStateProp)); }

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

LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return win::Guarded<LRESULT>(0, [&] { return HandleControlMessage(hwnd, msg, wp, lp); });
}

}  // namespace detail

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

}  // namespace qorvex::app
