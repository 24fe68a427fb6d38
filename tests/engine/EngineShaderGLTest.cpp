// A few of the game's shaders drawn on Mesa under Xvfb with the inputs the
// renderer would give them, and their output read back: the depth view packs
// the view distance so that it decodes again, and the glow blur spreads light
// symmetrically while keeping its amount (times 1 + strength per pass).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <string>

#include "engine/EngineCore.h"
#include "graphics/BrixShader.h"
#include "math/VectorMath.h"
#include "tests/GLCanvasSupport.h"
#include "tests/GLTestContext.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

// Two of the game's shaders are drawn through the engine's own materials into a small canvas, and
// the pixels are read back. The fixture installs the build's assets before it builds an engine,
// then uploads that engine. Each test fetches a material's first-pass program, sets the uniforms
// the renderer would set, and draws a quad. The context helper runs during static initialisation,
// so it has run before any test body.
const bool ContextInstalled = InstallGLTestContext();

class EngineShaderGL : public ::testing::Test {
protected:
  void SetUp() override {
    Engine = std::make_unique<TEngine>();
    Engine->Upload();
  }

  // The program of a game material's first pass, prepared and uploaded.
  GLuint Program(const char* MaterialName) {
    TEngineMaterial* Material = Engine->Materials->Find(MaterialName);
    EXPECT_NE(nullptr, Material) << MaterialName;
    if (!Material) return 0;
    Material->IncUseCount();
    Material->Prepare();
    Material->Upload();
    // Only the first pass's program is used; its handle is read after Upload.
    return Material->Passes[0]->Shader->ProgramHandle;
  }

  static void Draw(const TEngineVertexBufferObject& Buffer) {
    glBindVertexArray(Buffer.VertexArrayHandle);
    // The indices are 16-bit, so a buffer drawn here must keep its vertex indices below 65536.
    glDrawElements(GL_TRIANGLES, Buffer.IndexCount, GL_UNSIGNED_SHORT, nullptr);
    glBindVertexArray(0);
  }

  // Files is declared before Engine, so the assets are installed before SetUp builds the engine
  // and are removed only after the engine is destroyed.
  TBuiltAssets Files;
  std::unique_ptr<TEngine> Engine;
};

TEST_F(EngineShaderGL, DepthViewPacksTheViewDistance) {
  const GLuint Depth = Program("trackmap_depth");
  TMatrix4x4 Projection = Matrix4x4Identity;
  // Far plane 4096 is the scale the packed value is checked against: distance 1234.5 should decode
  // to 1234.5 / 4096 ≈ 0.3014.
  Matrix4x4Perspective(Projection, 90.0f, 1.0f, 0.1f, 4096.0f);
  const uint8_t White[4] = {255, 255, 255, 255};
  for (const float Distance : {0.5f, 100.0f, 1234.5f, 4000.0f}) {
    SCOPED_TRACE(Distance);
    // A quad across the whole view at that distance.
    TEngineVertexBufferObject Quad(Engine.get(), false, false, 0, 0);
    // With a 90-degree field of view the view's half-width at distance d is d (tan 45° = 1), so
    // corners at ±2d overshoot every edge. For d = 100 the view spans ±100 and the quad spans
    // ±200.
    const float Extent = Distance * 2.0f;
    for (const auto& Corner : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
      TEngineVertex Vertex{};
      // The model-view is the identity and the view looks down -Z, so -Distance puts the quad
      // exactly Distance away.
      Vertex.Position = {Corner.first * Extent, Corner.second * Extent, -Distance};
      Quad.AddVertex(Vertex);
    }
    for (const int32_t Index : {0, 1, 2, 2, 3, 0}) Quad.AddIndex(Index);
    Quad.Upload();
    TCanvas Canvas(8, 8, White);
    Canvas.Begin();
    // Culling is off so the quad's winding cannot hide it.
    glDisable(GL_CULL_FACE);
    glUseProgram(Depth);
    glUniformMatrix4fv(glGetUniformLocation(Depth, "uModelViewMatrix"), 1, GL_FALSE, Matrix4x4Identity.M);
    glUniformMatrix4fv(glGetUniformLocation(Depth, "uModelViewProjectionMatrix"), 1, GL_FALSE, Projection.M);
    Draw(Quad);
    glUseProgram(0);
    const TImage Frame = Canvas.Read();
    // Only columns and rows 0 and 7 are read, that is, the four corner pixels.
    for (int32_t y = 0; y < 8; y += 7)
      for (int32_t x = 0; x < 8; x += 7) {
        const uint8_t* Pixel = Frame.At(x, y);
        // The value is decoded as R + G/255 + B/255², where 65025 = 255². The tolerance of 2e-6 is
        // finer than the green step of 1/65025 ≈ 1.5e-5, so the blue byte must carry correct
        // digits.
        const double Decoded = Pixel[0] / 255.0 + Pixel[1] / 255.0 / 255.0 + Pixel[2] / 255.0 / 65025.0;
        EXPECT_NEAR(Distance / 4096.0, Decoded, 2e-6) << x << ", " << y;
        EXPECT_EQ(255, Pixel[3]);
      }
  }
}

// A texture of Width x Height RGBA8 texels from a function of x.
GLuint MakeTexture(int32_t Width, int32_t Height, uint8_t (*Value)(int32_t X)) {
  std::vector<uint8_t> Texels(size_t(Width) * size_t(Height) * 4);
  for (int32_t y = 0; y < Height; ++y)
    for (int32_t x = 0; x < Width; ++x) {
      uint8_t* Texel = &Texels[(size_t(y) * size_t(Width) + size_t(x)) * 4];
      Texel[0] = Texel[1] = Texel[2] = Value(x);
      Texel[3] = 255;
    }
  GLuint Name = 0;
  glGenTextures(1, &Name);
  glBindTexture(GL_TEXTURE_2D, Name);
  // Nearest filtering makes each tap exactly one texel. Clamping repeats the edge texels, so the
  // flat source stays flat at the borders too.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Width, Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, Texels.data());
  return Name;
}

TEST_F(EngineShaderGL, GlowBlurSpreadsSymmetricallyAndKeepsTheAmount) {
  const GLuint Blur = Program("glow_blur");
  constexpr int32_t Size = 32;
  const struct {
    const char* What;
    uint8_t (*Value)(int32_t);
  } Sources[] = {
      {"flat", [](int32_t) -> uint8_t { return 64; }},
      {"one bright column", [](int32_t X) -> uint8_t { return X == Size / 2 ? 255 : 0; }},
  };
  const uint8_t Black[4] = {0, 0, 0, 255};
  for (const auto& Source : Sources) {
    SCOPED_TRACE(Source.What);
    const GLuint Texture = MakeTexture(Size, Size, Source.Value);
    TCanvas Canvas(Size, Size, Black);
    Canvas.Begin();
    glUseProgram(Blur);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, Texture);
    glUniform1i(glGetUniformLocation(Blur, "uTexGlow"), 0);
    glUniform2f(glGetUniformLocation(Blur, "uGlowBufferInvSize"), 1.0f / Size, 1.0f / Size);
    // Ten taps each side, horizontal only; strength 0.4 should scale the light by 1.4.
    glUniform1i(glGetUniformLocation(Blur, "uGlowBlurRadius"), 10);
    glUniform2f(glGetUniformLocation(Blur, "uGlowBlurXYScale"), 1.0f, 0.0f);
    glUniform1f(glGetUniformLocation(Blur, "uGlowBlurScale"), 1.0f);
    glUniform1f(glGetUniformLocation(Blur, "uGlowBlurStrength"), 0.4f);
    Draw(*Engine->FullscreenQuad->VertexBuffer);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &Texture);
    const TImage Frame = Canvas.Read();
    const int32_t Row = Size / 2;
    // The flat source is recognised by its value at x = 0, where the bright column gives 0.
    if (Source.Value(0) == 64) {
      // 64 × 1.4 = 89.6; the tolerance of 1 absorbs 8-bit rounding.
      for (int32_t x = 0; x < Size; ++x) EXPECT_NEAR(64 * 1.4, Frame.At(x, Row)[0], 1.0) << x;
      continue;
    }
    double Amount = 0;
    for (int32_t x = 0; x < Size; ++x) Amount += Frame.At(x, Row)[0];
    // 255 × 1.4 = 357 spread over up to 21 columns, each rounded by up to half a step, so the
    // tolerance is 12.
    EXPECT_NEAR(255 * 1.4, Amount, 12.0);
    EXPECT_GT(Frame.At(Size / 2, Row)[0], Frame.At(Size / 2 + 3, Row)[0]);
    EXPECT_GT(Frame.At(Size / 2 + 3, Row)[0], 0);
    // Columns 6 to 26 must mirror each other around the bright column 16.
    for (int32_t k = 1; k <= 10; ++k)
      EXPECT_NEAR(Frame.At(Size / 2 - k, Row)[0], Frame.At(Size / 2 + k, Row)[0], 1) << k;
    // Column 4 is 12 columns away, beyond the radius of 10.
    EXPECT_EQ(0, Frame.At(Size / 2 - 12, Row)[0]) << "nothing beyond the radius";
    // Only across: the rows above hold the same.
    EXPECT_EQ(Frame.At(Size / 2, Row)[0], Frame.At(Size / 2, 3)[0]);
  }
}

}  // namespace
