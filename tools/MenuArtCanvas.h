#pragma once
// The menu art tool's painter: RGBA images in premultiplied float, shapes
// given as signed distance functions (pixels, negative inside) and filled
// with one-pixel analytic anti-aliasing, paints (flat, gradients, anything
// callable), coverage masks that blur into soft glows, value noise, text set
// through the project's TrueType engine, and a PNG writer on libpng.
//
// Pixel (x, y) covers [x, x + 1) x [y, y + 1); shapes are sampled at pixel
// centres. Colours are straight (not premultiplied) RGBA in 0..1. Everything
// is deterministic: the same calls give the same bytes.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/BrixTrueTypeFont.h"

struct TArtColor {
  float R = 0, G = 0, B = 0, A = 1;
};

// 0xRRGGBB with an alpha.
inline TArtColor ArtHex(uint32_t Hex, float Alpha = 1.0f) {
  return TArtColor{float((Hex >> 16) & 255) / 255.0f, float((Hex >> 8) & 255) / 255.0f, float(Hex & 255) / 255.0f,
                   Alpha};
}
inline TArtColor ArtMix(const TArtColor& A, const TArtColor& B, float T) {
  T = std::clamp(T, 0.0f, 1.0f);
  return TArtColor{A.R + (B.R - A.R) * T, A.G + (B.G - A.G) * T, A.B + (B.B - A.B) * T, A.A + (B.A - A.A) * T};
}
inline TArtColor ArtWithAlpha(TArtColor C, float Alpha) {
  C.A = Alpha;
  return C;
}
inline TArtColor ArtScale(TArtColor C, float Factor) {
  C.R *= Factor;
  C.G *= Factor;
  C.B *= Factor;
  return C;
}
inline float ArtSmooth(float Edge0, float Edge1, float X) {
  const float T = std::clamp((X - Edge0) / (Edge1 - Edge0), 0.0f, 1.0f);
  return T * T * (3 - 2 * T);
}

// A half-open pixel rectangle.
struct TArtBox {
  int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};
inline TArtBox ArtBoxAround(float Left, float Top, float Right, float Bottom, float Margin = 2.0f) {
  return TArtBox{int(std::floor(Left - Margin)), int(std::floor(Top - Margin)), int(std::ceil(Right + Margin)),
                 int(std::ceil(Bottom + Margin))};
}

class TArtImage {
public:
  TArtImage(int W, int H) : Width(W), Height(H), Pixels(size_t(W) * size_t(H) * 4, 0.0f) {}

  float* At(int X, int Y) { return Pixels.data() + (size_t(Y) * size_t(Width) + size_t(X)) * 4; }
  const float* At(int X, int Y) const { return Pixels.data() + (size_t(Y) * size_t(Width) + size_t(X)) * 4; }
  TArtBox Bounds() const { return TArtBox{0, 0, Width, Height}; }
  TArtBox Clip(TArtBox Box) const {
    return TArtBox{std::max(Box.X0, 0), std::max(Box.Y0, 0), std::min(Box.X1, Width), std::min(Box.Y1, Height)};
  }

  // Source-over of C at the given coverage.
  void Blend(int X, int Y, const TArtColor& C, float Coverage) {
    const float A = C.A * Coverage;
    if (A <= 0.0f) return;
    float* P = At(X, Y);
    const float Keep = 1.0f - A;
    P[0] = C.R * A + P[0] * Keep;
    P[1] = C.G * A + P[1] * Keep;
    P[2] = C.B * A + P[2] * Keep;
    P[3] = A + P[3] * Keep;
  }
  // Light added on top (glows): colour times amount, alpha raised so the
  // light also shows over transparent pixels.
  void Add(int X, int Y, const TArtColor& C, float Amount) {
    const float A = C.A * Amount;
    if (A <= 0.0f) return;
    float* P = At(X, Y);
    P[0] = std::min(P[0] + C.R * A, 1.0f);
    P[1] = std::min(P[1] + C.G * A, 1.0f);
    P[2] = std::min(P[2] + C.B * A, 1.0f);
    P[3] = std::min(P[3] + A * std::max({C.R, C.G, C.B}), 1.0f);
    P[0] = std::min(P[0], P[3]);
    P[1] = std::min(P[1], P[3]);
    P[2] = std::min(P[2], P[3]);
  }
  // Scales the alpha (and so the premultiplied colour) of every pixel in Box.
  void Fade(TArtBox Box, float Factor);
  // Composites Source with its top-left corner at (DX, DY).
  void Draw(const TArtImage& Source, int DX, int DY, float Opacity = 1.0f);
  // Writes 8-bit straight RGBA; false (with a message on stderr) on failure.
  bool SavePNG(const std::string& Path) const;

  int Width;
  int Height;
  std::vector<float> Pixels;
};

// Fills a shape: coverage from the signed distance at each pixel centre
// (one pixel of smoothing), colour from Paint(x, y).
template <class TDistance, class TPaint>
void ArtFill(TArtImage& Image, TArtBox Box, TDistance&& Distance, TPaint&& Paint, float Opacity = 1.0f) {
  Box = Image.Clip(Box);
  for (int Y = Box.Y0; Y < Box.Y1; ++Y)
    for (int X = Box.X0; X < Box.X1; ++X) {
      const float PX = float(X) + 0.5f, PY = float(Y) + 0.5f;
      const float Coverage = std::clamp(0.5f - Distance(PX, PY), 0.0f, 1.0f);
      if (Coverage > 0.0f) Image.Blend(X, Y, Paint(PX, PY), Coverage * Opacity);
    }
}
// Paints every pixel of Box (a full-area layer).
template <class TPaint>
void ArtPaint(TArtImage& Image, TArtBox Box, TPaint&& Paint) {
  Box = Image.Clip(Box);
  for (int Y = Box.Y0; Y < Box.Y1; ++Y)
    for (int X = Box.X0; X < Box.X1; ++X) Image.Blend(X, Y, Paint(float(X) + 0.5f, float(Y) + 0.5f), 1.0f);
}

// ---------------------------------------------------------------------------
// Signed distances (pixels; negative inside)

inline float SdCircle(float X, float Y, float CX, float CY, float Radius) {
  return std::hypot(X - CX, Y - CY) - Radius;
}
inline float SdEllipse(float X, float Y, float CX, float CY, float RX, float RY) {
  // Scaled circle distance: exact on the axes, close enough for soft shapes.
  const float K = std::hypot((X - CX) / RX, (Y - CY) / RY);
  return (K - 1.0f) * std::min(RX, RY);
}
inline float SdRoundBox(float X, float Y, float Left, float Top, float Right, float Bottom, float Radius) {
  const float CX = (Left + Right) * 0.5f, CY = (Top + Bottom) * 0.5f;
  const float QX = std::fabs(X - CX) - ((Right - Left) * 0.5f - Radius);
  const float QY = std::fabs(Y - CY) - ((Bottom - Top) * 0.5f - Radius);
  return std::hypot(std::max(QX, 0.0f), std::max(QY, 0.0f)) + std::min(std::max(QX, QY), 0.0f) - Radius;
}
inline float SdSegment(float X, float Y, float AX, float AY, float BX, float BY, float HalfWidth) {
  const float DX = BX - AX, DY = BY - AY;
  const float LengthSquared = DX * DX + DY * DY;
  float T = LengthSquared > 0 ? ((X - AX) * DX + (Y - AY) * DY) / LengthSquared : 0.0f;
  T = std::clamp(T, 0.0f, 1.0f);
  return std::hypot(X - (AX + T * DX), Y - (AY + T * DY)) - HalfWidth;
}

// A closed polygon (x, y pairs) with an exact distance and even-odd inside.
struct TArtPolygon {
  std::vector<float> Points;
  float Distance(float X, float Y) const;
  TArtBox Box(float Margin = 2.0f) const;
  TArtPolygon Offset(float DX, float DY) const;
};

// ---------------------------------------------------------------------------
// Masks: coverage over a rectangle of the image, blurred into glows.

class TArtMask {
public:
  TArtMask(TArtBox Box) : Area(Box), Width(std::max(Box.X1 - Box.X0, 0)), Height(std::max(Box.Y1 - Box.Y0, 0)),
                          Alpha(size_t(Width) * size_t(Height), 0.0f) {}
  float& At(int X, int Y) { return Alpha[size_t(Y - Area.Y0) * size_t(Width) + size_t(X - Area.X0)]; }
  float Get(int X, int Y) const {
    if (X < Area.X0 || Y < Area.Y0 || X >= Area.X1 || Y >= Area.Y1) return 0.0f;
    return Alpha[size_t(Y - Area.Y0) * size_t(Width) + size_t(X - Area.X0)];
  }
  // Grows the area by Margin on every side, keeping the coverage in place.
  TArtMask Grown(int Margin) const;
  // Three box blurs of radius Radius (close to a Gaussian of sigma ~ Radius);
  // the area grows to hold the spread.
  TArtMask Blurred(int Radius) const;

  TArtBox Area;
  int Width;
  int Height;
  std::vector<float> Alpha;
};

template <class TDistance>
TArtMask ArtShapeMask(TArtBox Box, TDistance&& Distance) {
  TArtMask Mask(Box);
  for (int Y = Box.Y0; Y < Box.Y1; ++Y)
    for (int X = Box.X0; X < Box.X1; ++X)
      Mask.At(X, Y) = std::clamp(0.5f - Distance(float(X) + 0.5f, float(Y) + 0.5f), 0.0f, 1.0f);
  return Mask;
}

// Paints Mask with Paint(x, y), over (source-over) or added as light.
template <class TPaint>
  requires std::invocable<TPaint, float, float>
void ArtPaintMask(TArtImage& Image, const TArtMask& Mask, TPaint&& Paint, float Opacity = 1.0f,
                  bool Additive = false) {
  const TArtBox Box = Image.Clip(Mask.Area);
  for (int Y = Box.Y0; Y < Box.Y1; ++Y)
    for (int X = Box.X0; X < Box.X1; ++X) {
      const float Coverage = Mask.Alpha[size_t(Y - Mask.Area.Y0) * size_t(Mask.Width) + size_t(X - Mask.Area.X0)];
      if (Coverage <= 0.0f) continue;
      const TArtColor C = Paint(float(X) + 0.5f, float(Y) + 0.5f);
      if (Additive)
        Image.Add(X, Y, C, Coverage * Opacity);
      else
        Image.Blend(X, Y, C, Coverage * Opacity);
    }
}
inline void ArtPaintMask(TArtImage& Image, const TArtMask& Mask, const TArtColor& Color, float Opacity = 1.0f,
                         bool Additive = false) {
  ArtPaintMask(Image, Mask, [&](float, float) { return Color; }, Opacity, Additive);
}
// A soft glow of the mask: blurred, then added as light (or laid under as a
// shadow when Additive is false).
void ArtGlow(TArtImage& Image, const TArtMask& Mask, int Radius, const TArtColor& Color, float Strength,
             bool Additive = true);

// ---------------------------------------------------------------------------
// Noise

uint32_t ArtHash(int32_t X, int32_t Y, uint32_t Seed);
// Smooth value noise in 0..1 with unit cells.
float ArtNoise(float X, float Y, uint32_t Seed);
// Octaves of value noise, each twice the frequency and half the weight, in 0..1.
float ArtFbm(float X, float Y, uint32_t Seed, int Octaves);
// The same with octaves finer than the pixel's footprint (in noise units)
// faded to their mean, so far-away ground does not alias into streaks.
float ArtFbmFiltered(float X, float Y, uint32_t Seed, int Octaves, float Footprint);
// A deterministic sequence of numbers in [0, 1).
class TArtRandom {
public:
  explicit TArtRandom(uint32_t Seed) : State(Seed * 2654435761u + 1u) {}
  float Next();
  float Range(float Low, float High) { return Low + (High - Low) * Next(); }

private:
  uint32_t State;
};

// ---------------------------------------------------------------------------
// Text

struct TArtTextStyle {
  float PixelsPerEm = 32.0f;
  bool Bold = false;
  bool Heavy = false;
  bool Italic = false;
  // Extra advance after every glyph, in pixels.
  float LetterSpacing = 0.0f;
};

// The game font through the TrueType engine of the graphics library.
class TArtFont {
public:
  // Raises ETrueTypeFont when the file cannot be read as a font.
  explicit TArtFont(const std::string& Path);

  // The text's coverage, placed so that the pen starts at (X, Y) with Y the
  // top line of the font (as the game's text drawing places it).
  TArtMask Render(const std::string& Text, const TArtTextStyle& Style, float X, float Y);
  // The ink box of the text rendered at (0, 0).
  TArtBox InkBox(const std::string& Text, const TArtTextStyle& Style);
  // The coverage of the text with its ink box centred on (CX, CY).
  TArtMask RenderCentred(const std::string& Text, const TArtTextStyle& Style, float CX, float CY);
  // The coverage with its ink box's left edge at X and centred vertically on CY.
  TArtMask RenderLeft(const std::string& Text, const TArtTextStyle& Style, float X, float CY);
  bool HasGlyph(uint32_t CodePoint);

private:
  std::unique_ptr<TTrueTypeFont> Font;
  TTrueTypeFontPolygonRasterizer Rasterizer;
  TTrueTypeFontGlyphBuffer GlyphBuffer;
  TTrueTypeFontPolygonBuffer PolygonBuffer;
};
