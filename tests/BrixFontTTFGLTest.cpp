// The glyph-cache font on a real GL context (Mesa under this test's own
// Xvfb): the game's texts drawn through a sprite batch against a CPU
// composite of the glyph pages placed where FreeType's metrics put each
// glyph, what the page textures hold after partial updates, and a redraw
// after Unload and Upload without rasterising again.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "framework/OpenGLBinding.h"
#include "framework/UTF8Utils.h"
#include "graphics/BrixFontTTF.h"
#include "graphics/BrixFrameBuffer.h"
#include "graphics/BrixSpriteBatch.h"
#include "tests/GLCanvasSupport.h"
#include "tests/GLTestContext.h"
#include "tests/TestSupport.h"

namespace {

const bool ContextInstalled = InstallGLTestContext();

constexpr int32_t CanvasWidth = 1280;
constexpr int32_t CanvasHeight = 720;
constexpr uint8_t Background[4] = {40, 60, 90, 255};
// Largest channel difference allowed between the GPU frame and the CPU
// composite: the GPU's bilinear weights are 8-bit, and one rounding step of
// the blend.
constexpr int Tolerance = 3;

const std::vector<uint8_t>& GameFontBytes() {
  static const std::vector<uint8_t> Bytes = ReadTestFile(TestBinaryDir() / "assets" / "font1.ttf");
  return Bytes;
}

TImage ClearFrame() { return FilledImage(CanvasWidth, CanvasHeight, Background); }

// The pixels of a frame that differ from the background.
size_t ChangedPixels(const TImage& Frame) {
  size_t Changed = 0;
  for (int32_t y = 0; y < Frame.Height; ++y)
    for (int32_t x = 0; x < Frame.Width; ++x) Changed += std::memcmp(Frame.At(x, y), Background, 4) != 0;
  return Changed;
}

std::unique_ptr<TFontTTF> LoadGameFont() {
  return std::make_unique<TFontTTF>(new TMemoryStream(GameFontBytes()), true, 1.0, 96, false, 3, 1, 0x409, 0);
}

// Every partial texture update, as (x, y, width, height).
std::vector<std::array<GLint, 4>> SubImages;
decltype(glTexSubImage2D) RealTexSubImage2D = nullptr;
void GLAPIENTRY RecordTexSubImage2D(GLenum Target, GLint Level, GLint X, GLint Y, GLsizei Width, GLsizei Height,
                                    GLenum Format, GLenum Type, const void* Pixels) {
  SubImages.push_back({X, Y, Width, Height});
  RealTexSubImage2D(Target, Level, X, Y, Width, Height, Format, Type, Pixels);
}

class TSubImageRecorder {
public:
  TSubImageRecorder() : Guard((RealTexSubImage2D = glTexSubImage2D, glTexSubImage2D), RecordTexSubImage2D) {
    SubImages.clear();
  }

private:
  TEntryGuard<decltype(glTexSubImage2D)> Guard;
};

// Where each glyph of a text goes, from FreeType's advances and kerning (font
// units) and the hmtx side bearing of the first glyph.
class TLayout {
public:
  TLayout() {
    if (FT_Init_FreeType(&Library) != 0) throw std::runtime_error("FT_Init_FreeType");
    if (FT_New_Memory_Face(Library, GameFontBytes().data(), FT_Long(GameFontBytes().size()), 0, &Face) != 0)
      throw std::runtime_error("FT_New_Memory_Face");
    FT_Select_Charmap(Face, FT_ENCODING_UNICODE);
  }
  ~TLayout() {
    FT_Done_Face(Face);
    FT_Done_FreeType(Library);
  }
  TLayout(const TLayout&) = delete;
  TLayout& operator=(const TLayout&) = delete;

  struct TPen {
    int32_t Glyph;
    int64_t X;  // font units
  };
  // StyleDelta: what the synthetic style adds to every advance and bearing.
  std::vector<TPen> Pens(const TFontTTF& Font, const std::string& Text, int32_t StyleDelta) {
    std::vector<TPen> Result;
    int64_t Pen = 0;
    FT_UInt Previous = 0;
    int32_t Position = 1;
    while (Position <= int32_t(Text.size())) {
      const FT_UInt Glyph = FT_Get_Char_Index(Face, UTF8CodePointAt(Text, Position));
      if (FT_Load_Glyph(Face, Glyph, FT_LOAD_NO_SCALE) != 0) throw std::runtime_error("FT_Load_Glyph");
      if (Result.empty()) {
        Pen -= Font.Font->Glyphs[Glyph].LeftSideBearing + StyleDelta;
      } else {
        FT_Vector Kerning;
        FT_Get_Kerning(Face, Previous, Glyph, FT_KERNING_UNSCALED, &Kerning);
        Pen += Kerning.x;
      }
      Result.push_back({int32_t(Glyph), Pen});
      Pen += Face->glyph->metrics.horiAdvance + StyleDelta;
      Previous = Glyph;
    }
    return Result;
  }

  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
};

// Bilinear sample of an RGBA8 page at texel coordinate (u, v), clamped to the
// edge, as GL_LINEAR does.
void SampleBilinear(const TFontTTFPage& Page, double u, double v, double (&Out)[4]) {
  const double x = u - 0.5, y = v - 0.5;
  const double fx = std::floor(x), fy = std::floor(y);
  const double wx = x - fx, wy = y - fy;
  const int32_t x0 = int32_t(fx), y0 = int32_t(fy);
  for (double& c : Out) c = 0.0;
  for (int32_t j = 0; j < 2; ++j)
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t tx = std::clamp(x0 + i, 0, Page.Width - 1), ty = std::clamp(y0 + j, 0, Page.Height - 1);
      const double w = (i ? wx : 1.0 - wx) * (j ? wy : 1.0 - wy);
      const uint8_t* p = &Page.Pixels[(size_t(ty) * size_t(Page.Width) + size_t(tx)) * 4];
      for (int c = 0; c < 4; ++c) Out[c] += w * p[c];
    }
}

// One glyph quad blended into the frame: the page rectangle (U0, V0)-(U1, V1)
// stretched onto the destination, tinted by Color, alpha blended; pixels
// whose centres lie inside the quad are drawn.
void CompositeGlyph(TImage& Frame, const TFontTTFGlyph& Glyph, float DX, float DY, float ScaleX, float ScaleY,
                    const TSpriteBatchColor& Color) {
  const double Right = DX + (Glyph.U1 - Glyph.U0) * ScaleX, Bottom = DY + (Glyph.V1 - Glyph.V0) * ScaleY;
  const int32_t x0 = std::max(0, int32_t(std::ceil(DX - 0.5))), x1 = std::min(CanvasWidth, int32_t(std::ceil(Right - 0.5)));
  const int32_t y0 = std::max(0, int32_t(std::ceil(DY - 0.5))), y1 = std::min(CanvasHeight, int32_t(std::ceil(Bottom - 0.5)));
  const double Tint[4] = {Color.Red, Color.Green, Color.Blue, Color.Alpha};
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      double Texel[4];
      SampleBilinear(*Glyph.Page, Glyph.U0 + (x + 0.5 - DX) / ScaleX, Glyph.V0 + (y + 0.5 - DY) / ScaleY, Texel);
      double Source[4];
      for (int c = 0; c < 4; ++c) Source[c] = Texel[c] / 255.0 * Tint[c];
      const double a = Source[3];
      uint8_t* d = Frame.At(x, y);
      for (int c = 0; c < 4; ++c) d[c] = uint8_t(std::lround((Source[c] * a + d[c] / 255.0 * (1.0 - a)) * 255.0));
    }
}

struct TDrawCase {
  int32_t PixelsPerEm;
  bool Heavy;
  float Scale;
  bool PixelSnapping;
};

const char* const GameTexts[] = {"Start game", "GET READY!", "WRONG DIRECTION"};

// Draws the three texts one under the other with the font and composites the
// same on the CPU; returns the largest channel difference.
int DrawAndCompare(TFontTTF& Font, TSpriteBatch& Batch, TCanvas& Canvas, TLayout& Layout, const TDrawCase& Case,
                   const std::string& What, size_t* Inked = nullptr) {
  Font.Size = -Case.PixelsPerEm;
  Font.Heavy = Case.Heavy;
  Font.PixelSnapping = Case.PixelSnapping;
  Font.Color = TSpriteBatchColor{1.0f, 0.85f, 0.3f, 0.9f};
  const double Scale = double(Case.PixelsPerEm) / 2048.0;
  const int32_t StyleDelta = Case.Heavy ? 128 : 0;
  TImage Expected = ClearFrame();
  Canvas.Begin();
  Batch.BeginDraw();
  Batch.SetBlending(true, false);
  float Y = 3.6f;
  for (const char* Text : GameTexts) {
    const float X = 7.3f;
    Font.DrawText(&Batch, X, Y, Text, Case.Scale, Case.Scale);
    for (const TLayout::TPen& Pen : Layout.Pens(Font, Text, StyleDelta)) {
      const TFontTTFGlyph* Glyph = Font.FindGlyph(Pen.Glyph);
      if (!Glyph) {
        ADD_FAILURE() << What << ": glyph " << Pen.Glyph << " not cached";
        continue;
      }
      if (!Glyph->Page) continue;
      float DX, DY;
      if (Case.PixelSnapping) {
        DX = float((std::nearbyint(double(Pen.X) * Scale) + Glyph->OffsetX) * Case.Scale + X);
        DY = float(Glyph->OffsetY * Case.Scale + Y);
      } else {
        DX = float(X + Case.Scale * (Glyph->OffsetX + double(Pen.X) * Scale));
        DY = float(Y + Case.Scale * double(Glyph->OffsetY));
      }
      CompositeGlyph(Expected, *Glyph, DX, DY, Case.Scale, Case.Scale, Font.Color);
    }
    Y += float(Case.PixelsPerEm) * 1.2f * Case.Scale;
  }
  Batch.EndDraw();
  if (Inked) *Inked = ChangedPixels(Expected);
  return CompareFrames(Canvas.Read(), Expected, Tolerance, What);
}

}  // namespace

// The game's texts at its sizes, Heavy on and off, stretched and snapped: the
// GPU frame against the CPU composite of the glyph pages. Glyphs added to a
// page already on the GPU go up as partial updates of their own rectangle;
// the page textures end up equal to the pages in memory.
TEST(FontTTFGL, GameTextsMatchTheCPUCompositeOfTheGlyphPages) {
  auto Font = LoadGameFont();
  Font->Upload();
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TCanvas Canvas(CanvasWidth, CanvasHeight, Background);
  TLayout Layout;
  TSubImageRecorder Recorder;
  const TDrawCase Cases[] = {
      {24, false, 1.0f, false}, {24, true, 1.0f, false},  {25, false, 1.0f, false}, {25, true, 1.0f, false},
      {32, false, 1.0f, false}, {32, true, 1.0f, false},  {36, false, 1.0f, false}, {36, true, 1.0f, false},
      {48, false, 1.0f, false}, {48, true, 1.0f, false},  {75, false, 1.0f, false}, {75, true, 1.0f, false},
      {128, false, 1.0f, false}, {128, true, 1.0f, false}, {32, false, 1.5f, true}, {48, true, 2.0f, false},
      {25, true, 1.0f, true},
  };
  int Largest = 0;
  for (const TDrawCase& Case : Cases) {
    const std::string What = std::to_string(Case.PixelsPerEm) + " px per em" + (Case.Heavy ? ", heavy" : "") +
                             ", scale " + std::to_string(Case.Scale) + (Case.PixelSnapping ? ", snapped" : "");
    size_t Inked = 0;
    Largest = std::max(Largest, DrawAndCompare(*Font, Batch, Canvas, Layout, Case, What, &Inked));
    EXPECT_GT(Inked, size_t(Case.PixelsPerEm) * size_t(Case.PixelsPerEm)) << What << ": too little text drawn";
  }
  std::printf("%zu glyphs on %zu pages, %zu partial updates: largest channel difference %d (tolerance %d)\n",
              Font->Glyphs.size(), Font->Pages.size(), SubImages.size(), Largest, Tolerance);
  // Every glyph with pixels either went up with its page or by itself.
  EXPECT_GT(SubImages.size(), 0u);
  for (const auto& Page : Font->Pages) {
    ASSERT_TRUE(Page->Texture->IsUploaded());
    EXPECT_FALSE(Page->Dirty);
    const std::vector<uint8_t> OnGPU = ReadTexture(*Page->Texture);
    EXPECT_EQ(0, std::memcmp(OnGPU.data(), Page->Pixels.data(), OnGPU.size())) << "page differs from memory";
  }
}

// A glyph cached into a page that is on the GPU and clean goes up at once as
// one partial update of exactly its box; into a page off the GPU it only
// marks the page, and Upload sends the whole page.
TEST(FontTTFGL, NewGlyphsReachTheGPUByPartialUpdateOrWithTheirPage) {
  auto Font = LoadGameFont();
  Font->Upload();
  Font->Size = -40;
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TCanvas Canvas(CanvasWidth, CanvasHeight, Background);
  Canvas.Begin();
  Batch.BeginDraw();
  Font->DrawText(&Batch, 10, 10, "Start");  // makes the page and sends it whole
  Batch.EndDraw();
  ASSERT_EQ(1u, Font->Pages.size());
  TFontTTFPage& Page = *Font->Pages[0];
  ASSERT_TRUE(Page.Texture->IsUploaded());
  EXPECT_FALSE(Page.Dirty);
  {
    TSubImageRecorder Recorder;
    Font->CacheChar('Q', nullptr);
    const TFontTTFGlyph* Q = Font->FindGlyph(int32_t(Font->Font->GetGlyphIndex('Q', 0)));
    ASSERT_NE(nullptr, Q);
    ASSERT_EQ(1u, SubImages.size());
    EXPECT_EQ((std::array<GLint, 4>{GLint(Q->U0), GLint(Q->V0), GLint(Q->U1 - Q->U0), GLint(Q->V1 - Q->V0)}),
              SubImages[0]);
    EXPECT_FALSE(Page.Dirty);
    const std::vector<uint8_t> OnGPU = ReadTexture(*Page.Texture);
    EXPECT_EQ(0, std::memcmp(OnGPU.data(), Page.Pixels.data(), OnGPU.size()));

    Font->Unload();
    EXPECT_FALSE(Page.Texture->IsUploaded());
    EXPECT_EQ(0u, Page.Texture->Handle);
    Font->CacheChar('R', nullptr);
    EXPECT_EQ(1u, SubImages.size()) << "a page off the GPU gets no partial update";
    EXPECT_TRUE(Page.Dirty);
    Font->Upload();
    EXPECT_TRUE(Font->IsUploaded());
    ASSERT_TRUE(Page.Texture->IsUploaded());
    EXPECT_FALSE(Page.Dirty);
    const std::vector<uint8_t> Restored = ReadTexture(*Page.Texture);
    EXPECT_EQ(0, std::memcmp(Restored.data(), Page.Pixels.data(), Restored.size()));
    EXPECT_EQ(1u, SubImages.size());
  }
}

// After Unload and Upload (as around a display-mode change) the same texts
// draw exactly as before, with no glyph rasterised again and no partial
// update.
TEST(FontTTFGL, UnloadAndUploadRedrawTheSameWithoutRasterising) {
  auto Font = LoadGameFont();
  Font->Upload();
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TCanvas Canvas(CanvasWidth, CanvasHeight, Background);
  TLayout Layout;
  const TDrawCase Cases[] = {{48, true, 1.0f, false}, {32, false, 1.0f, false}, {128, false, 1.0f, false}};
  std::vector<TImage> Before;
  for (const TDrawCase& Case : Cases) {
    DrawAndCompare(*Font, Batch, Canvas, Layout, Case, "before " + std::to_string(Case.PixelsPerEm));
    Before.push_back(Canvas.Read());
  }
  const int64_t Rasterized = Font->RasterizedGlyphs;
  const size_t Records = Font->Glyphs.size();
  ASSERT_GT(Rasterized, 0);

  Font->Unload();
  EXPECT_FALSE(Font->IsUploaded());
  for (const auto& Page : Font->Pages) EXPECT_FALSE(Page->Texture->IsUploaded());
  Font->Unload();  // tolerated when not uploaded
  Font->Upload();
  Font->Upload();  // tolerated when uploaded
  EXPECT_TRUE(Font->IsUploaded());
  for (const auto& Page : Font->Pages) {
    EXPECT_TRUE(Page->Texture->IsUploaded());
    EXPECT_FALSE(Page->Dirty);
  }

  TSubImageRecorder Recorder;
  for (size_t i = 0; i < std::size(Cases); ++i) {
    DrawAndCompare(*Font, Batch, Canvas, Layout, Cases[i], "after " + std::to_string(Cases[i].PixelsPerEm));
    const TImage After = Canvas.Read();
    EXPECT_EQ(0, std::memcmp(After.Pixels.data(), Before[i].Pixels.data(), After.Pixels.size()))
        << Cases[i].PixelsPerEm << " px per em draws differently after Unload and Upload";
  }
  EXPECT_EQ(Rasterized, Font->RasterizedGlyphs);
  EXPECT_EQ(Records, Font->Glyphs.size());
  EXPECT_TRUE(SubImages.empty());
}

// What DrawText hands to the batch: nothing for an empty text or spaces; a
// glyph too large for a page draws nothing but still moves the pen.
TEST(FontTTFGL, EmptyTextsSpacesAndOversizedGlyphsOnlyMoveThePen) {
  auto Font = LoadGameFont();
  Font->Upload();
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TCanvas Canvas(CanvasWidth, CanvasHeight, Background);
  TLayout Layout;
  Canvas.Begin();
  Batch.BeginDraw();
  Font->Size = -64;
  Font->DrawText(&Batch, 0, 0, "");
  Font->DrawText(&Batch, 0, 0, "   ");
  EXPECT_EQ(0, Batch.VertexCount);

  // ".W." with W too large for a page: two quads, the second moved by the
  // first dot's advance, W's advance and the kerning of both pairs.
  Font->Size = -1400;
  Font->DrawText(&Batch, 100, 0, ".W.");
  ASSERT_EQ(8, Batch.VertexCount);
  const TFontTTFGlyph* Dot = Font->FindGlyph(int32_t(Font->Font->GetGlyphIndex('.', 0)));
  ASSERT_NE(nullptr, Dot);
  ASSERT_NE(nullptr, Dot->Page);
  EXPECT_EQ(nullptr, Font->FindGlyph(int32_t(Font->Font->GetGlyphIndex('W', 0)))->Page);
  const std::vector<TLayout::TPen> Pens = Layout.Pens(*Font, ".W.", 0);
  const double Scale = 1400.0 / 2048.0;
  const auto CanvasX = [](float ClipX) { return (double(ClipX) / 2.0 + 0.5) * CanvasWidth; };
  EXPECT_NEAR(100 + Dot->OffsetX + double(Pens[0].X) * Scale, CanvasX(Batch.Vertices[0].X), 0.01);
  EXPECT_NEAR(100 + Dot->OffsetX + double(Pens[2].X) * Scale, CanvasX(Batch.Vertices[4].X), 0.01);
  Batch.EndDraw();
}
