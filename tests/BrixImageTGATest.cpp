// The TGA reader against files made by a generator: every image type, depth
// and origin corner, raw and run-length encoded, and damaged files.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/BrixImageTGA.h"

namespace {

using Bytes = std::vector<uint8_t>;
using RGBA = std::array<uint8_t, 4>;

struct TTGAFixture {
  uint8_t ImageType, Depth;
  uint16_t Width, Height;
  uint8_t Descriptor;
  uint8_t MapBits = 0; // 0: no colour map
  uint16_t MapFirst = 0, MapLength = 0;
  uint8_t IDLength = 0;
};

void Put16(Bytes& B, uint32_t V) { B.push_back(uint8_t(V)), B.push_back(uint8_t(V >> 8)); }

// Stored pixel values are given whole (Depth / 8 bytes each, file order).
Bytes EncodeTGA(const TTGAFixture& S, const Bytes& Map, const std::vector<Bytes>& Values) {
  Bytes f = {S.IDLength, uint8_t(S.MapBits ? 1 : 0), S.ImageType};
  Put16(f, S.MapFirst), Put16(f, S.MapLength);
  f.push_back(S.MapBits);
  Put16(f, 0), Put16(f, 0), Put16(f, S.Width), Put16(f, S.Height);
  f.push_back(S.Depth), f.push_back(S.Descriptor);
  for (int i = 0; i < S.IDLength; ++i) f.push_back(uint8_t('A' + i));
  f.insert(f.end(), Map.begin(), Map.end());
  if (S.ImageType < 9) {
    for (const Bytes& v : Values) f.insert(f.end(), v.begin(), v.end());
    return f;
  }
  // Run packets for repeats, raw packets otherwise, at most 128 pixels each.
  size_t i = 0;
  while (i < Values.size()) {
    size_t run = 1;
    while (i + run < Values.size() && run < 128 && Values[i + run] == Values[i]) ++run;
    if (run >= 2) {
      f.push_back(uint8_t(0x80 | (run - 1)));
      f.insert(f.end(), Values[i].begin(), Values[i].end());
      i += run;
      continue;
    }
    size_t n = 1;
    while (i + n < Values.size() && n < 128 && !(i + n + 1 < Values.size() && Values[i + n] == Values[i + n + 1])) ++n;
    f.push_back(uint8_t(n - 1));
    for (size_t k = 0; k < n; ++k) f.insert(f.end(), Values[i + k].begin(), Values[i + k].end());
    i += n;
  }
  return f;
}

// What one stored value means.
RGBA Expected16(const uint8_t* v, bool AttributeAlpha) {
  uint32_t x = uint32_t(v[0] | (v[1] << 8));
  auto five = [](uint32_t f) { return uint8_t((f << 3) | 15); };
  return {five((x >> 10) & 31), five((x >> 5) & 31), five(x & 31),
          uint8_t(AttributeAlpha ? ((x & 0x8000) ? 255 : 0) : 255)};
}

RGBA ExpectedPixel(const TTGAFixture& S, const Bytes& Map, const Bytes& v) {
  const bool attribute = (S.Descriptor & 15) != 0;
  switch (S.Depth) {
  case 8:
    if (S.ImageType == 1 || S.ImageType == 9) {
      if (S.MapFirst + v[0] >= S.MapLength) return {0, 0, 0, 0};
      const uint8_t* e = &Map[size_t(v[0]) * S.MapBits / 8];
      if (S.MapBits == 8) return {e[0], 0, 0, 0};
      if (S.MapBits == 16) return Expected16(e, attribute);
      if (S.MapBits == 24) return {e[2], e[1], e[0], 255};
      return {e[2], e[1], e[0], e[3]};
    }
    if (S.ImageType == 2 || S.ImageType == 10) return {v[0], 0, 0, 0};
    if (S.ImageType == 3) return {v[0], v[0], v[0], v[0]};
    return {v[0], v[0], v[0], 255};
  case 16:
    return Expected16(v.data(), attribute);
  case 24:
    return {v[2], v[1], v[0], uint8_t(S.ImageType == 3 ? (v[0] + v[1] + v[2]) / 3 : 255)};
  default:
    return {v[2], v[1], v[0], v[3]};
  }
}

TEST(BrixImageTGA, DecodesEveryTypeDepthAndOrigin) {
  const struct {
    uint8_t ImageType, Depth, MapBits;
  } layouts[] = {
      {1, 8, 8},  {1, 8, 16},  {1, 8, 24},  {1, 8, 32},  {2, 8, 0},  {2, 16, 0}, {2, 24, 0}, {2, 32, 0},
      {3, 8, 0},  {3, 16, 0},  {3, 24, 0},  {3, 32, 0},  {9, 8, 16}, {9, 8, 24}, {9, 8, 32}, {10, 8, 0},
      {10, 16, 0}, {10, 24, 0}, {10, 32, 0}, {11, 8, 0}, {11, 24, 0}, {11, 32, 0},
  };
  const struct {
    uint16_t Width, Height;
  } sizes[] = {{1, 1}, {5, 3}, {3, 7}, {300, 2}};
  std::mt19937 rng(11);
  for (auto layout : layouts) {
    for (auto size : sizes) {
      for (uint8_t origin : {0x00, 0x10, 0x20, 0x30}) {
        for (uint8_t attributeBits : {0, 1}) {
          if (attributeBits && layout.Depth != 16 && layout.MapBits != 16) continue;
          TTGAFixture s{layout.ImageType, layout.Depth, size.Width, size.Height, uint8_t(origin | attributeBits)};
          Bytes map;
          if (layout.MapBits) {
            s.MapBits = layout.MapBits;
            s.MapFirst = uint16_t(rng() % 4);
            s.MapLength = uint16_t(20 + rng() % 200);
            s.IDLength = 3;
            map.resize(size_t(s.MapLength) * s.MapBits / 8);
            for (auto& b : map) b = uint8_t(rng());
          }
          // Random values with runs, so both packet kinds occur.
          std::vector<Bytes> values;
          for (uint32_t i = 0; i < uint32_t(s.Width) * s.Height; ++i) {
            if (!values.empty() && rng() % 3 == 0) {
              values.push_back(values.back());
              continue;
            }
            Bytes v(s.Depth / 8);
            for (auto& b : v) b = uint8_t(rng());
            values.push_back(v);
          }
          const Bytes file = EncodeTGA(s, map, values);
          TImageBuffer pixels;
          int32_t w = 0, h = 0;
          const std::string what = "type " + std::to_string(s.ImageType) + " depth " + std::to_string(s.Depth) +
                                   " map " + std::to_string(s.MapBits) + " " + std::to_string(s.Width) + "x" +
                                   std::to_string(s.Height) + " descriptor " + std::to_string(s.Descriptor);
          ASSERT_TRUE(LoadTGAImage(file.data(), uint32_t(file.size()), pixels, w, h)) << what;
          ASSERT_EQ(w, s.Width);
          ASSERT_EQ(h, s.Height);
          for (uint32_t i = 0; i < values.size(); ++i) {
            // Stored order: rows bottom-up unless 0x20, right to left with 0x10.
            uint32_t sx = i % s.Width, sy = i / s.Width;
            uint32_t x = (origin & 0x10) ? s.Width - 1 - sx : sx;
            uint32_t y = (origin & 0x20) ? sy : s.Height - 1 - sy;
            RGBA expected = ExpectedPixel(s, map, values[i]);
            ASSERT_EQ(0, std::memcmp(expected.data(), pixels.get() + (size_t(y) * s.Width + x) * 4, 4))
                << what << " stored pixel " << i;
          }
        }
      }
    }
  }
}

RGBA PixelAt(const TImageBuffer& P, int32_t W, int X, int Y) {
  RGBA r;
  std::memcpy(r.data(), P.get() + (size_t(Y) * W + X) * 4, 4);
  return r;
}

TEST(BrixImageTGA, WorkedExamples) {
  TImageBuffer pixels;
  int32_t w, h;
  auto load = [&](const Bytes& F) { return LoadTGAImage(F.data(), uint32_t(F.size()), pixels, w, h); };
  // Raw grey 200 carries alpha 200; run-length grey is opaque.
  ASSERT_TRUE(load(EncodeTGA({3, 8, 1, 1, 0x20}, {}, {{200}})));
  EXPECT_EQ(PixelAt(pixels, w, 0, 0), (RGBA{200, 200, 200, 200}));
  ASSERT_TRUE(load(EncodeTGA({11, 8, 1, 1, 0x20}, {}, {{200}})));
  EXPECT_EQ(PixelAt(pixels, w, 0, 0), (RGBA{200, 200, 200, 255}));
  // Packet header 0x83 and one 24-bit value fill four pixels.
  {
    Bytes f = EncodeTGA({10, 24, 4, 1, 0x20}, {}, {});
    f.insert(f.end(), {0x83, 1, 2, 3});
    ASSERT_TRUE(load(f));
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(pixels, w, x, 0), (RGBA{3, 2, 1, 255}));
  }
  // A 16-bit 0x7C00 is pure red.
  ASSERT_TRUE(load(EncodeTGA({2, 16, 1, 1, 0x20}, {}, {{0x00, 0x7C}})));
  EXPECT_EQ(PixelAt(pixels, w, 0, 0), (RGBA{255, 15, 15, 255}));
  // An index beyond the colour map gives transparent black.
  {
    TTGAFixture s{1, 8, 2, 1, 0x20, 24, 0, 2};
    ASSERT_TRUE(load(EncodeTGA(s, {10, 20, 30, 40, 50, 60}, {{1}, {2}})));
    EXPECT_EQ(PixelAt(pixels, w, 0, 0), (RGBA{60, 50, 40, 255}));
    EXPECT_EQ(PixelAt(pixels, w, 1, 0), (RGBA{0, 0, 0, 0}));
  }
  // Without 0x20 the last stored row comes first.
  ASSERT_TRUE(load(EncodeTGA({2, 24, 1, 2, 0}, {}, {{1, 1, 1}, {2, 2, 2}})));
  EXPECT_EQ(PixelAt(pixels, w, 0, 0), (RGBA{2, 2, 2, 255}));
  EXPECT_EQ(PixelAt(pixels, w, 0, 1), (RGBA{1, 1, 1, 255}));
}

TEST(BrixImageTGA, DamagedFiles) {
  TImageBuffer pixels;
  int32_t w, h;
  auto load = [&](const Bytes& F) {
    bool ok = LoadTGAImage(F.data(), uint32_t(F.size()), pixels, w, h);
    if (!ok) {
      EXPECT_EQ(pixels, nullptr);
    }
    return ok;
  };
  // A true-colour file cut in its pixel data: the missing pixels are black,
  // and transparent for 32-bit data.
  {
    Bytes f = EncodeTGA({2, 32, 3, 1, 0x20}, {}, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    f.resize(f.size() - 6);
    ASSERT_TRUE(load(f));
    EXPECT_EQ(PixelAt(pixels, w, 0, 0), (RGBA{3, 2, 1, 4}));
    EXPECT_EQ(PixelAt(pixels, w, 1, 0), (RGBA{0, 6, 5, 0}));
    EXPECT_EQ(PixelAt(pixels, w, 2, 0), (RGBA{0, 0, 0, 0}));
  }
  // A run that reaches past the last pixel stops there; what follows is not read.
  {
    Bytes f = EncodeTGA({10, 24, 3, 2, 0x20}, {}, {});
    f.insert(f.end(), {0x84, 9, 9, 9, 0xFF, 1, 1, 1});
    ASSERT_TRUE(load(f));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(PixelAt(pixels, w, i % 3, i / 3), (RGBA{9, 9, 9, 255}));
    EXPECT_EQ(PixelAt(pixels, w, 2, 1), (RGBA{1, 1, 1, 255}));
  }
  // A raw packet that runs past the end likewise.
  {
    Bytes f = EncodeTGA({11, 8, 2, 1, 0x20}, {}, {});
    f.insert(f.end(), {0x7F, 1, 2, 3, 4, 5});
    ASSERT_TRUE(load(f));
    EXPECT_EQ(PixelAt(pixels, w, 1, 0), (RGBA{2, 2, 2, 255}));
  }
  // A colour-mapped image without a colour map (map type 0, yet a length in
  // the header): every index is outside the map.
  {
    Bytes f = EncodeTGA({9, 8, 2, 1, 0x20}, {}, {});
    f[5] = 4, f[7] = 16;
    f.insert(f.end(), {0x81, 0});
    ASSERT_TRUE(load(f));
    EXPECT_EQ(PixelAt(pixels, w, 1, 0), (RGBA{0, 0, 0, 0}));
  }
  // A colour-mapped run-length image whose colour map is empty (map type 1,
  // length 0) and whose identification field runs past the end of its 18
  // bytes: the reader reads an empty map and a run of zeros, every index
  // lying outside the map.
  {
    const Bytes f = {0x04, 0x01, 0x09, 0x00, 0x00, 0x00, 0x00, 0x10, 0x04,
                     0x00, 0x00, 0x00, 0x03, 0x00, 0x03, 0x00, 0x08, 0x65};
    ASSERT_TRUE(load(f));
    ASSERT_EQ(3, w);
    ASSERT_EQ(3, h);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(PixelAt(pixels, w, i % 3, i / 3), (RGBA{0, 0, 0, 0})) << i;
  }
  const struct {
    const char* Name;
    Bytes File;
  } refused[] = {
      {"17 bytes", [] { Bytes f = EncodeTGA({2, 24, 1, 1, 0}, {}, {}); f.resize(17); return f; }()},
      {"colour-map type 2", [] { Bytes f = EncodeTGA({2, 24, 1, 1, 0}, {}, {{1, 2, 3}}); f[1] = 2; return f; }()},
      {"image type 0", EncodeTGA({0, 24, 1, 1, 0}, {}, {{1, 2, 3}})},
      {"image type 32", EncodeTGA({32, 24, 1, 1, 0}, {}, {{1, 2, 3}})},
      {"colour map of 15-bit entries", EncodeTGA({1, 8, 1, 1, 0, 15, 0, 1}, {1, 2}, {{0}})},
      {"pixel depth 15", EncodeTGA({2, 15, 1, 1, 0}, {}, {{1, 2}})},
      {"pixel depth 0", EncodeTGA({2, 0, 1, 1, 0}, {}, {})},
      {"zero width", EncodeTGA({2, 24, 0, 5, 0}, {}, {})},
      {"zero height", EncodeTGA({2, 24, 5, 0, 0}, {}, {})},
      {"65535 x 65535 pixels", EncodeTGA({2, 24, 65535, 65535, 0}, {}, {})},
  };
  for (const auto& c : refused) EXPECT_FALSE(load(c.File)) << c.Name;
  EXPECT_FALSE(LoadTGAImage(nullptr, 100, pixels, w, h));
}

} // namespace
