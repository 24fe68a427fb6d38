#pragma once
// The DirectDraw Surface reader: BC1 to BC3 blocks (FourCC or DX10 header) and
// the uncompressed layouts recognised by their bit masks, decoded in software.
#include <cstdint>

#include "graphics/BrixImageBuffer.h"

// Decodes mipmap level Level (0 the full size) of the first surface into RGBA8
// pixels, rows from the top; Width and Height are that level's size. On false
// Pixels is empty.
bool LoadDDSImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height,
                  int32_t Level);
