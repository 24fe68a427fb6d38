#include "graphics/BrixImageBuffer.h"

bool ImageSizeAllowed(int64_t Width, int64_t Height) {
  if (Width < 1 || Height < 1) return false;
  if (Width > MaxImagePixels || Height > MaxImagePixels) return false;
  return Width * Height <= MaxImagePixels;
}

TImageBuffer AllocateImageBuffer(size_t Size) {
  if (Size == 0) return TImageBuffer();
  return TImageBuffer(static_cast<uint8_t*>(std::malloc(Size)));
}
