// The glyph-cache font without a GL context: the page packer, what gets cached
// and where it lands in the pages (against FreeType's rendering of the same
// glyphs), and text measurement against FreeType's metrics of the game font.
#include "graphics/BrixFontTTF.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BITMAP_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "framework/UTF8Utils.h"
#include "tests/TestSupport.h"

namespace {

const std::vector<uint8_t>& GameFontBytes() {
  static const std::vector<uint8_t> Bytes = ReadTestFile(TestBinaryDir() / "assets" / "font1.ttf");
  return Bytes;
}

// ---------------------------------------------------------------------------
// Packer

struct TPlacement {
  int32_t W, H;
  int32_t X, Y;  // expected corner; X = -1 when it must not fit
};

struct TPackerCase {
  const char* Name;
  int32_t RootWidth, RootHeight;
  std::vector<TPlacement> Placements;
};

class TNodePool {
public:
  TFontTTFPackerNode* operator()() {
    Nodes.push_back(std::make_unique<TFontTTFPackerNode>());
    return Nodes.back().get();
  }
  std::vector<std::unique_ptr<TFontTTFPackerNode>> Nodes;
};

// A graphics service in the global Graphics for the life of the guard.
struct TServiceGuard {
  TServiceGuard() { Graphics = &Service; }
  ~TServiceGuard() { Graphics = nullptr; }
  TGraphics Service;
};

// Every rectangle placed in the subtree, as (x, y, w, h).
void CollectPlaced(const TFontTTFPackerNode* Node, std::vector<std::array<int32_t, 4>>& Placed) {
  if (!Node) return;
  if (Node->UsedWidth > 0) Placed.push_back({Node->X, Node->Y, Node->UsedWidth, Node->UsedHeight});
  CollectPlaced(Node->First, Placed);
  CollectPlaced(Node->Second, Placed);
}

}  // namespace

// Placement follows the split rule (leftover split along the shorter side),
// tries First before Second, prunes on free area and never places into a
// node that is too small.
TEST(FontTTFPacker, PlacementsFollowTheSplitRule) {
  const TPackerCase Cases[] = {
      {"exact fit fills the root, nothing more fits", 64, 32, {{64, 32, 0, 0}, {1, 1, -1, -1}}},
      {"too wide and too tall fail without changing the tree", 64, 32, {{65, 1, -1, -1}, {1, 33, -1, -1},
                                                                        {64, 32, 0, 0}}},
      // 30x10 in 100x100: dw 70 <= dh 90, so First is the strip to the right
      // (30,0,70,10) and Second the rest below (0,10,100,90).
      {"narrow leftover goes right first", 100, 100, {{30, 10, 0, 0}, {20, 10, 30, 0}, {50, 10, 50, 0},
                                                      {10, 10, 0, 10}}},
      // First's strip (70x10) still spans 60 but its free area (500 after
      // 20x10) is below 600: the insertion goes on to Second.
      {"free area prunes a wide enough strip", 100, 100, {{30, 10, 0, 0}, {20, 10, 30, 0}, {60, 10, 0, 10}}},
      // 30x90: dw 70 > dh 10, so First is the strip below (0,90,30,10) and
      // Second the full-height rest to the right (30,0,70,100).
      {"short leftover goes below first", 100, 100, {{30, 90, 0, 0}, {20, 10, 0, 90}, {40, 40, 30, 0},
                                                     {30, 10, 70, 0}, {70, 60, 30, 40}}},
      {"one-pixel leftovers", 5, 5, {{4, 5, 0, 0}, {1, 5, 4, 0}, {1, 1, -1, -1}}},
  };
  for (const TPackerCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TNodePool Pool;
    TFontTTFPackerNode* Root = Pool();
    *Root = TFontTTFPackerNode{nullptr, nullptr, 0, 0, Case.RootWidth, Case.RootHeight,
                               Case.RootWidth * Case.RootHeight, 0, 0};
    int64_t Used = 0;
    for (const TPlacement& P : Case.Placements) {
      const size_t NodesBefore = Pool.Nodes.size();
      TFontTTFPackerNode* Node = FontTTFPackerInsert(Root, P.W, P.H, int64_t(P.W) * P.H, Pool);
      if (P.X < 0 || P.Y < 0) {
        EXPECT_EQ(nullptr, Node) << P.W << "x" << P.H;
        EXPECT_EQ(NodesBefore, Pool.Nodes.size()) << "a failed insertion creates no node";
        continue;
      }
      ASSERT_NE(nullptr, Node) << P.W << "x" << P.H;
      EXPECT_EQ(P.X, Node->X) << P.W << "x" << P.H;
      EXPECT_EQ(P.Y, Node->Y) << P.W << "x" << P.H;
      EXPECT_EQ(P.W, Node->UsedWidth);
      EXPECT_EQ(P.H, Node->UsedHeight);
      Used += int64_t(P.W) * P.H;
      EXPECT_EQ(int64_t(Case.RootWidth) * Case.RootHeight - Used, Root->FreeArea);
    }
  }
}

// Many glyph-sized boxes: every placed rectangle lies inside the page and no
// two overlap, and every node's free area is its area less what it holds.
TEST(FontTTFPacker, RandomBoxesStayInsideAndApart) {
  TServiceGuard Service;  // the page's texture registers with it
  std::mt19937 Random(7);
  TFontTTFPage Page;
  std::vector<std::array<int32_t, 4>> Expected;
  int32_t Failures = 0;
  while (Failures < 200) {
    const int32_t W = 5 + int32_t(Random() % 60), H = 5 + int32_t(Random() % 80);
    TFontTTFPackerNode* Node = Page.Insert(W, H);
    if (!Node) {
      ++Failures;
      continue;
    }
    Expected.push_back({Node->X, Node->Y, W, H});
  }
  ASSERT_GT(Expected.size(), 300u);
  std::vector<std::array<int32_t, 4>> Placed;
  CollectPlaced(Page.PackerRoot, Placed);
  ASSERT_EQ(Expected.size(), Placed.size());
  // Overlap test on a coverage grid of the page.
  std::vector<uint8_t> Grid(size_t(Page.Width) * size_t(Page.Height), 0);
  int64_t Area = 0;
  for (const auto& [X, Y, W, H] : Placed) {
    ASSERT_GE(X, 0);
    ASSERT_GE(Y, 0);
    ASSERT_LE(X + W, Page.Width);
    ASSERT_LE(Y + H, Page.Height);
    for (int32_t y = Y; y < Y + H; ++y)
      for (int32_t x = X; x < X + W; ++x) {
        uint8_t& Cell = Grid[size_t(y) * size_t(Page.Width) + size_t(x)];
        ASSERT_EQ(0, Cell) << "overlap at " << x << ", " << y;
        Cell = 1;
      }
    Area += int64_t(W) * H;
  }
  EXPECT_EQ(int64_t(Page.Width) * Page.Height - Area, Page.PackerRoot->FreeArea);
  // Boxes of text sizes fill most of a page before the first failure.
  EXPECT_GT(double(Area) / (double(Page.Width) * Page.Height), 0.8);
}

// ---------------------------------------------------------------------------
// Caching

namespace {

class FontTTF : public ::testing::Test {
protected:
  void SetUp() override { Graphics = &Service; }
  void TearDown() override { Graphics = nullptr; }

  std::unique_ptr<TFontTTF> LoadGameFont() {
    return std::make_unique<TFontTTF>(new TMemoryStream(GameFontBytes()), true, 1.0, 96, false, 3, 1, 0x409, 0);
  }

  size_t RegisteredResources() {
    size_t Count = 0;
    for (TGraphicsResource* R = Service.First; R; R = R->Next) ++Count;
    return Count;
  }

  TGraphics Service;
};

int32_t GlyphOf(TFontTTF& Font, uint32_t CodePoint) { return int32_t(Font.Font->GetGlyphIndex(CodePoint, 0)); }

// Every pixel of every page: inside a glyph box white with any alpha, outside
// every box transparent black.
void ExpectPagesHoldOnlyBoxes(const TFontTTF& Font) {
  for (const auto& Page : Font.Pages) {
    std::vector<uint8_t> InBox(size_t(Page->Width) * size_t(Page->Height), 0);
    for (const auto& Glyph : Font.Glyphs) {
      if (Glyph->Page != Page.get()) continue;
      for (int32_t y = int32_t(Glyph->V0); y < int32_t(Glyph->V1); ++y)
        for (int32_t x = int32_t(Glyph->U0); x < int32_t(Glyph->U1); ++x)
          InBox[size_t(y) * size_t(Page->Width) + size_t(x)] = 1;
    }
    for (size_t i = 0; i < InBox.size(); ++i) {
      const uint8_t* p = &Page->Pixels[i * 4];
      if (InBox[i]) {
        ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << "box pixel " << i << " is not white";
      } else {
        ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) << "pixel " << i << " outside every box";
      }
    }
  }
}

}  // namespace

TEST_F(FontTTF, ConstructionRegistersAndAFontThatFailsRaisesTheFontsMessage) {
  {
    auto Font = LoadGameFont();
    EXPECT_EQ(1u, RegisteredResources());
    EXPECT_EQ(Font->Font->GlyphCount(), Font->GlyphCount);
    EXPECT_FALSE(Font->IsUploaded());
    EXPECT_TRUE(Font->Pages.empty());
    EXPECT_EQ(12, Font->Size);
  }
  EXPECT_EQ(0u, RegisteredResources());

  // A stream the caller keeps is read and left to it.
  TMemoryStream Kept(GameFontBytes());
  { TFontTTF Font(&Kept, false); }
  EXPECT_EQ(int64_t(GameFontBytes().size()), Kept.GetSize());

  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Message;
  } Failures[] = {
      {"empty", {}, "Corrupt font file"},
      {"not a font", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', 0, 0}, "Corrupt font file"},
      {"cut after the directory",
       std::vector<uint8_t>(GameFontBytes().begin(), GameFontBytes().begin() + 400), "Corrupt font file"},
  };
  for (const auto& Failure : Failures) {
    try {
      TFontTTF Font(new TMemoryStream(Failure.Bytes), true);
      ADD_FAILURE() << Failure.Name << ": loaded";
    } catch (const ETrueTypeFont& Error) {
      EXPECT_STREQ(Failure.Message, Error.what()) << Failure.Name;
    }
    EXPECT_EQ(0u, RegisteredResources()) << Failure.Name << ": the partly built font stays registered";
  }
  try {
    TFontTTF Font(nullptr, true);
    ADD_FAILURE() << "no stream: loaded";
  } catch (const ETrueTypeFont& Error) {
    EXPECT_STREQ("Unable to open file", Error.what());
  }
}

// Which changes of the style fields make a new set of glyphs and which find
// the one already cached.
TEST_F(FontTTF, StyleFieldsSelectTheirOwnGlyphs) {
  auto Font = LoadGameFont();
  const int32_t G = GlyphOf(*Font, 'g');
  Font->Size = -32;
  Font->CacheGlyph(G, nullptr);
  ASSERT_EQ(1u, Font->Glyphs.size());
  EXPECT_EQ(1, Font->RasterizedGlyphs);
  const struct {
    const char* Name;
    void (*Change)(TFontTTF&);
    bool NewGlyph;
    int32_t StyleBits;
  } Steps[] = {
      {"same request again", [](TFontTTF&) {}, false, 0},
      {"OutlineWidth with Outline off", [](TFontTTF& F) { F.OutlineWidth = 3.0; }, false, 0},
      {"PixelSnapping only places glyphs", [](TFontTTF& F) { F.PixelSnapping = true; }, false, 0},
      {"Color only tints quads", [](TFontTTF& F) { F.Color = TSpriteBatchColor{1, 0, 0, 0.5f}; }, false, 0},
      {"Size", [](TFontTTF& F) { F.Size = -33; }, true, 0},
      {"Size back", [](TFontTTF& F) { F.Size = -32; }, false, 0},
      {"Hinting alone", [](TFontTTF& F) { F.Hinting = true; }, true, 2},
      {"Hinting off again", [](TFontTTF& F) { F.Hinting = false; }, false, 0},
      {"Bold", [](TFontTTF& F) { F.Bold = true; }, true, 8},
      {"Heavy wins over Bold", [](TFontTTF& F) { F.Heavy = true; }, true, 16},
      {"Bold off under Heavy is the same style", [](TFontTTF& F) { F.Bold = false; }, false, 16},
      {"Italic", [](TFontTTF& F) { F.Italic = true; }, true, 20},
      {"Outline", [](TFontTTF& F) { F.Outline = true; }, true, 21},
      {"another OutlineWidth with Outline on", [](TFontTTF& F) { F.OutlineWidth = 1.5; }, true, 21},
      {"the first width again", [](TFontTTF& F) { F.OutlineWidth = 3.0; }, false, 21},
      {"every style off", [](TFontTTF& F) { F.Bold = F.Heavy = F.Italic = F.Hinting = F.Outline = false; }, false, 0},
  };
  for (const auto& Step : Steps) {
    const size_t Before = Font->Glyphs.size();
    const int64_t RasterizedBefore = Font->RasterizedGlyphs;
    Step.Change(*Font);
    EXPECT_EQ(Step.StyleBits, Font->GetStyleBits()) << Step.Name;
    Font->CacheGlyph(G, nullptr);
    EXPECT_EQ(Before + (Step.NewGlyph ? 1 : 0), Font->Glyphs.size()) << Step.Name;
    EXPECT_EQ(RasterizedBefore + (Step.NewGlyph ? 1 : 0), Font->RasterizedGlyphs) << Step.Name;
    const TFontTTFGlyph* Record = Font->FindGlyph(G);
    ASSERT_NE(nullptr, Record) << Step.Name;
    EXPECT_EQ(Step.StyleBits, Record->StyleBits) << Step.Name;
    EXPECT_EQ(Font->Size, Record->Size) << Step.Name;
  }
  ExpectPagesHoldOnlyBoxes(*Font);
}

// A glyph index outside the font and an empty glyph.
TEST_F(FontTTF, SpacesAndGlyphsOutsideTheFontCacheNoPixels) {
  auto Font = LoadGameFont();
  Font->Size = -48;
  Font->CacheGlyph(-1, nullptr);
  Font->CacheGlyph(Font->GlyphCount, nullptr);
  EXPECT_TRUE(Font->Glyphs.empty());
  Font->CacheString("   ", nullptr);
  ASSERT_EQ(1u, Font->Glyphs.size()) << "one record for the space, found again for the next two";
  const TFontTTFGlyph& Space = *Font->Glyphs[0];
  EXPECT_EQ(GlyphOf(*Font, ' '), Space.GlyphIndex);
  EXPECT_EQ(nullptr, Space.Page);
  EXPECT_EQ(0, Font->RasterizedGlyphs);
  EXPECT_TRUE(Font->Pages.empty());
  // An unmapped code point caches the font's missing-glyph shape.
  Font->CacheChar(0x10FFFD, nullptr);
  ASSERT_NE(nullptr, Font->FindGlyph(0));
  EXPECT_NE(nullptr, Font->FindGlyph(0)->Page);
}

// A box larger than a page is never placed: the record stays without a page
// and one new, empty page is left behind; smaller glyphs go on caching.
TEST_F(FontTTF, ABoxLargerThanAPageLeavesOneEmptyPage) {
  auto Font = LoadGameFont();
  Font->Size = -1400;
  Font->CacheChar('W', nullptr);
  ASSERT_EQ(1u, Font->Pages.size());
  const TFontTTFGlyph* W = Font->FindGlyph(GlyphOf(*Font, 'W'));
  ASSERT_NE(nullptr, W);
  EXPECT_EQ(nullptr, W->Page);
  EXPECT_EQ(0, Font->RasterizedGlyphs);
  EXPECT_TRUE(std::all_of(Font->Pages[0]->Pixels.begin(), Font->Pages[0]->Pixels.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(Font->Pages[0]->Dirty);
  // Caching it again finds the record: no second page.
  Font->CacheChar('W', nullptr);
  EXPECT_EQ(1u, Font->Pages.size());
  // A glyph that fits goes into the newest page, the empty one.
  Font->CacheChar('.', nullptr);
  ASSERT_EQ(1u, Font->Pages.size());
  EXPECT_EQ(Font->Pages[0].get(), Font->FindGlyph(GlyphOf(*Font, '.'))->Page);
  EXPECT_EQ(1, Font->RasterizedGlyphs);
}

// Filling pages: glyphs keep going into the newest page while they fit; a new
// page is made only when a box fits in none; boxes never overlap.
TEST_F(FontTTF, PagesFillUpAndTheNewestIsSearchedFirst) {
  auto Font = LoadGameFont();
  Font->Size = -256;
  std::string Letters;
  for (char c = 'A'; c <= 'Z'; ++c) Letters += c;
  for (char c = 'a'; c <= 'z'; ++c) Letters += c;
  Font->CacheString(Letters, nullptr);
  ASSERT_GE(Font->Pages.size(), 2u);
  // Until a page was added, every glyph went into the page that was newest
  // when it was cached.
  const TFontTTFPage* Newest = nullptr;
  for (const auto& Glyph : Font->Glyphs) {
    ASSERT_NE(nullptr, Glyph->Page);
    if (Glyph->Page != Newest) {
      // A glyph leaves the newest page only for a page made for it.
      const auto It = std::find_if(Font->Pages.begin(), Font->Pages.end(),
                                   [&](const auto& Page) { return Page.get() == Glyph->Page; });
      const auto NewestIt = std::find_if(Font->Pages.begin(), Font->Pages.end(),
                                         [&](const auto& Page) { return Page.get() == Newest; });
      ASSERT_EQ(Newest ? NewestIt + 1 : Font->Pages.begin(), It);
      Newest = Glyph->Page;
    }
    EXPECT_EQ(Glyph->U1 - Glyph->U0, float(Glyph->PackerNode->UsedWidth));
    EXPECT_EQ(Glyph->V1 - Glyph->V0, float(Glyph->PackerNode->UsedHeight));
    EXPECT_EQ(Glyph->U0, float(Glyph->PackerNode->X));
    EXPECT_EQ(Glyph->V0, float(Glyph->PackerNode->Y));
  }
  EXPECT_EQ(Newest, Font->Pages.back().get());
  EXPECT_EQ(int64_t(Font->Glyphs.size()), Font->RasterizedGlyphs);
  ExpectPagesHoldOnlyBoxes(*Font);
}

// ---------------------------------------------------------------------------
// Against FreeType

namespace {

class TFreeType {
public:
  TFreeType() {
    if (FT_Init_FreeType(&Library) != 0) throw std::runtime_error("FT_Init_FreeType");
    if (FT_New_Memory_Face(Library, GameFontBytes().data(), FT_Long(GameFontBytes().size()), 0, &Face) != 0)
      throw std::runtime_error("FT_New_Memory_Face");
    FT_Select_Charmap(Face, FT_ENCODING_UNICODE);
  }
  ~TFreeType() {
    FT_Done_Face(Face);
    FT_Done_FreeType(Library);
  }
  TFreeType(const TFreeType&) = delete;
  TFreeType& operator=(const TFreeType&) = delete;

  // FreeType's unhinted coverage of a glyph at PixelsPerEm in a Width x Height
  // bitmap whose corner lies at (Left, Top) pixels from the glyph origin
  // horizontally and from the font's top line (TopLine, 26.6) vertically.
  // FreeType's renderer flattens curves coarsely, so the glyph is rendered at
  // Supersample times the size and averaged down box by box.
  std::vector<uint8_t> Render(int32_t Glyph, int32_t PixelsPerEm, int32_t Left, int32_t Top, int32_t Width,
                              int32_t Height, int32_t TopLine, int32_t Supersample = 8) {
    const int32_t S = Supersample;
    std::vector<uint8_t> Coverage(size_t(Width) * size_t(Height), 0);
    std::vector<uint8_t> Large(Coverage.size() * size_t(S) * size_t(S), 0);
    FT_Set_Pixel_Sizes(Face, 0, FT_UInt(PixelsPerEm * S));
    if (FT_Load_Glyph(Face, FT_UInt(Glyph), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return Coverage;
    FT_Outline* Outline = &Face->glyph->outline;
    FT_Outline_Translate(Outline, S * (-64 * Left), S * (64 * Height - TopLine + 64 * Top));
    FT_Bitmap Bitmap;
    FT_Bitmap_Init(&Bitmap);
    Bitmap.rows = unsigned(Height * S);
    Bitmap.width = unsigned(Width * S);
    Bitmap.pitch = Width * S;
    Bitmap.buffer = Large.data();
    Bitmap.num_grays = 256;
    Bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(Library, Outline, &Bitmap);
    for (int32_t y = 0; y < Height; ++y)
      for (int32_t x = 0; x < Width; ++x) {
        int32_t Sum = 0;
        for (int32_t j = 0; j < S; ++j)
          for (int32_t i = 0; i < S; ++i) Sum += Large[size_t(y * S + j) * size_t(Width * S) + size_t(x * S + i)];
        Coverage[size_t(y) * size_t(Width) + size_t(x)] = uint8_t((Sum + S * S / 2) / (S * S));
      }
    return Coverage;
  }

  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
};

}  // namespace

// The coverage written into the pages, box by box, against FreeType's
// unhinted rendering of the glyph at the place the box says (its offset from
// the pen), 99.5 % of inked pixels within 8 levels: a box moved or cut by a
// pixel, or coverage copied with the wrong stride, fails at once.
TEST_F(FontTTF, PageBoxesHoldTheGlyphsWhereTheirOffsetsSay) {
  auto Font = LoadGameFont();
  TFreeType Reference;
  const std::string Text = "Start gameGET READY!WRONG DIRECTION";
  for (const int32_t PixelsPerEm : {24, 25, 32, 36, 48, 75, 128}) {
    Font->Size = -PixelsPerEm;
    Font->CacheString(Text, nullptr);
  }
  Font->Size = 18;  // points at 96 dpi: 24 pixels per em
  Font->CacheString("Sg", nullptr);
  ExpectPagesHoldOnlyBoxes(*Font);
  uint64_t Inked = 0, Agreed = 0;
  for (const auto& Glyph : Font->Glyphs) {
    if (!Glyph->Page) continue;
    const int32_t PixelsPerEm = Glyph->Size < 0 ? -Glyph->Size : Glyph->Size * 96 / 72;
    Font->Font->SetSize(Glyph->Size);
    const int32_t Width = int32_t(Glyph->U1 - Glyph->U0), Height = int32_t(Glyph->V1 - Glyph->V0);
    const std::vector<uint8_t> Expected =
        Reference.Render(Glyph->GlyphIndex, PixelsPerEm, int32_t(Glyph->OffsetX), int32_t(Glyph->OffsetY), Width,
                         Height, Font->Font->Scale(Font->Font->YMax));
    uint64_t GlyphInked = 0, GlyphAgreed = 0;
    for (int32_t y = 0; y < Height; ++y)
      for (int32_t x = 0; x < Width; ++x) {
        const uint8_t Ours =
            Glyph->Page->Pixels[((size_t(Glyph->V0) + size_t(y)) * 1024 + size_t(Glyph->U0) + size_t(x)) * 4 + 3];
        const uint8_t Theirs = Expected[size_t(y) * size_t(Width) + size_t(x)];
        if (y < 2 || x < 2 || y >= Height - 2 || x >= Width - 2) {
          EXPECT_EQ(0, Ours) << "margin of glyph " << Glyph->GlyphIndex << " at " << x << ", " << y;
        }
        if (Ours == 0 && Theirs == 0) continue;
        ++GlyphInked;
        GlyphAgreed += std::abs(int(Ours) - int(Theirs)) <= 8;
      }
    EXPECT_GE(double(GlyphAgreed), 0.98 * double(GlyphInked))
        << "glyph " << Glyph->GlyphIndex << " at " << PixelsPerEm << " px per em";
    Inked += GlyphInked;
    Agreed += GlyphAgreed;
  }
  EXPECT_GT(Inked, 10000u);
  EXPECT_GE(double(Agreed), 0.995 * double(Inked));
}

namespace {

struct TMeasureCase {
  const char* Text;
  int32_t Size;
  bool Bold, Heavy, Italic;
};

// FreeType's view of a text: the advances plus kerning, from the first
// glyph's ink (its hmtx side bearing) on, or the ink's end if that is
// further; the font's box for a text without advance. Pixels.
double FreeTypeTextWidth(TFreeType& Reference, const TFontTTF& Font, const std::string& Text, int32_t PixelsPerEm,
                         int32_t StyleDelta) {
  FT_Face Face = Reference.Face;
  FT_Set_Pixel_Sizes(Face, 0, FT_UInt(PixelsPerEm));
  const double Scale = double(PixelsPerEm) / Face->units_per_EM;
  double Pen = 0.0, Ink = 0.0;
  FT_UInt Previous = 0;
  bool First = true;
  int32_t Position = 1;
  while (Position <= int32_t(Text.size())) {
    const FT_UInt Glyph = FT_Get_Char_Index(Face, UTF8CodePointAt(Text, Position));
    if (FT_Load_Glyph(Face, Glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    if (First) {
      // The hmtx bearing; the loaded glyph's own bearing is its box's edge.
      Pen -= (Font.Font->Glyphs[Glyph].LeftSideBearing + StyleDelta) * Scale;
    } else {
      FT_Vector Kerning;
      FT_Get_Kerning(Face, Previous, Glyph, FT_KERNING_UNFITTED, &Kerning);
      Pen += Kerning.x / 64.0;
    }
    Ink = std::max(Ink, Pen + Face->glyph->metrics.width / 64.0);
    Pen += Face->glyph->linearHoriAdvance / 65536.0 + StyleDelta * Scale;
    Previous = Glyph;
    First = false;
  }
  if (Pen == 0.0) Pen = (Face->bbox.xMax - Face->bbox.xMin) * Scale;
  return std::max(Pen, Ink);
}

// Height: the font's box, or the tallest glyph if taller (the game font has no
// vertical metrics, so there is no advance downward).
double FreeTypeTextHeight(TFreeType& Reference, const std::string& Text, int32_t PixelsPerEm) {
  FT_Face Face = Reference.Face;
  const double Scale = double(PixelsPerEm) / Face->units_per_EM;
  double Height = (Face->bbox.yMax - Face->bbox.yMin) * Scale;
  int32_t Position = 1;
  while (Position <= int32_t(Text.size())) {
    const FT_UInt Glyph = FT_Get_Char_Index(Face, UTF8CodePointAt(Text, Position));
    if (FT_Load_Glyph(Face, Glyph, FT_LOAD_NO_SCALE) != 0) continue;
    Height = std::max(Height, Face->glyph->metrics.height * Scale);
  }
  return Height;
}

// FreeType's ink of a text drawn at (0, 0): every glyph's outline box at
// its pen (advances plus kerning from the first glyph's hmtx bearing on),
// below the font's top line TopLine (pixels). False for a text without ink.
bool FreeTypeTextInk(TFreeType& Reference, const TFontTTF& Font, const std::string& Text, int32_t PixelsPerEm,
                     double TopLine, TSpriteBatchRect& Ink) {
  FT_Face Face = Reference.Face;
  FT_Set_Pixel_Sizes(Face, 0, FT_UInt(PixelsPerEm));
  const double Scale = double(PixelsPerEm) / Face->units_per_EM;
  double Pen = 0.0;
  FT_UInt Previous = 0;
  bool First = true, Found = false;
  int32_t Position = 1;
  while (Position <= int32_t(Text.size())) {
    const FT_UInt Glyph = FT_Get_Char_Index(Face, UTF8CodePointAt(Text, Position));
    if (FT_Load_Glyph(Face, Glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    if (First) {
      Pen -= Font.Font->Glyphs[Glyph].LeftSideBearing * Scale;
    } else {
      FT_Vector Kerning;
      FT_Get_Kerning(Face, Previous, Glyph, FT_KERNING_UNFITTED, &Kerning);
      Pen += Kerning.x / 64.0;
    }
    const FT_Glyph_Metrics& M = Face->glyph->metrics;
    if (M.width > 0 && M.height > 0) {
      const TSpriteBatchRect Box = SpriteBatchRect(
          float(Pen + M.horiBearingX / 64.0), float(TopLine - M.horiBearingY / 64.0),
          float(Pen + (M.horiBearingX + M.width) / 64.0), float(TopLine - (M.horiBearingY - M.height) / 64.0));
      if (!Found) Ink = Box;
      Ink = SpriteBatchRect(std::min(Ink.Left, Box.Left), std::min(Ink.Top, Box.Top), std::max(Ink.Right, Box.Right),
                            std::max(Ink.Bottom, Box.Bottom));
      Found = true;
    }
    Pen += Face->glyph->linearHoriAdvance / 65536.0;
    Previous = Glyph;
    First = false;
  }
  return Found;
}

}  // namespace

// TextWidth within a pixel of FreeType's advance-plus-kerning sum and
// TextHeight within a pixel of the box FreeType reports, for the game's sizes
// and styles; Bold and Heavy narrow and widen every advance by a sixteenth
// of an em.
TEST_F(FontTTF, MeasurementsMatchFreeType) {
  auto Font = LoadGameFont();
  TFreeType Reference;
  const TMeasureCase Cases[] = {
      {"Start game", -24, false, false, false},
      {"Start game", -128, false, true, false},
      {"GET READY!", -48, false, false, false},
      {"GET READY!", -75, false, true, false},
      {"WRONG DIRECTION", -128, false, false, false},
      {"WRONG DIRECTION", -36, false, true, false},
      {"WRONG DIRECTION", -25, true, false, false},
      {"AVATAR LTAYT", -128, false, false, false},  // strong kerning pairs
      {"AVATAR", -32, false, false, true},           // italic keeps the metrics
      {"Start game", 18, false, false, false},       // 18 pt at 96 dpi: 24 px per em
      {"", -32, false, false, false},                // the font's box
      {" ", -36, false, false, false},               // advance only
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", -48, false, false, false},  // "été €"
      {"x\xF4\x8F\xBF\xBDy", -48, false, false, false},  // an unmapped code point draws glyph 0
  };
  double LargestKerning = 0.0;
  for (const TMeasureCase& Case : Cases) {
    SCOPED_TRACE(std::string("\"") + Case.Text + "\" at size " + std::to_string(Case.Size));
    Font->Size = Case.Size;
    Font->Bold = Case.Bold;
    Font->Heavy = Case.Heavy;
    Font->Italic = Case.Italic;
    const int32_t PixelsPerEm = Case.Size < 0 ? -Case.Size : Case.Size * 96 / 72;
    const int32_t StyleDelta = Case.Heavy ? 128 : Case.Bold ? -128 : 0;
    const double ExpectedWidth = FreeTypeTextWidth(Reference, *Font, Case.Text, PixelsPerEm, StyleDelta);
    EXPECT_NEAR(ExpectedWidth, Font->TextWidth(Case.Text), 1.0);
    EXPECT_NEAR(FreeTypeTextHeight(Reference, Case.Text, PixelsPerEm), Font->TextHeight(Case.Text), 1.0);
    // The measured text is cached as a side effect.
    int32_t Position = 1;
    while (Position <= int32_t(std::strlen(Case.Text))) {
      const uint32_t CodePoint = UTF8CodePointAt(Case.Text, Position);
      EXPECT_NE(nullptr, Font->FindGlyph(GlyphOf(*Font, CodePoint))) << "U+" << std::hex << CodePoint;
    }
    if (!Case.Bold && !Case.Heavy && std::strlen(Case.Text) > 1) {
      FT_Set_Pixel_Sizes(Reference.Face, 0, FT_UInt(PixelsPerEm));
      double Kerning = 0.0;
      for (size_t i = 0; i + 1 < std::strlen(Case.Text); ++i) {
        FT_Vector K;
        FT_Get_Kerning(Reference.Face, FT_Get_Char_Index(Reference.Face, uint8_t(Case.Text[i])),
                       FT_Get_Char_Index(Reference.Face, uint8_t(Case.Text[i + 1])), FT_KERNING_UNFITTED, &K);
        Kerning += std::fabs(K.x / 64.0);
      }
      LargestKerning = std::max(LargestKerning, Kerning);
    }
  }
  // The table holds a text whose kerning a measurement without it would miss.
  EXPECT_GT(LargestKerning, 10.0);
}

// TextInk covers FreeType's outline boxes of the glyphs at their pens, rounded
// out to whole pixels (so within a pixel of them), at the head-up display's
// sizes; a text without ink has none.
TEST_F(FontTTF, InkMatchesFreeTypesGlyphBoxes) {
  auto Font = LoadGameFont();
  TFreeType Reference;
  const struct {
    const char* Text;
    int32_t Size;
  } Cases[] = {{"00:37.5", -75}, {"TOTAL", -36}, {"Lap 1/3", -36}, {"gjpqy", -48}, {"AVATAR LTAYT", -128},
               {"-", -36}, {"Finished!", 18}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string("\"") + Case.Text + "\" at size " + std::to_string(Case.Size));
    Font->Size = Case.Size;
    const int32_t PixelsPerEm = Case.Size < 0 ? -Case.Size : Case.Size * 96 / 72;
    Font->Font->SetSize(Case.Size);
    const double TopLine = Font->Font->Scale(Font->Font->YMax) / 64.0;
    TSpriteBatchRect Expected{}, Ink{};
    ASSERT_TRUE(FreeTypeTextInk(Reference, *Font, Case.Text, PixelsPerEm, TopLine, Expected));
    ASSERT_TRUE(Font->TextInk(Case.Text, Ink));
    EXPECT_LE(Ink.Left, Expected.Left + 0.01f);
    EXPECT_GT(Ink.Left, Expected.Left - 1.01f);
    EXPECT_LE(Ink.Top, Expected.Top + 0.01f);
    EXPECT_GT(Ink.Top, Expected.Top - 1.01f);
    EXPECT_GE(Ink.Right, Expected.Right - 0.01f);
    EXPECT_LT(Ink.Right, Expected.Right + 1.01f);
    EXPECT_GE(Ink.Bottom, Expected.Bottom - 0.01f);
    EXPECT_LT(Ink.Bottom, Expected.Bottom + 1.01f);
  }
  Font->Size = -36;
  TSpriteBatchRect Ink = SpriteBatchRect(1, 2, 3, 4);
  EXPECT_FALSE(Font->TextInk("   ", Ink));
  EXPECT_EQ(0.0f, Ink.Left);
  EXPECT_EQ(0.0f, Ink.Right);
  EXPECT_EQ(0.0f, Ink.Bottom);
}
