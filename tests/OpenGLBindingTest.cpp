// The OpenGL binding against a fake context: its procedure lookup and its
// glGetString are replaced, so no display is needed.
#include "framework/OpenGLBinding.h"

#include "framework/Exception.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The strings FakeGetString hands out; SetUp resets both and a test may overwrite FakeVersion
// before calling the code under test. The returned pointer points into these strings, so a string
// must not change while a caller still reads the old text.
std::string FakeVersion;
std::string FakeExtensions;
std::set<std::string> Missing;          // names the fake context lacks
std::vector<std::string> LookedUp;      // every name asked for, in order

// Answers GL_VERSION with FakeVersion and every other name, GL_EXTENSIONS included, with
// FakeExtensions.
const GLubyte* FakeGetString(GLenum Name) {
  const std::string& Text = Name == GL_VERSION ? FakeVersion : FakeExtensions;
  return reinterpret_cast<const GLubyte*>(Text.c_str());
}

// The one address handed out for every name the fake context has; the tests only compare bound
// pointers against nullptr and never call it.
void FakeFunction() {}

// Records the name before deciding, so tests can also see requests that failed. A name in Missing
// yields nullptr, which makes a loader meet a missing entry point exactly there.
void* FakeLookup(const char* Name) {
  LookedUp.push_back(Name);
  if (Missing.count(Name)) return nullptr;
  return reinterpret_cast<void*>(&FakeFunction);
}

class OpenGLBinding : public ::testing::Test {
protected:
  // The real hooks are saved before being replaced, so TearDown can put them back for the
  // OpenGLLibrary tests, which use the real library. The three entry points are cleared so that a
  // later EXPECT_NE proves the loader in this test bound them, not an earlier test.
  void SetUp() override {
    SavedGetString = glGetString;
    SavedLookup = OpenGLProcedureLookup;
    glGetString = FakeGetString;
    OpenGLProcedureLookup = FakeLookup;
    FakeVersion = "4.5 (Compatibility Profile) Mesa";
    FakeExtensions = "GL_ARB_multitexture GL_ARB_sync GL_EXT_foo";
    Missing.clear();
    LookedUp.clear();
    glDrawRangeElements = nullptr;
    glCopyBufferSubData = nullptr;
    glSampleMaski = nullptr;
  }
  void TearDown() override {
    glGetString = SavedGetString;
    OpenGLProcedureLookup = SavedLookup;
  }
  bool WasLookedUp(const std::string& Name) {
    for (const std::string& N : LookedUp)
      if (N == Name) return true;
    return false;
  }
  decltype(glGetString) SavedGetString = nullptr;
  TOpenGLProcedureLookup SavedLookup = nullptr;
};

}  // namespace

// A name counts only when it starts the list or follows a blank, and ends at a blank or the list
// end. In "XGL_ARB_sync GL_ARB_sync" the first hit is rejected and the second is found. A name
// containing a blank can never equal one word.
TEST_F(OpenGLBinding, ExtensionNamesMatchWholeWordsOnly) {
  struct Case {
    const char* Name;
    const char* List;
    bool Found;
  } Cases[] = {
      {"GL_ARB_sync", "GL_ARB_sync_objects GL_EXT_x", false},
      {"GL_ARB_sync", "GL_ARB_sync GL_EXT_x", true},
      {"GL_ARB_sync", "GL_EXT_x GL_ARB_sync GL_EXT_y", true},
      {"GL_ARB_sync", "GL_EXT_x GL_ARB_sync", true},
      {"GL_ARB_sync", "XGL_ARB_sync GL_ARB_sync", true},
      {"GL_ARB_sync", "XGL_ARB_sync", false},
      {"GL_ARB", "GL_ARB_sync", false},
      {"GL_ARB_sync GL_EXT_x", "GL_ARB_sync GL_EXT_x", false},
      {"", "GL_ARB_sync", false},
      // A match that starts where a rejected one ended counts as a word start.
      {"ab", "abab", true},
      {"ab", "xabab", true},
      {"ab", "xab", false},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.Found, IsGLExtensionSupported(C.Name, C.List)) << C.Name << " in " << C.List;
  // An empty list means the context's own.
  EXPECT_TRUE(IsGLExtensionSupported("GL_ARB_sync"));
  EXPECT_FALSE(IsGLExtensionSupported("GL_ARB_syn"));
}

// The version is packed as major << 8 | minor << 4. For example, "4.5 …" gives 0x450 and "2.1.2"
// gives 0x210, with the third number dropped. Text without a leading version, and empty text, give
// 0.
TEST_F(OpenGLBinding, ContextVersionIsParsed) {
  struct Case {
    const char* Text;
    int Version;
  } Cases[] = {{"4.5 (Compatibility Profile) Mesa 22.3.6", 0x450},
               {"3.0 Mesa", 0x300},
               {"2.1.2 NVIDIA", 0x210},
               {"OpenGL ES 3.2 Mesa", 0x320},
               {"garbage", 0},
               {"", 0}};
  for (const Case& C : Cases) {
    FakeVersion = C.Text;
    EXPECT_EQ(C.Version, GetGLContextVersion()) << C.Text;
  }
}

// The lookups show the order: the 3.1 entry points first, then the extension entry points such as
// glCopyBufferSubData, then the older versions down to 1.2. Loading stops at the first name the
// context lacks, and pointers bound before that keep their values.
TEST_F(OpenGLBinding, VersionLoaderStopsAtTheFirstMissingEntryPoint) {
  // glTexImage3D is the second of the 1.2 group in the system headers' order.
  Missing = {"glTexImage3D"};
  EXPECT_FALSE(LoadGLVersion3_1());
  EXPECT_TRUE(WasLookedUp("glDrawArraysInstanced"));
  EXPECT_TRUE(WasLookedUp("glCopyBufferSubData"));
  EXPECT_TRUE(WasLookedUp("glTexImage3D"));
  EXPECT_FALSE(WasLookedUp("glTexSubImage3D"));
  EXPECT_FALSE(WasLookedUp("glBlendColor"));
  EXPECT_NE(nullptr, glDrawRangeElements);  // bound before the failure, kept

  // A missing own entry point: nothing after it, no extensions, no previous version.
  LookedUp.clear();
  // glTexBuffer fails inside the 3.1 group itself, so neither the later 3.1 names, the extensions
  // nor 3.0 (glGenFramebuffers) are asked for.
  Missing = {"glTexBuffer"};
  EXPECT_FALSE(LoadGLVersion3_1());
  EXPECT_FALSE(WasLookedUp("glPrimitiveRestartIndex"));
  EXPECT_FALSE(WasLookedUp("glCopyBufferSubData"));
  EXPECT_FALSE(WasLookedUp("glGenFramebuffers"));
}

// The four EXT double-precision uniforms are missing, yet loading still succeeds and goes on to
// the last of them. glSampleMaski and glCopyBufferSubData being bound shows that 4.0 also loads
// the versions below it.
TEST_F(OpenGLBinding, OptionalDoublePrecisionEntryPointsNeverFailVersion4) {
  for (const char* Name : {"glProgramUniform1dEXT", "glProgramUniform4dvEXT", "glProgramUniformMatrix2dvEXT",
                           "glProgramUniformMatrix4x3dvEXT"})
    Missing.insert(Name);
  EXPECT_TRUE(LoadGLVersion4_0());
  EXPECT_TRUE(WasLookedUp("glProgramUniformMatrix4x3dvEXT"));
  EXPECT_NE(nullptr, glSampleMaski);
  EXPECT_NE(nullptr, glCopyBufferSubData);
}

// FakeLookup finds every name, so only the reported "2.1" can make a loader refuse. 3.0 and a
// configuration of 0x330 fail while 0x210 succeeds.
TEST_F(OpenGLBinding, ReportedVersionGatesTheLoaders) {
  // A dispatcher that answers every name must not pass for a newer version.
  FakeVersion = "2.1 Mesa";
  EXPECT_TRUE(LoadGLVersion2_1());
  EXPECT_FALSE(LoadGLVersion3_0());
  EXPECT_FALSE(LoadGLVersionForConfiguration(0x330));
  EXPECT_TRUE(LoadGLVersionForConfiguration(0x210));
  EXPECT_FALSE(LoadGLVersionForConfiguration(0x110));
}

// The fake list lacks GL_ARB_copy_buffer. With false the loader refuses before looking up
// anything; with true the list check is skipped and the entry point is bound. GL_ARB_sync is in
// the list, so it loads.
TEST_F(OpenGLBinding, ExtensionLoaderChecksTheListUnlessLoadedAsCore) {
  EXPECT_FALSE(LoadGLExtension_ARB_copy_buffer(false));
  EXPECT_TRUE(LookedUp.empty());
  EXPECT_EQ(nullptr, glCopyBufferSubData);
  EXPECT_TRUE(LoadGLExtension_ARB_copy_buffer(true));
  EXPECT_NE(nullptr, glCopyBufferSubData);
  EXPECT_TRUE(LoadGLExtension_ARB_sync(false));
}

// This test does not use the fixture, so the real lookup is in place. A failed load leaves the
// library handle and the 1.1 pointers null.
TEST(OpenGLLibrary, MissingLibraryRaisesWithItsName) {
  try {
    LoadOpenGL("libDoesNotExist.so.7");
    FAIL() << "no exception";
  } catch (const Exception& Error) {
    EXPECT_STREQ("Could not load OpenGL from libDoesNotExist.so.7", Error.what());
  }
  EXPECT_EQ(nullptr, OpenGLLibraryHandle);
  EXPECT_EQ(nullptr, glBindTexture);
}

TEST(OpenGLLibrary, SystemLibraryBindsTheVersion11EntryPoints) {
  // Cleared first so that the last check cannot pass from a value left over by another test.
  glGenFramebuffers = nullptr;
  LoadOpenGL(OpenGLLibraryName);
  EXPECT_NE(nullptr, OpenGLLibraryHandle);
  EXPECT_NE(nullptr, glBindTexture);
  EXPECT_NE(nullptr, glViewport);
  EXPECT_NE(nullptr, glAccum);
  // Newer names are never taken from the exports.
  EXPECT_EQ(nullptr, glGenFramebuffers);
  // Unloading clears the handle and the bound pointers again.
  FreeOpenGL();
  EXPECT_EQ(nullptr, glBindTexture);
  EXPECT_EQ(nullptr, OpenGLLibraryHandle);
}
