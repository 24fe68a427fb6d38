// The DDS reader: block-compressed and uncompressed files made by a generator.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/BrixImageDDS.h"

namespace {

using Bytes = std::vector<uint8_t>;
using RGBA = std::array<uint8_t, 4>;

// Bit values of the pixel-format flags word that MakeDDS writes at offset 80. MakeDDS adds
// FourCCFlag itself whenever a FourCC or DXGI code is given, so fixtures pass only the other bits.
constexpr uint32_t AlphaPixels = 0x1, FourCCFlag = 0x4, Palette8 = 0x20, RGBFlag = 0x40;

// Describes one generated file. Tests fill it in brace order (Width, Height, PixelFlags, FourCC,
// BitCount, R, G, B, A, DXGI), so adding or reordering fields changes what every positional
// initializer below means.
struct TDDSFixture {
  uint32_t Width, Height;
  uint32_t PixelFlags;
  const char* FourCC = nullptr;
  uint32_t BitCount = 0, R = 0, G = 0, B = 0, A = 0;
  // Any value of 0 or more makes MakeDDS write the "DX10" FourCC and a 20-byte extension header,
  // and FourCC is then ignored. -1 keeps the plain 128-byte header.
  int32_t DXGI = -1; // with the "DX10" extension
  uint32_t Mipmaps = 1;
};

// Writes V little-endian over four existing bytes. It never grows F, so At + 4 must not exceed
// F.size().
void Put32(Bytes& F, size_t At, uint32_t V) {
  for (int i = 0; i < 4; ++i) F[At + i] = uint8_t(V >> (8 * i));
}

// Lays out the magic, header size 124, flags word, height at 12, width at 16, mipmap count at 28,
// pixel-format size 32 at 76, then flags, FourCC, bit count and four masks from 80 to 104. It adds
// the extension if asked and appends Data unchanged, so the caller supplies every mip level in
// order.
Bytes MakeDDS(const TDDSFixture& S, const Bytes& Data) {
  Bytes f(128, 0);
  std::memcpy(f.data(), "DDS ", 4);
  Put32(f, 4, 124);
  // Caps, height, width and pixel-format bits. BrokenFilesFail patches this word to 0x7 to drop
  // the pixel-format bit, or to 0x1006 to drop the caps bit.
  Put32(f, 8, 0x1 | 0x2 | 0x4 | 0x1000);
  Put32(f, 12, S.Height);
  Put32(f, 16, S.Width);
  Put32(f, 28, S.Mipmaps);
  Put32(f, 76, 32);
  uint32_t flags = S.PixelFlags;
  if (S.FourCC || S.DXGI >= 0) {
    flags |= FourCCFlag;
    // The extension code wins over FourCC when both are set.
    std::memcpy(&f[84], S.DXGI >= 0 ? "DX10" : S.FourCC, 4);
  }
  Put32(f, 80, flags);
  Put32(f, 88, S.BitCount);
  Put32(f, 92, S.R), Put32(f, 96, S.G), Put32(f, 100, S.B), Put32(f, 104, S.A);
  if (S.DXGI >= 0) {
    // Grows to 148 bytes first, so the fields at 128 and 132 exist before Put32 writes them.
    f.resize(148, 0);
    Put32(f, 128, uint32_t(S.DXGI));
    Put32(f, 132, 3); // a 2D texture
  }
  f.insert(f.end(), Data.begin(), Data.end());
  return f;
}

// A BC1-style colour block: endpoints and 16 two-bit indices (pixel 0 first).
Bytes ColourBlock(uint16_t C0, uint16_t C1, std::array<uint8_t, 16> Indices) {
  // Pixel p takes bits 2p and 2p+1, so with Ramp pixel 3 gets index 3 in bits 6 and 7. These four
  // bytes follow the two little-endian endpoints.
  uint32_t bits = 0;
  for (int p = 0; p < 16; ++p) bits |= uint32_t(Indices[p] & 3) << (2 * p);
  return {uint8_t(C0), uint8_t(C0 >> 8), uint8_t(C1), uint8_t(C1 >> 8),
          uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

// A is taken by value, so Concat(x, y) leaves x alone, and loops rebuild their buffer by
// assignment.
Bytes Concat(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Holds one load's result. At reads row-major RGBA with no bounds check, so it only means
// something after Ok has been asserted.
struct TDecoded {
  bool Ok;
  TImageBuffer Pixels;
  int32_t Width = 0, Height = 0;
  RGBA At(int X, int Y) const {
    RGBA r;
    std::memcpy(r.data(), Pixels.get() + (size_t(Y) * Width + X) * 4, 4);
    return r;
  }
};

// Besides returning the result, this checks that every failed load leaves the buffer null, so each
// refusal test also covers that rule.
TDecoded Decode(const Bytes& F, int32_t Level = 0) {
  TDecoded d;
  d.Ok = LoadDDSImage(F.data(), uint32_t(F.size()), d.Pixels, d.Width, d.Height, Level);
  if (!d.Ok) {
    EXPECT_EQ(d.Pixels, nullptr);
  }
  return d;
}

// Column x of every row gets index x, so At(x, y) picks palette entry x.
const std::array<uint8_t, 16> Ramp = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};

TEST(BrixImageDDS, BC1Blocks) {
  // White and black endpoints: the thirds are 510 x 21 / 64 = 167 and
  // 255 x 21 / 64 = 83.
  {
    TDecoded d = Decode(MakeDDS({4, 4, 0, "DXT1"}, ColourBlock(0xFFFF, 0x0000, Ramp)));
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(d.At(0, 0), (RGBA{255, 255, 255, 255}));
    EXPECT_EQ(d.At(1, 0), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(d.At(2, 2), (RGBA{167, 167, 167, 255}));
    EXPECT_EQ(d.At(3, 3), (RGBA{83, 83, 83, 255}));
  }
  // Widening appends the top bits: red 0x1F -> 255, green 0x20 -> 130, blue 1 -> 8.
  {
    // Indices left at zero make every pixel endpoint 0xFC01, and 0xFC01 > 0 keeps the four-colour
    // mode.
    TDecoded d = Decode(MakeDDS({4, 4, 0, "DXT1"}, ColourBlock(0xFC01, 0x0000, {})));
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(d.At(3, 1), (RGBA{255, 130, 8, 255}));
  }
  // c0 <= c1: index 2 is the mean, index 3 transparent black, which turns
  // opaque unless the file has the alpha-pixels flag.
  for (uint32_t flags : {0u, AlphaPixels}) {
    // The mean here is (0 + 255) / 2 = 127, rounded down.
    TDecoded d = Decode(MakeDDS({4, 4, flags, "DXT1"}, ColourBlock(0x0000, 0xFFFF, Ramp)));
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(d.At(2, 0), (RGBA{127, 127, 127, 255}));
    EXPECT_EQ(d.At(3, 0), (RGBA{0, 0, 0, uint8_t(flags ? 0 : 255)}));
  }
}

TEST(BrixImageDDS, BC2AndBC3Alpha) {
  // Both endpoints are equal, which BC1 would read as the three-colour mode.
  const Bytes white = ColourBlock(0xFFFF, 0xFFFF, {0, 1, 2, 3});
  // Two endpoints of 255 give 251 in the interpolated entries (always four
  // colours in BC2 and BC3, whatever the endpoint order).
  Bytes explicitAlpha = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  {
    // Each byte of explicitAlpha holds two pixels, low nibble first (0x10 gives pixel 0 a 0 and
    // pixel 1 a 1). So pixel p has nibble p and alpha p x 17. Pixel 2 also takes colour index 2,
    // which gives 251 with alpha 34.
    TDecoded d = Decode(MakeDDS({4, 4, AlphaPixels, "DXT3"}, Concat(explicitAlpha, white)));
    ASSERT_TRUE(d.Ok);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(d.At(p % 4, p / 4)[3], p * 17) << p;
    EXPECT_EQ(d.At(2, 0), (RGBA{251, 251, 251, 34}));
    EXPECT_EQ(d.At(0, 0), (RGBA{255, 255, 255, 0}));
  }
  // BC3: pixel p takes alpha index p % 8.
  uint64_t indices = 0;
  // Three bits per pixel, 48 bits in all, which alphaBlock stores as six little-endian bytes after
  // the two endpoints.
  for (int p = 0; p < 16; ++p) indices |= uint64_t(p % 8) << (3 * p);
  auto alphaBlock = [&](uint8_t A0, uint8_t A1) {
    Bytes b = {A0, A1};
    for (int i = 0; i < 6; ++i) b.push_back(uint8_t(indices >> (8 * i)));
    return b;
  };
  const struct {
    uint8_t A0, A1;
    std::array<uint8_t, 8> Alphas;
  } cases[] = {
      {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
      {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
      {100, 100, {100, 100, 100, 100, 100, 100, 0, 255}},
  };
  // With A0 > A1, index i from 2 to 7 is ((8 - i) x A0 + (i - 1) x A1) / 7 rounded down, e.g. 6 x
  // 255 / 7 = 218. With A0 <= A1, equal endpoints included, indices 2 to 5 are ((6 - i) x A0 + (i
  // - 1) x A1) / 5, e.g. 255 / 5 = 51, and indices 6 and 7 are fixed at 0 and 255.
  for (const auto& c : cases) {
    TDecoded d = Decode(MakeDDS({4, 4, AlphaPixels, "DXT5"}, Concat(alphaBlock(c.A0, c.A1), white)));
    ASSERT_TRUE(d.Ok);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(d.At(p % 4, p / 4)[3], c.Alphas[p % 8]) << int(c.A0) << "," << int(c.A1) << " pixel " << p;
  }
  // Without the alpha-pixels flag a DXT5 file is opaque.
  TDecoded opaque = Decode(MakeDDS({4, 4, 0, "DXT5"}, Concat(alphaBlock(255, 0), white)));
  ASSERT_TRUE(opaque.Ok);
  for (int p = 0; p < 16; ++p) EXPECT_EQ(opaque.At(p % 4, p / 4)[3], 255);
}

TEST(BrixImageDDS, PremultipliedFormats) {
  // Grey 0x7BEF widens to (123, 125, 123); alphas 136, 68 and 0.
  const Bytes grey = ColourBlock(0x7BEF, 0x7BEF, {});
  const Bytes alpha = {0x48, 0, 0, 0, 0, 0, 0, 0}; // pixel 0: 8 (136), pixel 1: 4 (68), others 0
  for (const char* code : {"DXT2", "DXT3"}) {
    // For DXT2 the colour is expected divided by alpha, rounded down and capped at 255. So 123 x
    // 255 / 136 = 230 and 125 x 255 / 136 = 234, while for alpha 68 the quotient 461 becomes 255.
    TDecoded d = Decode(MakeDDS({4, 4, AlphaPixels, code}, Concat(alpha, grey)));
    ASSERT_TRUE(d.Ok);
    if (std::string(code) == "DXT2") {
      EXPECT_EQ(d.At(0, 0), (RGBA{230, 234, 230, 136}));
      EXPECT_EQ(d.At(1, 0), (RGBA{255, 255, 255, 68}));
    } else {
      EXPECT_EQ(d.At(0, 0), (RGBA{123, 125, 123, 136}));
    }
    // A zero alpha leaves the colour undivided in both formats.
    EXPECT_EQ(d.At(2, 0), (RGBA{123, 125, 123, 0}));
  }
  // DXT4 is BC3 with the same correction; BC2 through DX10 is not premultiplied.
  TDecoded d4 = Decode(MakeDDS({4, 4, AlphaPixels, "DXT4"}, Concat({136, 136, 0, 0, 0, 0, 0, 0}, grey)));
  ASSERT_TRUE(d4.Ok);
  // Alpha endpoints 136 and 136 with all indices zero give alpha 136 on every pixel, so (3, 3)
  // shows the same division as DXT2.
  EXPECT_EQ(d4.At(3, 3), (RGBA{230, 234, 230, 136}));
  // The positional fields leave FourCC, bit count and masks empty and put 74 in DXGI.
  TDecoded dx = Decode(MakeDDS({4, 4, AlphaPixels, nullptr, 0, 0, 0, 0, 0, 74}, Concat(alpha, grey)));
  ASSERT_TRUE(dx.Ok);
  EXPECT_EQ(dx.At(0, 0), (RGBA{123, 125, 123, 136}));
}

TEST(BrixImageDDS, EdgeBlocksAndLevels) {
  // A 6 x 6 BC1 image of four solid blocks: each pixel comes from its block,
  // the edge blocks write only what lies inside.
  const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  // Blocks are stored row-major, two per row, so pixel (x, y) belongs to block (y / 4) x 2 + x /
  // 4. The right and bottom blocks supply only their first two columns or rows.
  const RGBA expected[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  Bytes blocks;
  for (uint16_t c : colours) blocks = Concat(blocks, ColourBlock(c, 0, {}));
  TDecoded d = Decode(MakeDDS({6, 6, 0, "DXT1"}, blocks));
  ASSERT_TRUE(d.Ok);
  ASSERT_EQ(d.Width, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(d.At(x, y), expected[(y / 4) * 2 + x / 4]) << x << "," << y;

  // Level 1 of a 256 x 128 file lies after the 256 x 128 level.
  Bytes level0, level1;
  // 64 x 32 blocks of 8 bytes cover 256 x 128 (16384 bytes, all red), and 32 x 16 cover level 1
  // (4096 bytes, all blue). So a blue pixel shows the reader skipped exactly level 0.
  for (int i = 0; i < 64 * 32; ++i) level0 = Concat(level0, ColourBlock(0xF800, 0, {}));
  for (int i = 0; i < 32 * 16; ++i) level1 = Concat(level1, ColourBlock(0x001F, 0, {}));
  TDDSFixture fixture{256, 128, 0, "DXT1"};
  fixture.Mipmaps = 2;
  const Bytes file = MakeDDS(fixture, Concat(level0, level1));
  TDecoded one = Decode(file, 1);
  ASSERT_TRUE(one.Ok);
  EXPECT_EQ(one.Width, 128);
  EXPECT_EQ(one.Height, 64);
  EXPECT_EQ(one.At(127, 63), (RGBA{0, 0, 255, 255}));
  EXPECT_TRUE(Decode(file, 0).Ok);
  EXPECT_FALSE(Decode(file, 2).Ok) << "level beyond the mipmap count";
  EXPECT_FALSE(Decode(file, -1).Ok) << "negative level";
  // Only the header width differs from the file above, so this refusal comes from the odd width
  // alone.
  fixture.Width = 255;
  EXPECT_FALSE(Decode(MakeDDS(fixture, Concat(level0, level1)), 1).Ok) << "odd width, level 1";
  // Restored because the mipmap-count case below rebuilds from fixture; the short-file case reuses
  // the earlier file.
  fixture.Width = 256;
  EXPECT_FALSE(Decode(Bytes(file.begin(), file.end() - 1), 1).Ok) << "level 1 one byte short";
  fixture.Mipmaps = 0;
  // With a count of 0, even level 0 is refused.
  EXPECT_FALSE(Decode(MakeDDS(fixture, level0), 0).Ok) << "mipmap count 0";

  // Uncompressed levels are found through the bit count of an RGB file.
  TDDSFixture rgb{4, 2, RGBFlag, nullptr, 24, 0xFF0000, 0xFF00, 0xFF};
  rgb.Mipmaps = 3;
  Bytes pixels(4 * 2 * 3, 1);
  pixels.insert(pixels.end(), {10, 20, 30, 40, 50, 60});
  pixels.insert(pixels.end(), {70, 80, 90});
  TDecoded l1 = Decode(MakeDDS(rgb, pixels), 1);
  ASSERT_TRUE(l1.Ok);
  EXPECT_EQ(l1.Width, 2);
  EXPECT_EQ(l1.Height, 1);
  // Pixel 1 of level 1 is bytes 40, 50, 60 after the 24 filler bytes, read as blue 40, green 50,
  // red 60.
  EXPECT_EQ(l1.At(1, 0), (RGBA{60, 50, 40, 255}));
  TDecoded l2 = Decode(MakeDDS(rgb, pixels), 2);
  ASSERT_TRUE(l2.Ok);
  EXPECT_EQ(l2.Width, 1);
  EXPECT_EQ(l2.At(0, 0), (RGBA{90, 80, 70, 255}));
}

TEST(BrixImageDDS, UncompressedLayouts) {
  // The results show the widening rules. 5- and 3-bit channels shift left without filling the low
  // bits: 0xB6 in 3:3:2 splits into 5, 5, 2 and gives 160, 160, 128. 4-bit channels are multiplied
  // by 17, and 10-bit channels keep their top 8 bits (0x100 becomes 64). A 2-bit alpha is
  // multiplied by 85, and a 16-bit single channel keeps its high byte.
  const struct {
    const char* Name;
    uint32_t Flags, Bits, R, G, B, A;
    Bytes Pixel;
    RGBA Expected;
  } cases[] = {
      {"palette-indexed", Palette8 | AlphaPixels, 8, 0, 0, 0, 0, {77}, {77, 77, 77, 77}},
      {"3:3:2", RGBFlag, 8, 0xE0, 0x1C, 0x03, 0, {0xB6}, {160, 160, 128, 255}},
      {"alpha 8", RGBFlag | AlphaPixels, 8, 0, 0, 0, 0xFF, {90}, {255, 255, 255, 90}},
      {"8-bit other", RGBFlag, 8, 0xFF, 0, 0, 0, {90}, {90, 0, 0, 255}},
      {"5:6:5", RGBFlag, 16, 0xF800, 0x7E0, 0x1F, 0, {0xFF, 0xFF}, {248, 252, 248, 255}},
      {"1:5:5:5", RGBFlag | AlphaPixels, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, {0x1F, 0x7C}, {248, 0, 248, 0}},
      {"1:5:5:5 alpha bit", RGBFlag | AlphaPixels, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, {0x00, 0x80}, {0, 0, 0, 255}},
      {"4:4:4:4", RGBFlag | AlphaPixels, 16, 0xF00, 0xF0, 0xF, 0xF000, {0x21, 0x43}, {51, 34, 17, 68}},
      {"luminance-alpha", RGBFlag | AlphaPixels, 16, 0xFF, 0, 0, 0xFF00, {0x12, 0x34}, {0x12, 0, 0, 0x34}},
      {"16-bit single channel", RGBFlag, 16, 0xFFFF, 0, 0, 0, {0x34, 0x12}, {0x12, 0, 0, 255}},
      {"24-bit BGR", RGBFlag, 24, 0xFF0000, 0xFF00, 0xFF, 0, {10, 20, 30}, {30, 20, 10, 255}},
      {"24-bit RGB", RGBFlag, 24, 0xFF, 0xFF00, 0xFF0000, 0, {10, 20, 30}, {10, 20, 30, 255}},
      {"32-bit BGRA", RGBFlag | AlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {"32-bit RGBA", RGBFlag | AlphaPixels, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"32-bit RGBA, no alpha flag", RGBFlag, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, {1, 2, 3, 4}, {1, 2, 3, 255}},
      // 10:10:10:2 with red 0x3FF, green 0x100, blue 0x004, alpha 2.
      {"10:10:10:2", RGBFlag | AlphaPixels, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000,
       {0xFF, 0x03, 0x44, 0x80}, {255, 64, 1, 170}},
  };
  for (const auto& c : cases) {
    Bytes data;
    // Six copies fill the 3 x 2 image exactly, so dropping one byte below leaves the last pixel
    // incomplete.
    for (int i = 0; i < 6; ++i) data = Concat(data, c.Pixel);
    TDecoded d = Decode(MakeDDS({3, 2, c.Flags, nullptr, c.Bits, c.R, c.G, c.B, c.A}, data));
    ASSERT_TRUE(d.Ok) << c.Name;
    EXPECT_EQ(d.At(2, 1), c.Expected) << c.Name;
    data.pop_back();
    EXPECT_FALSE(Decode(MakeDDS({3, 2, c.Flags, nullptr, c.Bits, c.R, c.G, c.B, c.A}, data)).Ok) << c.Name << " short";
  }
}

TEST(BrixImageDDS, ExtensionFormats) {
  // Code 24 takes the same bytes as the 10:10:10:2 mask case and expects the same result.
  const struct {
    int32_t DXGI;
    Bytes Pixel;
    RGBA Expected;
  } cases[] = {
      {24, {0xFF, 0x03, 0x44, 0x80}, {255, 64, 1, 170}},
      {28, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {61, {99}, {99, 0, 0, 255}},
      {65, {99}, {255, 255, 255, 99}},
      {85, {0x1F, 0x00}, {0, 0, 248, 255}},
      {86, {0x00, 0xFC}, {248, 0, 0, 255}},
      {87, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {88, {1, 2, 3, 4}, {3, 2, 1, 255}},
      {91, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {93, {1, 2, 3, 4}, {3, 2, 1, 255}},
      {115, {0x21, 0x43}, {51, 34, 17, 68}},
  };
  for (const auto& c : cases) {
    Bytes data;
    // Four copies fill the 2 x 2 image, and (1, 1) is the last pixel read. AlphaPixels is set in
    // every case, so an alpha of 255 comes from the format ignoring the fourth byte.
    for (int i = 0; i < 4; ++i) data = Concat(data, c.Pixel);
    TDDSFixture fixture{2, 2, AlphaPixels};
    fixture.DXGI = c.DXGI;
    TDecoded d = Decode(MakeDDS(fixture, data));
    ASSERT_TRUE(d.Ok) << c.DXGI;
    EXPECT_EQ(d.At(1, 1), c.Expected) << c.DXGI;
    data.pop_back();
    EXPECT_FALSE(Decode(MakeDDS(fixture, data)).Ok) << c.DXGI << " short";
  }
  // The block formats through the extension.
  for (int32_t dxgi : {70, 71, 72}) {
    TDDSFixture fixture{4, 4, 0};
    fixture.DXGI = dxgi;
    // Same block and column as the first BC1 check, so entry 2 must again be 167.
    TDecoded d = Decode(MakeDDS(fixture, ColourBlock(0xFFFF, 0, Ramp)));
    ASSERT_TRUE(d.Ok) << dxgi;
    EXPECT_EQ(d.At(2, 0), (RGBA{167, 167, 167, 255}));
  }
  for (int32_t dxgi : {76, 77, 78}) {
    TDDSFixture fixture{4, 4, AlphaPixels};
    fixture.DXGI = dxgi;
    // An alpha block with both endpoints 50 and zero indices comes before the colour block, 16
    // bytes per 4 x 4 block.
    TDecoded d = Decode(MakeDDS(fixture, Concat({50, 50, 0, 0, 0, 0, 0, 0}, ColourBlock(0xFFFF, 0, Ramp))));
    ASSERT_TRUE(d.Ok) << dxgi;
    EXPECT_EQ(d.At(0, 0), (RGBA{255, 255, 255, 50}));
  }
}

TEST(BrixImageDDS, BrokenFilesFail) {
  const Bytes good = MakeDDS({4, 4, 0, "DXT1"}, ColourBlock(0xFFFF, 0, {}));
  // Each call copies good, so the cases stay independent of one another.
  auto patched = [&](size_t At, uint32_t Value) {
    Bytes f = good;
    Put32(f, At, Value);
    return f;
  };
  TDDSFixture dx10{4, 4, 0};
  dx10.DXGI = 71;
  // Holds the 148-byte header plus one 8-byte block, so the 140-byte cut falls inside the
  // extension header.
  const Bytes dx10File = MakeDDS(dx10, ColourBlock(0, 0, {}));
  // In the size cases, 65536 x 65536 = 2^32, which is 0 in a 32-bit product, and 0x80000000 is
  // 2^31.
  const struct {
    const char* Name;
    Bytes File;
  } cases[] = {
      {"127 bytes", Bytes(good.begin(), good.begin() + 127)},
      {"magic", patched(0, 0x20534445)},
      {"header size", patched(4, 120)},
      {"no pixel-format flag", patched(8, 0x7)},
      {"no caps flag", patched(8, 0x1006)},
      {"unknown FourCC", patched(84, 0x36545844)}, // "DXT6"
      {"unknown DXGI format", [&] { Bytes f = dx10File; Put32(f, 128, 2); return f; }()},
      {"short extension header", Bytes(dx10File.begin(), dx10File.begin() + 140)},
      {"block data one byte short", Bytes(good.begin(), good.end() - 1)},
      {"unknown 32-bit masks", MakeDDS({1, 1, RGBFlag, nullptr, 32, 0xFF, 0xFF, 0xFF, 0}, {1, 2, 3, 4})},
      {"bit count 12", MakeDDS({1, 1, RGBFlag, nullptr, 12, 0xF00, 0xF0, 0xF, 0}, {1, 2})},
      {"zero width", patched(16, 0)},
      {"65536 x 65536 (wraps 32-bit sizes)", [&] { Bytes f = patched(12, 65536); Put32(f, 16, 65536); return f; }()},
      {"16385 x 16384", [&] { Bytes f = patched(12, 16384); Put32(f, 16, 16385); return f; }()},
      {"0x80000000 wide", patched(16, 0x80000000u)},
  };
  for (const auto& c : cases) EXPECT_FALSE(Decode(c.File).Ok) << c.Name;
  // The unpatched file still loads, so each failure above comes from its own change.
  EXPECT_TRUE(Decode(good).Ok);
}

} // namespace
