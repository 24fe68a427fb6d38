// The racer through the engine on Mesa: loaded by name from the build's
// assets by the engine's model cache, drawn with the material the model
// derives from the game's "model_default" (its shader, its texture), and read
// back. The drawn silhouette must match the one the camera's matrices give on
// the CPU, from every side. The read-back views are written as PNG files into
// the build tree ("ship-views/") to look at.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineCore.h"
#include "engine/EngineMaterial.h"
#include "engine/EngineModel.h"
#include "framework/BrixBackendSDL.h"
#include "graphics/BrixFrameBuffer.h"
#include "graphics/BrixShader.h"
#include "graphics/BrixTexture.h"
#include "tests/GLCanvasSupport.h"
#include "tests/GLTestContext.h"
#include "tests/TestSupport.h"

namespace {

const bool Installed = InstallGLTestContext();

constexpr int32_t Width = 480, Height = 270;
const uint8_t Background[4] = {20, 24, 36, 255};

struct TView {
  const char* Name;
  TVector3 Eye, Target;
  float FieldOfView;
};

// The race's chase camera (4 behind, 1 above, 90 degrees) and the sides.
const TView Views[] = {
    {"chase", {0, 1, 4}, {0, 0, 0}, 90},
    {"front-quarter", {-4.2f, 1.8f, -5.0f}, {0, 0, -0.3f}, 45},
    {"rear-quarter", {4.8f, 2.2f, 5.2f}, {0, 0, 0}, 45},
    {"side", {7.5f, 0.4f, -0.2f}, {0, 0, -0.2f}, 45},
    {"top", {0, 8, 0.01f}, {0, 0, 0}, 50},
    {"below", {1.5f, -5, -2}, {0, 0, 0}, 50},
};

TMatrix4x4 Projection(float FieldOfView) {
  TMatrix4x4 m = Matrix4x4Identity;
  Matrix4x4Perspective(m, FieldOfView, float(Width) / Height, 0.1f, 100);
  return m;
}

bool WritePNG(const std::filesystem::path& Path, const TImage& Image) {
  png_image Png;
  std::memset(&Png, 0, sizeof Png);
  Png.version = PNG_IMAGE_VERSION;
  Png.width = uint32_t(Image.Width);
  Png.height = uint32_t(Image.Height);
  Png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&Png, Path.string().c_str(), 0, Image.Pixels.data(), 0, nullptr) != 0;
}

// Which pixel centres the model's front faces cover under a model-view-
// projection matrix, top row first (the read-back's order).
std::vector<uint8_t> CoverageOnTheCPU(const TEngineModel& Model, const TMatrix4x4& ModelViewProjection) {
  std::vector<uint8_t> Covered(size_t(Width) * Height, 0);
  for (const auto& Buffer : Model.VertexBufferObjects)
    for (int32_t t = 0; t + 2 < Buffer->VertexCount; t += 3) {
      double x[3], y[3];
      bool Behind = false;
      for (int k = 0; k < 3; ++k) {
        const TVector3& p = Buffer->Vertices[size_t(t + k)].Position;
        const float* m = ModelViewProjection.M;
        const double cx = m[0] * p.X + m[4] * p.Y + m[8] * p.Z + m[12];
        const double cy = m[1] * p.X + m[5] * p.Y + m[9] * p.Z + m[13];
        const double cw = m[3] * p.X + m[7] * p.Y + m[11] * p.Z + m[15];
        Behind |= cw <= 0.1;
        x[k] = (cx / cw * 0.5 + 0.5) * Width;
        y[k] = (0.5 - cy / cw * 0.5) * Height;  // row 0 at the top
      }
      if (Behind) continue;
      // Counter-clockwise in GL's upward y is clockwise here: front faces
      // have a negative area in these coordinates.
      const double Area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
      if (Area >= 0) continue;
      const int x0 = std::max(0, int(std::floor(std::min({x[0], x[1], x[2]}))));
      const int x1 = std::min(Width - 1, int(std::ceil(std::max({x[0], x[1], x[2]}))));
      const int y0 = std::max(0, int(std::floor(std::min({y[0], y[1], y[2]}))));
      const int y1 = std::min(Height - 1, int(std::ceil(std::max({y[0], y[1], y[2]}))));
      for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px) {
          bool Inside = true;
          for (int k = 0; k < 3 && Inside; ++k) {
            const int a = (k + 1) % 3, b = (k + 2) % 3;
            Inside = ((x[b] - x[a]) * (py + 0.5 - y[a]) - (px + 0.5 - x[a]) * (y[b] - y[a])) / Area >= 0;
          }
          if (Inside) Covered[size_t(py) * Width + size_t(px)] = 1;
        }
    }
  return Covered;
}

class ShipModelGL : public ::testing::Test {
protected:
  void SetUp() override {
    Files = std::make_unique<TSDLAssets>((TestBinaryDir() / "assets").string());
    Saved = Assets;
    Assets = Files.get();
    Engine = std::make_unique<TEngine>();
    Model = Engine->Models->Load("ship2");
    ASSERT_NE(nullptr, Model);
    Instance.reset(Model->CreateInstance());
    Engine->Upload();
    Target = std::make_unique<TFrameBufferObject>(Width, Height, 1, true, false, false, false, GL_NEAREST, GL_NEAREST,
                                                  GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, false);
    Target->Upload();
    // The shadow mask the renderer would give: nothing in shadow.
    const uint8_t White[4] = {255, 255, 255, 255};
    glGenTextures(1, &ShadowMask);
    glBindTexture(GL_TEXTURE_2D, ShadowMask);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, White);
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  void TearDown() override {
    if (ShadowMask) glDeleteTextures(1, &ShadowMask);
    Target.reset();
    Instance.reset();
    Engine.reset();
    Assets = Saved;
  }

  // Draws every part of the model with its material's first pass, the way
  // the renderer binds a model instance: the pass's shader and textures, the
  // instance's transform as the model matrix, the camera's view and
  // projection, a fixed light.
  TImage Draw(const TView& View) {
    const TMatrix4x4 ViewMatrix = Matrix4x4LookAt(View.Eye, View.Target, {0, 1, 0});
    const TMatrix4x4 ModelMatrix = Instance->InterpolatedTransform;
    const TMatrix4x4 ModelViewProjection =
        Matrix4x4Multiply(Matrix4x4Multiply(ModelMatrix, ViewMatrix), Projection(View.FieldOfView));
    TMatrix4x4 InverseView = Matrix4x4Identity;
    Matrix4x4Inverse(InverseView, ViewMatrix);

    Target->Bind();
    glViewport(0, 0, Width, Height);
    glClearColor(Background[0] / 255.0f, Background[1] / 255.0f, Background[2] / 255.0f, 1);
    glClearDepth(1);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (const TEngineModelMaterial& Material : Model->Materials) {
      if (!Material.Material) continue;
      TEngineMaterialPass* Pass = Material.Material->FindPass(0);
      EXPECT_NE(nullptr, Pass);
      if (!Pass || !Pass->Shader) continue;
      const TEngineMaterialPassRenderState& State = Pass->RenderState;
      State.DepthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
      glDepthFunc(State.DepthFunction);
      State.CullFace ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
      glCullFace(State.CullFaceMode);
      glDisable(GL_BLEND);
      const uint32_t Program = Pass->Shader->ProgramHandle;
      glUseProgram(Program);
      auto Location = [&](const char* Name) { return glGetUniformLocation(Program, Name); };
      glUniformMatrix4fv(Location("uModelViewProjectionMatrix"), 1, GL_FALSE, ModelViewProjection.M);
      glUniformMatrix4fv(Location("uModelMatrix"), 1, GL_FALSE, ModelMatrix.M);
      glUniformMatrix4fv(Location("uInverseViewMatrix"), 1, GL_FALSE, InverseView.M);
      glUniform3f(Location("uLightGridAmbientColor"), 0.32f, 0.33f, 0.38f);
      glUniform3f(Location("uLightGridDiffuseColor"), 0.25f, 0.25f, 0.28f);
      glUniform3f(Location("uLightGridDiffuseDirection"), 0.3f, 1.0f, 0.2f);
      glUniform3f(Location("uSunPosition"), -400, 800, -350);
      glUniform4f(Location("uColor"), Instance->InterpolatedColor.X, Instance->InterpolatedColor.Y,
                  Instance->InterpolatedColor.Z, 1);
      glUniform2f(Location("uScreenInvSize"), 1.0f / Width, 1.0f / Height);
      // The diffuse texture from the material's sampler, the shadow mask white.
      TEngineMaterialPassSampler* Diffuse = Pass->Samplers.Find("uTexDiffuse");
      EXPECT_TRUE(Diffuse && !Diffuse->Textures.empty() && Diffuse->Textures[0]);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, Diffuse && !Diffuse->Textures.empty() && Diffuse->Textures[0] ? Diffuse->Textures[0]->Handle : 0);
      glUniform1i(Location("uTexDiffuse"), 0);
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, ShadowMask);
      glUniform1i(Location("uTexShadowMask"), 1);
      for (const TEngineVertexBufferObjectPart& Part : Material.Parts) {
        const TEngineVertexBufferObject& Buffer = *Model->VertexBufferObjects[size_t(Part.VertexBufferIndex)];
        if (Buffer.VertexArrayHandle != 0xFFFFFFFFu) {
          glBindVertexArray(Buffer.VertexArrayHandle);
        } else {
          glBindBuffer(GL_ARRAY_BUFFER, Buffer.VertexBufferHandle);
          TEngineVertexBufferObject::SetAttributePointers(0);
          glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffer.IndexBufferHandle);
        }
        glDrawElements(GL_TRIANGLES, Part.IndexCount, GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>(size_t(Part.FirstIndex) * 2));
      }
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, 0);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, 0);
      glUseProgram(0);
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());

    TImage Frame(Width, Height);
    std::vector<uint8_t> Rows(Frame.Pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, Rows.data());
    Target->Unbind();
    const size_t Stride = size_t(Width) * 4;
    for (int32_t y = 0; y < Height; ++y) std::memcpy(Frame.At(0, y), Rows.data() + size_t(Height - 1 - y) * Stride, Stride);
    Coverage = CoverageOnTheCPU(*Model, ModelViewProjection);
    return Frame;
  }

  // Pixels the ship surely covers or surely misses (all of the 3 x 3
  // neighbourhood agrees on the CPU) that the GPU drew the other way.
  void ExpectSilhouette(const TImage& Frame, const char* Name, int32_t& Inside) {
    int32_t Wrong = 0, Sure = 0;
    Inside = 0;
    for (int32_t y = 1; y + 1 < Height; ++y)
      for (int32_t x = 1; x + 1 < Width; ++x) {
        int Count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) Count += Coverage[size_t(y + dy) * Width + size_t(x + dx)];
        if (Count != 0 && Count != 9) continue;
        ++Sure;
        const uint8_t* p = Frame.At(x, y);
        const bool Drawn = p[0] != Background[0] || p[1] != Background[1] || p[2] != Background[2];
        if (Count == 9) ++Inside;
        if (Drawn != (Count == 9)) ++Wrong;
      }
    EXPECT_LE(Wrong, Sure / 500) << Name << ": " << Wrong << " of " << Sure << " pixels differ from the silhouette";
  }

  std::unique_ptr<TSDLAssets> Files;
  TAssets* Saved = nullptr;
  std::unique_ptr<TEngine> Engine;
  TEngineModel* Model = nullptr;
  std::unique_ptr<TEngineModelInstance> Instance;
  std::unique_ptr<TFrameBufferObject> Target;
  uint32_t ShadowMask = 0;
  std::vector<uint8_t> Coverage;
};

TEST_F(ShipModelGL, TheModelDerivesItsMaterialAndGlowFromModelDefault) {
  ASSERT_EQ(1, Model->MaterialCount);
  TEngineMaterial* Material = Model->Materials[0].Material;
  ASSERT_NE(nullptr, Material);
  EXPECT_EQ("ship2", Material->Name);
  EXPECT_EQ(Engine->Materials->Find("model_default"), Material->BaseMaterial);
  EXPECT_EQ(1, Material->UseCount);
  // The glow image beside the texture gives the material a glow companion
  // drawing it, taken into use with it.
  ASSERT_NE(nullptr, Material->GlowMaterial);
  EXPECT_EQ("ship2_glow", Material->GlowMaterial->Name);
  EXPECT_EQ(1, Material->GlowMaterial->UseCount);
  TEngineMaterialPassSampler* Glow = Material->GlowMaterial->FindPass(0)->Samplers.Find("uTexDiffuse");
  ASSERT_NE(nullptr, Glow);
  EXPECT_EQ(std::vector<std::string>({"ship2_glow.png"}), Glow->Sources);
  // Prepared and uploaded: the shader linked, the texture on the GPU.
  TEngineMaterialPass* Pass = Material->FindPass(0);
  ASSERT_NE(nullptr, Pass->Shader);
  EXPECT_TRUE(Pass->Shader->Uploaded);
  EXPECT_TRUE(Model->VertexBufferObjects[0]->Uploaded);

  // Freeing the model gives the use counts back.
  delete Model;
  Model = nullptr;
  Instance.release();  // freed with its model
  EXPECT_EQ(0, Material->UseCount);
  EXPECT_EQ(0, Material->GlowMaterial->UseCount);
}

TEST_F(ShipModelGL, EveryViewDrawsTheSilhouetteTheCameraGives) {
  const std::filesystem::path Folder = TestBinaryDir() / "ship-views";
  std::filesystem::create_directories(Folder);
  for (const TView& View : Views) {
    const TImage Frame = Draw(View);
    EXPECT_TRUE(WritePNG(Folder / (std::string(View.Name) + ".png"), Frame));
    int32_t Inside = 0;
    ExpectSilhouette(Frame, View.Name, Inside);
    EXPECT_GT(Inside, Width * Height / 50) << View.Name << ": the ship is too small in the view";
  }
}

TEST_F(ShipModelGL, TheInstanceTransformMovesWhatIsDrawn) {
  // Moved 1.5 to the right and turned a quarter: drawn where the matrices
  // say, and not where it stood.
  const TView Chase = Views[0];
  Draw(Chase);
  const std::vector<uint8_t> RestCoverage = Coverage;
  Instance->Transform = Matrix4x4Identity;
  Instance->Transform[0] = 0, Instance->Transform[2] = -1, Instance->Transform[8] = 1, Instance->Transform[10] = 0;
  Instance->Transform[12] = 1.5f;
  Instance->StorePreviousState();
  Instance->Interpolate(1);
  const TImage Moved = Draw(Chase);
  int32_t Inside = 0;
  ExpectSilhouette(Moved, "moved", Inside);
  EXPECT_GT(Inside, 100);
  EXPECT_NE(RestCoverage, Coverage);
}

TEST_F(ShipModelGL, UnloadAndUploadDrawTheSameFrame) {
  const TImage Before = Draw(Views[2]);
  Engine->Unload();
  EXPECT_FALSE(Model->VertexBufferObjects[0]->Uploaded);
  Engine->Upload();
  const TImage After = Draw(Views[2]);
  EXPECT_EQ(0, CompareFrames(After, Before, 0, "after unload and upload"));
}

}  // namespace
