// Glyph coverage of the whole pipeline (outline, path, polygon rasterizer)
// against FreeType's unhinted rendering of the same font, and stroked outlines
// against FreeType's stroker.
#include "graphics/BrixTrueTypeFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_BITMAP_H
#include FT_STROKER_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "tests/TestSupport.h"

namespace {

const std::vector<uint8_t>& GameFontBytes() {
  static const std::vector<uint8_t> Bytes = ReadTestFile(TestBinaryDir() / "assets" / "font1.ttf");
  return Bytes;
}

// One glyph rendered both ways into bitmaps of the same place and size.
struct TGlyphImages {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Ours, Reference;
  std::vector<uint8_t> Large;  // the reference at Supersample times the size
};

class Renderer {
public:
  Renderer() : Font(GameFontBytes().data(), GameFontBytes().size()), Stroker(&Polygon) {
    if (FT_Init_FreeType(&Library) != 0) throw std::runtime_error("FT_Init_FreeType");
    if (FT_New_Memory_Face(Library, GameFontBytes().data(), static_cast<FT_Long>(GameFontBytes().size()), 0,
                           &Face) != 0) {
      throw std::runtime_error("FT_New_Memory_Face");
    }
    FT_Stroker_New(Library, &FreeTypeStroker);
  }
  ~Renderer() {
    FT_Stroker_Done(FreeTypeStroker);
    FT_Done_Face(Face);
    FT_Done_FreeType(Library);
  }

  // Renders Glyph at PixelsPerEm; with StrokeWidth > 0 the outline is stroked
  // with that width (pixels), butt caps and bevel joins, instead of filled.
  // FreeType renders at Supersample times the size into a bitmap that many
  // times larger, which is then averaged down box by box.
  bool Render(int32_t Glyph, int32_t PixelsPerEm, double StrokeWidth, TGlyphImages& Images, int32_t Supersample = 1) {
    Font.SetSize(-PixelsPerEm);
    TTrueTypeFont::ResetGlyphBuffer(GlyphBuffer);
    Font.GetHintedGlyphOutline(GlyphBuffer, Glyph);
    if (GlyphBuffer.CountPoints == 0) return false;
    TTrueTypeFont::ResetPolygonBuffer(PolygonBuffer);
    Font.BuildGlyphPolygon(PolygonBuffer, GlyphBuffer);
    int32_t X0, Y0, X1, Y1;
    TTrueTypeFont::GetPolygonBufferBounds(PolygonBuffer, X0, Y0, X1, Y1, 2, 32);
    const int32_t Margin = static_cast<int32_t>(std::ceil(StrokeWidth)) + 1;
    const int32_t Left = (X0 >> 8) - Margin, Top = (Y0 >> 8) - Margin;
    Images.Width = ((X1 + 255) >> 8) - Left + Margin;
    Images.Height = ((Y1 + 255) >> 8) - Top + Margin;
    const size_t Pixels = static_cast<size_t>(Images.Width) * static_cast<size_t>(Images.Height);
    Images.Ours.assign(Pixels, 0);
    Images.Reference.assign(Pixels, 0);

    Polygon.SetBitmap(Images.Ours.data());
    Polygon.SetSize(Images.Width, Images.Height);
    TTrueTypeFontRasterizer* Target = &Polygon;
    if (StrokeWidth > 0.0) {
      Stroker.LineWidth = StrokeWidth;
      Target = &Stroker;
    }
    TTrueTypeFont::DrawPolygon(Target, PolygonBuffer, -Left * 256, -Top * 256, 2, 32);
    Target->Render();

    const int32_t S = Supersample;
    FT_Set_Pixel_Sizes(Face, 0, static_cast<FT_UInt>(PixelsPerEm * S));
    if (FT_Load_Glyph(Face, static_cast<FT_UInt>(Glyph), FT_LOAD_NO_HINTING) != 0) return false;
    FT_Outline* Outline = &Face->glyph->outline;
    if (Outline->n_points != GlyphBuffer.CountPoints || Outline->n_contours != GlyphBuffer.CountIndices) return false;
    // FreeType places a glyph by its own origin rule and never rounds
    // component offsets when unhinted (see the font test, which checks the
    // unscaled points and offsets). Each contour of FreeType's outline is
    // moved so that its first point lies on ours; every other point keeps
    // FreeType's own scaling.
    int32_t First = 0;
    for (int32_t Contour = 0; Contour < Outline->n_contours; Contour++) {
      const int32_t Last = Outline->contours[Contour];
      const FT_Pos DX = Outline->points[First].x - S * GlyphBuffer.Points[static_cast<size_t>(First)].X;
      const FT_Pos DY = Outline->points[First].y - S * GlyphBuffer.Points[static_cast<size_t>(First)].Y;
      if (std::abs(DX) > 64 * S || std::abs(DY) > 64 * S) return false;
      for (int32_t I = First; I <= Last; I++) {
        Outline->points[I].x -= DX;
        Outline->points[I].y -= DY;
      }
      First = Last + 1;
    }
    FT_Glyph Stroked = nullptr;
    if (StrokeWidth > 0.0) {
      FT_Get_Glyph(Face->glyph, &Stroked);
      FT_Stroker_Set(FreeTypeStroker, static_cast<FT_Fixed>(std::lround(StrokeWidth * 32.0 * S)),
                     FT_STROKER_LINECAP_BUTT, FT_STROKER_LINEJOIN_BEVEL, 0);
      FT_Glyph_Stroke(&Stroked, FreeTypeStroker, 1);
      Outline = &reinterpret_cast<FT_OutlineGlyph>(Stroked)->outline;
    }
    // Into our bitmap: its column 0 is pixel Left, its row 0 pixel row Top
    // counted down from the font's top line.
    const FT_Pos Top26 = Font.Scale(Font.YMax);
    FT_Outline_Translate(Outline, S * (-64 * Left), S * (64 * Images.Height - Top26 + 64 * Top));
    const int32_t LargeWidth = Images.Width * S, LargeHeight = Images.Height * S;
    Images.Large.assign(static_cast<size_t>(LargeWidth) * static_cast<size_t>(LargeHeight), 0);
    FT_Bitmap Bitmap;
    FT_Bitmap_Init(&Bitmap);
    Bitmap.rows = static_cast<unsigned>(LargeHeight);
    Bitmap.width = static_cast<unsigned>(LargeWidth);
    Bitmap.pitch = LargeWidth;
    Bitmap.buffer = Images.Large.data();
    Bitmap.num_grays = 256;
    Bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    const bool Rendered = FT_Outline_Get_Bitmap(Library, Outline, &Bitmap) == 0;
    if (Stroked) FT_Done_Glyph(Stroked);
    for (int32_t Y = 0; Y < Images.Height; Y++) {
      for (int32_t X = 0; X < Images.Width; X++) {
        int32_t Sum = 0;
        for (int32_t J = 0; J < S; J++) {
          const uint8_t* Row = &Images.Large[static_cast<size_t>((Y * S + J) * LargeWidth + X * S)];
          for (int32_t I = 0; I < S; I++) Sum += Row[I];
        }
        Images.Reference[static_cast<size_t>(Y * Images.Width + X)] =
            static_cast<uint8_t>((Sum + S * S / 2) / (S * S));
      }
    }
    return Rendered;
  }

  TTrueTypeFont Font;
  TTrueTypeFontPolygonRasterizer Polygon;
  TTrueTypeFontStrokeRasterizer Stroker;
  TTrueTypeFontGlyphBuffer GlyphBuffer;
  TTrueTypeFontPolygonBuffer PolygonBuffer;
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
  FT_Stroker FreeTypeStroker = nullptr;
};

struct TAgreement {
  uint64_t Inked = 0;   // pixels that either side covers
  uint64_t Agreed = 0;  // of those, pixels within the tolerance
  double Worst = 1.0;   // the lowest share of a single glyph
  int32_t WorstGlyph = -1;
  double Share() const { return Inked ? double(Agreed) / double(Inked) : 1.0; }
};

void Compare(const TGlyphImages& Images, int32_t Glyph, int32_t Tolerance, TAgreement& Agreement) {
  uint64_t Inked = 0, Agreed = 0;
  for (size_t I = 0; I < Images.Ours.size(); I++) {
    if (Images.Ours[I] == 0 && Images.Reference[I] == 0) continue;
    Inked++;
    Agreed += std::abs(int(Images.Ours[I]) - int(Images.Reference[I])) <= Tolerance;
  }
  Agreement.Inked += Inked;
  Agreement.Agreed += Agreed;
  const double Share = Inked ? double(Agreed) / double(Inked) : 1.0;
  if (Share < Agreement.Worst) {
    Agreement.Worst = Share;
    Agreement.WorstGlyph = Glyph;
  }
}

struct TFilledCase {
  int32_t PixelsPerEm;
  int32_t Supersample;  // of the exact reference
  int32_t GlyphStep;    // every glyph, or every n-th for the large sizes
};

class FilledCoverage : public ::testing::TestWithParam<TFilledCase> {};

// Unhinted coverage against FreeType. FreeType's own renderer flattens curves
// coarsely (its edges stray by up to about 1/8 pixel), so the exact reference
// is FreeType's rendering of the same unhinted glyph at 16, 8 or 4 times the
// size, averaged down: at least 99% of inked pixels (covered on either side)
// within 8 of 255 levels. FreeType's direct rendering at the size itself is
// compared too: ours must lie closer to the exact coverage than it does.
TEST_P(FilledCoverage, AgreesWithFreeTypeUnhinted) {
  const TFilledCase Case = GetParam();
  Renderer R;
  TAgreement Exact, Direct, DirectToExact;
  TGlyphImages Images, DirectImages;
  int32_t Rendered = 0;
  for (int32_t Glyph = 0; Glyph < R.Font.GlyphCount(); Glyph += Case.GlyphStep) {
    if (!R.Render(Glyph, Case.PixelsPerEm, 0.0, Images, Case.Supersample)) continue;
    if (!R.Render(Glyph, Case.PixelsPerEm, 0.0, DirectImages, 1)) continue;
    Rendered++;
    Compare(Images, Glyph, 8, Exact);
    Compare(DirectImages, Glyph, 8, Direct);
    TGlyphImages FreeTypeOnly{Images.Width, Images.Height, DirectImages.Reference, Images.Reference, {}};
    Compare(FreeTypeOnly, Glyph, 8, DirectToExact);
  }
  std::printf(
      "%d px/em, %d glyphs, inked pixels within 8 levels: %.4f%% of %llu against FreeType x%d (worst glyph %d at "
      "%.2f%%); %.4f%% against FreeType direct, whose own agreement with FreeType x%d is %.4f%%\n",
      Case.PixelsPerEm, Rendered, 100.0 * Exact.Share(), static_cast<unsigned long long>(Exact.Inked),
      Case.Supersample, Exact.WorstGlyph, 100.0 * Exact.Worst, 100.0 * Direct.Share(), Case.Supersample,
      100.0 * DirectToExact.Share());
  EXPECT_GT(Rendered, 500);
  EXPECT_GE(Exact.Share(), 0.99);
  EXPECT_GT(Exact.Share(), DirectToExact.Share());
}

INSTANTIATE_TEST_SUITE_P(Sizes, FilledCoverage,
                         ::testing::Values(TFilledCase{12, 16, 3}, TFilledCase{24, 16, 3}, TFilledCase{48, 8, 7},
                                           TFilledCase{128, 4, 11}));

// Stroked outlines: the two strokers offset and join differently (ours
// bevels the inner side too and flattens curves before offsetting), so the
// bar is lower: 98% of inked pixels within 32 of 255 levels.
class StrokedCoverage : public ::testing::TestWithParam<std::pair<int32_t, double>> {};

TEST_P(StrokedCoverage, ComparesWithFreeTypeStroker) {
  const auto [PixelsPerEm, Width] = GetParam();
  Renderer R;
  TAgreement Agreement;
  TGlyphImages Images;
  int32_t Rendered = 0;
  for (int32_t Glyph = 0; Glyph < R.Font.GlyphCount(); Glyph += 7) {
    if (!R.Render(Glyph, PixelsPerEm, Width, Images)) continue;
    Rendered++;
    Compare(Images, Glyph, 32, Agreement);
  }
  std::printf("%d px/em, width %.1f: %d glyphs, %.4f%% of %llu inked pixels within 32 levels; worst glyph %d at %.2f%%\n",
              PixelsPerEm, Width, Rendered, 100.0 * Agreement.Share(),
              static_cast<unsigned long long>(Agreement.Inked), Agreement.WorstGlyph, 100.0 * Agreement.Worst);
  EXPECT_GT(Rendered, 500);
  EXPECT_GE(Agreement.Share(), 0.98);
}

INSTANTIATE_TEST_SUITE_P(SizesAndWidths, StrokedCoverage,
                         ::testing::Values(std::make_pair(24, 1.0), std::make_pair(48, 2.0),
                                           std::make_pair(128, 3.0)));

}  // namespace
