#include "graphics/BrixImageTGA.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Reads from the file in order; a read beyond the end takes what remains and
// fills the rest with zeros.
struct TTGAReader {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;

  size_t Read(uint8_t* Out, size_t Count) {
    size_t n = Pos < Size ? std::min(Count, Size - Pos) : 0;
    if (n) std::memcpy(Out, Data + Pos, n);
    // An empty read may come with no buffer at all (an empty colour map).
    if (n < Count) std::memset(Out + n, 0, Count - n);
    Pos += n;
    return n;
  }
  void Skip(size_t Count) { Pos = Pos + std::min(Count, Size - std::min(Pos, Size)); }
};

struct TTGAHeader {
  uint8_t IDLength, MapType, ImageType;
  uint16_t MapFirst, MapLength;
  uint8_t MapEntryBits;
  uint16_t Width, Height;
  uint8_t Depth, Descriptor;
};

inline uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// A 16-bit value with red in bits 10-14, green 5-9, blue 0-4; bit 15 is the
// attribute bit, which means alpha only when the descriptor announces it.
inline void Convert16(const uint8_t* v, uint8_t* Out, bool AttributeAlpha) {
  uint32_t x = LE16(v);
  Out[0] = uint8_t((((x >> 10) & 31) << 3) | 15);
  Out[1] = uint8_t((((x >> 5) & 31) << 3) | 15);
  Out[2] = uint8_t(((x & 31) << 3) | 15);
  Out[3] = AttributeAlpha ? ((x & 0x8000) ? 255 : 0) : 255;
}

struct TTGAConverter {
  uint8_t ImageType, Depth;
  bool AttributeAlpha;
  const std::vector<uint8_t>* Map;
  uint32_t MapFirst, MapLength, MapEntryBytes;

  void MapLookup(uint32_t Index, uint8_t* Out) const {
    if (MapFirst + Index >= MapLength) {
      std::memset(Out, 0, 4);
      return;
    }
    const uint8_t* e = Map->data() + size_t(Index) * MapEntryBytes;
    switch (MapEntryBytes) {
    case 1: Out[0] = e[0], Out[1] = 0, Out[2] = 0, Out[3] = 0; break;
    case 2: Convert16(e, Out, AttributeAlpha); break;
    case 3: Out[0] = e[2], Out[1] = e[1], Out[2] = e[0], Out[3] = 255; break;
    default: Out[0] = e[2], Out[1] = e[1], Out[2] = e[0], Out[3] = e[3]; break;
    }
  }

  void Convert(const uint8_t* v, uint8_t* Out) const {
    switch (Depth) {
    case 8:
      switch (ImageType) {
      case 1: case 9: MapLookup(v[0], Out); break;
      case 2: case 10: Out[0] = v[0], Out[1] = 0, Out[2] = 0, Out[3] = 0; break;
      case 3: Out[0] = Out[1] = Out[2] = Out[3] = v[0]; break;
      default: Out[0] = Out[1] = Out[2] = v[0], Out[3] = 255; break;
      }
      break;
    case 16: Convert16(v, Out, AttributeAlpha); break;
    case 24:
      Out[0] = v[2], Out[1] = v[1], Out[2] = v[0];
      Out[3] = ImageType == 3 ? uint8_t((v[0] + v[1] + v[2]) / 3) : 255;
      break;
    default: Out[0] = v[2], Out[1] = v[1], Out[2] = v[0], Out[3] = v[3]; break;
    }
  }
};

} // namespace

namespace {

bool ReadTGA(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height) {
  if (!Data || Size < 18) return false;
  TTGAReader in{static_cast<const uint8_t*>(Data), Size};
  uint8_t raw[18];
  in.Read(raw, 18);
  const TTGAHeader h{raw[0], raw[1], raw[2], LE16(raw + 3), LE16(raw + 5), raw[7], LE16(raw + 12), LE16(raw + 14), raw[16], raw[17]};
  if (h.MapType > 1) return false;
  if (h.ImageType != 1 && h.ImageType != 2 && h.ImageType != 3 && h.ImageType != 9 && h.ImageType != 10 &&
      h.ImageType != 11)
    return false;
  const auto depthListed = [](uint32_t Bits) { return Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32; };
  if (h.MapType == 1 && !depthListed(h.MapEntryBits)) return false;
  // A depth outside the list would leave the pixels unwritten, and an empty
  // image is no image.
  if (!depthListed(h.Depth) || !ImageSizeAllowed(h.Width, h.Height)) return false;

  in.Skip(h.IDLength);
  std::vector<uint8_t> map;
  if (h.MapType == 1) {
    map.resize(size_t(h.MapLength) * h.MapEntryBits / 8);
    in.Read(map.data(), map.size());
  }
  // Without a colour map every index lies outside it, whatever length the
  // header states.
  const TTGAConverter convert{h.ImageType, h.Depth, (h.Descriptor & 0x0F) != 0, &map, h.MapFirst,
                              h.MapType == 1 ? h.MapLength : 0u, uint32_t(h.MapEntryBits / 8)};

  const size_t width = h.Width, height = h.Height, count = width * height;
  const size_t bytes = h.Depth / 8;
  // Raw data hold a pixel in `bytes` bytes; run-length data at best 128
  // pixels in a packet of 1 + `bytes` bytes.
  const int64_t remaining = int64_t(in.Pos < in.Size ? in.Size - in.Pos : 0);
  const int64_t encodable =
      h.ImageType < 9 ? remaining / int64_t(bytes) : (remaining + int64_t(bytes)) / int64_t(1 + bytes) * 128;
  if (!ImageClaimPlausible(int64_t(count), encodable)) return false;
  TImageBuffer pixels = AllocateImageBuffer(count * 4);
  if (!pixels) return false;
  uint8_t* out = pixels.get();
  uint8_t value[4];
  if (h.ImageType < 9) {
    for (size_t i = 0; i < count; ++i, out += 4) {
      in.Read(value, bytes);
      convert.Convert(value, out);
    }
  } else {
    // Run-length packets; a packet reaching past the last pixel is cut there.
    size_t written = 0;
    while (written < count) {
      uint8_t header;
      in.Read(&header, 1);
      const size_t n = std::min<size_t>((header & 127) + 1, count - written);
      if (header & 128) {
        in.Read(value, bytes);
        convert.Convert(value, out);
        for (size_t k = 1; k < n; ++k) std::memcpy(out + 4 * k, out, 4);
      } else {
        for (size_t k = 0; k < n; ++k) {
          in.Read(value, bytes);
          convert.Convert(value, out + 4 * k);
        }
      }
      out += 4 * n;
      written += n;
    }
  }

  // Rows stored right to left are mirrored; rows stored bottom-up (bit 0x20
  // clear) are put in top-down order.
  uint8_t* p = pixels.get();
  if (h.Descriptor & 0x10) {
    for (size_t y = 0; y < height; ++y) {
      uint8_t* row = p + y * width * 4;
      for (size_t l = 0, r = width - 1; l < r; ++l, --r) std::swap_ranges(row + 4 * l, row + 4 * l + 4, row + 4 * r);
    }
  }
  if (!(h.Descriptor & 0x20)) {
    for (size_t y = 0; y < height / 2; ++y)
      std::swap_ranges(p + y * width * 4, p + (y + 1) * width * 4, p + (height - 1 - y) * width * 4);
  }
  Width = int32_t(width);
  Height = int32_t(height);
  Pixels = std::move(pixels);
  return true;
}

} // namespace

bool LoadTGAImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height) {
  Pixels.reset();
  try {
    return ReadTGA(Data, Size, Pixels, Width, Height);
  } catch (...) {
    // Only the colour map's allocation can throw: a failed read.
    Pixels.reset();
    return false;
  }
}
