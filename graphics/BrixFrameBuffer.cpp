/*
 * Wraps a GL frame buffer with up to MaxAttachments textures: several 2D colour textures, or one
 * cube map. Its depth comes from a render buffer or a depth texture. The constructor only stores
 * the settings and checks the attachment count; Upload creates and attaches the GL objects and
 * checks completeness. If the buffer is incomplete, Upload deletes everything and throws. Unload
 * and DeleteObjects free the names and zero them, and SetSize rebuilds an uploaded buffer at the
 * new size.
 */
#include "graphics/BrixFrameBuffer.h"

#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"

TFrameBufferObject::TFrameBufferObject(int32_t Width_, int32_t Height_, int32_t ColorTextureCount_,
                                       bool DepthRenderBuffer_, bool DepthTexture_, bool CubeMap_, bool Mipmaps_,
                                       int32_t MinFilter_, int32_t MagFilter_, int32_t WrapS_, int32_t WrapT_,
                                       int32_t WrapR_, bool SingleChannel_)
    : Width(Width_),
      Height(Height_),
      ColorTextureCount(ColorTextureCount_),
      DepthRenderBuffer(DepthRenderBuffer_),
      DepthTexture(DepthTexture_),
      CubeMap(CubeMap_),
      Mipmaps(Mipmaps_),
      MinFilter(MinFilter_),
      MagFilter(MagFilter_),
      WrapS(WrapS_),
      WrapT(WrapT_),
      WrapR(WrapR_),
      SingleChannel(SingleChannel_) {
  // The names live in a fixed array: a larger count would write past it.
  if (ColorTextureCount < 0 || ColorTextureCount + (DepthTexture ? 1 : 0) > MaxAttachments)
    throw Exception("Too many frame buffer attachments");
}

// The qualified call runs this class's Unload, which does nothing when nothing was uploaded.
TFrameBufferObject::~TFrameBufferObject() { TFrameBufferObject::Unload(); }

void TFrameBufferObject::ColorTextureImage(uint32_t Target) {
  // GL_RED for single-channel targets, otherwise 8-bit RGBA; the null data pointer only allocates
  // storage.
  const GLint InternalFormat = SingleChannel ? GL_RED : GL_RGBA8;
  const GLenum PixelFormat = SingleChannel ? GL_RED : GL_RGBA;
  glTexImage2D(Target, 0, InternalFormat, Width, Height, 0, PixelFormat, GL_UNSIGNED_BYTE, nullptr);
}

void TFrameBufferObject::AttachDepthRenderBuffer() {
  glGenRenderbuffers(1, &DepthRenderBufferName);
  glBindRenderbuffer(GL_RENDERBUFFER, DepthRenderBufferName);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, Width, Height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, DepthRenderBufferName);
}

void TFrameBufferObject::Upload() {
  if (Uploaded) return;
  if (CubeMap) {
    // A cube map uses a single colour texture, so the count is forced to 1 whatever was passed.
    ColorTextureCount = 1;
    glGenTextures(1, &ColorTextures[0]);
    glBindTexture(GL_TEXTURE_CUBE_MAP, ColorTextures[0]);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, MinFilter);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, MagFilter);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, WrapS);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, WrapT);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, WrapR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_GENERATE_MIPMAP, Mipmaps ? 1 : 0);
    for (uint32_t Face = 0; Face < 6; ++Face) ColorTextureImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + Face);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glGenFramebuffers(1, &FrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer);
    if (DepthRenderBuffer) AttachDepthRenderBuffer();
    // All six faces get storage, but only the positive X face is attached at level 0.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X, ColorTextures[0], 0);
  } else {
    glGenFramebuffers(1, &FrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer);
    if (DepthTexture) {
      // The depth texture takes the slot just after the colour textures; the constructor's check
      // ensures that slot exists in the array.
      uint32_t& Name = ColorTextures[ColorTextureCount];
      glGenTextures(1, &Name);
      glBindTexture(GL_TEXTURE_2D, Name);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, MinFilter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, MagFilter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, WrapS);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WrapT);
      glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 0);
      glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_ALWAYS);
      glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, Mipmaps ? 1 : 0);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, Width, Height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE,
                   nullptr);
      glBindTexture(GL_TEXTURE_2D, 0);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, Name, 0);
      // Clearing the flag makes the depth texture win over a render buffer; it stays cleared, so a
      // later Upload after SetSize makes no render buffer either.
      DepthRenderBuffer = false;
    } else if (DepthRenderBuffer) {
      AttachDepthRenderBuffer();
    }
    for (int32_t i = 0; i < ColorTextureCount; ++i) {
      glGenTextures(1, &ColorTextures[i]);
      glBindTexture(GL_TEXTURE_2D, ColorTextures[i]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, MinFilter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, MagFilter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, WrapS);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WrapT);
      glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, Mipmaps ? 1 : 0);
      ColorTextureImage(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, 0);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + uint32_t(i), GL_TEXTURE_2D, ColorTextures[i], 0);
    }
  }

  // The check runs with the new frame buffer still bound; only a complete one is unbound here and
  // marked Uploaded.
  const GLenum Status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (Status == GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    Uploaded = true;
    return;
  }
  // Nothing of a failed target stays behind: its objects are deleted and the
  // default frame buffer is bound again before the error goes up.
  DeleteObjects();
  switch (Status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      throw Exception("Framebuffer incomplete: Attachment is NOT complete");
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      throw Exception("Framebuffer incomplete: No image is attached to FBO");
    case GL_FRAMEBUFFER_UNSUPPORTED:
      throw Exception("Framebuffer incomplete: Unsupported by FBO implementation");
    default:
      throw Exception("Framebuffer incomplete: Unknown error");
  }
}

// Each name is zeroed after deletion, so a second call or a partly built target deletes nothing
// twice. Every colour slot is checked, which also frees a depth texture stored after the colour
// textures.
void TFrameBufferObject::DeleteObjects() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (DepthRenderBufferName != 0) glDeleteRenderbuffers(1, &DepthRenderBufferName);
  DepthRenderBufferName = 0;
  if (FrameBuffer != 0) glDeleteFramebuffers(1, &FrameBuffer);
  FrameBuffer = 0;
  for (uint32_t& Name : ColorTextures) {
    if (Name != 0) glDeleteTextures(1, &Name);
    Name = 0;
  }
}

// The Uploaded flag keeps repeated calls from deleting anything twice.
void TFrameBufferObject::Unload() {
  if (!Uploaded) return;
  DeleteObjects();
  Uploaded = false;
}

// An unchanged size does nothing. An uploaded buffer is recreated at the new size; if that Upload
// throws, the new size stays and the buffer is left not uploaded.
void TFrameBufferObject::SetSize(int32_t NewWidth, int32_t NewHeight) {
  if (NewWidth == Width && NewHeight == Height) return;
  if (Uploaded) {
    Unload();
    Width = NewWidth;
    Height = NewHeight;
    Upload();
  } else {
    Width = NewWidth;
    Height = NewHeight;
  }
}

// Before Upload, or after Unload, FrameBuffer is 0, so this binds the default frame buffer.
void TFrameBufferObject::Bind() { glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer); }

void TFrameBufferObject::Unbind() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }
