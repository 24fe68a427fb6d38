// Sprite atlas and sprite batch on a real GL context (Mesa under this test's
// own Xvfb): what reaches the screen, what reaches the GPU, and where the
// batch flushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixFrameBuffer.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixSpriteBatch.h"
#include "graphics/BrixTexture.h"
#include "tests/GLCanvasSupport.h"
#include "tests/GLTestContext.h"

namespace {

const bool ContextInstalled = InstallGLTestContext();

constexpr int32_t CanvasWidth = 1280;
constexpr int32_t CanvasHeight = 720;
// The background every frame is cleared to (exact in 8 bits).
constexpr uint8_t Background[4] = {48, 80, 112, 255};
// Largest difference per channel allowed between the GPU frame and the CPU
// composite: one step of rounding in the blend plus one of filtering.
constexpr int Tolerance = 2;

TImage ClearFrame() { return FilledImage(CanvasWidth, CanvasHeight, Background); }

// A sprite image: transparent margins of 0 to 5 pixels on each side around
// content with opaque, translucent and fully transparent pixels.
TImage GenerateSprite(std::mt19937& Random, int32_t Width, int32_t Height) {
  TImage Image(Width, Height);
  const int32_t L = int32_t(Random() % 6), R = int32_t(Random() % 6);
  const int32_t T = int32_t(Random() % 6), B = int32_t(Random() % 6);
  const uint32_t Seed = Random() % 251;
  for (int32_t y = T; y < Height - B; ++y)
    for (int32_t x = L; x < Width - R; ++x) {
      uint8_t* p = Image.At(x, y);
      p[0] = uint8_t(x * 5 + Seed);
      p[1] = uint8_t(y * 3 + Seed * 7);
      p[2] = uint8_t((x + y) * 2 + 40);
      static const uint8_t Alphas[8] = {255, 255, 255, 255, 200, 128, 60, 0};
      p[3] = Alphas[(uint32_t(x) * 3 + uint32_t(y) * 5 + Seed) % 8];
    }
  return Image;
}

// Alpha blending as the batch sets it up: source alpha and one minus it.
void BlendInto(TImage& Frame, const TImage& Sprite, int32_t Left, int32_t Top) {
  for (int32_t y = 0; y < Sprite.Height; ++y)
    for (int32_t x = 0; x < Sprite.Width; ++x) {
      const uint8_t* s = Sprite.At(x, y);
      uint8_t* d = Frame.At(Left + x, Top + y);
      const double a = s[3] / 255.0;
      for (int c = 0; c < 4; ++c) {
        const double Source = c == 3 ? a : s[c] / 255.0;
        d[c] = uint8_t(std::lround((Source * a + d[c] / 255.0 * (1.0 - a)) * 255.0));
      }
    }
}

// Every glDrawElements the batch makes, by its index count.
std::vector<GLsizei> DrawCalls;
decltype(glDrawElements) RealDrawElements = nullptr;
void GLAPIENTRY RecordDrawElements(GLenum Mode, GLsizei Count, GLenum Type, const void* Offset) {
  DrawCalls.push_back(Count);
  RealDrawElements(Mode, Count, Type, Offset);
}

class TDrawRecorder {
public:
  TDrawRecorder() : Guard((RealDrawElements = glDrawElements, glDrawElements), RecordDrawElements) {
    DrawCalls.clear();
  }

private:
  TEntryGuard<decltype(glDrawElements)> Guard;
};

std::unique_ptr<TTexture2D> SolidTexture(std::vector<uint8_t>& Pixels, int32_t Width, int32_t Height) {
  Pixels.assign(size_t(Width) * size_t(Height) * 4, 255);
  auto Texture = std::make_unique<TTexture2D>(Pixels.data(), Width, Height, TextureFormatRGBA8, false, false, false,
                                              GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  Texture->Upload();
  return Texture;
}

} // namespace

// ---------------------------------------------------------------------------
// What reaches the screen and the GPU

TEST(SpriteBatchGL, AtlasSpritesDrawnOneToOneMatchTheCPUCompositeAndPagesMatchTheCPUPages) {
  std::mt19937 Random(2024);
  std::vector<TImage> Images;
  // Six large sprites do not fit on one page, so drawing switches textures.
  for (int i = 0; i < 6; ++i) Images.push_back(GenerateSprite(Random, 1000, 680));
  for (int i = 0; i < 194; ++i)
    Images.push_back(GenerateSprite(Random, 6 + int32_t(Random() % 95), 6 + int32_t(Random() % 95)));
  std::shuffle(Images.begin(), Images.end(), Random);

  TSpriteAtlas Atlas;
  std::vector<TSprite*> Sprites;
  for (size_t i = 0; i < Images.size(); ++i)
    Sprites.push_back(Atlas.AddSprite("g" + std::to_string(i), Images[i].Pixels.data(), Images[i].Width,
                                      Images[i].Height, false));
  ASSERT_GE(Atlas.Pages.size(), 2u);
  // Drawn in another order than packed, so that pages alternate.
  std::vector<size_t> Order(Images.size());
  for (size_t i = 0; i < Order.size(); ++i) Order[i] = i;
  std::shuffle(Order.begin(), Order.end(), Random);
  Atlas.Upload();
  ASSERT_TRUE(Atlas.IsUploaded());

  // The GPU holds exactly the CPU pages.
  for (const auto& Page : Atlas.Pages) {
    ASSERT_TRUE(Page->Texture->IsUploaded());
    ASSERT_NE(0u, Page->Texture->Handle);
    const std::vector<uint8_t> OnGPU = ReadTexture(*Page->Texture);
    EXPECT_EQ(0, std::memcmp(OnGPU.data(), Page->Pixels.get(), OnGPU.size())) << "page differs";
  }

  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TCanvas Canvas(CanvasWidth, CanvasHeight, Background);
  TDrawRecorder Recorder;
  int Largest = 0;
  size_t Next = 0, Frames = 0, TextureChanges = 0;
  while (Next < Order.size()) {
    // Shelves of sprites 1 pixel apart, as many as fit on the canvas.
    TImage Expected = ClearFrame();
    Canvas.Begin();
    Batch.BeginDraw();
    Batch.SetBlending(true, false);
    int32_t x = 0, y = 0, Shelf = 0;
    const TTexture* Previous = nullptr;
    for (; Next < Order.size(); ++Next) {
      const TImage& Image = Images[Order[Next]];
      const TSprite* Sprite = Sprites[Order[Next]];
      if (x + Image.Width > CanvasWidth) {
        x = 0;
        y += Shelf + 1;
        Shelf = 0;
      }
      if (y + Image.Height > CanvasHeight) break;
      Batch.DrawSprite(Sprite, float(x), float(y));
      BlendInto(Expected, Image, x, y);
      if (Previous && Previous != Sprite->Texture) ++TextureChanges;
      Previous = Sprite->Texture;
      x += Image.Width + 1;
      Shelf = std::max(Shelf, Image.Height);
    }
    Batch.EndDraw();
    Largest = std::max(Largest, CompareFrames(Canvas.Read(), Expected, Tolerance, "frame " + std::to_string(Frames)));
    ++Frames;
  }
  // One draw per run of one texture, plus the last of each frame.
  EXPECT_EQ(Frames + TextureChanges, DrawCalls.size());
  EXPECT_GT(TextureChanges, 0u);
  std::printf("%zu sprites in %zu frames: largest channel difference %d (tolerance %d)\n", Images.size(), Frames,
              Largest, Tolerance);
}

TEST(SpriteBatchGL, ASpriteAddedAfterUploadReachesTheGPUOnlyWithReload) {
  std::mt19937 Random(5);
  TSpriteAtlas Atlas;
  const TImage First = GenerateSprite(Random, 40, 30);
  Atlas.AddSprite("first", const_cast<uint8_t*>(First.Pixels.data()), 40, 30, false);
  Atlas.Upload();
  ASSERT_EQ(1u, Atlas.Pages.size());
  TTexture* FirstPage = Atlas.Pages[0]->Texture.get();
  EXPECT_TRUE(FirstPage->IsUploaded());

  // Too wide for a page: a new empty page and a page of its own.
  TImage Wide(2100, 24);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 2100; ++x) {
      uint8_t* p = Wide.At(x, y);
      p[0] = uint8_t(x);
      p[1] = uint8_t(x >> 8);
      p[2] = uint8_t(y * 10);
      p[3] = 255;
    }
  Atlas.AddSprite("wide", Wide.Pixels.data(), 2100, 24, false);
  ASSERT_EQ(3u, Atlas.Pages.size());
  Atlas.Upload();  // already uploaded: the new pages stay off the GPU
  EXPECT_FALSE(Atlas.Pages[0]->Texture->IsUploaded());
  EXPECT_FALSE(Atlas.Pages[1]->Texture->IsUploaded());
  Atlas.Reload();
  for (const auto& Page : Atlas.Pages) {
    ASSERT_TRUE(Page->Texture->IsUploaded());
    const std::vector<uint8_t> OnGPU = ReadTexture(*Page->Texture);
    EXPECT_EQ(0, std::memcmp(OnGPU.data(), Page->Pixels.get(), OnGPU.size())) << Page->Width << "x" << Page->Height;
  }
  EXPECT_EQ(2100, Atlas.Pages[0]->Texture->Width);
  Atlas.Unload();
  for (const auto& Page : Atlas.Pages) {
    EXPECT_FALSE(Page->Texture->IsUploaded());
    EXPECT_EQ(0u, Page->Texture->Handle);
  }
  EXPECT_FALSE(Atlas.IsUploaded());
}

// A sprite stored turned a quarter turn clockwise in a texture of its own,
// described by an XML atlas description, drawn whole and in part.
TEST(SpriteBatchGL, RotatedSpritesFromAnXMLDescriptionDrawUpright) {
  std::mt19937 Random(11);
  const TImage Upright = GenerateSprite(Random, 27, 18);  // untrimmed sprite
  // Stored part: columns 2 .. 24, rows 3 .. 16 (23 x 14), turned clockwise
  // into 14 x 23 texels at (5, 7) of a texture full of opaque noise.
  const int32_t OffsetX = 2, OffsetY = 3, tw = 23, th = 14;
  TImage Page(64, 64);
  for (auto& Byte : Page.Pixels) Byte = uint8_t(Random());
  for (size_t i = 3; i < Page.Pixels.size(); i += 4) Page.Pixels[i] = 255;
  for (int32_t v = 0; v < th; ++v)
    for (int32_t u = 0; u < tw; ++u) std::memcpy(Page.At(5 + (th - 1 - v), 7 + u), Upright.At(OffsetX + u, OffsetY + v), 4);
  // What the description promises: nothing outside the stored part.
  TImage Visible(Upright.Width, Upright.Height);
  for (int32_t v = 0; v < th; ++v)
    for (int32_t u = 0; u < tw; ++u) std::memcpy(Visible.At(OffsetX + u, OffsetY + v), Upright.At(OffsetX + u, OffsetY + v), 4);

  TTexture2D Texture(Page.Pixels.data(), 64, 64, TextureFormatRGBA8, false, false, false, GL_LINEAR, GL_LINEAR,
                     GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  Texture.Upload();
  const std::string Description =
      "<TextureAtlas><sprite n=\"turned\" x=\"5\" y=\"7\" w=\"14\" h=\"23\" oW=\"27\" oH=\"18\" oX=\"2\" oY=\"3\" "
      "r=\"y\"/></TextureAtlas>";
  TSpriteAtlas Atlas;
  Atlas.LoadFromXML(&Texture, new TMemoryStream(std::vector<uint8_t>(Description.begin(), Description.end())), true);
  const TSprite* Sprite = Atlas.FindSprite("turned");
  ASSERT_NE(nullptr, Sprite);
  ASSERT_TRUE(Sprite->Rotated);

  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TCanvas Canvas(CanvasWidth, CanvasHeight, Background);
  TImage Expected = ClearFrame();
  Canvas.Begin();
  Batch.BeginDraw();
  Batch.SetBlending(true, false);
  Batch.DrawSprite(Sprite, 100, 50);
  BlendInto(Expected, Visible, 100, 50);
  // A part reaching into the margin on the left and top: columns 0 .. 15,
  // rows 1 .. 9 of the sprite, 1:1 at (300, 200).
  Batch.DrawSpriteRect(Sprite, SpriteBatchRect(0, 1, 16, 10), SpriteBatchRect(300, 200, 316, 209),
                       TSpriteBatchColor{1, 1, 1, 1});
  TImage Part(16, 9);
  for (int32_t y = 0; y < 9; ++y) std::memcpy(Part.At(0, y), Visible.At(0, 1 + y), 16 * 4);
  BlendInto(Expected, Part, 300, 200);
  // A part cut on the right and bottom: columns 10 .. 26, rows 8 .. 17.
  Batch.DrawSpriteRect(Sprite, SpriteBatchRect(10, 8, 27, 18), SpriteBatchRect(500, 400, 517, 410),
                       TSpriteBatchColor{1, 1, 1, 1});
  TImage Corner(17, 10);
  for (int32_t y = 0; y < 10; ++y) std::memcpy(Corner.At(0, y), Visible.At(10, 8 + y), 17 * 4);
  BlendInto(Expected, Corner, 500, 400);
  Batch.EndDraw();
  CompareFrames(Canvas.Read(), Expected, Tolerance, "rotated");
}

// ---------------------------------------------------------------------------
// Where the batch flushes

TEST(SpriteBatchGL, FlushesExactlyWhenThe8192ndQuadIsAdded) {
  std::vector<uint8_t> Pixels;
  auto Texture = SolidTexture(Pixels, 4, 4);
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TDrawRecorder Recorder;
  Batch.BeginDraw();
  const TSpriteBatchRect Src = SpriteBatchRect(0, 0, 4, 4);
  const TSpriteBatchColor White{1, 1, 1, 1};
  for (int i = 0; i < 8191; ++i) Batch.DrawTexturedQuad(Texture.get(), Src, SpriteBatchRect(0, 0, 4, 4), White);
  EXPECT_TRUE(DrawCalls.empty());
  Batch.DrawTexturedQuad(Texture.get(), Src, SpriteBatchRect(0, 0, 4, 4), White);
  ASSERT_EQ(1u, DrawCalls.size());
  EXPECT_EQ(49152, DrawCalls[0]);
  EXPECT_EQ(0, Batch.VertexCount);
  Batch.DrawTexturedQuad(Texture.get(), Src, SpriteBatchRect(0, 0, 4, 4), White);
  EXPECT_EQ(1u, DrawCalls.size());
  EXPECT_EQ(4, Batch.VertexCount);
  Batch.EndDraw();
  ASSERT_EQ(2u, DrawCalls.size());
  EXPECT_EQ(6, DrawCalls[1]);
}

// ---------------------------------------------------------------------------
// How each run samples its texture

namespace {

// The filters of the bound texture at every draw call.
std::vector<std::pair<GLint, GLint>> DrawFilters;
decltype(glDrawElements) RealFilteredDraw = nullptr;
void GLAPIENTRY RecordDrawFilters(GLenum Mode, GLsizei Count, GLenum Type, const void* Offset) {
  GLint Min = 0, Mag = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &Min);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &Mag);
  DrawFilters.emplace_back(Min, Mag);
  RealFilteredDraw(Mode, Count, Type, Offset);
}

struct TSamplingCase {
  const char* Name;
  // The GL viewport (the canvas is 1280 x 720 units).
  int32_t ViewportWidth, ViewportHeight;
  // Quads of one run: source in texels of a 64 x 64 texture, destination in
  // canvas units.
  std::vector<std::pair<TSpriteBatchRect, TSpriteBatchRect>> Quads;
  bool Adapt;
  GLint Min, Mag;
};

void PrintTo(const TSamplingCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SpriteBatchSampling : public ::testing::TestWithParam<TSamplingCase> {};

} // namespace

TEST_P(SpriteBatchSampling, EachRunIsSampledAsItsQuadsNeedAndTheTextureKeepsItsFilters) {
  const TSamplingCase& Case = GetParam();
  std::vector<uint8_t> Pixels(64 * 64 * 4, 200);
  TTexture2D Texture(Pixels.data(), 64, 64, TextureFormatRGBA8, false, true, false, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR,
                     GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  Texture.Upload();
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  Batch.AdaptRuns = Case.Adapt;
  TEntryGuard<decltype(glDrawElements)> Guard((RealFilteredDraw = glDrawElements, glDrawElements), RecordDrawFilters);
  DrawFilters.clear();
  glViewport(0, 0, Case.ViewportWidth, Case.ViewportHeight);
  Batch.BeginDraw();
  for (const auto& [Src, Dest] : Case.Quads)
    Batch.DrawTexturedQuad(&Texture, Src, Dest, TSpriteBatchColor{1, 1, 1, 1});
  Batch.EndDraw();
  glViewport(0, 0, CanvasWidth, CanvasHeight);

  ASSERT_EQ(1u, DrawFilters.size());
  EXPECT_EQ(Case.Min, DrawFilters[0].first);
  EXPECT_EQ(Case.Mag, DrawFilters[0].second);
  GLint Min = 0, Mag = 0;
  glBindTexture(GL_TEXTURE_2D, Texture.Handle);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &Min);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &Mag);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(GL_LINEAR_MIPMAP_LINEAR, Min) << "restored after the draw";
  EXPECT_EQ(GL_LINEAR, Mag) << "restored after the draw";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpriteBatchSampling,
    ::testing::Values(
        TSamplingCase{"one_to_one_on_whole_pixels", 1280, 720,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(10, 20, 26, 36)},
                       {SpriteBatchRect(16, 8, 64, 40), SpriteBatchRect(300, 400, 348, 432)}},
                      true, GL_NEAREST, GL_NEAREST},
        TSamplingCase{"switched_off", 1280, 720,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(10, 20, 26, 36)}},
                      false, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        TSamplingCase{"half_a_pixel_off", 1280, 720,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(10.5f, 20, 26.5f, 36)}},
                      true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        TSamplingCase{"source_between_texels", 1280, 720,
                      {{SpriteBatchRect(0.5f, 0, 16.5f, 16), SpriteBatchRect(10, 20, 26, 36)}},
                      true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        TSamplingCase{"one_axis_stretched", 1280, 720,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(10, 20, 26, 52)}},
                      true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        TSamplingCase{"mirrored", 1280, 720,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(26, 20, 10, 36)}},
                      true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        TSamplingCase{"halved_by_the_viewport", 640, 360,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(10, 20, 26, 36)}},
                      true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        TSamplingCase{"one_to_one_in_a_halved_viewport", 640, 360,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(20, 40, 52, 72)}},
                      true, GL_NEAREST, GL_NEAREST},
        TSamplingCase{"off_whole_pixels_in_a_halved_viewport", 640, 360,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(21, 40, 53, 72)}},
                      true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        TSamplingCase{"doubled", 1280, 720,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(10, 20, 42, 52)}},
                      true, GL_LINEAR, GL_LINEAR},
        TSamplingCase{"one_and_a_half_by_the_viewport", 1920, 1080,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(10.25f, 20, 26.25f, 36)}},
                      true, GL_LINEAR, GL_LINEAR},
        TSamplingCase{"one_to_one_beside_a_magnified_quad", 1280, 720,
                      {{SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(10, 20, 26, 36)},
                       {SpriteBatchRect(0, 0, 16, 16), SpriteBatchRect(100, 20, 132, 52)}},
                      true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR}),
    [](const ::testing::TestParamInfo<TSamplingCase>& Info) { return std::string(Info.param.Name); });

namespace {

// The program in use at every draw call.
std::vector<GLint> DrawPrograms;
decltype(glDrawElements) RealProgramDraw = nullptr;
void GLAPIENTRY RecordDrawProgram(GLenum Mode, GLsizei Count, GLenum Type, const void* Offset) {
  GLint Program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &Program);
  DrawPrograms.push_back(Program);
  RealProgramDraw(Mode, Count, Type, Offset);
}

} // namespace

// A run of white quads leaves out the colour product; one tinted or
// translucent quad puts the run back on the full program. Both draw the
// same pixels for white: the frame is compared with the CPU's idea of it.
TEST(SpriteBatchGL, WhiteRunsUseThePlainProgramAndEveryOtherRunTheFullOne) {
  std::vector<uint8_t> PixelsA, PixelsB;
  auto A = SolidTexture(PixelsA, 4, 4);
  auto B = SolidTexture(PixelsB, 8, 8);
  for (size_t i = 0; i < PixelsB.size(); i += 4) PixelsB[i] = 100;  // B is (100, 255, 255, 255)
  B->Reload();
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TCanvas Canvas(CanvasWidth, CanvasHeight, Background);
  Canvas.Begin();
  TEntryGuard<decltype(glDrawElements)> Guard((RealProgramDraw = glDrawElements, glDrawElements), RecordDrawProgram);
  DrawPrograms.clear();
  const TSpriteBatchColor White{1, 1, 1, 1}, Red{1, 0, 0, 1};
  Batch.BeginDraw();
  Batch.DrawTexturedQuad(A.get(), SpriteBatchRect(0, 0, 4, 4), SpriteBatchRect(0, 0, 10, 10), White);
  Batch.DrawTexturedQuad(A.get(), SpriteBatchRect(0, 0, 4, 4), SpriteBatchRect(20, 0, 30, 10), White);
  Batch.DrawTexturedQuad(B.get(), SpriteBatchRect(0, 0, 8, 8), SpriteBatchRect(40, 0, 50, 10), White);
  Batch.DrawTexturedQuad(B.get(), SpriteBatchRect(0, 0, 8, 8), SpriteBatchRect(60, 0, 70, 10), Red);
  Batch.DrawTexturedQuad(A.get(), SpriteBatchRect(0, 0, 4, 4), SpriteBatchRect(80, 0, 90, 10), White);
  Batch.EndDraw();
  const GLint Full = SpriteBatchProgram, Plain = SpriteBatchPlainProgram;
  EXPECT_EQ((std::vector<GLint>{Plain, Full, Plain}), DrawPrograms);
  GLint Current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &Current);
  EXPECT_EQ(0, Current) << "no program after EndDraw";

  const TImage Frame = Canvas.Read();
  const struct {
    int32_t X;
    uint8_t Red, Green, Blue;
  } Expected[] = {{5, 255, 255, 255}, {25, 255, 255, 255}, {45, 100, 255, 255}, {65, 100, 0, 0}, {85, 255, 255, 255}};
  for (const auto& Pixel : Expected) {
    EXPECT_EQ(Pixel.Red, Frame.At(Pixel.X, 5)[0]) << Pixel.X;
    EXPECT_EQ(Pixel.Green, Frame.At(Pixel.X, 5)[1]) << Pixel.X;
    EXPECT_EQ(Pixel.Blue, Frame.At(Pixel.X, 5)[2]) << Pixel.X;
  }
}

// The size of every glBufferData on GL_ARRAY_BUFFER while recording.
std::vector<GLsizeiptr> ArraySpecifications;
decltype(glBufferData) RealBufferData = nullptr;
void GLAPIENTRY RecordBufferData(GLenum Target, GLsizeiptr Size, const void* Data, GLenum Usage) {
  if (Target == GL_ARRAY_BUFFER) ArraySpecifications.push_back(Size);
  RealBufferData(Target, Size, Data, Usage);
}

TEST(SpriteBatchGL, EachFlushHandsTheDriverOnlyTheVerticesItDraws) {
  std::vector<uint8_t> PixelsA, PixelsB;
  auto A = SolidTexture(PixelsA, 4, 4);
  auto B = SolidTexture(PixelsB, 8, 8);
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TCanvas Canvas(CanvasWidth, CanvasHeight, Background);
  Canvas.Begin();
  TEntryGuard<decltype(glBufferData)> Guard((RealBufferData = glBufferData, glBufferData), RecordBufferData);
  ArraySpecifications.clear();

  // Runs of 3, 1 and 2 quads in three colours, each quad 10 x 10 units in a
  // place of its own; a run of a full batch between frames first, so a
  // buffer left at its largest size cannot hide a short one.
  const TSpriteBatchColor Colors[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  const int Runs[3] = {3, 1, 2};
  Batch.BeginDraw();
  for (int i = 0; i < 8192; ++i)
    Batch.DrawTexturedQuad(B.get(), SpriteBatchRect(0, 0, 8, 8), SpriteBatchRect(0, 700, 8, 708), Colors[0]);
  Batch.EndDraw();
  Canvas.Begin();
  std::vector<TSpriteBatchVertex> Expected;
  Batch.BeginDraw();
  for (int Run = 0, Quad = 0; Run < 3; ++Run)
    for (int i = 0; i < Runs[Run]; ++i, ++Quad) {
      const float Left = 20.0f + 30.0f * float(Quad);
      Batch.DrawTexturedQuad(Run % 2 ? B.get() : A.get(), SpriteBatchRect(0, 0, 4, 4),
                             SpriteBatchRect(Left, 20, Left + 10, 30), Colors[Run]);
      if (i == Runs[Run] - 1) {
        // The last run's vertices, as the buffer must hold them after EndDraw.
        Expected.assign(Batch.Vertices.begin(), Batch.Vertices.begin() + Batch.VertexCount);
      }
    }
  Batch.EndDraw();

  // One specification per flush, each of exactly the bytes drawn: never the
  // whole capacity, which a software renderer allocates and clears every time.
  const GLsizeiptr Quad = 4 * GLsizeiptr(sizeof(TSpriteBatchVertex));
  ASSERT_EQ(4u, ArraySpecifications.size());
  EXPECT_EQ(8192 * Quad, ArraySpecifications[0]);
  for (int Run = 0; Run < 3; ++Run) EXPECT_EQ(Runs[Run] * Quad, ArraySpecifications[size_t(Run) + 1]) << Run;

  // The buffer holds the last run's vertices and nothing more.
  glBindBuffer(GL_ARRAY_BUFFER, Batch.VertexBuffer);
  GLint Size = 0;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &Size);
  ASSERT_EQ(GLint(Expected.size() * sizeof(TSpriteBatchVertex)), Size);
  std::vector<TSpriteBatchVertex> Stored(Expected.size());
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, Size, Stored.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(0, std::memcmp(Expected.data(), Stored.data(), size_t(Size)));

  // Every quad of every run reached the screen in its run's colour, and the
  // full batch of the frame before is gone.
  const TImage Frame = Canvas.Read();
  for (int Run = 0, Quad = 0; Run < 3; ++Run)
    for (int i = 0; i < Runs[Run]; ++i, ++Quad) {
      const uint8_t* Pixel = Frame.At(25 + 30 * Quad, 25);
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(c == Run ? 255 : 0, Pixel[c]) << "quad " << Quad << " channel " << c;
    }
  EXPECT_EQ(Background[0], Frame.At(4, 704)[0]);
}

struct TFlushCase {
  const char* Name;
  // Steps: 'a' / 'b' draw a quad with texture A / B, 'A' / 'B' set the
  // texture, 'n' / 'l' / 'p' set no blending / alpha / additive blending,
  // '|' ends the frame and begins the next.
  const char* Steps;
  // Index count of every draw call, in order.
  std::vector<GLsizei> Draws;
};

void PrintTo(const TFlushCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SpriteBatchFlush : public ::testing::TestWithParam<TFlushCase> {};

TEST_P(SpriteBatchFlush, DrawsOncePerRunOfTextureAndBlending) {
  const TFlushCase& Case = GetParam();
  std::vector<uint8_t> PixelsA, PixelsB;
  auto A = SolidTexture(PixelsA, 4, 4);
  auto B = SolidTexture(PixelsB, 8, 8);
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TDrawRecorder Recorder;
  Batch.BeginDraw();
  for (const char* Step = Case.Steps; *Step; ++Step) {
    const TSpriteBatchColor White{1, 1, 1, 1};
    switch (*Step) {
      case 'a': Batch.DrawTexturedQuad(A.get(), SpriteBatchRect(0, 0, 4, 4), SpriteBatchRect(0, 0, 4, 4), White); break;
      case 'b': Batch.DrawTexturedQuad(B.get(), SpriteBatchRect(0, 0, 8, 8), SpriteBatchRect(0, 0, 8, 8), White); break;
      case 'A': Batch.SetTexture(A.get()); break;
      case 'B': Batch.SetTexture(B.get()); break;
      case 'n': Batch.SetBlending(false, false); break;
      case 'l': Batch.SetBlending(true, false); break;
      case 'p': Batch.SetBlending(true, true); break;
      case '|':
        Batch.EndDraw();
        Batch.BeginDraw();
        break;
    }
  }
  Batch.EndDraw();
  EXPECT_EQ(Case.Draws, DrawCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpriteBatchFlush,
    ::testing::Values(TFlushCase{"one_texture", "aaaa", {24}},
                      TFlushCase{"alternating_textures", "ababa", {6, 6, 6, 6, 6}},
                      TFlushCase{"runs_of_textures", "aabbba", {12, 18, 6}},
                      TFlushCase{"setting_the_current_texture", "aAaAa", {18}},
                      TFlushCase{"setting_another_texture", "aaBa", {12, 6}},
                      TFlushCase{"same_blending", "alalaa", {6, 18}},
                      TFlushCase{"blending_changes", "alapan", {6, 6, 6}},
                      TFlushCase{"nothing_drawn", "ABlpn", {}},
                      TFlushCase{"frames", "aa|bb||a", {12, 12, 6}},
                      TFlushCase{"blending_kept_across_frames", "la|la", {6, 6}}),
    [](const ::testing::TestParamInfo<TFlushCase>& Info) { return std::string(Info.param.Name); });

TEST(SpriteBatchGL, BlendingSetInOneFrameStaysForTheNext) {
  std::vector<uint8_t> Pixels;
  auto Texture = SolidTexture(Pixels, 4, 4);
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  TCanvas Canvas(CanvasWidth, CanvasHeight, Background);
  Canvas.Begin();
  Batch.BeginDraw();
  Batch.SetBlending(true, true);
  Batch.EndDraw();
  glDisable(GL_BLEND);
  Batch.BeginDraw();
  EXPECT_TRUE(Batch.Blending);
  EXPECT_TRUE(Batch.Additive);
  Batch.DrawTexturedQuad(Texture.get(), SpriteBatchRect(0, 0, 4, 4), SpriteBatchRect(0, 0, 4, 4),
                         TSpriteBatchColor{1, 1, 1, 0.5f});
  Batch.EndDraw();
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  GLint Destination = 0;
  glGetIntegerv(GL_BLEND_DST_RGB, &Destination);
  EXPECT_EQ(GL_ONE, Destination);
  // Additive: the background plus half of white.
  const TImage Frame = Canvas.Read();
  EXPECT_NEAR(std::min(255, Background[0] + 128), Frame.At(1, 1)[0], 1);
  EXPECT_EQ(Background[0], Frame.At(10, 10)[0]);
}

// ---------------------------------------------------------------------------
// The shared program

namespace {

int ProgramsCreated = 0;
decltype(glCreateProgram) RealCreateProgram = nullptr;
GLuint GLAPIENTRY CountCreateProgram() {
  ++ProgramsCreated;
  return RealCreateProgram();
}

} // namespace

TEST(SpriteBatchGL, TheFirstUploadBuildsTheProgramAndTheLastUnloadDeletesIt) {
  ProgramsCreated = 0;
  TEntryGuard<decltype(glCreateProgram)> Guard((RealCreateProgram = glCreateProgram, glCreateProgram),
                                               CountCreateProgram);
  ASSERT_EQ(0, SpriteBatchUsers);
  TSpriteBatch First(CanvasWidth, CanvasHeight), Second(640, 360);
  First.Upload();
  Second.Upload();
  First.Upload();  // already uploaded
  EXPECT_EQ(2, ProgramsCreated) << "the program and the plain program, once";
  EXPECT_EQ(2, SpriteBatchUsers);
  const GLuint Program = GLuint(SpriteBatchProgram), Plain = GLuint(SpriteBatchPlainProgram);
  EXPECT_TRUE(glIsProgram(Program));
  EXPECT_TRUE(glIsProgram(Plain));
  EXPECT_NE(0u, First.VertexBuffer);
  EXPECT_NE(First.VertexBuffer, Second.VertexBuffer);
  EXPECT_TRUE(glIsBuffer(First.IndexBuffer));

  const GLuint Buffer = First.VertexBuffer;
  First.Unload();
  EXPECT_FALSE(glIsBuffer(Buffer));
  EXPECT_TRUE(glIsProgram(Program));
  First.Unload();  // not uploaded: nothing
  EXPECT_EQ(1, SpriteBatchUsers);
  Second.Unload();
  EXPECT_EQ(0, SpriteBatchUsers);
  EXPECT_EQ(-1, SpriteBatchProgram);
  EXPECT_EQ(-1, SpriteBatchPlainProgram);
  EXPECT_EQ(-1, SpriteBatchVertexShader);
  EXPECT_EQ(-1, SpriteBatchFragmentShader);
  EXPECT_EQ(-1, SpriteBatchPlainFragmentShader);
  EXPECT_FALSE(glIsProgram(Program));
  EXPECT_FALSE(glIsProgram(Plain));

  Second.Upload();
  EXPECT_EQ(4, ProgramsCreated);
  EXPECT_TRUE(Second.IsUploaded());
  Second.Unload();
}

namespace {

// Makes one status query of the build report failure.
GLenum FailingStatus = 0;
GLenum FailingShaderKind = 0;
decltype(glGetShaderiv) RealGetShaderiv = nullptr;
decltype(glGetProgramiv) RealGetProgramiv = nullptr;
void GLAPIENTRY FailShaderStatus(GLuint Shader, GLenum Name, GLint* Value) {
  RealGetShaderiv(Shader, Name, Value);
  GLint Kind = 0;
  RealGetShaderiv(Shader, GL_SHADER_TYPE, &Kind);
  if (Name == FailingStatus && GLenum(Kind) == FailingShaderKind) *Value = GL_FALSE;
}
void GLAPIENTRY FailProgramStatus(GLuint Program, GLenum Name, GLint* Value) {
  RealGetProgramiv(Program, Name, Value);
  if (Name == FailingStatus) *Value = GL_FALSE;
}

} // namespace

TEST(SpriteBatchGL, AProgramThatDoesNotBuildRaisesAndLeavesNothingBehind) {
  struct TCase {
    GLenum Status;
    GLenum ShaderKind;
    const char* Message;
  };
  // The real build succeeds, so the logs are empty and the texts end there.
  const TCase Cases[] = {
      {GL_COMPILE_STATUS, GL_VERTEX_SHADER, "Unable to compile vertex shader program"},
      {GL_COMPILE_STATUS, GL_FRAGMENT_SHADER, "Unable to compile fragment shader program"},
      {GL_LINK_STATUS, 0, "Unable to link shader"},
  };
  RealGetShaderiv = glGetShaderiv;
  RealGetProgramiv = glGetProgramiv;
  for (const TCase& Case : Cases) {
    FailingStatus = Case.Status;
    FailingShaderKind = Case.ShaderKind;
    TSpriteBatch Batch(CanvasWidth, CanvasHeight);
    {
      TEntryGuard<decltype(glGetShaderiv)> ShaderGuard(glGetShaderiv, FailShaderStatus);
      TEntryGuard<decltype(glGetProgramiv)> ProgramGuard(glGetProgramiv, FailProgramStatus);
      try {
        Batch.Upload();
        ADD_FAILURE() << "no exception for " << Case.Message;
      } catch (const Exception& Error) {
        EXPECT_STREQ(Case.Message, Error.what());
      }
    }
    EXPECT_FALSE(Batch.IsUploaded());
    EXPECT_EQ(0, SpriteBatchUsers);
    EXPECT_EQ(-1, SpriteBatchProgram);
    EXPECT_EQ(-1, SpriteBatchPlainProgram);
    EXPECT_EQ(-1, SpriteBatchVertexShader);
    EXPECT_EQ(-1, SpriteBatchFragmentShader);
    EXPECT_EQ(-1, SpriteBatchPlainFragmentShader);
    // A later upload tries again.
    Batch.Upload();
    EXPECT_TRUE(Batch.IsUploaded());
    EXPECT_EQ(1, SpriteBatchUsers);
    Batch.Unload();
  }
}

TEST(SpriteBatchGL, TheBuiltInShadersCompileAsWritten) {
  // Each text is CR LF lines, the GLSL 1.20 pair the batch binds its three
  // attributes to.
  for (const char* Text :
       {SpriteBatchVertexShaderText, SpriteBatchFragmentShaderText, SpriteBatchPlainFragmentShaderText}) {
    const std::string Source = Text;
    EXPECT_EQ(0u, Source.rfind("#version 120\r\n\r\n", 0));
    EXPECT_EQ(Source.size() - 3, Source.rfind("}\r\n"));
  }
  TSpriteBatch Batch(CanvasWidth, CanvasHeight);
  Batch.Upload();
  const GLuint Program = GLuint(SpriteBatchProgram);
  EXPECT_EQ(0, glGetAttribLocation(Program, "aPosition"));
  EXPECT_EQ(1, glGetAttribLocation(Program, "aTexCoord"));
  EXPECT_EQ(2, glGetAttribLocation(Program, "aColor"));
  EXPECT_EQ(glGetUniformLocation(Program, "uTexture"), SpriteBatchTextureLocation);
  // The plain program takes the same attributes at the same places.
  const GLuint Plain = GLuint(SpriteBatchPlainProgram);
  EXPECT_EQ(0, glGetAttribLocation(Plain, "aPosition"));
  EXPECT_EQ(1, glGetAttribLocation(Plain, "aTexCoord"));
  Batch.Unload();
}
