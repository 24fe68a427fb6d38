#pragma once
// GPU textures: a pixel buffer in main memory plus the OpenGL texture made
// from it (2D, 3D or cube map), registered with the graphics service so that
// every texture can be deleted and re-created around a display-mode change.
//
// Construction makes no GL call (it may run on the loading thread); Upload,
// Unload, Reload and the upload forms of the reference family run on the main
// thread with the GL context current. Nothing here is locked: callers
// serialise.
#include <cstdint>

#include "framework/Brix.h"

// Texture pixel formats (the system itself produces 0, 2, 3 and 4). The 16-bit
// formats hold one little-endian word per pixel with red in the highest bits.
enum : int32_t {
  TextureFormatRGBA8 = 0,
  TextureFormatRGBA5551 = 1,
  TextureFormatRGBA4444 = 2,
  TextureFormatRGB8 = 3,
  TextureFormatRGB565 = 4,
  TextureFormatAlpha8 = 5,
  TextureFormatLuminance8 = 6,
  TextureFormatLuminanceAlpha8 = 7,
  TextureFormatRGBA32F = 8,
  TextureFormatRGB32F = 9,
  TextureFormatRGBA16F = 10,
  TextureFormatRGB16F = 11,
};
constexpr int32_t TextureFormatCount = 12;

// What one format code hands to glTexImage2D / glTexImage3D.
struct TTextureFormatInfo {
  int32_t BytesPerPixel;
  int32_t InternalFormat;
  uint32_t PixelFormat;
  uint32_t PixelType;
};
// The entry of a format code, or null for a code outside the table.
const TTextureFormatInfo* TextureFormatInfo(int32_t Format);

enum : int32_t { TextureKind2D = 0, TextureKind3D = 1, TextureKindCubeMap = 2 };

// Reference counts: -1 means counting off (every constructor sets it), 0 held
// only by a cache, n > 0 held by n holders.
class TTexture : public TGraphicsResource {
public:
  ~TTexture() override;

  // Creates the GL texture from the buffer. Does nothing at reference count 0,
  // for a pixel source, or when uploaded and not dirty.
  void Upload() override;
  void Unload() override;
  bool IsUploaded() override { return Uploaded; }

  // Re-creates the GL texture from the current buffer (after its owner wrote
  // into it).
  virtual void Reload();
  virtual void ResetReferenceCount() { ReferenceCount = 0; }
  virtual void MakePermanent() { ReferenceCount = -1; }
  virtual void AddReference();
  virtual void ReleaseReference();
  virtual void AcquireAndUpload();
  virtual void ReleaseAndUnload();

  // The 2D upload alone, with Upload's entry tests but without unloading
  // first and without looking at Kind (the image texture's path).
  void Upload2D();

  int32_t Kind = TextureKind2D;
  uint32_t Handle = 0;
  // Cube maps only, in the order +X, -X, +Y, -Y, +Z, -Z.
  TTexture* Faces[6] = {};
  // Width x Height (x Depth) pixels, rows tightly packed. A buffer the texture
  // owns (OwnsData) must come from malloc: it is released with free.
  uint8_t* Pixels = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Depth = 0;
  int32_t BytesPerPixel = 0;
  int32_t Format = TextureFormatRGBA8;
  // The texture frees Pixels and destroys its six faces.
  bool OwnsData = false;
  bool GenerateMipmaps = false;
  // Only supplies pixels to another texture (a cube-map face): no GL texture.
  bool PixelSourceOnly = false;
  int32_t MinFilter = 0;
  int32_t MagFilter = 0;
  int32_t WrapS = 0;
  int32_t WrapT = 0;
  int32_t WrapR = 0;
  bool Dirty = false;
  bool Uploaded = false;
  int32_t ReferenceCount = -1;
  float InvWidth = 0.0f;
  float InvHeight = 0.0f;
  float InvDepth = 0.0f;

protected:
  TTexture() = default;
  void SetFormat(int32_t NewFormat);

private:
  void UploadLevels2D();
  void Upload3D();
  void UploadCubeMap();
};

class TTexture2D : public TTexture {
public:
  TTexture2D(uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Format, bool OwnsData, bool GenerateMipmaps,
             bool PixelSourceOnly, int32_t MinFilter, int32_t MagFilter, int32_t WrapS, int32_t WrapT);
};

class TTexture3D : public TTexture {
public:
  TTexture3D(uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Depth, int32_t Format, bool OwnsData,
             bool GenerateMipmaps, bool PixelSourceOnly, int32_t MinFilter, int32_t MagFilter, int32_t WrapS,
             int32_t WrapT, int32_t WrapR);
};

// A cube map over six other textures, which supply the pixels of its faces.
class TTextureCubeMap : public TTexture {
public:
  TTextureCubeMap(TTexture* PositiveX, TTexture* NegativeX, TTexture* PositiveY, TTexture* NegativeY,
                  TTexture* PositiveZ, TTexture* NegativeZ, bool OwnsFaces, bool GenerateMipmaps, int32_t MinFilter,
                  int32_t MagFilter, int32_t WrapS, int32_t WrapT, int32_t WrapR);
};

// Halves a single row or column of Count RGBA8 pixels (pairs averaged, an odd
// last pixel ignored), carrying the rounding remainders along as the 2x2 box
// reduction does. Finishes the mipmap chain of a non-square texture once its
// shorter side is one pixel.
void DownsampleLine2x1(const uint8_t* Source, uint32_t Count, uint8_t* Destination);
