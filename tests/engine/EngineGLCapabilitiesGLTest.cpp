// The capability record on Mesa's software renderer under Xvfb, checked
// against the framework's own reading of the context, and a driver that
// answers no string at all.
#include "engine/EngineGLCapabilities.h"

#include <gtest/gtest.h>

#include "tests/GLCanvasSupport.h"
#include "tests/GLTestContext.h"

namespace {

const bool ContextInstalled = InstallGLTestContext();

TEST(EngineGLCapabilitiesGL, DetectReadsMesasStrings) {
  TEngineGLCapabilities Capabilities;
  Capabilities.Detect();
  SCOPED_TRACE(Capabilities.Vendor + " / " + Capabilities.Renderer + " / " + Capabilities.Version + " / " +
               Capabilities.ShadingLanguageVersion);
  EXPECT_NE(std::string::npos, Capabilities.Version.find("Mesa"));
  EXPECT_FALSE(Capabilities.Vendor.empty());
  EXPECT_FALSE(Capabilities.Renderer.empty());
  // The framework's loader parses the same context's version on its own.
  const int Context = GetGLContextVersion();
  EXPECT_EQ(Context >> 8, Capabilities.VersionNumber >> 16);
  EXPECT_EQ((Context >> 4) & 15, (Capabilities.VersionNumber >> 8) & 255);
  EXPECT_GE(Capabilities.VersionNumber, 0x30000);
  EXPECT_GE(Capabilities.ShadingLanguageVersionNumber, 1 * 256 + 30);
  for (const char* Name : {"GL_ARB_vertex_array_object", "GL_ARB_framebuffer_object", "GL_ARB_vertex_buffer_object"})
    EXPECT_TRUE(IsGLExtensionSupported(Name, Capabilities.Extensions)) << Name;
  EXPECT_TRUE(Capabilities.VertexArrayObjects);
}

const GLubyte* APIENTRY NoString(GLenum) { return nullptr; }

TEST(EngineGLCapabilitiesGL, NullStringsLeaveEverythingEmpty) {
  TEngineGLCapabilities Capabilities;
  Capabilities.Detect();
  TEntryGuard Guard(glGetString, &NoString);
  Capabilities.Detect();
  EXPECT_TRUE(Capabilities.Vendor.empty() && Capabilities.Renderer.empty() && Capabilities.Version.empty() &&
              Capabilities.ShadingLanguageVersion.empty() && Capabilities.Extensions.empty());
  EXPECT_EQ(0, Capabilities.VersionNumber);
  EXPECT_EQ(0, Capabilities.ShadingLanguageVersionNumber);
  EXPECT_FALSE(Capabilities.VertexArrayObjects);
}

}  // namespace
