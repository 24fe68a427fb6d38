#pragma once
// Image textures, which keep only the encoded file in memory and decode it at
// every upload, and the cache that shares them (and cube maps made of them)
// between users by name and creation options.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/BrixStringHashMap.h"
#include "graphics/BrixTexture.h"

class TStream;

// A 2D texture made from an image file. Opaque images are stored as RGB8; on
// request they are reduced to 16-bit pixels (RGB 5-6-5, or RGBA 4-4-4-4 when
// any pixel is translucent), optionally dithered.
class TTextureImage : public TTexture2D {
public:
  // Copies the whole stream and checks it with the image readers (a PNG only
  // by its header). Raises Exception("Can't load image") for a null stream, a
  // short read or data no reader accepts. With FreeStream the stream is freed
  // afterwards, also when the constructor raises.
  TTextureImage(TStream* Stream, bool FreeStream, bool Reduce16Bit, bool Dither, bool GenerateMipmaps,
                bool PixelSourceOnly, int32_t MinFilter, int32_t MagFilter, int32_t WrapS, int32_t WrapT);
  ~TTextureImage() override;

  // Decodes the file and creates the GL texture; the decoded pixels are
  // dropped afterwards unless the texture is a pixel source (a cube-map
  // face), which keeps them for the cube map. Does nothing while the
  // reference count is 0. A file that fails to decode is logged and leaves
  // the texture not uploaded.
  void Upload() override;
  // Deletes the GL texture and the decoded pixels; a pixel source keeps its
  // pixels.
  void Unload() override;
  void Reload() override;

  std::vector<uint8_t> FileData;
  int32_t FileSize = 0;
  bool Dither = false;
  bool Reduce16Bit = false;

private:
  bool Decode();
};

// Owns every texture it made, in order of creation; grows only. Textures it
// makes start at reference count 0: users count themselves with AddReference
// (or AcquireAndUpload) before uploading. No lock: callers serialise.
class TTextureCache {
public:
  TTextureCache() = default;
  ~TTextureCache();
  TTextureCache(const TTextureCache&) = delete;
  TTextureCache& operator=(const TTextureCache&) = delete;

  // The image texture of that name and options: the cached one (the stream
  // is freed when FreeStream, the count unchanged) or a new one at count 0.
  // The constructor's exception passes to the caller; nothing is cached then.
  TTextureImage* GetImage(const std::string& Name, TStream* Stream, bool FreeStream, bool Reduce16Bit, bool Dither,
                          bool GenerateMipmaps, bool PixelSourceOnly, int32_t MinFilter, int32_t MagFilter,
                          int32_t WrapS, int32_t WrapT);
  // The cube map of that name and options: the cached one (the given faces
  // are destroyed when OwnsFaces) or a new one over the faces at count 0.
  TTextureCubeMap* GetCubeMap(const std::string& Name, TTexture* PositiveX, TTexture* NegativeX, TTexture* PositiveY,
                              TTexture* NegativeY, TTexture* PositiveZ, TTexture* NegativeZ, bool OwnsFaces,
                              bool GenerateMipmaps, int32_t MinFilter, int32_t MagFilter, int32_t WrapS,
                              int32_t WrapT, int32_t WrapR);

  // The lookup keys: the parts separated and ended by NUL characters,
  // Booleans as "true"/"false", integers in decimal.
  static std::string ImageKey(const std::string& Name, bool Reduce16Bit, bool Dither, bool GenerateMipmaps,
                              bool PixelSourceOnly, int32_t MinFilter, int32_t MagFilter, int32_t WrapS, int32_t WrapT);
  static std::string CubeMapKey(const std::string& Name, bool GenerateMipmaps, int32_t MinFilter, int32_t MagFilter,
                                int32_t WrapS, int32_t WrapT, int32_t WrapR);

  std::vector<std::unique_ptr<TTexture>> Textures;
  TStringHashMap Names;
};
