#pragma once
// Images of the track builder: 8-bit RGB or RGBA pixels in rows from the top,
// float helpers for drawing, and PNG encoding through libpng (to memory, so
// the same bytes can be written as a file or embedded in the track file).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace track {

struct Color {
  double r = 0, g = 0, b = 0, a = 1;
};

inline Color operator*(const Color& c, double s) { return {c.r * s, c.g * s, c.b * s, c.a}; }
inline Color operator+(const Color& x, const Color& y) { return {x.r + y.r, x.g + y.g, x.b + y.b, x.a}; }
Color MixColor(const Color& a, const Color& b, double t);

struct Image {
  int Width = 0, Height = 0, Channels = 3;
  std::vector<uint8_t> Pixels;

  Image() = default;
  Image(int W, int H, int C) : Width(W), Height(H), Channels(C), Pixels(size_t(W) * size_t(H) * size_t(C), 0) {}
  uint8_t* At(int X, int Y) { return &Pixels[(size_t(Y) * size_t(Width) + size_t(X)) * size_t(Channels)]; }
  const uint8_t* At(int X, int Y) const {
    return &Pixels[(size_t(Y) * size_t(Width) + size_t(X)) * size_t(Channels)];
  }
  // Stores a colour, each channel clamped to [0, 1] and rounded.
  void Set(int X, int Y, const Color& C);
};

// Calls Shade(x, y) for every pixel, rows spread over the machine's cores.
// Shade must be a pure function of its arguments: the image is the same
// whatever the number of threads.
void FillImage(Image& Target, const std::function<Color(int X, int Y)>& Shade);

// PNG bytes of the image (8-bit RGB or RGBA); throws on failure.
std::vector<uint8_t> EncodePNG(const Image& Source);
// Writes bytes to Path through a temporary file beside it; throws on failure.
void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes);

} // namespace track
