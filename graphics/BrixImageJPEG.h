#pragma once
// JPEG images (baseline and progressive) through libjpeg.
#include <cstdint>

#include "graphics/BrixImageBuffer.h"

// Decodes a JPEG file into opaque RGBA8 pixels, rows from the top. Data that
// libjpeg cannot read give false, never an exit or an exception; so does a
// frame larger than the file could encode at Huffman coding's best (a bit for
// each 8 x 8 block of its least sampled component), refused before libjpeg
// or the reader allocates for it.
bool LoadJPEGImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height);
