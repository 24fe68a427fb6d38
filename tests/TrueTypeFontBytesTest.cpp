// Fonts that share their bytes instead of copying them: they read exactly as
// a copying font does, keep the bytes alive as long as they live, and answer
// missing or empty bytes with the messages of a missing or short file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/BrixTrueTypeFont.h"
#include "tests/TestSupport.h"

namespace {

std::vector<uint8_t> GameFont() { return ReadTestFile(TestBinaryDir() / "assets" / "font1.ttf"); }

std::string Message(const std::function<void()>& Open) {
  try {
    Open();
  } catch (const ETrueTypeFont& Error) {
    return Error.what();
  }
  return "";
}

TEST(FontBytes, SharedBytesReadAsCopiedOnesAndLiveWithTheFont) {
  const std::vector<uint8_t> File = GameFont();
  ASSERT_FALSE(File.empty());
  TTrueTypeFont Copied(File.data(), File.size());
  auto Bytes = std::make_shared<const std::vector<uint8_t>>(File);
  const uint8_t* const Address = Bytes->data();
  auto Shared = std::make_unique<TTrueTypeFont>(Bytes);
  auto Second = std::make_unique<TTrueTypeFont>(Bytes);
  // Shared, not copied: the face's bytes are the given ones.
  EXPECT_EQ(Address, Shared->FontData.data());
  EXPECT_EQ(Address, Second->FontData.data());
  EXPECT_NE(Address, Copied.FontData.data());
  Bytes.reset();
  Second.reset();
  EXPECT_EQ(Copied.GlyphCount(), Shared->GlyphCount());
  EXPECT_EQ(Copied.FullName, Shared->FullName);
  // Glyph records, made on first use, across the first blocks of records.
  TTrueTypeFontGlyphBuffer A, B;
  for (int32_t Glyph : {0, 1, 36, 63, 64, 65, 127, 128, Copied.GlyphCount() - 1}) {
    EXPECT_EQ(Copied.GetGlyphAdvanceWidth(Glyph), Shared->GetGlyphAdvanceWidth(Glyph)) << Glyph;
    EXPECT_EQ(Copied.GetGlyphLeftSideBearing(Glyph), Shared->GetGlyphLeftSideBearing(Glyph)) << Glyph;
    TTrueTypeFont::ResetGlyphBuffer(A);
    TTrueTypeFont::ResetGlyphBuffer(B);
    Copied.GetHintedGlyphOutline(A, Glyph);
    Shared->GetHintedGlyphOutline(B, Glyph);
    ASSERT_EQ(A.CountPoints, B.CountPoints) << Glyph;
    for (int32_t I = 0; I < A.CountPoints; I++) {
      EXPECT_EQ(A.Points[size_t(I)].X, B.Points[size_t(I)].X);
      EXPECT_EQ(A.Points[size_t(I)].Y, B.Points[size_t(I)].Y);
    }
  }
  EXPECT_EQ(size_t(Copied.GlyphCount()), Shared->Glyphs.size());
}

TEST(FontBytes, MissingAndEmptyBytes) {
  EXPECT_EQ("Unable to open file",
            Message([] { TTrueTypeFont Font{std::shared_ptr<const std::vector<uint8_t>>()}; }));
  EXPECT_EQ("Corrupt font file",
            Message([] { TTrueTypeFont Font(std::make_shared<const std::vector<uint8_t>>()); }));
}

}  // namespace
