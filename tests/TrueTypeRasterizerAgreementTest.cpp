// The polygon rasterizer against the plain-written reference of the same
// integer algorithm (tests/TrueTypeReferenceRasterizer.h): the same bytes for
// random paths of every kind, for bitmaps large enough to be rendered in
// bands, for subclasses that take the lines or the runs themselves, and for
// the game font's glyphs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "framework/UTF8Utils.h"
#include "graphics/BrixTrueTypeFont.h"
#include "tests/TestSupport.h"
#include "tests/TrueTypeReferenceRasterizer.h"

namespace {

// A path step: move, line, curve or close.
struct TStep {
  char Kind;  // 'M', 'L', 'Q', 'C'
  int32_t X, Y, X2, Y2, Tolerance, MaxLevel;
};
using TPath = std::vector<TStep>;

template <typename TRasterizer>
void Feed(TRasterizer& R, const TPath& Path) {
  for (const TStep& S : Path) {
    switch (S.Kind) {
      case 'M': R.MoveTo(S.X, S.Y); break;
      case 'L': R.LineTo(S.X, S.Y); break;
      case 'Q': R.QuadraticCurveTo(S.X, S.Y, S.X2, S.Y2, S.Tolerance, S.MaxLevel); break;
      default: R.Close(); break;
    }
  }
}

struct TScene {
  int32_t Width, Height, FillRule;
  double Gamma;
  uint8_t Background;
  TPath Path;
};

std::vector<uint8_t> Engine(TTrueTypeFontPolygonRasterizer& R, const TScene& S) {
  std::vector<uint8_t> Bitmap(size_t(S.Width) * size_t(S.Height), S.Background);
  R.SetBitmap(Bitmap.data());
  R.SetSize(S.Width, S.Height);
  R.SetFillRule(S.FillRule);
  R.SetGamma(S.Gamma);
  Feed(R, S.Path);
  R.Render();
  return Bitmap;
}

std::vector<uint8_t> Reference(const TScene& S) {
  std::vector<uint8_t> Bitmap(size_t(S.Width) * size_t(S.Height), S.Background);
  TTrueTypeReferenceRasterizer R;
  R.Bitmap = Bitmap.data();
  R.SetSize(S.Width, S.Height);
  R.FillRule = S.FillRule;
  R.SetGamma(S.Gamma);
  Feed(R, S.Path);
  R.Render();
  return Bitmap;
}

// Random paths: Spread is how far coordinates reach (1/256 pixel) around the
// bitmap's middle, Offset moves them away from it.
TPath RandomPath(std::mt19937& Random, int32_t Steps, int32_t Spread, int32_t CenterX, int32_t CenterY,
                 int32_t Tolerance, int32_t MaxLevel) {
  auto Coordinate = [&](int32_t Center) {
    return static_cast<int32_t>(int64_t(Center) + int64_t(Random() % (2u * uint32_t(Spread) + 1)) - Spread);
  };
  TPath Path;
  for (int32_t I = 0; I < Steps; I++) {
    const uint32_t Kind = Random() % 12;
    if (Kind == 0 || I == 0) {
      Path.push_back({'M', Coordinate(CenterX), Coordinate(CenterY), 0, 0, 0, 0});
    } else if (Kind < 6) {
      Path.push_back({'L', Coordinate(CenterX), Coordinate(CenterY), 0, 0, 0, 0});
    } else if (Kind < 11) {
      Path.push_back({'Q', Coordinate(CenterX), Coordinate(CenterY), Coordinate(CenterX), Coordinate(CenterY), Tolerance,
                      MaxLevel});
    } else {
      Path.push_back({'C', 0, 0, 0, 0, 0, 0});
    }
  }
  return Path;
}

TEST(RasterizerAgreement, RandomPathsGiveTheReferencesBytes) {
  struct TFamily {
    const char* Name;
    int32_t Spread;       // coordinate reach, in pixels
    int32_t CenterShift;  // the paths' centre relative to the bitmap's, in pixels
    int32_t Tolerance, MaxLevel;
    int32_t MaxSize;      // bitmap side
  } Families[] = {
      {"inside the bitmap", 40, 0, 2, 32, 80},
      {"around and beyond its edges", 120, 0, 2, 32, 60},
      {"beside it on the left and above", 60, -70, 2, 32, 50},
      {"beside it on the right and below", 60, 70, 2, 32, 50},
      {"fine curves", 30, 0, 1, 32, 40},
      {"long fine curves (hundreds of lines each)", 100, 0, 1, 32, 120},
      {"coarse curves", 60, 0, 64, 32, 60},
      {"deep curves beyond the stack", 8, 0, 1, 80, 24},
      {"shallow curves", 60, 0, 2, 2, 60},
      {"hundreds of pixels", 900, 0, 2, 32, 40},
      {"millions of pixels (64-bit steps)", 3000000, 0, 2, 32, 16},
      {"the 32-bit edge", 2100000, 0, 2, 32, 8},
  };
  std::mt19937 Random(11);
  TTrueTypeFontPolygonRasterizer Rasterizer;
  for (const TFamily& F : Families) {
    for (int32_t Case = 0; Case < 60; Case++) {
      TScene S;
      S.Width = 1 + int32_t(Random() % uint32_t(F.MaxSize));
      S.Height = 1 + int32_t(Random() % uint32_t(F.MaxSize));
      S.FillRule = int32_t(Random() % 3) == 2 ? 5 : int32_t(Random() % 2);
      const double Gammas[] = {1.0, 0.0, 0.45, 2.2};
      S.Gamma = Gammas[Random() % 4];
      S.Background = Random() % 4 == 0 ? 90 : 0;
      const int32_t Spread = F.Spread > 100000 ? F.Spread : F.Spread * 256;
      const int32_t Shift = F.CenterShift * 256;
      S.Path = RandomPath(Random, 1 + int32_t(Random() % 40), Spread, S.Width * 128 + Shift, S.Height * 128 + Shift,
                          F.Tolerance, F.MaxLevel);
      ASSERT_EQ(Reference(S), Engine(Rasterizer, S)) << F.Name << ", case " << Case;
    }
  }
}

TEST(RasterizerAgreement, LargeBitmapsAreRenderedInBandsWithTheSameBytes) {
  std::mt19937 Random(12);
  TTrueTypeFontPolygonRasterizer Rasterizer;
  const struct {
    int32_t Width, Height;
  } Sizes[] = {{700, 700}, {1030, 300}, {200, 1500}, {131071, 2}};
  for (const auto& Size : Sizes) {
    ASSERT_GT(int64_t(Size.Width + 2) * Size.Height, TTrueTypeFontPolygonRasterizer::MaxBufferCells);
    for (int32_t Case = 0; Case < 6; Case++) {
      TScene S{Size.Width, Size.Height, int32_t(Case % 2), 1.0, 0, {}};
      S.Path = RandomPath(Random, 30, std::max(Size.Width, Size.Height) * 160, Size.Width * 128, Size.Height * 128, 2,
                          32);
      ASSERT_EQ(Reference(S), Engine(Rasterizer, S)) << Size.Width << " x " << Size.Height << ", case " << Case;
    }
  }
}

// Rectangles from (X0, Y0) to (X1, Y1) (1/256 pixel), Count times over, each
// one going down its left side (y grows downward: a positive cover) or,
// Reversed, up it: their windings add up, so the cells along their sides sum
// to Count times one side's cover and area.
void AddRectangles(TPath& Path, int32_t Count, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, bool Reversed) {
  for (int32_t I = 0; I < Count; I++) {
    Path.push_back({'M', X0, Y0, 0, 0, 0, 0});
    if (!Reversed) {
      Path.push_back({'L', X0, Y1, 0, 0, 0, 0});
      Path.push_back({'L', X1, Y1, 0, 0, 0, 0});
      Path.push_back({'L', X1, Y0, 0, 0, 0, 0});
    } else {
      Path.push_back({'L', X1, Y0, 0, 0, 0, 0});
      Path.push_back({'L', X1, Y1, 0, 0, 0, 0});
      Path.push_back({'L', X0, Y1, 0, 0, 0, 0});
    }
    Path.push_back({'C', 0, 0, 0, 0, 0, 0});
  }
}

// Piled-up windings push a row's running cover (256 a pixel row per winding)
// and a cell's area to and past what 32-bit arithmetic holds exactly: the
// bytes stay the reference's on both sides of the limits (running cover
// 2^21, cell area 2^30) and far beyond them, where cover * 512, cover * 512
// minus the area, or the area sums themselves overflow 32 bits (at a cover
// of 2^23, cover * 512 wraps to 0: an unguarded 32-bit sweep draws nothing
// where the row is fully covered).
TEST(RasterizerAgreement, PiledUpWindingsNearAndPastThe32BitLimitsGiveTheReferencesBytes) {
  constexpr int32_t Row = 256;
  // Count rectangles, all alike, in a bitmap 4 rows high.
  struct TStack {
    int32_t Count, X0, Y0, X1, Y1;
    bool Reversed;
  };
  // The main stack covers the four rows; a second one, over the bottom H
  // (1/256 pixel) of row 1, sets that row's cover to the unit.
  auto Full = [](int32_t Count, int32_t X0, int32_t X1, bool Reversed) {
    return TStack{Count, X0, 0, X1, 4 * Row, Reversed};
  };
  auto Bottom = [](int32_t H, int32_t X0, int32_t X1, bool Reversed) {
    return TStack{1, X0, 2 * Row - H, X1, 2 * Row, Reversed};
  };
  // Slivers within one column: their sides' covers cancel, their areas
  // (254 * 2 * 256 each) add up.
  auto Slivers = [](int32_t Count, int32_t Column, bool Reversed) {
    return TStack{Count, Column * Row + 1, 0, Column * Row + 255, 4 * Row, Reversed};
  };
  const int32_t L = 2 * Row + 64, R = 9 * Row + 32;
  const struct TCase {
    const char* Name;
    int32_t Width;
    std::vector<TStack> Stacks;
  } Cases[] = {
      {"cover 2^21 - 1", 12, {Full(8191, L, R, false), Bottom(255, L, R, false)}},
      {"cover 2^21", 12, {Full(8191, L, R, false), Bottom(256, L, R, false)}},
      {"cover -2^21", 12, {Full(8192, L, R, true)}},
      {"cover -2^21 - 1", 12, {Full(8192, L, R, true), Bottom(1, L, R, true)}},
      {"cover 2^22 + 256, beyond 32-bit products", 12, {Full(16385, L, R, false)}},
      {"cover -2^22 - 256", 12, {Full(16385, L, R, true)}},
      // cover * 512 wraps to 0 in 32 bits.
      {"cover 2^23", 12, {Full(32768, L, R, false)}},
      {"cover -2^23", 12, {Full(32768, L, R, true)}},
      {"cover 2^23 coming in from the left", 12, {Full(32768, -3 * Row, 5 * Row + 100, false)}},
      {"cover 2^21 - 1 coming in from the left", 12,
       {Full(8191, -3 * Row, 5 * Row + 100, false), Bottom(255, -3 * Row, 5 * Row + 100, false)}},
      {"cover 2^21 coming in from the left", 12,
       {Full(8191, -3 * Row, 5 * Row + 100, false), Bottom(256, -3 * Row, 5 * Row + 100, false)}},
      {"cover 2^22 + 256 coming in from the left", 12, {Full(16385, -3 * Row, 5 * Row + 100, false)}},
      {"cover 2^22 + 256 reaching past the right", 12, {Full(16385, 4 * Row + 10, 20 * Row, false)}},
      // A wide row: its first pixels are within the limits, later ones not.
      {"cover 2^22 + 256 far right of a plain shape", 60,
       {TStack{1, Row + 30, 64, 9 * Row, 3 * Row + 200, false}, Full(16385, 40 * Row + 64, 47 * Row, false)}},
      {"cover 2^21 far right of a plain shape", 60,
       {TStack{1, Row + 30, 64, 9 * Row, 3 * Row + 200, false}, Full(8191, 40 * Row + 64, 47 * Row, false),
        Bottom(256, 40 * Row + 64, 47 * Row, false)}},
      {"area just below 2^30", 8, {Slivers(8256, 3, true)}},
      {"area just past 2^30", 8, {Slivers(8257, 3, true)}},
      {"area past 2^31, wrapped", 8, {Slivers(16600, 3, true)}},
      {"area past 2^31 after a plain shape", 40, {TStack{1, Row, 0, 20 * Row, 4 * Row, false}, Slivers(16600, 30, true)}},
      // Under a cover of nearly 2^21 (cover * 512 nearly 2^30), an area of
      // either sign just past 2^30 takes cover * 512 - area past 32 bits
      // one way.
      {"area 2^30 under cover 2^21 - 1", 12,
       {Full(8191, L, R, false), Bottom(255, L, R, false), Slivers(8257, 5, false)}},
      {"area -2^30 under cover 2^21 - 1", 12,
       {Full(8191, L, R, false), Bottom(255, L, R, false), Slivers(8257, 5, true)}},
  };
  TTrueTypeFontPolygonRasterizer Rasterizer;
  for (const TCase& C : Cases) {
    for (const double Gamma : {1.0, 2.2}) {
      TScene S{C.Width, 4, 0, Gamma, 40, {}};
      for (const TStack& Stack : C.Stacks) {
        AddRectangles(S.Path, Stack.Count, Stack.X0, Stack.Y0, Stack.X1, Stack.Y1, Stack.Reversed);
      }
      const std::vector<uint8_t> Expected = Reference(S);
      ASSERT_EQ(Expected, Engine(Rasterizer, S)) << C.Name << ", gamma " << Gamma;
      // Coverage somewhere, so the case draws what it means to.
      ASSERT_NE(std::vector<uint8_t>(Expected.size(), 40), Expected) << C.Name;
    }
  }
}

// Subclasses that override LineTo or DrawSpan receive what a plain rasterizer
// does itself; passing it on gives the same bitmap.
class TLineCounter : public TTrueTypeFontPolygonRasterizer {
public:
  int64_t Lines = 0;
  void LineTo(int32_t X, int32_t Y) override {
    Lines++;
    TTrueTypeFontPolygonRasterizer::LineTo(X, Y);
  }
};

class TSpanCounter : public TTrueTypeFontPolygonRasterizer {
public:
  int64_t Spans = 0;
  void DrawSpan(int32_t Y, int32_t X, int32_t Length, int32_t Coverage) override {
    Spans++;
    EXPECT_GT(Length, 0);
    EXPECT_TRUE(Y >= 0 && Y < Height && X >= 0 && int64_t(X) + Length <= Width);
    TTrueTypeFontPolygonRasterizer::DrawSpan(Y, X, Length, Coverage);
  }
};

TEST(RasterizerAgreement, SubclassesReceiveTheLinesAndRuns) {
  std::mt19937 Random(13);
  TLineCounter Lines;
  TSpanCounter Spans;
  for (int32_t Case = 0; Case < 40; Case++) {
    TScene S{1 + int32_t(Random() % 60), 1 + int32_t(Random() % 60), int32_t(Case % 2), 1.0, 0, {}};
    S.Path = RandomPath(Random, 20, 70 * 256, S.Width * 128, S.Height * 128, 2, 32);
    const std::vector<uint8_t> Expected = Reference(S);
    ASSERT_EQ(Expected, Engine(Lines, S)) << Case;
    ASSERT_EQ(Expected, Engine(Spans, S)) << Case;
  }
  // The curves reached LineTo, and the runs DrawSpan.
  EXPECT_GT(Lines.Lines, 2000);
  EXPECT_GT(Spans.Spans, 500);
}

TEST(RasterizerAgreement, GameFontGlyphsGiveTheReferencesBytes) {
  const std::vector<uint8_t> Bytes = ReadTestFile(TestBinaryDir() / "assets" / "font1.ttf");
  TTrueTypeFont Font(Bytes.data(), Bytes.size());
  TTrueTypeFontPolygonRasterizer Rasterizer;
  TTrueTypeFontStrokeRasterizer Stroke(&Rasterizer);
  TTrueTypeFontGlyphBuffer Glyph;
  TTrueTypeFontPolygonBuffer Path;
  const std::string Text = "AgW@&%8ae\xC3\xA9\xC3\x9F";
  const struct {
    int32_t PixelsPerEm, Style;
    bool Hinting;
  } Sizes[] = {{9, 0, false}, {12, 0, true}, {24, 3, false}, {48, 4, false}, {128, 0, false}, {700, 0, false}};
  for (const auto& Size : Sizes) {
    Font.SetSize(-Size.PixelsPerEm);
    Font.StyleIndex = Size.Style;
    Font.Hinting = Size.Hinting;
    int32_t Position = 1;
    while (Position <= int32_t(Text.size())) {
      const int32_t Index = int32_t(Font.GetGlyphIndex(UTF8CodePointAt(Text, Position)));
      TTrueTypeFont::ResetGlyphBuffer(Glyph);
      Font.GetHintedGlyphOutline(Glyph, Index);
      TTrueTypeFont::ResetPolygonBuffer(Path);
      Font.BuildGlyphPolygon(Path, Glyph);
      int32_t X0, Y0, X1, Y1;
      TTrueTypeFont::GetPolygonBufferBounds(Path, X0, Y0, X1, Y1, 2, 32);
      const int32_t Left = (X0 >> 8) - 2, Top = (Y0 >> 8) - 2;
      TScene S{((X1 + 255) >> 8) - Left + 2, ((Y1 + 255) >> 8) - Top + 2, 0, 1.0, 0, {}};
      // The path's commands, moved as the glyph cache moves them.
      for (int32_t I = 0; I < Path.CountCommands; I++) {
        const TTrueTypeFontPolygonCommand& C = Path.Commands[size_t(I)];
        const int32_t DX = -Left * 256, DY = -Top * 256;
        if (C.CommandType == pctMoveTo) S.Path.push_back({'M', C.X + DX, C.Y + DY, 0, 0, 0, 0});
        if (C.CommandType == pctLineTo) S.Path.push_back({'L', C.X + DX, C.Y + DY, 0, 0, 0, 0});
        if (C.CommandType == pctQuadraticCurveTo)
          S.Path.push_back({'Q', C.X + DX, C.Y + DY, C.X2 + DX, C.Y2 + DY, 2, 32});
      }
      S.Path.push_back({'C', 0, 0, 0, 0, 0, 0});
      ASSERT_EQ(Reference(S), Engine(Rasterizer, S)) << Size.PixelsPerEm << " px, glyph " << Index;
      // DrawPolygon feeds the same path.
      std::vector<uint8_t> Drawn(size_t(S.Width) * size_t(S.Height), 0);
      Rasterizer.SetBitmap(Drawn.data());
      Rasterizer.SetSize(S.Width, S.Height);
      Rasterizer.SetFillRule(0);
      TTrueTypeFont::DrawPolygon(&Rasterizer, Path, -Left * 256, -Top * 256, 2, 32);
      Rasterizer.Render();
      ASSERT_EQ(Reference(S), Drawn) << Size.PixelsPerEm << " px, glyph " << Index << " through DrawPolygon";
    }
  }
}

}  // namespace

namespace {

// Walks of short lines: every step moves by one of a few spans that put the
// end in the same cell, just across one boundary or at its far edge (up to
// 511 of 1/256 pixel, the longest line that crosses one boundary), or onto
// a boundary exactly, so that lines within one cell, across a single column
// or row boundary and through cell corners all occur, in every direction.
// Long steps (up to 9000 across, 1100 down) reach the sizes where the
// divisions of the general steps stop using reciprocals (a divisor of 1024,
// a dividend of 2^21).
TPath ShortWalk(std::mt19937& Random, int32_t Steps, int32_t StartX, int32_t StartY) {
  const int32_t Spans[] = {0, 1, 2, 127, 255, 256, 257, 300, 510, 511, 512, 513};
  auto Span = [&]() {
    const int32_t S = Spans[Random() % (sizeof(Spans) / sizeof(Spans[0]))];
    return Random() % 2 == 0 ? S : -S;
  };
  int32_t X = StartX, Y = StartY;
  TPath Path{{'M', X, Y, 0, 0, 0, 0}};
  for (int32_t I = 0; I < Steps; I++) {
    const uint32_t Kind = Random() % 16;
    if (Kind == 0) {
      // Onto the corner of the current cell or one of its neighbours.
      X = ((X >> 8) + int32_t(Random() % 3) - 1) * 256;
      Y = ((Y >> 8) + int32_t(Random() % 3) - 1) * 256;
    } else if (Kind == 1) {
      X += int32_t(Random() % 18001) - 9000;
      Y += int32_t(Random() % 2201) - 1100;
    } else if (Kind == 2) {
      Path.push_back({'C', 0, 0, 0, 0, 0, 0});
      Path.push_back({'M', X, Y, 0, 0, 0, 0});
      continue;
    } else {
      X += Span();
      Y += Kind < 10 ? Span() : 0;
      if (Kind == 15) std::swap(X, Y);
    }
    Path.push_back({'L', X, Y, 0, 0, 0, 0});
  }
  return Path;
}

TEST(RasterizerAgreement, ShortLinesAcrossOneBoundaryGiveTheReferencesBytes) {
  std::mt19937 Random(14);
  TTrueTypeFontPolygonRasterizer Rasterizer;
  for (int32_t Case = 0; Case < 300; Case++) {
    TScene S{1 + int32_t(Random() % 24), 1 + int32_t(Random() % 24), int32_t(Case % 2), 1.0, 0, {}};
    // Walks start inside the bitmap, on its edges or beside them, so that
    // lines leave and enter its rows.
    const int32_t X = int32_t(Random() % uint32_t(S.Width * 256 + 1024)) - 512;
    const int32_t Y = int32_t(Random() % uint32_t(S.Height * 256 + 1024)) - 512;
    S.Path = ShortWalk(Random, 20 + int32_t(Random() % 200), X, Y);
    ASSERT_EQ(Reference(S), Engine(Rasterizer, S)) << "case " << Case;
  }
}

TEST(RasterizerAgreement, ShortLinesAcrossBandEdgesGiveTheReferencesBytes) {
  // 1000 columns: bands of 130 rows, so rows 129/130 and 259/260 are band
  // edges that walks around them cross one boundary at a time.
  std::mt19937 Random(15);
  TTrueTypeFontPolygonRasterizer Rasterizer;
  for (int32_t Case = 0; Case < 12; Case++) {
    TScene S{1000, 400, int32_t(Case % 2), 1.0, 0, {}};
    ASSERT_GT(int64_t(S.Width + 2) * S.Height, TTrueTypeFontPolygonRasterizer::MaxBufferCells);
    const int32_t Edge = (Case % 3 == 0 ? 130 : 260) * 256;
    for (int32_t Walk = 0; Walk < 20; Walk++) {
      const TPath Part =
          ShortWalk(Random, 100, 256 * int32_t(Random() % 1000), Edge + int32_t(Random() % 1025) - 512);
      S.Path.insert(S.Path.end(), Part.begin(), Part.end());
    }
    ASSERT_EQ(Reference(S), Engine(Rasterizer, S)) << "case " << Case;
  }
}

TEST(RasterizerAgreement, LinesWithoutAMoveStartFromTheLastPoint) {
  // After a render the pen keeps its point but no cell: a line drawn then,
  // with no move first, starts there, and its part before the first
  // boundary it crosses is dropped as the reference drops it.
  const struct {
    int32_t X0, Y0, X1, Y1, X2, Y2;
  } Cases[] = {
      {600, 600, 900, 700, 900, 1500},   // across a column boundary first
      {600, 600, 650, 900, 1500, 900},   // across a row boundary first
      {600, 600, 620, 650, 100, 1200},   // within the cell first
      {600, 600, 1400, 1400, 200, 1300}, // across several first
  };
  TTrueTypeFontPolygonRasterizer Rasterizer;
  for (const auto& C : Cases) {
    // The render closes the first contour, which ends the pen at its start.
    TScene First{8, 8, 0, 1.0, 0, {{'M', C.X0, C.Y0, 0, 0, 0, 0}, {'L', 1800, 300, 0, 0, 0, 0},
                                   {'L', 256, 1500, 0, 0, 0, 0}}};
    TScene Second{8, 8, 0, 1.0, 0, {{'L', C.X1, C.Y1, 0, 0, 0, 0}, {'L', C.X2, C.Y2, 0, 0, 0, 0},
                                    {'L', C.X0, C.Y0, 0, 0, 0, 0}}};
    // The reference starts anew for each render in the same way, so both
    // scenes are drawn by one rasterizer of each kind in turn.
    std::vector<uint8_t> Expected(64, 0), Got(64, 0);
    TTrueTypeReferenceRasterizer Reference;
    for (TScene* S : {&First, &Second}) {
      std::fill(Expected.begin(), Expected.end(), 0);
      Reference.Bitmap = Expected.data();
      Reference.SetSize(S->Width, S->Height);
      Feed(Reference, S->Path);
      Reference.Render();
      std::fill(Got.begin(), Got.end(), 0);
      Rasterizer.SetBitmap(Got.data());
      Rasterizer.SetSize(S->Width, S->Height);
      Feed(Rasterizer, S->Path);
      Rasterizer.Render();
    }
    EXPECT_NE(Expected, std::vector<uint8_t>(64, 0)) << C.X1 << ", " << C.Y1;
    EXPECT_EQ(Expected, Got) << C.X1 << ", " << C.Y1;
  }
}

}  // namespace

// A subclass that changes nothing: it takes the rasterizer's unbatched line
// steps and sends its runs through DrawSpan, so it draws what the plain one
// draws however the steps are interleaved.
class TUnbatched : public TTrueTypeFontPolygonRasterizer {};

TEST(RasterizerAgreement, WaitingLinesSurviveResetsAndSizeChangesMidPath) {
  // Random steps, with resets and size changes between them while lines
  // wait to be summed: the pen's point after them, and the cells summed
  // before a size change, are those of the lines drawn one by one.
  std::mt19937 Random(14);
  TTrueTypeFontPolygonRasterizer Plain;
  TUnbatched Unbatched;
  constexpr int32_t Side = 48;
  for (int32_t Case = 0; Case < 300; Case++) {
    std::vector<uint8_t> Expected(Side * Side, 0), Got(Side * Side, 0);
    Plain.SetBitmap(Got.data());
    Unbatched.SetBitmap(Expected.data());
    const int32_t Width = 8 + int32_t(Random() % 40), Height = 8 + int32_t(Random() % 40);
    Plain.SetSize(Width, Height);
    Unbatched.SetSize(Width, Height);
    auto Coordinate = [&] { return int32_t(Random() % (Side * 256 + 512)) - 256; };
    const int32_t Steps = 4 + int32_t(Random() % 120);
    for (int32_t Step = 0; Step < Steps; Step++) {
      const uint32_t Kind = Random() % 40;
      auto Both = [&](auto&& Do) {
        Do(static_cast<TTrueTypeFontPolygonRasterizer&>(Plain));
        Do(static_cast<TTrueTypeFontPolygonRasterizer&>(Unbatched));
      };
      if (Kind < 2) {
        Both([](TTrueTypeFontPolygonRasterizer& R) { R.Reset(); });
      } else if (Kind < 4) {
        const int32_t W = 8 + int32_t(Random() % 40), H = 8 + int32_t(Random() % 40);
        Both([&](TTrueTypeFontPolygonRasterizer& R) { R.SetSize(W, H); });
      } else if (Kind < 6) {
        const int32_t X = Coordinate(), Y = Coordinate();
        Both([&](TTrueTypeFontPolygonRasterizer& R) { R.MoveTo(X, Y); });
      } else if (Kind < 7) {
        Both([](TTrueTypeFontPolygonRasterizer& R) { R.Close(); });
      } else if (Kind < 8) {
        Both([](TTrueTypeFontPolygonRasterizer& R) { R.Render(); });
      } else if (Kind < 20) {
        // Short lines: most of them wait in a batch.
        const int32_t X = Plain.CurrentX + int32_t(Random() % 400) - 200;
        const int32_t Y = Plain.CurrentY + int32_t(Random() % 400) - 200;
        Both([&](TTrueTypeFontPolygonRasterizer& R) { R.LineTo(X, Y); });
      } else if (Kind < 30) {
        const int32_t X = Coordinate(), Y = Coordinate();
        Both([&](TTrueTypeFontPolygonRasterizer& R) { R.LineTo(X, Y); });
      } else {
        const int32_t CX = Coordinate(), CY = Coordinate(), X = Coordinate(), Y = Coordinate();
        Both([&](TTrueTypeFontPolygonRasterizer& R) { R.QuadraticCurveTo(CX, CY, X, Y, 2, 32); });
      }
    }
    Plain.Render();
    Unbatched.Render();
    ASSERT_EQ(Expected, Got) << "case " << Case;
  }
}
