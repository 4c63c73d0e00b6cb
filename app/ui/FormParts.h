#pragma once

// What the form engine's own files share: the state of a control and the
// procedures and painting both the windows and their controls use. Not for
// use outside app/ui.
#include <windows.h>

#include <array>
#include <optional>
#include <string>

#include "app/ui/Form.h"
#include "support/win/Handles.h"
#include "support/win/Picture.h"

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

namespace detail {

inline constexpr char kFormClass[] = "QorvexForm";
inline constexpr char kPictureBoxClass[] = "QorvexPictureBox";
inline constexpr char kShapeBoxClass[] = "QorvexShapeBox";
inline constexpr char kLabelClass[] = "QorvexLabel";
inline constexpr char kPictureButtonClass[] = "QorvexPictureButton";
inline constexpr char kStateProp[] = "QorvexControlState";

// The state a control's window carries (a window property); null for any
// other window.
ControlState* StateOf(HWND hwnd);

// Paints into dc (whose origin is the client origin of `target`) the look of
// `owner` (null: the form) as it lies under `target`.
void PaintOwnLook(const Form& form, const FormLayout& layout, const std::optional<win::Picture>& background,
                  const ControlState* owner, HWND target, HDC dc);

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

// A press on a movable form's background, picture, shape or label becomes
// a press on its caption: the system moves the window.
void StartWindowMove(HWND formHwnd);

// The window procedure of the engine's own control classes.
LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace detail
}  // namespace qorvex::app
