/*
 * Turns floating-point colours into 8-bit pixels, encodes images to PNG in memory through libpng
 * and writes byte buffers to disk. Set clamps and rounds each channel, and FillImage calls a
 * shading function per pixel with rows split across threads. EncodePNG hands rows to libpng, whose
 * write callback appends to a vector. WriteFileBytes replaces the target only once a temporary
 * copy has been written completely.
 */
#include "tools/track/TrackImage.h"

#include "tools/track/TrackParallel.h"

#include <png.h>

#include <csetjmp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace track {

Color MixColor(const Color& a, const Color& b, double t) {
  // Alpha is interpolated too, unlike operator* and operator+, which keep the first alpha. t = 0
  // gives a and t = 1 gives b.
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

namespace {

uint8_t ToByte(double v) {
  // Clamped, then scaled and rounded: 0.5 gives 127.5, which rounds to 128, and 1.3 gives 255.
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  return static_cast<uint8_t>(std::lround(v * 255.0));
}

} // namespace

void Image::Set(int X, int Y, const Color& C) {
  uint8_t* p = At(X, Y);
  p[0] = ToByte(C.r);
  p[1] = ToByte(C.g);
  p[2] = ToByte(C.b);
  // Three-channel images ignore C.a.
  if (Channels == 4) p[3] = ToByte(C.a);
}

void FillImage(Image& Target, const std::function<Color(int X, int Y)>& Shade) {
  // Each task writes only row y, so threads touch disjoint bytes of Pixels.
  ParallelFor(Target.Height, [&](int y) {
    for (int x = 0; x < Target.Width; ++x) Target.Set(x, y, Shade(x, y));
  });
}

namespace {

void WriteToVector(png_structp Png, png_bytep Data, png_size_t Length) {
  auto* Out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(Png));
  // The io pointer is the vector passed to png_set_write_fn, so each block libpng produces is
  // appended to Bytes.
  Out->insert(Out->end(), Data, Data + Length);
}

// Nothing to flush, because all output is already in memory.
void FlushNothing(png_structp) {}

} // namespace

std::vector<uint8_t> EncodePNG(const Image& Source) {
  std::vector<uint8_t> Bytes;
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
  if (!Png || !Info) {
    png_destroy_write_struct(&Png, nullptr);
    throw std::runtime_error("PNG encoding failed: out of memory");
  }
  // libpng jumps back here on any later error; the structs are released before the throw.
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, &Info);
    throw std::runtime_error("PNG encoding failed");
  }
  png_set_write_fn(Png, &Bytes, WriteToVector, FlushNothing);
  // A light compression level: the content tools must stay fast, and the
  // images are read once per race.
  png_set_compression_level(Png, 3);
  png_set_IHDR(Png, Info, png_uint_32(Source.Width), png_uint_32(Source.Height), 8,
               Source.Channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(Png, Info);
  // Rows go top to bottom. The 3- or 4-byte pixel stride matches the colour type set above.
  for (int y = 0; y < Source.Height; ++y) png_write_row(Png, const_cast<png_bytep>(Source.At(0, y)));
  png_write_end(Png, Info);
  png_destroy_write_struct(&Png, &Info);
  return Bytes;
}

void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  // Path is replaced only by the rename, after writing and closing both succeed; on any failure
  // the temporary file is removed.
  const std::string Temporary = Path + ".tmp";
  FILE* File = std::fopen(Temporary.c_str(), "wb");
  if (!File) throw std::runtime_error("cannot write " + Path);
  const bool Written = std::fwrite(Bytes.data(), 1, Bytes.size(), File) == Bytes.size();
  const bool Closed = std::fclose(File) == 0;
  if (!Written || !Closed || std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    std::remove(Temporary.c_str());
    throw std::runtime_error("cannot write " + Path);
  }
}

} // namespace track
