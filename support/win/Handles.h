/*
 * Move-only owners of Windows handles, sockets, search handles, GDI objects, icons, modules and
 * COM pointers, plus scope guards for a memory DC, an object selection, one paint pass and COM
 * initialization. Each owner keeps a sentinel that means none, and reset closes what is held
 * before it stores the new value. The guards can be neither copied nor moved, and they undo their
 * work in their destructors, so the order in which they are declared sets the order of cleanup.
 */
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <utility>

namespace qorvex::win {

// Owns one kernel handle (either null or INVALID_HANDLE_VALUE means none).
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
    // The source is released before reset, so a move onto itself keeps the handle rather than
    // closing it.
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        reset(o.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return h_; }
    // Both values count as empty because Windows calls report failure with one or the other,
    // depending on the call.
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// Owns one Winsock socket, closed exactly once.
class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(SOCKET s) : s_(s) {}
    UniqueSocket(UniqueSocket&& o) noexcept : s_(o.release()) {}
    UniqueSocket& operator=(UniqueSocket&& o) noexcept {
        reset(o.release());
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    ~UniqueSocket() { reset(); }

    SOCKET get() const { return s_; }
    // Only INVALID_SOCKET means empty; a socket value of zero is held and closed like any other.
    explicit operator bool() const { return s_ != INVALID_SOCKET; }
    SOCKET release() { return std::exchange(s_, INVALID_SOCKET); }
    void reset(SOCKET s = INVALID_SOCKET) {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = s;
    }

private:
    SOCKET s_ = INVALID_SOCKET;
};

// Owns one search handle of FindFirstFile.
class FindHandle {
public:
    FindHandle() = default;
    // Empty is INVALID_HANDLE_VALUE, the value FindFirstFile returns on failure, so its result can
    // be passed in unchecked.
    explicit FindHandle(HANDLE h) : h_(h) {}
    FindHandle(FindHandle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
    FindHandle& operator=(FindHandle&& o) noexcept {
        reset(std::exchange(o.h_, INVALID_HANDLE_VALUE));
        return *this;
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
        h_ = h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Owns one GDI object (bitmap, font, brush, pen, region).
template <typename T>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(T h) : h_(h) {}
    GdiObject(GdiObject&& o) noexcept : h_(o.release()) {}
    GdiObject& operator=(GdiObject&& o) noexcept {
        reset(o.release());
        return *this;
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    ~GdiObject() { reset(); }

    T get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    T release() { return std::exchange(h_, nullptr); }
    // Windows will not delete an object that is still selected into a DC, so a ScopedSelect over
    // it must end first, as it does when declared after this owner.
    void reset(T h = nullptr) {
        if (h_) DeleteObject(h_);
        h_ = h;
    }

private:
    T h_ = nullptr;
};

using Bitmap = GdiObject<HBITMAP>;
using Font = GdiObject<HFONT>;
using Brush = GdiObject<HBRUSH>;
using Pen = GdiObject<HPEN>;

// Owns an icon handle.
class Icon {
public:
    Icon() = default;
    explicit Icon(HICON h) : h_(h) {}
    Icon(Icon&& o) noexcept : h_(o.release()) {}
    Icon& operator=(Icon&& o) noexcept {
        reset(o.release());
        return *this;
    }
    Icon(const Icon&) = delete;
    Icon& operator=(const Icon&) = delete;
    ~Icon() { reset(); }

    HICON get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    HICON release() { return std::exchange(h_, nullptr); }
    void reset(HICON h = nullptr) {
        if (h_) DestroyIcon(h_);
        h_ = h;
    }

private:
    HICON h_ = nullptr;
};

// Owns one loaded module (a library, or a file loaded as data), freed at the end.
class Module {
public:
    Module() = default;
    explicit Module(HMODULE m) : m_(m) {}
    // There is no release(): a module leaves this owner only by a move or by reset, and reset
    // calls FreeLibrary on it.
    Module(Module&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Module& operator=(Module&& o) noexcept {
        reset(std::exchange(o.m_, nullptr));
        return *this;
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() { reset(); }

    HMODULE get() const { return m_; }
    explicit operator bool() const { return m_ != nullptr; }
    void reset(HMODULE m = nullptr) {
        if (m_) FreeLibrary(m_);
        m_ = m;
    }

private:
    HMODULE m_ = nullptr;
};

// A memory device context, deleted (not released) at the end.
class MemoryDc {
public:
    // CreateCompatibleDC can return null; get() then returns null and the destructor skips
    // DeleteDC.
    explicit MemoryDc(HDC compatibleWith) : dc_(CreateCompatibleDC(compatibleWith)) {}
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    ~MemoryDc() {
        if (dc_) DeleteDC(dc_);
    }
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// Selects an object into a DC for the scope and restores the previous one.
class ScopedSelect {
public:
    // Keeps the object that SelectObject displaced and puts it back in the destructor, which must
    // run before the DC is deleted.
    ScopedSelect(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
    ScopedSelect(const ScopedSelect&) = delete;
    ScopedSelect& operator=(const ScopedSelect&) = delete;
    ~ScopedSelect() { SelectObject(dc_, old_); }

private:
    HDC dc_;
    HGDIOBJ old_;
};

// BeginPaint/EndPaint for one WM_PAINT.
class PaintScope {
public:
    // EndPaint runs in the destructor on every path, pairing with BeginPaint on the same window.
    explicit PaintScope(HWND hwnd) : hwnd_(hwnd) { dc_ = BeginPaint(hwnd, &ps_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    ~PaintScope() { EndPaint(hwnd_, &ps_); }
    HDC dc() const { return dc_; }
    const RECT& area() const { return ps_.rcPaint; }

private:
    HWND hwnd_;
    PAINTSTRUCT ps_{};
    HDC dc_;
};

// A COM interface pointer, released at the end.
template <typename T>
class ComPtr {
public:
    // There is no constructor from a raw pointer; an interface arrives only through put() or
    // putVoid() handed to a creating call.
    ComPtr() = default;
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        reset();
        p_ = std::exchange(o.p_, nullptr);
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held first.
    T** put() {
        reset();
        return &p_;
    }
    // For creating calls that take void**, such as CoCreateInstance with an interface ID.
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// CoInitialize for the scope of one call on the calling thread.
class ComScope {
public:
    // Sets up a single-threaded apartment on the calling thread.
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // A repeated initialization on the same thread also succeeds (S_FALSE) and must be matched, so
    // any success is undone. A failure, such as a thread already in another apartment mode, leaves
    // nothing to undo.
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }

private:
    HRESULT hr_;
};

}  // namespace qorvex::win
