/*
 * Decodes one mipmap level of a DDS file into RGBA8 pixels. The header's pixel format, given by a
 * FourCC code, a DX10 extension format code or channel bit masks, becomes a TDDSLayout. LevelSize
 * then gives the byte size of each earlier level, and those sizes are skipped to reach the
 * requested one. After the remaining bytes are checked to cover the level, DecodeBlocks handles
 * BC1, BC2 and BC3 data and DecodeUncompressed every other layout. The alpha channel is forced to
 * 255 when the pixel-format flags do not mark alpha.
 */
#include "graphics/BrixImageDDS.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t DDSMagic = 0x20534444; // "DDS "
// The header-size field must hold this value; with the 4-byte magic, level data starts at byte
// 128.
constexpr uint32_t HeaderSize = 124;
// Both flags must be set for a file to be accepted.
constexpr uint32_t FlagCaps = 0x1, FlagPixelFormat = 0x1000;
constexpr uint32_t PixelAlpha = 0x1, PixelFourCC = 0x4, PixelPalette8 = 0x20, PixelRGB = 0x40;

// Packs the four characters little-endian, so the result compares directly with the LE32 read of
// the FourCC field; constexpr so it can be a case label.
constexpr uint32_t FourCC(const char (&Name)[5]) {
  return uint32_t(uint8_t(Name[0])) | (uint32_t(uint8_t(Name[1])) << 8) | (uint32_t(uint8_t(Name[2])) << 16) |
         (uint32_t(uint8_t(Name[3])) << 24);
}

inline uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
inline uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

// How a level is stored and decoded.
enum class TDDSLayout {
  Unknown, BC1, BC2, BC3,
  // Uncompressed, by bytes per pixel and the mapping to RGBA.
  Palette8, RGB332, Alpha8, Red8, White8,
  RGB565, ARGB1555, ARGB4444, LuminanceAlpha8, Red16High,
  BGR24, RGB24,
  BGRA32, RGBA32, BGRX32, RGB10A2,
};

// The default of 4 covers the 32-bit layouts; block layouts never reach it from the callers here,
// which size blocks separately.
uint32_t BytesPerPixel(TDDSLayout L) {
  switch (L) {
  case TDDSLayout::Palette8: case TDDSLayout::RGB332: case TDDSLayout::Alpha8: case TDDSLayout::Red8: case TDDSLayout::White8: return 1;
  case TDDSLayout::RGB565: case TDDSLayout::ARGB1555: case TDDSLayout::ARGB4444: case TDDSLayout::LuminanceAlpha8: case TDDSLayout::Red16High: return 2;
  case TDDSLayout::BGR24: case TDDSLayout::RGB24: return 3;
  default: return 4;
  }
}

// BitCount and SizeByBitCount are set only for mask-described headers; SizeKnown false makes
// LevelSize return 0, so skipping to a lower level fails.
struct TDDSFormat {
  TDDSLayout Layout = TDDSLayout::Unknown;
  bool Premultiplied = false;
  // Byte size of a W x H level in the file's own reckoning; 0 when unknown.
  uint64_t LevelSize(uint64_t W, uint64_t H) const;
  // The bit count of an uncompressed header, for level sizes.
  uint32_t BitCount = 0;
  bool SizeByBitCount = false;
  bool SizeKnown = true;
};

uint64_t TDDSFormat::LevelSize(uint64_t W, uint64_t H) const {
  if (!SizeKnown) return 0;
  // Example: a 5 x 3 BC1 level has 2 x 1 blocks, 16 bytes.
  const uint64_t blocks = ((W + 3) / 4) * ((H + 3) / 4);
  switch (Layout) {
  case TDDSLayout::BC1: return blocks * 8;
  case TDDSLayout::BC2: case TDDSLayout::BC3: return blocks * 16;
  default: break;
  }
  // Example: a 3 x 3 level at 4 bits takes (36 + 7) / 8 = 5 bytes.
  if (SizeByBitCount) return (W * H * BitCount + 7) / 8;
  return W * H * BytesPerPixel(Layout);
}

// Maps format codes from the DX10 extension header to a layout; any code not listed gives Unknown,
// which LoadDDSImage rejects.
TDDSLayout DXGILayout(uint32_t Format) {
  switch (Format) {
  case 23: case 24: case 25: return TDDSLayout::RGB10A2;
  case 27: case 28: case 29: case 30: case 31: case 32: return TDDSLayout::RGBA32;
  case 60: case 61: case 62: case 63: case 64: return TDDSLayout::Red8;
  case 65: return TDDSLayout::White8;
  case 70: case 71: case 72: return TDDSLayout::BC1;
  case 73: case 74: case 75: return TDDSLayout::BC2;
  case 76: case 77: case 78: return TDDSLayout::BC3;
  case 85: return TDDSLayout::RGB565;
  case 86: return TDDSLayout::ARGB1555;
  case 87: case 90: case 91: return TDDSLayout::BGRA32;
  case 88: case 92: case 93: return TDDSLayout::BGRX32;
  case 115: return TDDSLayout::ARGB4444;
  default: return TDDSLayout::Unknown;
  }
}

// Matches the exact masks for each bit count. An 8-bit format that is neither palette, 3-3-2 nor
// alpha is read as red. A 16-bit format with any mask of 0xFFFF is read by its high byte. The
// 24-bit cases ignore the alpha mask.
TDDSLayout MaskLayout(uint32_t Flags, uint32_t Bits, uint32_t R, uint32_t G, uint32_t B, uint32_t A) {
  switch (Bits) {
  case 8:
    if (Flags & PixelPalette8) return TDDSLayout::Palette8;
    if (R == 0xE0 && G == 0x1C && B == 0x03 && A == 0) return TDDSLayout::RGB332;
    if (Flags & PixelAlpha) return TDDSLayout::Alpha8;
    return TDDSLayout::Red8;
  case 16:
    if (R == 0xF800 && G == 0x7E0 && B == 0x1F && A == 0) return TDDSLayout::RGB565;
    if (R == 0x7C00 && G == 0x3E0 && B == 0x1F && A == 0x8000) return TDDSLayout::ARGB1555;
    if (R == 0xF00 && G == 0xF0 && B == 0xF && A == 0xF000) return TDDSLayout::ARGB4444;
    if (R == 0xFF && G == 0 && B == 0 && A == 0xFF00) return TDDSLayout::LuminanceAlpha8;
    if (R == 0xFFFF || G == 0xFFFF || B == 0xFFFF || A == 0xFFFF) return TDDSLayout::Red16High;
    return TDDSLayout::Unknown;
  case 24:
    if (R == 0xFF0000 && G == 0xFF00 && B == 0xFF) return TDDSLayout::BGR24;
    if (R == 0xFF && G == 0xFF00 && B == 0xFF0000) return TDDSLayout::RGB24;
    return TDDSLayout::Unknown;
  case 32:
    if (R == 0xFF0000 && G == 0xFF00 && B == 0xFF && A == 0xFF000000) return TDDSLayout::BGRA32;
    if (R == 0xFF && G == 0xFF00 && B == 0xFF0000 && A == 0xFF000000) return TDDSLayout::RGBA32;
    if (R == 0x3FF && G == 0xFFC00 && B == 0x3FF00000 && A == 0xC0000000) return TDDSLayout::RGB10A2;
    return TDDSLayout::Unknown;
  default:
    return TDDSLayout::Unknown;
  }
}

// Widens a 5:6:5 colour by appending its top bits.
inline void Widen565(uint32_t C, uint32_t* Out) {
  uint32_t r = (C >> 11) & 31, g = (C >> 5) & 63, b = C & 31;
  // Appends the top bits: a 5-bit 31 gives 248 + 7 = 255 and a 6-bit 63 gives 252 + 3 = 255.
  Out[0] = r * 8 + r / 4;
  Out[1] = g * 4 + g / 16;
  Out[2] = b * 8 + b / 4;
}

// Decodes a colour block into 16 RGBA pixels (row-major in the block). The
// thirds are taken as x 21/64, so two endpoints of 255 give 251.
void DecodeColourBlock(const uint8_t* Block, bool FourColours, uint8_t (*Out)[4]) {
  const uint32_t c0 = LE16(Block), c1 = LE16(Block + 2);
  uint32_t palette[4][4];
  Widen565(c0, palette[0]);
  Widen565(c1, palette[1]);
  palette[0][3] = palette[1][3] = 255;
  // BC2 and BC3 always use four colours. BC1 uses three plus transparent black when c0 <= c1.
  if (c0 > c1 || FourColours) {
    for (int c = 0; c < 3; ++c) {
      palette[2][c] = (2 * palette[0][c] + palette[1][c]) * 21 / 64;
      // Example: endpoints 0 and 255 give 510 * 21 / 64 = 167 for this entry.
      palette[3][c] = (palette[0][c] + 2 * palette[1][c]) * 21 / 64;
    }
    palette[2][3] = palette[3][3] = 255;
  } else {
    for (int c = 0; c < 3; ++c) palette[2][c] = (palette[0][c] + palette[1][c]) / 2;
    palette[2][3] = 255;
    palette[3][0] = palette[3][1] = palette[3][2] = palette[3][3] = 0;
  }
  // Two index bits per pixel, pixel 0 in the lowest bits.
  const uint32_t indices = LE32(Block + 4);
  for (int p = 0; p < 16; ++p) {
    const uint32_t* c = palette[(indices >> (2 * p)) & 3];
    Out[p][0] = uint8_t(c[0]), Out[p][1] = uint8_t(c[1]), Out[p][2] = uint8_t(c[2]), Out[p][3] = uint8_t(c[3]);
  }
}

void DecodeBC2Alpha(const uint8_t* Block, uint8_t (*Out)[4]) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | Block[i];
  // Four bits per pixel from the little-endian 64-bit block; times 17 widens 15 to 255.
  for (int p = 0; p < 16; ++p) Out[p][3] = uint8_t(((bits >> (4 * p)) & 15) * 17);
}

void DecodeBC3Alpha(const uint8_t* Block, uint8_t (*Out)[4]) {
  const uint32_t a0 = Block[0], a1 = Block[1];
  uint32_t alpha[8] = {a0, a1};
  // With a0 > a1, six values are interpolated between the endpoints; otherwise four are, plus 0
  // and 255. Example: a0 200, a1 60, i 1 gives (1200 + 60) / 7 = 180.
  if (a0 > a1) {
    for (uint32_t i = 1; i <= 6; ++i) alpha[1 + i] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (uint32_t i = 1; i <= 4; ++i) alpha[1 + i] = ((5 - i) * a0 + i * a1) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
  uint64_t bits = 0;
  // The 48 index bits are bytes 2 to 7, three bits per pixel.
  for (int i = 7; i >= 2; --i) bits = (bits << 8) | Block[i];
  for (int p = 0; p < 16; ++p) Out[p][3] = uint8_t(alpha[(bits >> (3 * p)) & 7]);
}

// Data must hold every block of the level in row-major block order. In BC2 and BC3 the first 8
// bytes of a block are alpha and the next 8 the colour.
void DecodeBlocks(const uint8_t* Data, TDDSLayout Layout, bool Premultiplied, uint32_t W, uint32_t H, uint8_t* Pixels) {
  const uint32_t blockBytes = Layout == TDDSLayout::BC1 ? 8 : 16;
  for (uint32_t by = 0; by < H; by += 4) {
    for (uint32_t bx = 0; bx < W; bx += 4, Data += blockBytes) {
      uint8_t texels[16][4];
      if (Layout == TDDSLayout::BC1) {
        DecodeColourBlock(Data, false, texels);
      } else {
        DecodeColourBlock(Data + 8, true, texels);
        if (Layout == TDDSLayout::BC2) DecodeBC2Alpha(Data, texels);
        else DecodeBC3Alpha(Data, texels);
        // Undoes premultiplication: colour 100 with alpha 128 becomes 25500 / 128 = 199, clamped
        // to 255; texels with alpha 0 keep their colour.
        if (Premultiplied) {
          for (auto& t : texels) {
            if (t[3] == 0) continue;
            for (int c = 0; c < 3; ++c) t[c] = uint8_t(std::min<uint32_t>(255, t[c] * 255u / t[3]));
          }
        }
      }
      // Edge blocks write only their pixels inside the image.
      const uint32_t rows = std::min<uint32_t>(4, H - by), columns = std::min<uint32_t>(4, W - bx);
      for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(Pixels + (size_t(by + y) * W + bx) * 4, texels[y * 4], size_t(columns) * 4);
    }
  }
}

// In advances by the layout's byte count per pixel and Count is the pixel total; unknown layouts
// write nothing.
void DecodeUncompressed(const uint8_t* In, TDDSLayout Layout, size_t Count, uint8_t* Out) {
  switch (Layout) {
  case TDDSLayout::Palette8:
    for (size_t i = 0; i < Count; ++i, Out += 4) Out[0] = Out[1] = Out[2] = Out[3] = In[i];
    break;
  case TDDSLayout::RGB332:
    for (size_t i = 0; i < Count; ++i, Out += 4) {
      const uint32_t v = In[i];
      Out[0] = uint8_t((v >> 5) * 32), Out[1] = uint8_t(((v >> 2) & 7) * 32), Out[2] = uint8_t((v & 3) * 64), Out[3] = 255;
    }
    break;
  case TDDSLayout::Alpha8: case TDDSLayout::White8:
    // Both give white with the byte as alpha.
    for (size_t i = 0; i < Count; ++i, Out += 4) Out[0] = Out[1] = Out[2] = 255, Out[3] = In[i];
    break;
  case TDDSLayout::Red8:
    for (size_t i = 0; i < Count; ++i, Out += 4) Out[0] = In[i], Out[1] = Out[2] = 0, Out[3] = 255;
    break;
  case TDDSLayout::RGB565:
    for (size_t i = 0; i < Count; ++i, Out += 4, In += 2) {
      const uint32_t v = LE16(In);
      Out[0] = uint8_t((v >> 11) << 3), Out[1] = uint8_t(((v >> 5) & 63) << 2), Out[2] = uint8_t((v & 31) << 3), Out[3] = 255;
    }
    break;
  case TDDSLayout::ARGB1555:
    for (size_t i = 0; i < Count; ++i, Out += 4, In += 2) {
      const uint32_t v = LE16(In);
      Out[0] = uint8_t(((v >> 10) & 31) << 3), Out[1] = uint8_t(((v >> 5) & 31) << 3), Out[2] = uint8_t((v & 31) << 3);
      Out[3] = (v & 0x8000) ? 255 : 0;
    }
    break;
  case TDDSLayout::ARGB4444:
    for (size_t i = 0; i < Count; ++i, Out += 4, In += 2) {
      const uint32_t v = LE16(In);
      Out[0] = uint8_t(((v >> 8) & 15) * 17), Out[1] = uint8_t(((v >> 4) & 15) * 17), Out[2] = uint8_t((v & 15) * 17);
      Out[3] = uint8_t((v >> 12) * 17);
    }
    break;
  case TDDSLayout::LuminanceAlpha8:
    // The first byte goes to red and the second to alpha.
    for (size_t i = 0; i < Count; ++i, Out += 4, In += 2) Out[0] = In[0], Out[1] = Out[2] = 0, Out[3] = In[1];
    break;
  case TDDSLayout::Red16High:
    for (size_t i = 0; i < Count; ++i, Out += 4, In += 2) Out[0] = In[1], Out[1] = Out[2] = 0, Out[3] = 255;
    break;
  case TDDSLayout::BGR24:
    for (size_t i = 0; i < Count; ++i, Out += 4, In += 3) Out[0] = In[2], Out[1] = In[1], Out[2] = In[0], Out[3] = 255;
    break;
  case TDDSLayout::RGB24:
    for (size_t i = 0; i < Count; ++i, Out += 4, In += 3) Out[0] = In[0], Out[1] = In[1], Out[2] = In[2], Out[3] = 255;
    break;
  case TDDSLayout::BGRA32:
    for (size_t i = 0; i < Count; ++i, Out += 4, In += 4) Out[0] = In[2], Out[1] = In[1], Out[2] = In[0], Out[3] = In[3];
    break;
  case TDDSLayout::BGRX32:
    for (size_t i = 0; i < Count; ++i, Out += 4, In += 4) Out[0] = In[2], Out[1] = In[1], Out[2] = In[0], Out[3] = 255;
    break;
  case TDDSLayout::RGBA32:
    // The byte order already is RGBA.
    std::memcpy(Out, In, Count * 4);
    break;
  case TDDSLayout::RGB10A2:
    for (size_t i = 0; i < Count; ++i, Out += 4, In += 4) {
      const uint32_t v = LE32(In);
      // Each shift keeps the top 8 of a 10-bit channel; the 2-bit alpha times 85 maps 3 to 255.
      Out[0] = uint8_t(v >> 2), Out[1] = uint8_t(v >> 12), Out[2] = uint8_t(v >> 22), Out[3] = uint8_t((v >> 30) * 85);
    }
    break;
  default:
    break;
  }
}

} // namespace

bool LoadDDSImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height,
                  int32_t Level) {
  Pixels.reset();
  const uint8_t* data = static_cast<const uint8_t*>(Data);
  // A negative level has no meaning.
  if (!data || Size < 128 || Level < 0) return false;
  const uint32_t flags = LE32(data + 8);
  if (LE32(data) != DDSMagic || LE32(data + 4) != HeaderSize || (flags & (FlagCaps | FlagPixelFormat)) != (FlagCaps | FlagPixelFormat))
    return false;
  const int32_t mipmaps = int32_t(LE32(data + 28));
  // The level must be below the header's count, so a count of 0 rejects even Level 0.
  if (!(mipmaps > Level)) return false;
  uint64_t height = LE32(data + 12), width = LE32(data + 16);
  // Skipping levels needs even base sides.
  if (Level > 0 && ((width & 1) || (height & 1))) return false;
  if (!ImageSizeAllowed(int64_t(width), int64_t(height))) return false;

  const uint32_t pixelFlags = LE32(data + 80), fourCC = LE32(data + 84), bitCount = LE32(data + 88);
  size_t pos = 128;
  TDDSFormat format;
  if (pixelFlags & PixelFourCC) {
    switch (fourCC) {
    case FourCC("DXT1"): format.Layout = TDDSLayout::BC1; break;
    case FourCC("DXT2"): format.Layout = TDDSLayout::BC2, format.Premultiplied = true; break;
    case FourCC("DXT3"): format.Layout = TDDSLayout::BC2; break;
    case FourCC("DXT4"): format.Layout = TDDSLayout::BC3, format.Premultiplied = true; break;
    case FourCC("DXT5"): format.Layout = TDDSLayout::BC3; break;
    case FourCC("DX10"):
      // The DX10 extension adds 20 bytes, and level data starts after it.
      if (Size < 148) return false;
      format.Layout = DXGILayout(LE32(data + 128));
      pos = 148;
      break;
    default: break;
    }
    if (format.Layout == TDDSLayout::Unknown) return false;
  } else {
    format.Layout = MaskLayout(pixelFlags, bitCount, LE32(data + 92), LE32(data + 96), LE32(data + 100), LE32(data + 104));
    format.BitCount = bitCount;
    format.SizeByBitCount = true;
    // Levels below the first can only be found when the file says RGB.
    format.SizeKnown = (pixelFlags & PixelRGB) != 0;
    if (format.Layout == TDDSLayout::Unknown) return false;
  }

  // Example: an 8 x 8 DXT1 file at Level 1 skips 4 blocks x 8 = 32 bytes, to offset 160, and
  // decodes a 4 x 4 level. Each side halves with floor and stops at 1.
  for (int32_t level = 0; level < Level; ++level) {
    const uint64_t size = format.LevelSize(width, height);
    if (size == 0 || pos >= Size || pos + size > Size) return false;
    pos += size_t(size);
    width >>= 1;
    height >>= 1;
    // Both sides reach 0 only after a 1 x 1 level, so no level is left.
    if (width == 0 && height == 0) return false;
    width = std::max<uint64_t>(width, 1);
    height = std::max<uint64_t>(height, 1);
  }

  const size_t w = size_t(width), h = size_t(height), count = w * h;
  const bool blocks = format.Layout == TDDSLayout::BC1 || format.Layout == TDDSLayout::BC2 || format.Layout == TDDSLayout::BC3;
  // Block layouts are sized by 4 x 4 blocks, all others by BytesPerPixel, even when the header
  // gave a bit count.
  const uint64_t needed = blocks ? ((width + 3) / 4) * ((height + 3) / 4) * (format.Layout == TDDSLayout::BC1 ? 8 : 16)
                                 : uint64_t(count) * BytesPerPixel(format.Layout);
  if (pos > Size || needed > Size - pos) return false;
  TImageBuffer pixels = AllocateImageBuffer(count * 4);
  if (!pixels) return false;
  // The casts to 32 bits hold because ImageSizeAllowed bounds each side.
  if (blocks) DecodeBlocks(data + pos, format.Layout, format.Premultiplied, uint32_t(w), uint32_t(h), pixels.get());
  else DecodeUncompressed(data + pos, format.Layout, count, pixels.get());
  // This also overrides BC1 transparent texels and BC2 or BC3 alpha.
  if (!(pixelFlags & PixelAlpha))
    for (size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 255;
  // Width and Height are written only on success.
  Width = int32_t(w);
  Height = int32_t(h);
  Pixels = std::move(pixels);
  return true;
}
