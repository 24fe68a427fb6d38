/*
 * Turns pixel data held in memory into GL 2D, 3D and cube-map textures and tracks when each has a
 * GL name. A format number picks its byte size and GL formats from one table, and an unknown
 * number leaves a 2D or 3D texture without a name. Upload runs only while the reference count is
 * above zero, so AcquireAndUpload counts first and ReleaseAndUnload deletes the name when the
 * count drops back to zero. A cube map uploads its six face textures, copies their Pixels into its
 * own faces, then unloads the faces' GL names. RGBA8 textures with power-of-two sides get a
 * box-filtered mipmap chain computed here; any other texture that asks for mipmaps uses
 * glGenerateMipmap.
 */
#include "graphics/BrixTexture.h"

#include <cstdlib>
#include <vector>

#include "framework/OpenGLBinding.h"
#include "graphics/BrixImage.h"

namespace {

// Indexed by format number: bytes per pixel, internal format, then the format and type given to
// glTexImage. The float formats use sized internal formats; the others pass the unsized format for
// both.
const TTextureFormatInfo FormatTable[TextureFormatCount] = {
    {4, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE},
    {2, GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1},
    {2, GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    {3, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE},
    {2, GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {1, GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE},
    {1, GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {2, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {16, GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {12, GL_RGB32F, GL_RGB, GL_FLOAT},
    {8, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {6, GL_RGB16F, GL_RGB, GL_HALF_FLOAT},
};

// Value & (Value - 1) clears the lowest set bit, so only a single bit gives zero: 8 & 7 = 0, but
// 12 & 11 = 8. The Value > 0 test turns away 0 and negatives.
bool IsPowerOfTwo(int32_t Value) { return Value > 0 && (Value & (Value - 1)) == 0; }

const GLenum CubeMapFaceTargets[6] = {
    GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
    GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
};

} // namespace

// A null result means an unknown format: SetFormat then sets BytesPerPixel to 0, Upload leaves a
// 2D or 3D texture without a name, and a cube map skips that face.
const TTextureFormatInfo* TextureFormatInfo(int32_t Format) {
  if (Format < 0 || Format >= TextureFormatCount) return nullptr;
  return &FormatTable[Format];
}

// Averages adjacent pairs of RGBA8 pixels. Each channel's odd bit is carried into the next pair,
// so rounding does not always go down: 3 + 4 = 7 gives 3 with carry 1, then 3 + 4 + 1 = 8 gives 4.
// With an odd Count the last pixel is left out.
void DownsampleLine2x1(const uint8_t* Source, uint32_t Count, uint8_t* Destination) {
  uint32_t Carry[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < Count / 2; ++i, Source += 8, Destination += 4) {
    for (int c = 0; c < 4; ++c) {
      const uint32_t Sum = Source[c] + Source[4 + c] + Carry[c];
      Destination[c] = uint8_t(Sum >> 1);
      Carry[c] = Sum & 1;
    }
  }
}

// ---------------------------------------------------------------------------
// TTexture

TTexture::~TTexture() {
  // Runs before the Pixels buffer is freed, so the GL name is deleted first; Pixels is released
  // with std::free, and faces are deleted only when OwnsData is set.
  TTexture::Unload();
  if (OwnsData) {
    std::free(Pixels);
    Pixels = nullptr;
    for (TTexture*& Face : Faces) {
      delete Face;
      Face = nullptr;
    }
  }
}

void TTexture::SetFormat(int32_t NewFormat) {
  Format = NewFormat;
  const TTextureFormatInfo* Info = TextureFormatInfo(NewFormat);
  BytesPerPixel = Info ? Info->BytesPerPixel : 0;
}

// No-op while unreferenced, for a pixel-source-only texture, or when already uploaded and not
// dirty. Dirty is cleared even when an unknown format leaves the texture without a name.
void TTexture::Upload() {
  if (ReferenceCount == 0 || PixelSourceOnly) return;
  if (Uploaded && !Dirty) return;
  Unload();
  switch (Kind) {
    case TextureKind2D:
      if (TextureFormatInfo(Format)) {
        UploadLevels2D();
        Uploaded = true;
      }
      break;
    case TextureKind3D:
      if (TextureFormatInfo(Format)) {
        Upload3D();
        Uploaded = true;
      }
      break;
    case TextureKindCubeMap:
      // Sets Uploaded itself, and leaves it false when a face is missing.
      UploadCubeMap();
      break;
    default:
      break;
  }
  Dirty = false;
}

void TTexture::Upload2D() {
  if (ReferenceCount == 0 || PixelSourceOnly) return;
  if (Uploaded && !Dirty) return;
  if (!TextureFormatInfo(Format)) return;
  // Called in place of Upload, so there is no Unload before it: a name left
  // from an earlier upload goes here instead of leaking.
  if (Handle != 0) glDeleteTextures(1, &Handle);
  Handle = 0;
  UploadLevels2D();
  Uploaded = true;
  Dirty = false;
}

// Creates the 2D texture with level 0 from Pixels and, when asked for, its
// mipmap chain.
void TTexture::UploadLevels2D() {
  // Both callers check the format first, so Info is never null here.
  const TTextureFormatInfo& Info = *TextureFormatInfo(Format);
  InvWidth = 1.0f / float(Width);
  InvHeight = 1.0f / float(Height);
  InvDepth = 0.0f;
  glGenTextures(1, &Handle);
  glBindTexture(GL_TEXTURE_2D, Handle);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, MinFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, MagFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, WrapS);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WrapT);
  // Rows are tightly packed: a 5-pixel RGB8 row is 15 bytes, which the default alignment of 4
  // would read as 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, Info.InternalFormat, Width, Height, 0, Info.PixelFormat, Info.PixelType, Pixels);
  if (GenerateMipmaps) {
    // Pixels is read directly, and power-of-two sides make every halving exact. Any other texture
    // gets glGenerateMipmap.
    if (Format == TextureFormatRGBA8 && Pixels && IsPowerOfTwo(Width) && IsPowerOfTwo(Height) && Width >= 2 &&
        Height >= 2) {
      // The box filter with carried rounding, through two scratch buffers
      // that alternate as source and destination. Level 0 is read straight
      // from Pixels, so each buffer needs only level 1's size. Once the
      // shorter side is one pixel the chain goes on along the longer side
      // down to 1x1: a chain that stops early leaves the texture incomplete,
      // and an incomplete texture samples black.
      uint32_t LevelWidth = uint32_t(Width), LevelHeight = uint32_t(Height);
      // Level 1's size is the largest that is ever written: for 256x64 that is 128 * 32 * 4 =
      // 16384 bytes.
      const size_t ScratchSize = size_t(LevelWidth / 2) * size_t(LevelHeight / 2) * 4;
      std::vector<uint8_t> ScratchA(ScratchSize), ScratchB(ScratchSize);
      const uint8_t* Source = Pixels;
      uint8_t* Destination = ScratchA.data();
      GLint Level = 0;
      // For 8x2, the 2x2 filter gives 4x1 as level 1, then the line filter gives 2x1 and 1x1 as
      // levels 2 and 3.
      while (LevelWidth >= 2 || LevelHeight >= 2) {
        if (LevelWidth >= 2 && LevelHeight >= 2) {
          Downsample2x2(Source, LevelWidth, LevelHeight, Destination);
          LevelWidth /= 2;
          LevelHeight /= 2;
        } else {
          // One side is 1 here, so a 1xN column lies in memory as contiguously as a row, and Count
          // covers either.
          DownsampleLine2x1(Source, LevelWidth * LevelHeight, Destination);
          if (LevelWidth >= 2) LevelWidth /= 2;
          else LevelHeight /= 2;
        }
        ++Level;
        glTexImage2D(GL_TEXTURE_2D, Level, Info.InternalFormat, GLsizei(LevelWidth), GLsizei(LevelHeight), 0,
                     Info.PixelFormat, Info.PixelType, Destination);
        Source = Destination;
        // The level just written becomes the next source, and the other buffer becomes the
        // destination.
        Destination = Destination == ScratchA.data() ? ScratchB.data() : ScratchA.data();
      }
    } else {
      glGenerateMipmap(GL_TEXTURE_2D);
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void TTexture::Upload3D() {
  const TTextureFormatInfo& Info = *TextureFormatInfo(Format);
  InvWidth = 1.0f / float(Width);
  InvHeight = 1.0f / float(Height);
  InvDepth = 1.0f / float(Depth);
  glGenTextures(1, &Handle);
  glBindTexture(GL_TEXTURE_3D, Handle);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, MinFilter);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, MagFilter);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, WrapS);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, WrapT);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, WrapR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage3D(GL_TEXTURE_3D, 0, Info.InternalFormat, Width, Height, Depth, 0, Info.PixelFormat, Info.PixelType,
               Pixels);
  if (GenerateMipmaps) glGenerateMipmap(GL_TEXTURE_3D);
  glBindTexture(GL_TEXTURE_3D, 0);
}

void TTexture::UploadCubeMap() {
  for (TTexture* Face : Faces)
    if (!Face) return;
  if (Handle != 0) return;
  // A face that is an image texture decodes its file here.
  for (TTexture* Face : Faces) Face->Upload();
  glGenTextures(1, &Handle);
  glBindTexture(GL_TEXTURE_CUBE_MAP, Handle);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, MinFilter);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, MagFilter);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, WrapS);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, WrapT);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, WrapR);
  // With base and max level both 0, the six base images alone make the cube complete.
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
  // A global enable: it stays on for every cube map drawn afterwards.
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 6; ++i) {
    const TTexture& Face = *Faces[i];
    const TTextureFormatInfo* Info = TextureFormatInfo(Face.Format);
    // A face with an unknown format is skipped, and the cube is left without that face.
    if (!Info) continue;
    glTexImage2D(CubeMapFaceTargets[i], 0, Info->InternalFormat, Face.Width, Face.Height, 0, Info->PixelFormat,
                 Info->PixelType, Face.Pixels);
  }
  if (GenerateMipmaps) glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
  // The faces' own GL names are not needed once their pixels are copied; their Pixels stay.
  for (TTexture* Face : Faces) Face->Unload();
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  Uploaded = true;
}

void TTexture::Unload() {
  // Only a name from an upload is deleted here, and Uploaded is cleared either way.
  if (Uploaded && Handle != 0) {
    glDeleteTextures(1, &Handle);
    Handle = 0;
  }
  Uploaded = false;
}

void TTexture::Reload() {
  // Forces a re-upload, but it is still skipped while unreferenced or pixel-source-only.
  Dirty = true;
  Upload();
}

void TTexture::AddReference() {
  // A negative count stays as it is: AddReference and AcquireAndUpload leave it alone, and
  // ReleaseReference never goes below zero.
  if (ReferenceCount >= 0) ++ReferenceCount;
}

void TTexture::ReleaseReference() {
  if (ReferenceCount > 0) --ReferenceCount;
}

void TTexture::AcquireAndUpload() {
  if (ReferenceCount < 0) return;
  // Counted before Upload, which does nothing at a count of zero.
  ++ReferenceCount;
  Upload();
}

void TTexture::ReleaseAndUnload() {
  if (ReferenceCount <= 0) return;
  // The name is deleted only when the last reference goes.
  if (--ReferenceCount == 0) Unload();
}

// ---------------------------------------------------------------------------
// Constructors

TTexture2D::TTexture2D(uint8_t* Pixels_, int32_t Width_, int32_t Height_, int32_t Format_, bool OwnsData_,
                       bool GenerateMipmaps_, bool PixelSourceOnly_, int32_t MinFilter_, int32_t MagFilter_,
                       int32_t WrapS_, int32_t WrapT_) {
  // Stores settings only and makes no GL call; a 2D texture has depth 0 and WrapR clamp-to-edge.
  Kind = TextureKind2D;
  Pixels = Pixels_;
  Width = Width_;
  Height = Height_;
  Depth = 0;
  SetFormat(Format_);
  OwnsData = OwnsData_;
  GenerateMipmaps = GenerateMipmaps_;
  PixelSourceOnly = PixelSourceOnly_;
  MinFilter = MinFilter_;
  MagFilter = MagFilter_;
  WrapS = WrapS_;
  WrapT = WrapT_;
  WrapR = GL_CLAMP_TO_EDGE;
}

TTexture3D::TTexture3D(uint8_t* Pixels_, int32_t Width_, int32_t Height_, int32_t Depth_, int32_t Format_,
                       bool OwnsData_, bool GenerateMipmaps_, bool PixelSourceOnly_, int32_t MinFilter_,
                       int32_t MagFilter_, int32_t WrapS_, int32_t WrapT_, int32_t WrapR_) {
  Kind = TextureKind3D;
  Pixels = Pixels_;
  Width = Width_;
  Height = Height_;
  Depth = Depth_;
  SetFormat(Format_);
  OwnsData = OwnsData_;
  GenerateMipmaps = GenerateMipmaps_;
  PixelSourceOnly = PixelSourceOnly_;
  MinFilter = MinFilter_;
  MagFilter = MagFilter_;
  WrapS = WrapS_;
  WrapT = WrapT_;
  WrapR = WrapR_;
}

TTextureCubeMap::TTextureCubeMap(TTexture* PositiveX, TTexture* NegativeX, TTexture* PositiveY, TTexture* NegativeY,
                                 TTexture* PositiveZ, TTexture* NegativeZ, bool OwnsFaces, bool GenerateMipmaps_,
                                 int32_t MinFilter_, int32_t MagFilter_, int32_t WrapS_, int32_t WrapT_,
                                 int32_t WrapR_) {
  Kind = TextureKindCubeMap;
  Faces[0] = PositiveX;
  Faces[1] = NegativeX;
  Faces[2] = PositiveY;
  Faces[3] = NegativeY;
  Faces[4] = PositiveZ;
  Faces[5] = NegativeZ;
  OwnsData = OwnsFaces;
  // The faces keep their own formats, and those are used at upload. PixelSourceOnly is false, so
  // Upload never skips a cube map.
  SetFormat(TextureFormatRGBA8);
  GenerateMipmaps = GenerateMipmaps_;
  PixelSourceOnly = false;
  MinFilter = MinFilter_;
  MagFilter = MagFilter_;
  WrapS = WrapS_;
  WrapT = WrapT_;
  WrapR = WrapR_;
}
