// Fuzzes inflate, raw and zlib-wrapped, with and without an output cap.
#include <cstddef>
#include <cstdint>

#include "graphics/BrixImagePNG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const bool wrapped = Data[0] & 1;
  // The first byte also picks a cap: none, or up to 64 KiB.
  const uint32_t cap = (Data[0] & 2) ? uint32_t(Data[0]) << 8 : UINT32_MAX;
  TImageBuffer out;
  uint32_t length = 0;
  if (DoInflate(Data + 1, uint32_t(Size - 1), out, length, wrapped, cap)) {
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = uint8_t(sum + out[i]);
  }
  return 0;
}
