#pragma once
// Image loading through every reader, and the pixel operations of the texture
// code: the 2x2 box reduction for mipmaps and the conversion to 16-bit pixels.
#include <cstdint>

#include "graphics/BrixImageBuffer.h"

// Texture pixel formats produced by ConvertTo16Bit.
constexpr int32_t PixelFormatRGBA4444 = 2;
constexpr int32_t PixelFormatRGB565 = 4;

// Turns an image file in memory into RGBA8 pixels, trying PNG, DDS, JPEG, TGA
// and BMP in that order. HeaderOnly goes to the PNG reader only: a PNG file
// then gives its size and no pixels. Level is the DDS mipmap level: with any
// level but 0 the DDS reader alone is asked. False when every reader refused;
// then Pixels is empty.
bool LoadImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height, bool HeaderOnly,
               int32_t Level);

// Fills Destination with the (Width / 2) x (Height / 2) box reduction of the
// RGBA8 image Source; an odd last row or column is ignored. The rounding
// remainders are carried from pixel to pixel (and row to row), so that the
// reduction does not darken the image.
void Downsample2x2(const uint8_t* Source, uint32_t Width, uint32_t Height, uint8_t* Destination);

// Converts an RGBA8 image into 16-bit pixels (little-endian words): RGBA
// 4-4-4-4 when any pixel is not fully opaque (Format := PixelFormatRGBA4444),
// RGB 5-6-5 otherwise (Format := PixelFormatRGB565). With Dither the dropped
// low bits are spread with Floyd-Steinberg error diffusion (which changes the
// input first). Takes over the input buffer and frees it; returns the new one,
// or an empty buffer when the allocation fails.
TImageBuffer ConvertTo16Bit(TImageBuffer Pixels, int32_t Width, int32_t Height, bool Dither, int32_t& Format);
