/*
 * Helpers for UI tests: waits that poll a condition, one of which also dispatches this thread's
 * messages, searches for windows by caption or control id, a control's rectangle in its parent, a
 * one-colour PNG, and a splitter for log text. PumpUntil is the wait to use while this thread owns
 * windows, because WaitFor only sleeps.
 */
#include "UiTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace qorvex::test {

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MSG msg;
        // Messages are dispatched before each check, so windows on this thread can change whatever
        // the condition looks at; after the deadline the condition is checked once more.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        // Waits up to 10 ms but returns at once when input or a message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        // Dispatches nothing, so windows owned by this thread get no messages while it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    // Captions longer than 511 characters are cut. A processId of 0 matches a window of any
    // process, and the first match in EnumWindows order wins.
    MultiByteToWideChar(CP_ACP, 0, caption.c_str(), -1, wide, 512);
    Search search{wide, processId, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            wchar_t text[512] = {};
            GetWindowTextW(hwnd, text, 512);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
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
    // Two points are the rectangle's corners, mapped from screen coordinates to the parent's
    // client coordinates.
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

HWND ControlById(HWND top, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    // EnumChildWindows also walks grandchildren, so a control inside a group box is found; the
    // first with the id wins.
    EnumChildWindows(
        top,
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            if (GetDlgCtrlID(hwnd) == s->id) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {

std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // CRC-32 as PNG uses it, one bit at a time: 0u - (crc & 1) is all ones when the low bit is
        // set, so the polynomial is applied only then.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBe32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
    // The length counts only the data, while the CRC covers the type and the data.
    PutBe32(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    PutBe32(png, Crc32(typed));
}

}  // namespace

std::string SolidPng(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
    std::string raw;
    // Each row is a filter byte followed by three bytes per pixel, so 2 by 1 pixels gives 7 bytes.
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < width; ++x) {
            raw += static_cast<char>(r);
            raw += static_cast<char>(g);
            raw += static_cast<char>(b);
        }
    }
    // zlib stream of stored (uncompressed) blocks.
    std::string z = "\x78\x01";
    // "off == 0" lets empty pixel data still produce one final, empty block. Each block holds up
    // to 65535 bytes, preceded by its length and that length's complement, low byte first; 70000
    // bytes give blocks of 65535 and 4465, and only the last is flagged.
    for (std::size_t off = 0; off < raw.size() || off == 0;) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - off);
        const bool last = off + n >= raw.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z += raw.substr(off, n);
        off += n;
        if (last) break;
    }
    // Adler-32 of the raw data, stored big-endian after the blocks as zlib requires.
    std::uint32_t a = 1, bsum = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        bsum = (bsum + a) % 65521;
    }
    PutBe32(z, (bsum << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBe32(header, static_cast<std::uint32_t>(width));
    PutBe32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", "");
    return png;
}

std::vector<std::string> LogMessages(std::string_view logText) {
    std::vector<std::string> messages;
    std::size_t start = 0;
    // Only lines that end in CRLF are taken, so a last line without one is dropped. The text after
    // the first "]  " is kept: "[a] [b]  hi" gives "hi", and a line without it stays whole.
    for (std::size_t end; (end = logText.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
        const std::string_view line = logText.substr(start, end - start);
        const std::size_t body = line.find("]  ");
        messages.emplace_back(body == std::string_view::npos ? line : line.substr(body + 3));
    }
    return messages;
}

}  // namespace qorvex::test
