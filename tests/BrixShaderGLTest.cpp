// Shaders on a real GL context (Mesa's software renderer under Xvfb): the
// expanded sources compile, link and draw, attributes sit where they were
// declared, GL errors raise with the info log and leave nothing behind, and
// the graphics service's unload and upload rebuild the program.
#include "graphics/BrixShader.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "framework/Brix.h"
#include "framework/OpenGLBinding.h"

namespace {

const char* const FullDescription = R"(
// Everything a description may hold.
attributes {
  float[2] aPosition;
  byte[4] aColor = 3;
  float aWeight;
}
uniforms {
  vec4 uTint;
  mat4x4 uMatrix;
  sampler2D uUnused;
}
sharedprogram {
vec4 Shade(vec4 Color) { return Color * uTint; }
}
vertexprogram {
#version 120
#attributes
#uniforms
varying vec4 vColor;
void main() {
  vColor = aColor * aWeight;
  gl_Position = uMatrix * vec4(aPosition, 0.0, 1.0);
}
}
fragmentprogram {
#version 120
#uniforms
#sharedprogram
varying vec4 vColor;
void main() { gl_FragColor = Shade(vColor); /* { braces in a comment } */ }
}
)";

constexpr int WindowSize = 32;

// Records the GL objects that shaders create and delete.
std::set<GLuint> CreatedShaders, DeletedShaders, CreatedPrograms, DeletedPrograms;
decltype(glCreateShader) RealCreateShader;
decltype(glDeleteShader) RealDeleteShader;
decltype(glCreateProgram) RealCreateProgram;
decltype(glDeleteProgram) RealDeleteProgram;

GLuint APIENTRY RecordCreateShader(GLenum Kind) {
  const GLuint Handle = RealCreateShader(Kind);
  CreatedShaders.insert(Handle);
  return Handle;
}
void APIENTRY RecordDeleteShader(GLuint Handle) {
  DeletedShaders.insert(Handle);
  RealDeleteShader(Handle);
}
GLuint APIENTRY RecordCreateProgram() {
  const GLuint Handle = RealCreateProgram();
  CreatedPrograms.insert(Handle);
  return Handle;
}
void APIENTRY RecordDeleteProgram(GLuint Handle) {
  DeletedPrograms.insert(Handle);
  RealDeleteProgram(Handle);
}

class ShaderGLTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    Window = SDL_CreateWindow("ShaderGLTest", 0, 0, WindowSize, WindowSize, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!Window) return;
    Context = SDL_GL_CreateContext(Window);
    if (!Context) return;
    OpenGLBindingStartup();
    Ready = LoadGLVersionForConfiguration(0x300);
    if (!Ready) return;
    RealCreateShader = glCreateShader;
    RealDeleteShader = glDeleteShader;
    RealCreateProgram = glCreateProgram;
    RealDeleteProgram = glDeleteProgram;
    glCreateShader = RecordCreateShader;
    glDeleteShader = RecordDeleteShader;
    glCreateProgram = RecordCreateProgram;
    glDeleteProgram = RecordDeleteProgram;
  }

  static void TearDownTestSuite() {
    if (Context) SDL_GL_DeleteContext(Context);
    if (Window) SDL_DestroyWindow(Window);
    Context = nullptr;
    Window = nullptr;
    // SDL and the GL library stay loaded: the leak checker can then still
    // name the system libraries that keep their own allocations to the end.
  }

  void SetUp() override {
    ASSERT_TRUE(Ready) << "no OpenGL 3.0 context: " << SDL_GetError();
    Service = std::make_unique<TGraphics>();
    Graphics = Service.get();
    CreatedShaders.clear();
    DeletedShaders.clear();
    CreatedPrograms.clear();
    DeletedPrograms.clear();
  }

  void TearDown() override {
    Service.reset();  // frees any shader a test left registered
    Graphics = nullptr;
  }

  // Draws a full-window quad with the full description's shader and returns
  // the red, green and blue of the pixel in the middle.
  static uint32_t DrawAndReadMiddle(TShader& Shader) {
    static const float Quad[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    static const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glViewport(0, 0, WindowSize, WindowSize);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    Shader.Bind();
    glUniform4f(Shader.Uniforms[0].Location, 1.0f, 0.5f, 0.25f, 1.0f);
    glUniformMatrix4fv(Shader.Uniforms[1].Location, 1, GL_FALSE, Identity);
    const TShaderAttribute* Position = Shader.FindAttribute("aPosition");
    const TShaderAttribute* Color = Shader.FindAttribute("aColor");
    const TShaderAttribute* Weight = Shader.FindAttribute("aWeight");
    glVertexAttrib4f(static_cast<GLuint>(Color->Location), 1, 1, 1, 1);
    glVertexAttrib1f(static_cast<GLuint>(Weight->Location), 1);
    glVertexAttribPointer(static_cast<GLuint>(Position->Location), 2, GL_FLOAT, GL_FALSE, 0, Quad);
    glEnableVertexAttribArray(static_cast<GLuint>(Position->Location));
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableVertexAttribArray(static_cast<GLuint>(Position->Location));
    Shader.Unbind();
    uint8_t Pixel[4] = {};
    glReadPixels(WindowSize / 2, WindowSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, Pixel);
    return (uint32_t(Pixel[0]) << 16) | (uint32_t(Pixel[1]) << 8) | Pixel[2];
  }

  // The program links with every attribute at its declared location and
  // every uniform's location read from it.
  static void ExpectLinkedAsDeclared(TShader& Shader) {
    ASSERT_TRUE(Shader.IsUploaded());
    ASSERT_EQ(GL_TRUE, glIsProgram(Shader.ProgramHandle));
    for (const TShaderAttribute& Attribute : Shader.Attributes)
      EXPECT_EQ(Attribute.Location, glGetAttribLocation(Shader.ProgramHandle, Attribute.Name.c_str())) << Attribute.Name;
    for (const TShaderUniform& Uniform : Shader.Uniforms)
      EXPECT_EQ(glGetUniformLocation(Shader.ProgramHandle, Uniform.Name.c_str()), Uniform.Location) << Uniform.Name;
  }

  static void ExpectNothingLeftOnTheGPU() {
    EXPECT_EQ(CreatedShaders, DeletedShaders);
    EXPECT_EQ(CreatedPrograms, DeletedPrograms);
    for (GLuint Handle : CreatedShaders) EXPECT_EQ(GL_FALSE, glIsShader(Handle)) << Handle;
    for (GLuint Handle : CreatedPrograms) EXPECT_EQ(GL_FALSE, glIsProgram(Handle)) << Handle;
  }

  static inline SDL_Window* Window = nullptr;
  static inline SDL_GLContext Context = nullptr;
  static inline bool Ready = false;
  std::unique_ptr<TGraphics> Service;
};

// Red 255, green 128, blue 64: the tint applied through the shared program.
constexpr uint32_t TintedWhite = 0xFF8040;

TEST_F(ShaderGLTest, AFullDescriptionCompilesLinksAndDraws) {
  TShader Shader(FullDescription);
  EXPECT_EQ(std::string::npos, Shader.VertexSource.find("#attributes"));
  EXPECT_NE(std::string::npos, Shader.VertexSource.find("attribute vec4 aColor;"));
  Shader.Upload();
  ExpectLinkedAsDeclared(Shader);
  EXPECT_EQ(3, glGetAttribLocation(Shader.ProgramHandle, "aColor"));
  EXPECT_EQ(4, glGetAttribLocation(Shader.ProgramHandle, "aWeight"));
  EXPECT_GE(Shader.Uniforms[0].Location, 0);
  EXPECT_GE(Shader.Uniforms[1].Location, 0);
  EXPECT_EQ(-1, Shader.Uniforms[2].Location);  // unused, so not in the linked program
  EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
  EXPECT_EQ(TintedWhite, DrawAndReadMiddle(Shader));
  // A second upload keeps the program.
  const uint32_t Program = Shader.ProgramHandle;
  Shader.Upload();
  EXPECT_EQ(Program, Shader.ProgramHandle);
  Shader.Unload();
  EXPECT_FALSE(Shader.IsUploaded());
  EXPECT_EQ(ShaderNoHandle, Shader.ProgramHandle);
  EXPECT_EQ(ShaderNoHandle, Shader.VertexShaderHandle);
  EXPECT_EQ(ShaderNoHandle, Shader.FragmentShaderHandle);
  Shader.Unload();  // twice is harmless
  ExpectNothingLeftOnTheGPU();
}

TEST_F(ShaderGLTest, APreprocessedDescriptionSeesItsDefinesInGLSL) {
  const std::string Text = std::string(FullDescription) +
                           "$ifdef RED\nfragmentprogram {\n#version 120\nvoid main() { gl_FragColor = vec4(1, 0, 0, 1); "
                           "}\n}\n$endif\n";
  // The second fragment block is there only when RED is defined: then the
  // fragment program holds two main functions and cannot compile.
  TShader Plain(Text);
  Plain.Upload();
  EXPECT_EQ(TintedWhite, DrawAndReadMiddle(Plain));
  TShader Red(Text, {"RED"});
  EXPECT_THROW(Red.Upload(), Exception);
  Plain.Unload();
  ExpectNothingLeftOnTheGPU();
}

TEST_F(ShaderGLTest, GLErrorsRaiseWithTheInfoLogAndLeaveNothingBehind) {
  struct TCase {
    const char* Vertex;
    const char* Fragment;
    const char* Prefix;
  };
  const char* const GoodVertex = "#version 120\n#attributes\nvoid main() { gl_Position = vec4(aPosition, 0.0, 1.0); }";
  const char* const GoodFragment = "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }";
  const TCase Cases[] = {
      {"#version 120\nvoid main() { gl_Position = undeclared; }", GoodFragment,
       "Unable to compile vertex shader program: "},
      {GoodVertex, "#version 120\nvoid main() { gl_FragColor = 1; }", "Unable to compile fragment shader program: "},
      {GoodVertex, "#version 120\nvec4 Missing();\nvoid main() { gl_FragColor = Missing(); }",
       "Unable to link shader: "},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Prefix);
    TShader Shader(std::string("attributes { float[2] aPosition; } vertexprogram {\n") + Case.Vertex +
                   "\n} fragmentprogram {\n" + Case.Fragment + "\n}");
    for (int Attempt = 0; Attempt < 2; Attempt++) {
      try {
        Shader.Upload();
        ADD_FAILURE() << "no error";
      } catch (const EShaderSyntaxError&) {
        ADD_FAILURE() << "raised as a syntax error";
      } catch (const Exception& Error) {
        const std::string Message = Error.what();
        EXPECT_EQ(0u, Message.rfind(Case.Prefix, 0)) << Message;
        EXPECT_GT(Message.size(), std::string(Case.Prefix).size()) << "no info log";
      }
      EXPECT_FALSE(Shader.IsUploaded());
      EXPECT_EQ(ShaderNoHandle, Shader.ProgramHandle);
      EXPECT_EQ(ShaderNoHandle, Shader.VertexShaderHandle);
      EXPECT_EQ(ShaderNoHandle, Shader.FragmentShaderHandle);
    }
    EXPECT_FALSE(CreatedShaders.empty());
    ExpectNothingLeftOnTheGPU();
  }
  // The context is still good for a sound shader.
  TShader Good(FullDescription);
  Good.Upload();
  EXPECT_EQ(TintedWhite, DrawAndReadMiddle(Good));
}

TEST_F(ShaderGLTest, ReferenceCountsDecideWhetherAShaderUploads) {
  TShaderCache Cache;
  TShader* Shader = Cache.GetShader(FullDescription);
  Shader->Upload();  // held by the cache only
  EXPECT_FALSE(Shader->IsUploaded());
  EXPECT_TRUE(CreatedPrograms.empty());
  Shader->AddReference();
  EXPECT_FALSE(Shader->IsUploaded());  // counting alone uploads nothing
  Shader->Upload();
  ExpectLinkedAsDeclared(*Shader);
  Shader->ReleaseAndUnload();
  EXPECT_EQ(0, Shader->ReferenceCount);
  EXPECT_FALSE(Shader->IsUploaded());
  Shader->AcquireAndUpload();
  Shader->AcquireAndUpload();
  EXPECT_EQ(2, Shader->ReferenceCount);
  ExpectLinkedAsDeclared(*Shader);
  Shader->ReleaseAndUnload();
  EXPECT_TRUE(Shader->IsUploaded());  // one holder left
  Shader->ReleaseAndUnload();
  EXPECT_FALSE(Shader->IsUploaded());
  // A permanent shader is not counted but uploads.
  Shader->MakePermanent();
  Shader->AcquireAndUpload();
  EXPECT_FALSE(Shader->IsUploaded());
  Shader->Upload();
  EXPECT_TRUE(Shader->IsUploaded());
}

TEST_F(ShaderGLTest, UnloadAllAndUploadAllRebuildThePrograms) {
  TShaderCache Cache;
  TShader* Counted = Cache.GetShader(FullDescription);
  TShader* Idle = Cache.GetShader(FullDescription, {"IDLE"});  // count 0: stays off the GPU
  Counted->AddReference();
  TShader Direct(std::string(FullDescription) + " ");
  Graphics->UploadAll();
  ExpectLinkedAsDeclared(*Counted);
  ExpectLinkedAsDeclared(Direct);
  EXPECT_FALSE(Idle->IsUploaded());
  const uint32_t OldProgram = Counted->ProgramHandle;

  Graphics->UnloadAll();
  EXPECT_FALSE(Counted->IsUploaded());
  EXPECT_FALSE(Direct.IsUploaded());
  EXPECT_EQ(GL_FALSE, glIsProgram(OldProgram));
  ExpectNothingLeftOnTheGPU();

  Graphics->UploadAll();
  ExpectLinkedAsDeclared(*Counted);
  ExpectLinkedAsDeclared(Direct);
  EXPECT_FALSE(Idle->IsUploaded());
  EXPECT_EQ(TintedWhite, DrawAndReadMiddle(*Counted));
  EXPECT_EQ(TintedWhite, DrawAndReadMiddle(Direct));
}

TEST_F(ShaderGLTest, DestroyingAnUploadedShaderDeletesItsProgram) {
  {
    TShaderCache Cache;
    Cache.GetShader(FullDescription)->AcquireAndUpload();
    auto Direct = std::make_unique<TShader>(FullDescription);
    Direct->Upload();
    EXPECT_EQ(2u, CreatedPrograms.size());
  }  // the cache frees its shader, the direct one is freed too
  ExpectNothingLeftOnTheGPU();
}

}  // namespace
