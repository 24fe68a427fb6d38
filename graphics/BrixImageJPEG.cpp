#include "graphics/BrixImageJPEG.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// libjpeg's own error handler ends the process; this one jumps back into the
// reader, which then cleans up and answers false.
struct TJPEGError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

[[noreturn]] void JPEGErrorExit(j_common_ptr Info) {
  std::longjmp(reinterpret_cast<TJPEGError*>(Info->err)->Jump, 1);
}

void JPEGOutputMessage(j_common_ptr) {}

// Kept free of objects with destructors, since a libjpeg error leaves it by a
// long jump.
bool DecodeJPEG(const uint8_t* Data, uint32_t Size, uint8_t** Pixels, uint32_t* Width, uint32_t* Height) {
  jpeg_decompress_struct info;
  TJPEGError error;
  uint8_t* volatile pixels = nullptr;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JPEGErrorExit;
  error.Manager.output_message = JPEGOutputMessage;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    std::free(pixels);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, Data, Size);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg decodes missing data as grey, and a progressive frame takes
  // memory for all its coefficients when decoding starts: before that, the
  // file must plausibly hold the frame. Huffman coding at its best spends a
  // bit on an 8 x 8 block of the least sampled component (a first DC scan of
  // that component alone), so a byte covers at most 8 such blocks.
  {
    int64_t pixelsPerBlock = 64;
    for (int c = 0; c < info.num_components; ++c) {
      const jpeg_component_info& component = info.comp_info[c];
      if (component.h_samp_factor > 0 && component.v_samp_factor > 0) {
        pixelsPerBlock = std::max<int64_t>(pixelsPerBlock, int64_t(64) * info.max_h_samp_factor *
                                                                info.max_v_samp_factor /
                                                                (component.h_samp_factor * component.v_samp_factor));
      }
    }
    const int64_t claimed = int64_t(info.image_width) * int64_t(info.image_height);
    if (claimed > MinClaimPixels && claimed > int64_t(Size) * 8 * pixelsPerBlock) {
      jpeg_destroy_decompress(&info);
      return false;
    }
  }
  // libjpeg-turbo writes RGBA rows with alpha 255 directly.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  const uint32_t width = info.output_width, height = info.output_height;
  if (!ImageSizeAllowed(width, height) || info.output_components != 4) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * height * 4));
  if (!pixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < height) {
    JSAMPROW row = pixels + size_t(info.output_scanline) * width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  *Pixels = pixels;
  *Width = width;
  *Height = height;
  return true;
}

} // namespace

bool LoadJPEGImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height) {
  Pixels.reset();
  const uint8_t* data = static_cast<const uint8_t*>(Data);
  if (!data || Size <= 2 || data[0] != 0xFF || data[1] != 0xD8) return false;
  uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
  if (!DecodeJPEG(data, Size, &pixels, &width, &height)) return false;
  Pixels.reset(pixels);
  Width = int32_t(width);
  Height = int32_t(height);
  return true;
}
