// The renderer's material passes and draw loop on Mesa, with a library of
// test materials: the built-in uniform values a pass receives (read back from
// the program), the textures its samplers bind, and the order and number of
// times the draw loop draws each bucket (read back from a canvas).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/EngineCore.h"
#include "engine/EngineRenderer.h"
#include "graphics/BrixFrameBuffer.h"
#include "graphics/BrixShader.h"
#include "graphics/BrixTexture.h"
#include "tests/GLCanvasSupport.h"
#include "tests/GLTestContext.h"
#include "tests/engine/EngineGLCallCounter.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

const bool ContextInstalled = InstallGLTestContext();

// A full-screen quad in one constant colour (by define).
const char* const ConstantShader = R"(
attributes {
  float[3] aPosition = 0;
}
vertexprogram {
#version 120
#attributes
void main() { gl_Position = vec4(aPosition.xy, 0.0, 1.0); }
}
fragmentprogram {
#version 120
void main() {
$ifdef BLUE
  gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);
$endif
$ifdef HALFRED
  gl_FragColor = vec4(0.5, 0.0, 0.0, 0.0);
$endif
$ifdef QUARTER
  gl_FragColor = vec4(0.25, 0.25, 0.25, 0.25);
$endif
}
}
)";

// Every uniform is used, so that each keeps its location.
const char* const ProbeShader = R"(
attributes {
  float[3] aPosition = 0;
}
uniforms {
  mat4 uModelViewProjection;
  mat4 uInverseView;
  mat3 uInverseTransposeModelView;
  mat4 uTransposeModel;
  float uInverseDepth;
  vec2 uShadowInverseScale;
  float uGameTime;
  vec4 uColor;
  int uGlowRadius;
  vec2 uGlowXYScale;
  vec3 uAmbient;
  vec4 uSplitDepths;
  vec3 uClipConstants;
  float uLiteral;
  sampler2D uTexAnimated;
  sampler2D uTexLightMap;
}
vertexprogram {
#version 120
#attributes
#uniforms
void main() {
  gl_Position = uModelViewProjection * uInverseView * uTransposeModel * vec4(aPosition.xy, 0.0, 1.0);
}
}
fragmentprogram {
#version 120
#uniforms
void main() {
  float Sum = uInverseTransposeModelView[1][2] + uInverseDepth + uShadowInverseScale.x + uGameTime + uColor.x +
              float(uGlowRadius) + uGlowXYScale.y + uAmbient.z + uSplitDepths.w + uClipConstants.y + uLiteral;
  gl_FragColor = vec4(Sum) + texture2D(uTexAnimated, vec2(0.5)) + texture2D(uTexLightMap, vec2(0.5));
}
}
)";

const char* const Library = R"(
material "probe" {
  pass [0] = "shaders/probe.shader" {
    uniforms {
      mat4 uModelViewProjection = MODEL_VIEW_PROJECTION_MATRIX;
      mat4 uInverseView = INVERSE_VIEW_MATRIX;
      mat3 uInverseTransposeModelView = INVERSE_TRANSPOSE_MODEL_VIEW_MATRIX;
      mat4 uTransposeModel = TRANSPOSE_MODEL_MATRIX;
      float uInverseDepth = SHADOW_MAP_INVERSE_DEPTH;
      vec2 uShadowInverseScale = SHADOW_MAP_INVERSE_SCALE;
      float uGameTime = GAME_TIME;
      vec4 uColor = COLOR;
      int uGlowRadius = GLOW_BLUR_RADIUS;
      vec2 uGlowXYScale = GLOW_BLUR_XY_SCALE;
      vec3 uAmbient = LIGHTGRID_AMBIENT_COLOR;
      vec4 uSplitDepths = SHADOW_MAP_SPLIT_DEPTHS;
      vec3 uClipConstants = CLIP_PLANE_CONSTANTS;
      float uLiteral = 5.0;
    }
    sampler2D uTexAnimated {
      source = animation {
        sources {
          "frame0.png";
          "frame1.png";
          "frame2.png";
        }
        framesPerSecond = 10;
      }
    }
    sampler2D uTexLightMap {
      source = LIGHTMAP;
    }
    renderState { cullFace = false; depthTest = false; }
  }
}
material "blue" {
  sortKey = SKY;
  pass [0] = "shaders/constant.shader" {
    defines { BLUE }
    renderState { cullFace = false; depthWrite = false; depthFunction = LEQUAL; }
  }
}
material "halfred" {
  sortKey = PARTICLES;
  pass [0] = "shaders/constant.shader" {
    defines { HALFRED }
    renderState { cullFace = false; depthWrite = false; blend = true; srcBlend = ONE; dstBlend = ONE; }
  }
}
material "quarter" {
  pass [0] = "shaders/constant.shader" {
    defines { QUARTER }
    renderState { cullFace = false; depthWrite = false; blend = true; srcBlend = ONE; dstBlend = ONE; }
  }
}
material "glowing" {
  glowMaterial = "quarter";
  pass [0] = "shaders/constant.shader" {
    defines { QUARTER }
    renderState { cullFace = false; depthWrite = false; blend = true; srcBlend = ONE; dstBlend = ONE; }
  }
}
material "prepassed" {
  zPrePassMaterial = "quarter";
  pass [0] = "shaders/constant.shader" {
    defines { QUARTER }
    renderState { cullFace = false; depthWrite = false; blend = true; srcBlend = ONE; dstBlend = ONE; }
  }
}
)";

class EngineRendererGL : public ::testing::Test {
protected:
  void SetUp() override {
    Files.Service.Add("materials.mtl", Library);
    Files.Service.Add("shaders/probe.shader", ProbeShader);
    Files.Service.Add("shaders/constant.shader", ConstantShader);
    Engine = std::make_unique<TEngine>();
    for (const char* Name : {"probe", "blue", "halfred", "quarter", "glowing", "prepassed"}) {
      Engine->Materials->Find(Name)->IncUseCount();
      Engine->Materials->Find(Name)->Prepare();
    }
    Engine->Renderer->Prepare();
    Engine->Upload();
  }
  void TearDown() override { Engine.reset(); }

  TEngineRenderer& R() { return *Engine->Renderer; }
  TEngineMaterial* Material(const char* Name) { return Engine->Materials->Find(Name); }
  GLuint Program(const char* Name) { return Material(Name)->Passes[0]->Shader->ProgramHandle; }

  // Draws the full-screen quad with the material as the current batch.
  void DrawWith(TEngineMaterial* Material) {
    R().State->ResetToDefaults();
    R().CurrentVertexBuffer = Engine->FullscreenQuad->VertexBuffer.get();
    R().CurrentMaterial = Material;
    R().DrawRangeList[0] = {0, R().CurrentVertexBuffer->IndexCount};
    R().DrawRangeCount = 1;
    R().DrawBatch();
  }
  std::vector<float> Uniform(const char* MaterialName, const char* Name, int Count) {
    std::vector<float> Values(size_t(Count), -99.0f);
    const GLuint P = Program(MaterialName);
    const GLint Location = glGetUniformLocation(P, Name);
    EXPECT_GE(Location, 0) << Name;
    glGetUniformfv(P, Location, Values.data());
    return Values;
  }
  // A full-screen item of kind 6 with that material.
  TEngineRendererBatchItem& Item(const char* MaterialName) {
    Items.push_back(std::make_unique<TEngineRendererBatchItem>());
    TEngineRendererBatchItem& i = *Items.back();
    i.Kind = ebkScreenQuad;
    i.Material = Material(MaterialName);
    i.SortKey = i.Material->SortKey;
    i.IndexCount = Engine->FullscreenQuad->VertexBuffer->IndexCount;
    return i;
  }
  // Collects the items in the order given and runs the draw loop of a view
  // into a black 8 x 8 canvas; the centre pixel.
  std::array<uint8_t, 4> DrawView(TEngineRendererContext& Context, std::initializer_list<TEngineRendererBatchItem*> List) {
    const uint8_t Black[4] = {0, 0, 0, 0};
    TCanvas Canvas(8, 8, Black);
    Canvas.Begin();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    R().State->ResetToDefaults();
    R().NewCollection();
    for (TEngineRendererBatchItem* i : List) R().AddItem(i);
    R().FinishCollection();
    R().SortCollection(Matrix4x4Identity);
    R().DrawItems(Context, 8, 8);
    R().State->ResetToDefaults();
    const TImage Frame = Canvas.Read();
    return {Frame.At(4, 4)[0], Frame.At(4, 4)[1], Frame.At(4, 4)[2], Frame.At(4, 4)[3]};
  }

  TInstalledAssets<TTestAssets> Files;
  std::unique_ptr<TEngine> Engine;
  std::vector<std::unique_ptr<TEngineRendererBatchItem>> Items;
};

TEST_F(EngineRendererGL, MatrixCodesAreTheProductsOfTheBatchMatrices) {
  TEngineRenderer& r = R();
  r.ModelMatrix = Matrix4x4LookAtInverse({1, 2, 3}, {4, 0, -2}, Vector3YAxis);
  r.ViewMatrix = Matrix4x4LookAt({-5, 3, 8}, {0, 0, 0}, Vector3YAxis);
  r.ProjectionMatrix = Matrix4x4Identity;
  Matrix4x4Perspective(r.ProjectionMatrix, 60.0f, 1.5f, 0.5f, 300.0f);
  DrawWith(Material("probe"));
  // Reference products in double: the transform a first, then b.
  const auto Multiply = [](const TMatrix4x4& a, const TMatrix4x4& b) {
    TMatrix4x4 r{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double Sum = 0;
        for (int k = 0; k < 4; ++k) Sum += double(a[4 * i + k]) * b[4 * k + j];
        r[4 * i + j] = float(Sum);
      }
    return r;
  };
  const TMatrix4x4 MVP = Multiply(Multiply(r.ModelMatrix, r.ViewMatrix), r.ProjectionMatrix);
  const std::vector<float> Sent = Uniform("probe", "uModelViewProjection", 16);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(MVP[i], Sent[size_t(i)], 1e-4f * (1 + std::fabs(MVP[i]))) << i;
  // The inverse view takes the camera's view back to the world.
  const std::vector<float> InverseView = Uniform("probe", "uInverseView", 16);
  TMatrix4x4 Back;
  std::copy(InverseView.begin(), InverseView.end(), Back.M);
  const TMatrix4x4 Identity = Multiply(r.ViewMatrix, Back);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(Matrix4x4Identity[i], Identity[i], 1e-4f) << i;
  // Transposes, and a mat3 of the inverse transpose (the normal matrix).
  const std::vector<float> TransposeModel = Uniform("probe", "uTransposeModel", 16);
  for (int c = 0; c < 4; ++c)
    for (int w = 0; w < 4; ++w) EXPECT_FLOAT_EQ(r.ModelMatrix[w * 4 + c], TransposeModel[size_t(c * 4 + w)]);
  const TMatrix4x4 ModelView = Multiply(r.ModelMatrix, r.ViewMatrix);
  const TMatrix4x4 Normal = Matrix4x4Transpose(Matrix4x4InverseOrCopy(Matrix4x4Transpose(ModelView)));
  const std::vector<float> Normal3 = Uniform("probe", "uInverseTransposeModelView", 9);
  for (int c = 0; c < 3; ++c)
    for (int w = 0; w < 3; ++w) EXPECT_NEAR(Matrix4x4Transpose(Normal)[c * 4 + w], Normal3[size_t(c * 3 + w)], 1e-4f);
}

TEST_F(EngineRendererGL, ScalarCodesAndTheirGuards) {
  TEngineRenderer& r = R();
  // A track without a bounding sphere: the inverse depth would divide by 0.
  Engine->TrackMap->BoundingSphere.Radius = 0.0f;
  r.ShadowMapWidth = 0;
  r.GlowPass = 1;
  r.ClipPlaneNear = 0.5f;
  r.ClipPlaneFar = 100.0f;
  r.Color = {0.25f, 0.5f, 0.75f, 1.0f};
  Engine->GameTime = 12.5;
  EngineShadowSplitDepths(0.1f, 4096.0f, r.ShadowMapSplitDepths);
  DrawWith(Material("probe"));
  EXPECT_EQ(1.0f, Uniform("probe", "uInverseDepth", 1)[0]) << "the divisor is tested";
  EXPECT_EQ(std::vector<float>({1.0f, 1.0f}), Uniform("probe", "uShadowInverseScale", 2));
  EXPECT_EQ(12.5f, Uniform("probe", "uGameTime", 1)[0]);
  EXPECT_EQ(std::vector<float>({0.25f, 0.5f, 0.75f, 1.0f}), Uniform("probe", "uColor", 4));
  GLint Radius = -1;
  glGetUniformiv(Program("probe"), glGetUniformLocation(Program("probe"), "uGlowRadius"), &Radius);
  EXPECT_EQ(10, Radius);
  EXPECT_EQ(std::vector<float>({0.0f, 1.0f}), Uniform("probe", "uGlowXYScale", 2));
  EXPECT_EQ(std::vector<float>({50.0f, 99.5f, 100.0f}), Uniform("probe", "uClipConstants", 3));
  EXPECT_NEAR(311.85f, Uniform("probe", "uSplitDepths", 4)[3], 0.1f);
  // Without an instance the light grid keeps its initial values.
  EXPECT_EQ(std::vector<float>({1.0f, 1.0f, 1.0f}), Uniform("probe", "uAmbient", 3));
  // A literal value is never sent: the program keeps its linked zero.
  EXPECT_EQ(0.0f, Uniform("probe", "uLiteral", 1)[0]);
  // With a radius the inverse depth is 1 / (2 r).
  Engine->TrackMap->BoundingSphere.Radius = 10.0f;
  r.ShadowMapWidth = r.ShadowMapHeight = 1024;
  DrawWith(Material("probe"));
  EXPECT_FLOAT_EQ(0.05f, Uniform("probe", "uInverseDepth", 1)[0]);
  EXPECT_EQ(std::vector<float>({1.0f / 1024, 1.0f / 1024}), Uniform("probe", "uShadowInverseScale", 2));
}

TEST_F(EngineRendererGL, SamplersBindTheirSourcesTexture) {
  TEngineMaterialPassSampler& Animated = *Material("probe")->Passes[0]->Samplers.Find("uTexAnimated");
  // Three frames of our own (the files do not exist).
  uint8_t Pixels[3][4] = {{10, 0, 0, 255}, {20, 0, 0, 255}, {30, 0, 0, 255}};
  std::vector<std::unique_ptr<TTexture2D>> Frames;
  for (auto& p : Pixels) {
    Frames.push_back(std::make_unique<TTexture2D>(p, 1, 1, 0, false, false, false, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
                                                  GL_CLAMP_TO_EDGE));
    Frames.back()->AddReference();
    Frames.back()->Upload();
  }
  Animated.Textures = {Frames[0].get(), Frames[1].get(), Frames[2].get()};
  const auto Bound = [](uint32_t Unit) {
    glActiveTexture(GL_TEXTURE0 + Unit);
    GLint Name = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &Name);
    glActiveTexture(GL_TEXTURE0);
    return GLuint(Name);
  };
  const struct {
    double GameTime;
    int Frame;
  } Cases[] = {{0.25, 2}, {0.35, 0}, {0.0, 0}, {-0.15, 1}, {1e30, 0}};
  for (const auto& Case : Cases) {
    Engine->GameTime = Case.GameTime;
    // A texture on the light map's unit first: the sampler must replace it
    // with 0, as the batch has no light map.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, Frames[1]->Handle);
    glActiveTexture(GL_TEXTURE0);
    R().CurrentLightMapIndex = -1;
    DrawWith(Material("probe"));
    if (Case.GameTime < 1e29) {
      EXPECT_EQ(Frames[size_t(Case.Frame)]->Handle, Bound(0)) << Case.GameTime;
    }
    EXPECT_EQ(0u, Bound(1)) << "no light map: texture 0";
  }
  Animated.Textures = {nullptr, nullptr, nullptr};
  R().State->UnbindTextures();
}

// The draw loop draws buckets by ascending sort key: the sky (bucket 1)
// before the particles (bucket 8) that are blended over it, whatever order
// they were collected in.
TEST_F(EngineRendererGL, BucketsAreDrawnByAscendingSortKey) {
  TEngineRendererContext& Main = *R().MainContext;
  Main.ViewMatrix = Main.ProjectionMatrix = Matrix4x4Identity;
  const auto Pixel = DrawView(Main, {&Item("halfred"), &Item("blue")});
  EXPECT_NEAR(128, Pixel[0], 1) << "the particles were added over the sky";
  EXPECT_EQ(255, Pixel[2]);
}

// Bucket 0 in the main view: a z pre-pass with the material's pre-pass
// material first, then the material itself; without a pre-pass material it
// is drawn once. The glow view draws it once with the glow material.
TEST_F(EngineRendererGL, FirstBucketPassesPerView) {
  TEngineRendererContext& Main = *R().MainContext;
  TEngineRendererContext& Glow = *R().GlowContext;
  for (TEngineRendererContext* Context : {&Main, &Glow}) Context->ViewMatrix = Context->ProjectionMatrix = Matrix4x4Identity;
  EXPECT_NEAR(64, DrawView(Main, {&Item("quarter")})[0], 1) << "no pre-pass material: once";
  EXPECT_NEAR(128, DrawView(Main, {&Item("prepassed")})[0], 1) << "pre-pass, then the material";
  EXPECT_NEAR(64, DrawView(Glow, {&Item("glowing")})[0], 1) << "the glow is added once";
  EXPECT_EQ(0, DrawView(Glow, {&Item("quarter")})[0]) << "no glow material: not drawn";
  // The depth view draws only track and model items: a screen quad is not.
  TEngineRendererContext& Depth = *R().DepthContext;
  Depth.ViewMatrix = Depth.ProjectionMatrix = Matrix4x4Identity;
  EXPECT_EQ(0, DrawView(Depth, {&Item("quarter")})[0]);
}

// The shadow map is 2048 square for vendors whose lower-case name holds
// "nvidia", "amd" or "ati" anywhere (a plain substring test), else 1024.
TEST_F(EngineRendererGL, ShadowMapSizeFollowsTheVendorString) {
  const struct {
    const char* Vendor;
    int32_t Size;
  } Cases[] = {{"NVIDIA Corporation", 2048}, {"AMD", 2048}, {"ATI Technologies Inc.", 2048},
               {"Some Corporation", 2048}, {"Intel", 1024},       {"Mesa", 1024},
               {"VMware, Inc.", 1024},     {"", 1024}};
  for (const auto& Case : Cases) {
    Engine->GLCapabilities->Vendor = Case.Vendor;
    R().Unload();
    R().Upload();
    EXPECT_EQ(Case.Size, R().ShadowMapWidth) << Case.Vendor;
    EXPECT_EQ(Case.Size, R().ShadowMapBuffer->Width) << Case.Vendor;
    EXPECT_EQ(Case.Size, R().ShadowMapBuffer->Height) << Case.Vendor;
  }
}

// Adjacent runs of one batch reach GL as one draw call.
TEST_F(EngineRendererGL, AdjacentRunsAreOneDrawCall) {
  TEngineRendererContext& Main = *R().MainContext;
  Main.ViewMatrix = Main.ProjectionMatrix = Matrix4x4Identity;
  TEngineRendererBatchItem& First = Item("quarter");
  TEngineRendererBatchItem& Second = Item("quarter");
  First.IndexCount = Second.IndexCount = 3;
  Second.FirstIndex = 3;
  TGLCallCounter<glDrawElements, glMultiDrawElements> Calls;
  EXPECT_NEAR(64, DrawView(Main, {&Second, &First})[0], 1);
  EXPECT_EQ(1, (Calls.Calls<glDrawElements>() + Calls.Calls<glMultiDrawElements>()));
  // A run past the end of the buffer is never drawn.
  Calls.Clear();
  TEngineRendererBatchItem& Beyond = Item("quarter");
  Beyond.FirstIndex = 3;
  Beyond.IndexCount = 6;
  EXPECT_EQ(0, DrawView(Main, {&Beyond})[0]);
  EXPECT_EQ(0, Calls.Total());
}

}  // namespace
