// The PNG reader against libpng on a generated suite, CgBI files, and broken files.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/BrixImagePNG.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Layout of one generated test image. ColourType and Depth are the PNG header values. Filters is
// handed unchanged to png_set_filter. For palette images, Transparency 1 gives every palette entry
// an alpha and 2 gives alphas to a random leading run of entries. For grey or RGB images, any
// non-zero value writes a tRNS colour key.
struct TPNGFixture {
  uint32_t Width, Height;
  int ColourType, Depth;
  bool Interlaced;
  int Filters; // PNG_FILTER_* mask
  int Transparency; // 0 none, 1 colour key or full palette alpha, 2 palette alpha for some entries
};

// libpng write callback. The io pointer is the Bytes vector that EncodePNG registers with
// png_set_write_fn, and each block libpng emits is appended in order.
void WriteToBytes(png_structp Png, png_bytep Data, png_size_t Length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(Png));
  out->insert(out->end(), Data, Data + Length);
}

// Writes random pixels of the given layout with libpng. With a colour key, a
// quarter of the pixels carry the key colour so that the key shows.
Bytes EncodePNG(const TPNGFixture& S, const std::vector<png_color>& Palette, const std::vector<png_byte>& Alpha,
                const png_color_16& Colour, std::vector<png_bytep>& Rows);

// Every random draw comes from one mt19937 seeded with Seed, so the same fixture and seed always
// give the same file. The order of the draws matters: changing the pixel loop also changes the
// palette, alphas and key drawn after it.
Bytes MakePNG(const TPNGFixture& S, uint32_t Seed) {
  std::mt19937 rng(Seed);
  // Samples per pixel: 3 for RGB, 2 for grey+alpha, 4 for RGBA, and 1 for grey and palette, where
  // the sample is an index.
  const int channels = S.ColourType == 2 ? 3 : S.ColourType == 4 ? 2 : S.ColourType == 6 ? 4 : 1;
  const uint32_t maxSample = (1u << S.Depth) - 1;
  // Palette size is 1 to 256, capped at 2^Depth, so a 2-bit palette has at most 4 entries. rng()
  // is only drawn here for palette images.
  const int paletteSize = S.ColourType == 3 ? int(std::min<uint32_t>(maxSample + 1, 1 + rng() % 256)) : 0;
  std::vector<uint32_t> key(channels);
  for (auto& k : key) k = rng() & maxSample;
  std::vector<std::vector<uint32_t>> samples(S.Height, std::vector<uint32_t>(S.Width * channels));
  for (auto& row : samples) {
    for (uint32_t x = 0; x < S.Width; ++x) {
      bool keyed = S.Transparency && rng() % 4 == 0;
      for (int c = 0; c < channels; ++c) {
        // Indices stay below paletteSize, so every index names a written PLTE entry. Other samples
        // are masked to the bit depth, e.g. 0..15 at depth 4.
        uint32_t v = S.ColourType == 3 ? rng() % paletteSize : rng() & maxSample;
        // Some near-smooth runs so the filters have something to predict.
        if (x > 0 && rng() % 3 == 0) v = row[(x - 1) * channels + c];
        // The key replaces all channels of a keyed pixel, so the whole pixel matches the tRNS
        // colour and the decoder must turn it transparent.
        row[x * channels + c] = keyed && S.ColourType != 3 ? key[c] : v;
      }
    }
  }
  std::vector<png_color> palette(paletteSize);
  for (auto& p : palette) p = {png_byte(rng()), png_byte(rng()), png_byte(rng())};
  std::vector<png_byte> alpha;
  if (S.ColourType == 3 && S.Transparency) {
    // A partial table covers 1 to paletteSize entries; entries past its end count as opaque in
    // PNG. About a third of the alphas are 255, so both opaque and translucent entries occur.
    alpha.resize(S.Transparency == 1 ? paletteSize : 1 + int(rng() % paletteSize));
    for (auto& a : alpha) a = png_byte(rng() % 3 == 0 ? 255 : rng());
  }
  // Zero-initialised, so only the fields matching the colour type carry the key. The other fields
  // stay 0, and tRNS is written only for grey or RGB.
  png_color_16 colour{};
  if (S.ColourType == 0) colour.gray = png_uint_16(key[0]);
  if (S.ColourType == 2) colour.red = png_uint_16(key[0]), colour.green = png_uint_16(key[1]), colour.blue = png_uint_16(key[2]);
  // Packed row length rounded up to whole bytes. For example, width 5, one channel, depth 2 gives
  // (10 + 7) / 8 = 2 bytes, and width 3 RGB at depth 16 gives 18 bytes.
  const size_t rowBytes = (size_t(S.Width) * channels * S.Depth + 7) / 8;
  std::vector<Bytes> rows(S.Height, Bytes(rowBytes, 0));
  std::vector<png_bytep> rowPointers(S.Height);
  for (uint32_t y = 0; y < S.Height; ++y) {
    for (uint32_t i = 0; i < S.Width * channels; ++i) {
      uint32_t v = samples[y][i];
      if (S.Depth == 16) {
        // 16-bit samples are written big-endian, high byte first, as PNG stores them.
        rows[y][2 * i] = uint8_t(v >> 8);
        rows[y][2 * i + 1] = uint8_t(v);
      } else if (S.Depth == 8) {
        rows[y][i] = uint8_t(v);
      } else {
        // Sub-byte samples are packed from the most significant bit. At depth 2, sample 1 sits at
        // bit 2 and is shifted by 8 - 2 - 2 = 4. The rows start zeroed, so |= works and the
        // padding bits stay 0.
        size_t bit = size_t(i) * S.Depth;
        rows[y][bit / 8] |= uint8_t(v << (8 - S.Depth - bit % 8));
      }
    }
    // These pointers refer into rows, which lives until EncodePNG returns below.
    rowPointers[y] = rows[y].data();
  }
  return EncodePNG(S, palette, alpha, colour, rowPointers);
}

// Writes through libpng so the file is a reference encoding. On any libpng error, control longjmps
// back to the setjmp branch, which records a non-fatal test failure and returns an empty vector.
// ReferenceDecode then fails on that vector and its ASSERT stops the test.
Bytes EncodePNG(const TPNGFixture& S, const std::vector<png_color>& Palette, const std::vector<png_byte>& Alpha,
                const png_color_16& Colour, std::vector<png_bytep>& Rows) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the file";
    return {};
  }
  png_set_write_fn(png, &out, WriteToBytes, nullptr);
  png_set_IHDR(png, info, S.Width, S.Height, S.Depth, S.ColourType,
               S.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // A single filter mask forces that filter on every row. PNG_ALL_FILTERS lets libpng choose per
  // row, so mixed filters occur in one file.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, S.Filters);
  if (S.ColourType == 3) {
    png_set_PLTE(png, info, Palette.data(), int(Palette.size()));
    // Palette alpha is written only when MakePNG filled Alpha, i.e. when Transparency is non-zero.
    if (!Alpha.empty()) png_set_tRNS(png, info, Alpha.data(), int(Alpha.size()), nullptr);
  } else if (S.Transparency && (S.ColourType == 0 || S.ColourType == 2)) {
    png_set_tRNS(png, info, nullptr, 0, &Colour);
  }
  // libpng needs this order: header chunks, then the image, then IEND. png_write_image runs the
  // Adam7 passes itself, so whole rows are passed even when interlaced.
  png_write_info(png, info);
  png_write_image(png, Rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Read cursor handed to ReadFromBytes through png_set_read_fn.
struct TReadState {
  const Bytes* Data;
  size_t Pos;
};

void ReadFromBytes(png_structp Png, png_bytep Out, png_size_t Length) {
  TReadState* s = static_cast<TReadState*>(png_get_io_ptr(Png));
  // png_error longjmps out of the read, so a request past the end of a truncated file makes
  // ReferenceDecode return false instead of reading out of bounds.
  if (s->Pos + Length > s->Data->size()) png_error(Png, "short");
  std::memcpy(Out, s->Data->data() + s->Pos, Length);
  s->Pos += Length;
}

// libpng's decode with the same output: expanded to RGBA8, 16-bit samples
// truncated to their high byte, colour keys and palette alpha as alpha.
bool ReferenceDecode(const Bytes& File, Bytes& Pixels, uint32_t& Width, uint32_t& Height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  TReadState state{&File, 0};
  png_set_read_fn(png, &state, ReadFromBytes);
  png_read_info(png, info);
  Width = png_get_image_width(png, info);
  Height = png_get_image_height(png, info);
  // These transforms must be set after png_read_info and before png_read_update_info. Expand turns
  // palettes into RGB, grey below 8 bits into 8 bits, and tRNS into a real alpha channel. The
  // filler adds 0xFF alpha only where no alpha channel exists by then.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Makes png_read_image run all seven passes, so interlaced files come back as whole rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The output is tightly packed at 4 bytes per pixel, the same layout LoadPNGImage is compared
  // against.
  Pixels.assign(size_t(Width) * Height * 4, 0);
  std::vector<png_bytep> rows(Height);
  for (uint32_t y = 0; y < Height; ++y) rows[y] = Pixels.data() + size_t(y) * Width * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::string Describe(const TPNGFixture& S) {
  return "colour " + std::to_string(S.ColourType) + " depth " + std::to_string(S.Depth) + " " +
         std::to_string(S.Width) + "x" + std::to_string(S.Height) + (S.Interlaced ? " interlaced" : "") + " filters " +
         std::to_string(S.Filters) + " transparency " + std::to_string(S.Transparency);
}

// Every legal colour type and depth pair is run against every transparency kind it supports, both
// interlace modes, six filter masks and widths 1 to 33. That comes to 30 layout and transparency
// pairs × 2 × 6 × 33 = 11880 files.
TEST(BrixImagePNG, DecodesLikeLibpngForEveryLayout) {
  const struct {
    int ColourType, Depth;
  } layouts[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                 {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                         PNG_ALL_FILTERS};
  uint32_t seed = 1;
  for (auto layout : layouts) {
    const bool keyable = layout.ColourType == 0 || layout.ColourType == 2;
    // Palette images try none, full and partial alpha; grey and RGB try none and a colour key. The
    // types that already carry alpha try none only.
    const int transparencyKinds = layout.ColourType == 3 ? 3 : keyable ? 2 : 1;
    for (int transparency = 0; transparency < transparencyKinds; ++transparency) {
      for (bool interlaced : {false, true}) {
        for (int filter : filters) {
          // The height mixes in the filter's mask value and lands in 1..33, so widths and heights
          // vary independently.
          for (uint32_t size = 1; size <= 33; ++size) {
            // Every width from 1 to 33, each with another height in the range.
            const TPNGFixture fixture{size, (size * 13 + uint32_t(filter)) % 33 + 1, layout.ColourType, layout.Depth,
                                interlaced, filter, transparency};
            // seed++ gives each file its own yet repeatable pixels.
            const Bytes file = MakePNG(fixture, seed++);
            Bytes expected;
            uint32_t w = 0, h = 0;
            ASSERT_TRUE(ReferenceDecode(file, expected, w, h)) << Describe(fixture);
            TImageBuffer pixels;
            int32_t width = 0, height = 0;
            ASSERT_TRUE(LoadPNGImage(file.data(), uint32_t(file.size()), pixels, width, height, false))
                << Describe(fixture);
            ASSERT_EQ(uint32_t(width), w);
            ASSERT_EQ(uint32_t(height), h);
            // The whole RGBA buffer must match byte for byte, including alpha.
            ASSERT_TRUE(std::memcmp(pixels.get(), expected.data(), expected.size()) == 0) << Describe(fixture);
          }
        }
      }
    }
  }
}

// Builds one chunk: big-endian length, the 4-byte type, the data, and a CRC over type plus data,
// which skips the first 4 bytes. An empty IEND comes to 12 bytes.
Bytes Chunk(const char* Type, const Bytes& Data) {
  Bytes c;
  uint32_t n = uint32_t(Data.size());
  for (int s = 24; s >= 0; s -= 8) c.push_back(uint8_t(n >> s));
  c.insert(c.end(), Type, Type + 4);
  c.insert(c.end(), Data.begin(), Data.end());
  uint32_t crc = crc32(0, c.data() + 4, uInt(n + 4));
  for (int s = 24; s >= 0; s -= 8) c.push_back(uint8_t(crc >> s));
  return c;
}

// The 13-byte IHDR body: big-endian width and height, then depth, colour type, compression 0,
// filter 0 and the interlace method.
Bytes Header(uint32_t Width, uint32_t Height, int Depth, int ColourType, int Interlace = 0) {
  Bytes h;
  for (uint32_t v : {Width, Height})
    for (int s = 24; s >= 0; s -= 8) h.push_back(uint8_t(v >> s));
  h.insert(h.end(), {uint8_t(Depth), uint8_t(ColourType), 0, 0, uint8_t(Interlace)});
  return h;
}

Bytes Compress(const Bytes& Raw, bool Wrapped) {
  z_stream z{};
  // Window bits 15 give a zlib-wrapped stream as normal PNGs use, while -15 gives raw DEFLATE
  // without header or checksum. The output is sized by deflateBound, so one Z_FINISH call finishes
  // the stream.
  deflateInit2(&z, 9, Z_DEFLATED, Wrapped ? 15 : -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(Raw.size())) + 16);
  z.next_in = const_cast<Bytef*>(Raw.data());
  z.avail_in = uInt(Raw.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes File(std::initializer_list<Bytes> Chunks) {
  Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& c : Chunks) f.insert(f.end(), c.begin(), c.end());
  return f;
}

// Every failing load must also leave Pixels null, so each failure case checks that too.
bool Load(const Bytes& F, TImageBuffer& Pixels, int32_t& W, int32_t& H, bool HeaderOnly = false) {
  bool ok = LoadPNGImage(F.data(), uint32_t(F.size()), Pixels, W, H, HeaderOnly);
  if (!ok) {
    EXPECT_EQ(Pixels, nullptr);
  }
  return ok;
}

// A CgBI file: the CgBI chunk first, raw DEFLATE data, pixels stored as blue,
// green, red with premultiplied alpha.
TEST(BrixImagePNG, CgBIFilesSwapAndUnpremultiply) {
  std::mt19937 rng(5);
  for (int colourType : {6, 2}) {
    const uint32_t w = 7, h = 5, bpp = colourType == 6 ? 4 : 3;
    Bytes raw;
    Bytes stored;
    for (uint32_t y = 0; y < h; ++y) {
      // Filter byte 0 (None) on each row, so the decoded bytes equal the stored ones.
      raw.push_back(0);
      for (uint32_t x = 0; x < w * bpp; ++x) {
        uint8_t v = uint8_t(rng());
        raw.push_back(v);
        stored.push_back(v);
      }
    }
    if (colourType == 6) {
      // The example pixel: blue 40, green 80, red 120, alpha 128.
      const uint8_t example[4] = {40, 80, 120, 128};
      std::memcpy(&raw[1], example, 4);
      std::memcpy(&stored[0], example, 4);
      // raw[5] is the second pixel after the filter byte, and +3 is its alpha. With alpha 0 the
      // expectation keeps its colour bytes as stored, only swapped.
      raw[5 + 3] = 0; // a fully transparent pixel keeps its colour bytes
      stored[4 + 3] = 0;
    }
    const Bytes file = File({Chunk("CgBI", {0x50, 0, 0x20, 0x06}), Chunk("IHDR", Header(w, h, 8, colourType)),
                             Chunk("IDAT", Compress(raw, false)), Chunk("IEND", {})});
    TImageBuffer pixels;
    int32_t width, height;
    ASSERT_TRUE(Load(file, pixels, width, height)) << colourType;
    for (uint32_t i = 0; i < w * h; ++i) {
      const uint8_t* s = &stored[i * bpp];
      uint32_t a = bpp == 4 ? s[3] : 255;
      uint8_t expected[4] = {s[2], s[1], s[0], uint8_t(a)};
      if (a > 0)
        for (int c = 0; c < 3; ++c) expected[c] = uint8_t(expected[c] * 255u / a);
      ASSERT_EQ(0, std::memcmp(expected, pixels.get() + i * 4, 4)) << "pixel " << i << " colour type " << colourType;
    }
    if (colourType == 6) {
      // Worked example: 120 × 255 / 128 = 239, 80 × 255 / 128 = 159 and 40 × 255 / 128 = 79, with
      // alpha 128 unchanged.
      const uint8_t example[4] = {239, 159, 79, 128};
      EXPECT_EQ(0, std::memcmp(example, pixels.get(), 4));
    }
  }
}

TEST(BrixImagePNG, HeaderOnlyAndSizeLimits) {
  // This IDAT is too short for most of the headers below. The header-only loads never decode it,
  // so only the size checks decide those results.
  const Bytes idat = Chunk("IDAT", Compress({0, 0}, true));
  TImageBuffer pixels;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(Load(File({Chunk("IHDR", Header(3, 2, 8, 0)), idat, Chunk("IEND", {})}), pixels, w, h, true));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  const struct {
    uint32_t Width, Height;
    bool Accepted;
  } sizes[] = {
      {1u << 24, 1, true},      {(1u << 24) + 1, 1, false}, {1, (1u << 24) + 1, false},
      {0, 1, false},            {1, 0, false},               {16384, 16384, true},
      {16385, 16384, false},    // over the pixel cap
      {65536, 65536, false},    // W x H x 4 wraps to 0 in 32 bits
      {0x80000000u, 1, false}, // negative as a signed number
  };
  for (auto s : sizes) {
    const Bytes f = File({Chunk("IHDR", Header(s.Width, s.Height, 1, 0)), idat, Chunk("IEND", {})});
    EXPECT_EQ(Load(f, pixels, w, h, true), s.Accepted) << s.Width << "x" << s.Height;
    if (!s.Accepted) {
      // Any size refused by the header check must also fail a full decode.
      EXPECT_FALSE(Load(f, pixels, w, h, false)) << s.Width << "x" << s.Height;
    }
  }
}

TEST(BrixImagePNG, HandMadeFilesDecode) {
  TImageBuffer pixels;
  int32_t w, h;
  // A row with filter type 5 is taken as it stands.
  {
    // Filter type 5 lies outside 0..4. The reader is expected to copy such a row unfiltered.
    const Bytes f = File({Chunk("IHDR", Header(2, 1, 8, 2)),
                          Chunk("IDAT", Compress({5, 10, 20, 30, 40, 50, 60}, true)), Chunk("IEND", {})});
    ASSERT_TRUE(Load(f, pixels, w, h));
    const uint8_t expected[8] = {10, 20, 30, 255, 40, 50, 60, 255};
    EXPECT_EQ(0, std::memcmp(expected, pixels.get(), 8));
  }
  // A one-byte key of an 8-bit grey image is widened like the samples.
  {
    // A one-byte key in a grey image is accepted. The pixel equal to 77 gets alpha 0 and the other
    // stays opaque.
    const Bytes f = File({Chunk("IHDR", Header(2, 1, 8, 0)), Chunk("tRNS", {77}),
                          Chunk("IDAT", Compress({0, 77, 78}, true)), Chunk("IEND", {})});
    ASSERT_TRUE(Load(f, pixels, w, h));
    const uint8_t expected[8] = {77, 77, 77, 0, 78, 78, 78, 255};
    EXPECT_EQ(0, std::memcmp(expected, pixels.get(), 8));
  }
  // Unknown chunks with a good CRC are skipped; chunks after IEND are not read.
  {
    const Bytes f = File({Chunk("IHDR", Header(1, 1, 8, 6)), Chunk("tEXt", {'a', 0, 'b'}),
                          Chunk("IDAT", Compress({0, 1, 2, 3, 4}, true)), Chunk("IEND", {}), Chunk("IHDR", {})});
    ASSERT_TRUE(Load(f, pixels, w, h));
    const uint8_t expected[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, std::memcmp(expected, pixels.get(), 4));
  }
  // Image data split over several IDAT chunks.
  {
    const Bytes z = Compress({0, 9, 8, 7, 0, 6, 5, 4}, true);
    // The stream is split over three IDATs, one of them empty, so the reader must join IDAT data
    // across chunks.
    const Bytes f = File({Chunk("IHDR", Header(1, 2, 8, 2)), Chunk("IDAT", Bytes(z.begin(), z.begin() + 3)),
                          Chunk("IDAT", {}), Chunk("IDAT", Bytes(z.begin() + 3, z.end())), Chunk("IEND", {})});
    ASSERT_TRUE(Load(f, pixels, w, h));
    const uint8_t expected[8] = {9, 8, 7, 255, 6, 5, 4, 255};
    EXPECT_EQ(0, std::memcmp(expected, pixels.get(), 8));
  }
}

TEST(BrixImagePNG, BrokenFilesFail) {
  const Bytes ihdr = Chunk("IHDR", Header(2, 2, 8, 0));
  const Bytes idat = Chunk("IDAT", Compress({0, 1, 2, 0, 3, 4}, true));
  const Bytes iend = Chunk("IEND", {});
  const Bytes plte = Chunk("PLTE", {1, 2, 3, 4, 5, 6});
  // Flipping one CRC bit in an unknown chunk whose type starts lowercase shows that CRCs are
  // checked even on chunks the reader skips.
  Bytes badCRC = Chunk("zzZz", {1, 2, 3});
  badCRC.back() ^= 1;
  // Only the control case may load. For a 2 × 2 grey 8-bit image the data must be exactly 2 × (1 +
  // 2) = 6 bytes. Offset 8 + 25 + 3 is the low byte of the IDAT length, just after the signature
  // and the 25-byte IHDR chunk.
  const struct {
    const char* Name;
    Bytes File;
  } cases[] = {
      {"valid (control)", File({ihdr, idat, iend})},
      {"bad signature", [&] { Bytes f = File({ihdr, idat, iend}); f[1] = 'p'; return f; }()},
      {"unknown chunk with a bad CRC", File({ihdr, badCRC, idat, iend})},
      {"no IEND", File({ihdr, idat})},
      {"IHDR of 12 bytes", File({Chunk("IHDR", Bytes(12, 1)), idat, iend})},
      {"second IHDR", File({ihdr, ihdr, idat, iend})},
      {"IDAT before IHDR", File({idat, ihdr, iend})},
      {"depth 3", File({Chunk("IHDR", Header(2, 2, 3, 0)), idat, iend})},
      {"colour type 5", File({Chunk("IHDR", Header(2, 2, 8, 5)), idat, iend})},
      {"colour type 7", File({Chunk("IHDR", Header(2, 2, 8, 7)), idat, iend})},
      {"RGB at 4 bits", File({Chunk("IHDR", Header(2, 2, 4, 2)), idat, iend})},
      {"palette at 16 bits", File({Chunk("IHDR", Header(2, 2, 16, 3)), plte, idat, iend})},
      {"interlace method 2", File({Chunk("IHDR", Header(2, 2, 8, 0, 2)), idat, iend})},
      {"palette image without palette", File({Chunk("IHDR", Header(2, 2, 8, 3)), idat, iend})},
      {"palette in a grey image", File({ihdr, plte, idat, iend})},
      {"palette length not a multiple of 3", File({Chunk("IHDR", Header(2, 2, 8, 3)), Chunk("PLTE", {1, 2, 3, 4}), idat, iend})},
      {"palette alpha longer than the palette",
       File({Chunk("IHDR", Header(2, 2, 8, 3)), plte, Chunk("tRNS", {1, 2, 3}), idat, iend})},
      {"colour key after IDAT", File({ihdr, idat, Chunk("tRNS", {0, 1}), iend})},
      {"colour key of 3 bytes in a grey image", File({ihdr, Chunk("tRNS", {0, 1, 2}), idat, iend})},
      {"IEND without image data", File({ihdr, iend})},
      {"image data one byte short", File({ihdr, Chunk("IDAT", Compress({0, 1, 2, 0, 3}, true)), iend})},
      {"image data one byte too long", File({ihdr, Chunk("IDAT", Compress({0, 1, 2, 0, 3, 4, 5}, true)), iend})},
      {"raw DEFLATE without CgBI", File({ihdr, Chunk("IDAT", Compress({0, 1, 2, 0, 3, 4}, false)), iend})},
      {"chunk length beyond the file", [&] { Bytes f = File({ihdr, idat, iend}); f[8 + 25 + 3] = 0xFF; return f; }()},
  };
  for (const auto& c : cases) {
    TImageBuffer pixels;
    int32_t w, h;
    EXPECT_EQ(Load(c.File, pixels, w, h), c.Name == std::string("valid (control)")) << c.Name;
  }
  // Every truncation of a valid file fails.
  const Bytes good = MakePNG({9, 7, 6, 8, true, PNG_ALL_FILTERS, 0}, 3);
  for (size_t n = 0; n < good.size(); ++n) {
    TImageBuffer pixels;
    int32_t w, h;
    EXPECT_FALSE(Load(Bytes(good.begin(), good.begin() + n), pixels, w, h)) << "cut at " << n;
  }
  TImageBuffer pixels;
  int32_t w, h;
  EXPECT_FALSE(LoadPNGImage(nullptr, 100, pixels, w, h, false));
}

} // namespace
