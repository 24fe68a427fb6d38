// The PNG reader inflates the image data where they lie, across chunk
// boundaries, a few rows at a time: the same pixels whatever the chunking
// (chunks of a single byte, empty ones, the zlib header or checksum split, a
// stored block spread over many), and broken data refused however chunked.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/BrixImagePNG.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutBE32(Bytes& F, uint32_t V) {
  for (int i = 3; i >= 0; --i) F.push_back(uint8_t(V >> (8 * i)));
}

Bytes Chunk(const char* Type, const uint8_t* Data, size_t Length) {
  Bytes c;
  PutBE32(c, uint32_t(Length));
  c.insert(c.end(), Type, Type + 4);
  c.insert(c.end(), Data, Data + Length);
  PutBE32(c, CRC32(c.data() + 4, uint32_t(Length + 4)));
  return c;
}

// An RGB (8-bit) or RGBA (16-bit) image: filtered rows (a filter type that
// changes from row to row), zlib-compressed at Level, the stream cut into
// IDAT chunks of the given sizes (the last takes the rest).
Bytes MakePNG(uint32_t W, uint32_t H, bool Deep, int Level, const std::vector<size_t>& Cuts) {
  const uint32_t channels = Deep ? 4 : 3, bytes = Deep ? 2 : 1;
  Bytes raw;
  std::mt19937 random(W * 7 + H);
  for (uint32_t y = 0; y < H; ++y) {
    raw.push_back(uint8_t(y % 5));
    for (uint32_t i = 0; i < W * channels * bytes; ++i) raw.push_back(uint8_t((i * 3 + y) % 251 ^ (random() % 8)));
  }
  Bytes z(compressBound(uLong(raw.size())));
  uLongf length = uLongf(z.size());
  compress2(z.data(), &length, raw.data(), uLong(raw.size()), Level);
  z.resize(length);
  Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  PutBE32(ihdr, W), PutBE32(ihdr, H);
  ihdr.insert(ihdr.end(), {uint8_t(Deep ? 16 : 8), uint8_t(Deep ? 6 : 2), 0, 0, 0});
  const Bytes header = Chunk("IHDR", ihdr.data(), ihdr.size());
  f.insert(f.end(), header.begin(), header.end());
  size_t at = 0;
  for (size_t k = 0; at < z.size(); ++k) {
    const size_t n = k < Cuts.size() ? std::min(Cuts[k], z.size() - at) : z.size() - at;
    const Bytes c = Chunk("IDAT", z.data() + at, n);
    f.insert(f.end(), c.begin(), c.end());
    at += n;
  }
  const Bytes end = Chunk("IEND", nullptr, 0);
  f.insert(f.end(), end.begin(), end.end());
  return f;
}

Bytes Decode(const Bytes& File, bool& Ok) {
  TImageBuffer pixels;
  int32_t w = 0, h = 0;
  Ok = LoadPNGImage(File.data(), uint32_t(File.size()), pixels, w, h, false);
  return Ok ? Bytes(pixels.get(), pixels.get() + size_t(w) * h * 4) : Bytes();
}

TEST(PNGStream, ThePixelsDoNotDependOnHowTheDataAreChunked) {
  const struct {
    const char* Name;
    std::vector<size_t> Cuts;
  } Chunkings[] = {
      {"zlib header split", {1, 1, 3}},
      {"empty chunks between", {0, 2, 0, 0, 5, 0, 64}},
      {"single bytes", std::vector<size_t>(300, 1)},
      {"checksum split", {}},  // filled in below: the last 3 bytes on their own
      {"odd sizes", {7, 13, 1, 4096, 2, 9, 33000, 5}},
  };
  const struct {
    uint32_t W, H;
    bool Deep;
    int Level;
  } Images[] = {
      {300, 200, false, 6}, {300, 200, false, 0},  // level 0: stored blocks across chunks
      {90, 400, true, 9},   {2000, 3, true, 1},     // rows wider than the window's stretch
  };
  for (const auto& image : Images) {
    bool ok = false;
    const Bytes expected = Decode(MakePNG(image.W, image.H, image.Deep, image.Level, {}), ok);
    ASSERT_TRUE(ok);
    for (const auto& chunking : Chunkings) {
      std::vector<size_t> cuts = chunking.Cuts;
      if (cuts.empty()) {
        // All but the last three bytes, then those three (part of the
        // Adler-32 in a chunk of its own, and its first byte in the one before).
        const Bytes whole = MakePNG(image.W, image.H, image.Deep, image.Level, {});
        const uint32_t length = (uint32_t(whole[33]) << 24) | (uint32_t(whole[34]) << 16) | (uint32_t(whole[35]) << 8) | whole[36];
        cuts = {length - 3, 3};
      }
      const Bytes decoded = Decode(MakePNG(image.W, image.H, image.Deep, image.Level, cuts), ok);
      EXPECT_TRUE(ok) << chunking.Name << ", " << image.W << " x " << image.H << " level " << image.Level;
      EXPECT_TRUE(decoded == expected) << chunking.Name << ", " << image.W << " x " << image.H;
    }
  }
}

TEST(PNGStream, BrokenDataAreRefusedHoweverChunked) {
  const Bytes good = MakePNG(120, 80, false, 6, std::vector<size_t>(40, 97));
  bool ok = false;
  Decode(good, ok);
  ASSERT_TRUE(ok);
  // One byte of image data changed in each of several places (with the
  // chunk's checksum set right): the stream or its Adler-32 fails.
  size_t pos = 8 + 25;
  int changed = 0;
  while (pos + 12 <= good.size()) {
    const uint32_t length = (uint32_t(good[pos]) << 24) | (uint32_t(good[pos + 1]) << 16) | (uint32_t(good[pos + 2]) << 8) | good[pos + 3];
    if (std::memcmp(&good[pos + 4], "IDAT", 4) == 0 && length > 10) {
      Bytes bad = good;
      bad[pos + 8 + length / 2] ^= 0x55;
      const uint32_t crc = CRC32(&bad[pos + 4], length + 4);
      for (int i = 0; i < 4; ++i) bad[pos + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
      Decode(bad, ok);
      EXPECT_FALSE(ok) << "chunk at " << pos;
      ++changed;
    }
    pos += length + 12;
  }
  EXPECT_GT(changed, 10);
  // The chunks of the file: one IDAT left out, or one given twice.
  std::vector<Bytes> chunks;
  for (size_t at = 8; at + 12 <= good.size();) {
    const uint32_t length = (uint32_t(good[at]) << 24) | (uint32_t(good[at + 1]) << 16) | (uint32_t(good[at + 2]) << 8) | good[at + 3];
    chunks.emplace_back(good.begin() + std::ptrdiff_t(at), good.begin() + std::ptrdiff_t(at + length + 12));
    at += length + 12;
  }
  ASSERT_GT(chunks.size(), 20u);
  auto Assemble = [&](size_t Skip, size_t Twice) {
    Bytes f(good.begin(), good.begin() + 8);
    for (size_t k = 0; k < chunks.size(); ++k) {
      if (k == Skip) continue;
      f.insert(f.end(), chunks[k].begin(), chunks[k].end());
      if (k == Twice) f.insert(f.end(), chunks[k].begin(), chunks[k].end());
    }
    return f;
  };
  for (size_t k : {size_t(1), size_t(10), chunks.size() - 2}) {
    Decode(Assemble(k, SIZE_MAX), ok);
    EXPECT_FALSE(ok) << "without chunk " << k;
  }
  // Data repeated inside the stream break it. (Bytes after the stream's end
  // are ignored, and its checksum is the data's last four bytes, so the last
  // chunk given twice still reads.)
  for (size_t k : {size_t(1), size_t(10)}) {
    Decode(Assemble(SIZE_MAX, k), ok);
    EXPECT_FALSE(ok) << "chunk " << k << " twice";
  }
}

}  // namespace
