// Frame buffer objects on a real GL context: targets of every shape cleared
// and read back, their attachment layout, resizing, and incomplete targets
// that must leave no GL object behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/Exception.h"
#include "graphics/BrixFrameBuffer.h"
#include "tests/GLTestContext.h"

namespace {

// Runs the GL-backed frame buffer class through its whole life and checks it against GL's own
// state queries. SetUp keeps the real GL entry points and puts recording wrappers in their place,
// so every texture, frame buffer and render buffer name the class generates is collected;
// ExpectNothingLeft later asks GL whether any of them still exists. ForcedStatus lets a test make
// the completeness check report a chosen failure on an otherwise valid target. ClearAndRead clears
// all colour attachments of the bound target in one call and reads each one back for a
// byte-by-byte comparison.
const bool ContextInstalled = InstallGLTestContext();

// Every name the code under test generates is recorded, so a test can check
// that none of them survives.
std::vector<GLuint> MadeTextures, MadeFrameBuffers, MadeRenderBuffers;
decltype(glGenTextures) RealGenTextures;
decltype(glGenFramebuffers) RealGenFramebuffers;
decltype(glGenRenderbuffers) RealGenRenderbuffers;
decltype(glCheckFramebufferStatus) RealCheckFramebufferStatus;
GLenum ForcedStatus = 0;  // 0: GL's own answer

void RecordGenTextures(GLsizei Count, GLuint* Names) {
  RealGenTextures(Count, Names);
  MadeTextures.insert(MadeTextures.end(), Names, Names + Count);
}
void RecordGenFramebuffers(GLsizei Count, GLuint* Names) {
  RealGenFramebuffers(Count, Names);
  MadeFrameBuffers.insert(MadeFrameBuffers.end(), Names, Names + Count);
}
void RecordGenRenderbuffers(GLsizei Count, GLuint* Names) {
  RealGenRenderbuffers(Count, Names);
  MadeRenderBuffers.insert(MadeRenderBuffers.end(), Names, Names + Count);
}
// GL's real check still runs, and its answer is replaced only while ForcedStatus is non-zero, so
// cases that force nothing see the driver's verdict.
GLenum ForceableCheckFramebufferStatus(GLenum Target) {
  const GLenum Real = RealCheckFramebufferStatus(Target);
  return ForcedStatus != 0 ? ForcedStatus : Real;
}

// Starts at -1 so a query that writes nothing cannot pass for 0, the default frame buffer.
GLint BoundFrameBuffer() {
  GLint Name = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &Name);
  return Name;
}

class FrameBuffer : public ::testing::Test {
protected:
  // The real pointers must be saved before the wrappers are installed; otherwise each wrapper
  // would call itself. The name lists and ForcedStatus are reset so each test starts with nothing
  // recorded.
  void SetUp() override {
    RealGenTextures = glGenTextures;
    RealGenFramebuffers = glGenFramebuffers;
    RealGenRenderbuffers = glGenRenderbuffers;
    RealCheckFramebufferStatus = glCheckFramebufferStatus;
    glGenTextures = RecordGenTextures;
    glGenFramebuffers = RecordGenFramebuffers;
    glGenRenderbuffers = RecordGenRenderbuffers;
    glCheckFramebufferStatus = ForceableCheckFramebufferStatus;
    MadeTextures.clear();
    MadeFrameBuffers.clear();
    MadeRenderBuffers.clear();
    ForcedStatus = 0;
  }
  // Puts the real entry points back so code running after this fixture calls GL directly rather
  // than the recorders.
  void TearDown() override {
    glGenTextures = RealGenTextures;
    glGenFramebuffers = RealGenFramebuffers;
    glGenRenderbuffers = RealGenRenderbuffers;
    glCheckFramebufferStatus = RealCheckFramebufferStatus;
  }
  // Checks that no name made so far still names a GL object.
  static void ExpectNothingLeft() {
    for (GLuint Name : MadeTextures) EXPECT_FALSE(glIsTexture(Name)) << "texture " << Name;
    for (GLuint Name : MadeFrameBuffers) EXPECT_FALSE(glIsFramebuffer(Name)) << "frame buffer " << Name;
    for (GLuint Name : MadeRenderBuffers) EXPECT_FALSE(glIsRenderbuffer(Name)) << "render buffer " << Name;
  }
  // Walks every slot of ColorTextures, including the one a depth texture occupies, so an unloaded
  // target must hold no name at all.
  static void ExpectNoNames(const TFrameBufferObject& Target) {
    EXPECT_EQ(0u, Target.FrameBuffer);
    EXPECT_EQ(0u, Target.DepthRenderBufferName);
    for (uint32_t Name : Target.ColorTextures) EXPECT_EQ(0u, Name);
  }
};

GLint AttachmentParameter(GLenum Attachment, GLenum Parameter) {
  GLint Value = -1;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, Attachment, Parameter, &Value);
  return Value;
}

// Clears the bound target's colour attachments and reads each back.
std::vector<std::vector<uint8_t>> ClearAndRead(int32_t Count, int32_t Width, int32_t Height) {
  // Enabling every attachment as a draw buffer lets a single glClear fill all of them; reads then
  // go one attachment at a time through glReadBuffer.
  std::vector<GLenum> Buffers;
  for (int32_t i = 0; i < Count; ++i) Buffers.push_back(GL_COLOR_ATTACHMENT0 + GLenum(i));
  glDrawBuffers(GLsizei(Count), Buffers.data());
  glViewport(0, 0, Width, Height);
  glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
  glClear(GL_COLOR_BUFFER_BIT);
  std::vector<std::vector<uint8_t>> Result;
  for (GLenum Buffer : Buffers) {
    glReadBuffer(Buffer);
    std::vector<uint8_t> Pixels(size_t(Width) * size_t(Height) * 4);
    // Tight packing makes each row exactly Width * 4 bytes, matching the size of Pixels.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
    Result.push_back(Pixels);
  }
  return Result;
}

struct TTargetCase {
  const char* Name;
  int32_t Width, Height, ColorTextureCount;
  bool DepthRenderBuffer, DepthTexture, CubeMap, SingleChannel;
};

TEST_F(FrameBuffer, TargetsOfEveryShapeClearToAColourAndReadItBack) {
  const TTargetCase Cases[] = {
      {"colour and depth buffer", 16, 8, 1, true, false, false, false},
      {"two colours and a depth texture", 16, 8, 2, false, true, false, false},
      {"depth texture in place of a depth buffer", 16, 8, 1, true, true, false, false},
      {"single channel without depth", 16, 8, 1, false, false, false, true},
      {"cube map with depth buffer", 8, 8, 3, true, false, true, false},
  };
  for (const TTargetCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Per-case reset, because the fixture's SetUp runs once for the whole loop and the check that
    // construction made nothing needs an empty list.
    MadeTextures.clear();
    MadeFrameBuffers.clear();
    MadeRenderBuffers.clear();
    {
      TFrameBufferObject Target(Case.Width, Case.Height, Case.ColorTextureCount, Case.DepthRenderBuffer,
                                Case.DepthTexture, Case.CubeMap, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, Case.SingleChannel);
      EXPECT_FALSE(Target.IsUploaded());
      EXPECT_TRUE(MadeTextures.empty()) << "construction makes no GL object";
      Target.Upload();
      ASSERT_TRUE(Target.IsUploaded());
      EXPECT_EQ(0, BoundFrameBuffer()) << "the upload leaves the default frame buffer bound";
      // A cube map target has one colour texture whatever count was asked for; the cube map case
      // asks for 3 and must report 1.
      const int32_t Colours = Case.CubeMap ? 1 : Case.ColorTextureCount;
      EXPECT_EQ(Colours, Target.ColorTextureCount);

      Target.Bind();
      EXPECT_EQ(GLint(Target.FrameBuffer), BoundFrameBuffer());
      for (int32_t i = 0; i < Colours; ++i) {
        EXPECT_NE(0u, Target.ColorTextures[i]);
        EXPECT_EQ(GLint(Target.ColorTextures[i]),
                  AttachmentParameter(GL_COLOR_ATTACHMENT0 + GLenum(i), GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
      }
      const GLint DepthType = AttachmentParameter(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE);
      // A depth texture wins over a depth render buffer: the case asking for both must end with a
      // texture attachment, the render buffer flag cleared, and no render buffer ever generated.
      if (Case.DepthTexture && !Case.CubeMap) {
        EXPECT_EQ(GL_TEXTURE, DepthType);
        EXPECT_NE(0u, Target.ColorTextures[Colours]) << "the depth texture follows the colour textures";
        EXPECT_EQ(GLint(Target.ColorTextures[Colours]),
                  AttachmentParameter(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
        EXPECT_FALSE(Target.DepthRenderBuffer);
        EXPECT_EQ(0u, Target.DepthRenderBufferName);
        EXPECT_TRUE(MadeRenderBuffers.empty());
      } else if (Case.DepthRenderBuffer) {
        EXPECT_EQ(GL_RENDERBUFFER, DepthType);
        EXPECT_EQ(GLint(Target.DepthRenderBufferName),
                  AttachmentParameter(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
      } else {
        EXPECT_EQ(GL_NONE, DepthType);
      }
      if (Case.CubeMap) {
        EXPECT_EQ(GL_TEXTURE_CUBE_MAP_POSITIVE_X,
                  AttachmentParameter(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE));
      }
      // Slots after the colour textures and the optional depth texture must stay 0 all the way up
      // to MaxAttachments.
      for (int32_t i = Colours + (Case.DepthTexture && !Case.CubeMap ? 1 : 0); i < TFrameBufferObject::MaxAttachments;
           ++i)
        EXPECT_EQ(0u, Target.ColorTextures[i]);

      // The clear colour scaled to bytes: 0.2, 0.4, 0.6 and 0.8 times 255 give 51, 102, 153 and
      // 204, with a tolerance of 1 for rounding.
      const uint8_t Expected[4] = {51, 102, 153, 204};
      for (const std::vector<uint8_t>& Pixels : ClearAndRead(Colours, Case.Width, Case.Height)) {
        for (size_t i = 0; i < Pixels.size(); ++i) {
          const int Channel = int(i % 4);
          // A single-channel texture keeps only red, and reading it as RGBA fills green and blue
          // with 0 and alpha with 255, so a pixel reads 51, 0, 0, 255.
          const int Want = !Case.SingleChannel ? Expected[Channel] : Channel == 0 ? 51 : Channel == 3 ? 255 : 0;
          ASSERT_NEAR(Want, Pixels[i], 1) << "byte " << i;
        }
      }
      Target.Unbind();
      EXPECT_EQ(0, BoundFrameBuffer());

      if (!Case.CubeMap) {
        // Green starts at -1 so the single-channel case must actively report 0 green bits rather
        // than keep its starting value.
        GLint Width = 0, Green = -1, Red = 0;
        glBindTexture(GL_TEXTURE_2D, Target.ColorTextures[0]);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &Width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_SIZE, &Red);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_GREEN_SIZE, &Green);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(Case.Width, Width);
        EXPECT_EQ(8, Red);
        EXPECT_EQ(Case.SingleChannel ? 0 : 8, Green);
      }

      Target.Unload();
      EXPECT_FALSE(Target.IsUploaded());
      ExpectNoNames(Target);
      ExpectNothingLeft();
      // Re-uploading after the double unload leaves the target live when the scope closes, so the
      // check after the block tests the destructor's cleanup and not Unload's.
      Target.Unload();  // a second unload is harmless
      Target.Upload();  // and the target comes back
      EXPECT_TRUE(Target.IsUploaded());
    }
    ExpectNothingLeft();  // destruction deletes an uploaded target's objects
  }
}

TEST_F(FrameBuffer, SetSizeRecreatesOnlyWhatExistsAndOnlyForANewSize) {
  TFrameBufferObject Target(128, 128, 1, true, false, false, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
                            GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, false);
  // Before any upload, SetSize only stores the new size, and the later Upload builds the texture
  // at 32 wide instead of the constructor's 128.
  Target.SetSize(32, 16);
  EXPECT_EQ(32, Target.Width);
  EXPECT_EQ(16, Target.Height);
  EXPECT_FALSE(Target.IsUploaded());
  EXPECT_TRUE(MadeFrameBuffers.empty()) << "not uploaded: only the size is recorded";

  Target.Upload();
  ASSERT_TRUE(Target.IsUploaded());
  GLint Width = 0;
  glBindTexture(GL_TEXTURE_2D, Target.ColorTextures[0]);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &Width);
  EXPECT_EQ(32, Width);

  const uint32_t Before = Target.FrameBuffer;
  Target.SetSize(32, 16);
  EXPECT_EQ(Before, Target.FrameBuffer);
  EXPECT_EQ(1u, MadeFrameBuffers.size()) << "the same size re-creates nothing";

  // A new size on an uploaded target builds a second frame buffer. GL may reuse the deleted name
  // for the new one, so the old name is checked for deletion only when it differs.
  Target.SetSize(20, 10);
  ASSERT_TRUE(Target.IsUploaded());
  EXPECT_EQ(2u, MadeFrameBuffers.size());
  if (MadeFrameBuffers[0] != Target.FrameBuffer) {
    EXPECT_FALSE(glIsFramebuffer(MadeFrameBuffers[0]));
  }
  glBindTexture(GL_TEXTURE_2D, Target.ColorTextures[0]);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &Width);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(20, Width);
  Target.Bind();
  const auto Pixels = ClearAndRead(1, 20, 10);
  Target.Unbind();
  // The first byte is the red of the clear colour, 0.2 * 255 = 51, showing the rebuilt target
  // renders.
  EXPECT_EQ(51, Pixels[0][0]);
}

TEST_F(FrameBuffer, AnIncompleteTargetRaisesAndLeavesNothingBehind) {
  const struct {
    const char* Name;
    int32_t Size, ColorTextureCount;
    bool DepthRenderBuffer, DepthTexture;
    GLenum Forced;
    const char* Message;
  } Cases[] = {
      {"no attachment at all", 16, 0, false, false, 0, "Framebuffer incomplete: No image is attached to FBO"},
      {"attachments of size 0", 0, 2, true, false, 0, "Framebuffer incomplete: Attachment is NOT complete"},
      {"incomplete attachment", 16, 2, false, true, GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT,
       "Framebuffer incomplete: Attachment is NOT complete"},
      {"unsupported", 16, 1, true, false, GL_FRAMEBUFFER_UNSUPPORTED,
       "Framebuffer incomplete: Unsupported by FBO implementation"},
      {"a status the table does not list", 16, 1, true, false, GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER,
       "Framebuffer incomplete: Unknown error"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MadeTextures.clear();
    MadeFrameBuffers.clear();
    MadeRenderBuffers.clear();
    ForcedStatus = Case.Forced;
    TFrameBufferObject Target(Case.Size, Case.Size, Case.ColorTextureCount, Case.DepthRenderBuffer,
                              Case.DepthTexture, false, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
                              GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, false);
    try {
      Target.Upload();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_STREQ(Case.Message, E.what());
    }
    EXPECT_FALSE(Target.IsUploaded());
    // After a failed upload the default frame buffer is bound again.
    EXPECT_EQ(0, BoundFrameBuffer());
    EXPECT_FALSE(MadeFrameBuffers.empty());
    // Every texture was generated before the check failed. For example, two colours plus a depth
    // texture give 3 names, and ExpectNothingLeft then shows each was deleted.
    EXPECT_EQ(size_t(Case.ColorTextureCount + (Case.DepthTexture ? 1 : 0)), MadeTextures.size());
    ExpectNoNames(Target);
    ExpectNothingLeft();

    // Once GL is content the same target uploads.
    if (Case.Forced != 0) {
      ForcedStatus = 0;
      Target.Upload();
      EXPECT_TRUE(Target.IsUploaded());
    }
  }
  ForcedStatus = 0;
}

TEST_F(FrameBuffer, AttachmentsBeyondSixteenAreRefused) {
  const struct {
    int32_t ColorTextureCount;
    bool DepthTexture, Accepted;
  } Cases[] = {{16, false, true}, {15, true, true}, {16, true, false}, {17, false, false}, {-1, false, false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.ColorTextureCount) + (Case.DepthTexture ? " + depth texture" : ""));
    // Make only constructs and destroys, so any refusal here comes from the constructor itself,
    // before Upload is ever called.
    auto Make = [&] {
      TFrameBufferObject Target(8, 8, Case.ColorTextureCount, false, Case.DepthTexture, false, false, GL_LINEAR,
                                GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, false);
    };
    if (Case.Accepted) {
      EXPECT_NO_THROW(Make());
    } else {
      EXPECT_THROW(Make(), Exception);
    }
  }
  // Accepted targets were destroyed at the end of Make and refused ones threw from their
  // constructor, so Graphics->First must be null again once the loop ends.
  EXPECT_EQ(nullptr, Graphics->First) << "a refused target unregistered itself";
}

TEST_F(FrameBuffer, UnloadAllThenUploadAllRestoresTheTarget) {
  TFrameBufferObject Target(8, 4, 1, true, false, false, false, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
                            GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, false);
  // The target is built but not uploaded, so it is UploadAll that must find it and upload it.
  Graphics->UploadAll();
  ASSERT_TRUE(Target.IsUploaded());
  Graphics->UnloadAll();
  EXPECT_FALSE(Target.IsUploaded());
  ExpectNothingLeft();
  Graphics->UploadAll();
  ASSERT_TRUE(Target.IsUploaded());
  Target.Bind();
  const auto Pixels = ClearAndRead(1, 8, 4);
  Target.Unbind();
  // Byte 2 of each pixel is blue, 0.6 * 255 = 153, confirming the restored target clears like a
  // fresh one.
  for (size_t i = 0; i < Pixels[0].size(); i += 4) EXPECT_NEAR(153, Pixels[0][i + 2], 1);
}

} // namespace
