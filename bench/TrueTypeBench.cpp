// Glyph rasterising, unhinted, side by side with FreeType: for each glyph of a
// sample text, load, outline and fill a coverage bitmap. FreeType's figure is
// FT_Load_Glyph (no hinting) plus FT_Render_Glyph into its 8-bit bitmap.
//
// Ours "warm" keeps the font's decoded glyph records (as the glyph cache does
// once a glyph has been seen); "cold" builds a new font for every pass over
// the text, so every glyph record is decoded again and the table reading is
// paid once per pass as well.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/BrixTrueTypeFont.h"

namespace {

const std::vector<uint8_t>& FontBytes() {
  static const std::vector<uint8_t> Bytes = [] {
    for (const char* Path : {"assets/font1.ttf", "../assets/font1.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
      std::ifstream File(Path, std::ios::binary);
      if (File) return std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {});
    }
    throw std::runtime_error("font1.ttf not found");
  }();
  return Bytes;
}

const char SampleText[] = "The quick brown fox jumps over the lazy dog. 0123456789 START GAME! Wrong direction?";

std::vector<int32_t> SampleGlyphs(TTrueTypeFont& Font) {
  std::vector<int32_t> Glyphs;
  for (const char* P = SampleText; *P; P++) Glyphs.push_back(static_cast<int32_t>(Font.GetGlyphIndex(uint8_t(*P))));
  return Glyphs;
}

struct TOurPipeline {
  TTrueTypeFontPolygonRasterizer Rasterizer;
  TTrueTypeFontGlyphBuffer Glyph;
  TTrueTypeFontPolygonBuffer Path;
  std::vector<uint8_t> Bitmap;

  int64_t Rasterize(TTrueTypeFont& Font, int32_t Index) {
    TTrueTypeFont::ResetGlyphBuffer(Glyph);
    Font.GetHintedGlyphOutline(Glyph, Index);
    TTrueTypeFont::ResetPolygonBuffer(Path);
    Font.BuildGlyphPolygon(Path, Glyph);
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
    return Width * Height;
  }
};

void Ours(benchmark::State& State, bool Cold) {
  const int32_t PixelsPerEm = static_cast<int32_t>(State.range(0));
  auto Font = std::make_unique<TTrueTypeFont>(FontBytes().data(), FontBytes().size());
  const std::vector<int32_t> Glyphs = SampleGlyphs(*Font);
  TOurPipeline Pipeline;
  int64_t Pixels = 0;
  for (auto _ : State) {
    if (Cold) {
      Font = std::make_unique<TTrueTypeFont>(FontBytes().data(), FontBytes().size());
    }
    Font->SetSize(-PixelsPerEm);
    for (int32_t Index : Glyphs) Pixels += Pipeline.Rasterize(*Font, Index);
    benchmark::DoNotOptimize(Pipeline.Bitmap.data());
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Glyphs.size()));
  State.counters["pixels/glyph"] = double(Pixels) / double(State.iterations() * int64_t(Glyphs.size()));
}

void BM_OursWarm(benchmark::State& State) { Ours(State, false); }
void BM_OursCold(benchmark::State& State) { Ours(State, true); }

void BM_FreeType(benchmark::State& State) {
  const int32_t PixelsPerEm = static_cast<int32_t>(State.range(0));
  FT_Library Library;
  FT_Face Face;
  FT_Init_FreeType(&Library);
  FT_New_Memory_Face(Library, FontBytes().data(), static_cast<FT_Long>(FontBytes().size()), 0, &Face);
  FT_Set_Pixel_Sizes(Face, 0, static_cast<FT_UInt>(PixelsPerEm));
  std::vector<FT_UInt> Glyphs;
  for (const char* P = SampleText; *P; P++) Glyphs.push_back(FT_Get_Char_Index(Face, uint8_t(*P)));
  int64_t Pixels = 0;
  for (auto _ : State) {
    for (FT_UInt Index : Glyphs) {
      FT_Load_Glyph(Face, Index, FT_LOAD_NO_HINTING);
      FT_Render_Glyph(Face->glyph, FT_RENDER_MODE_NORMAL);
      Pixels += int64_t(Face->glyph->bitmap.width) * Face->glyph->bitmap.rows;
      benchmark::DoNotOptimize(Face->glyph->bitmap.buffer);
    }
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Glyphs.size()));
  State.counters["pixels/glyph"] = double(Pixels) / double(State.iterations() * int64_t(Glyphs.size()));
  FT_Done_Face(Face);
  FT_Done_FreeType(Library);
}

// Table reading alone, for the cold figure's share.
void BM_OursFontConstruction(benchmark::State& State) {
  for (auto _ : State) {
    TTrueTypeFont Font(FontBytes().data(), FontBytes().size());
    benchmark::DoNotOptimize(Font.GlyphCount());
  }
}

}  // namespace

BENCHMARK(BM_OursWarm)->Arg(12)->Arg(24)->Arg(48)->Arg(128);
BENCHMARK(BM_OursCold)->Arg(12)->Arg(24)->Arg(48)->Arg(128);
BENCHMARK(BM_FreeType)->Arg(12)->Arg(24)->Arg(48)->Arg(128);
BENCHMARK(BM_OursFontConstruction);
