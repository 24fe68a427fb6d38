// Fuzzes the JPEG wrapper. libjpeg decodes a frame whose data are missing as
// grey, so a tiny input may describe a huge image; frames above a million
// pixels are skipped to keep the runs quick.
#include <cstddef>
#include <cstdint>

#include "graphics/BrixImageJPEG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Any start-of-frame marker (0xC0 to 0xCF but 0xC4, 0xC8 and 0xCC) gives
  // height and width at offsets 5 and 7 after the marker.
  for (size_t i = 0; i + 9 <= Size; ++i) {
    if (Data[i] != 0xFF || Data[i + 1] < 0xC0 || Data[i + 1] > 0xCF) continue;
    if (Data[i + 1] == 0xC4 || Data[i + 1] == 0xC8 || Data[i + 1] == 0xCC) continue;
    const uint32_t height = (Data[i + 5] << 8) | Data[i + 6], width = (Data[i + 7] << 8) | Data[i + 8];
    if (uint64_t(width) * height > (1u << 20)) return 0;
  }
  TImageBuffer pixels;
  int32_t width = 0, height = 0;
  if (LoadJPEGImage(Data, uint32_t(Size), pixels, width, height)) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < size_t(width) * size_t(height) * 4; ++i) sum = uint8_t(sum + pixels[i]);
  }
  return 0;
}
