// The font reader against FreeType on the game's font (DejaVu Sans), and its
// answers to damaged files.
#include "graphics/BrixTrueTypeFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace {

std::filesystem::path GameFontPath() { return TestBinaryDir() / "assets" / "font1.ttf"; }

const std::vector<uint8_t>& GameFontBytes() {
  static const std::vector<uint8_t> Bytes = ReadTestFile(GameFontPath());
  return Bytes;
}

std::unique_ptr<TTrueTypeFont> LoadFont(const std::vector<uint8_t>& Bytes) {
  return std::make_unique<TTrueTypeFont>(Bytes.data(), Bytes.size());
}

// One FreeType face on the game's font, shared by the tests of this file.
class FreeTypeFace {
public:
  FreeTypeFace() {
    if (FT_Init_FreeType(&Library) != 0) throw std::runtime_error("FT_Init_FreeType");
    if (FT_New_Memory_Face(Library, GameFontBytes().data(), static_cast<FT_Long>(GameFontBytes().size()), 0,
                           &Face) != 0) {
      throw std::runtime_error("FT_New_Memory_Face");
    }
  }
  ~FreeTypeFace() {
    FT_Done_Face(Face);
    FT_Done_FreeType(Library);
  }
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
};

class GameFont : public ::testing::Test {
protected:
  // FreeType moves a glyph's outline horizontally so that the left edge of
  // the glyph's box lies at the hmtx side bearing; this reader keeps the
  // coordinates as the glyph table stores them. The two differ on the few
  // DejaVu glyphs whose box and side bearing disagree.
  static int32_t OriginShift(int32_t Glyph) {
    const TTrueTypeFontGlyph& Record = Font->Glyphs[static_cast<size_t>(Glyph)];
    return Record.LeftSideBearing - Record.XMin;
  }

  static void SetUpTestSuite() {
    Font = LoadFont(GameFontBytes()).release();
    Reference = new FreeTypeFace();
  }
  static void TearDownTestSuite() {
    delete Font;
    delete Reference;
  }
  static TTrueTypeFont* Font;
  static FreeTypeFace* Reference;
};
TTrueTypeFont* GameFont::Font = nullptr;
FreeTypeFace* GameFont::Reference = nullptr;

TEST_F(GameFont, HeaderValuesMatchFreeType) {
  FT_Face Face = Reference->Face;
  EXPECT_EQ(Face->num_glyphs, Font->GlyphCount());
  EXPECT_EQ(Face->units_per_EM, Font->UnitsPerEm);
  EXPECT_EQ(Face->bbox.xMin, Font->XMin);
  EXPECT_EQ(Face->bbox.yMin, Font->YMin);
  EXPECT_EQ(Face->bbox.xMax, Font->XMax);
  EXPECT_EQ(Face->bbox.yMax, Font->YMax);
  auto* Hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(Face, FT_SFNT_HHEA));
  ASSERT_NE(nullptr, Hhea);
  EXPECT_EQ(Hhea->Ascender, Font->Ascender);
  EXPECT_EQ(Hhea->Descender, Font->Descender);
  EXPECT_EQ(Hhea->Line_Gap, Font->LineGap);
  EXPECT_EQ(Hhea->number_Of_HMetrics, Font->NumberOfHMetrics);
  EXPECT_EQ(128, Font->StyleDelta);
  EXPECT_EQ("DejaVu Sans", Font->FamilyName);
  EXPECT_EQ("Book", Font->SubfamilyName);
  EXPECT_NE(nullptr, Font->FontProgram);
  EXPECT_NE(nullptr, Font->ControlValueProgram);
  EXPECT_FALSE(Font->ControlValues.empty());
  // Two gasp ranges, the last one open-ended.
  ASSERT_EQ(2u, Font->GASPRanges.size());
  EXPECT_EQ(0, Font->GASPRanges[0].LowerPPEM);
  EXPECT_EQ(Font->GASPRanges[0].UpperPPEM + 1, Font->GASPRanges[1].LowerPPEM);
  EXPECT_EQ(2147483647, Font->GASPRanges[1].UpperPPEM);
  // The font's own programs run cleanly: the font keeps its interpreter.
  EXPECT_FALSE(Font->InterpreterFailed);
  EXPECT_NE(nullptr, Font->Interpreter.get());
}

// Every code point through the chosen map (format 12 for DejaVu) and through
// the Windows BMP map (format 4) when that one is requested.
TEST_F(GameFont, CharacterMapsMatchFreeType) {
  FT_Face Face = Reference->Face;
  ASSERT_EQ(0, FT_Select_Charmap(Face, FT_ENCODING_UNICODE));
  ASSERT_EQ(12, Font->CharacterMapFormat);
  size_t Mapped = 0;
  for (uint32_t CodePoint = 0; CodePoint <= 0x10FFFF; CodePoint++) {
    const uint32_t Expected = FT_Get_Char_Index(Face, CodePoint);
    const uint32_t Got = Font->GetGlyphIndex(CodePoint, 0);
    if (Expected != Got) {
      ADD_FAILURE() << "code point " << CodePoint << ": " << Got << " instead of " << Expected;
      break;
    }
    Mapped += Got != 0;
  }
  EXPECT_GT(Mapped, 5000u);
  EXPECT_EQ(0u, Font->GetGlyphIndex(0x110000, 0));
  EXPECT_EQ(0u, Font->GetGlyphIndex(0x41, 1));  // no secondary map
  EXPECT_EQ(7, Font->LastError);

  TTrueTypeFont Bmp(GameFontBytes().data(), GameFontBytes().size(), 96, true, 3, 1, 0x409);
  ASSERT_EQ(4, Bmp.CharacterMapFormat);
  FT_CharMap Windows = nullptr;
  for (int I = 0; I < Face->num_charmaps; I++) {
    if (Face->charmaps[I]->platform_id == 3 && Face->charmaps[I]->encoding_id == 1) Windows = Face->charmaps[I];
  }
  ASSERT_NE(nullptr, Windows);
  ASSERT_EQ(0, FT_Set_Charmap(Face, Windows));
  for (uint32_t CodePoint = 0; CodePoint <= 0xFFFF; CodePoint++) {
    const uint32_t Expected = FT_Get_Char_Index(Face, CodePoint);
    const uint32_t Got = Bmp.GetGlyphIndex(CodePoint, 0);
    if (Expected != Got) {
      ADD_FAILURE() << "format 4, code point " << CodePoint << ": " << Got << " instead of " << Expected;
      break;
    }
  }
  EXPECT_EQ(0u, Bmp.GetGlyphIndex(0x1D400, 0));  // above the BMP through format 4
  FT_Select_Charmap(Face, FT_ENCODING_UNICODE);
}

// Advances as FreeType loads them. Side bearings as FreeType reads the hmtx
// table; FreeType's own bearing of a loaded glyph is the left edge of the
// glyph's box, which equals the hmtx value except where the font's box and
// hmtx disagree (by one unit on a few DejaVu glyphs).
TEST_F(GameFont, AdvancesAndSideBearingsMatchFreeType) {
  FT_Face Face = Reference->Face;
  FT_ULong Length = 0;
  ASSERT_EQ(0, FT_Load_Sfnt_Table(Face, FT_MAKE_TAG('h', 'm', 't', 'x'), 0, nullptr, &Length));
  std::vector<uint8_t> Hmtx(Length);
  ASSERT_EQ(0, FT_Load_Sfnt_Table(Face, FT_MAKE_TAG('h', 'm', 't', 'x'), 0, Hmtx.data(), &Length));
  auto* Hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(Face, FT_SFNT_HHEA));
  const int32_t Long = Hhea->number_Of_HMetrics;
  for (int32_t Glyph = 0; Glyph < Font->GlyphCount(); Glyph++) {
    ASSERT_EQ(0, FT_Load_Glyph(Face, static_cast<FT_UInt>(Glyph), FT_LOAD_NO_SCALE));
    FT_GlyphSlot Slot = Face->glyph;
    ASSERT_EQ(Slot->metrics.horiAdvance, Font->GetGlyphAdvanceWidth(Glyph)) << "glyph " << Glyph;
    const size_t At = Glyph < Long ? 4 * size_t(Glyph) + 2 : 4 * size_t(Long) + 2 * size_t(Glyph - Long);
    const int16_t Bearing = static_cast<int16_t>((Hmtx[At] << 8) | Hmtx[At + 1]);
    ASSERT_EQ(Bearing, Font->GetGlyphLeftSideBearing(Glyph)) << "glyph " << Glyph;
    ASSERT_EQ(0, Font->LoadGlyph(Glyph));
    if (Slot->metrics.horiBearingX != Bearing) {
      // They disagree only where the font's own box disagrees with the side
      // bearing or with the glyph's points (or on composites, whose box
      // FreeType takes from the assembled points).
      const TTrueTypeFontGlyph& Record = Font->Glyphs[static_cast<size_t>(Glyph)];
      int32_t Left = Record.Points.empty() ? Record.XMin : Record.Points[0].X;
      for (const TTrueTypeFontGlyphPoint& Point : Record.Points) Left = std::min(Left, Point.X);
      ASSERT_TRUE(Record.XMin != Record.LeftSideBearing || Left != Record.XMin || !Record.CompositeSubGlyphs.empty())
          << "glyph " << Glyph;
    }
  }
  // Styles move advances and bearings by UnitsPerEm / 16; italic alone not.
  const int32_t A = static_cast<int32_t>(Font->GetGlyphIndex('A'));
  const int32_t Advance = Font->GetGlyphAdvanceWidth(A), Bearing = Font->GetGlyphLeftSideBearing(A);
  const struct {
    bool Bold, Heavy, Italic;
    int32_t Delta;
  } Styles[] = {{false, false, true, 0}, {true, false, false, -128}, {true, false, true, -128},
                {false, true, false, 128}, {true, true, true, 128}};
  for (const auto& Style : Styles) {
    Font->StyleIndex = TTrueTypeFont::GetStyleIndex(Style.Bold, Style.Heavy, Style.Italic);
    EXPECT_EQ(Advance + Style.Delta, Font->GetGlyphAdvanceWidth(A)) << Font->StyleIndex;
    EXPECT_EQ(Bearing + Style.Delta, Font->GetGlyphLeftSideBearing(A)) << Font->StyleIndex;
  }
  Font->StyleIndex = 0;
  EXPECT_EQ(0, Font->GetGlyphAdvanceWidth(-1));
  EXPECT_EQ(0, Font->GetGlyphAdvanceWidth(Font->GlyphCount()));
}

// The decoded records of every glyph: points, contour ends and on-curve
// flags of simple glyphs, and the components of composite glyphs.
TEST_F(GameFont, GlyphRecordsMatchFreeType) {
  FT_Face Face = Reference->Face;
  size_t Composites = 0;
  for (int32_t Glyph = 0; Glyph < Font->GlyphCount(); Glyph++) {
    ASSERT_EQ(0, FT_Load_Glyph(Face, static_cast<FT_UInt>(Glyph), FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE));
    ASSERT_EQ(0, Font->LoadGlyph(Glyph));
    const TTrueTypeFontGlyph& Record = Font->Glyphs[static_cast<size_t>(Glyph)];
    FT_GlyphSlot Slot = Face->glyph;
    if (Slot->format == FT_GLYPH_FORMAT_COMPOSITE) {
      Composites++;
      ASSERT_EQ(Slot->num_subglyphs, static_cast<FT_UInt>(Record.CompositeSubGlyphs.size())) << "glyph " << Glyph;
      ASSERT_TRUE(Record.Points.empty());
      for (FT_UInt I = 0; I < Slot->num_subglyphs; I++) {
        FT_Int Index, Argument1, Argument2;
        FT_UInt Flags;
        FT_Matrix Matrix;
        ASSERT_EQ(0, FT_Get_SubGlyph_Info(Slot, I, &Index, &Flags, &Argument1, &Argument2, &Matrix));
        const TTrueTypeFontGlyphCompositeSubGlyph& Component = Record.CompositeSubGlyphs[I];
        ASSERT_EQ(static_cast<uint32_t>(Index), Component.Glyph) << "glyph " << Glyph;
        ASSERT_EQ(Flags, Component.Flags & 0xFFFF) << "glyph " << Glyph;
        ASSERT_EQ(Argument1, Component.Argument1) << "glyph " << Glyph;
        ASSERT_EQ(Argument2, Component.Argument2) << "glyph " << Glyph;
        ASSERT_EQ(Matrix.xx, Component.XX) << "glyph " << Glyph;
        ASSERT_EQ(Matrix.yx, Component.XY) << "glyph " << Glyph;
        ASSERT_EQ(Matrix.xy, Component.YX) << "glyph " << Glyph;
        ASSERT_EQ(Matrix.yy, Component.YY) << "glyph " << Glyph;
      }
      continue;
    }
    const FT_Outline& Outline = Slot->outline;
    const int32_t Shift = OriginShift(Glyph);
    ASSERT_EQ(Outline.n_points, static_cast<int>(Record.Points.size())) << "glyph " << Glyph;
    ASSERT_EQ(Outline.n_contours, static_cast<int>(Record.EndPointIndices.size())) << "glyph " << Glyph;
    for (int I = 0; I < Outline.n_contours; I++) {
      ASSERT_EQ(static_cast<uint32_t>(Outline.contours[I]), Record.EndPointIndices[static_cast<size_t>(I)]);
    }
    for (int I = 0; I < Outline.n_points; I++) {
      const TTrueTypeFontGlyphPoint& Point = Record.Points[static_cast<size_t>(I)];
      ASSERT_EQ(Outline.points[I].x - Shift, Point.X) << "glyph " << Glyph << " point " << I;
      ASSERT_EQ(Outline.points[I].y, Point.Y) << "glyph " << Glyph << " point " << I;
      ASSERT_EQ(Outline.tags[I] & 1, static_cast<char>(Point.Flags & 1)) << "glyph " << Glyph << " point " << I;
    }
  }
  EXPECT_GT(Composites, 100u);
}

// Assembled outlines of every glyph: at 32 pixels per em on a 2048-unit font
// the outline scale is exactly 1, so the outline equals FreeType's unscaled
// one. The one deliberate difference: a component offset flagged "round to
// grid" is rounded to whole pixels here (FreeType rounds only when hinting),
// which moves that component's points by at most half a pixel (32 units).
TEST_F(GameFont, AssembledOutlinesMatchFreeType) {
  FT_Face Face = Reference->Face;
  ASSERT_EQ(2048, Font->UnitsPerEm);
  Font->SetSize(-32);
  ASSERT_EQ(1024, Font->Scale(1024));
  ASSERT_EQ(-2047, Font->Scale(-2047));
  TTrueTypeFontGlyphBuffer Buffer;
  std::function<bool(int32_t)> RoundsOffsets = [&](int32_t Glyph) {
    for (const TTrueTypeFontGlyphCompositeSubGlyph& Component : Font->Glyphs[static_cast<size_t>(Glyph)].CompositeSubGlyphs) {
      if ((Component.Flags & 0x0004) || RoundsOffsets(static_cast<int32_t>(Component.Glyph))) return true;
    }
    return false;
  };
  size_t Rounded = 0;
  for (int32_t Glyph = 0; Glyph < Font->GlyphCount(); Glyph++) {
    ASSERT_EQ(0, FT_Load_Glyph(Face, static_cast<FT_UInt>(Glyph), FT_LOAD_NO_SCALE));
    const FT_Outline& Outline = Face->glyph->outline;
    TTrueTypeFont::ResetGlyphBuffer(Buffer);
    Font->GetHintedGlyphOutline(Buffer, Glyph);
    ASSERT_EQ(Outline.n_points, Buffer.CountPoints) << "glyph " << Glyph;
    ASSERT_EQ(Outline.n_contours, Buffer.CountIndices) << "glyph " << Glyph;
    for (int I = 0; I < Outline.n_contours; I++) {
      ASSERT_EQ(static_cast<uint32_t>(Outline.contours[I]), Buffer.EndPointIndices[static_cast<size_t>(I)])
          << "glyph " << Glyph;
    }
    // A composite's origin follows FreeType's rules for its phantom points;
    // its points are compared relative to the first one.
    const bool Composite = !Font->Glyphs[static_cast<size_t>(Glyph)].CompositeSubGlyphs.empty();
    const int32_t Shift =
        Composite && Buffer.CountPoints > 0 ? static_cast<int32_t>(Outline.points[0].x) - Buffer.Points[0].X : OriginShift(Glyph);
    // Relative to the first point, two rounded offsets may add up.
    const int32_t Tolerance = RoundsOffsets(Glyph) ? (Composite ? 64 : 32) : 0;
    Rounded += Tolerance != 0;
    for (int I = 0; I < Outline.n_points; I++) {
      const TTrueTypeFontGlyphPoint& Point = Buffer.Points[static_cast<size_t>(I)];
      ASSERT_LE(std::abs(Outline.points[I].x - Shift - Point.X), Tolerance) << "glyph " << Glyph << " point " << I;
      ASSERT_LE(std::abs(Outline.points[I].y - Point.Y), Tolerance) << "glyph " << Glyph << " point " << I;
      ASSERT_EQ(Outline.tags[I] & 1, static_cast<char>(Point.Flags & 1)) << "glyph " << Glyph << " point " << I;
    }
  }
  EXPECT_GT(Rounded, 0u);
  Font->SetSize(12);
}

TEST_F(GameFont, KerningMatchesFreeType) {
  FT_Face Face = Reference->Face;
  ASSERT_TRUE(FT_HAS_KERNING(Face));
  ASSERT_EQ(1u, Font->KerningTables.size());
  const TTrueTypeFontKerningTable& Table = Font->KerningTables[0];
  EXPECT_TRUE(Table.Horizontal);
  EXPECT_TRUE(Table.Sorted);
  ASSERT_GT(Table.Pairs.size(), 2000u);
  for (const TTrueTypeFontKerningPair& Pair : Table.Pairs) {
    FT_Vector Kern;
    ASSERT_EQ(0, FT_Get_Kerning(Face, Pair.Left, Pair.Right, FT_KERNING_UNSCALED, &Kern));
    ASSERT_EQ(Kern.x, Font->GetKerning(Pair.Left, Pair.Right, true)) << Pair.Left << "," << Pair.Right;
    ASSERT_NE(0, Pair.Value);
    ASSERT_EQ(0, Font->GetKerning(Pair.Left, Pair.Right, false));
  }
  // Pairs that are not in the table, most of them.
  std::mt19937 Random(7);
  for (int I = 0; I < 200000; I++) {
    const uint32_t Left = Random() % static_cast<uint32_t>(Font->GlyphCount());
    const uint32_t Right = Random() % static_cast<uint32_t>(Font->GlyphCount());
    FT_Vector Kern;
    ASSERT_EQ(0, FT_Get_Kerning(Face, Left, Right, FT_KERNING_UNSCALED, &Kern));
    ASSERT_EQ(Kern.x, Font->GetKerning(Left, Right, true)) << Left << "," << Right;
  }
}

// The width of a text is where the pen ends, starting at minus the first
// glyph's bearing and adding kerning, or the right edge of the last glyph's
// ink when that lies further.
TEST_F(GameFont, TextWidthIsPenPlusKerningOrInk) {
  const uint32_t A = Font->GetGlyphIndex('A'), V = Font->GetGlyphIndex('V'), T = Font->GetGlyphIndex('T');
  const int32_t IA = static_cast<int32_t>(A), IV = static_cast<int32_t>(V), IT = static_cast<int32_t>(T);
  ASSERT_NE(0, Font->GetKerning(A, V, true));
  const int32_t PenBeforeT = -Font->GetGlyphLeftSideBearing(IA) + Font->GetGlyphAdvanceWidth(IA) +
                             Font->GetKerning(A, V, true) + Font->GetGlyphAdvanceWidth(IV) +
                             Font->GetKerning(V, A, true) + Font->GetGlyphAdvanceWidth(IA) + Font->GetKerning(A, T, true);
  ASSERT_EQ(0, Font->LoadGlyph(IT));
  const TTrueTypeFontGlyph& Glyph = Font->Glyphs[T];
  const int32_t Pen = PenBeforeT + Font->GetGlyphAdvanceWidth(IT);
  const int32_t Ink = PenBeforeT + Glyph.XMax - Glyph.XMin;
  EXPECT_EQ(std::max(Pen, Ink), Font->TextWidthInUnits("AVAT"));
  // An empty text measures the font's box; DejaVu has no vertical metrics, so
  // heights are the box height too.
  EXPECT_EQ(Font->XMax - Font->XMin, Font->TextWidthInUnits(""));
  EXPECT_EQ(Font->YMax - Font->YMin, Font->TextHeightInUnits("AV"));
}

}  // namespace
