// The BMP reader: uncompressed layouts and RLE files made by a generator.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/BrixImageBMP.h"

namespace {

using Bytes = std::vector<uint8_t>;
using RGBA = std::array<uint8_t, 4>;

// Fields are written low byte first, as the BMP format stores them: Put16 of 0x1234 pushes 0x34,
// then 0x12.
void Put16(Bytes& B, uint32_t V) { B.push_back(uint8_t(V)), B.push_back(uint8_t(V >> 8)); }
void Put32(Bytes& B, uint32_t V) { Put16(B, V & 0xFFFF), Put16(B, V >> 16); }

// Tests fill this positionally as {Width, Height, Bits, Compression, HeaderSize}; the defaults
// give an uncompressed file with a 40-byte header.
struct TBMPFixture {
  int32_t Width, Height; // negative height: rows stored top-down
  uint16_t Bits;
  uint32_t Compression = 0;
  uint32_t HeaderSize = 40;
  std::vector<RGBA> Palette = {};
  std::array<uint32_t, 4> Masks = {}; // written after the header for compression 3
  uint32_t ColoursUsed = 0;
};

// Writes the file around already encoded pixel data (rows with their padding,
// in stored order, or an RLE stream).
Bytes MakeBMP(const TBMPFixture& S, const Bytes& PixelData) {
  Bytes dib;
  Put32(dib, S.HeaderSize);
  // The 12-byte core header has 16-bit width and height and no compression, size or colour-count
  // fields.
  if (S.HeaderSize == 12) {
    Put16(dib, uint32_t(S.Width)), Put16(dib, uint32_t(S.Height)), Put16(dib, 1), Put16(dib, S.Bits);
  } else {
    Put32(dib, uint32_t(S.Width)), Put32(dib, uint32_t(S.Height)), Put16(dib, 1), Put16(dib, S.Bits);
    // The image size field is set to the length of the pixel data given; both resolutions are the
    // same fixed 2835 per metre.
    Put32(dib, S.Compression), Put32(dib, uint32_t(PixelData.size())), Put32(dib, 2835), Put32(dib, 2835);
    Put32(dib, S.ColoursUsed), Put32(dib, 0);
    // For headers of 108 bytes or more, the four masks follow directly after the 40-byte fields.
    if (S.HeaderSize >= 108) {
      for (uint32_t m : S.Masks) Put32(dib, m);
    }
    // The header is zero-padded to its declared size; a 40-byte header with compression 3 instead
    // carries three masks after it, ahead of the palette.
    dib.resize(S.HeaderSize, 0);
    if (S.Compression == 3 && S.HeaderSize == 40)
      for (int i = 0; i < 3; ++i) Put32(dib, S.Masks[i]);
  }
  // Palette entries are stored blue, green, red, plus a zero fourth byte except under the core
  // header's 3-byte entries.
  for (const RGBA& c : S.Palette) {
    dib.push_back(c[2]), dib.push_back(c[1]), dib.push_back(c[0]);
    if (S.HeaderSize != 12) dib.push_back(0);
  }
  // The 14-byte file header holds "BM", the total length, a zero reserved field and the pixel
  // data's offset, 14 plus the DIB part.
  Bytes f = {'B', 'M'};
  Put32(f, uint32_t(14 + dib.size() + PixelData.size()));
  Put32(f, 0);
  Put32(f, uint32_t(14 + dib.size()));
  f.insert(f.end(), dib.begin(), dib.end());
  f.insert(f.end(), PixelData.begin(), PixelData.end());
  return f;
}

// Repeats the Bits-wide value's bits from the top to fill 8 bits: Bits 5, V 0b10110 gives 10110
// 101, that is 0xB5, and 31 gives 255.
uint8_t Widen(uint32_t V, int Bits) {
  uint32_t out = 0;
  for (int i = 7; i >= 0; --i) out |= ((V >> ((Bits - 1) - (7 - i) % Bits)) & 1) << i;
  return uint8_t(out);
}

// Pixels are RGBA, four bytes each, row after row from the image's top, so At reads offset (Y *
// Width + X) * 4.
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

// A refused file must also leave no pixel buffer behind.
TDecoded Decode(const Bytes& F) {
  TDecoded d;
  d.Ok = LoadBMPImage(F.data(), uint32_t(F.size()), d.Pixels, d.Width, d.Height);
  if (!d.Ok) {
    EXPECT_EQ(d.Pixels, nullptr);
  }
  return d;
}

// Every layout is built at widths 1, 3, 7 and 33, 5 rows high, stored bottom-up and top-down; the
// odd widths exercise row padding.
TEST(BrixImageBMP, UncompressedLayouts) {
  std::mt19937 rng(3);
  std::vector<RGBA> palette(256);
  // The generator's fixed seed makes every palette and pixel the same on each run.
  for (auto& c : palette) c = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255};
  const struct {
    const char* Name;
    uint16_t Bits;
    uint32_t Compression, HeaderSize;
    std::array<uint32_t, 4> Masks;
    uint32_t ColoursUsed;
  } layouts[] = {
      {"1-bit", 1, 0, 40, {}, 0},
      {"4-bit", 4, 0, 40, {}, 0},
      {"4-bit, 11 colours", 4, 0, 40, {}, 11},
      {"8-bit", 8, 0, 40, {}, 0},
      {"8-bit, core header", 8, 0, 12, {}, 0},
      {"16-bit 5:5:5", 16, 0, 40, {}, 0},
      {"16-bit 5:6:5 masks", 16, 3, 40, {0xF800, 0x7E0, 0x1F, 0}, 0},
      {"24-bit", 24, 0, 40, {}, 0},
      {"24-bit, core header", 24, 0, 12, {}, 0},
      {"32-bit", 32, 0, 40, {}, 0},
      {"32-bit masks with alpha (V4 header)", 32, 3, 108, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 0},
      {"32-bit 10-bit masks", 32, 3, 40, {0x3FF00000, 0xFFC00, 0x3FF, 0}, 0},
  };
  for (const auto& l : layouts) {
    for (int32_t width : {1, 3, 7, 33}) {
      for (bool topDown : {false, true}) {
        const int32_t height = 5;
        TBMPFixture fixture{width, topDown ? -height : height, l.Bits, l.Compression, l.HeaderSize};
        fixture.Masks = l.Masks;
        fixture.ColoursUsed = l.ColoursUsed;
        // Only indexed layouts get a palette: ColoursUsed entries when given, else 2^Bits. With
        // "4-bit, 11 colours", 11 entries are written and indices are v % 11.
        const uint32_t colours = l.Bits > 8 ? 0 : l.ColoursUsed ? l.ColoursUsed : 1u << l.Bits;
        fixture.Palette.assign(palette.begin(), palette.begin() + colours);
        // Rows are padded to a multiple of 4 bytes: width 7 at 4 bits is 28 bits, giving 4 bytes;
        // width 33 at 24 bits is 792 bits, giving 100 bytes.
        const size_t stride = ((size_t(width) * l.Bits + 31) / 32) * 4;
        Bytes data(stride * height, 0);
        std::vector<RGBA> expected(size_t(width) * height);
        for (int32_t y = 0; y < height; ++y) {
          // Stored row y is image row y (top-down) or height - 1 - y.
          uint8_t* row = &data[size_t(y) * stride];
          const int32_t imageY = topDown ? y : height - 1 - y;
          for (int32_t x = 0; x < width; ++x) {
            RGBA& e = expected[size_t(imageY) * width + x];
            const uint32_t v = rng();
            switch (l.Bits) {
            case 1: case 4: case 8: {
              // Indices are packed from the byte's high bits down: at 4 bits, pixel 1 lands in the
              // low nibble with shift 8 - 4 - 4 = 0.
              const uint32_t index = v % colours;
              const size_t bit = size_t(x) * l.Bits;
              row[bit / 8] |= uint8_t(index << (8 - l.Bits - bit % 8));
              e = palette[index];
              break;
            }
            case 16:
              // Without masks, 16 bits means 5:5:5 with the top bit ignored; compression 3 here
              // uses the 5:6:5 masks, and each field is widened to 8 bits.
              row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8);
              if (l.Compression == 3) e = {Widen((v >> 11) & 31, 5), Widen((v >> 5) & 63, 6), Widen(v & 31, 5), 255};
              else e = {Widen((v >> 10) & 31, 5), Widen((v >> 5) & 31, 5), Widen(v & 31, 5), 255};
              break;
            case 24:
              // Stored bytes are blue, green, red, so red is the value's third byte.
              row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
              e = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
              break;
            default:
              std::memcpy(&row[4 * x], &v, 4);
              // With the 10-bit masks only the top 8 bits of each field are expected, so red in
              // bits 20 to 29 becomes v >> 22.
              if (l.Masks[0] == 0xFF) e = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255};
              else if (l.Masks[0] == 0x3FF00000) e = {uint8_t(v >> 22), uint8_t(v >> 12), uint8_t(v >> 2), 255};
              else e = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
              break;
            }
          }
        }
        if (l.HeaderSize == 12 && topDown) continue; // the core header has no signed height
        TDecoded d = Decode(MakeBMP(fixture, data));
        const std::string what = std::string(l.Name) + " width " + std::to_string(width) + (topDown ? " top-down" : "");
        ASSERT_TRUE(d.Ok) << what;
        ASSERT_EQ(d.Width, width);
        ASSERT_EQ(d.Height, height);
        // Pixel i is checked at column i % width of row i / width in image order, whichever way
        // the rows were stored.
        for (int32_t i = 0; i < width * height; ++i)
          ASSERT_EQ(d.At(i % width, i / width), expected[i]) << what << " pixel " << i;
        // The pixel data one byte short is refused.
        data.pop_back();
        EXPECT_FALSE(Decode(MakeBMP(fixture, data)).Ok) << what;
      }
    }
  }
}

TEST(BrixImageBMP, RunLengthEncoded) {
  const std::vector<RGBA> palette = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                     {9, 9, 9, 255}};
  const RGBA K = palette[0], R = palette[1], G = palette[2], B = palette[3], N = palette[4];
  // RLE8, 6 x 3, rows stored bottom-up.
  {
    const Bytes stream = {
        3, 1, 0, 3, 2, 3, 1, 0, 0, 0,   // bottom row: R R R, absolute G B R (padded), end of line
        0, 2, 2, 0,                     // jump 2 right: the middle row at x 2
        2, 2, 0, 0,                     // G G, end of line
        6, 4,                           // top row: N x 6
        0, 1,                           // end of bitmap
    };
    TBMPFixture fixture{6, 3, 8, 1};
    fixture.Palette = palette;
    TDecoded d = Decode(MakeBMP(fixture, stream));
    ASSERT_TRUE(d.Ok);
    // Rows are listed from the image's top; pixels skipped by the jump or left by an end of line
    // read as K.
    const RGBA expected[3][6] = {{N, N, N, N, N, N}, {K, K, G, G, K, K}, {R, R, R, G, B, R}};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(d.At(x, y), expected[y][x]) << x << "," << y;
  }
  // RLE4: a run alternates the two nibbles; absolute runs are nibble pairs.
  {
    // The run 5, 0x12 gives indices 1, 2, 1, 2, 1; the absolute run takes the nibbles 3, 4, 1 from
    // two bytes, and the top row's last two pixels stay K.
    const Bytes stream = {
        5, 0x12, 0, 0,                  // bottom row: R G R G R, end of line
        0, 3, 0x34, 0x10, 0, 1,         // absolute B N R (two bytes, already even), end of bitmap
    };
    TBMPFixture fixture{5, 2, 4, 2};
    fixture.Palette = palette;
    TDecoded d = Decode(MakeBMP(fixture, stream));
    ASSERT_TRUE(d.Ok);
    const RGBA expected[2][5] = {{B, N, R, K, K}, {R, G, R, G, R}};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(d.At(x, y), expected[y][x]) << x << "," << y;
  }
  // Runs past the row's end and jumps past the image are clipped; a stream
  // that ends without an end-of-bitmap escape before the last row is refused.
  {
    // The run of 255 red fills only the bottom row's 2 pixels, and the jump of 200 right and 200
    // up is clipped before the end-of-bitmap escape.
    TBMPFixture fixture{2, 2, 8, 1};
    fixture.Palette = palette;
    TDecoded d = Decode(MakeBMP(fixture, {255, 1, 0, 2, 200, 200, 0, 1}));
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(d.At(0, 1), R);
    EXPECT_EQ(d.At(1, 1), R);
    // After one end of line the data ends with the top row still undrawn and no end-of-bitmap
    // escape.
    EXPECT_FALSE(Decode(MakeBMP(fixture, {2, 1, 0, 0})).Ok);
    EXPECT_FALSE(Decode(MakeBMP(fixture, {2, 1, 0, 0, 0, 5, 1})).Ok) << "absolute run beyond the data";
  }
}

TEST(BrixImageBMP, RefusedFiles) {
  // A valid 2 x 2 24-bit file: rows of 6 bytes padded to 8, 16 bytes of data. Each case below
  // changes one thing about it.
  TBMPFixture fixture{2, 2, 24};
  const Bytes data(16, 7);
  const Bytes good = MakeBMP(fixture, data);
  ASSERT_TRUE(Decode(good).Ok);
  auto with = [&](TBMPFixture S) { return MakeBMP(S, data); };
  const struct {
    const char* Name;
    Bytes File;
  } cases[] = {
      {"not BM", [&] { Bytes f = good; f[1] = 'A'; return f; }()},
      {"25 bytes", Bytes(good.begin(), good.begin() + 25)},
      {"2 bits per pixel", with({2, 2, 2})},
      {"RLE8 at 4 bits", with({2, 2, 4, 1})},
      {"RLE4 at 8 bits", with({2, 2, 8, 2})},
      {"RLE top-down", with({2, -2, 8, 1})},
      {"bit fields at 24 bits", with({2, 2, 24, 3})},
      {"JPEG compression", with({2, 2, 24, 4})},
      {"zero width", with({0, 2, 24})},
      {"over the pixel cap", with({65536, 65536, 24})},
      {"header larger than the file", [&] { Bytes f = good; f[14] = 0xF0; return f; }()},
      {"pixel offset beyond the file", [&] { Bytes f = good; f[12] = 0x7F; return f; }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(Decode(c.File).Ok) << c.Name;
}

} // namespace
