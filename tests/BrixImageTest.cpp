// LoadImage's choice of reader, the 2x2 box reduction and the 16-bit conversion.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/BrixImage.h"
#include "graphics/BrixImageDDS.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutBE32(Bytes& B, uint32_t V) {
  for (int s = 24; s >= 0; s -= 8) B.push_back(uint8_t(V >> s));
}

// A 2 x 1 8-bit RGB PNG with the pixels (1, 2, 3) and (4, 5, 6).
Bytes SmallPNG() {
  auto chunk = [](Bytes& F, const char* Type, const Bytes& Data) {
    PutBE32(F, uint32_t(Data.size()));
    Bytes body(Type, Type + 4);
    body.insert(body.end(), Data.begin(), Data.end());
    F.insert(F.end(), body.begin(), body.end());
    PutBE32(F, uint32_t(crc32(0, body.data(), uInt(body.size()))));
  };
  Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  PutBE32(ihdr, 2), PutBE32(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(f, "IHDR", ihdr);
  const Bytes raw = {0, 1, 2, 3, 4, 5, 6};
  Bytes z(64);
  uLongf zl = uLongf(z.size());
  compress(z.data(), &zl, raw.data(), uLong(raw.size()));
  z.resize(zl);
  chunk(f, "IDAT", z);
  chunk(f, "IEND", {});
  return f;
}

// A 2 x 2 uncompressed 32-bit DDS file with two levels.
Bytes SmallDDS() {
  Bytes f(128, 0);
  auto put = [&](size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) f[At + i] = uint8_t(V >> (8 * i));
  };
  std::memcpy(f.data(), "DDS ", 4);
  put(4, 124), put(8, 0x1007), put(12, 2), put(16, 2), put(28, 2), put(76, 32);
  put(80, 0x41), put(88, 32), put(92, 0xFF), put(96, 0xFF00), put(100, 0xFF0000), put(104, 0xFF000000);
  for (int i = 0; i < 4; ++i) f.insert(f.end(), {10, 20, 30, 40});
  f.insert(f.end(), {50, 60, 70, 80});
  return f;
}

// A 1 x 1 24-bit TGA file with the pixel (9, 8, 7).
Bytes SmallTGA() { return {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0x20, 7, 8, 9}; }

// A 1 x 1 32-bit BMP file whose pixel has alpha 0.
Bytes SmallBMP() {
  Bytes f = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0};
  f.resize(54, 0);
  f.insert(f.end(), {200, 100, 50, 0});
  return f;
}

TEST(BrixImage, LoadImageChoosesTheReader) {
  const struct {
    const char* Name;
    Bytes File;
    int32_t Level;
    bool HeaderOnly;
    bool Ok;
    int32_t Width, Height;
    std::array<uint8_t, 4> First;
  } cases[] = {
      {"PNG", SmallPNG(), 0, false, true, 2, 1, {1, 2, 3, 255}},
      {"DDS", SmallDDS(), 0, false, true, 2, 2, {10, 20, 30, 40}},
      {"DDS level 1", SmallDDS(), 1, false, true, 1, 1, {50, 60, 70, 80}},
      {"TGA", SmallTGA(), 0, false, true, 1, 1, {9, 8, 7, 255}},
      {"BMP with alpha 0, taken as opaque", SmallBMP(), 0, false, true, 1, 1, {50, 100, 200, 255}},
      {"PNG at level 1: only DDS is asked", SmallPNG(), 1, false, false, 0, 0, {}},
      {"TGA at level 1", SmallTGA(), 1, false, false, 0, 0, {}},
      {"DDS level beyond its count", SmallDDS(), 2, false, false, 0, 0, {}},
      {"TGA header-only decodes anyway", SmallTGA(), 0, true, true, 1, 1, {9, 8, 7, 255}},
      {"nothing known", Bytes(40, 0xEE), 0, false, false, 0, 0, {}},
      {"empty", {}, 0, false, false, 0, 0, {}},
  };
  for (const auto& c : cases) {
    TImageBuffer pixels;
    int32_t w = 0, h = 0;
    const bool ok = LoadImage(c.File.data(), uint32_t(c.File.size()), pixels, w, h, c.HeaderOnly, c.Level);
    ASSERT_EQ(ok, c.Ok) << c.Name;
    if (!ok) {
      EXPECT_EQ(pixels, nullptr) << c.Name;
      continue;
    }
    EXPECT_EQ(w, c.Width) << c.Name;
    EXPECT_EQ(h, c.Height) << c.Name;
    ASSERT_NE(pixels, nullptr) << c.Name;
    EXPECT_EQ(0, std::memcmp(c.First.data(), pixels.get(), 4)) << c.Name;
  }
  // A header-only PNG read gives the size and no pixels.
  const Bytes png = SmallPNG();
  TImageBuffer pixels;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(LoadImage(png.data(), uint32_t(png.size()), pixels, w, h, true, 0));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
}

TEST(BrixImage, Downsample2x2CarriesTheRemainders) {
  // Red 1, 1, 1, 0 gives 0 and carries 3: the next pixel's four 1s then give
  // (4 + 3) / 4 = 1 and carry 3 again.
  {
    const uint8_t source[4 * 2 * 4] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                       1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    uint8_t out[8];
    Downsample2x2(source, 4, 2, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[4], 1);
  }
  // Over a whole image nothing is lost: for every channel, four times the sum
  // of the reduction falls short of the sum of the pixels used by the last
  // carry only (0 to 3). An odd last row and column are ignored.
  std::mt19937 rng(9);
  const struct {
    uint32_t W, H;
  } sizes[] = {{256, 256}, {7, 5}, {1, 9}, {33, 2}};
  for (const auto& size : sizes) {
    const uint32_t w = size.W, h = size.H;
    std::vector<uint8_t> source(size_t(w) * h * 4);
    for (auto& b : source) b = uint8_t(rng());
    std::vector<uint8_t> out(size_t(w / 2) * (h / 2) * 4 + 1, 0xAB);
    Downsample2x2(source.data(), w, h, out.data());
    EXPECT_EQ(out.back(), 0xAB) << "wrote past the reduction";
    for (int c = 0; c < 4; ++c) {
      uint64_t used = 0, reduced = 0;
      for (uint32_t y = 0; y < h / 2 * 2; ++y)
        for (uint32_t x = 0; x < w / 2 * 2; ++x) used += source[(size_t(y) * w + x) * 4 + c];
      for (size_t i = 0; i < size_t(w / 2) * (h / 2); ++i) reduced += out[i * 4 + c];
      EXPECT_LE(reduced * 4, used) << w << "x" << h;
      EXPECT_LE(used - reduced * 4, 3u) << w << "x" << h;
    }
    // Each destination pixel stays within one of its block's plain average.
    for (uint32_t y = 0; y < h / 2; ++y) {
      for (uint32_t x = 0; x < w / 2; ++x) {
        for (int c = 0; c < 4; ++c) {
          auto at = [&](uint32_t X, uint32_t Y) { return source[(size_t(Y) * w + X) * 4 + c]; };
          const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
          const int value = out[(size_t(y) * (w / 2) + x) * 4 + c];
          EXPECT_TRUE(value == sum / 4 || value == sum / 4 + 1) << x << "," << y;
        }
      }
    }
  }
}

TImageBuffer Image(const std::vector<std::array<uint8_t, 4>>& Pixels) {
  TImageBuffer b = AllocateImageBuffer(Pixels.size() * 4);
  for (size_t i = 0; i < Pixels.size(); ++i) std::memcpy(b.get() + i * 4, Pixels[i].data(), 4);
  return b;
}

uint16_t Word(const TImageBuffer& B, size_t I) { return uint16_t(B[2 * I] | (B[2 * I + 1] << 8)); }

TEST(BrixImage, ConvertTo16BitPacksByAlpha) {
  int32_t format = -1;
  // All opaque: 5-6-5, even with an alpha channel in the source.
  TImageBuffer out = ConvertTo16Bit(Image({{255, 255, 255, 255}, {0x84, 0x42, 0x21, 255}}), 2, 1, false, format);
  EXPECT_EQ(format, PixelFormatRGB565);
  EXPECT_EQ(Word(out, 0), 0xFFFF);
  EXPECT_EQ(Word(out, 1), (0x10 << 11) | (0x10 << 5) | 0x04);
  // One pixel of alpha 254 makes the whole image 4-4-4-4.
  out = ConvertTo16Bit(Image({{0x12, 0x34, 0x56, 255}, {0xAB, 0xCD, 0xEF, 254}}), 2, 1, false, format);
  EXPECT_EQ(format, PixelFormatRGBA4444);
  EXPECT_EQ(Word(out, 0), 0x135F);
  EXPECT_EQ(Word(out, 1), 0xACEF);
}

TEST(BrixImage, ConvertTo16BitDithers) {
  // Uniform grey 100 to 5-6-5: red loses 4 per pixel, spread 7/16 right, so
  // the first row stays at 96; below, the gathered error tips every other
  // pixel over to 104.
  std::vector<std::array<uint8_t, 4>> grey(8 * 4, {100, 100, 100, 255});
  int32_t format = -1;
  TImageBuffer out = ConvertTo16Bit(Image(grey), 8, 4, true, format);
  ASSERT_EQ(format, PixelFormatRGB565);
  const int row1[8] = {96, 104, 96, 104, 96, 104, 96, 96};
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ((Word(out, x) >> 11) << 3, 96) << x;
    EXPECT_EQ((Word(out, 8 + x) >> 11) << 3, row1[x]) << x;
    EXPECT_EQ(((Word(out, x) >> 5) & 63) << 2, 100) << "green 100 loses nothing";
  }
  // Without dithering every pixel simply truncates.
  out = ConvertTo16Bit(Image(grey), 8, 4, false, format);
  for (int i = 0; i < 32; ++i) EXPECT_EQ((Word(out, i) >> 11) << 3, 96);

  // 4-4-4-4 dithering moves the image's mean back towards the source: a flat
  // 0x18 (between 0x10 and 0x20) truncates to 0x10 everywhere, dithered it
  // becomes a mix of the two whose mean lies close below 0x18 (the integer
  // sixteenths and the image's edges drop a little of the error).
  std::vector<std::array<uint8_t, 4>> flat(16 * 16, {0x18, 0x18, 0x18, 0x18});
  out = ConvertTo16Bit(Image(flat), 16, 16, true, format);
  ASSERT_EQ(format, PixelFormatRGBA4444);
  for (int shift : {0, 4, 8, 12}) {
    int sum = 0;
    for (int i = 0; i < 256; ++i) sum += ((Word(out, i) >> shift) & 15) * 16;
    EXPECT_GT(sum / 256.0, 0x18 - 3) << shift;
    EXPECT_LE(sum / 256.0, 0x18) << shift;
  }
}

} // namespace
