// Textures on a real GL context (Mesa's software renderer under Xvfb): every
// pixel format read back, mipmap chains against the CPU box filter, cube maps,
// 3D textures, the upload rules of reference counts and image textures, and
// the graphics service's unload and re-upload of everything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/BrixImage.h"
#include "graphics/BrixTexture.h"
#include "graphics/BrixTextureCache.h"
#include "tests/GLTestContext.h"
#include "tests/TextureTestImages.h"

namespace {

// Creates the context during static initialisation, before any test runs, since every test in this
// file makes GL calls.
const bool ContextInstalled = InstallGLTestContext();

using Bytes = std::vector<uint8_t>;

// A malloc copy, because textures built with OwnsData true take their buffer, while the test keeps
// the original to compare against.
uint8_t* MallocCopy(const Bytes& Data) {
  auto* Copy = static_cast<uint8_t*>(std::malloc(Data.size()));
  std::memcpy(Copy, Data.data(), Data.size());
  return Copy;
}

// One level of the texture bound to Target's binding point (Face for a cube
// map's faces), in the given client format.
Bytes ReadLevel(GLenum BindTarget, GLuint Handle, GLenum ImageTarget, GLint Level, GLenum Format, GLenum Type,
                size_t Size) {
  // Prefilled with 0xCD so that bytes GL never wrote cannot accidentally match zeros in the
  // source.
  Bytes Result(Size, 0xCD);
  glBindTexture(BindTarget, Handle);
  // Pack alignment 1 reads rows with no padding. For example, five RGB8 pixels make a 15-byte row,
  // and Size assumes exactly that.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(ImageTarget, Level, Format, Type, Result.data());
  glBindTexture(BindTarget, 0);
  return Result;
}

Bytes ReadRGBA(const TTexture& Texture, GLint Level = 0) {
  GLint Width = 0, Height = 0;
  glBindTexture(GL_TEXTURE_2D, Texture.Handle);
  // The level's own size is queried, so the buffer fits whichever mipmap level is read.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, Level, GL_TEXTURE_WIDTH, &Width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, Level, GL_TEXTURE_HEIGHT, &Height);
  return ReadLevel(GL_TEXTURE_2D, Texture.Handle, GL_TEXTURE_2D, Level, GL_RGBA, GL_UNSIGNED_BYTE,
                   size_t(Width) * size_t(Height) * 4);
}

GLint LevelSize(GLuint Handle, GLint Level, GLenum Which) {
  GLint Value = 0;
  glBindTexture(GL_TEXTURE_2D, Handle);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, Level, Which, &Value);
  glBindTexture(GL_TEXTURE_2D, 0);
  return Value;
}

// Name 0 is never a texture, and glIsTexture reports true only for a name that is a live texture
// object.
bool IsTextureName(GLuint Name) { return Name != 0 && glIsTexture(Name) == GL_TRUE; }

float HalfToFloat(uint16_t Half) {
  // Half float: a 5-bit exponent with bias 15 and a 10-bit mantissa. Exponent 0 is subnormal,
  // mantissa times 2^-24. Otherwise the value is (1024+mantissa)*2^(exponent-25); for example
  // 0x3C00 gives 1024*2^-10 = 1.0. Exponent 31 is not handled, and FormatSource never produces it.
  const int Exponent = (Half >> 10) & 31, Mantissa = Half & 1023;
  const float Magnitude = Exponent == 0 ? std::ldexp(float(Mantissa), -24)
                                        : std::ldexp(float(Mantissa + 1024), Exponent - 25);
  return (Half & 0x8000) ? -Magnitude : Magnitude;
}

// Source pixels of a format: random bytes, except that float formats get
// finite numbers (no NaN, infinity or subnormal, which GL may not keep).
Bytes FormatSource(int32_t Format, size_t Pixels, size_t BytesPerPixel) {
  // The seed depends on the format, so every format gets different bytes.
  Bytes Data = TestBytes(Pixels * BytesPerPixel, uint32_t(Format) + 11);
  if (Format == TextureFormatRGBA32F || Format == TextureFormatRGB32F) {
    for (size_t i = 0; i < Data.size() / 4; ++i) {
      // Two random bytes make a finite float. For example, bytes 200 and 64 give 72*0.37 + 0.25 =
      // 26.89. The other two bytes are overwritten.
      const float Value = float(int(Data[i * 4]) - 128) * 0.37f + float(Data[i * 4 + 1]) / 256.0f;
      std::memcpy(&Data[i * 4], &Value, 4);
    }
  } else if (Format == TextureFormatRGBA16F || Format == TextureFormatRGB16F) {
    for (size_t i = 0; i < Data.size() / 2; ++i) {
      uint16_t Half = uint16_t(Data[i * 2] | (Data[i * 2 + 1] << 8));
      // Forces the exponent into 1..30: 0 becomes 1, 29 becomes 30, 30 becomes 1 and 31 becomes 2.
      // This rules out subnormals, infinity and NaN. The mask 0x83FF keeps the sign and mantissa.
      const uint16_t Exponent = uint16_t(1 + ((Half >> 10) & 31) % 30);
      Half = uint16_t((Half & 0x83FF) | (Exponent << 10));
      std::memcpy(&Data[i * 2], &Half, 2);
    }
  }
  return Data;
}

// The RGBA values a pixel of the format stands for, decoded on the CPU from
// the documented layouts.
void DecodePixel(int32_t Format, const uint8_t* p, float (&Out)[4]) {
  // The first two bytes as a little-endian 16-bit word, which the packed formats are decoded from.
  const uint16_t Word = uint16_t(p[0] | (p[1] << 8));
  auto F = [p](int i) {
    float Value;
    std::memcpy(&Value, p + i * 4, 4);
    return Value;
  };
  auto H = [p](int i) { return HalfToFloat(uint16_t(p[i * 2] | (p[i * 2 + 1] << 8))); };
  switch (Format) {
    case TextureFormatRGBA8:
      for (int c = 0; c < 4; ++c) Out[c] = p[c] / 255.0f;
      break;
    case TextureFormatRGBA5551:
      // 5551: red in the top five bits, then green, then blue, with alpha in the lowest bit. For
      // example, 0xF801 gives red 1, green 0, blue 0, alpha 1.
      Out[0] = ((Word >> 11) & 31) / 31.0f, Out[1] = ((Word >> 6) & 31) / 31.0f, Out[2] = ((Word >> 1) & 31) / 31.0f;
      Out[3] = float(Word & 1);
      break;
    case TextureFormatRGBA4444:
      // 4444: channel c sits at bits 12-4c, so red is the top nibble and alpha the lowest.
      for (int c = 0; c < 4; ++c) Out[c] = ((Word >> (12 - 4 * c)) & 15) / 15.0f;
      break;
    case TextureFormatRGB8:
      for (int c = 0; c < 3; ++c) Out[c] = p[c] / 255.0f;
      Out[3] = 1.0f;
      break;
    case TextureFormatRGB565:
      // 565: five bits of red, six of green, five of blue, and no alpha, so alpha is 1.
      Out[0] = (Word >> 11) / 31.0f, Out[1] = ((Word >> 5) & 63) / 63.0f, Out[2] = (Word & 31) / 31.0f, Out[3] = 1.0f;
      break;
    case TextureFormatRGBA32F:
      for (int c = 0; c < 4; ++c) Out[c] = F(c);
      break;
    case TextureFormatRGB32F:
      for (int c = 0; c < 3; ++c) Out[c] = F(c);
      Out[3] = 1.0f;
      break;
    case TextureFormatRGBA16F:
      for (int c = 0; c < 4; ++c) Out[c] = H(c);
      break;
    case TextureFormatRGB16F:
      for (int c = 0; c < 3; ++c) Out[c] = H(c);
      Out[3] = 1.0f;
      break;
  }
}

struct TFormatCase {
  int32_t Format;
  int32_t BytesPerPixel;
  GLenum PixelFormat, PixelType;
  GLint SizedInternalFormat;  // 0: GL chooses for an unsized one
  bool DecodedAsRGBA;         // also compared as RGBA floats with the CPU decode
};

// The alpha and luminance formats are checked only by the byte round trip, not against the RGBA
// decode.
const TFormatCase FormatCases[] = {
    {TextureFormatRGBA8, 4, GL_RGBA, GL_UNSIGNED_BYTE, 0, true},
    {TextureFormatRGBA5551, 2, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 0, true},
    {TextureFormatRGBA4444, 2, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 0, true},
    {TextureFormatRGB8, 3, GL_RGB, GL_UNSIGNED_BYTE, 0, true},
    {TextureFormatRGB565, 2, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0, true},
    {TextureFormatAlpha8, 1, GL_ALPHA, GL_UNSIGNED_BYTE, 0, false},
    {TextureFormatLuminance8, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE, 0, false},
    {TextureFormatLuminanceAlpha8, 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 0, false},
    {TextureFormatRGBA32F, 16, GL_RGBA, GL_FLOAT, GL_RGBA32F, true},
    {TextureFormatRGB32F, 12, GL_RGB, GL_FLOAT, GL_RGB32F, true},
    {TextureFormatRGBA16F, 8, GL_RGBA, GL_HALF_FLOAT, GL_RGBA16F, true},
    {TextureFormatRGB16F, 6, GL_RGB, GL_HALF_FLOAT, GL_RGB16F, true},
};

TEST(Texture, EveryPixelFormatReadsBackAsItsSource) {
  // 5 x 3: rows of odd byte lengths, which only tight unpacking keeps apart.
  const int32_t Width = 5, Height = 3;
  for (const TFormatCase& Case : FormatCases) {
    SCOPED_TRACE("format " + std::to_string(Case.Format));
    const Bytes Source = FormatSource(Case.Format, Width * Height, size_t(Case.BytesPerPixel));
    // OwnsData true takes the malloc copy. There are no mipmaps, and it is not a pixel source, so
    // Upload makes a real GL texture.
    TTexture2D Texture(MallocCopy(Source), Width, Height, Case.Format, true, false, false, GL_NEAREST, GL_NEAREST,
                       GL_REPEAT, GL_REPEAT);
    EXPECT_EQ(Case.BytesPerPixel, Texture.BytesPerPixel);
    Texture.Upload();
    ASSERT_TRUE(Texture.IsUploaded());
    ASSERT_TRUE(IsTextureName(Texture.Handle));
    // Read back in the same client format and type it was given in, so the bytes must be
    // identical.
    EXPECT_EQ(Source, ReadLevel(GL_TEXTURE_2D, Texture.Handle, GL_TEXTURE_2D, 0, Case.PixelFormat, Case.PixelType,
                                Source.size()));
    if (Case.SizedInternalFormat != 0) {
      // For the float formats, checks that GL kept the requested sized internal format.
      EXPECT_EQ(Case.SizedInternalFormat, LevelSize(Texture.Handle, 0, GL_TEXTURE_INTERNAL_FORMAT));
    }
    if (Case.DecodedAsRGBA) {
      // The same texels as floats: this is where a wrong pixel type or
      // channel order shows, which the round trip above would hide.
      std::vector<float> Read(size_t(Width * Height) * 4);
      glBindTexture(GL_TEXTURE_2D, Texture.Handle);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, Read.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      // Float and half texels must match exactly. Normalised formats may be off by at most half an
      // 8-bit step, about 0.00196, plus a small epsilon.
      const bool Exact = Case.PixelType == GL_FLOAT || Case.PixelType == GL_HALF_FLOAT;
      for (int i = 0; i < Width * Height; ++i) {
        float Expected[4];
        DecodePixel(Case.Format, &Source[size_t(i) * size_t(Case.BytesPerPixel)], Expected);
        for (int c = 0; c < 4; ++c)
          EXPECT_NEAR(Expected[c], Read[size_t(i) * 4 + size_t(c)], Exact ? 0.0f : 0.5f / 255.0f + 1e-5f)
              << "pixel " << i << " channel " << c;
      }
    }
    // The inverse sizes are 1/5 and 1/3, and a 2D texture keeps InvDepth at 0.
    EXPECT_FLOAT_EQ(1.0f / 5.0f, Texture.InvWidth);
    EXPECT_FLOAT_EQ(1.0f / 3.0f, Texture.InvHeight);
    EXPECT_EQ(0.0f, Texture.InvDepth);
  }
}

TEST(Texture, ThreeDimensionalTexturesKeepEverySliceAndTheirWrapR) {
  // A 4x3x2 RGBA8 volume, with every slice checked in one read.
  const Bytes Source = TestBytes(4 * 3 * 2 * 4, 5);
  TTexture3D Texture(MallocCopy(Source), 4, 3, 2, TextureFormatRGBA8, true, false, false, GL_LINEAR, GL_LINEAR,
                     GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT);
  Texture.Upload();
  ASSERT_TRUE(Texture.IsUploaded());
  EXPECT_EQ(Source, ReadLevel(GL_TEXTURE_3D, Texture.Handle, GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                              Source.size()));
  GLint WrapR = 0;
  glBindTexture(GL_TEXTURE_3D, Texture.Handle);
  glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, &WrapR);
  glBindTexture(GL_TEXTURE_3D, 0);
  EXPECT_EQ(GL_MIRRORED_REPEAT, WrapR);
  // The depth of 2 gives 0.5 and the width of 4 gives 0.25.
  EXPECT_FLOAT_EQ(0.5f, Texture.InvDepth);
  EXPECT_FLOAT_EQ(0.25f, Texture.InvWidth);
}

TEST(Texture, A256SquareMipmapChainEqualsTheCPUBoxFilter) {
  const Bytes Source = TestBytes(256 * 256 * 4, 42);
  TTexture2D Texture(MallocCopy(Source), 256, 256, TextureFormatRGBA8, true, true, false, GL_LINEAR_MIPMAP_LINEAR,
                     GL_LINEAR, GL_REPEAT, GL_REPEAT);
  Texture.Upload();
  ASSERT_TRUE(Texture.IsUploaded());
  Bytes Expected = Source;
  uint32_t Size = 256;
  // A 256 square halves down to 1x1 over levels 0 to 8, nine levels in all.
  for (GLint Level = 0; Level <= 8; ++Level) {
    SCOPED_TRACE("level " + std::to_string(Level));
    ASSERT_EQ(GLint(Size), LevelSize(Texture.Handle, Level, GL_TEXTURE_WIDTH));
    // Compared with == under EXPECT_TRUE, so a failure does not print the whole level.
    EXPECT_TRUE(Expected == ReadRGBA(Texture, Level));
    Bytes Next(size_t(Size / 2) * size_t(Size / 2) * 4);
    // The CPU box filter halves both sides, giving the expected next level.
    Downsample2x2(Expected.data(), Size, Size, Next.data());
    Expected = std::move(Next);
    Size /= 2;
  }
  EXPECT_EQ(0, LevelSize(Texture.Handle, 9, GL_TEXTURE_WIDTH)) << "nothing below 1x1";
}

TEST(Texture, NonSquareMipmapChainsRunDownToOnePixel) {
  const struct {
    int32_t Width, Height;
  } Cases[] = {{256, 64}, {8, 32}, {2, 4}, {4, 2}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Width) + "x" + std::to_string(Case.Height));
    const Bytes Source = TestBytes(size_t(Case.Width) * size_t(Case.Height) * 4, uint32_t(Case.Width + Case.Height));
    TTexture2D Texture(MallocCopy(Source), Case.Width, Case.Height, TextureFormatRGBA8, true, true, false,
                       GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT);
    Texture.Upload();
    Bytes Previous = ReadRGBA(Texture, 0);
    ASSERT_EQ(Source, Previous);
    int32_t W = Case.Width, H = Case.Height;
    Bytes BoxLevel = Source;
    GLint Level = 0;
    while (W > 1 || H > 1) {
      ++Level;
      SCOPED_TRACE("level " + std::to_string(Level));
      // The shorter side stops at one pixel. For example, 256x64 runs 128x32 … 4x1, then 2x1, then
      // 1x1: eight levels.
      const int32_t NextW = std::max(W / 2, 1), NextH = std::max(H / 2, 1);
      ASSERT_EQ(NextW, LevelSize(Texture.Handle, Level, GL_TEXTURE_WIDTH));
      ASSERT_EQ(NextH, LevelSize(Texture.Handle, Level, GL_TEXTURE_HEIGHT));
      const Bytes Read = ReadRGBA(Texture, Level);
      // The 2x2 box filter applies only while both sides are at least two pixels.
      if (W >= 2 && H >= 2) {
        Bytes Next(size_t(NextW) * size_t(NextH) * 4);
        Downsample2x2(BoxLevel.data(), uint32_t(W), uint32_t(H), Next.data());
        EXPECT_TRUE(Next == Read) << "while both sides halve, the box filter's own chain";
        BoxLevel = Next;
      } else {
        // Along the one remaining side: each pixel is the mean of its two
        // parents, the carried rounding keeping it within one step.
        for (size_t i = 0; i < Read.size(); ++i) {
          const size_t Pixel = i / 4, Channel = i % 4;
          // With one side left, pixel k's parents are pixels 2k and 2k+1, at byte offsets 8k and
          // 8k+4. This holds for a single row and for a single column alike. For example, in 4x1
          // to 2x1, pixel 1 averages bytes 8 to 11 and 12 to 15.
          const double Mean = (Previous[Pixel * 8 + Channel] + Previous[Pixel * 8 + 4 + Channel]) / 2.0;
          EXPECT_NEAR(Mean, Read[i], 1.0) << "byte " << i;
        }
        BoxLevel = Read;
      }
      Previous = Read;
      W = NextW;
      H = NextH;
    }
    // The level after the 1x1 one must not exist.
    EXPECT_EQ(0, LevelSize(Texture.Handle, Level + 1, GL_TEXTURE_WIDTH));
  }
}

// Draws the whole texture, shrunk to a 4 x 4 target, with the fixed-function
// pipeline and returns the target's pixels.
Bytes DrawMinified(GLuint Texture) {
  GLuint Target = 0, FrameBuffer = 0;
  glGenTextures(1, &Target);
  glBindTexture(GL_TEXTURE_2D, Target);
  // A 4x4 RGBA8 render target with no initial pixels.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &FrameBuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Target, 0);
  EXPECT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
  glViewport(0, 0, 4, 4);
  // Cleared to blue, so a pixel the quad missed differs from both black and the texture's colour.
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, Texture);
  // GL_REPLACE makes each fragment exactly the texel, with no vertex colour mixed in.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  // The fixed-function pipeline skips an incomplete texture and keeps the
  // vertex colour, so black is what an incomplete texture shows here too.
  glColor4ub(0, 0, 0, 255);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex2f(-1, -1);
  glTexCoord2f(1, 0), glVertex2f(1, -1);
  glTexCoord2f(1, 1), glVertex2f(1, 1);
  glTexCoord2f(0, 1), glVertex2f(-1, 1);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  Bytes Pixels(4 * 4 * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Framebuffer and target are deleted, so no state leaks into the next test.
  glDeleteFramebuffers(1, &FrameBuffer);
  glDeleteTextures(1, &Target);
  return Pixels;
}

TEST(Texture, ANonSquareMipmappedTextureSamplesItsColourWhenShrunk) {
  // Every pixel has one colour, so every mipmap level and filter yields that same colour, and the
  // expected 4x4 result is uniform.
  const uint8_t Colour[4] = {200, 100, 50, 255};
  Bytes Source(256 * 64 * 4);
  for (size_t i = 0; i < Source.size(); ++i) Source[i] = Colour[i % 4];
  Bytes Uniform(16 * 4);
  for (size_t i = 0; i < Uniform.size(); ++i) Uniform[i] = Colour[i % 4];

  // The control: a chain that stops where the shorter side reaches one pixel
  // leaves the texture incomplete, and it samples black.
  GLuint Truncated = 0;
  glGenTextures(1, &Truncated);
  glBindTexture(GL_TEXTURE_2D, Truncated);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  // The loop runs while H >= 1, so the levels go from 256x64 to 4x1 (levels 0 to 6). The 2x1 and
  // 1x1 levels are missing. Every level reads its prefix of the full source buffer.
  for (GLint Level = 0, W = 256, H = 64; H >= 1; ++Level, W /= 2, H /= 2)
    glTexImage2D(GL_TEXTURE_2D, Level, GL_RGBA, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, Source.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const Bytes Black = DrawMinified(Truncated);
  glDeleteTextures(1, &Truncated);
  for (size_t i = 0; i < Black.size(); i += 4)
    ASSERT_EQ(0, Black[i] | Black[i + 1] | Black[i + 2]) << "the control did not sample black";

  // TTexture2D runs its chain down to 1x1, so the texture is complete and samples the colour.
  TTexture2D Texture(MallocCopy(Source), 256, 64, TextureFormatRGBA8, true, true, false, GL_LINEAR_MIPMAP_LINEAR,
                     GL_LINEAR, GL_REPEAT, GL_REPEAT);
  Texture.Upload();
  EXPECT_EQ(Uniform, DrawMinified(Texture.Handle));
}

TEST(Texture, OtherMipmappedTexturesGetGLsChain) {
  const struct {
    int32_t Width, Height, Format, LastLevel;
  } Cases[] = {{100, 100, TextureFormatRGBA8, 6}, {1, 256, TextureFormatRGBA8, 8}, {64, 64, TextureFormatRGB8, 6}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Width) + "x" + std::to_string(Case.Height));
    const size_t Size = size_t(Case.Width) * size_t(Case.Height) * (Case.Format == TextureFormatRGB8 ? 3 : 4);
    TTexture2D Texture(MallocCopy(TestBytes(Size, 3)), Case.Width, Case.Height, Case.Format, true, true, false,
                       GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT);
    Texture.Upload();
    EXPECT_EQ(1, LevelSize(Texture.Handle, Case.LastLevel, GL_TEXTURE_WIDTH));
    EXPECT_EQ(1, LevelSize(Texture.Handle, Case.LastLevel, GL_TEXTURE_HEIGHT));
  }
}

TEST(Texture, UploadHappensOnceUntilReloadAndNeverAtCountZero) {
  Bytes Source = TestBytes(2 * 2 * 4, 8);
  // OwnsData false: the vector keeps the buffer, and the texture reads it in place. A standalone
  // texture starts with counting off (-1).
  TTexture2D Texture(Source.data(), 2, 2, TextureFormatRGBA8, false, false, false, GL_NEAREST, GL_NEAREST, GL_REPEAT,
                     GL_REPEAT);
  EXPECT_EQ(-1, Texture.ReferenceCount);
  Texture.Upload();
  const GLuint First = Texture.Handle;
  ASSERT_TRUE(IsTextureName(First));
  // The owner writes into its buffer: a plain Upload leaves the GL texture
  // alone, Reload takes the new pixels.
  Source[0] ^= 0xFF;
  Texture.Upload();
  EXPECT_EQ(First, Texture.Handle);
  EXPECT_NE(Source, ReadRGBA(Texture));
  Texture.Reload();
  EXPECT_EQ(Source, ReadRGBA(Texture));
  EXPECT_FALSE(Texture.Dirty);

  // Unload deletes the GL texture and zeroes Handle.
  Texture.Unload();
  EXPECT_FALSE(Texture.IsUploaded());
  EXPECT_EQ(0u, Texture.Handle);
  // At count 0 the texture is treated as held only by a cache, so Upload does nothing.
  Texture.ResetReferenceCount();
  Texture.Upload();
  EXPECT_FALSE(Texture.IsUploaded()) << "count 0: held only by a cache";
  EXPECT_EQ(0u, Texture.Handle);
  // AcquireAndUpload raises the count from 0 to 1 and uploads.
  Texture.AcquireAndUpload();
  EXPECT_EQ(1, Texture.ReferenceCount);
  ASSERT_TRUE(Texture.IsUploaded());
  const GLuint Second = Texture.Handle;
  EXPECT_TRUE(IsTextureName(Second));
  // Going from 1 to 0 also deletes the GL texture.
  Texture.ReleaseAndUnload();
  EXPECT_EQ(0, Texture.ReferenceCount);
  EXPECT_FALSE(Texture.IsUploaded());
  EXPECT_FALSE(glIsTexture(Second)) << "the last holder's release deletes the GL texture";

  TTexture2D Permanent(Source.data(), 2, 2, TextureFormatRGBA8, false, false, false, GL_NEAREST, GL_NEAREST,
                       GL_REPEAT, GL_REPEAT);
  Permanent.Upload();
  Permanent.ReleaseAndUnload();
  EXPECT_TRUE(Permanent.IsUploaded()) << "counting off: ReleaseAndUnload does nothing";

  // The seventh argument marks a pixel source, which supplies pixels but makes no GL texture.
  TTexture2D Source2D(Source.data(), 2, 2, TextureFormatRGBA8, false, false, true, GL_NEAREST, GL_NEAREST,
                      GL_REPEAT, GL_REPEAT);
  Source2D.Upload();
  EXPECT_FALSE(Source2D.IsUploaded()) << "a pixel source makes no GL texture";
  EXPECT_EQ(0u, Source2D.Handle);
}

// Six faces of one colour each, two of them RGB8.
struct TCubeFaces {
  // The pixels of each face are kept, to compare with what the cube map reads back.
  std::vector<Bytes> Pixels;
  TTexture* Faces[6];
  TCubeFaces() {
    for (int i = 0; i < 6; ++i) {
      // Faces 2 and 5 (i % 3 == 2) are RGB8, and the others are RGBA8.
      const int32_t Format = i % 3 == 2 ? TextureFormatRGB8 : TextureFormatRGBA8;
      Pixels.push_back(TestBytes(4 * 4 * (Format == TextureFormatRGB8 ? 3 : 4), uint32_t(100 + i)));
      // Each face is a pixel source that owns a malloc copy. The struct never frees the faces: a
      // cube map that owns them or the test does.
      Faces[i] = new TTexture2D(MallocCopy(Pixels.back()), 4, 4, Format, true, false, true, GL_LINEAR, GL_LINEAR,
                                GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    }
  }
};

Bytes ReadFace(const TTexture& Cube, int Face, size_t Size) {
  // The face's format is told from its size: 48 bytes is 4x4 RGB, anything else is read as RGBA.
  return ReadLevel(GL_TEXTURE_CUBE_MAP, Cube.Handle, GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(Face), 0,
                   Size == 4 * 4 * 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, Size);
}

TEST(Texture, CubeMapsTakeEachFaceFromItsTextureInOrder) {
  TCubeFaces Source;
  TTextureCubeMap Cube(Source.Faces[0], Source.Faces[1], Source.Faces[2], Source.Faces[3], Source.Faces[4],
                       Source.Faces[5], true, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE,
                       GL_CLAMP_TO_EDGE);
  Cube.Upload();
  ASSERT_TRUE(Cube.IsUploaded());
  ASSERT_TRUE(IsTextureName(Cube.Handle));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Source.Pixels[i], ReadFace(Cube, i, Source.Pixels[i].size())) << "face " << i;
  GLint MaxLevel = -1;
  glBindTexture(GL_TEXTURE_CUBE_MAP, Cube.Handle);
  glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, &MaxLevel);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  // Only level 0 is declared on the cube map.
  EXPECT_EQ(0, MaxLevel);
}

TEST(Texture, ACubeMapWithAMissingFaceMakesNoTexture) {
  TCubeFaces Source;
  TTextureCubeMap Cube(Source.Faces[0], Source.Faces[1], nullptr, Source.Faces[3], Source.Faces[4], Source.Faces[5],
                       false, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  // With a face missing, Reload creates nothing, yet it still clears Dirty.
  Cube.Reload();
  EXPECT_FALSE(Cube.IsUploaded());
  EXPECT_EQ(0u, Cube.Handle);
  EXPECT_FALSE(Cube.Dirty);
  // The cube map does not own its faces, so they are deleted here.
  for (TTexture* Face : Source.Faces) delete Face;
}

// ---------------------------------------------------------------------------
// Image textures

struct TImageCase {
  const char* Name;
  bool Translucent;
  bool Reduce16Bit;
  int32_t Format;
  GLenum PixelFormat, PixelType;
};

// The format is chosen at upload from the decoded pixels. Any alpha below 255 gives RGBA,
// otherwise RGB, and Reduce16Bit picks 4444 or 565 instead.
TEST(TextureImage, DecodesAtUploadIntoTheFormatItsPixelsNeed) {
  const TImageCase Cases[] = {
      {"opaque", false, false, TextureFormatRGB8, GL_RGB, GL_UNSIGNED_BYTE},
      {"translucent", true, false, TextureFormatRGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
      {"opaque 16-bit", false, true, TextureFormatRGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
      {"translucent 16-bit", true, true, TextureFormatRGBA4444, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
  };
  const int32_t Width = 7, Height = 5;
  for (const TImageCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Bytes RGBA = OpaqueTestPixels(Width, Height, 77);
    // Lowering the alpha of pixel 12 to 254 is enough to make the image translucent.
    if (Case.Translucent) RGBA[4 * 12 + 3] = 254;  // one pixel is enough
    TMemoryStream Stream(MakeTGA(Width, Height, RGBA));
    TTextureImage Texture(&Stream, false, Case.Reduce16Bit, false, false, false, GL_NEAREST, GL_NEAREST, GL_REPEAT,
                          GL_REPEAT);
    Texture.Upload();
    ASSERT_TRUE(Texture.IsUploaded());
    EXPECT_EQ(Case.Format, Texture.Format);
    EXPECT_EQ(nullptr, Texture.Pixels) << "the decoded pixels go after the upload";
    Bytes Expected;
    if (Case.Reduce16Bit) {
      int32_t Format = 0;
      TImageBuffer Copy = AllocateImageBuffer(RGBA.size());
      std::memcpy(Copy.get(), RGBA.data(), RGBA.size());
      // The expected 16-bit bytes come from ConvertTo16Bit on the same pixels with dithering off.
      TImageBuffer Reduced = ConvertTo16Bit(std::move(Copy), Width, Height, false, Format);
      Expected.assign(Reduced.get(), Reduced.get() + Width * Height * 2);
    } else if (Case.Translucent) {
      Expected = RGBA;
    } else {
      // For RGB8, three bytes are copied from each pixel and its alpha byte is dropped.
      for (size_t i = 0; i < RGBA.size(); i += 4) Expected.insert(Expected.end(), &RGBA[i], &RGBA[i + 3]);
    }
    EXPECT_EQ(Expected, ReadLevel(GL_TEXTURE_2D, Texture.Handle, GL_TEXTURE_2D, 0, Case.PixelFormat, Case.PixelType,
                                  Expected.size()));
  }
}

TEST(TextureImage, ACacheTextureAtCountZeroStaysUnuploadedUntilItIsHeld) {
  TTextureCache Cache;
  const Bytes RGBA = TestBytes(8 * 4 * 4, 31);
  // FreeStream is true, so the cache deletes the stream. Reduce16Bit and Dither are false,
  // GenerateMipmaps is true and PixelSourceOnly is false.
  TTextureImage* Texture = Cache.GetImage("a.png", new TMemoryStream(MakePNG(8, 4, RGBA)), true, false, false, true,
                                          false, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT);
  Texture->Upload();
  EXPECT_FALSE(Texture->IsUploaded()) << "only the cache holds it";
  EXPECT_EQ(0u, Texture->Handle);
  EXPECT_EQ(nullptr, Texture->Pixels) << "nothing decoded";
  // UploadAll respects count 0 just as Upload does.
  Graphics->UploadAll();
  EXPECT_FALSE(Texture->IsUploaded());

  // The first holder counts itself and uploads: a real GL texture.
  Texture->AddReference();
  Texture->Upload();
  ASSERT_TRUE(Texture->IsUploaded());
  ASSERT_TRUE(IsTextureName(Texture->Handle));
  EXPECT_EQ(RGBA, ReadRGBA(*Texture));
  // Level 1 of the 8x4 image is 4 wide, which shows the mipmaps were built.
  EXPECT_EQ(4, LevelSize(Texture->Handle, 1, GL_TEXTURE_WIDTH)) << "with its mipmaps";

  // The last holder leaves: the GL texture goes, the object stays cached and
  // comes back on the next acquisition.
  const GLuint Old = Texture->Handle;
  Texture->ReleaseAndUnload();
  EXPECT_FALSE(Texture->IsUploaded());
  EXPECT_FALSE(glIsTexture(Old));
  Texture->AcquireAndUpload();
  ASSERT_TRUE(Texture->IsUploaded());
  EXPECT_EQ(RGBA, ReadRGBA(*Texture));
}

TEST(TextureImage, AFileThatFailsToDecodeIsLoggedAndNotUploaded) {
  TRecordingApplication App;
  // Errors are logged through the global Application, which is replaced here by a recorder and
  // restored at the end.
  Application = &App;
  TMemoryStream Stream(MakeCorruptPNG(4, 4));
  TTextureImage Texture(&Stream, false, false, false, false, false, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT);
  Texture.Upload();
  EXPECT_FALSE(Texture.IsUploaded());
  EXPECT_EQ(0u, Texture.Handle);
  EXPECT_EQ(std::vector<std::string>{"Texture: Can't load image"}, App.Errors);
  Texture.Upload();
  // A failed decode does not mark the texture uploaded, so each Upload tries again and logs again.
  EXPECT_EQ(2u, App.Errors.size()) << "not marked uploaded, so the next upload tries again";
  Application = nullptr;
}

TEST(TextureImage, ReloadDecodesTheFileAgain) {
  const Bytes RGBA = TestBytes(3 * 3 * 4, 55);
  TMemoryStream Stream(MakeTGA(3, 3, RGBA));
  TTextureImage Texture(&Stream, false, false, false, false, false, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_REPEAT);
  Texture.Upload();
  // The decoded pixels are dropped after an upload, so Reload must decode the file again.
  Texture.Reload();
  ASSERT_TRUE(Texture.IsUploaded());
  EXPECT_EQ(RGBA, ReadRGBA(Texture));
}

// ---------------------------------------------------------------------------
// The graphics service

TEST(Texture, UnloadAllThenUploadAllGivesIdenticalPixels) {
  const Bytes Square = TestBytes(16 * 16 * 4, 1);
  TTexture2D Mipmapped(MallocCopy(Square), 16, 16, TextureFormatRGBA8, true, true, false, GL_LINEAR_MIPMAP_LINEAR,
                       GL_LINEAR, GL_REPEAT, GL_REPEAT);
  const Bytes Rgb = TestBytes(5 * 3 * 3, 2);
  TTexture2D Plain(MallocCopy(Rgb), 5, 3, TextureFormatRGB8, true, false, false, GL_NEAREST, GL_NEAREST, GL_REPEAT,
                   GL_REPEAT);
  const Bytes Volume = TestBytes(2 * 2 * 2 * 4, 3);
  TTexture3D Grid(MallocCopy(Volume), 2, 2, 2, TextureFormatRGBA8, true, false, false, GL_LINEAR, GL_LINEAR,
                  GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  const Bytes Picture = TestBytes(6 * 2 * 4, 4);
  TMemoryStream Stream(MakePNG(6, 2, Picture));
  TTextureImage Image(&Stream, false, false, false, false, false, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_REPEAT);
  // A sky: image faces that only supply pixels to their cube map.
  std::vector<Bytes> FacePixels;
  TTexture* Faces[6];
  for (int i = 0; i < 6; ++i) {
    FacePixels.push_back(TestBytes(2 * 2 * 4, uint32_t(20 + i)));
    TMemoryStream FaceStream(MakeTGA(2, 2, FacePixels.back()));
    // Pixel-source-only image faces that feed the cube map and make no GL textures of their own.
    // Their streams are read during construction, before each one goes out of scope.
    Faces[i] = new TTextureImage(&FaceStream, false, false, false, false, true, GL_LINEAR, GL_LINEAR,
                                 GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  }
  TTextureCubeMap Sky(Faces[0], Faces[1], Faces[2], Faces[3], Faces[4], Faces[5], true, false, GL_LINEAR, GL_LINEAR,
                      GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  TTexture* All[] = {&Mipmapped, &Plain, &Grid, &Image, &Sky};

  // Indices 0 to 4 are Mipmapped's levels from 16 down to 1, 5 is Plain, 6 is Grid, 7 is Image,
  // and 8 to 13 are Sky's faces.
  auto Snapshot = [&] {
    std::vector<Bytes> Shot;
    for (GLint Level = 0; Level <= 4; ++Level) Shot.push_back(ReadRGBA(Mipmapped, Level));
    Shot.push_back(ReadLevel(GL_TEXTURE_2D, Plain.Handle, GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, Rgb.size()));
    Shot.push_back(ReadLevel(GL_TEXTURE_3D, Grid.Handle, GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, Volume.size()));
    Shot.push_back(ReadRGBA(Image));
    for (int i = 0; i < 6; ++i) Shot.push_back(ReadFace(Sky, i, 2 * 2 * 4));
    return Shot;
  };

  // No Upload call is made here: UploadAll reaches every texture through the service's
  // registration list.
  Graphics->UploadAll();
  for (TTexture* Texture : All) ASSERT_TRUE(Texture->IsUploaded());
  const std::vector<Bytes> Before = Snapshot();
  EXPECT_EQ(Square, Before[0]);
  EXPECT_EQ(Rgb, Before[5]);
  EXPECT_EQ(Volume, Before[6]);
  EXPECT_EQ(Picture, Before[7]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(FacePixels[i], Before[8 + size_t(i)]) << "face " << i;

  // UnloadAll deletes every GL texture and zeroes each Handle, while each object keeps what it
  // needs to upload again.
  Graphics->UnloadAll();
  for (TTexture* Texture : All) {
    EXPECT_FALSE(Texture->IsUploaded());
    EXPECT_EQ(0u, Texture->Handle);
  }
  Graphics->UploadAll();
  for (TTexture* Texture : All) ASSERT_TRUE(Texture->IsUploaded());
  // Re-uploading must reproduce every level, slice and face byte for byte.
  EXPECT_EQ(Before, Snapshot());
}

} // namespace
