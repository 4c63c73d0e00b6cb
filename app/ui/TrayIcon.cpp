#include "app/ui/TrayIcon.h"
#include "app/ui/UiMessages.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <string>

#include "AssetIds.h"
#include "app/LogLine.h"
#include "app/ui/Assets.h"
#include "app/ui/Form.h"
#include "support/win/Handles.h"

namespace qorvex::app {
namespace {

constexpr UINT kTrayIconId = 100;
constexpr char kTrayTip[] = "Qorvex网吧服务器";

std::string gTip;  // the tip last set, for re-adding the icon

// The window of the icon while there is one: all a worker needs to remove
// the icon at the very end without touching the window's own state.
std::atomic<HWND> gIconWindow{nullptr};

std::uint32_t Read32(ByteSpan b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The first image of an ICO file as an icon handle; nothing for anything
// that is not a well-formed ICO.
win::Icon IconFromIcoBytes(ByteSpan ico) {
    constexpr std::size_t kDirSize = 6, kEntrySize = 16;
    if (ico.size() < kDirSize + kEntrySize) return {};
    const unsigned reserved = ico[0] | (ico[1] << 8);
    const unsigned type = ico[2] | (ico[3] << 8);
    const unsigned count = ico[4] | (ico[5] << 8);
    if (reserved != 0 || type != 1 || count == 0) return {};
    const std::uint32_t size = Read32(ico, kDirSize + 8);
    const std::uint32_t offset = Read32(ico, kDirSize + 12);
    if (size == 0 || offset > ico.size() || size > ico.size() - offset) return {};
    // CreateIconFromResourceEx does not write, but takes a non-const pointer.
    auto* image = const_cast<BYTE*>(ico.data() + offset);
    return win::Icon(CreateIconFromResourceEx(image, size, TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR));
}

NOTIFYICONDATAA MakeRecord(HWND hwnd, HICON icon, const std::string& tip) {
    NOTIFYICONDATAA nid = {};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = kTrayIconId;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kTrayCallbackMessage;
    nid.hIcon = icon;
    std::memcpy(nid.szTip, tip.data(), tip.size());  // at most 62 bytes, zero-terminated by the init
    return nid;
}

}  // namespace

void SetTrayIcon(Form& form, std::optional<ByteSpan> iconBytes, std::string_view tip) {
    win::Icon& current = form.TrayIconHandle();
    const std::string cut = CutTrayTip(tip);
    if (!iconBytes) {
        if (!current) return;
        NOTIFYICONDATAA nid = MakeRecord(form.Handle(), nullptr, cut);
        Shell_NotifyIconA(NIM_DELETE, &nid);
        gIconWindow = nullptr;
        current.reset();
        return;
    }
    win::Icon icon = IconFromIcoBytes(*iconBytes);
    if (!icon) return;
    NOTIFYICONDATAA nid = MakeRecord(form.Handle(), icon.get(), cut);
    if (!current) {
        Shell_NotifyIconA(NIM_ADD, &nid);
        gIconWindow = form.Handle();
    } else {
        Shell_NotifyIconA(NIM_MODIFY, &nid);
    }
    current = std::move(icon);  // destroys the old handle after the modify
    gTip = cut;
}

void GoToTray() {
    Form* server = Form::Find(FormId::ServerWindow);
    if (!server) return;
    SetTrayIcon(*server, AssetBytes(IDR_TRAY_ICON), kTrayTip);
    server->Show(false);
}

void RestoreTrayIcon() {
    Form* server = Form::Find(FormId::ServerWindow);
    if (!server || !server->TrayIconHandle()) return;
    NOTIFYICONDATAA nid = MakeRecord(server->Handle(), server->TrayIconHandle().get(), gTip);
    Shell_NotifyIconA(NIM_ADD, &nid);
}

void RemoveTrayIcon() {
    if (Form* server = Form::Find(FormId::ServerWindow)) SetTrayIcon(*server, std::nullopt, "");
}

void RemoveTrayIconFromAnyThread() {
    if (HWND hwnd = gIconWindow.exchange(nullptr)) {
        NOTIFYICONDATAA nid = MakeRecord(hwnd, nullptr, "");
        Shell_NotifyIconA(NIM_DELETE, &nid);
    }
}

}  // namespace qorvex::app
