// Sprite batch vertex emission without a GL context: the quads a draw call
// leaves in the vertex array before anything is flushed.
#include "graphics/BrixSpriteBatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "framework/Brix.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixTexture.h"

namespace {

// Points the global Graphics pointer at a locally owned TGraphics for the whole test run, and
// clears it in TearDown so nothing keeps the pointer after Service is destroyed.
class TGraphicsEnvironment : public ::testing::Environment {
public:
  void SetUp() override { Graphics = &Service; }
  void TearDown() override { Graphics = nullptr; }

private:
  TGraphics Service;
};
// Registering at static initialisation runs SetUp before any test; Google Test takes ownership of
// the environment object, so it is never deleted here.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new TGraphicsEnvironment);

// Clip-space and texture coordinates are compared within this absolute tolerance, since both come
// out of float divisions.
constexpr float Tolerance = 1e-5f;

// Creates a texture with no pixel data; the checks below use only its width and height (as
// divisors for U and V) and its pointer identity.
std::unique_ptr<TTexture2D> MakeTexture(int32_t Width, int32_t Height) {
  return std::make_unique<TTexture2D>(nullptr, Width, Height, TextureFormatRGBA8, false, false, false, GL_LINEAR,
                                      GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
}

// Fills every sprite field from the arguments except Name, which is the same for all sprites.
TSprite MakeSprite(TTexture* Texture, int32_t X, int32_t Y, int32_t Width, int32_t Height, int32_t OffsetX,
                   int32_t OffsetY, int32_t TrimmedWidth, int32_t TrimmedHeight, bool Rotated) {
  TSprite Sprite;
  Sprite.Texture = Texture;
  Sprite.Name = "s";
  Sprite.X = X;
  Sprite.Y = Y;
  Sprite.Width = Width;
  Sprite.Height = Height;
  Sprite.OffsetX = OffsetX;
  Sprite.OffsetY = OffsetY;
  Sprite.TrimmedWidth = TrimmedWidth;
  Sprite.TrimmedHeight = TrimmedHeight;
  Sprite.Rotated = Rotated;
  return Sprite;
}

struct TPoint {
  float X, Y;
};

// Compares only position and texture coordinates; colour is checked separately where a test needs
// it, and What labels each failure.
void ExpectVertex(const TSpriteBatchVertex& v, TPoint Clip, TPoint Tex, const std::string& What) {
  EXPECT_NEAR(Clip.X, v.X, Tolerance) << What;
  EXPECT_NEAR(Clip.Y, v.Y, Tolerance) << What;
  EXPECT_NEAR(Tex.X, v.U, Tolerance) << What;
  EXPECT_NEAR(Tex.Y, v.V, Tolerance) << What;
}

} // namespace

// SpriteBatchRect takes left, top, right and bottom edges: the second source (128, 64, 256, 128)
// on a 256-wide texture reaches U = 1, and the second destination has right 320 left of its left
// 640, so its quad is mirrored.
TEST(SpriteBatch, CanvasCornersMapToClipSpaceAndTexelsToTextureCoordinates) {
  auto Texture = MakeTexture(256, 128);
  TSpriteBatch Batch(1280, 720);
  const TSpriteBatchColor Color{0.25f, 0.5f, 0.75f, 1.0f};
  Batch.DrawTexturedQuad(Texture.get(), SpriteBatchRect(0, 0, 64, 32), SpriteBatchRect(0, 0, 1280, 720), Color);
  Batch.DrawTexturedQuad(Texture.get(), SpriteBatchRect(128, 64, 256, 128), SpriteBatchRect(640, 360, 320, 540),
                         Color);
  // Each quad adds 4 vertices and 6 indices, and the batch remembers the texture it was drawn
  // with.
  ASSERT_EQ(8, Batch.VertexCount);
  EXPECT_EQ(12, Batch.IndexCount);
  EXPECT_EQ(Texture.get(), Batch.Texture);
  // Top-left, top-right, bottom-right, bottom-left.
  ExpectVertex(Batch.Vertices[0], {-1, 1}, {0, 0}, "canvas origin");
  ExpectVertex(Batch.Vertices[1], {1, 1}, {0.25f, 0}, "top right");
  ExpectVertex(Batch.Vertices[2], {1, -1}, {0.25f, 0.25f}, "canvas end");
  ExpectVertex(Batch.Vertices[3], {-1, -1}, {0, 0.25f}, "bottom left");
  // Destination corner (640, 360) on a 1280 x 720 canvas maps to (640 / 1280 - 0.5) * 2 = 0 and
  // the same for y, with y flipped so canvas top is clip +1.
  ExpectVertex(Batch.Vertices[4], {0, 0}, {0.5f, 0.5f}, "centre");
  // The mirrored right edge 320 gives (320 / 1280 - 0.5) * 2 = -0.5, so vertex order follows the
  // destination edges, not screen position.
  ExpectVertex(Batch.Vertices[5], {-0.5f, 0}, {1, 0.5f}, "quarter");
  ExpectVertex(Batch.Vertices[6], {-0.5f, -0.5f}, {1, 1}, "three quarters down");
  ExpectVertex(Batch.Vertices[7], {0, -0.5f}, {0.5f, 1}, "half");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(0.25f, Batch.Vertices[size_t(i)].Red);
    EXPECT_EQ(0.5f, Batch.Vertices[size_t(i)].Green);
    EXPECT_EQ(0.75f, Batch.Vertices[size_t(i)].Blue);
    EXPECT_EQ(1.0f, Batch.Vertices[size_t(i)].Alpha);
  }
}

// ---------------------------------------------------------------------------
// Sprite geometry against a model that maps sprite pixel positions straight to
// the canvas and to the page.

struct TGeometryCase {
  // Src is in the sprite's untrimmed pixel space and Dest in canvas pixels, both as edges.
  const char* Name;
  // Sprite: page position, untrimmed size, trim offset, stored size, rotation.
  int32_t X, Y, Width, Height, OffsetX, OffsetY, TrimmedWidth, TrimmedHeight;
  bool Rotated;
  TSpriteBatchRect Src, Dest;
};

// Google Test uses this overload to print the parameter in failure output instead of dumping its
// bytes.
void PrintTo(const TGeometryCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SpriteBatchGeometry : public ::testing::TestWithParam<TGeometryCase> {};

// The expected quad is Src clipped to the stored pixels, mapped linearly into Dest and onto the
// texture page.
TEST_P(SpriteBatchGeometry, QuadCoversTheVisiblePartOfTheSource) {
  const TGeometryCase& c = GetParam();
  auto Texture = MakeTexture(512, 256);
  const TSprite Sprite = MakeSprite(Texture.get(), c.X, c.Y, c.Width, c.Height, c.OffsetX, c.OffsetY,
                                    c.TrimmedWidth, c.TrimmedHeight, c.Rotated);
  TSpriteBatch Batch(800, 600);
  Batch.DrawSpriteRect(&Sprite, c.Src, c.Dest, TSpriteBatchColor{1, 1, 1, 1});
  ASSERT_EQ(4, Batch.VertexCount);

  // The stored pixels cover the sprite's [OffsetX, OffsetX + w) x [OffsetY,
  // OffsetY + h), w and h in the sprite's own orientation.
  const float w = float(c.Rotated ? c.TrimmedHeight : c.TrimmedWidth);
  const float h = float(c.Rotated ? c.TrimmedWidth : c.TrimmedHeight);
  // Intersecting Src with the stored rectangle: source_into_margin has Src (1, 2, 15, 38) and
  // stored [3, 23) x [5, 33), giving u from 3 to 15 and v from 5 to 33.
  const float uL = std::max(c.Src.Left, float(c.OffsetX)), uR = std::min(c.Src.Right, float(c.OffsetX) + w);
  const float vT = std::max(c.Src.Top, float(c.OffsetY)), vB = std::min(c.Src.Bottom, float(c.OffsetY) + h);
  auto Canvas = [&](float u, float v) {
    // Linear map from source to destination; in source_into_margin the 14-wide source fills 28
    // canvas pixels, so u = 3 lands at x = 200 + 2 * 2 = 204.
    const float x = c.Dest.Left + (u - c.Src.Left) * (c.Dest.Right - c.Dest.Left) / (c.Src.Right - c.Src.Left);
    const float y = c.Dest.Top + (v - c.Src.Top) * (c.Dest.Bottom - c.Dest.Top) / (c.Src.Bottom - c.Src.Top);
    return TPoint{(x / 800.0f - 0.5f) * 2.0f, -((y / 600.0f - 0.5f) * 2.0f)};
  };
  // A quarter turn clockwise puts the sprite's left column at the top of the
  // stored pixels and its bottom row at their left.
  auto Page = [&](float u, float v) {
    // su and sv are positions inside the stored pixels, measured from the trim offset.
    const float su = u - float(c.OffsetX), sv = v - float(c.OffsetY);
    if (!c.Rotated) return TPoint{(float(c.X) + su) / 512.0f, (float(c.Y) + sv) / 256.0f};
    // Rotated: a sprite row becomes a page column counted from the right edge; in rotated_whole
    // the sprite's top-left (0, 0) samples page texel (140, 50).
    return TPoint{(float(c.X) + float(c.TrimmedWidth) - sv) / 512.0f, (float(c.Y) + su) / 256.0f};
  };
  // Corner order top-left, top-right, bottom-right, bottom-left, matching the vertex order the
  // batch emits.
  const TPoint Corners[4] = {{uL, vT}, {uR, vT}, {uR, vB}, {uL, vB}};
  for (int i = 0; i < 4; ++i)
    ExpectVertex(Batch.Vertices[size_t(i)], Canvas(Corners[i].X, Corners[i].Y), Page(Corners[i].X, Corners[i].Y),
                 std::string(c.Name) + " corner " + std::to_string(i));
}

// The trimmed cases clip the source at the left, right, top and bottom margins;
// rotated_clipped_at_bottom_right has stored [2, 27) x [4, 37), so Src (10, 20, 30, 40) is cut at
// both u = 27 and v = 37. Names contain only letters, digits and underscores, as Google Test
// requires of parameter names.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpriteBatchGeometry,
    ::testing::Values(
        TGeometryCase{"whole_untrimmed", 10, 20, 30, 40, 0, 0, 30, 40, false, {0, 0, 30, 40}, {100, 50, 130, 90}},
        TGeometryCase{"whole_trimmed", 10, 20, 30, 40, 3, 5, 20, 28, false, {0, 0, 30, 40}, {100, 50, 130, 90}},
        TGeometryCase{"stretched_trimmed", 10, 20, 30, 40, 3, 5, 20, 28, false, {0, 0, 30, 40}, {0, 0, 90, 80}},
        TGeometryCase{"source_into_margin", 10, 20, 30, 40, 3, 5, 20, 28, false, {1, 2, 15, 38}, {200, 100, 228, 172}},
        TGeometryCase{"source_inside", 10, 20, 30, 40, 3, 5, 20, 28, false, {6, 9, 12, 20}, {0, 0, 60, 110}},
        TGeometryCase{"rotated_whole", 100, 50, 30, 40, 0, 0, 40, 30, true, {0, 0, 30, 40}, {10, 10, 40, 50}},
        TGeometryCase{"rotated_trimmed", 100, 50, 30, 40, 2, 4, 33, 25, true, {0, 0, 30, 40}, {10, 10, 40, 50}},
        TGeometryCase{"rotated_clipped", 100, 50, 30, 40, 2, 4, 33, 25, true, {5, 1, 20, 30}, {300, 300, 345, 387}},
        TGeometryCase{"rotated_clipped_at_bottom_right", 100, 50, 30, 40, 2, 4, 33, 25, true, {10, 20, 30, 40},
                      {0, 0, 20, 20}}),
    [](const ::testing::TestParamInfo<TGeometryCase>& Info) { return std::string(Info.param.Name); });

// A source rectangle and alpha that together should produce no quad.
struct TNothingCase {
  const char* Name;
  TSpriteBatchRect Src;
  float Alpha;
};

void PrintTo(const TNothingCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SpriteBatchDrawsNothing : public ::testing::TestWithParam<TNothingCase> {};

// Both the plain and the rotated draw must skip the sprite, and no texture may be recorded when
// nothing was emitted.
TEST_P(SpriteBatchDrawsNothing, LeavesTheBatchEmpty) {
  const TNothingCase& c = GetParam();
  auto Texture = MakeTexture(64, 64);
  // 20 x 20 untrimmed, stored pixels at [4, 14) x [6, 16).
  const TSprite Sprite = MakeSprite(Texture.get(), 2, 2, 20, 20, 4, 6, 10, 10, false);
  TSpriteBatch Batch(640, 480);
  Batch.DrawSpriteRect(&Sprite, c.Src, SpriteBatchRect(0, 0, 50, 50), TSpriteBatchColor{1, 1, 1, c.Alpha});
  TVector2 Origin{0, 0};
  Batch.DrawSpriteRotated(&Sprite, c.Src, SpriteBatchRect(0, 0, 50, 50), Origin, 0.5f,
                          TSpriteBatchColor{1, 1, 1, c.Alpha});
  EXPECT_EQ(0, Batch.VertexCount);
  EXPECT_EQ(0, Batch.IndexCount);
  EXPECT_EQ(nullptr, Batch.Texture);
}

// The alpha cases, at most 1/1024 in magnitude and of either sign, must be skipped; each margin
// case lies wholly outside [4, 14) x [6, 16), for example left_margin ends at 3 and bottom_margin
// starts at 17, and no_width and no_height have zero extent.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpriteBatchDrawsNothing,
    ::testing::Values(TNothingCase{"alpha_0_0005", {0, 0, 20, 20}, 0.0005f},
                      TNothingCase{"alpha_minus_0_0005", {0, 0, 20, 20}, -0.0005f},
                      TNothingCase{"alpha_one_1024th", {0, 0, 20, 20}, 1.0f / 1024.0f},
                      TNothingCase{"alpha_zero", {0, 0, 20, 20}, 0.0f},
                      TNothingCase{"left_margin", {0, 0, 3, 20}, 1.0f},
                      TNothingCase{"right_margin", {15, 0, 20, 20}, 1.0f},
                      TNothingCase{"top_margin", {0, 0, 20, 5}, 1.0f},
                      TNothingCase{"bottom_margin", {0, 17, 20, 20}, 1.0f},
                      TNothingCase{"no_width", {8, 0, 8, 20}, 1.0f},
                      TNothingCase{"no_height", {0, 9, 20, 9}, 1.0f}),
    [](const ::testing::TestParamInfo<TNothingCase>& Info) { return std::string(Info.param.Name); });

// Together with the cases above this brackets the skip: magnitude 0.001 is drawn while 1/1024 is
// not, and negative values count by magnitude.
TEST(SpriteBatch, SmallAndNegativeAlphasBeyondTheThresholdAreDrawn) {
  auto Texture = MakeTexture(64, 64);
  const TSprite Sprite = MakeSprite(Texture.get(), 2, 2, 20, 20, 0, 0, 20, 20, false);
  TSpriteBatch Batch(640, 480);
  for (float Alpha : {-0.5f, 0.001f, -0.001f}) {
    const int32_t Before = Batch.VertexCount;
    Batch.DrawSpriteColored(&Sprite, 0, 0, TSpriteBatchColor{1, 1, 1, Alpha});
    EXPECT_EQ(Before + 4, Batch.VertexCount) << Alpha;
    // The alpha reaches the vertex unchanged, without clamping to zero.
    EXPECT_EQ(Alpha, Batch.Vertices[size_t(Before)].Alpha);
  }
}

TEST(SpriteBatch, ConvenienceDrawsUseTheUntrimmedSizeAndTheirColour) {
  auto Texture = MakeTexture(100, 100);
  // Untrimmed 40 x 20 at page (10, 10), stored 30 x 16 starting 5 right and 2 down.
  const TSprite Sprite = MakeSprite(Texture.get(), 10, 10, 40, 20, 5, 2, 30, 16, false);
  TSpriteBatch Batch(200, 100);
  // DrawSprite draws the whole sprite at its untrimmed size in opaque white.
  Batch.DrawSprite(&Sprite, 50, 40);
  // Drawing the whole untrimmed source into a 40 x 20 destination at (50, 40) must give the same
  // geometry as DrawSprite, differing only in alpha.
  Batch.DrawSpriteRectAlpha(&Sprite, 0, 0, 40, 20, 50, 40, 90, 60, 0.5f);
  ASSERT_EQ(8, Batch.VertexCount);
  // Trimmed: the quad starts 5 right and 2 down of (50, 40) and is 30 x 16.
  ExpectVertex(Batch.Vertices[0], {(55.0f / 200 - 0.5f) * 2, -((42.0f / 100 - 0.5f) * 2)}, {0.1f, 0.1f}, "draw");
  // Bottom-right: 50 + 5 + 30 = 85 and 40 + 2 + 16 = 58 on the canvas, and texels (10 + 30, 10 +
  // 16) over 100 give (0.4, 0.26).
  ExpectVertex(Batch.Vertices[2], {(85.0f / 200 - 0.5f) * 2, -((58.0f / 100 - 0.5f) * 2)}, {0.4f, 0.26f}, "draw");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(1.0f, Batch.Vertices[size_t(i)].Alpha);
    EXPECT_EQ(1.0f, Batch.Vertices[size_t(i)].Red);
    EXPECT_EQ(0.5f, Batch.Vertices[size_t(4 + i)].Alpha);
    EXPECT_EQ(Batch.Vertices[size_t(i)].X, Batch.Vertices[size_t(4 + i)].X);
    EXPECT_EQ(Batch.Vertices[size_t(i)].U, Batch.Vertices[size_t(4 + i)].U);
  }
}

// ---------------------------------------------------------------------------
// Rotation

TEST(SpriteBatch, PositiveAnglesTurnClockwiseAboutTheOrigin) {
  auto Texture = MakeTexture(64, 64);
  const TSprite Sprite = MakeSprite(Texture.get(), 0, 0, 20, 10, 0, 0, 20, 10, false);
  struct TCase {
    TVector2 Origin;
    float Angle;
    // Canvas corners top-left, top-right, bottom-right, bottom-left.
    TPoint Corners[4];
  };
  const float Pi = 3.14159265358979f;
  // Origin is measured from the destination's top-left; with y pointing down, Pi / 2 sends the
  // top-right (120, 100) about pivot (100, 100) to (100, 120), and -Pi / 2 about (120, 110) sends
  // the top-left to (110, 130).
  const TCase Cases[] = {
      {{0, 0}, Pi / 2, {{100, 100}, {100, 120}, {90, 120}, {90, 100}}},
      {{10, 5}, Pi, {{120, 110}, {100, 110}, {100, 100}, {120, 100}}},
      {{0, 0}, 0, {{100, 100}, {120, 100}, {120, 110}, {100, 110}}},
      {{20, 10}, -Pi / 2, {{110, 130}, {110, 110}, {120, 110}, {120, 130}}},
  };
  for (const TCase& c : Cases) {
    TSpriteBatch Batch(400, 200);
    Batch.DrawSpriteRotated(&Sprite, SpriteBatchRect(0, 0, 20, 10), SpriteBatchRect(100, 100, 120, 110), c.Origin,
                            c.Angle, TSpriteBatchColor{1, 1, 1, 1});
    ASSERT_EQ(4, Batch.VertexCount);
    // Rotation moves only the positions; texture coordinates stay those of the unrotated 20 x 10
    // sprite on a 64 x 64 page.
    const TPoint Tex[4] = {{0, 0}, {20.0f / 64, 0}, {20.0f / 64, 10.0f / 64}, {0, 10.0f / 64}};
    for (int i = 0; i < 4; ++i) {
      const TPoint Clip{(c.Corners[i].X / 400 - 0.5f) * 2, -((c.Corners[i].Y / 200 - 0.5f) * 2)};
      ExpectVertex(Batch.Vertices[size_t(i)], Clip, Tex[i], "angle " + std::to_string(c.Angle) + " corner " +
                                                                std::to_string(i));
    }
  }
}

TEST(SpriteBatch, RotationPivotsOnTheClippedDestination) {
  auto Texture = MakeTexture(64, 64);
  // Stored pixels at [4, 14) x [0, 10) of a 20 x 10 sprite.
  const TSprite Sprite = MakeSprite(Texture.get(), 0, 0, 20, 10, 4, 0, 10, 10, false);
  TSpriteBatch Batch(400, 200);
  const float Pi = 3.14159265358979f;
  Batch.DrawSpriteRotated(&Sprite, SpriteBatchRect(0, 0, 20, 10), SpriteBatchRect(100, 100, 120, 110),
                          TVector2{0, 0}, Pi / 2, TSpriteBatchColor{1, 1, 1, 1});
  ASSERT_EQ(4, Batch.VertexCount);
  // The clipped quad is (104, 100) .. (114, 110); turned about (104, 100).
  const TPoint Corners[4] = {{104, 100}, {104, 110}, {94, 110}, {94, 100}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR((Corners[i].X / 400 - 0.5f) * 2, Batch.Vertices[size_t(i)].X, Tolerance) << i;
    EXPECT_NEAR(-((Corners[i].Y / 200 - 0.5f) * 2), Batch.Vertices[size_t(i)].Y, Tolerance) << i;
  }
}

TEST(SpriteBatch, SameTextureAndSameBlendingKeepCollecting) {
  auto Texture = MakeTexture(64, 64);
  const TSprite Sprite = MakeSprite(Texture.get(), 0, 0, 8, 8, 0, 0, 8, 8, false);
  TSpriteBatch Batch(100, 100);
  // A fresh batch starts with blending and additive mode off, so SetBlending(false, false) below
  // changes nothing.
  EXPECT_FALSE(Batch.Blending);
  EXPECT_FALSE(Batch.Additive);
  // Without a GL context a flush would crash: collecting on proves none ran.
  for (int i = 0; i < 100; ++i) {
    Batch.DrawSprite(&Sprite, float(i), 0);
    // Setting the texture already in use, and the unchanged blending, must not start a new batch.
    Batch.SetTexture(Texture.get());
    Batch.SetBlending(false, false);
  }
  // 100 sprites at 4 vertices and 6 indices each, all still held in one batch.
  EXPECT_EQ(400, Batch.VertexCount);
  EXPECT_EQ(600, Batch.IndexCount);
}
