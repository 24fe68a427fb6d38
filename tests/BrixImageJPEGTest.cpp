// The JPEG wrapper against libjpeg's own decode, and data libjpeg refuses.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "graphics/BrixImageJPEG.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compresses Components-channel pixels (RGB, grey or CMYK) with libjpeg.
Bytes EncodeJPEG(const Bytes& Pixels, int Width, int Height, J_COLOR_SPACE Space, int Components, bool Progressive) {
  // Uses libjpeg's standard error manager at quality 85 and reads rows from Pixels, which must
  // hold Width x Height x Components bytes row-major. The buffer from jpeg_mem_dest is copied out
  // before it is freed.
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(Width);
  info.image_height = JDIMENSION(Height);
  info.input_components = Components;
  info.in_color_space = Space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  if (Progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg takes a non-const row pointer but only reads input rows.
    JSAMPROW row = const_cast<JSAMPROW>(Pixels.data() + size_t(info.next_scanline) * Width * Components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  free(buffer);
  return out;
}

// libjpeg's own decode to RGB.
Bytes ReferenceDecode(const Bytes& File, int& Width, int& Height) {
  // Converts whatever the file holds, grey included, to three-channel RGB and reports libjpeg's
  // own output size.
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, File.data(), (unsigned long)File.size());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  Width = int(info.output_width);
  Height = int(info.output_height);
  Bytes rgb(size_t(Width) * Height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb.data() + size_t(info.output_scanline) * Width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return rgb;
}

// Seeded noise of 0 to 23 on a gradient, wrapped to 8 bits, so equal seeds give equal pictures.
Bytes TestPicture(int Width, int Height, int Components, uint32_t Seed) {
  std::mt19937 rng(Seed);
  Bytes p(size_t(Width) * Height * Components);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      for (int c = 0; c < Components; ++c)
        p[(size_t(y) * Width + x) * Components + c] = uint8_t(x * 5 + y * 3 * (c + 1) + rng() % 24);
  return p;
}

TEST(BrixImageJPEG, MatchesLibjpegForBaselineAndProgressive) {
  const struct {
    int Width, Height;
    J_COLOR_SPACE Space;
    int Components;
    bool Progressive;
  } cases[] = {
      {37, 23, JCS_RGB, 3, false}, {37, 23, JCS_RGB, 3, true},      {1, 1, JCS_RGB, 3, false},
      {64, 48, JCS_RGB, 3, true},  {20, 33, JCS_GRAYSCALE, 1, false}, {20, 33, JCS_GRAYSCALE, 1, true},
  };
  // The 37 x 23, 20 x 33 and 1 x 1 sizes leave partial blocks at the right and bottom edges, while
  // 64 x 48 divides evenly.
  for (const auto& c : cases) {
    const Bytes file = EncodeJPEG(TestPicture(c.Width, c.Height, c.Components, 7), c.Width, c.Height, c.Space,
                                  c.Components, c.Progressive);
    int w = 0, h = 0;
    const Bytes rgb = ReferenceDecode(file, w, h);
    TImageBuffer pixels;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(LoadJPEGImage(file.data(), uint32_t(file.size()), pixels, width, height))
        << c.Width << "x" << c.Height << " progressive " << c.Progressive;
    ASSERT_EQ(width, w);
    ASSERT_EQ(height, h);
    // Every pixel must match the reference RGB byte for byte with alpha 255, so any decode setting
    // that differs from libjpeg's defaults fails here.
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      const uint8_t expected[4] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255};
      ASSERT_EQ(0, std::memcmp(expected, pixels.get() + i * 4, 4))
          << "pixel " << i << " of " << c.Width << "x" << c.Height << " progressive " << c.Progressive;
    }
  }
}

TEST(BrixImageJPEG, RefusedDataReturnsFalse) {
  const Bytes good = EncodeJPEG(TestPicture(16, 16, 3, 1), 16, 16, JCS_RGB, 3, false);
  const Bytes cmyk = EncodeJPEG(TestPicture(8, 8, 4, 2), 8, 8, JCS_CMYK, 4, false);
  // The start-of-image marker followed by 200 bytes of i x 37 wrapped to 8 bits.
  Bytes garbage = {0xFF, 0xD8};
  for (int i = 0; i < 200; ++i) garbage.push_back(uint8_t(i * 37));
  const struct {
    const char* Name;
    Bytes Data;
  } cases[] = {
      {"start of image alone", {0xFF, 0xD8}},
      {"start of image and one byte", {0xFF, 0xD8, 0xFF}},
      {"no start of image", Bytes(good.begin() + 2, good.end())},
      {"header cut short", Bytes(good.begin(), good.begin() + 100)},
      {"garbage after the start of image", garbage},
      {"CMYK, which has no RGBA conversion", cmyk},
  };
  for (const auto& c : cases) {
    TImageBuffer pixels;
    int32_t w, h;
    EXPECT_FALSE(LoadJPEGImage(c.Data.data(), uint32_t(c.Data.size()), pixels, w, h)) << c.Name;
    // A refused file must leave the buffer null, not partly filled.
    EXPECT_EQ(pixels, nullptr) << c.Name;
  }
}

} // namespace
