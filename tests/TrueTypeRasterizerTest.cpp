// The polygon and stroke rasterizers on small hand-made paths.
#include "graphics/BrixTrueTypeFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

struct TBitmap {
  int32_t Width, Height;
  std::vector<uint8_t> Pixels;
  TBitmap(int32_t W, int32_t H, uint8_t Fill = 0) : Width(W), Height(H), Pixels(size_t(W) * size_t(H), Fill) {}
  uint8_t At(int32_t X, int32_t Y) const { return Pixels[size_t(Y) * size_t(Width) + size_t(X)]; }
};

void Attach(TTrueTypeFontRasterizer& Rasterizer, TBitmap& Bitmap) {
  Rasterizer.SetBitmap(Bitmap.Pixels.data());
  Rasterizer.SetSize(Bitmap.Width, Bitmap.Height);
}

void Polygon(TTrueTypeFontRasterizer& R, std::initializer_list<std::pair<int32_t, int32_t>> Points) {
  bool First = true;
  for (const auto& [X, Y] : Points) {
    if (First) {
      R.MoveTo(X, Y);
    } else {
      R.LineTo(X, Y);
    }
    First = false;
  }
}

// Records what reaches it, for the stroker's output and curve flattening.
class TRecorder : public TTrueTypeFontRasterizer {
public:
  struct TCall {
    char Kind;  // 'M', 'L', 'C' (close)
    int32_t X, Y;
    bool operator==(const TCall&) const = default;
  };
  std::vector<TCall> Calls;
  void MoveTo(int32_t X, int32_t Y) override {
    Calls.push_back({'M', X, Y});
    TTrueTypeFontRasterizer::MoveTo(X, Y);
  }
  void LineTo(int32_t X, int32_t Y) override {
    Calls.push_back({'L', X, Y});
    TTrueTypeFontRasterizer::LineTo(X, Y);
  }
  void Close() override { Calls.push_back({'C', 0, 0}); }
  int32_t Count(char Kind) const {
    int32_t N = 0;
    for (const TCall& Call : Calls) N += Call.Kind == Kind;
    return N;
  }
};

TEST(PolygonRasterizer, SquareCoversExactlyItsPixels) {
  TBitmap Bitmap(4, 4);
  TTrueTypeFontPolygonRasterizer R;
  Attach(R, Bitmap);
  Polygon(R, {{256, 256}, {768, 256}, {768, 768}, {256, 768}});
  R.Close();
  R.Render();
  for (int32_t Y = 0; Y < 4; Y++) {
    for (int32_t X = 0; X < 4; X++) {
      const bool Inside = X >= 1 && X <= 2 && Y >= 1 && Y <= 2;
      EXPECT_EQ(Inside ? 255 : 0, Bitmap.At(X, Y)) << X << "," << Y;
    }
  }
}

// Coverage is the exact area: a triangle over half of a 2x2 block and a
// square at a quarter-pixel offset.
TEST(PolygonRasterizer, PartialCoverageIsTheCoveredArea) {
  TBitmap Bitmap(4, 4);
  TTrueTypeFontPolygonRasterizer R;
  Attach(R, Bitmap);
  Polygon(R, {{0, 0}, {512, 0}, {0, 512}});
  R.Render();
  EXPECT_EQ(255, Bitmap.At(0, 0));
  EXPECT_NEAR(128, Bitmap.At(1, 0), 1);
  EXPECT_NEAR(128, Bitmap.At(0, 1), 1);
  EXPECT_EQ(0, Bitmap.At(1, 1));

  TBitmap Shifted(4, 4);
  Attach(R, Shifted);
  Polygon(R, {{64, 64}, {320, 64}, {320, 320}, {64, 320}});
  R.Render();
  EXPECT_NEAR(255 * 9 / 16, Shifted.At(0, 0), 1);
  EXPECT_NEAR(255 * 3 / 16, Shifted.At(1, 0), 1);
  EXPECT_NEAR(255 * 3 / 16, Shifted.At(0, 1), 1);
  EXPECT_NEAR(255 * 1 / 16, Shifted.At(1, 1), 1);
}

// A contour left open is closed with a straight line back to its start,
// whether the next MoveTo or Render ends it.
TEST(PolygonRasterizer, OpenContoursAreClosed) {
  TBitmap Closed(8, 8), OpenThenMove(8, 8), OpenThenRender(8, 8);
  TTrueTypeFontPolygonRasterizer R;
  Attach(R, Closed);
  Polygon(R, {{100, 100}, {1900, 300}, {700, 1800}, {100, 100}});
  R.MoveTo(1800, 1800);
  R.LineTo(2000, 1800);
  R.LineTo(2000, 2000);
  R.Render();
  Attach(R, OpenThenMove);
  Polygon(R, {{100, 100}, {1900, 300}, {700, 1800}});
  R.MoveTo(1800, 1800);
  R.LineTo(2000, 1800);
  R.LineTo(2000, 2000);
  R.Render();
  EXPECT_EQ(Closed.Pixels, OpenThenMove.Pixels);

  TBitmap TriangleOnly(8, 8);
  Attach(R, TriangleOnly);
  Polygon(R, {{100, 100}, {1900, 300}, {700, 1800}, {100, 100}});
  R.Close();
  R.Render();
  Attach(R, OpenThenRender);
  Polygon(R, {{100, 100}, {1900, 300}, {700, 1800}});
  R.Render();
  EXPECT_EQ(TriangleOnly.Pixels, OpenThenRender.Pixels);
  EXPECT_GT(TriangleOnly.At(3, 3), 200);
}

// Contours that share no pixel render together exactly as each alone: the
// last cell of a contour is counted once, however the next one starts.
TEST(PolygonRasterizer, DisjointContoursDoNotDisturbEachOther) {
  std::mt19937 Random(3);
  for (int Round = 0; Round < 50; Round++) {
    auto Coordinate = [&](int32_t Low) { return Low + int32_t(Random() % 1000); };
    const int32_t A[3][2] = {{Coordinate(0), Coordinate(0)}, {Coordinate(0), Coordinate(0)}, {Coordinate(0), Coordinate(0)}};
    const int32_t B[3][2] = {{Coordinate(1300), Coordinate(0)}, {Coordinate(1300), Coordinate(0)}, {Coordinate(1300), Coordinate(0)}};
    TBitmap Together(10, 5), First(10, 5), Second(10, 5);
    TTrueTypeFontPolygonRasterizer R;
    auto Draw = [&](const int32_t (&T)[3][2]) {
      R.MoveTo(T[0][0], T[0][1]);
      R.LineTo(T[1][0], T[1][1]);
      R.LineTo(T[2][0], T[2][1]);
    };
    Attach(R, Together);
    Draw(A);
    Draw(B);
    R.Render();
    Attach(R, First);
    Draw(A);
    R.Render();
    Attach(R, Second);
    Draw(B);
    R.Render();
    for (size_t I = 0; I < Together.Pixels.size(); I++) {
      ASSERT_EQ(std::max(First.Pixels[I], Second.Pixels[I]), Together.Pixels[I]) << "round " << Round << " pixel " << I;
    }
  }
}

TEST(PolygonRasterizer, FillRules) {
  struct {
    int32_t FillRule;
    bool SecondReversed;
    uint8_t Overlap, Single;
  } Cases[] = {
      {0, false, 255, 255},  // same direction, non-zero: still full
      {1, false, 0, 255},    // same direction, even-odd: cancels
      {0, true, 0, 255},     // opposite direction: a hole either way
      {1, true, 0, 255},
  };
  for (const auto& Case : Cases) {
    TBitmap Bitmap(6, 2);
    TTrueTypeFontPolygonRasterizer R;
    Attach(R, Bitmap);
    R.SetFillRule(Case.FillRule);
    Polygon(R, {{0, 0}, {1024, 0}, {1024, 512}, {0, 512}});
    if (Case.SecondReversed) {
      Polygon(R, {{512, 0}, {512, 512}, {1536, 512}, {1536, 0}});
    } else {
      Polygon(R, {{512, 0}, {1536, 0}, {1536, 512}, {512, 512}});
    }
    R.Render();
    EXPECT_EQ(Case.Single, Bitmap.At(0, 0)) << Case.FillRule << Case.SecondReversed;
    EXPECT_EQ(Case.Overlap, Bitmap.At(2, 0)) << Case.FillRule << Case.SecondReversed;
    EXPECT_EQ(Case.Overlap, Bitmap.At(3, 1)) << Case.FillRule << Case.SecondReversed;
    EXPECT_EQ(Case.Single, Bitmap.At(5, 1)) << Case.FillRule << Case.SecondReversed;
  }
}

TEST(PolygonRasterizer, PartsOutsideTheBitmapAreDropped) {
  // A square from (-2, -2) to (6, 2) pixels in a 4x4 bitmap: the rows above
  // and the columns left and right are cut, rows 0 and 1 stay full.
  TBitmap Bitmap(4, 4);
  TTrueTypeFontPolygonRasterizer R;
  Attach(R, Bitmap);
  Polygon(R, {{-512, -512}, {1536, -512}, {1536, 512}, {-512, 512}});
  R.Render();
  for (int32_t X = 0; X < 4; X++) {
    EXPECT_EQ(255, Bitmap.At(X, 0));
    EXPECT_EQ(255, Bitmap.At(X, 1));
    EXPECT_EQ(0, Bitmap.At(X, 2));
  }
  // Paths wholly outside leave the bitmap untouched, in every direction and
  // with coordinates near the 32-bit limits.
  TBitmap Marked(4, 4, 7);
  Attach(R, Marked);
  Polygon(R, {{-5000, 0}, {-300, 0}, {-300, 1000}});
  Polygon(R, {{5000, 0}, {9000, 0}, {9000, 1000}});
  Polygon(R, {{0, -5000}, {1000, -5000}, {1000, -300}});
  Polygon(R, {{0, 1025}, {1000, 1025}, {1000, 9000}});
  Polygon(R, {{-2147483000, -2147483000}, {2147483000, -2147483000}, {2147483000, -2147000000}});
  R.Render();
  for (uint8_t Pixel : Marked.Pixels) EXPECT_EQ(7, Pixel);
}

TEST(PolygonRasterizer, RenderingTwiceKeepsTheMaximum) {
  TBitmap Bitmap(4, 1);
  TTrueTypeFontPolygonRasterizer R;
  Attach(R, Bitmap);
  Polygon(R, {{0, 0}, {128, 0}, {128, 256}, {0, 256}});  // half of pixel 0
  R.Render();
  Polygon(R, {{0, 0}, {64, 0}, {64, 256}, {0, 256}});  // a quarter: lower
  Polygon(R, {{256, 0}, {512, 0}, {512, 256}, {256, 256}});  // all of pixel 1
  R.Render();
  EXPECT_NEAR(128, Bitmap.At(0, 0), 1);
  EXPECT_EQ(255, Bitmap.At(1, 0));
  R.Clear();
  for (uint8_t Pixel : Bitmap.Pixels) EXPECT_EQ(0, Pixel);
}

TEST(PolygonRasterizer, GammaShapesCoverage) {
  TTrueTypeFontPolygonRasterizer R;
  EXPECT_EQ(1.0, R.Gamma);
  EXPECT_EQ(0, R.GammaTable[0]);
  EXPECT_EQ(255, R.GammaTable[255]);
  R.SetGamma(2.0);
  EXPECT_EQ(64, R.GammaTable[128]);  // (128/255)^2 * 255 = 64.25, truncated
  EXPECT_EQ(253, R.GammaTable[254]);  // 253.0039
  EXPECT_EQ(0, R.GammaTable[1]);
  TBitmap Bitmap(2, 1);
  Attach(R, Bitmap);
  R.SetGamma(1e-9);
  EXPECT_TRUE(R.GammaZero);
  Polygon(R, {{0, 0}, {8, 0}, {8, 256}, {0, 256}});  // 1/32 of pixel 0
  R.Render();
  EXPECT_EQ(255, Bitmap.At(0, 0));
  EXPECT_EQ(0, Bitmap.At(1, 0));
}

TEST(Rasterizer, FlatCurveBecomesTwoLines) {
  TRecorder R;
  R.MoveTo(0, 0);
  R.QuadraticCurveTo(512, 256, 1024, 512, 2, 32);  // control point on the chord
  const std::vector<TRecorder::TCall> Expected = {{'M', 0, 0}, {'L', 512, 256}, {'L', 1024, 512}};
  EXPECT_EQ(Expected, R.Calls);
}

TEST(Rasterizer, CurvesAreFlattenedWithinTheTolerance) {
  // A curve from (0, 0) over (1024, 2048) to (2048, 0): every emitted point
  // lies on the curve, the polyline's points come in order along it, and a
  // tighter tolerance gives more of them.
  int32_t Previous = 0;
  for (int32_t Tolerance : {64, 16, 2}) {
    TRecorder R;
    R.MoveTo(0, 0);
    R.QuadraticCurveTo(1024, 2048, 2048, 0, Tolerance, 32);
    ASSERT_EQ(TRecorder::TCall({'L', 2048, 0}), R.Calls.back());
    int32_t LastX = 0;
    for (size_t I = 1; I < R.Calls.size(); I++) {
      const double T = R.Calls[I].X / 2048.0;
      EXPECT_NEAR(2.0 * T * (1.0 - T) * 2048.0, R.Calls[I].Y, 2.0);
      EXPECT_GT(R.Calls[I].X, LastX);
      LastX = R.Calls[I].X;
    }
    EXPECT_GT(static_cast<int32_t>(R.Calls.size()), Previous);
    Previous = static_cast<int32_t>(R.Calls.size());
  }
  // MaxLevel bounds the subdivision however tight the tolerance.
  TRecorder Bounded;
  Bounded.MoveTo(0, 0);
  Bounded.QuadraticCurveTo(1 << 28, 1 << 28, 0, 1 << 29, 0, 3);
  EXPECT_EQ(1 + 16 + 1, static_cast<int32_t>(Bounded.Calls.size()));
}

TEST(IntSqrt, FollowsTheSquareRoot) {
  const uint32_t Exact[][2] = {{0, 0}, {1, 1}, {4, 2}, {1023, 31}, {1024, 32}, {65536, 256}, {1048576, 1024}};
  for (const auto& Case : Exact) EXPECT_EQ(Case[1], IntSqrt(Case[0])) << Case[0];
  std::mt19937 Random(5);
  for (int I = 0; I < 100000; I++) {
    const uint32_t N = Random() >> (Random() % 32);
    const double Root = std::sqrt(double(N));
    // The table keeps 10 significant bits of the argument.
    EXPECT_NEAR(Root, IntSqrt(N), Root / 512.0 + 1.0) << N;
  }
}

TEST(StrokeRasterizer, OpenLineGivesOneBandOutline) {
  TRecorder Target;
  TTrueTypeFontStrokeRasterizer Stroke(&Target);
  Stroke.MoveTo(0, 640);
  Stroke.LineTo(1024, 640);
  Stroke.Close();
  const std::vector<TRecorder::TCall> Expected = {{'M', 0, 768},   {'L', 0, 512}, {'L', 1024, 512},
                                                  {'L', 1024, 768}, {'L', 0, 768}, {'C', 0, 0}};
  EXPECT_EQ(Expected, Target.Calls);

  TBitmap Bitmap(6, 4);
  TTrueTypeFontPolygonRasterizer Polygon;
  TTrueTypeFontStrokeRasterizer Stroker(&Polygon);
  Attach(Stroker, Bitmap);
  EXPECT_EQ(6, Stroker.GetWidth());
  EXPECT_EQ(Bitmap.Pixels.data(), Stroker.GetBitmap());
  Stroker.MoveTo(0, 640);
  Stroker.LineTo(1024, 640);
  Stroker.Close();
  Stroker.Render();
  for (int32_t Y = 0; Y < 4; Y++) {
    for (int32_t X = 0; X < 6; X++) {
      EXPECT_EQ(Y == 2 && X < 4 ? 255 : 0, Bitmap.At(X, Y)) << X << "," << Y;
    }
  }
}

TEST(StrokeRasterizer, ClosedSquareGivesARing) {
  TRecorder Target;
  TTrueTypeFontStrokeRasterizer Recorded(&Target);
  Recorded.LineWidth = 2.0;
  Polygon(Recorded, {{512, 512}, {2048, 512}, {2048, 2048}, {512, 2048}, {512, 512}});
  Recorded.Close();
  EXPECT_EQ(2, Target.Count('M'));

  TBitmap Bitmap(12, 12);
  TTrueTypeFontPolygonRasterizer Fill;
  TTrueTypeFontStrokeRasterizer Stroke(&Fill);
  Stroke.LineWidth = 2.0;
  Attach(Stroke, Bitmap);
  Polygon(Stroke, {{512, 512}, {2048, 512}, {2048, 2048}, {512, 2048}, {512, 512}});
  Stroke.Close();
  Stroke.Render();
  // The band runs one pixel to each side of the path: pixels 1..8 of rows
  // 1 and 8 and of columns 1 and 8; the inside (3..6) and the outside stay
  // empty. The bevels cut the four outer corner pixels in half.
  for (int32_t Y = 0; Y < 12; Y++) {
    for (int32_t X = 0; X < 12; X++) {
      const bool InOuter = X >= 1 && X <= 8 && Y >= 1 && Y <= 8;
      const bool InInner = X >= 3 && X <= 6 && Y >= 3 && Y <= 6;
      const bool Corner = (X == 1 || X == 8) && (Y == 1 || Y == 8);
      EXPECT_NEAR(Corner ? 128 : (InOuter && !InInner ? 255 : 0), Bitmap.At(X, Y), 1) << X << "," << Y;
    }
  }
}

TEST(StrokeRasterizer, DegeneratePathsFillNothing) {
  struct {
    const char* Name;
    double Width;
    std::vector<std::pair<int32_t, int32_t>> Points;
  } Cases[] = {
      {"single point", 1.0, {{512, 512}}},
      {"two equal points", 1.0, {{512, 512}, {512, 512}}},
      {"repeated points on a line", 1.0, {{256, 512}, {256, 512}, {256, 512}}},
      {"zero width", 0.0, {{256, 512}, {1024, 512}, {1024, 1024}}},
  };
  for (const auto& Case : Cases) {
    TBitmap Bitmap(8, 8);
    TTrueTypeFontPolygonRasterizer Fill;
    TTrueTypeFontStrokeRasterizer Stroke(&Fill);
    Stroke.LineWidth = Case.Width;
    Attach(Stroke, Bitmap);
    bool First = true;
    for (const auto& [X, Y] : Case.Points) {
      if (First) {
        Stroke.MoveTo(X, Y);
      } else {
        Stroke.LineTo(X, Y);
      }
      First = false;
    }
    Stroke.Close();
    Stroke.Render();
    for (uint8_t Pixel : Bitmap.Pixels) ASSERT_EQ(0, Pixel) << Case.Name;
  }
}

// Caps and joins of an L-shaped open path (right, then down), width 2 px.
TEST(StrokeRasterizer, CapsAndJoins) {
  auto Stroke = [](int32_t Cap, int32_t Join) {
    TRecorder Target;
    TTrueTypeFontStrokeRasterizer S(&Target);
    S.LineWidth = 2.0;
    S.LineCap = Cap;
    S.LineJoin = Join;
    Polygon(S, {{1024, 1024}, {3072, 1024}, {3072, 3072}});
    S.Close();
    return Target.Calls;
  };
  auto Has = [](const std::vector<TRecorder::TCall>& Calls, int32_t X, int32_t Y) {
    for (const auto& Call : Calls) {
      if (Call.Kind != 'C' && Call.X == X && Call.Y == Y) return true;
    }
    return false;
  };
  // The outer corner of the turn is (3328, 768): miters reach it, a bevel
  // cuts it off, a round join stays on the circle around (3072, 1024).
  EXPECT_FALSE(Has(Stroke(0, 0), 3328, 768));
  EXPECT_TRUE(Has(Stroke(0, 2), 3328, 768));
  EXPECT_TRUE(Has(Stroke(0, 3), 3328, 768));
  EXPECT_TRUE(Has(Stroke(0, 4), 3328, 768));
  const auto Round = Stroke(0, 1);
  EXPECT_FALSE(Has(Round, 3328, 768));
  int32_t OnArc = 0;
  for (const auto& Call : Round) {
    if (Call.Kind == 'C' || Call.X <= 3072 || Call.Y >= 1024) continue;
    OnArc++;
    EXPECT_NEAR(256.0, std::hypot(Call.X - 3072.0, Call.Y - 1024.0), 2.0);
  }
  EXPECT_GE(OnArc, 1);
  // Butt caps end at the end points; square caps reach half a width beyond;
  // round caps bulge half a width beyond at the middle.
  EXPECT_TRUE(Has(Stroke(0, 0), 1024, 768));
  EXPECT_TRUE(Has(Stroke(1, 0), 768, 768));
  EXPECT_TRUE(Has(Stroke(1, 0), 768, 1280));
  int32_t Bulge = 0;
  for (const auto& Call : Stroke(2, 0)) {
    if (Call.Kind == 'C' || Call.X >= 1024) continue;
    Bulge++;
    EXPECT_NEAR(256.0, std::hypot(Call.X - 1024.0, Call.Y - 1024.0), 2.0);
  }
  EXPECT_GE(Bulge, 2);
}

TEST(StrokeRasterizer, DashesCutTheLineIntoPieces) {
  TRecorder Target;
  TTrueTypeFontStrokeRasterizer S(&Target);
  S.DashPattern = "xx  ";
  S.DashUnit = 64.0;
  S.MoveTo(0, 640);
  S.LineTo(1024, 640);
  S.Close();
  // Dashes over steps 0..127, 256..383, 512..639 and 768..895; the last
  // step (1024) begins a dash of a single point, which draws nothing.
  ASSERT_EQ(4, Target.Count('M'));
  int32_t Dash = 0;
  int32_t MinX = 0, MaxX = 0;
  auto Check = [&]() {
    EXPECT_EQ(256 * Dash, MinX);
    EXPECT_EQ(256 * Dash + 127, MaxX);
    Dash++;
  };
  bool Started = false;
  for (const auto& Call : Target.Calls) {
    if (Call.Kind == 'M') {
      if (Started) Check();
      Started = true;
      MinX = MaxX = Call.X;
    } else if (Call.Kind == 'L') {
      MinX = std::min(MinX, Call.X);
      MaxX = std::max(MaxX, Call.X);
    }
  }
  Check();
}

}  // namespace
