// Hinted glyphs side by side with FreeType's TrueType interpreter (version 35,
// no auto-hinter), for each glyph of a sample text:
//   Load:   ours outlines the glyph with its program run; FreeType's
//           FT_Load_Glyph with hinting.
//   Render: the same plus the coverage bitmap (ours: path, bounds and polygon
//           rasterizer; FreeType: FT_Render_Glyph into its 8-bit bitmap).
// Both keep their decoded glyph data between passes. Size changes (and so
// the control value programs) are outside the timed loop; SizeChange times
// them alone.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "graphics/BrixTrueTypeFont.h"

namespace {

const std::vector<uint8_t>& FontBytes() {
  static const std::vector<uint8_t> Bytes = [] {
    for (const char* Path :
         {"assets/font1.ttf", "../assets/font1.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
      std::ifstream File(Path, std::ios::binary);
      if (File) return std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {});
    }
    throw std::runtime_error("font1.ttf not found");
  }();
  return Bytes;
}

const char SampleText[] = "The quick brown fox jumps over the lazy dog. 0123456789 START GAME! Wrong direction?";

struct TOurs {
  std::unique_ptr<TTrueTypeFont> Font;
  std::vector<int32_t> Glyphs;
  TTrueTypeFontPolygonRasterizer Rasterizer;
  TTrueTypeFontGlyphBuffer Glyph;
  TTrueTypeFontPolygonBuffer Path;
  std::vector<uint8_t> Bitmap;

  explicit TOurs(int32_t PixelsPerEm) : Font(std::make_unique<TTrueTypeFont>(FontBytes().data(), FontBytes().size())) {
    for (const char* P = SampleText; *P; P++) Glyphs.push_back(static_cast<int32_t>(Font->GetGlyphIndex(uint8_t(*P))));
    Font->SetSize(-PixelsPerEm);
    Font->Hinting = true;
    if (Font->InterpreterFailed) throw std::runtime_error("no interpreter");
  }

  void Load(int32_t Index) {
    TTrueTypeFont::ResetGlyphBuffer(Glyph);
    Font->GetHintedGlyphOutline(Glyph, Index);
  }

  void Render() {
    TTrueTypeFont::ResetPolygonBuffer(Path);
    Font->BuildGlyphPolygon(Path, Glyph);
    int32_t X0, Y0, X1, Y1;
    TTrueTypeFont::GetPolygonBufferBounds(Path, X0, Y0, X1, Y1, 2, 32);
    const int32_t Left = X0 >> 8, Top = Y0 >> 8;
    const int32_t Width = ((X1 + 255) >> 8) - Left, Height = ((Y1 + 255) >> 8) - Top;
    const size_t Size = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    if (Bitmap.size() < Size) Bitmap.resize(Size);
    Rasterizer.SetBitmap(Bitmap.data());
    Rasterizer.SetSize(Width, Height);
    Rasterizer.Clear();
    TTrueTypeFont::DrawPolygon(&Rasterizer, Path, -Left * 256, -Top * 256, 2, 32);
    Rasterizer.Render();
  }
};

struct TFreeType {
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
  std::vector<FT_UInt> Glyphs;

  explicit TFreeType(int32_t PixelsPerEm) {
    FT_Init_FreeType(&Library);
    FT_UInt Version = 35;
    FT_Property_Set(Library, "truetype", "interpreter-version", &Version);
    FT_New_Memory_Face(Library, FontBytes().data(), static_cast<FT_Long>(FontBytes().size()), 0, &Face);
    FT_Set_Pixel_Sizes(Face, 0, static_cast<FT_UInt>(PixelsPerEm));
    for (const char* P = SampleText; *P; P++) Glyphs.push_back(FT_Get_Char_Index(Face, uint8_t(*P)));
  }
  ~TFreeType() {
    FT_Done_Face(Face);
    FT_Done_FreeType(Library);
  }
};

void BM_OursHintedLoad(benchmark::State& State) {
  TOurs Ours(static_cast<int32_t>(State.range(0)));
  for (auto _ : State) {
    for (int32_t Index : Ours.Glyphs) Ours.Load(Index);
    benchmark::DoNotOptimize(Ours.Glyph.Points.data());
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Ours.Glyphs.size()));
}

void BM_FreeTypeHintedLoad(benchmark::State& State) {
  TFreeType Reference(static_cast<int32_t>(State.range(0)));
  for (auto _ : State) {
    for (FT_UInt Index : Reference.Glyphs) FT_Load_Glyph(Reference.Face, Index, FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP);
    benchmark::DoNotOptimize(Reference.Face->glyph->outline.points);
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Reference.Glyphs.size()));
}

void BM_OursHintedRender(benchmark::State& State) {
  TOurs Ours(static_cast<int32_t>(State.range(0)));
  for (auto _ : State) {
    for (int32_t Index : Ours.Glyphs) {
      Ours.Load(Index);
      Ours.Render();
    }
    benchmark::DoNotOptimize(Ours.Bitmap.data());
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Ours.Glyphs.size()));
}

void BM_FreeTypeHintedRender(benchmark::State& State) {
  TFreeType Reference(static_cast<int32_t>(State.range(0)));
  for (auto _ : State) {
    for (FT_UInt Index : Reference.Glyphs) {
      FT_Load_Glyph(Reference.Face, Index, FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP);
      FT_Render_Glyph(Reference.Face->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(Reference.Face->glyph->bitmap.buffer);
    }
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Reference.Glyphs.size()));
}

// A size change: the control values rescaled and the control value program
// run (ours), against FreeType's size request plus the first hinted load,
// which is where it runs its control value program.
void BM_OursSizeChange(benchmark::State& State) {
  TOurs Ours(12);
  int32_t Size = 12;
  for (auto _ : State) {
    Size = Size == 12 ? 13 : 12;
    Ours.Font->SetSize(-Size);
    Ours.Load(Ours.Glyphs[0]);
  }
}

void BM_FreeTypeSizeChange(benchmark::State& State) {
  TFreeType Reference(12);
  FT_UInt Size = 12;
  for (auto _ : State) {
    Size = Size == 12 ? 13 : 12;
    FT_Set_Pixel_Sizes(Reference.Face, 0, Size);
    FT_Load_Glyph(Reference.Face, Reference.Glyphs[0], FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP);
  }
}

}  // namespace

BENCHMARK(BM_OursHintedLoad)->Arg(12)->Arg(24)->Arg(48);
BENCHMARK(BM_FreeTypeHintedLoad)->Arg(12)->Arg(24)->Arg(48);
BENCHMARK(BM_OursHintedRender)->Arg(12)->Arg(24)->Arg(48);
BENCHMARK(BM_FreeTypeHintedRender)->Arg(12)->Arg(24)->Arg(48);
BENCHMARK(BM_OursSizeChange);
BENCHMARK(BM_FreeTypeSizeChange);
