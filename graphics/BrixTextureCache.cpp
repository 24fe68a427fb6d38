/*
 * Loads image files into 2D textures that keep only the encoded bytes and decode them when
 * uploaded, and hands out shared image and cube-map textures from a cache keyed by name and
 * creation options. The image texture's constructor copies the whole stream and asks the image
 * reader for the size alone. Upload decodes, picks a pixel format, passes the pixels to the 2D
 * upload and then frees them; Unload deletes the GL texture again. The cache builds a key string
 * for each request and returns the stored texture on a match. Otherwise it creates the texture,
 * stores it, and sets its reference count to 0, so nothing is uploaded until a holder adds a
 * reference.
 */
#include "graphics/BrixTextureCache.h"

#include <cstdlib>
#include <limits>

#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "graphics/BrixImage.h"

// ---------------------------------------------------------------------------
// TTextureImage

TTextureImage::TTextureImage(TStream* Stream, bool FreeStream, bool Reduce16Bit_, bool Dither_, bool GenerateMipmaps_,
                             bool PixelSourceOnly_, int32_t MinFilter_, int32_t MagFilter_, int32_t WrapS_,
                             int32_t WrapT_)
    : TTexture2D(nullptr, 0, 0, TextureFormatRGBA8, true, GenerateMipmaps_, PixelSourceOnly_, MinFilter_, MagFilter_,
                 WrapS_, WrapT_) {
  // Ownership is taken before any test, so the throws below cannot leak a stream handed over with
  // FreeStream.
  std::unique_ptr<TStream> OwnedStream(FreeStream ? Stream : nullptr);
  if (!Stream) throw Exception("Can't load image");
  const int64_t Size = Stream->GetSize();
  // The upper bound is there because FileSize is an int32 and the reader takes a uint32 length; a
  // negative size is refused as well.
  if (Size < 0 || Size > std::numeric_limits<int32_t>::max()) throw Exception("Can't load image");
  FileData.resize(size_t(Size));
  // The copy starts at byte 0, whatever position the stream was left at.
  Stream->SetPosition(0);
  if (!Stream->ReadExact(FileData.data(), Size)) throw Exception("Can't load image");
  FileSize = int32_t(Size);
  Dither = Dither_;
  Reduce16Bit = Reduce16Bit_;
  TImageBuffer Check;
  int32_t FoundWidth = 0, FoundHeight = 0;
  // Only the width and height are kept from this pass; Check is dropped at the end of the
  // constructor, so a fresh texture holds the encoded file and no decoded pixels.
  if (!LoadImage(FileData.data(), uint32_t(FileSize), Check, FoundWidth, FoundHeight, true, 0))
    throw Exception("Can't load image");
  Width = FoundWidth;
  Height = FoundHeight;
}

// Deletes the GL texture of an uploaded non-source texture before the base destructor runs.
TTextureImage::~TTextureImage() { TTextureImage::Unload(); }

// On failure nothing is changed: Pixels, the format and the size are set only after every step has
// succeeded.
bool TTextureImage::Decode() {
  TImageBuffer Decoded;
  int32_t DecodedWidth = 0, DecodedHeight = 0;
  if (!LoadImage(FileData.data(), uint32_t(FileSize), Decoded, DecodedWidth, DecodedHeight, false, 0) || !Decoded)
    return false;
  const size_t Count = size_t(DecodedWidth) * size_t(DecodedHeight);
  if (Reduce16Bit) {
    int32_t NewFormat = TextureFormatRGBA8;
    Decoded = ConvertTo16Bit(std::move(Decoded), DecodedWidth, DecodedHeight, Dither, NewFormat);
    if (!Decoded) return false;
    SetFormat(NewFormat);
  } else {
    uint8_t* p = Decoded.get();
    bool Opaque = true;
    // The scan stops at the first alpha below 255; for example, a 2x2 image with one alpha of 128
    // stays RGBA8.
    for (size_t i = 0; i < Count && Opaque; ++i) Opaque = p[i * 4 + 3] == 255;
    if (Opaque) {
      // Repacked in place as RGB8: every write lands at or before its read.
      for (size_t i = 0; i < Count; ++i) {
        p[i * 3] = p[i * 4];
        p[i * 3 + 1] = p[i * 4 + 1];
        p[i * 3 + 2] = p[i * 4 + 2];
      }
      SetFormat(TextureFormatRGB8);
    } else {
      SetFormat(TextureFormatRGBA8);
    }
  }
  Width = DecodedWidth;
  Height = DecodedHeight;
  // Any earlier buffer is freed first, then Pixels takes over the decoded one; release moves
  // ownership out of the smart pointer.
  std::free(Pixels);
  Pixels = Decoded.release();
  return true;
}

void TTextureImage::Upload() {
  if (Uploaded) return;
  // At count 0 only the cache holds the texture. Nothing is decoded and the
  // texture does not count as uploaded, so the upload that follows the first
  // holder's AddReference creates the GL texture.
  if (ReferenceCount == 0) return;
  // A pixel source whose pixels survived Unload skips decoding and reuses them.
  if (!Pixels && !Decode()) {
    if (Application) Application->LogError("Texture", "Can't load image");
    return;
  }
  if (!PixelSourceOnly) {
    // The buffer is freed right after the GL copy, which is why every later upload must decode the
    // file again.
    Upload2D();
    std::free(Pixels);
    Pixels = nullptr;
  }
  // A pixel source is marked uploaded without any GL texture, so repeated calls do not decode it
  // again.
  Uploaded = true;
}

void TTextureImage::Unload() {
  if (Uploaded && !PixelSourceOnly) {
    TTexture::Unload();
    std::free(Pixels);
    Pixels = nullptr;
  }
  Uploaded = false;
}

void TTextureImage::Reload() {
  // Unload drops the GL texture, and Upload then decodes the file afresh, because the decoded
  // pixels were freed after the first upload.
  Unload();
  Upload();
}

// ---------------------------------------------------------------------------
// TTextureCache

namespace {

// Each part ends in a NUL, so "a"+"bc" gives "a\0bc\0" and "ab"+"c" gives "ab\0c\0": different
// keys.
void AppendPart(std::string& Key, const std::string& Part) {
  Key += Part;
  Key += '\0';
}

void AppendPart(std::string& Key, bool Value) { AppendPart(Key, std::string(Value ? "true" : "false")); }

void AppendPart(std::string& Key, int32_t Value) { AppendPart(Key, std::to_string(Value)); }

} // namespace

TTextureCache::~TTextureCache() {
  for (std::unique_ptr<TTexture>& Texture : Textures) Texture.reset();
  Textures.clear();
  Names.Clear();
}

std::string TTextureCache::ImageKey(const std::string& Name, bool Reduce16Bit, bool Dither, bool GenerateMipmaps,
                                    bool PixelSourceOnly, int32_t MinFilter, int32_t MagFilter, int32_t WrapS,
                                    int32_t WrapT) {
  std::string Key;
  // The kind prefix keeps an image and a cube map with the same name apart.
  AppendPart(Key, std::string("IMAGE"));
  AppendPart(Key, Name);
  AppendPart(Key, Reduce16Bit);
  AppendPart(Key, Dither);
  AppendPart(Key, GenerateMipmaps);
  AppendPart(Key, PixelSourceOnly);
  AppendPart(Key, MinFilter);
  AppendPart(Key, MagFilter);
  AppendPart(Key, WrapS);
  AppendPart(Key, WrapT);
  return Key;
}

std::string TTextureCache::CubeMapKey(const std::string& Name, bool GenerateMipmaps, int32_t MinFilter,
                                      int32_t MagFilter, int32_t WrapS, int32_t WrapT, int32_t WrapR) {
  std::string Key;
  AppendPart(Key, std::string("CUBEMAP"));
  AppendPart(Key, Name);
  AppendPart(Key, GenerateMipmaps);
  AppendPart(Key, MinFilter);
  AppendPart(Key, MagFilter);
  AppendPart(Key, WrapS);
  AppendPart(Key, WrapT);
  AppendPart(Key, WrapR);
  return Key;
}

TTextureImage* TTextureCache::GetImage(const std::string& Name, TStream* Stream, bool FreeStream, bool Reduce16Bit,
                                       bool Dither, bool GenerateMipmaps, bool PixelSourceOnly, int32_t MinFilter,
                                       int32_t MagFilter, int32_t WrapS, int32_t WrapT) {
  const std::string Key =
      ImageKey(Name, Reduce16Bit, Dither, GenerateMipmaps, PixelSourceOnly, MinFilter, MagFilter, WrapS, WrapT);
  // On a hit the stream is never read and the shared texture's reference count is left alone.
  if (TTextureImage* Found = Names.GetObject<TTextureImage>(Key)) {
    if (FreeStream) delete Stream;
    return Found;
  }
  auto Texture = std::make_unique<TTextureImage>(Stream, FreeStream, Reduce16Bit, Dither, GenerateMipmaps,
                                                 PixelSourceOnly, MinFilter, MagFilter, WrapS, WrapT);
  TTextureImage* Result = Texture.get();
  Textures.push_back(std::move(Texture));
  Names.AddObject(Key, Result);
  // The constructor left counting off (-1). A count of 0 means only the cache holds it, so Upload
  // does nothing until a holder calls AddReference.
  Result->ResetReferenceCount();
  return Result;
}

TTextureCubeMap* TTextureCache::GetCubeMap(const std::string& Name, TTexture* PositiveX, TTexture* NegativeX,
                                           TTexture* PositiveY, TTexture* NegativeY, TTexture* PositiveZ,
                                           TTexture* NegativeZ, bool OwnsFaces, bool GenerateMipmaps,
                                           int32_t MinFilter, int32_t MagFilter, int32_t WrapS, int32_t WrapT,
                                           int32_t WrapR) {
  const std::string Key = CubeMapKey(Name, GenerateMipmaps, MinFilter, MagFilter, WrapS, WrapT, WrapR);
  if (TTextureCubeMap* Found = Names.GetObject<TTextureCubeMap>(Key)) {
    // On a hit the new faces are not used; when the caller handed over their ownership, they are
    // destroyed here.
    if (OwnsFaces) {
      for (TTexture* Face : {PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ}) delete Face;
    }
    return Found;
  }
  auto Texture = std::make_unique<TTextureCubeMap>(PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ,
                                                   OwnsFaces, GenerateMipmaps, MinFilter, MagFilter, WrapS, WrapT,
                                                   WrapR);
  TTextureCubeMap* Result = Texture.get();
  Textures.push_back(std::move(Texture));
  Names.AddObject(Key, Result);
  Result->ResetReferenceCount();
  return Result;
}
