// Fuzzes the PNG reader, with and without the header-only mode. Mutations
// almost always break a chunk CRC, so each input is also tried with every
// chunk's CRC set right, which lets the fuzzer reach the decoding itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/BrixImagePNG.h"

namespace {

void Decode(const uint8_t* Data, size_t Size) {
  TImageBuffer pixels;
  int32_t width = 0, height = 0;
  if (LoadPNGImage(Data, uint32_t(Size), pixels, width, height, false)) {
    // Touch every pixel so that a short buffer shows.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < size_t(width) * size_t(height) * 4; ++i) sum = uint8_t(sum + pixels[i]);
  }
  LoadPNGImage(Data, uint32_t(Size), pixels, width, height, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Decode(Data, Size);
  std::vector<uint8_t> fixed(Data, Data + Size);
  size_t pos = 8;
  while (pos + 12 <= fixed.size()) {
    const uint8_t* p = fixed.data() + pos;
    const uint64_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if (length + 12 > fixed.size() - pos) break;
    const uint32_t crc = CRC32(p + 4, uint32_t(length + 4));
    for (int i = 0; i < 4; ++i) fixed[pos + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
    pos += size_t(length) + 12;
  }
  if (!std::equal(fixed.begin(), fixed.end(), Data)) Decode(fixed.data(), fixed.size());
  return 0;
}
