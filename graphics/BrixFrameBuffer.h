#pragma once
// Off-screen render targets: one OpenGL frame buffer with up to 16 colour
// textures (or one cube-map colour texture) and an optional depth attachment,
// a depth render buffer or a depth texture. Construction makes no GL call;
// Upload, Unload, SetSize, Bind and Unbind run on the main thread with the GL
// context current.
#include <cstdint>

#include "framework/Brix.h"

class TFrameBufferObject : public TGraphicsResource {
public:
  static constexpr int32_t MaxAttachments = 16;

  // Raises Exception when the colour textures, plus one for a depth texture,
  // would not fit in MaxAttachments (or the count is negative).
  TFrameBufferObject(int32_t Width, int32_t Height, int32_t ColorTextureCount, bool DepthRenderBuffer,
                     bool DepthTexture, bool CubeMap, bool Mipmaps, int32_t MinFilter, int32_t MagFilter,
                     int32_t WrapS, int32_t WrapT, int32_t WrapR, bool SingleChannel);
  ~TFrameBufferObject() override;

  // Creates the GL objects and checks the frame buffer; raises Exception
  // ("Framebuffer incomplete: ...") when it is incomplete, after deleting
  // everything it created and binding frame buffer 0.
  void Upload() override;
  void Unload() override;
  bool IsUploaded() override { return Uploaded; }

  // Re-creates the GL objects at the new size when they exist; otherwise only
  // records it for the next Upload.
  void SetSize(int32_t NewWidth, int32_t NewHeight);
  void Bind();
  void Unbind();

  uint32_t FrameBuffer = 0;
  uint32_t DepthRenderBufferName = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t ColorTextureCount = 0;
  // Colour textures 0 .. ColorTextureCount - 1; a depth texture follows them.
  uint32_t ColorTextures[MaxAttachments] = {};
  bool DepthRenderBuffer = false;
  bool DepthTexture = false;
  bool CubeMap = false;
  bool Mipmaps = false;
  int32_t MinFilter = 0;
  int32_t MagFilter = 0;
  int32_t WrapS = 0;
  int32_t WrapT = 0;
  int32_t WrapR = 0;
  bool SingleChannel = false;
  bool Uploaded = false;

private:
  void ColorTextureImage(uint32_t Target);
  void AttachDepthRenderBuffer();
  void DeleteObjects();
};
