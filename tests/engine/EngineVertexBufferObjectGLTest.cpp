// Vertex buffers and the full-screen quad on a real GL context (Mesa under
// Xvfb): every attribute of the engine vertex reaches a shader from its
// offset, with and without vertex array objects; unloading and uploading
// again draws the same; uploads send the whole capacity; dynamic data
// reaches the GPU only through UpdateDynamicData.
#include "engine/EngineVertexBufferObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/EngineCore.h"
#include "graphics/BrixShader.h"
#include "tests/GLCanvasSupport.h"
#include "tests/GLTestContext.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

// Evaluated during static initialisation, before gtest runs any test, so every test below has a
// current GL context.
const bool ContextInstalled = InstallGLTestContext();

// Shows one attribute of the engine vertex as the colour, chosen by uMode:
// 0 colour, 1 tangent space, 2 texture and light-map coordinates, 3 the tint.
const char* const AttributeShader = R"(
attributes {
  float[3] aPosition = 0;
  byte[4] aTangentSpace = 1;
  byte[4] aColor = 2;
  float[2] aTexCoord = 3;
  float[2] aLightMapTexCoord = 4;
}
uniforms { int uMode; vec4 uTint; }
vertexprogram {
#version 120
#attributes
#uniforms
varying vec4 vColor;
void main() {
  if (uMode == 0) vColor = aColor;
  else if (uMode == 1) vColor = aTangentSpace;
  else if (uMode == 2) vColor = vec4(aTexCoord, aLightMapTexCoord);
  else vColor = uTint;
  gl_Position = vec4(aPosition, 1.0);
}
}
fragmentprogram {
#version 120
varying vec4 vColor;
void main() { gl_FragColor = vColor; }
}
)";

// The canvas is 16 by 16, so the left half that HalfFrame fills is columns 0 to 7. That matches
// clip-space x from -1 to 0.
constexpr int32_t Size = 16;
// Differs from every expected colour, so a pixel the draw missed shows up in CompareFrames.
const uint8_t Background[4] = {10, 20, 30, 255};

class EngineVertexBufferGL : public ::testing::Test {
protected:
  // The engine is uploaded first so its capabilities are detected. UseVertexArrays then overrides
  // the detected flag, so it must be called after this.
  void SetUp() override {
    Engine = std::make_unique<TEngine>();
    Engine->Upload();  // detects the capabilities
    Shader = std::make_unique<TShader>(AttributeShader);
    Shader->Upload();
  }
  // Releases in reverse order of creation: the shader before the engine.
  void TearDown() override {
    Shader.reset();
    Engine.reset();
  }

  // Sets both the engine flag and the fixture flag. The buffer's Upload makes a vertex array
  // object only when the engine flag is set, as the tests check. Draw binds the same way, so call
  // this before a buffer's Upload.
  void UseVertexArrays(bool Use) {
    Engine->GLCapabilities->VertexArrayObjects = Use;
    UsingVertexArrays = Use;
  }

  // Draws the whole buffer with the attribute shader in the given mode onto
  // a fresh canvas and returns the frame.
  TImage Draw(TEngineVertexBufferObject& Buffer, int32_t Mode, const float (&Tint)[4] = {0, 0, 0, 0}) {
    // A new canvas for each draw, so a frame never holds pixels from an earlier draw.
    TCanvas Canvas(Size, Size, Background);
    Canvas.Begin();
    glUseProgram(Shader->ProgramHandle);
    glUniform1i(glGetUniformLocation(Shader->ProgramHandle, "uMode"), Mode);
    glUniform4fv(glGetUniformLocation(Shader->ProgramHandle, "uTint"), 1, Tint);
    // With a vertex array object the bindings and attribute pointers were recorded at upload.
    // Without one they are bound here, and the attribute offsets are applied from byte 0 of the
    // bound buffer.
    if (UsingVertexArrays) {
      EXPECT_NE(0xFFFFFFFFu, Buffer.VertexArrayHandle);
      glBindVertexArray(Buffer.VertexArrayHandle);
    } else {
      glBindBuffer(GL_ARRAY_BUFFER, Buffer.VertexBufferHandle);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffer.IndexBufferHandle);
      TEngineVertexBufferObject::SetAttributePointers(0);
    }
    // Indices are 16-bit and all IndexCount of them are drawn, whatever the array's capacity.
    glDrawElements(GL_TRIANGLES, Buffer.IndexCount, GL_UNSIGNED_SHORT, nullptr);
    // Disabling every attribute location and unbinding keeps the enabled arrays and bound buffers
    // of this draw out of the next one.
    if (UsingVertexArrays) {
      glBindVertexArray(0);
    } else {
      for (GLuint Location = 0; Location < evaCount; ++Location) glDisableVertexAttribArray(Location);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    glUseProgram(0);
    // Any error raised by the binding, uniforms or draw fails the test here.
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
    return Canvas.Read();
  }

  // Declared before Engine, so it is constructed before the engine and destroyed after it.
  TMinimalEngineAssets EngineAssets;
  std::unique_ptr<TEngine> Engine;
  std::unique_ptr<TShader> Shader;
  bool UsingVertexArrays = false;
};

// A quad over the left half of the target whose four vertices carry the
// same attribute values.
std::unique_ptr<TEngineVertexBufferObject> LeftHalf(TEngine* Engine, bool Dynamic) {
  // Dynamic vertices, static indices and no starting capacity for either array.
  auto Buffer = std::make_unique<TEngineVertexBufferObject>(Engine, Dynamic, false, 0, 0);
  // The corners span clip-space x from -1 to 0 and y from -1 to 1, the whole left half.
  const float Corners[4][2] = {{-1, -1}, {0, -1}, {0, 1}, {-1, 1}};
  for (const auto& Corner : Corners) {
    TEngineVertex Vertex{};
    Vertex.Position = {Corner[0], Corner[1], 0.5f};
    const uint8_t TangentSpace[4] = {255, 0, 128, 64}, Color[4] = {51, 102, 153, 204};
    std::memcpy(Vertex.TangentSpace, TangentSpace, 4);
    std::memcpy(Vertex.Color, Color, 4);
    Vertex.TexCoord = {0.25f, 0.75f};
    // Mode 2 reads these as the last two channels. 16384 / 65535 x 255 is 63.75 and 49152 gives
    // 191.25, which the tolerance of 1 accepts as 64 and 191.
    Vertex.LightMapTexCoord[0] = 16384;
    Vertex.LightMapTexCoord[1] = 49152;
    Buffer->AddVertex(Vertex);
  }
  // Two triangles, 0-1-2 and 2-3-0, cover the quad.
  for (const int32_t Index : {0, 1, 2, 2, 3, 0}) Buffer->AddIndex(Index);
  // Finish trims the arrays to the 4 vertices and 6 indices added.
  Buffer->Finish();
  return Buffer;
}

// The frame with the left half in one colour and the right half background.
TImage HalfFrame(const uint8_t (&Left)[4]) {
  // Everything is background first, then columns 0 to 7 of every row are overwritten.
  TImage Frame = FilledImage(Size, Size, Background);
  for (int32_t y = 0; y < Size; ++y)
    for (int32_t x = 0; x < Size / 2; ++x) std::memcpy(Frame.At(x, y), Left, 4);
  return Frame;
}

TEST_F(EngineVertexBufferGL, EveryAttributeReachesTheShaderFromItsOffset) {
  const struct {
    int32_t Mode;
    uint8_t Expected[4];
  } Modes[] = {
      {0, {51, 102, 153, 204}},
      {1, {255, 0, 128, 64}},
      // 0.25 and 0.75 of 255; 16384 and 49152 of 65535 scaled to 255.
      {2, {64, 191, 64, 191}},
  };
  // The same checks run over plain attribute pointers and over a vertex array object.
  for (const bool VertexArrays : {false, true}) {
    SCOPED_TRACE(VertexArrays ? "vertex array object" : "attribute pointers");
    UseVertexArrays(VertexArrays);
    auto Buffer = LeftHalf(Engine.get(), false);
    Buffer->Upload();
    // 0xFFFFFFFF marks "no vertex array object".
    EXPECT_EQ(VertexArrays, Buffer->VertexArrayHandle != 0xFFFFFFFFu);
    // The tolerance of 1 allows for rounding of the normalised byte and 16-bit values.
    for (const auto& Mode : Modes) CompareFrames(Draw(*Buffer, Mode.Mode), HalfFrame(Mode.Expected), 1, "mode " + std::to_string(Mode.Mode));
    // Unloading deletes the GL objects; uploading again draws the same.
    const GLuint OldVertexBuffer = Buffer->VertexBufferHandle;
    // After Unload the handles read 0, not the 0xFFFFFFFF they hold before the first upload.
    Buffer->Unload();
    EXPECT_FALSE(Buffer->IsUploaded());
    EXPECT_EQ(0u, Buffer->VertexBufferHandle);
    EXPECT_EQ(0u, Buffer->IndexBufferHandle);
    // glIsBuffer on the old name proves the GL buffer itself was deleted.
    EXPECT_FALSE(glIsBuffer(OldVertexBuffer));
    Buffer->Upload();
    for (const auto& Mode : Modes) CompareFrames(Draw(*Buffer, Mode.Mode), HalfFrame(Mode.Expected), 1, "again, mode " + std::to_string(Mode.Mode));
  }
}

TEST_F(EngineVertexBufferGL, FullscreenQuadCoversTheTargetBeforeAndAfterUnload) {
  // Scaled to bytes: 0.2 x 255 = 51, 0.4 gives 102, 0.6 gives 153 and 0.8 gives 204, the Expected
  // colour.
  const float Tint[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  const uint8_t Expected[4] = {51, 102, 153, 204};
  for (const bool VertexArrays : {false, true}) {
    SCOPED_TRACE(VertexArrays ? "vertex array object" : "attribute pointers");
    // Unloading the engine first means the quad's Upload below happens under the flag set on the
    // next line.
    Engine->Unload();
    UseVertexArrays(VertexArrays);
    Engine->FullscreenQuad->Upload();
    // Mode 3 paints the tint wherever the quad is drawn, so a fully tinted frame shows it covers
    // every pixel.
    CompareFrames(Draw(*Engine->FullscreenQuad->VertexBuffer, 3, Tint), FilledImage(Size, Size, Expected), 1, "quad");
    Engine->FullscreenQuad->Unload();
    EXPECT_FALSE(Engine->FullscreenQuad->VertexBuffer->IsUploaded());
    Engine->FullscreenQuad->Upload();
    CompareFrames(Draw(*Engine->FullscreenQuad->VertexBuffer, 3, Tint), FilledImage(Size, Size, Expected), 1,
                  "quad again");
  }
}

// Returns -1 if the query writes nothing. Binding and unbinding the target leaves no buffer bound
// afterwards.
GLint BufferSize(GLenum Target, GLuint Name) {
  GLint Bytes = -1;
  glBindBuffer(Target, Name);
  glGetBufferParameteriv(Target, GL_BUFFER_SIZE, &Bytes);
  glBindBuffer(Target, 0);
  return Bytes;
}

// An engine vertex is 32 bytes and an index 2. Three appends from empty grow the arrays to 4
// entries (lengths 1, 2, 4), and Upload sends all 4.
TEST_F(EngineVertexBufferGL, UploadSendsTheWholeCapacityUnlessFinished) {
  TEngineVertexBufferObject Grown(Engine.get(), false, false, 0, 0);
  for (int i = 0; i < 3; ++i) {
    Grown.AddVertex(TEngineVertex{});
    Grown.AddIndex(i);
  }
  Grown.Upload();
  EXPECT_EQ(4 * 32, BufferSize(GL_ARRAY_BUFFER, Grown.VertexBufferHandle));
  EXPECT_EQ(4 * 2, BufferSize(GL_ELEMENT_ARRAY_BUFFER, Grown.IndexBufferHandle));
  // Upload on a buffer already uploaded makes nothing new, so it is unloaded before the trimmed
  // arrays are sent.
  Grown.Unload();
  Grown.Finish();
  Grown.Upload();
  // After Finish the capacity equals the count: 3 x 32 = 96 bytes and 3 x 2 = 6 bytes.
  EXPECT_EQ(3 * 32, BufferSize(GL_ARRAY_BUFFER, Grown.VertexBufferHandle));
  EXPECT_EQ(3 * 2, BufferSize(GL_ELEMENT_ARRAY_BUFFER, Grown.IndexBufferHandle));
}

// Globals, because the plain function pointers installed below cannot capture state.
int GenCalls = 0, DeleteCalls = 0, SubDataCalls = 0;
// The real entry points, saved so that each counting wrapper can forward to them.
decltype(glGenBuffers) RealGenBuffers;
decltype(glDeleteBuffers) RealDeleteBuffers;
decltype(glBufferSubData) RealBufferSubData;
// APIENTRY gives the wrapper the same calling convention as the GL pointer it replaces.
void APIENTRY CountGenBuffers(GLsizei Count, GLuint* Names) {
  GenCalls++;
  RealGenBuffers(Count, Names);
}
void APIENTRY CountDeleteBuffers(GLsizei Count, const GLuint* Names) {
  DeleteCalls++;
  RealDeleteBuffers(Count, Names);
}
void APIENTRY CountBufferSubData(GLenum Target, GLintptr Offset, GLsizeiptr Bytes, const void* Data) {
  SubDataCalls++;
  RealBufferSubData(Target, Offset, Bytes, Data);
}

TEST_F(EngineVertexBufferGL, UploadAndUnloadActOnlyOnAChangeOfState) {
  // Must run before the guards install the wrappers, or the wrappers would forward to themselves.
  RealGenBuffers = glGenBuffers;
  RealDeleteBuffers = glDeleteBuffers;
  RealBufferSubData = glBufferSubData;
  TEntryGuard GenGuard(glGenBuffers, &CountGenBuffers);
  TEntryGuard DeleteGuard(glDeleteBuffers, &CountDeleteBuffers);
  TEntryGuard SubDataGuard(glBufferSubData, &CountBufferSubData);
  // Reset after installing, since the counters persist across tests.
  GenCalls = DeleteCalls = SubDataCalls = 0;
  auto Buffer = LeftHalf(Engine.get(), true);
  // On a buffer never uploaded, Unload deletes nothing and UpdateDynamicData sends nothing.
  Buffer->Unload();
  Buffer->UpdateDynamicData();
  EXPECT_EQ(0, DeleteCalls) << "unloading a buffer never uploaded";
  EXPECT_EQ(0, SubDataCalls) << "updating before upload";
  EXPECT_FALSE(Buffer->IsUploaded()) << "updating does not upload";
  Buffer->Upload();
  const GLuint Names[2] = {Buffer->VertexBufferHandle, Buffer->IndexBufferHandle};
  // A second Upload leaves the names unchanged, so all uploads make two buffers in total.
  Buffer->Upload();
  EXPECT_EQ(2, GenCalls);
  EXPECT_EQ(Names[0], Buffer->VertexBufferHandle);
  EXPECT_EQ(Names[1], Buffer->IndexBufferHandle);
  Buffer->Unload();
  // The second Unload deletes nothing more.
  Buffer->Unload();
  EXPECT_EQ(2, DeleteCalls);
}

TEST_F(EngineVertexBufferGL, OnlyDynamicDataIsSentAgain) {
  UseVertexArrays(true);
  const uint8_t Red[4] = {255, 0, 0, 255}, Green[4] = {0, 255, 0, 255};
  for (const bool Dynamic : {true, false}) {
    SCOPED_TRACE(Dynamic ? "dynamic vertices" : "static vertices");
    auto Buffer = LeftHalf(Engine.get(), Dynamic);
    // Edits the CPU-side vertices before Upload, so the first frame is red for both kinds.
    for (TEngineVertex& Vertex : Buffer->Vertices) std::memcpy(Vertex.Color, Red, 4);
    Buffer->Upload();
    CompareFrames(Draw(*Buffer, 0), HalfFrame(Red), 0, "before");
    for (TEngineVertex& Vertex : Buffer->Vertices) std::memcpy(Vertex.Color, Green, 4);
    // Only a dynamic buffer sends the green colours. A static one keeps drawing red. The tolerance
    // of 0 works because colours are exact bytes.
    Buffer->UpdateDynamicData();
    CompareFrames(Draw(*Buffer, 0), HalfFrame(Dynamic ? Green : Red), 0, "after");
  }
}

TEST_F(EngineVertexBufferGL, WithoutVertexArrayObjectsNoneIsMade) {
  UseVertexArrays(false);
  auto Buffer = LeftHalf(Engine.get(), false);
  Buffer->Upload();
  // Without the capability the handle keeps its initial 0xFFFFFFFF, while the vertex buffer is
  // still made.
  EXPECT_EQ(0xFFFFFFFFu, Buffer->VertexArrayHandle);
  EXPECT_NE(0u, Buffer->VertexBufferHandle);
}

}  // namespace
