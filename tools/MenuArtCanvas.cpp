/*
 * Implements the canvas's out-of-line parts: compositing and PNG output for premultiplied float
 * images, polygon distances, mask growing and blurring, hash-based value noise and a seeded random
 * sequence, and text rasterised into coverage masks. Images hold premultiplied RGBA, so fading and
 * compositing scale all four channels together, and SavePNG divides colour back by alpha. Masks
 * from ArtShapeMask or TArtFont::Render feed Blurred and ArtGlow, which paint them onto an image.
 * Text placement measures first: RenderCentred and RenderLeft call InkBox, which renders at the
 * origin, then render again at a shifted whole-pixel position.
 */
#include "tools/MenuArtCanvas.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "framework/UTF8Utils.h"

// ---------------------------------------------------------------------------
// Image

void TArtImage::Fade(TArtBox Box, float Factor) {
  // Because pixels are premultiplied, scaling all four channels fades colour and alpha together;
  // Factor 0 clears the box.
  Box = Clip(Box);
  for (int Y = Box.Y0; Y < Box.Y1; ++Y)
    for (int X = Box.X0; X < Box.X1; ++X) {
      float* P = At(X, Y);
      for (int C = 0; C < 4; ++C) P[C] *= Factor;
    }
}

void TArtImage::Draw(const TArtImage& Source, int DX, int DY, float Opacity) {
  // Only the part of Source that overlaps this image is visited; the offsets map each destination
  // pixel back into Source.
  const TArtBox Box = Clip(TArtBox{DX, DY, DX + Source.Width, DY + Source.Height});
  for (int Y = Box.Y0; Y < Box.Y1; ++Y)
    for (int X = Box.X0; X < Box.X1; ++X) {
      const float* S = Source.At(X - DX, Y - DY);
      float* P = At(X, Y);
      // Source-over with premultiplied source: the destination keeps 1 - alpha*Opacity, so Opacity
      // 0.5 over an opaque source keeps half of what was there.
      const float Keep = 1.0f - S[3] * Opacity;
      for (int C = 0; C < 4; ++C) P[C] = S[C] * Opacity + P[C] * Keep;
    }
}

bool TArtImage::SavePNG(const std::string& Path) const {
  std::vector<uint8_t> Bytes(size_t(Width) * size_t(Height) * 4);
  for (size_t I = 0; I < size_t(Width) * size_t(Height); ++I) {
    const float* P = Pixels.data() + I * 4;
    const float A = std::clamp(P[3], 0.0f, 1.0f);
    uint8_t* Out = Bytes.data() + I * 4;
    for (int C = 0; C < 3; ++C) {
      // Undoes premultiplication, e.g. R 0.25 at alpha 0.5 becomes 0.5 and then byte 128.
      const float Straight = A > 0.0f ? P[C] / A : 0.0f;
      Out[C] = uint8_t(std::lround(std::clamp(Straight, 0.0f, 1.0f) * 255.0f));
    }
    Out[3] = uint8_t(std::lround(A * 255.0f));
    // Fully transparent pixels carry no colour, so the atlas trims them and
    // the file compresses well.
    if (Out[3] == 0) Out[0] = Out[1] = Out[2] = 0;
  }
  png_image Png;
  std::memset(&Png, 0, sizeof(Png));
  Png.version = PNG_IMAGE_VERSION;
  Png.width = png_uint_32(Width);
  Png.height = png_uint_32(Height);
  Png.format = PNG_FORMAT_RGBA;
  // Row stride 0 lets libpng derive it from the width and RGBA format.
  if (!png_image_write_to_file(&Png, Path.c_str(), 0, Bytes.data(), 0, nullptr)) {
    std::fprintf(stderr, "menuart: cannot write %s: %s\n", Path.c_str(), Png.message);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Polygon

float TArtPolygon::Distance(float X, float Y) const {
  const size_t N = Points.size() / 2;
  float Best = 1e30f;
  bool Inside = false;
  // J trails I, so each pass handles the edge from point J to point I, and the first pass closes
  // the polygon from its last point to its first.
  for (size_t I = 0, J = N - 1; I < N; J = I++) {
    const float XI = Points[2 * I], YI = Points[2 * I + 1], XJ = Points[2 * J], YJ = Points[2 * J + 1];
    const float EX = XI - XJ, EY = YI - YJ;
    const float LengthSquared = EX * EX + EY * EY;
    // Projects the point onto the edge and clamps T to the segment; a zero-length edge falls back
    // to its end point.
    float T = LengthSquared > 0 ? ((X - XJ) * EX + (Y - YJ) * EY) / LengthSquared : 0.0f;
    T = std::clamp(T, 0.0f, 1.0f);
    const float DX = X - (XJ + T * EX), DY = Y - (YJ + T * EY);
    Best = std::min(Best, DX * DX + DY * DY);
    // Even-odd crossing test, counting edges that straddle the horizontal line through Y to the
    // right of the point; EY is nonzero whenever the edge straddles, so the division is defined.
    if ((YI > Y) != (YJ > Y) && X < EX * (Y - YJ) / EY + XJ) Inside = !Inside;
  }
  // The square root is taken once, after the minimum squared distance over all edges.
  const float D = std::sqrt(Best);
  return Inside ? -D : D;
}

TArtBox TArtPolygon::Box(float Margin) const {
  float X0 = 1e30f, Y0 = 1e30f, X1 = -1e30f, Y1 = -1e30f;
  for (size_t I = 0; I + 1 < Points.size(); I += 2) {
    X0 = std::min(X0, Points[I]);
    X1 = std::max(X1, Points[I]);
    Y0 = std::min(Y0, Points[I + 1]);
    Y1 = std::max(Y1, Points[I + 1]);
  }
  return ArtBoxAround(X0, Y0, X1, Y1, Margin);
}

TArtPolygon TArtPolygon::Offset(float DX, float DY) const {
  TArtPolygon Result = *this;
  for (size_t I = 0; I + 1 < Result.Points.size(); I += 2) {
    Result.Points[I] += DX;
    Result.Points[I + 1] += DY;
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Masks

TArtMask TArtMask::Grown(int Margin) const {
  // The new mask starts all zero; each old row is copied Margin rows down and Margin columns in,
  // so coverage stays at the same image coordinates.
  TArtMask Result(TArtBox{Area.X0 - Margin, Area.Y0 - Margin, Area.X1 + Margin, Area.Y1 + Margin});
  for (int Y = 0; Y < Height; ++Y)
    std::memcpy(&Result.Alpha[size_t(Y + Margin) * size_t(Result.Width) + size_t(Margin)],
                &Alpha[size_t(Y) * size_t(Width)], size_t(Width) * sizeof(float));
  return Result;
}

namespace {

// One running-sum box blur of radius R along a line of Count values spaced
// Stride apart, through Scratch.
void BoxBlurLine(float* Line, int Count, size_t Stride, int R, std::vector<float>& Scratch) {
  // The line is copied first because results are written back into it while the window still needs
  // the original values.
  Scratch.resize(size_t(Count));
  for (int I = 0; I < Count; ++I) Scratch[size_t(I)] = Line[size_t(I) * Stride];
  const float Scale = 1.0f / float(2 * R + 1);
  double Sum = 0.0;
  // The window starts centred on index 0; values outside the line count as zero.
  for (int I = -R; I <= R; ++I)
    if (I >= 0 && I < Count) Sum += Scratch[size_t(I)];
  for (int I = 0; I < Count; ++I) {
    Line[size_t(I) * Stride] = float(Sum) * Scale;
    // Slides the window one step: drops the value leaving on the left and adds the one entering on
    // the right. With R 1 on [0, 3, 0] every output is 1.
    const int Out = I - R, In = I + R + 1;
    if (Out >= 0) Sum -= Scratch[size_t(Out)];
    if (In < Count) Sum += Scratch[size_t(In)];
  }
}

}  // namespace

TArtMask TArtMask::Blurred(int Radius) const {
  // Each of the three passes spreads coverage by Radius, so 3 * Radius + 1 of margin holds the
  // whole blur; Radius 0 or less returns the grown mask unblurred.
  TArtMask Result = Grown(3 * Radius + 1);
  if (Radius <= 0) return Result;
  std::vector<float> Scratch;
  for (int Pass = 0; Pass < 3; ++Pass) {
    // Rows then columns in each pass make the blur separable in two dimensions.
    for (int Y = 0; Y < Result.Height; ++Y)
      BoxBlurLine(&Result.Alpha[size_t(Y) * size_t(Result.Width)], Result.Width, 1, Radius, Scratch);
    for (int X = 0; X < Result.Width; ++X)
      BoxBlurLine(&Result.Alpha[size_t(X)], Result.Height, size_t(Result.Width), Radius, Scratch);
  }
  return Result;
}

void ArtGlow(TArtImage& Image, const TArtMask& Mask, int Radius, const TArtColor& Color, float Strength,
             bool Additive) {
  const TArtMask Soft = Mask.Blurred(Radius);
  // With Additive false the blurred mask is blended source-over instead of added.
  ArtPaintMask(Image, Soft, Color, Strength, Additive);
}

// ---------------------------------------------------------------------------
// Noise

uint32_t ArtHash(int32_t X, int32_t Y, uint32_t Seed) {
  uint32_t H = uint32_t(X) * 0x8da6b343u ^ uint32_t(Y) * 0xd8163841u ^ Seed * 0xcb1ab31fu;
  H ^= H >> 16;
  H *= 0x7feb352du;
  H ^= H >> 15;
  H *= 0x846ca68bu;
  H ^= H >> 16;
  return H;
}

float ArtNoise(float X, float Y, uint32_t Seed) {
  const float FX = std::floor(X), FY = std::floor(Y);
  const int32_t IX = int32_t(FX), IY = int32_t(FY);
  const float TX = X - FX, TY = Y - FY;
  const float SX = TX * TX * (3 - 2 * TX), SY = TY * TY * (3 - 2 * TY);
  // The top 24 bits of each corner hash divided by 2^24 give a value in [0, 1).
  auto Corner = [&](int32_t DX, int32_t DY) { return float(ArtHash(IX + DX, IY + DY, Seed) >> 8) / 16777216.0f; };
  const float A = Corner(0, 0), B = Corner(1, 0), C = Corner(0, 1), D = Corner(1, 1);
  // Smoothstep weights blend the four corners bilinearly, so the result stays between the smallest
  // and largest corner.
  return (A + (B - A) * SX) + ((C + (D - C) * SX) - (A + (B - A) * SX)) * SY;
}

float ArtFbm(float X, float Y, uint32_t Seed, int Octaves) {
  float Sum = 0.0f, Weight = 0.5f, Total = 0.0f;
  for (int I = 0; I < Octaves; ++I) {
    // Each octave gets its own seed so octaves do not repeat one another.
    Sum += ArtNoise(X, Y, Seed + uint32_t(I) * 101u) * Weight;
    Total += Weight;
    X *= 2.03f;
    Y *= 2.03f;
    Weight *= 0.5f;
  }
  // Dividing by the summed weights keeps the result in 0..1 for any octave count above zero.
  return Sum / Total;
}

float ArtFbmFiltered(float X, float Y, uint32_t Seed, int Octaves, float Footprint) {
  float Sum = 0.0f, Weight = 0.5f, Total = 0.0f, Frequency = 1.0f;
  for (int I = 0; I < Octaves; ++I) {
    // Keep falls as octave frequency times footprint grows. With Footprint 0.25 the first octave
    // keeps 0.75 and the second (frequency 2.03) keeps none.
    const float Keep = std::clamp(1.5f - Frequency * Footprint * 3.0f, 0.0f, 1.0f);
    if (Keep > 0.0f)
      Sum += (ArtNoise(X, Y, Seed + uint32_t(I) * 101u) * Keep + 0.5f * (1.0f - Keep)) * Weight;
    else
      Sum += 0.5f * Weight;
    Total += Weight;
    X *= 2.03f;
    Y *= 2.03f;
    Frequency *= 2.03f;
    Weight *= 0.5f;
  }
  return Sum / Total;
}

float TArtRandom::Next() {
  State ^= State << 13;
  State ^= State >> 17;
  State ^= State << 5;
  // As in ArtNoise, the top 24 bits become a float in [0, 1).
  return float(State >> 8) / 16777216.0f;
}

// ---------------------------------------------------------------------------
// Text

namespace {

constexpr int32_t PathTolerance = 2;
constexpr int32_t PathMaxLevel = 32;

std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  // A missing file raises the same exception type as a bad font, so callers handle one kind of
  // error.
  if (!File) throw ETrueTypeFont("Unable to open file");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

}  // namespace

TArtFont::TArtFont(const std::string& Path) {
  const std::vector<uint8_t> Data = ReadFile(Path);
  Font = std::make_unique<TTrueTypeFont>(Data.data(), Data.size());
  Font->Hinting = false;
}

bool TArtFont::HasGlyph(uint32_t CodePoint) {
  const uint32_t Glyph = Font->GetGlyphIndex(CodePoint, 0);
  // Index 0 is the TrueType missing-glyph slot, so it counts as absent.
  return Glyph > 0 && Glyph < uint32_t(Font->GlyphCount());
}

TArtMask TArtFont::Render(const std::string& Text, const TArtTextStyle& Style, float X, float Y) {
  Font->SetSize(-std::max(1, int(std::lround(Style.PixelsPerEm))));
  Font->StyleIndex = TTrueTypeFont::GetStyleIndex(Style.Bold, Style.Heavy, Style.Italic);
  const double Scale = Font->GetScaleFactor();

  // Each glyph's path, moved to its pen position (1/256 pixel).
  struct TPlaced {
    TTrueTypeFontPolygonBuffer Path;
    int32_t OffsetX, OffsetY;
  };
  std::vector<TPlaced> Placed;
  int32_t X0 = INT32_MAX, Y0 = INT32_MAX, X1 = INT32_MIN, Y1 = INT32_MIN;
  int64_t Pen = 0;
  int32_t Previous = -1, Index = 0;
  int32_t Position = 1;
  // UTF8CodePointAt takes the one-based Position; the loop ends when Position passes the text's
  // byte length.
  while (Position <= int32_t(Text.size())) {
    const uint32_t Glyph = Font->GetGlyphIndex(UTF8CodePointAt(Text, Position), 0);
    if (Glyph >= uint32_t(Font->GlyphCount())) continue;
    if (Previous >= 0)
      Pen += Font->GetKerning(uint32_t(Previous), Glyph, true);
    else
      Pen -= Font->GetGlyphLeftSideBearing(int32_t(Glyph));
    // The glyph and polygon buffers are members reused across glyphs and calls, so they are reset
    // each time.
    TTrueTypeFont::ResetGlyphBuffer(GlyphBuffer);
    Font->GetHintedGlyphOutline(GlyphBuffer, int32_t(Glyph));
    TTrueTypeFont::ResetPolygonBuffer(PolygonBuffer);
    Font->BuildGlyphPolygon(PolygonBuffer, GlyphBuffer);
    // Pen is in font units and Scale turns it into pixels; letter spacing adds once per earlier
    // glyph.
    const double PenPixels = double(X) + double(Pen) * Scale + double(Style.LetterSpacing) * Index;
    const int32_t OX = int32_t(std::lround(PenPixels * 256.0)), OY = int32_t(std::lround(double(Y) * 256.0));
    if (PolygonBuffer.CountCommands > 0) {
      int32_t GX0, GY0, GX1, GY1;
      TTrueTypeFont::GetPolygonBufferBounds(PolygonBuffer, GX0, GY0, GX1, GY1, PathTolerance, PathMaxLevel);
      if (GX0 < GX1 && GY0 < GY1) {
        X0 = std::min(X0, GX0 + OX);
        Y0 = std::min(Y0, GY0 + OY);
        X1 = std::max(X1, GX1 + OX);
        Y1 = std::max(Y1, GY1 + OY);
        // The polygon is copied because PolygonBuffer is overwritten by the next glyph.
        Placed.push_back(TPlaced{PolygonBuffer, OX, OY});
      }
    }
    Pen += Font->GetGlyphAdvanceWidth(int32_t(Glyph));
    Previous = int32_t(Glyph);
    ++Index;
  }
  // With no ink the mask is empty, at the requested position.
  if (Placed.empty()) return TArtMask(TArtBox{int(X), int(Y), int(X), int(Y)});

  // The shift floors 1/256-pixel bounds to whole pixels, then pads: X0 300 gives 0 and X1 2600
  // gives 12.
  const TArtBox Box{(X0 >> 8) - 1, (Y0 >> 8) - 1, (X1 >> 8) + 2, (Y1 >> 8) + 2};
  TArtMask Mask(Box);
  std::vector<uint8_t> Coverage(size_t(Mask.Width) * size_t(Mask.Height), 0);
  Rasterizer.SetBitmap(Coverage.data());
  Rasterizer.SetSize(Mask.Width, Mask.Height);
  for (const TPlaced& Glyph : Placed) {
    // Glyph offsets become relative to the mask's corner, still in 1/256 pixel.
    TTrueTypeFont::DrawPolygon(&Rasterizer, Glyph.Path, Glyph.OffsetX - Box.X0 * 256, Glyph.OffsetY - Box.Y0 * 256,
                               PathTolerance, PathMaxLevel);
    Rasterizer.Render();
  }
  // The rasterizer outlives this call, so it must not keep pointing at the local Coverage buffer.
  Rasterizer.SetBitmap(nullptr);
  for (size_t I = 0; I < Coverage.size(); ++I) Mask.Alpha[I] = float(Coverage[I]) / 255.0f;
  return Mask;
}

TArtBox TArtFont::InkBox(const std::string& Text, const TArtTextStyle& Style) {
  const TArtMask Mask = Render(Text, Style, 0, 0);
  int X0 = INT32_MAX, Y0 = INT32_MAX, X1 = INT32_MIN, Y1 = INT32_MIN;
  for (int Y = 0; Y < Mask.Height; ++Y)
    for (int X = 0; X < Mask.Width; ++X)
      if (Mask.Alpha[size_t(Y) * size_t(Mask.Width) + size_t(X)] > 0.0f) {
        X0 = std::min(X0, X + Mask.Area.X0);
        X1 = std::max(X1, X + Mask.Area.X0 + 1);
        Y0 = std::min(Y0, Y + Mask.Area.Y0);
        Y1 = std::max(Y1, Y + Mask.Area.Y0 + 1);
      }
  // X0 above X1 means no pixel had coverage, so an empty default box is returned.
  if (X0 > X1) return TArtBox{};
  return TArtBox{X0, Y0, X1, Y1};
}

TArtMask TArtFont::RenderCentred(const std::string& Text, const TArtTextStyle& Style, float CX, float CY) {
  const TArtBox Ink = InkBox(Text, Style);
  // Rounding to whole pixels keeps the glyphs on the same subpixel grid as the measured render.
  // Ink X 2..40 centred on CX 100 gives X 79.
  return Render(Text, Style, std::round(CX - float(Ink.X0 + Ink.X1) * 0.5f),
                std::round(CY - float(Ink.Y0 + Ink.Y1) * 0.5f));
}

TArtMask TArtFont::RenderLeft(const std::string& Text, const TArtTextStyle& Style, float X, float CY) {
  const TArtBox Ink = InkBox(Text, Style);
  // Subtracting the ink's left edge puts the first inked column at X, whatever the side bearing.
  return Render(Text, Style, std::round(X - float(Ink.X0)), std::round(CY - float(Ink.Y0 + Ink.Y1) * 0.5f));
}
