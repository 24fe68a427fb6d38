/*
 * Decodes image files into RGBA8 pixels and prepares them for textures. LoadImage hands the bytes
 * to each format reader in turn. Downsample2x2 halves an image for the next mipmap. ConvertTo16Bit
 * first scans alpha to choose a format. With Dither it then runs Diffuse over the caller's pixels
 * in place, and only after that packs each pixel into a 16-bit word.
 */
#include "graphics/BrixImage.h"

#include <algorithm>

#include "graphics/BrixImageBMP.h"
#include "graphics/BrixImageDDS.h"
#include "graphics/BrixImageJPEG.h"
#include "graphics/BrixImagePNG.h"
#include "graphics/BrixImageTGA.h"

bool LoadImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height, bool HeaderOnly,
               int32_t Level) {
  // Cleared first, so a refusal from every reader leaves Pixels empty.
  Pixels.reset();
  if (Level == 0 && LoadPNGImage(Data, Size, Pixels, Width, Height, HeaderOnly)) return true;
  const bool dds = LoadDDSImage(Data, Size, Pixels, Width, Height, Level);
  // Past this point Level is 0; JPEG, TGA and BMP have no mipmap levels and are tried only then.
  if (dds || Level != 0) return dds;
  return LoadJPEGImage(Data, Size, Pixels, Width, Height) || LoadTGAImage(Data, Size, Pixels, Width, Height) ||
         LoadBMPImage(Data, Size, Pixels, Width, Height);
}

void Downsample2x2(const uint8_t* Source, uint32_t Width, uint32_t Height, uint8_t* Destination) {
  const uint32_t w = Width / 2, h = Height / 2;
  const size_t stride = size_t(Width) * 4;
  // The remainders are not reset per row. Example: a first sum of 5 writes 1 and keeps 1; a next
  // sum of 6 becomes 7, writes 1 and keeps 3.
  uint32_t carry[4] = {0, 0, 0, 0};
  for (uint32_t y = 0; y < h; ++y) {
    // Output row y reads source rows 2y and 2y + 1; with an odd Height the last source row is
    // never read.
    const uint8_t* top = Source + size_t(2 * y) * stride;
    const uint8_t* bottom = top + stride;
    for (uint32_t x = 0; x < w; ++x, top += 8, bottom += 8, Destination += 4) {
      for (int c = 0; c < 4; ++c) {
        const uint32_t sum = top[c] + top[4 + c] + bottom[c] + bottom[4 + c] + carry[c];
        Destination[c] = uint8_t(sum >> 2);
        carry[c] = sum & 3;
      }
    }
  }
}

namespace {

// Floyd-Steinberg over the RGBA8 image in place: each channel loses its Drop
// low bits, and the error goes 7/16 right, 3/16 below-left, 5/16 below and
// 1/16 below-right, rows top to bottom, each left to right.
void Diffuse(uint8_t* Pixels, int32_t Width, int32_t Height, const int (&Drop)[4]) {
  // Only the lower edge is checked for Y, since targets lie on the current row or the one below.
  // The error is never negative, so values only grow and are clamped at 255.
  auto spread = [&](int32_t X, int32_t Y, const int (&Error)[4], int Weight) {
    if (X < 0 || X >= Width || Y >= Height) return;
    uint8_t* p = Pixels + (size_t(Y) * size_t(Width) + size_t(X)) * 4;
    for (int c = 0; c < 4; ++c) p[c] = uint8_t(std::min(255, p[c] + Error[c] * Weight / 16));
  };
  for (int32_t y = 0; y < Height; ++y) {
    for (int32_t x = 0; x < Width; ++x) {
      uint8_t* p = Pixels + (size_t(y) * size_t(Width) + size_t(x)) * 4;
      int error[4];
      bool any = false;
      for (int c = 0; c < 4; ++c) {
        // Clears the Drop low bits. Example with Drop 4: 156 becomes 144, an error of 12, and the
        // right neighbour gains 12 * 7 / 16 = 5.
        const int quantised = p[c] & ~((1 << Drop[c]) - 1);
        error[c] = p[c] - quantised;
        p[c] = uint8_t(quantised);
        any |= error[c] != 0;
      }
      // A pixel already on the coarse grid spreads nothing.
      if (!any) continue;
      spread(x + 1, y, error, 7);
      spread(x - 1, y + 1, error, 3);
      spread(x, y + 1, error, 5);
      spread(x + 1, y + 1, error, 1);
    }
  }
}

} // namespace

TImageBuffer ConvertTo16Bit(TImageBuffer Pixels, int32_t Width, int32_t Height, bool Dither, int32_t& Format) {
  // Negative sides count as 0. A zero count gives an empty buffer and returns at once, leaving
  // Format unchanged.
  const size_t count = size_t(std::max(Width, 0)) * size_t(std::max(Height, 0));
  TImageBuffer out = AllocateImageBuffer(count * 2);
  if (!out) return out;
  uint8_t* p = Pixels.get();
  bool opaque = true;
  // The scan stops at the first pixel whose alpha is below 255.
  for (size_t i = 0; i < count && opaque; ++i) opaque = p[i * 4 + 3] == 255;
  uint8_t* o = out.get();
  if (!opaque) {
    // Drop matches the bits each channel loses in the packing below: 4 per channel here, and 3, 2,
    // 3 and 0 for 5-6-5.
    if (Dither) Diffuse(p, Width, Height, {4, 4, 4, 4});
    for (size_t i = 0; i < count; ++i, p += 4, o += 2) {
      const uint32_t v = (uint32_t(p[0] >> 4) << 12) | (uint32_t(p[1] >> 4) << 8) | (uint32_t(p[2] >> 4) << 4) | (p[3] >> 4);
      o[0] = uint8_t(v), o[1] = uint8_t(v >> 8);
    }
    Format = PixelFormatRGBA4444;
  } else {
    if (Dither) Diffuse(p, Width, Height, {3, 2, 3, 0});
    for (size_t i = 0; i < count; ++i, p += 4, o += 2) {
      // Example: R 255, G 128, B 0 gives (31 << 11) | (32 << 5) = 0xFC00, stored as bytes 0x00,
      // 0xFC.
      const uint32_t v = (uint32_t(p[0] >> 3) << 11) | (uint32_t(p[1] >> 2) << 5) | (p[2] >> 3);
      o[0] = uint8_t(v), o[1] = uint8_t(v >> 8);
    }
    Format = PixelFormatRGB565;
  }
  return out;
}
