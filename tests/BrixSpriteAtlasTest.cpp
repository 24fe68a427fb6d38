// Sprite atlas without a GL context: trimming, packing, borders, sheets, XML
// descriptions and the loaders' errors.
#include "graphics/BrixSpriteAtlas.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixTexture.h"

namespace {

// Gives every test in this file one graphics service through the global Graphics pointer, since
// these tests are plain TEST cases without a fixture.
class TGraphicsEnvironment : public ::testing::Environment {
public:
  void SetUp() override { Graphics = &Service; }
  void TearDown() override { Graphics = nullptr; }

private:
  TGraphics Service;
};
// Google Test takes ownership of the environment; the pointer is kept only so the call runs during
// static initialisation.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new TGraphicsEnvironment);

// An RGBA8 image with helpers to paint it.
struct TImage {
  // Pixels are RGBA8, stored row by row; the zeroed buffer starts fully transparent.
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  TImage(int32_t W, int32_t H) : Width(W), Height(H), Pixels(size_t(W) * size_t(H) * 4, 0) {}
  // At computes (y * Width + x) * 4 in size_t to avoid int overflow, and does no bounds check.
  uint8_t* At(int32_t x, int32_t y) { return Pixels.data() + (size_t(y) * size_t(Width) + size_t(x)) * 4; }
  const uint8_t* At(int32_t x, int32_t y) const {
    return Pixels.data() + (size_t(y) * size_t(Width) + size_t(x)) * 4;
  }
  // Fills the rectangle with distinct opaque colours.
  void Paint(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, uint8_t Alpha = 255) {
    // Colours come from the coordinates and wrap modulo 256; for example (2, 1) gives 15, 15, 12,
    // so nearby pixels differ and a misplaced copy shows.
    for (int32_t y = Top; y < Bottom; ++y)
      for (int32_t x = Left; x < Right; ++x) {
        uint8_t* p = At(x, y);
        p[0] = uint8_t(x * 7 + 1);
        p[1] = uint8_t(y * 13 + 2);
        p[2] = uint8_t((x ^ y) * 3 + 3);
        p[3] = Alpha;
      }
  }
};

// Encodes with libpng's simplified API in two calls: the first, with a null buffer, asks for the
// size, and the second writes; a row stride of 0 means packed rows.
std::vector<uint8_t> EncodePNG(const TImage& Image) {
  png_image Png;
  // The png_image must be zeroed before its version is set.
  std::memset(&Png, 0, sizeof(Png));
  Png.version = PNG_IMAGE_VERSION;
  Png.width = uint32_t(Image.Width);
  Png.height = uint32_t(Image.Height);
  Png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t Size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&Png, nullptr, &Size, 0, Image.Pixels.data(), 0, nullptr));
  std::vector<uint8_t> Data(Size);
  EXPECT_TRUE(png_image_write_to_memory(&Png, Data.data(), &Size, 0, Image.Pixels.data(), 0, nullptr));
  // The second call may report a smaller size, so the vector is cut to the bytes actually written.
  Data.resize(Size);
  return Data;
}

// A memory stream that reports its destruction.
class TWatchedStream : public TMemoryStream {
public:
  // The flag is reset on construction, so one bool can be reused across several streams.
  TWatchedStream(std::vector<uint8_t> Data, bool* Destroyed) : TMemoryStream(std::move(Data)), Flag(Destroyed) {
    *Flag = false;
  }
  ~TWatchedStream() override { *Flag = true; }

private:
  bool* Flag;
};

std::vector<uint8_t> Bytes(const std::string& Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// Finds the page whose texture is the sprite's; when none matches it records a failure and returns
// the front page.
const TSpriteAtlasPage& PageOf(const TSpriteAtlas& Atlas, const TSprite* Sprite) {
  for (const auto& Page : Atlas.Pages)
    if (Page->Texture.get() == Sprite->Texture) return *Page;
  ADD_FAILURE() << "sprite " << Sprite->Name << " has no page of this atlas";
  return *Atlas.Pages.front();
}

const uint8_t* PagePixel(const TSpriteAtlasPage& Page, int32_t x, int32_t y) {
  return Page.Pixels.get() + (size_t(y) * size_t(Page.Width) + size_t(x)) * 4;
}

::testing::AssertionResult SamePixel(const uint8_t* Actual, const uint8_t* Expected) {
  // Compares all four channels at once; on a mismatch the message prints both pixels.
  if (std::memcmp(Actual, Expected, 4) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << int(Actual[0]) << "," << int(Actual[1]) << ","
                                       << int(Actual[2]) << "," << int(Actual[3]) << " expected "
                                       << int(Expected[0]) << "," << int(Expected[1]) << "," << int(Expected[2])
                                       << "," << int(Expected[3]);
}

// Every stored pixel equals the source image at the trim offset, and the
// 2-pixel border repeats the edges as packing promises.
void ExpectStoredWithBorder(const TSpriteAtlas& Atlas, const TSprite* Sprite, const TImage& Source) {
  const TSpriteAtlasPage& Page = PageOf(Atlas, Sprite);
  // X and Y locate the stored block on the page, while OffsetX and OffsetY locate it in the source
  // image.
  const int32_t X = Sprite->X, Y = Sprite->Y, tw = Sprite->TrimmedWidth, th = Sprite->TrimmedHeight;
  for (int32_t y = 0; y < th; ++y)
    for (int32_t x = 0; x < tw; ++x)
      ASSERT_TRUE(SamePixel(PagePixel(Page, X + x, Y + y), Source.At(Sprite->OffsetX + x, Sprite->OffsetY + y)))
          << Sprite->Name << " at " << x << "," << y;
  // A sprite on its own page is stored without a border, so only the content is checked.
  if (!Page.Root) return;  // own page: no border
  // For each column, the two rows above and the two rows below must repeat the sprite's first and
  // last rows.
  for (int32_t x = 0; x < tw; ++x) {
    for (int32_t d = 1; d <= 2; ++d) {
      ASSERT_TRUE(SamePixel(PagePixel(Page, X + x, Y - d), PagePixel(Page, X + x, Y))) << Sprite->Name;
      ASSERT_TRUE(SamePixel(PagePixel(Page, X + x, Y + th - 1 + d), PagePixel(Page, X + x, Y + th - 1)))
          << Sprite->Name;
    }
  }
  // For each row from Y - 1 to Y + th, the two columns on either side must repeat the edge column;
  // the outermost border rows are left out, so their corners are not checked.
  for (int32_t y = Y - 1; y <= Y + th; ++y) {
    for (int32_t d = 1; d <= 2; ++d) {
      ASSERT_TRUE(SamePixel(PagePixel(Page, X - d, y), PagePixel(Page, X, y))) << Sprite->Name << " row " << y;
      ASSERT_TRUE(SamePixel(PagePixel(Page, X + tw - 1 + d, y), PagePixel(Page, X + tw - 1, y)))
          << Sprite->Name << " row " << y;
    }
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Trimming

struct TTrimCase {
  const char* Name;
  int32_t Width, Height;
  // Opaque block (exclusive right and bottom); empty for a transparent image.
  int32_t Left, Top, Right, Bottom;
  // Trimmed size and trim offset that the sprite is expected to report.
  int32_t StoredWidth, StoredHeight, OffsetX, OffsetY;
};

// Makes Google Test print the case's name instead of its bytes.
void PrintTo(const TTrimCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SpriteAtlasTrim : public ::testing::TestWithParam<TTrimCase> {};

TEST_P(SpriteAtlasTrim, KeepsOneTransparentColumnOrRowOfEachCutMargin) {
  const TTrimCase& Case = GetParam();
  TImage Image(Case.Width, Case.Height);
  Image.Paint(Case.Left, Case.Top, Case.Right, Case.Bottom);
  TSpriteAtlas Atlas;
  // FreePixels is false: the image keeps its buffer, and the atlas copies what it stores.
  TSprite* Sprite = Atlas.AddSprite(Case.Name, Image.Pixels.data(), Image.Width, Image.Height, false);
  EXPECT_EQ(Case.Width, Sprite->Width);
  EXPECT_EQ(Case.Height, Sprite->Height);
  EXPECT_EQ(Case.StoredWidth, Sprite->TrimmedWidth);
  EXPECT_EQ(Case.StoredHeight, Sprite->TrimmedHeight);
  EXPECT_EQ(Case.OffsetX, Sprite->OffsetX);
  EXPECT_EQ(Case.OffsetY, Sprite->OffsetY);
  EXPECT_FALSE(Sprite->Rotated);
  ExpectStoredWithBorder(Atlas, Sprite, Image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpriteAtlasTrim,
    ::testing::Values(TTrimCase{"one ring", 10, 10, 1, 1, 9, 9, 10, 10, 0, 0},
                      TTrimCase{"two rings", 10, 10, 2, 2, 8, 8, 8, 8, 1, 1},
                      TTrimCase{"transparent", 7, 5, 0, 0, 0, 0, 7, 5, 0, 0},
                      TTrimCase{"single transparent pixel", 1, 1, 0, 0, 0, 0, 1, 1, 0, 0},
                      TTrimCase{"opaque", 6, 4, 0, 0, 6, 4, 6, 4, 0, 0},
                      TTrimCase{"uneven margins", 20, 12, 5, 3, 10, 5, 7, 4, 4, 2},
                      TTrimCase{"touches left and bottom", 16, 9, 0, 0, 12, 9, 13, 9, 0, 0},
                      TTrimCase{"one opaque pixel", 9, 9, 4, 6, 5, 7, 3, 3, 3, 5},
                      TTrimCase{"right column only", 8, 3, 7, 0, 8, 3, 2, 3, 6, 0}),
    [](const ::testing::TestParamInfo<TTrimCase>& Info) {
      // Spaces are replaced because parameter names must be valid test-name characters.
      std::string Name = Info.param.Name;
      for (char& c : Name)
        if (c == ' ') c = '_';
      return Name;
    });

TEST(SpriteAtlas, TranslucentPixelsAreNotTrimmed) {
  TImage Image(6, 6);
  // Alpha 1 is the faintest visible value, and pixels with it are still kept.
  Image.Paint(0, 0, 6, 6, 1);
  TSpriteAtlas Atlas;
  TSprite* Sprite = Atlas.AddSprite("faint", Image.Pixels.data(), 6, 6, false);
  EXPECT_EQ(6, Sprite->TrimmedWidth);
  EXPECT_EQ(6, Sprite->TrimmedHeight);
}

// ---------------------------------------------------------------------------
// Packing

TEST(SpriteAtlas, FirstSpriteSitsAtTwoTwoOfANewPageWithItsBorder) {
  TImage Image(5, 4);
  Image.Paint(0, 0, 5, 4);
  TSpriteAtlas Atlas;
  // The first sprite on a new 2048 x 2048 page lands at (2, 2), leaving room for its 2-pixel
  // border.
  TSprite* Sprite = Atlas.AddSprite("first", Image.Pixels.data(), 5, 4, false);
  ASSERT_EQ(1u, Atlas.Pages.size());
  const TSpriteAtlasPage& Page = *Atlas.Pages[0];
  EXPECT_EQ(2048, Page.Width);
  EXPECT_EQ(2048, Page.Height);
  EXPECT_NE(nullptr, Page.Root);
  EXPECT_EQ(Page.Texture.get(), Sprite->Texture);
  EXPECT_EQ(2, Sprite->X);
  EXPECT_EQ(2, Sprite->Y);
  // Columns 0 and 1 repeat the left column over rows 1 .. 6.
  for (int32_t y = 1; y <= 6; ++y)
    for (int32_t x = 0; x < 2; ++x) EXPECT_TRUE(SamePixel(PagePixel(Page, x, y), Image.At(0, std::clamp(y - 2, 0, 3))));
  // The 2 x 1 corner runs of the outermost border rows keep the empty page.
  const uint8_t Zero[4] = {0, 0, 0, 0};
  // The sprite covers x 2 to 6, so columns 0, 1, 7 and 8 are the border; on rows 0 and 7 those
  // corner runs must stay zero.
  for (int32_t x : {0, 1, 7, 8}) {
    EXPECT_TRUE(SamePixel(PagePixel(Page, x, 0), Zero)) << x;
    EXPECT_TRUE(SamePixel(PagePixel(Page, x, 7), Zero)) << x;
  }
  // The page texture: RGBA8 over the page's own buffer, mipmapped, clamped,
  // counting off.
  const TTexture& Texture = *Page.Texture;
  // The texture points at the page's buffer without owning it, and -1 means its reference counting
  // is off.
  EXPECT_EQ(Page.Pixels.get(), Texture.Pixels);
  EXPECT_FALSE(Texture.OwnsData);
  EXPECT_EQ(TextureFormatRGBA8, Texture.Format);
  EXPECT_TRUE(Texture.GenerateMipmaps);
  EXPECT_EQ(GL_LINEAR_MIPMAP_LINEAR, Texture.MinFilter);
  EXPECT_EQ(GL_LINEAR, Texture.MagFilter);
  EXPECT_EQ(GL_CLAMP_TO_EDGE, Texture.WrapS);
  EXPECT_EQ(GL_CLAMP_TO_EDGE, Texture.WrapT);
  EXPECT_EQ(-1, Texture.ReferenceCount);
}

// Positions worked out by hand from the splitting rule: the first rectangle
// leaves a strip to its right (narrower than the strip below it) and the
// full-width strip below; depth first, left before right.
TEST(SpriteAtlas, TreeInsertionFollowsTheSplitRule) {
  // Each step places one sprite; the size of its reserved rectangle is the sprite's size plus 4,
  // for the 2-pixel border on each side.
  struct TStep {
    int32_t Width, Height, X, Y;
  };
  const TStep Steps[] = {
      {100, 50, 2, 2},    // node (0, 0); left (104, 0, 1944, 54), right (0, 54, 2048, 1994)
      {30, 30, 106, 2},   // into the strip right: left (104, 34, 34, 20), right (138, 0, 1910, 54)
      {60, 60, 2, 56},    // 64 high: too high for the top strip, so the full-width strip below
      {10, 10, 106, 36},  // the small hole under the second sprite
      {1000, 40, 140, 2}, // the rest of the top strip
  };
  TSpriteAtlas Atlas;
  for (const TStep& Step : Steps) {
    TImage Image(Step.Width, Step.Height);
    Image.Paint(0, 0, Step.Width, Step.Height);
    TSprite* Sprite = Atlas.AddSprite("s", Image.Pixels.data(), Step.Width, Step.Height, false);
    EXPECT_EQ(Step.X, Sprite->X) << Step.Width << "x" << Step.Height;
    EXPECT_EQ(Step.Y, Sprite->Y) << Step.Width << "x" << Step.Height;
  }
  EXPECT_EQ(1u, Atlas.Pages.size());
  // Each term is a reserved rectangle (w + 4) x (h + 4); for example 100 x 50 reserves 104 x 54.
  const int32_t Used = 104 * 54 + 34 * 34 + 64 * 64 + 14 * 14 + 1004 * 44;
  EXPECT_EQ(2048 * 2048 - Used, Atlas.Pages[0]->Root->FreeArea);
}

TEST(SpriteAtlas, ManyRandomSpritesNeverOverlapAndKeepTheirPixels) {
  // The fixed seed makes the sizes, and therefore the placement, the same on every run.
  std::mt19937 Random(7);
  std::vector<TImage> Images;
  for (int i = 0; i < 300; ++i) {
    const int32_t W = 1 + int32_t(Random() % 120), H = 1 + int32_t(Random() % 120);
    TImage Image(W, H);
    const int32_t L = int32_t(Random() % uint32_t(W)), T = int32_t(Random() % uint32_t(H));
    // L + 1 to W for the right edge, and T + 1 to H for the bottom, keep the opaque block
    // non-empty and inside the image.
    Image.Paint(L, T, L + 1 + int32_t(Random() % uint32_t(W - L)), T + 1 + int32_t(Random() % uint32_t(H - T)));
    Images.push_back(std::move(Image));
  }
  TSpriteAtlas Atlas;
  for (size_t i = 0; i < Images.size(); ++i)
    Atlas.AddSprite("r" + std::to_string(i), Images[i].Pixels.data(), Images[i].Width, Images[i].Height, false);
  ASSERT_EQ(Images.size(), Atlas.Sprites.size());
  for (size_t i = 0; i < Images.size(); ++i) {
    const TSprite* a = Atlas.Sprites[i].get();
    EXPECT_EQ(a, Atlas.FindSprite("r" + std::to_string(i)));
    ExpectStoredWithBorder(Atlas, a, Images[i]);
    // Inside the page with its border, and clear of every other sprite's.
    EXPECT_GE(a->X, 2);
    EXPECT_GE(a->Y, 2);
    EXPECT_LE(a->X + a->TrimmedWidth + 2, 2048);
    EXPECT_LE(a->Y + a->TrimmedHeight + 2, 2048);
    for (size_t j = 0; j < i; ++j) {
      const TSprite* b = Atlas.Sprites[j].get();
      if (a->Texture != b->Texture) continue;
      // Each sprite's rectangle, grown by its 2-pixel border, must end at or before the other's
      // grown rectangle begins on at least one axis; touching borders count as apart.
      const bool Apart = a->X + a->TrimmedWidth + 2 <= b->X - 2 || b->X + b->TrimmedWidth + 2 <= a->X - 2 ||
                         a->Y + a->TrimmedHeight + 2 <= b->Y - 2 || b->Y + b->TrimmedHeight + 2 <= a->Y - 2;
      ASSERT_TRUE(Apart) << a->Name << " overlaps " << b->Name;
    }
  }
}

TEST(SpriteAtlas, AFullPageStartsANewOneAtTheHeadOfTheList) {
  TImage Image(1020, 1020);
  Image.Paint(0, 0, 1020, 1020);
  TSpriteAtlas Atlas;
  // Each 1020 x 1020 sprite reserves 1024 x 1024, so four of them fill the 2048 page exactly.
  for (int i = 0; i < 4; ++i) Atlas.AddSprite("q", Image.Pixels.data(), 1020, 1020, false);
  ASSERT_EQ(1u, Atlas.Pages.size());
  EXPECT_EQ(0, Atlas.Pages[0]->Root->FreeArea);
  const TSpriteAtlasPage* First = Atlas.Pages[0].get();
  TSprite* Fifth = Atlas.AddSprite("q", Image.Pixels.data(), 1020, 1020, false);
  ASSERT_EQ(2u, Atlas.Pages.size());
  // The new page goes in at index 0 and the full page moves to index 1.
  EXPECT_EQ(First, Atlas.Pages[1].get());
  EXPECT_EQ(Atlas.Pages[0]->Texture.get(), Fifth->Texture);
  EXPECT_EQ(2, Fifth->X);
  EXPECT_EQ(2, Fifth->Y);
}

TEST(SpriteAtlas, AnOversizedSpriteGetsAPageOfItsOwnAfterAnEmptyPage) {
  TImage Wide(3000, 100);
  Wide.Paint(0, 0, 3000, 100);
  TSpriteAtlas Atlas;
  // 3000 is wider than a 2048 page, so the sprite gets a page cut to its own size, with no tree
  // and no border, at (0, 0).
  TSprite* Sprite = Atlas.AddSprite("wide", Wide.Pixels.data(), 3000, 100, false);
  ASSERT_EQ(2u, Atlas.Pages.size());
  const TSpriteAtlasPage& Own = *Atlas.Pages[0];
  const TSpriteAtlasPage& Empty = *Atlas.Pages[1];
  EXPECT_EQ(3000, Own.Width);
  EXPECT_EQ(100, Own.Height);
  EXPECT_EQ(nullptr, Own.Root);
  EXPECT_EQ(2048, Empty.Width);
  EXPECT_EQ(2048 * 2048, Empty.Root->FreeArea);
  EXPECT_EQ(Own.Texture.get(), Sprite->Texture);
  EXPECT_EQ(0, Sprite->X);
  EXPECT_EQ(0, Sprite->Y);
  EXPECT_EQ(3000, Own.Texture->Width);
  ExpectStoredWithBorder(Atlas, Sprite, Wide);

  // A trimmed margin is cut from the own page too.
  TImage Tall(40, 2100);
  Tall.Paint(10, 0, 30, 2100);
  // 2100 is taller than a page; the opaque columns 10 to 30 trim to 20 + 2 = 22 with OffsetX 9,
  // and the new own page is that trimmed width and sits at the head of the list.
  TSprite* TallSprite = Atlas.AddSprite("tall", Tall.Pixels.data(), 40, 2100, false);
  EXPECT_EQ(22, TallSprite->TrimmedWidth);
  EXPECT_EQ(9, TallSprite->OffsetX);
  EXPECT_EQ(22, Atlas.Pages[0]->Width);
  ExpectStoredWithBorder(Atlas, TallSprite, Tall);

  // Small sprites go into an empty 2048 page.
  TImage Small(8, 8);
  Small.Paint(0, 0, 8, 8);
  TSprite* SmallSprite = Atlas.AddSprite("small", Small.Pixels.data(), 8, 8, false);
  const TSpriteAtlasPage& SmallPage = PageOf(Atlas, SmallSprite);
  // The small sprite is placed at (2, 2) in the empty page made earlier, not in a new one.
  EXPECT_EQ(2048, SmallPage.Width);
  EXPECT_EQ(2, SmallSprite->X);
  EXPECT_EQ(2, SmallSprite->Y);
}

TEST(SpriteAtlas, ALaterSpriteOfTheSameNameTakesOverTheName) {
  TImage Image(3, 3);
  Image.Paint(0, 0, 3, 3);
  TSpriteAtlas Atlas;
  TSprite* First = Atlas.AddSprite("same", Image.Pixels.data(), 3, 3, false);
  // Both sprites stay in the list; lookup is case-sensitive and gives the one added later.
  TSprite* Second = Atlas.AddSprite("same", Image.Pixels.data(), 3, 3, false);
  ASSERT_EQ(2u, Atlas.Sprites.size());
  EXPECT_EQ(First, Atlas.Sprites[0].get());
  EXPECT_EQ(Second, Atlas.Sprites[1].get());
  EXPECT_EQ(Second, Atlas.FindSprite("same"));
  EXPECT_EQ(nullptr, Atlas.FindSprite("Same"));
}

TEST(SpriteAtlas, ClearForgetsSpritesButKeepsTheirSpace) {
  TImage Image(10, 10);
  Image.Paint(0, 0, 10, 10);
  TSpriteAtlas Atlas;
  Atlas.AddSprite("a", Image.Pixels.data(), 10, 10, false);
  Atlas.Clear();
  EXPECT_TRUE(Atlas.Sprites.empty());
  EXPECT_EQ(nullptr, Atlas.FindSprite("a"));
  ASSERT_EQ(1u, Atlas.Pages.size());
  TSprite* Next = Atlas.AddSprite("b", Image.Pixels.data(), 10, 10, false);
  // The cleared 10 x 10 sprite still reserves 14 columns from x 0, so the next one starts at 14 +
  // 2 = 16.
  EXPECT_EQ(16, Next->X);
  EXPECT_EQ(2, Next->Y);
  // The cleared sprite's pixels stay in the page.
  EXPECT_TRUE(SamePixel(PagePixel(*Atlas.Pages[0], 2, 2), Image.At(0, 0)));
}

// ---------------------------------------------------------------------------
// Sprite sheets

TEST(SpriteAtlas, SpriteSheetCutsCellsRowByRowWithPartialEdges) {
  TImage Image(100, 50);
  Image.Paint(0, 0, 100, 50);
  TSpriteAtlas Atlas;
  TSprites Cells = Atlas.LoadSpriteSheetFromStream("cell", new TMemoryStream(EncodePNG(Image)), true, 32, 32);
  // A 100 x 50 image in 32-pixel cells gives 4 columns and 2 rows, the last column 100 - 96 = 4
  // wide and the last row 50 - 32 = 18 high; cells are numbered row by row after the prefix.
  ASSERT_EQ(8u, Cells.size());
  for (size_t i = 0; i < Cells.size(); ++i) {
    const TSprite* Cell = Cells[i];
    EXPECT_EQ("cell" + std::to_string(i), Cell->Name);
    EXPECT_EQ(Cell, Atlas.FindSprite(Cell->Name));
    EXPECT_EQ(32, Cell->Width);
    EXPECT_EQ(32, Cell->Height);
    const int32_t Column = int32_t(i % 4), Row = int32_t(i / 4);
    const int32_t ContentWidth = Column == 3 ? 4 : 32;
    const int32_t ContentHeight = Row == 1 ? 18 : 32;
    // The transparent rest of a partial cell is trimmed down to one column or row.
    EXPECT_EQ(ContentWidth == 32 ? 32 : ContentWidth + 1, Cell->TrimmedWidth) << i;
    EXPECT_EQ(ContentHeight == 32 ? 32 : ContentHeight + 1, Cell->TrimmedHeight) << i;
    const TSpriteAtlasPage& Page = PageOf(Atlas, Cell);
    for (int32_t y = 0; y < Cell->TrimmedHeight; ++y)
      for (int32_t x = 0; x < Cell->TrimmedWidth; ++x) {
        const uint8_t* Stored = PagePixel(Page, Cell->X + x, Cell->Y + y);
        if (x < ContentWidth && y < ContentHeight) {
          ASSERT_TRUE(SamePixel(Stored, Image.At(Column * 32 + x, Row * 32 + y))) << i;
        } else {
          // Outside the content, only the alpha is checked, and it must be zero.
          ASSERT_EQ(0, Stored[3]) << i;
        }
      }
  }
}

// ---------------------------------------------------------------------------
// Loading errors

TEST(SpriteAtlas, LoadsASpriteFromAPNGStream) {
  TImage Image(12, 7);
  // The opaque block leaves margins of 2, 1, 1 and 1, so this sprite is also trimmed.
  Image.Paint(2, 1, 11, 6);
  TSpriteAtlas Atlas;
  bool Destroyed = false;
  // With true, the stream must already be destroyed when the call returns.
  TSprite* Sprite = Atlas.LoadSpriteFromStream("png", new TWatchedStream(EncodePNG(Image), &Destroyed), true);
  EXPECT_TRUE(Destroyed);
  EXPECT_EQ("png", Sprite->Name);
  EXPECT_EQ(12, Sprite->Width);
  EXPECT_EQ(7, Sprite->Height);
  ExpectStoredWithBorder(Atlas, Sprite, Image);

  TWatchedStream Kept(EncodePNG(Image), &Destroyed);
  Kept.SetPosition(5);  // read from the start whatever the position
  // With false, the caller keeps the stream and it is not destroyed.
  Atlas.LoadSpriteFromStream("kept", &Kept, false);
  EXPECT_FALSE(Destroyed);
}

namespace {

std::vector<uint8_t> ValidPNG() {
  TImage Image(4, 4);
  Image.Paint(0, 0, 4, 4);
  return EncodePNG(Image);
}

// Half the bytes keep the PNG signature but cut off the image data, so decoding fails after the
// format is recognised.
std::vector<uint8_t> TruncatedPNG() {
  std::vector<uint8_t> Data = ValidPNG();
  Data.resize(Data.size() / 2);
  return Data;
}

} // namespace

struct TLoadErrorCase {
  const char* Name;
  bool Sheet;
  bool NullStream;
  // A function pointer, so the captureless lambdas in the cases below convert to it; it is null
  // for the null-stream cases.
  std::vector<uint8_t> (*Data)();
  int32_t CellWidth, CellHeight;
  const char* Message;
};

void PrintTo(const TLoadErrorCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SpriteAtlasLoadError : public ::testing::TestWithParam<TLoadErrorCase> {};

TEST_P(SpriteAtlasLoadError, RaisesItsTextFreesTheStreamAndAddsNothing) {
  const TLoadErrorCase& Case = GetParam();
  TSpriteAtlas Atlas;
  bool Destroyed = false;
  TStream* Stream = Case.NullStream ? nullptr : new TWatchedStream(Case.Data(), &Destroyed);
  try {
    if (Case.Sheet)
      Atlas.LoadSpriteSheetFromStream("p", Stream, true, Case.CellWidth, Case.CellHeight);
    else
      Atlas.LoadSpriteFromStream("p", Stream, true);
    // FAIL returns from the test, so the checks below run only once an exception was caught.
    FAIL() << "no exception";
  } catch (const Exception& Error) {
    EXPECT_STREQ(Case.Message, Error.what());
  }
  // The stream must be destroyed even when loading fails.
  if (!Case.NullStream) {
    EXPECT_TRUE(Destroyed);
  }
  EXPECT_TRUE(Atlas.Sprites.empty());
  // Not even a page may remain, including when the image itself decoded but the cell size was
  // refused.
  EXPECT_TRUE(Atlas.Pages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpriteAtlasLoadError,
    ::testing::Values(
        TLoadErrorCase{"SpriteNullStream", false, true, nullptr, 0, 0, "Can't load sprite"},
        TLoadErrorCase{"SpriteEmpty", false, false, [] { return std::vector<uint8_t>(); }, 0, 0, "Can't load image"},
        TLoadErrorCase{"SpriteText", false, false, [] { return Bytes("not an image at all"); }, 0, 0,
                       "Can't load image"},
        TLoadErrorCase{"SpriteTruncatedPNG", false, false, TruncatedPNG, 0, 0, "Can't load image"},
        TLoadErrorCase{"SheetNullStream", true, true, nullptr, 8, 8, "Can't load sprites"},
        TLoadErrorCase{"SheetZeroCellWidth", true, false, ValidPNG, 0, 8, "Can't load sprites"},
        TLoadErrorCase{"SheetNegativeCellHeight", true, false, ValidPNG, 8, -1, "Can't load sprites"},
        TLoadErrorCase{"SheetHugeCell", true, false, ValidPNG, 1 << 20, 1 << 20, "Can't load sprites"},
        TLoadErrorCase{"SheetTruncatedPNG", true, false, TruncatedPNG, 2, 2, "Can't load image"},
        TLoadErrorCase{"SheetText", true, false, [] { return Bytes("<TextureAtlas/>"); }, 2, 2,
                       "Can't load image"}),
    [](const ::testing::TestParamInfo<TLoadErrorCase>& Info) { return std::string(Info.param.Name); });

TEST(SpriteAtlas, AddSpriteRefusesMissingPixelsAndEmptySizesAndFreesWhatItWasGiven) {
  struct TCase {
    bool WithPixels;
    int32_t Width, Height;
  };
  // One case has no pixels; the rest each have a zero or negative width or height.
  const TCase Cases[] = {{false, 4, 4}, {true, 0, 4}, {true, 4, 0}, {true, -3, 4}, {true, 4, -1}};
  for (const TCase& Case : Cases) {
    TSpriteAtlas Atlas;
    // With FreePixels the atlas frees the buffer also when it refuses it (a
    // leak would show in the sanitizer build).
    uint8_t* Pixels = Case.WithPixels ? static_cast<uint8_t*>(std::calloc(64, 1)) : nullptr;
    try {
      Atlas.AddSprite("x", Pixels, Case.Width, Case.Height, true);
      ADD_FAILURE() << "no exception for " << Case.Width << "x" << Case.Height;
    } catch (const Exception& Error) {
      // Every refusal raises the same text.
      EXPECT_STREQ("Can't load sprite", Error.what());
    }
    EXPECT_TRUE(Atlas.Sprites.empty());
  }
  TImage Image(3, 3);
  Image.Paint(0, 0, 3, 3);
  // This buffer is handed over with FreePixels true, so the test never frees it.
  auto* Owned = static_cast<uint8_t*>(std::malloc(Image.Pixels.size()));
  std::memcpy(Owned, Image.Pixels.data(), Image.Pixels.size());
  TSpriteAtlas Atlas;
  // An owned buffer is stored the same way as a borrowed one, border included.
  ExpectStoredWithBorder(Atlas, Atlas.AddSprite("owned", Owned, 3, 3, true), Image);
}

// ---------------------------------------------------------------------------
// XML atlas descriptions

TEST(SpriteAtlas, XMLDescriptionAddsSpritesInTheGivenTexture) {
  TTexture2D Texture(nullptr, 256, 128, TextureFormatRGBA8, false, false, false, GL_LINEAR, GL_LINEAR,
                     GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  // w and h become the trimmed size, oW and oH the full size, and oX and oY the offsets; r="y"
  // rotates. Sprites with no n, or an empty one, are skipped, and so are frame elements, nested
  // sprites, and sprites under any other root. Numbers like "12px" or "99999999999" become 0, "+5"
  // reads as 5, "Y" does not rotate, and unknown attributes are ignored.
  const std::string Document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- made by hand -->\n"
      "<TextureAtlas imagePath=\"sheet.png\" width=\"256\">\n"
      "  <sprite n=\"full\" x=\"1\" y=\"2\" w=\"30\" h=\"40\" oW=\"34\" oH=\"44\" oX=\"2\" oY=\"3\" r=\"y\"/>\n"
      "  <sprite n=\"plain\" x=\"100\" y=\"50\" w=\"16\" h=\"8\"/>\n"
      "  <sprite x=\"9\" y=\"9\" w=\"9\" h=\"9\"/>\n"
      "  <sprite n=\"\" x=\"9\"/>\n"
      "  <sprite n=\"odd\" x=\"12px\" y=\"-7\" w=\"+5\" h=\"99999999999\" r=\"Y\" extra=\"1\"/>\n"
      "  <frame n=\"ignored\" x=\"1\"/>\n"
      "  <sprite n=\"nested\"><sprite n=\"deeper\"/></sprite>\n"
      "</TextureAtlas>\n"
      "<Other><sprite n=\"elsewhere\"/></Other>\n"
      "<TextureAtlas><sprite n=\"second\" x=\"3\" w=\"4\" h=\"5\" oW=\"\" r=\"n\"/></TextureAtlas>\n";
  TSpriteAtlas Atlas;
  bool Destroyed = false;
  Atlas.LoadFromXML(&Texture, new TWatchedStream(Bytes(Document), &Destroyed), true);
  EXPECT_TRUE(Destroyed);
  // The sprites refer to the given texture, so no page is made.
  EXPECT_TRUE(Atlas.Pages.empty());

  struct TExpected {
    const char* Name;
    int32_t X, Y, TrimmedWidth, TrimmedHeight, Width, Height, OffsetX, OffsetY;
    bool Rotated;
  };
  const TExpected Expected[] = {
      {"full", 1, 2, 30, 40, 34, 44, 2, 3, true},
      {"plain", 100, 50, 16, 8, 16, 8, 0, 0, false},
      {"odd", 0, -7, 5, 0, 5, 0, 0, 0, false},
      {"nested", 0, 0, 0, 0, 0, 0, 0, 0, false},
      {"second", 3, 0, 4, 5, 0, 5, 0, 0, false},
  };
  ASSERT_EQ(std::size(Expected), Atlas.Sprites.size());
  for (size_t i = 0; i < std::size(Expected); ++i) {
    const TExpected& e = Expected[i];
    const TSprite* s = Atlas.Sprites[i].get();
    EXPECT_EQ(e.Name, s->Name);
    EXPECT_EQ(s, Atlas.FindSprite(e.Name));
    EXPECT_EQ(&Texture, s->Texture) << e.Name;
    EXPECT_EQ(e.X, s->X) << e.Name;
    EXPECT_EQ(e.Y, s->Y) << e.Name;
    EXPECT_EQ(e.TrimmedWidth, s->TrimmedWidth) << e.Name;
    EXPECT_EQ(e.TrimmedHeight, s->TrimmedHeight) << e.Name;
    EXPECT_EQ(e.Width, s->Width) << e.Name;
    EXPECT_EQ(e.Height, s->Height) << e.Name;
    EXPECT_EQ(e.OffsetX, s->OffsetX) << e.Name;
    EXPECT_EQ(e.OffsetY, s->OffsetY) << e.Name;
    EXPECT_EQ(e.Rotated, s->Rotated) << e.Name;
  }
}

TEST(SpriteAtlas, AMalformedXMLDescriptionAddsNothingAndRaisesNothing) {
  const char* const Documents[] = {
      "<TextureAtlas><sprite n=\"a\" x=\"1\"/>",                 // unclosed element
      "<TextureAtlas><sprite n=\"a\" x=1/></TextureAtlas>",      // unquoted value
      "<TextureAtlas><sprite n=\"a\"/></Atlas>",                 // mismatched end tag
      "<TextureAtlas><sprite n=\"a&b\"/></TextureAtlas>",        // bare ampersand
      "<TextureAtlas><!-- open comment </TextureAtlas>",         // unterminated comment
      "\x89PNG\r\n\x1a\n",                                        // an image, not a description
  };
  TTexture2D Texture(nullptr, 16, 16, TextureFormatRGBA8, false, false, false, GL_LINEAR, GL_LINEAR,
                     GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  for (const char* Document : Documents) {
    TSpriteAtlas Atlas;
    bool Destroyed = false;
    // A malformed document is silently ignored, unlike the image loaders, which raise.
    EXPECT_NO_THROW(Atlas.LoadFromXML(&Texture, new TWatchedStream(Bytes(Document), &Destroyed), true))
        << Document;
    // The stream must be destroyed even when the document is rejected.
    EXPECT_TRUE(Destroyed) << Document;
    EXPECT_TRUE(Atlas.Sprites.empty()) << Document;
  }
  TSpriteAtlas Atlas;
  // A null stream is also accepted quietly, and nothing is added.
  EXPECT_NO_THROW(Atlas.LoadFromXML(&Texture, nullptr, true));
  EXPECT_TRUE(Atlas.Sprites.empty());
}
