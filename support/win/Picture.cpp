/*
 * Decodes an encoded image into a 32-bit premultiplied BGRA bitmap, makes a greyed copy of one,
 * and draws one with per-pixel alpha. Both producers allocate through MakeDib, and GreyedCopy
 * reads the source's pixels back from its DIB section.
 */
#include "support/win/Picture.h"

#include <wincodec.h>

#include <cstring>
#include <limits>

namespace qorvex::win {
namespace {

// Pictures larger than this are not ours to show: refuse before allocating.
constexpr UINT kMaxSide = 8192;

// A negative height puts the top row first in memory, the order CopyPixels writes; a null bits
// pointer counts as failure.
std::optional<Picture> MakeDib(int width, int height, void** bits) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    Picture picture;
    picture.bitmap.reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0));
    if (!picture.bitmap || !*bits) return std::nullopt;
    picture.width = width;
    picture.height = height;
    return picture;
}

}  // namespace

std::optional<Picture> DecodePicture(ByteSpan bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max()) return std::nullopt;
    // The interface pointers are declared after this scope, so they are released before COM is
    // uninitialized.
    ComScope com;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                factory.putVoid()))) {
        return std::nullopt;
    }
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())))) {
        return std::nullopt;
    }
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put()))) {
        return std::nullopt;
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    // Only the first frame is decoded, so an animated image shows its first frame.
    if (FAILED(decoder->GetFrame(0, frame.put()))) return std::nullopt;
    ComPtr<IWICFormatConverter> converter;
    // Premultiplied BGRA is what AlphaBlend with AC_SRC_ALPHA and GreyedCopy's arithmetic expect.
    if (FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                     0.0, WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    UINT width = 0, height = 0;
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > kMaxSide ||
        height > kMaxSide) {
        return std::nullopt;
    }
    void* bits = nullptr;
    std::optional<Picture> picture = MakeDib(static_cast<int>(width), static_cast<int>(height), &bits);
    if (!picture) return std::nullopt;
    // At most 32768 bytes per row and 268,435,456 in all, well inside UINT.
    const UINT stride = width * 4;  // bounded by kMaxSide, cannot overflow
    if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits)))) {
        return std::nullopt;
    }
    return picture;
}

std::optional<Picture> GreyedCopy(const Picture& source) {
    DIBSECTION dib = {};
    // GetObject fills a whole DIBSECTION only for a DIB section, so any other bitmap is refused.
    if (!source.bitmap || GetObject(source.bitmap.get(), sizeof dib, &dib) != sizeof dib || !dib.dsBm.bmBits) {
        return std::nullopt;
    }
    void* bits = nullptr;
    std::optional<Picture> copy = MakeDib(source.width, source.height, &bits);
    if (!copy) return std::nullopt;
    const auto* in = static_cast<const BYTE*>(dib.dsBm.bmBits);
    auto* out = static_cast<BYTE*>(bits);
    const std::size_t pixels = static_cast<std::size_t>(source.width) * source.height;
    for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
        const unsigned alpha = in[3];
        // The weights sum to 256, so white gives (255 × 256) >> 8 = 255.
        const unsigned luma = (in[2] * 77u + in[1] * 150u + in[0] * 29u) >> 8;
        // Towards a light grey, keeping premultiplication intact.
        const auto grey = static_cast<BYTE>((luma + 2u * (alpha * 200u / 255u)) / 3u);
        // An opaque pixel has alpha × 200 / 255 = 200, so white becomes (255 + 400) / 3 = 218 and
        // black 133.
        out[0] = out[1] = out[2] = grey;
        out[3] = static_cast<BYTE>(alpha);
    }
    return copy;
}

void DrawPicture(HDC dc, const Picture& picture, int x, int y) {
    if (!picture.bitmap) return;
    // The selection is declared after the memory DC, so the bitmap is deselected before the DC is
    // deleted.
    MemoryDc mem(dc);
    ScopedSelect select(mem.get(), picture.bitmap.get());
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, x, y, picture.width, picture.height, mem.get(), 0, 0, picture.width, picture.height, blend);
}

}  // namespace qorvex::win
