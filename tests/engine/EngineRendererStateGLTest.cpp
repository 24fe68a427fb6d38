// The renderer's GL state cache on Mesa: it calls GL only for a changed
// value, every call it makes is counted once (the counting wrappers around
// the entry points agree with its own counter), and GL really holds what the
// cache believes.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <vector>

#include "engine/EngineCore.h"
#include "engine/EngineRendererState.h"
#include "graphics/BrixShader.h"
#include "tests/GLTestContext.h"
#include "tests/engine/EngineGLCallCounter.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

const bool ContextInstalled = InstallGLTestContext();

const char* const ShaderText = R"(
attributes {
  float[3] aPosition = 0;
}
uniforms {
  vec4 uColor;
  mat4 uMatrix;
}
vertexprogram {
#version 120
#attributes
#uniforms
void main() { gl_Position = uMatrix * vec4(aPosition, 1.0); }
}
fragmentprogram {
#version 120
#uniforms
void main() { gl_FragColor = uColor; }
}
)";

class EngineRendererStateGL : public ::testing::Test {
protected:
  void SetUp() override {
    Engine = std::make_unique<TEngine>();
    Engine->Upload();
    State = std::make_unique<TEngineRendererState>(Engine.get(), &Changes);
    Changes = 0;
  }
  void TearDown() override {
    State.reset();
    glUseProgram(0);
    glBindVertexArray(0);
  }

  // A linked program of its own (each call makes a new one).
  std::unique_ptr<TShader> MakeProgram() {
    auto Shader = std::make_unique<TShader>(ShaderText);
    Shader->AddReference();
    Shader->Upload();
    return Shader;
  }

  TTestGraphicsService Service;
  TMinimalEngineAssets Files;
  std::unique_ptr<TEngine> Engine;
  int32_t Changes = 0;
  std::unique_ptr<TEngineRendererState> State;
};

TEST_F(EngineRendererStateGL, CapabilitiesAndPlainValuesAreIssuedOnlyWhenTheyChange) {
  TStateCacheCallCounter Calls;
  State->Enable(GL_BLEND);
  State->Enable(GL_BLEND);
  EXPECT_EQ(1, Calls.Calls<glEnable>());
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  State->Disable(GL_BLEND);
  State->Disable(GL_BLEND);
  EXPECT_EQ(1, Calls.Calls<glDisable>());
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // Disabling what was never known is issued once, then cached.
  State->Disable(GL_CULL_FACE);
  State->Disable(GL_CULL_FACE);
  EXPECT_EQ(2, Calls.Calls<glDisable>());

  State->SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
  State->SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
  State->SetBlendFunc(GL_ONE, GL_ONE);
  EXPECT_EQ(2, Calls.Calls<glBlendFunc>());
  GLint Source = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &Source);
  EXPECT_EQ(GL_ONE, Source);

  State->SetDepthFunc(GL_LEQUAL);
  State->SetDepthFunc(GL_LEQUAL);
  State->SetCullFace(GL_FRONT);
  State->SetCullFace(GL_FRONT);
  State->SetBlendEquation(GL_FUNC_ADD);
  State->SetBlendEquation(GL_FUNC_ADD);
  State->SetColorMask(1, 0, 1, 1);
  State->SetColorMask(1, 0, 1, 1);
  State->SetDepthMask(0);
  State->SetDepthMask(0);
  EXPECT_EQ(1, Calls.Calls<glDepthFunc>());
  EXPECT_EQ(1, Calls.Calls<glCullFace>());
  EXPECT_EQ(1, Calls.Calls<glBlendEquation>());
  EXPECT_EQ(1, Calls.Calls<glColorMask>());
  EXPECT_EQ(1, Calls.Calls<glDepthMask>());
  GLboolean Mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, Mask);
  EXPECT_EQ(GL_FALSE, Mask[1]);
  EXPECT_EQ(GL_TRUE, Mask[2]);

  // A zero polygon offset right after a reset is issued: the unset value
  // has every bit set and matches no float that is asked for.
  State->Reset();
  State->SetPolygonOffset(0.0f, 0.0f);
  State->SetPolygonOffset(0.0f, 0.0f);
  State->SetPolygonOffset(-0.0f, 0.0f);  // another bit pattern
  EXPECT_EQ(2, Calls.Calls<glPolygonOffset>());
  // After a reset the same capability is issued again.
  State->Enable(GL_BLEND);
  EXPECT_EQ(2, Calls.Calls<glEnable>());

  EXPECT_EQ(Calls.Total(), Changes) << "every issued call is counted once";
}

TEST_F(EngineRendererStateGL, TextureBindsTrackUnitsAndTargets) {
  GLuint Textures[2] = {};
  glGenTextures(2, Textures);
  glBindTexture(GL_TEXTURE_2D, Textures[0]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_3D, Textures[1]);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 1, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_3D, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  State->ResetToDefaults();
  EXPECT_EQ(3, Changes) << "depth mask, colour mask and unit 0";
  Changes = 0;
  {
    TStateCacheCallCounter Calls;
    // Unit 2 is selected, then the texture bound.
    State->BindTexture(GL_TEXTURE0 + 2, Textures[0], GL_TEXTURE_2D);
    EXPECT_EQ(2, Changes);
    // The same texture under another target: nothing (only the texture is compared).
    State->BindTexture(GL_TEXTURE0 + 2, Textures[0], GL_TEXTURE_3D);
    EXPECT_EQ(2, Changes);
    // Another texture and target on that unit, still active: the old target
    // is cleared first.
    State->BindTexture(GL_TEXTURE0 + 2, Textures[1], GL_TEXTURE_3D);
    EXPECT_EQ(4, Changes);
    EXPECT_EQ(Calls.Total(), Changes);
    glActiveTexture(GL_TEXTURE2);
    GLint Bound2D = -1, Bound3D = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &Bound2D);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &Bound3D);
    EXPECT_EQ(0, Bound2D);
    EXPECT_EQ(GLint(Textures[1]), Bound3D);
    // A unit beyond the cache's 32 is refused without a GL call.
    State->BindTexture(GL_TEXTURE0 + 40, Textures[0], GL_TEXTURE_2D);
    EXPECT_EQ(4, Changes);
    // Unbinding: one unit held a texture and is active (one call), then
    // unit 0 is selected (one).
    Calls.Clear();
    Changes = 0;
    State->UnbindTextures();
    EXPECT_EQ(2, Changes);
    EXPECT_EQ(Calls.Total(), Changes);
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &Bound3D);
    EXPECT_EQ(0, Bound3D);
    GLint Active = 0;
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &Active);
    EXPECT_EQ(GL_TEXTURE0, Active);
  }
  glDeleteTextures(2, Textures);
}

// The active texture unit is cached: a step selects a unit only when
// another one is active (or the active one is unknown after Reset), and GL
// holds the unit the cache believes.
TEST_F(EngineRendererStateGL, ActiveTextureUnitIsSelectedOnlyWhenItChanges) {
  GLuint Textures[3] = {};
  glGenTextures(3, Textures);
  for (GLuint Texture : Textures) {
    glBindTexture(GL_TEXTURE_2D, Texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  enum TAction { aBind, aSelect, aUnbindAll, aReset, aDefaults };
  struct TStep {
    const char* What;
    TAction Action;
    uint32_t Unit;
    int32_t Texture;  // index into Textures, -1 for 0
    int64_t Selections;  // glActiveTexture calls the step makes
    int64_t Binds;       // glBindTexture calls
    GLenum ActiveAfter;
  };
  const TStep Steps[] = {
      {"defaults select unit 0", aDefaults, 0, 0, 1, 0, GL_TEXTURE0},
      {"a bind on the active unit selects nothing", aBind, GL_TEXTURE0, 0, 0, 1, GL_TEXTURE0},
      {"a bind on another unit selects it", aBind, GL_TEXTURE0 + 3, 1, 1, 1, GL_TEXTURE0 + 3},
      {"a second bind there selects nothing", aBind, GL_TEXTURE0 + 3, 2, 0, 1, GL_TEXTURE0 + 3},
      {"the same texture again: no call at all", aBind, GL_TEXTURE0 + 3, 2, 0, 0, GL_TEXTURE0 + 3},
      {"the same texture on unit 0: no call at all", aBind, GL_TEXTURE0, 0, 0, 0, GL_TEXTURE0 + 3},
      {"selecting the active unit: nothing", aSelect, GL_TEXTURE0 + 3, 0, 0, 0, GL_TEXTURE0 + 3},
      {"selecting unit 0", aSelect, GL_TEXTURE0, 0, 1, 0, GL_TEXTURE0},
      {"unbinding: unit 3, then unit 0 (bound and active)", aUnbindAll, 0, 0, 2, 2, GL_TEXTURE0},
      {"unbinding with nothing bound: unit 0 is already active", aUnbindAll, 0, 0, 0, 0, GL_TEXTURE0},
      {"after Reset the unit is unknown: selected again", aReset, GL_TEXTURE0, 0, 1, 0, GL_TEXTURE0},
      {"a bind on unit 5", aBind, GL_TEXTURE0 + 5, 1, 1, 1, GL_TEXTURE0 + 5},
      {"defaults forget unit 5 and select unit 0", aDefaults, 0, 0, 1, 0, GL_TEXTURE0},
  };
  TStateCacheCallCounter Calls;
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.What);
    Calls.Clear();
    Changes = 0;
    const uint32_t Texture = Step.Texture < 0 ? 0u : Textures[Step.Texture];
    switch (Step.Action) {
      case aBind: State->BindTexture(Step.Unit, Texture, GL_TEXTURE_2D); break;
      case aSelect: State->SelectTextureUnit(Step.Unit); break;
      case aUnbindAll: State->UnbindTextures(); break;
      case aReset:
        State->Reset();
        State->SelectTextureUnit(Step.Unit);
        break;
      case aDefaults: State->ResetToDefaults(); break;
    }
    EXPECT_EQ(Step.Selections, Calls.Calls<glActiveTexture>());
    EXPECT_EQ(Step.Binds, Calls.Calls<glBindTexture>());
    EXPECT_EQ(Calls.Total(), Changes);
    GLint Active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &Active);
    EXPECT_EQ(GLint(Step.ActiveAfter), Active);
    EXPECT_EQ(int64_t(Step.ActiveAfter), State->ActiveTextureUnit);
  }
  State->UnbindTextures();
  glDeleteTextures(3, Textures);
}

TEST_F(EngineRendererStateGL, UniformsAreCachedPerProgramAndLocation) {
  auto First = MakeProgram(), Second = MakeProgram();
  const GLint Location = glGetUniformLocation(First->ProgramHandle, "uColor");
  ASSERT_EQ(Location, glGetUniformLocation(Second->ProgramHandle, "uColor")) << "same layout, same location";
  const GLint MatrixLocation = glGetUniformLocation(First->ProgramHandle, "uMatrix");
  const TVector4 Red{1, 0, 0, 1}, Green{0, 1, 0, 1};
  TStateCacheCallCounter Calls;
  State->BindShader(First.get());
  State->SetUniformVector4(Location, Red);
  State->SetUniformVector4(Location, Red);
  EXPECT_EQ(1, Calls.Calls<glUniform4fv>());
  // The other program's cell at the same location is its own.
  State->BindShader(Second.get());
  State->SetUniformVector4(Location, Red);
  State->SetUniformVector4(Location, Green);
  EXPECT_EQ(3, Calls.Calls<glUniform4fv>());
  State->BindShader(First.get());
  State->SetUniformVector4(Location, Red);
  EXPECT_EQ(3, Calls.Calls<glUniform4fv>()) << "the first program still holds red";
  EXPECT_EQ(3, Calls.Calls<glUseProgram>());
  GLfloat Held[4] = {};
  glGetUniformfv(Second->ProgramHandle, Location, Held);
  EXPECT_EQ(1.0f, Held[1]);
  glGetUniformfv(First->ProgramHandle, Location, Held);
  EXPECT_EQ(1.0f, Held[0]);

  // Matrices compare all sixteen words.
  TMatrix4x4 Matrix = Matrix4x4Identity;
  State->SetUniformMatrix4(MatrixLocation, Matrix);
  Matrix[15] = 2.0f;
  State->SetUniformMatrix4(MatrixLocation, Matrix);
  State->SetUniformMatrix4(MatrixLocation, Matrix);
  EXPECT_EQ(2, Calls.Calls<glUniformMatrix4fv>());

  // After clearing the cache the same value is sent again.
  const int32_t Cells = State->UniformCellCount();
  EXPECT_EQ(3, Cells);
  State->ClearUniformCache();
  EXPECT_EQ(0, State->UniformCellCount());
  State->SetUniformVector4(Location, Red);
  EXPECT_EQ(4, Calls.Calls<glUniform4fv>());
  EXPECT_EQ(Calls.Total(), Changes);
  State->BindShader(nullptr);
  GLint Current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &Current);
  EXPECT_EQ(0, Current);
}

// Pairs that share a bucket keep their own cells: the same location of two
// programs whose names differ by 2^16, and another program's location found
// by search to land in the same bucket. The GL entry points are swapped for
// recorders here (no such program names exist in GL), which keep the last
// program made current and every uniform call.
struct TRecordedUniform {
  GLuint Program;
  GLint Location;
  float First;
};
GLuint RecordedProgram = 0;
std::vector<TRecordedUniform> RecordedUniforms;
void RecordUseProgram(GLuint Program) { RecordedProgram = Program; }
void RecordUniform4fv(GLint Location, GLsizei, const GLfloat* Value) {
  RecordedUniforms.push_back({RecordedProgram, Location, Value[0]});
}

TEST_F(EngineRendererStateGL, CollidingProgramAndLocationPairsKeepTheirOwnValues) {
  const int32_t Location = 5, Program = 3;
  const int32_t SameLocationProgram = Program + 65536;
  int32_t OtherProgram = 7, OtherLocation = -1;
  for (int32_t l = 0; l < 65536 && OtherLocation < 0; ++l)
    if (l != Location && TEngineRendererState::UniformBucket(OtherProgram, l) ==
                             TEngineRendererState::UniformBucket(Program, Location))
      OtherLocation = l;
  ASSERT_GE(OtherLocation, 0);
  ASSERT_EQ(TEngineRendererState::UniformBucket(Program, Location),
            TEngineRendererState::UniformBucket(SameLocationProgram, Location));
  const struct {
    int32_t Program, Location;
  } Pairs[] = {{Program, Location}, {SameLocationProgram, Location}, {OtherProgram, OtherLocation}};

  auto* SavedUseProgram = glUseProgram;
  auto* SavedUniform4fv = glUniform4fv;
  glUseProgram = &RecordUseProgram;
  glUniform4fv = &RecordUniform4fv;
  RecordedUniforms.clear();
  // Each pair gets its own value (its index); every one is sent.
  for (size_t i = 0; i < std::size(Pairs); ++i) {
    State->UseProgram(uint32_t(Pairs[i].Program));
    State->SetUniformVector4(Pairs[i].Location, {float(i), 0, 0, 1});
  }
  const size_t Sent = RecordedUniforms.size();
  // The same values again, in reverse order: each cell still holds its own.
  for (size_t i = std::size(Pairs); i-- > 0;) {
    State->UseProgram(uint32_t(Pairs[i].Program));
    State->SetUniformVector4(Pairs[i].Location, {float(i), 0, 0, 1});
  }
  const size_t SentAgain = RecordedUniforms.size() - Sent;
  glUseProgram = SavedUseProgram;
  glUniform4fv = SavedUniform4fv;
  State->Reset();

  ASSERT_EQ(std::size(Pairs), Sent);
  for (size_t i = 0; i < Sent; ++i) {
    EXPECT_EQ(GLuint(Pairs[i].Program), RecordedUniforms[i].Program) << i;
    EXPECT_EQ(Pairs[i].Location, RecordedUniforms[i].Location) << i;
    EXPECT_EQ(float(i), RecordedUniforms[i].First) << i;
  }
  EXPECT_EQ(0u, SentAgain) << "a cached value was lost to a pair in the same bucket";
  EXPECT_EQ(int32_t(std::size(Pairs)), State->UniformCellCount());
  for (const auto& Pair : Pairs) {
    State->Program = Pair.Program;
    const TEngineRendererState::TUniformCell* Cell = State->FindUniform(Pair.Location);
    EXPECT_EQ(Pair.Program, Cell->Program);
    EXPECT_EQ(Pair.Location, Cell->Location);
  }
  EXPECT_EQ(int32_t(std::size(Pairs)), State->UniformCellCount());
  State->Reset();
}

// With vertex array objects the cache binds only the vertex array; without
// them (or for a buffer without one) the two buffers and the attributes.
TEST_F(EngineRendererStateGL, VertexBuffersWithAndWithoutVertexArrays) {
  ASSERT_TRUE(Engine->GLCapabilities->VertexArrayObjects) << "Mesa's 3.0 context offers vertex array objects";
  TEngineVertexBufferObject& Quad = *Engine->FullscreenQuad->VertexBuffer;
  ASSERT_TRUE(Quad.IsUploaded());
  TStateCacheCallCounter Calls;
  State->BindVertexBuffer(Quad.VertexBufferHandle, Quad.IndexBufferHandle, Quad.VertexArrayHandle, 0);
  State->BindVertexBuffer(Quad.VertexBufferHandle, Quad.IndexBufferHandle, Quad.VertexArrayHandle, 0);
  EXPECT_EQ(1, Changes);
  GLint Bound = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &Bound);
  EXPECT_EQ(GLint(Quad.VertexArrayHandle), Bound);

  // No vertex array: buffers bound, five attributes enabled and pointed.
  State->UnbindVertexBuffer();
  EXPECT_EQ(2, Changes);
  Changes = 0;
  Calls.Clear();
  State->BindVertexBuffer(Quad.VertexBufferHandle, Quad.IndexBufferHandle, 0, 0);
  EXPECT_EQ(1 + 5 + 1, Changes);
  EXPECT_EQ(Calls.Total(), Changes);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &Bound);
  EXPECT_EQ(GLint(Quad.VertexBufferHandle), Bound);
  GLint Enabled = 0;
  glGetVertexAttribiv(evaLightMapTexCoord, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &Enabled);
  EXPECT_EQ(1, Enabled);
  // Switching to the vertex-array path first disables the five arrays and
  // unbinds both buffers.
  Changes = 0;
  State->BindVertexBuffer(Quad.VertexBufferHandle, Quad.IndexBufferHandle, Quad.VertexArrayHandle, 0);
  EXPECT_EQ(5 + 1 + 1 + 1, Changes);
  State->UnbindVertexBuffer();
  glGetVertexAttribiv(evaPosition, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &Enabled);
  EXPECT_EQ(0, Enabled);
}

}  // namespace
