/*
 * Decodes a BMP file held in memory into RGBA8 rows ordered from the top. A TBMP wraps the bytes.
 * ReadHeader must run first: it fills the size, the bit depth, the compression, the channel masks,
 * the palette and the pixel offset. DataPlausible then checks the remaining bytes against the
 * claimed size before anything is allocated. Finally DecodeUncompressed or DecodeRLE fills the
 * buffer. Channel masks are widened to 8 bits by TMaskChannel.
 */
#include "graphics/BrixImageBMP.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t CompressionRGB = 0, CompressionRLE8 = 1, CompressionRLE4 = 2, CompressionBitFields = 3,
                   CompressionAlphaBitFields = 6;

// Callers check bounds before reading.
inline uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One colour channel given by a bit mask, widened to 8 bits by repeating its
// top bits (a 5-bit 31 becomes 255).
struct TMaskChannel {
  // Shift is the position of the lowest set bit and Bits the length of the run of set bits from
  // there; 0x03E0 gives Shift 5, Bits 5.
  uint32_t Shift = 0, Bits = 0;
  explicit TMaskChannel(uint32_t Mask) {
    if (!Mask) return;
    while (!(Mask & 1)) Mask >>= 1, ++Shift;
    while (Mask & 1) Mask >>= 1, ++Bits;
  }
  uint8_t Get(uint32_t Value) const {
    if (Bits == 0) return 0;
    uint32_t v = (Value >> Shift) & ((Bits >= 32 ? 0 : (1u << Bits)) - 1);
    // Channels wider than 8 bits keep their top 8.
    if (Bits >= 8) return uint8_t(v >> (Bits - 8));
    // Example for Bits 5 and v 31: 31 << 3 = 248, then shift -2 adds 31 >> 2 = 7, giving 255.
    int shift = 8 - int(Bits);
    uint32_t out = v << shift;
    while (shift > 0) {
      shift -= int(Bits);
      out |= shift >= 0 ? v << shift : v >> -shift;
    }
    return uint8_t(out);
  }
};

struct TBMP {
  const uint8_t* Data;
  size_t Size;
  int64_t Width = 0, Height = 0;
  bool TopDown = false;
  uint32_t Bits = 0, Compression = 0;
  uint8_t Palette[256][4] = {};
  uint32_t PaletteCount = 0;
  uint32_t Masks[3] = {};
  size_t PixelOffset = 0;

  bool ReadHeader();
  bool DataPlausible() const;
  bool DecodeUncompressed(uint8_t* Out) const;
  bool DecodeRLE(uint8_t* Out) const;
  // An index outside the read palette gives opaque black.
  void PaletteColour(uint32_t Index, uint8_t* Out) const {
    if (Index < PaletteCount) std::memcpy(Out, Palette[Index], 4);
    else Out[0] = Out[1] = Out[2] = 0, Out[3] = 255;
  }
};

bool TBMP::ReadHeader() {
  // 26 bytes hold the 14-byte file header and the smallest, 12-byte, info header.
  if (Size < 26 || Data[0] != 'B' || Data[1] != 'M') return false;
  PixelOffset = LE32(Data + 10);
  const uint32_t headerSize = LE32(Data + 14);
  if (headerSize < 12 || headerSize > Size - 14) return false;
  const uint8_t* h = Data + 14;
  uint32_t paletteEntryBytes = 4, coloursUsed = 0;
  // The 12-byte header has 16-bit sizes, no compression field and 3-byte palette entries.
  if (headerSize == 12) {
    Width = LE16(h + 4);
    Height = LE16(h + 6);
    Bits = LE16(h + 10);
    paletteEntryBytes = 3;
  } else {
    if (headerSize < 40) return false;
    // Read as signed so that a negative height marks top-down rows; a negative width fails
    // ImageSizeAllowed.
    Width = int32_t(LE32(h + 4));
    Height = int32_t(LE32(h + 8));
    Bits = LE16(h + 14);
    Compression = LE32(h + 16);
    coloursUsed = LE32(h + 32);
  }
  if (LE16(h + (headerSize == 12 ? 8 : 12)) != 1) return false; // planes
  if (Height < 0) {
    TopDown = true;
    Height = -Height;
  }
  if (!ImageSizeAllowed(Width, Height)) return false;
  switch (Compression) {
  case CompressionRGB:
    if (Bits != 1 && Bits != 4 && Bits != 8 && Bits != 16 && Bits != 24 && Bits != 32) return false;
    break;
  case CompressionRLE8:
    // Run-length bitmaps are accepted only bottom-up.
    if (Bits != 8 || TopDown) return false;
    break;
  case CompressionRLE4:
    if (Bits != 4 || TopDown) return false;
    break;
  case CompressionBitFields:
  case CompressionAlphaBitFields:
    if (Bits != 16 && Bits != 32) return false;
    break;
  default:
    return false;
  }

  // Masks: inside a longer header, or right after a 40-byte one.
  size_t after = 14 + size_t(headerSize);
  if (Compression == CompressionBitFields || Compression == CompressionAlphaBitFields) {
    if (headerSize >= 52) {
      for (int i = 0; i < 3; ++i) Masks[i] = LE32(h + 40 + 4 * i);
    } else {
      // The alpha variant stores four masks; only the colour masks are read.
      const size_t maskBytes = Compression == CompressionBitFields ? 12 : 16;
      if (Size - after < maskBytes) return false;
      for (int i = 0; i < 3; ++i) Masks[i] = LE32(Data + after + 4 * i);
      after += maskBytes;
    }
  } else if (Bits == 16) {
    // Without bit fields, 16-bit pixels are 5-5-5 and 32-bit pixels 8-8-8.
    Masks[0] = 0x7C00, Masks[1] = 0x03E0, Masks[2] = 0x001F;
  } else if (Bits == 32) {
    Masks[0] = 0xFF0000, Masks[1] = 0xFF00, Masks[2] = 0xFF;
  }

  if (Bits <= 8) {
    const uint32_t most = 1u << Bits;
    PaletteCount = coloursUsed == 0 || coloursUsed > most ? most : coloursUsed;
    // A palette cut short by the pixel data or the file keeps what is there.
    const size_t end = PixelOffset > after && PixelOffset <= Size ? PixelOffset : Size;
    const size_t available = end > after ? (end - after) / paletteEntryBytes : 0;
    if (PaletteCount > available) PaletteCount = uint32_t(available);
    for (uint32_t i = 0; i < PaletteCount; ++i) {
      const uint8_t* e = Data + after + size_t(i) * paletteEntryBytes;
      // File entries are blue, green, red; they are stored as opaque RGBA.
      Palette[i][0] = e[2], Palette[i][1] = e[1], Palette[i][2] = e[0], Palette[i][3] = 255;
    }
  }
  // This keeps Size - PixelOffset positive in DataPlausible.
  return PixelOffset < Size;
}

// Checked before the pixels are allocated: uncompressed rows must all be
// there; run-length data must plausibly make the image, a two-byte run
// encoding at most 255 pixels.
bool TBMP::DataPlausible() const {
  const uint64_t available = Size - PixelOffset;
  if (Compression == CompressionRLE8 || Compression == CompressionRLE4) {
    // Example: 100 bytes allow 51 packets of 255 pixels, 13005 pixels, so a claim up to 16 times
    // that passes.
    return ImageClaimPlausible(Width * Height, int64_t(available / 2 + 1) * 255);
  }
  // In 64 bits: a 2^28-pixel row of 32-bit pixels overflows 32.
  const uint64_t rowBytes = ((uint64_t(Width) * Bits + 31) / 32) * 4;
  // rowBytes is never 0 because Width and Bits are at least 1; a 3-pixel 24-bit row takes 12
  // bytes.
  return available / rowBytes >= uint64_t(Height);
}

bool TBMP::DecodeUncompressed(uint8_t* Out) const {
  const size_t width = size_t(Width), height = size_t(Height);
  const size_t stride = size_t(((uint64_t(width) * Bits + 31) / 32) * 4);
  const TMaskChannel red(Masks[0]), green(Masks[1]), blue(Masks[2]);
  for (size_t y = 0; y < height; ++y) {
    // Stored rows run bottom-up unless TopDown is set.
    const uint8_t* row = Data + PixelOffset + (TopDown ? y : height - 1 - y) * stride;
    uint8_t* out = Out + y * width * 4;
    for (size_t x = 0; x < width; ++x, out += 4) {
      switch (Bits) {
      // The leftmost pixel is the high bit, or in 4-bit data the high nibble.
      case 1: PaletteColour((row[x >> 3] >> (7 - (x & 7))) & 1, out); break;
      case 4: PaletteColour((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15, out); break;
      case 8: PaletteColour(row[x], out); break;
      case 24: out[0] = row[3 * x + 2], out[1] = row[3 * x + 1], out[2] = row[3 * x], out[3] = 255; break;
      default: {
        const uint32_t v = Bits == 16 ? LE16(row + 2 * x) : LE32(row + 4 * x);
        out[0] = red.Get(v), out[1] = green.Get(v), out[2] = blue.Get(v), out[3] = 255;
        break;
      }
      }
    }
  }
  return true;
}

// RLE8 and RLE4: runs of one index (two alternating ones for RLE4), absolute
// runs padded to 16 bits, and escapes for end of line, end of bitmap and a
// jump. Pixels the data skip stay black. Rows are stored bottom-up.
bool TBMP::DecodeRLE(uint8_t* Out) const {
  const size_t width = size_t(Width), height = size_t(Height);
  // Pre-filled opaque black so that pixels the data skip stay black.
  for (size_t i = 0; i < width * height; ++i) Out[4 * i] = Out[4 * i + 1] = Out[4 * i + 2] = 0, Out[4 * i + 3] = 255;
  const uint8_t* p = Data + PixelOffset;
  const uint8_t* end = Data + Size;
  size_t x = 0, y = 0; // y counts stored rows, from the bottom
  // Pixels outside the image are dropped, but x still advances.
  auto put = [&](uint32_t Index) {
    if (x < width && y < height) PaletteColour(Index, Out + ((height - 1 - y) * width + x) * 4);
    ++x;
  };
  while (y < height) {
    // Running out before end of bitmap is an error.
    if (end - p < 2) return false;
    const uint32_t count = p[0], value = p[1];
    p += 2;
    if (count > 0) {
      for (uint32_t i = 0; i < count; ++i)
        put(Bits == 8 ? value : (i & 1) ? (value & 15) : (value >> 4));
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (end - p < 2) return false;
      x += p[0];
      y += p[1];
      p += 2;
    } else {
      // Example: 5 RLE4 pixels take 3 bytes, padded to 4.
      const size_t bytes = Bits == 8 ? value : (value + 1) / 2;
      const size_t padded = (bytes + 1) & ~size_t(1);
      if (size_t(end - p) < bytes) return false;
      for (uint32_t i = 0; i < value; ++i)
        put(Bits == 8 ? p[i] : (i & 1) ? (p[i / 2] & 15) : (p[i / 2] >> 4));
      // A missing final pad byte at the end of the file is tolerated.
      p += std::min(padded, size_t(end - p));
    }
  }
  // Also reached when end-of-line or jump escapes carry y past the last row.
  return true;
}

} // namespace

bool LoadBMPImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height) {
  Pixels.reset();
  if (!Data) return false;
  TBMP bmp{static_cast<const uint8_t*>(Data), Size};
  if (!bmp.ReadHeader() || !bmp.DataPlausible()) return false;
  TImageBuffer pixels = AllocateImageBuffer(size_t(bmp.Width) * size_t(bmp.Height) * 4);
  if (!pixels) return false;
  const bool ok = bmp.Compression == CompressionRLE8 || bmp.Compression == CompressionRLE4
                      ? bmp.DecodeRLE(pixels.get())
                      : bmp.DecodeUncompressed(pixels.get());
  if (!ok) return false;
  // Width and Height are written only on success.
  Width = int32_t(bmp.Width);
  Height = int32_t(bmp.Height);
  Pixels = std::move(pixels);
  return true;
}
