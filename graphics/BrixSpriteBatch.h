#pragma once
// The 2D drawing path: textured, coloured quads on a virtual canvas of
// Width x Height units (origin top left, y downwards), converted to clip
// space on the CPU and drawn with one indexed draw call per run of quads that
// share a texture and a blending mode. All batches share two small GL
// programs of their own, built by the first upload and deleted by the last
// unload.
//
// Sampling follows what a run of quads needs: a run whose quads all put each
// texel on exactly one pixel (axis-aligned, one texel a pixel, edges on whole
// pixels and texels) is drawn with nearest sampling, and a run whose quads all
// magnify skips the texture's mipmaps. Either gives the same pixels as the
// texture's own filters (every pixel centre meets a texel centre; a magnified
// texture is sampled with its magnification filter), at a fraction of a
// software renderer's cost. The texture's filters are restored after the draw.
// A run whose quads are all white (1, 1, 1, 1) is drawn with a second program
// that leaves out the product with the vertex colour, which changes nothing.
//
// Construction makes no GL call (it may run on the loading thread); every
// other operation runs on the main thread with the GL context current.
#include <cstdint>
#include <vector>

#include "framework/Brix.h"
#include "math/VectorMath.h"

class TSprite;
class TTexture;

// One vertex as the GL vertex buffer holds it: clip-space position, texture
// coordinate, colour (0..1).
struct TSpriteBatchVertex {
  float X, Y;
  float U, V;
  float Red, Green, Blue, Alpha;
};
// The attribute pointers use a 32-byte stride at offsets 0, 8 and 16.
static_assert(sizeof(TSpriteBatchVertex) == 32, "vertex layout of the GL buffer");

// Corner coordinates, not width and height.
struct TSpriteBatchRect {
  float Left, Top, Right, Bottom;
};

struct TSpriteBatchColor {
  float Red, Green, Blue, Alpha;
};

inline TSpriteBatchRect SpriteBatchRect(float Left, float Top, float Right, float Bottom) {
  return TSpriteBatchRect{Left, Top, Right, Bottom};
}

// The programs shared by all batches: GL names, -1 while none exists; the
// sampler's location; the number of uploaded batches. The plain program
// (white runs) shares the vertex shader and binds its sampler to unit 0 once.
extern int32_t SpriteBatchProgram;
extern int32_t SpriteBatchVertexShader;
extern int32_t SpriteBatchFragmentShader;
extern int32_t SpriteBatchTextureLocation;
extern int32_t SpriteBatchPlainProgram;
extern int32_t SpriteBatchPlainFragmentShader;
extern int32_t SpriteBatchUsers;

// The built-in shader texts (lines joined and ended with CR LF).
extern const char* const SpriteBatchVertexShaderText;
extern const char* const SpriteBatchFragmentShaderText;
extern const char* const SpriteBatchPlainFragmentShaderText;

class TSpriteBatch : public TGraphicsResource {
public:
  static constexpr int32_t MaxQuadVertices = 32768;

  TSpriteBatch(int32_t Width, int32_t Height);
  ~TSpriteBatch() override;

  // Builds the shared program when no batch is uploaded yet (raising
  // Exception with the GL log when it cannot be compiled or linked; the batch
  // then stays not uploaded), then creates the vertex and index buffers.
  void Upload() override;
  void Unload() override;
  bool IsUploaded() override { return Uploaded; }

  // Starts a frame: no texture, empty batch, depth/stencil/culling off, the
  // program and buffers bound, the pixel size of a canvas unit read from the
  // GL viewport. The blending mode stays as it was.
  void BeginDraw();
  // Draws what is left and unbinds the program and buffers.
  void EndDraw();
  // Flushes when the mode changes.
  void SetBlending(bool Enabled, bool Additive);
  // Flushes when the texture changes.
  void SetTexture(TTexture* NewTexture);
  // Draws the quads collected since the last flush, handing the driver only
  // their bytes.
  void Flush();

  // One quad, Src in texels of the texture, Dest in canvas units. No
  // clipping, no alpha test.
  void DrawTexturedQuad(TTexture* QuadTexture, const TSpriteBatchRect& Src, const TSpriteBatchRect& Dest,
                        const TSpriteBatchColor& Color);
  // The part Src (in untrimmed sprite pixels) of the sprite stretched onto
  // Dest. Nothing is drawn for an alpha within 1/1024 of 0, nor for a source
  // that misses the stored pixels or has no width or height.
  void DrawSpriteRect(const TSprite* Sprite, const TSpriteBatchRect& Src, const TSpriteBatchRect& Dest,
                      const TSpriteBatchColor& Color);
  // As DrawSpriteRect, turned by Angle (radians, clockwise on screen) about
  // Origin, which is relative to the top-left corner of the clipped
  // destination.
  void DrawSpriteRotated(const TSprite* Sprite, const TSpriteBatchRect& Src, const TSpriteBatchRect& Dest,
                         const TVector2& Origin, float Angle, const TSpriteBatchColor& Color);
  // The whole sprite at its untrimmed size, top-left corner at (X, Y).
  void DrawSpriteColored(const TSprite* Sprite, float X, float Y, const TSpriteBatchColor& Color);
  void DrawSprite(const TSprite* Sprite, float X, float Y);
  void DrawSpriteRectAlpha(const TSprite* Sprite, float SrcLeft, float SrcTop, float SrcRight, float SrcBottom,
                           float DestLeft, float DestTop, float DestRight, float DestBottom, float Alpha);

  bool Uploaded = false;
  bool Blending = false;
  bool Additive = false;
  // Texture of the quads collected so far; null after BeginDraw.
  TTexture* Texture = nullptr;
  uint32_t VertexBuffer = 0;
  uint32_t IndexBuffer = 0;
  float InvTextureWidth = 0.0f;
  float InvTextureHeight = 0.0f;
  int32_t VertexCount = 0;
  int32_t IndexCount = 0;
  std::vector<TSpriteBatchVertex> Vertices;
  std::vector<uint16_t> Indices;
  int32_t MaxVertices = MaxQuadVertices;
  // Bytes the GL vertex buffer is created with by Upload (four times what
  // MaxVertices vertices need); every flush re-specifies it with only the
  // vertices it draws.
  int32_t VertexBufferSize = MaxQuadVertices * 128;
  int32_t MaxIndices = MaxQuadVertices * 6 / 4;
  int32_t IndexBufferSize = MaxQuadVertices * 6 / 4 * 2;
  // Virtual canvas size; public and writable (a screen follows the window).
  int32_t Width = 0;
  int32_t Height = 0;
  // Whether each run is drawn the cheapest way that gives its pixels (the
  // sampling and the plain program above); off, every run uses the texture's
  // own filters and the full program.
  bool AdaptRuns = true;

private:
  // Window pixels per canvas unit, from the viewport at BeginDraw; 0 before
  // the first BeginDraw, when no quad counts as exact or magnifying.
  double PixelsPerUnitX = 0.0;
  double PixelsPerUnitY = 0.0;
  // Every quad collected since the last flush maps texels one to one onto
  // whole pixels / magnifies on both axes.
  bool RunTexelExact = true;
  bool RunMagnified = true;
  // Every quad collected since the last flush is white.
  bool RunWhite = true;
  // The program in use since BeginDraw (0 outside a frame).
  int32_t CurrentProgram = 0;
  struct TCorner {
    float X, Y;
  };
  // Appends one quad (corners in canvas units, clockwise from top left) and
  // flushes when the vertex array is full.
  void EmitQuad(const TCorner (&Corners)[4], const float (&TexCoords)[4][2], const TSpriteBatchColor& Color);
  // Notes how a quad samples its texture: Dest in canvas units, s and t in
  // texture coordinates, for a quad whose corners and texture coordinates
  // run the same way round (not turned, not a quarter-turned sprite).
  void NoteAxisAlignedQuad(const TSpriteBatchRect& Dest, float s0, float t0, float s1, float t1);
  // A quad that is turned: neither exact nor taken as magnifying.
  void NoteTurnedQuad() { RunTexelExact = RunMagnified = false; }
  // Steps shared by the two sprite draws: the tests, the texture, the clipped
  // destination and texture coordinates. False when nothing is drawn.
  bool PrepareSprite(const TSprite* Sprite, const TSpriteBatchRect& Src, const TSpriteBatchRect& Dest,
                     const TSpriteBatchColor& Color, bool Rotating, TCorner (&Corners)[4],
                     float (&TexCoords)[4][2]);
};
