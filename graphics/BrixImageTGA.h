#pragma once
// The Truevision TGA reader: colour-mapped, true-colour and greyscale images,
// raw or run-length encoded, 8 to 32 bits per pixel, any origin corner.
#include <cstdint>

#include "graphics/BrixImageBuffer.h"

// Decodes a TGA file into RGBA8 pixels, rows from the top. A file cut short
// still decodes, its missing bytes read as zeros, unless its data could not
// plausibly make the image (ImageClaimPlausible: more than MaxClaimFactor
// times the pixels they encode at best), which gives false before anything is
// allocated. On false Pixels is empty.
bool LoadTGAImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height);
