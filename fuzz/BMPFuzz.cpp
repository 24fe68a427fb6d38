// Fuzzes the BMP reader. A run-length encoded bitmap may describe a huge image
// in a few bytes; sizes above a million pixels are skipped to keep the runs
// quick (the reader's own limit is checked by the tests).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "graphics/BrixImageBMP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size >= 26) {
    auto le32 = [&](size_t At) { return uint32_t(Data[At] | (Data[At + 1] << 8) | (Data[At + 2] << 16) | (uint32_t(Data[At + 3]) << 24)); };
    const uint32_t header = le32(14);
    int64_t width, height;
    if (header == 12) {
      width = Data[18] | (Data[19] << 8);
      height = Data[20] | (Data[21] << 8);
    } else {
      width = int32_t(le32(18));
      height = std::llabs(int64_t(int32_t(le32(22))));
    }
    if (width * height > (int64_t(1) << 20)) return 0;
  }
  TImageBuffer pixels;
  int32_t width = 0, height = 0;
  if (LoadBMPImage(Data, uint32_t(Size), pixels, width, height)) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < size_t(width) * size_t(height) * 4; ++i) sum = uint8_t(sum + pixels[i]);
  }
  return 0;
}
