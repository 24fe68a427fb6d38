// Fuzzes the TGA reader. A TGA file cut short still decodes, so a tiny input
// may describe a huge image; sizes above a million pixels are skipped to keep
// the runs quick (the reader's own limit is checked by the tests).
#include <cstddef>
#include <cstdint>

#include "graphics/BrixImageTGA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size >= 18) {
    const uint32_t width = Data[12] | (Data[13] << 8), height = Data[14] | (Data[15] << 8);
    if (uint64_t(width) * height > (1u << 20)) return 0;
  }
  TImageBuffer pixels;
  int32_t width = 0, height = 0;
  if (LoadTGAImage(Data, uint32_t(Size), pixels, width, height)) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < size_t(width) * size_t(height) * 4; ++i) sum = uint8_t(sum + pixels[i]);
  }
  return 0;
}
