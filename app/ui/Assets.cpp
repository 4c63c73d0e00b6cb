/*
 * Finds an RCDATA resource in the program's own module and returns a view of its bytes, without
 * copying them.
 */
#include "app/ui/Assets.h"

#include <windows.h>

namespace qorvex::app {

ByteSpan AssetBytes(int resourceId) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(resourceId), RT_RCDATA);
    if (!info) return {};
    HGLOBAL loaded = LoadResource(module, info);
    const DWORD size = SizeofResource(module, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // A missing, unloadable or zero-size resource gives an empty span.
    if (!data || size == 0) return {};
    // Resources stay mapped for the life of the module.
    return ByteSpan(static_cast<const std::uint8_t*>(data), size);
}

}  // namespace qorvex::app
