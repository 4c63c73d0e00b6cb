#pragma once

#include <windows.h>

#include <optional>

#include "support/Bytes.h"
#include "support/win/Handles.h"

namespace qorvex::win {

// A decoded picture: a top-down 32-bit DIB section with premultiplied alpha,
// ready for AlphaBlend.
struct Picture {
    Bitmap bitmap;
    int width = 0;
    int height = 0;
};

// Decodes the bytes of an image file (JPEG, PNG, BMP, GIF, ICO) with the
// platform's imaging component. Empty or undecodable bytes give nothing.
std::optional<Picture> DecodePicture(ByteSpan bytes);

// A copy drawn in grey and lightened: the look of a disabled button.
std::optional<Picture> GreyedCopy(const Picture& source);

// Draws the picture with its top-left corner at x, y, unscaled.
void DrawPicture(HDC dc, const Picture& picture, int x, int y);

}  // namespace qorvex::win
