// Tiny files whose headers claim huge images: every reader answers false
// without a large allocation, or decodes with its allocations bounded by a
// small multiple of the pixels the data make. An allocation hook measures the
// most heap a reader holds at once during one call.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "graphics/BrixImage.h"
#include "graphics/BrixImageBMP.h"
#include "graphics/BrixImageDDS.h"
#include "graphics/BrixImageJPEG.h"
#include "graphics/BrixImagePNG.h"
#include "graphics/BrixImageTGA.h"
#include "tests/HeapPeakCounter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using TReader = std::function<bool(const Bytes&, TImageBuffer&, int32_t&, int32_t&)>;

// One reader call: its answer, the image size, and the heap it held at most
// beyond what was held before (the result's buffer included).
struct TRun {
  bool Ok;
  int64_t Pixels;
  int64_t Peak;
};

TRun Measure(const TReader& Reader, const Bytes& File) {
  TImageBuffer pixels;
  int32_t w = 0, h = 0;
  bool ok = false;
  const int64_t peak = HeapPeakCounter::PeakDuring([&] { ok = Reader(File, pixels, w, h); });
  return {ok, ok ? int64_t(w) * h : 0, peak};
}

void Put16(Bytes& F, uint32_t V) { F.push_back(uint8_t(V)), F.push_back(uint8_t(V >> 8)); }
void Put32(Bytes& F, uint32_t V) { Put16(F, V & 0xFFFF), Put16(F, V >> 16); }
void PutBE32(Bytes& F, uint32_t V) {
  for (int i = 3; i >= 0; --i) F.push_back(uint8_t(V >> (8 * i)));
}

Bytes TGA(uint8_t ImageType, uint8_t Depth, uint16_t Width, uint16_t Height, const Bytes& Data) {
  Bytes f = {0, 0, ImageType, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(f, Width), Put16(f, Height);
  f.push_back(Depth), f.push_back(0x20);
  f.insert(f.end(), Data.begin(), Data.end());
  return f;
}

Bytes BMP(int32_t Width, int32_t Height, uint16_t Bits, uint32_t Compression, const Bytes& Palette, const Bytes& Data) {
  Bytes f = {'B', 'M'};
  const uint32_t offset = 54 + uint32_t(Palette.size());
  Put32(f, offset + uint32_t(Data.size())), Put32(f, 0), Put32(f, offset);
  Put32(f, 40), Put32(f, uint32_t(Width)), Put32(f, uint32_t(Height));
  Put16(f, 1), Put16(f, Bits), Put32(f, Compression);
  Put32(f, uint32_t(Data.size())), Put32(f, 2835), Put32(f, 2835), Put32(f, 0), Put32(f, 0);
  f.insert(f.end(), Palette.begin(), Palette.end());
  f.insert(f.end(), Data.begin(), Data.end());
  return f;
}

Bytes PNGChunk(const char* Type, const Bytes& Data) {
  Bytes c;
  PutBE32(c, uint32_t(Data.size()));
  c.insert(c.end(), Type, Type + 4);
  c.insert(c.end(), Data.begin(), Data.end());
  PutBE32(c, CRC32(c.data() + 4, uint32_t(Data.size() + 4)));
  return c;
}

// An 8-bit RGBA PNG whose image data are the zlib stream of Raw.
Bytes PNG(uint32_t Width, uint32_t Height, const Bytes& Raw) {
  Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  PutBE32(ihdr, Width), PutBE32(ihdr, Height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  Bytes z(compressBound(uLong(Raw.size())));
  uLongf length = uLongf(z.size());
  compress2(z.data(), &length, Raw.data(), uLong(Raw.size()), 9);
  z.resize(length);
  for (const Bytes& c : {PNGChunk("IHDR", ihdr), PNGChunk("IDAT", z), PNGChunk("IEND", {})})
    f.insert(f.end(), c.begin(), c.end());
  return f;
}

// A grey JPEG of Width x Height from libjpeg, its frame header then claiming
// ClaimWidth x ClaimHeight.
Bytes JPEG(int Width, int Height, int ClaimWidth, int ClaimHeight) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(Width);
  info.image_height = JDIMENSION(Height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  Bytes row(size_t(Width), 128);
  while (info.next_scanline < info.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  Bytes f(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  for (size_t i = 2; i + 9 < f.size(); ++i) {
    if (f[i] == 0xFF && f[i + 1] == 0xC0) {
      f[i + 5] = uint8_t(ClaimHeight >> 8), f[i + 6] = uint8_t(ClaimHeight);
      f[i + 7] = uint8_t(ClaimWidth >> 8), f[i + 8] = uint8_t(ClaimWidth);
      break;
    }
  }
  return f;
}

// An uncompressed 32-bit DDS header claiming Width x Height, then Data.
Bytes DDS(uint32_t Width, uint32_t Height, const Bytes& Data) {
  Bytes f = {'D', 'D', 'S', ' '};
  Put32(f, 124), Put32(f, 0x1 | 0x2 | 0x4 | 0x1000), Put32(f, Height), Put32(f, Width);
  Put32(f, Width * 4), Put32(f, 0), Put32(f, 1);
  for (int i = 0; i < 11; ++i) Put32(f, 0);
  Put32(f, 32), Put32(f, 0x41), Put32(f, 0), Put32(f, 32);
  Put32(f, 0xFF0000), Put32(f, 0xFF00), Put32(f, 0xFF), Put32(f, 0xFF000000);
  Put32(f, 0x1000), Put32(f, 0), Put32(f, 0), Put32(f, 0), Put32(f, 0);
  f.insert(f.end(), Data.begin(), Data.end());
  return f;
}

template <bool (*Load)(const void*, uint32_t, TImageBuffer&, int32_t&, int32_t&)>
TReader Plain() {
  return [](const Bytes& F, TImageBuffer& P, int32_t& W, int32_t& H) { return Load(F.data(), uint32_t(F.size()), P, W, H); };
}

const TReader ReadTGA = Plain<LoadTGAImage>(), ReadBMP = Plain<LoadBMPImage>(), ReadJPEG = Plain<LoadJPEGImage>();
const TReader ReadPNG = [](const Bytes& F, TImageBuffer& P, int32_t& W, int32_t& H) {
  return LoadPNGImage(F.data(), uint32_t(F.size()), P, W, H, false);
};
const TReader ReadDDS = [](const Bytes& F, TImageBuffer& P, int32_t& W, int32_t& H) {
  return LoadDDSImage(F.data(), uint32_t(F.size()), P, W, H, 0);
};
const TReader ReadAny = [](const Bytes& F, TImageBuffer& P, int32_t& W, int32_t& H) {
  return LoadImage(F.data(), uint32_t(F.size()), P, W, H, false, 0);
};

// What a reader may hold beyond the result's pixels: its tables, windows and
// row buffers, and libjpeg's working memory.
constexpr int64_t WorkingMemory = int64_t(2) << 20;

TEST(ImageAllocation, TinyFilesClaimingHugeImagesAreRefusedWithoutTheirBuffer) {
  const Bytes palette = {0, 0, 0, 0, 255, 255, 255, 0};
  const struct {
    const char* Name;
    Bytes File;
    TReader Reader;
  } Cases[] = {
      {"TGA raw, 22 bytes, 16384 x 16384", TGA(2, 24, 16384, 16384, {1, 2, 3, 4}), ReadTGA},
      {"TGA run-length, 22 bytes, 16384 x 16384", TGA(10, 24, 16384, 16384, {0xFF, 1, 2, 3}), ReadTGA},
      {"TGA run-length grey, 1 KiB, 16384 x 16384", TGA(11, 8, 16384, 16384, Bytes(1024, 0xFF)), ReadTGA},
      {"BMP 24-bit, 58 bytes, 16384 x 16384", BMP(16384, 16384, 24, 0, {}, {1, 2, 3, 4}), ReadBMP},
      {"BMP run-length, 66 bytes, 16384 x 16384", BMP(16384, 16384, 8, 1, palette, {0xFF, 1, 0, 0}), ReadBMP},
      {"BMP run-length ending at once, 16384 x 16384", BMP(16384, 16384, 8, 1, palette, {0, 1}), ReadBMP},
      {"JPEG 16 x 16 claiming 16000 x 16000", JPEG(16, 16, 16000, 16000), ReadJPEG},
      {"PNG of 40 bytes of image data claiming 16384 x 16384", PNG(16384, 16384, Bytes(40, 0)), ReadPNG},
      {"DDS of 16 bytes claiming 16384 x 16384", DDS(16384, 16384, Bytes(16, 7)), ReadDDS},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_LT(c.File.size(), 2048u);
    const TRun run = Measure(c.Reader, c.File);
    EXPECT_FALSE(run.Ok);
    EXPECT_LT(run.Peak, WorkingMemory);
    // Every reader in turn, as textures load images.
    const TRun any = Measure(ReadAny, c.File);
    EXPECT_FALSE(any.Ok);
    EXPECT_LT(any.Peak, WorkingMemory);
  }
}

TEST(ImageAllocation, FilesThatMakeTheirPixelsDecodeWithinTheirSize) {
  // A raw TGA cut to a little over a sixteenth of its pixel data still
  // decodes (missing pixels read as zeros); cut shorter it is refused.
  const Bytes raw(256 * 256 * 4 / 15, 9);
  Bytes runs;  // 8-bit grey packets of 128 pixels each
  for (int i = 0; i < 512; ++i) runs.insert(runs.end(), {0xFF, uint8_t(i)});
  Bytes rle8;  // an RLE8 bitmap: full rows of runs
  for (int y = 0; y < 64; ++y) rle8.insert(rle8.end(), {255, 1, 1, 0, 0, 0});
  rle8.insert(rle8.end(), {0, 1});
  Bytes image(size_t(300) * (1 + 300 * 4), 0);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i % 1201 == 0 ? 0 : i / 7);
  const Bytes palette = {0, 0, 0, 0, 255, 255, 255, 0};
  const struct {
    const char* Name;
    Bytes File;
    TReader Reader;
    int64_t Pixels;
  } Cases[] = {
      {"TGA raw, cut short", TGA(2, 32, 256, 256, raw), ReadTGA, 256 * 256},
      {"TGA run-length grey", TGA(11, 8, 256, 256, runs), ReadTGA, 256 * 256},
      {"BMP run-length", BMP(256, 64, 8, 1, palette, rle8), ReadBMP, 256 * 64},
      {"BMP 24-bit", BMP(100, 50, 24, 0, {}, Bytes(300 * 50, 5)), ReadBMP, 100 * 50},
      {"JPEG", JPEG(128, 96, 128, 96), ReadJPEG, 128 * 96},
      {"PNG", PNG(300, 300, image), ReadPNG, 300 * 300},
      {"DDS", DDS(32, 32, Bytes(32 * 32 * 4, 7)), ReadDDS, 32 * 32},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = Measure(c.Reader, c.File);
    ASSERT_TRUE(run.Ok);
    EXPECT_EQ(c.Pixels, run.Pixels);
    EXPECT_LT(run.Peak, 2 * 4 * run.Pixels + WorkingMemory);
  }
  const Bytes shorter(256 * 256 * 4 / 17, 9);
  EXPECT_FALSE(Measure(ReadTGA, TGA(2, 32, 256, 256, shorter)).Ok);
}

TEST(ImageAllocation, HookSeesTheBuffersItMeasures) {
  // The hook is live: a reader's result buffer shows in its peak.
  const TRun run = Measure(ReadTGA, TGA(2, 32, 512, 512, Bytes(512 * 512 * 4, 1)));
  ASSERT_TRUE(run.Ok);
  EXPECT_GE(run.Peak, 512 * 512 * 4);
}

}  // namespace
