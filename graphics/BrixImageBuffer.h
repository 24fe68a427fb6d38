#pragma once
// Pixel buffers handed out by the image readers, and the size limit they share.
//
// A reader allocates its result with malloc (so that inflate can grow its output
// with realloc) and hands it to the caller inside a TImageBuffer, which frees it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

struct TImageBufferFree {
  void operator()(uint8_t* Buffer) const noexcept { std::free(Buffer); }
};
using TImageBuffer = std::unique_ptr<uint8_t[], TImageBufferFree>;

// The largest image any reader accepts: 16384 x 16384 pixels in total (a
// 1 GiB RGBA8 buffer). Sizes are checked in 64 bits, so a crafted header can
// neither wrap a product nor make a reader allocate beyond this.
constexpr int64_t MaxImagePixels = int64_t(16384) * 16384;

// True when Width x Height is a size a reader may decode: both sides at least
// 1 and the pixel count within MaxImagePixels.
bool ImageSizeAllowed(int64_t Width, int64_t Height);

// A tiny file must not buy a huge buffer. A reader whose data can be cut short
// (missing pixels read as zeros) or run-length encoded checks, before it
// allocates, that its remaining data could plausibly make the pixels its
// header claims: an image may claim at most MaxClaimFactor times the pixels
// those bytes encode at best (raw data at their pixel size, run-length data
// in packets of the longest run), so a file cut to a sixteenth still decodes;
// images of MinClaimPixels or fewer always pass.
constexpr int64_t MaxClaimFactor = 16;
constexpr int64_t MinClaimPixels = 4096;
bool ImageClaimPlausible(int64_t Pixels, int64_t EncodablePixels);

// A buffer of Size bytes (contents undefined), or an empty one when the
// allocation fails or Size is 0.
TImageBuffer AllocateImageBuffer(size_t Size);
