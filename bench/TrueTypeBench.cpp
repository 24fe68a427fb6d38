// Glyph rendering and font opening side by side with FreeType, on the game
// font (DejaVu Sans) and its ASCII and Latin-1 glyphs (U+0020..U+007E and
// U+00A0..U+00FF), at 12, 24, 48 and 128 pixels per em. Each pair runs next to
// the other, so one run gives the ratios:
//   Unhinted: load, outline and fill a coverage bitmap for every glyph. Ours:
//             outline, path, bounds, polygon rasterizer; FreeType:
//             FT_Load_Glyph (no hinting) plus FT_Render_Glyph into its 8-bit
//             bitmap.
//   Hinted:   the same with the glyph programs run (FreeType's TrueType
//             interpreter version 35, no auto-hinter, as ours follows).
//   Open:     a font object from the file's bytes in memory, then freed
//             (FT_New_Memory_Face plus FT_Done_Face, the library kept). Ours
//             "Shared" shares the bytes as FreeType's face does; "Copied"
//             takes its own copy of them (the constructor from a pointer).
// Both sides keep what they decoded of a glyph between passes the way they
// always do: ours its glyph records, FreeType nothing but its face.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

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

// The printable ASCII and Latin-1 code points.
std::vector<uint32_t> CodePoints() {
  std::vector<uint32_t> Result;
  for (uint32_t C = 0x20; C <= 0x7E; C++) Result.push_back(C);
  for (uint32_t C = 0xA0; C <= 0xFF; C++) Result.push_back(C);
  return Result;
}

struct TOurs {
  std::unique_ptr<TTrueTypeFont> Font;
  std::vector<int32_t> Glyphs;
  TTrueTypeFontPolygonRasterizer Rasterizer;
  TTrueTypeFontGlyphBuffer Glyph;
  TTrueTypeFontPolygonBuffer Path;
  std::vector<uint8_t> Bitmap;
  int64_t Pixels = 0;

  TOurs(int32_t PixelsPerEm, bool Hinting)
      : Font(std::make_unique<TTrueTypeFont>(FontBytes().data(), FontBytes().size())) {
    for (uint32_t C : CodePoints()) Glyphs.push_back(static_cast<int32_t>(Font->GetGlyphIndex(C)));
    Font->SetSize(-PixelsPerEm);
    Font->Hinting = Hinting;
    if (Hinting && Font->InterpreterFailed) throw std::runtime_error("no interpreter");
  }

  void Render(int32_t Index) {
    TTrueTypeFont::ResetGlyphBuffer(Glyph);
    Font->GetHintedGlyphOutline(Glyph, Index);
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
    Pixels += int64_t(Width) * Height;
  }
};

struct TFreeType {
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
  std::vector<FT_UInt> Glyphs;
  int64_t Pixels = 0;

  explicit TFreeType(int32_t PixelsPerEm) {
    FT_Init_FreeType(&Library);
    FT_UInt Version = 35;
    FT_Property_Set(Library, "truetype", "interpreter-version", &Version);
    if (PixelsPerEm > 0) {
      FT_New_Memory_Face(Library, FontBytes().data(), static_cast<FT_Long>(FontBytes().size()), 0, &Face);
      FT_Set_Pixel_Sizes(Face, 0, static_cast<FT_UInt>(PixelsPerEm));
      for (uint32_t C : CodePoints()) Glyphs.push_back(FT_Get_Char_Index(Face, C));
    }
  }
  ~TFreeType() {
    if (Face) FT_Done_Face(Face);
    FT_Done_FreeType(Library);
  }
  void Render(FT_UInt Index, FT_Int32 Flags) {
    FT_Load_Glyph(Face, Index, Flags);
    FT_Render_Glyph(Face->glyph, FT_RENDER_MODE_NORMAL);
    Pixels += int64_t(Face->glyph->bitmap.width) * Face->glyph->bitmap.rows;
    benchmark::DoNotOptimize(Face->glyph->bitmap.buffer);
  }
};

void Report(benchmark::State& State, size_t Glyphs, int64_t Pixels) {
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Glyphs));
  State.counters["pixels/glyph"] = double(Pixels) / double(State.iterations() * int64_t(Glyphs));
}

void BM_Unhinted_Ours(benchmark::State& State) {
  TOurs Ours(static_cast<int32_t>(State.range(0)), false);
  for (auto _ : State) {
    for (int32_t Index : Ours.Glyphs) Ours.Render(Index);
    benchmark::DoNotOptimize(Ours.Bitmap.data());
  }
  Report(State, Ours.Glyphs.size(), Ours.Pixels);
}

void BM_Unhinted_FreeType(benchmark::State& State) {
  TFreeType Reference(static_cast<int32_t>(State.range(0)));
  for (auto _ : State) {
    for (FT_UInt Index : Reference.Glyphs) Reference.Render(Index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  }
  Report(State, Reference.Glyphs.size(), Reference.Pixels);
}

void BM_Hinted_Ours(benchmark::State& State) {
  TOurs Ours(static_cast<int32_t>(State.range(0)), true);
  for (auto _ : State) {
    for (int32_t Index : Ours.Glyphs) Ours.Render(Index);
    benchmark::DoNotOptimize(Ours.Bitmap.data());
  }
  Report(State, Ours.Glyphs.size(), Ours.Pixels);
}

void BM_Hinted_FreeType(benchmark::State& State) {
  TFreeType Reference(static_cast<int32_t>(State.range(0)));
  for (auto _ : State) {
    for (FT_UInt Index : Reference.Glyphs) Reference.Render(Index, FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP);
  }
  Report(State, Reference.Glyphs.size(), Reference.Pixels);
}

void BM_Open_OursShared(benchmark::State& State) {
  const auto Bytes = std::make_shared<const std::vector<uint8_t>>(FontBytes());
  for (auto _ : State) {
    TTrueTypeFont Font(Bytes);
    benchmark::DoNotOptimize(Font.GlyphCount());
  }
}

void BM_Open_OursCopied(benchmark::State& State) {
  for (auto _ : State) {
    TTrueTypeFont Font(FontBytes().data(), FontBytes().size());
    benchmark::DoNotOptimize(Font.GlyphCount());
  }
}

void BM_Open_FreeType(benchmark::State& State) {
  TFreeType Reference(0);
  for (auto _ : State) {
    FT_Face Face = nullptr;
    FT_New_Memory_Face(Reference.Library, FontBytes().data(), static_cast<FT_Long>(FontBytes().size()), 0, &Face);
    benchmark::DoNotOptimize(Face->num_glyphs);
    FT_Done_Face(Face);
  }
}

void Sizes(benchmark::internal::Benchmark* B) {
  for (int64_t PixelsPerEm : {12, 24, 48, 128}) B->Arg(PixelsPerEm);
}

}  // namespace

BENCHMARK(BM_Unhinted_Ours)->Apply(Sizes);
BENCHMARK(BM_Unhinted_FreeType)->Apply(Sizes);
BENCHMARK(BM_Hinted_Ours)->Apply(Sizes);
BENCHMARK(BM_Hinted_FreeType)->Apply(Sizes);
BENCHMARK(BM_Open_OursShared);
BENCHMARK(BM_Open_OursCopied);
BENCHMARK(BM_Open_FreeType);
