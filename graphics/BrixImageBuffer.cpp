/*
 * Shared size limits and allocation for the image readers: each side and the product are checked
 * against MaxImagePixels in 64 bits.
 */
#include "graphics/BrixImageBuffer.h"

bool ImageSizeAllowed(int64_t Width, int64_t Height) {
  if (Width < 1 || Height < 1) return false;
  if (Width > MaxImagePixels || Height > MaxImagePixels) return false;
  return Width * Height <= MaxImagePixels;
}

bool ImageClaimPlausible(int64_t Pixels, int64_t EncodablePixels) {
  return Pixels <= MinClaimPixels || Pixels / MaxClaimFactor <= EncodablePixels;
}

TImageBuffer AllocateImageBuffer(size_t Size) {
  if (Size == 0) return TImageBuffer();
  return TImageBuffer(static_cast<uint8_t*>(std::malloc(Size)));
}
