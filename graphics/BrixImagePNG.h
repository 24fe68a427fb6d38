#pragma once
// The PNG reader with the DEFLATE decoder and checksums it is built on.
#include <cstdint>

#include "graphics/BrixImageBuffer.h"

// CRC-32 as PNG chunks carry it (reflected polynomial 0xEDB88320, register
// preset to all ones, result complemented). Zero bytes give 0.
uint32_t CRC32(const void* Data, uint32_t Count);

// The Adler-32 checksum of the zlib format, starting from 1.
uint32_t Adler32(const void* Data, uint32_t Count);

// Decodes a raw DEFLATE stream, or a zlib stream when ZlibWrapped (header
// and Adler-32 trailer checked). On success Destination holds the
// DestinationLength decoded bytes (no buffer when the output is empty). The
// output may not grow beyond MaxLength bytes: a stream that would produce more
// fails. On failure Destination is empty and DestinationLength meaningless.
bool DoInflate(const void* Source, uint32_t SourceLength, TImageBuffer& Destination, uint32_t& DestinationLength,
               bool ZlibWrapped, uint32_t MaxLength = UINT32_MAX);

// Decodes a whole PNG file (also the "CgBI" variant) into RGBA8 pixels, rows
// from the top. With HeaderOnly it stops after the header: Width and Height are
// set and Pixels stays empty. On false Pixels is empty. The image data are read
// in place and inflated a few rows at a time into a window of 32 KiB plus a
// few rows, so the pixels are the only large allocation; data that could not
// inflate to the size the header fixes (DEFLATE expands at most 1032 to 1)
// are refused before the pixels are allocated.
bool LoadPNGImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height,
                  bool HeaderOnly);
