// Fuzzes the PNG reader, with and without the header-only mode.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/BrixImagePNG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TImageBuffer pixels;
  int32_t width = 0, height = 0;
  if (LoadPNGImage(Data, uint32_t(Size), pixels, width, height, false)) {
    // Touch every pixel so that a short buffer shows.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < size_t(width) * size_t(height) * 4; ++i) sum = uint8_t(sum + pixels[i]);
  }
  LoadPNGImage(Data, uint32_t(Size), pixels, width, height, true);
  return 0;
}
