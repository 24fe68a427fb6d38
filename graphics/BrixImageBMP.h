#pragma once
// Windows bitmaps: uncompressed (1, 4, 8, 16, 24 and 32 bits, with or without
// bit-field masks) and run-length encoded (RLE8, RLE4).
#include <cstdint>

#include "graphics/BrixImageBuffer.h"

// Decodes a BMP file into RGBA8 pixels, rows from the top. Bitmaps are taken
// as opaque: alpha is always 255. Uncompressed pixel data must be whole, and
// run-length data must plausibly make the image (ImageClaimPlausible, a
// two-byte run making 255 pixels at best); both are checked before the
// pixels are allocated. On false Pixels is empty.
bool LoadBMPImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height);
