// Fuzzes the DDS reader at the first few mipmap levels.
#include <cstddef>
#include <cstdint>

#include "graphics/BrixImageDDS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (int32_t level = 0; level < 3; ++level) {
    TImageBuffer pixels;
    int32_t width = 0, height = 0;
    if (LoadDDSImage(Data, uint32_t(Size), pixels, width, height, level)) {
      volatile uint8_t sum = 0;
      for (size_t i = 0; i < size_t(width) * size_t(height) * 4; ++i) sum = uint8_t(sum + pixels[i]);
    }
  }
  return 0;
}
