/*
 * Collects textured quads in main memory and draws them in runs, each run sharing one texture, one
 * blending mode and one GLSL program. The program is built on the first Upload of any batch,
 * counted in SpriteBatchUsers, and deleted on the last Unload. The usual order is BeginDraw, which
 * sets GL state and the vertex layout, then the Draw calls, then EndDraw. The Draw calls turn
 * sprites or texel rectangles into four clip-space vertices through PrepareSprite,
 * NoteAxisAlignedQuad and EmitQuad. Changing texture or blending, or filling the buffer, flushes
 * the run. Each run also records whether every quad samples texel centres, is magnified or is
 * untinted, so Flush can switch to nearest filtering, magnification filtering or the plain program
 * when AdaptRuns is set.
 */
#include "graphics/BrixSpriteBatch.h"

#include <cmath>
#include <cstring>
#include <string>

#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixTexture.h"

// -1 marks a handle not created; DeleteSharedProgram deletes only handles that differ from it.
int32_t SpriteBatchProgram = -1;
int32_t SpriteBatchVertexShader = -1;
int32_t SpriteBatchFragmentShader = -1;
int32_t SpriteBatchTextureLocation = 0;
int32_t SpriteBatchPlainProgram = -1;
int32_t SpriteBatchPlainFragmentShader = -1;
// Number of uploaded batches sharing the programs.
int32_t SpriteBatchUsers = 0;

// Positions arrive in clip space already; a fragment is the texture sample
// times the vertex colour.
const char* const SpriteBatchVertexShaderText =
    "#version 120\r\n"
    "\r\n"
    "attribute vec2 aPosition;\r\n"
    "attribute vec2 aTexCoord;\r\n"
    "attribute vec4 aColor;\r\n"
    "varying vec2 vTexCoord;\r\n"
    "varying vec4 vColor;\r\n"
    "void main(){\r\n"
    "  vTexCoord=aTexCoord;\r\n"
    "  vColor=aColor;\r\n"
    "  gl_Position=vec4(aPosition,1.0,1.0);\r\n"
    "}\r\n";

// Multiplying by the vertex colour lets one draw tint and fade each quad independently.
const char* const SpriteBatchFragmentShaderText =
    "#version 120\r\n"
    "\r\n"
    "uniform sampler2D uTexture;\r\n"
    "varying vec2 vTexCoord;\r\n"
    "varying vec4 vColor;\r\n"
    "void main(){\r\n"
    "  gl_FragColor=texture2D(uTexture,vTexCoord)*vColor;\r\n"
    "}\r\n";

// The same for white quads: the texture sample alone (the product with
// (1, 1, 1, 1) would give it unchanged).
const char* const SpriteBatchPlainFragmentShaderText =
    "#version 120\r\n"
    "\r\n"
    "uniform sampler2D uTexture;\r\n"
    "varying vec2 vTexCoord;\r\n"
    "void main(){\r\n"
    "  gl_FragColor=texture2D(uTexture,vTexCoord);\r\n"
    "}\r\n";

namespace {

// Alphas within this of 0 draw nothing.
constexpr float InvisibleAlpha = 1.0f / 1024.0f;

// How far (in pixels or texels) an edge may lie from a whole number, or a
// pixel extent from the texel extent, for a quad still to count as sampling
// texel centres: a bilinear weight this small moves no 8-bit channel value.
constexpr double SamplingSlack = 1.0 / 1024.0;

// For example, 12.0005 counts as whole and 12.01 does not.
bool NearlyWhole(double Value) { return std::fabs(Value - std::nearbyint(Value)) <= SamplingSlack; }

// Programs are deleted before the shaders attached to them; all handles return to -1, so a later
// Upload rebuilds everything.
void DeleteSharedProgram() {
  if (SpriteBatchProgram != -1) glDeleteProgram(GLuint(SpriteBatchProgram));
  if (SpriteBatchPlainProgram != -1) glDeleteProgram(GLuint(SpriteBatchPlainProgram));
  if (SpriteBatchVertexShader != -1) glDeleteShader(GLuint(SpriteBatchVertexShader));
  if (SpriteBatchFragmentShader != -1) glDeleteShader(GLuint(SpriteBatchFragmentShader));
  if (SpriteBatchPlainFragmentShader != -1) glDeleteShader(GLuint(SpriteBatchPlainFragmentShader));
  SpriteBatchProgram = -1;
  SpriteBatchPlainProgram = -1;
  SpriteBatchVertexShader = -1;
  SpriteBatchFragmentShader = -1;
  SpriteBatchPlainFragmentShader = -1;
}

// Written bytes exclude the terminator, so resizing to Written drops the trailing NUL; a reported
// length outside 1..Length gives an empty log.
std::string ShaderLog(GLuint Shader) {
  GLint Length = 0;
  glGetShaderiv(Shader, GL_INFO_LOG_LENGTH, &Length);
  if (Length <= 0) return std::string();
  std::string Log(size_t(Length), '\0');
  GLsizei Written = 0;
  glGetShaderInfoLog(Shader, Length, &Written, Log.data());
  Log.resize(size_t(Written > 0 && Written <= Length ? Written : 0));
  return Log;
}

std::string ProgramLog(GLuint Program) {
  GLint Length = 0;
  glGetProgramiv(Program, GL_INFO_LOG_LENGTH, &Length);
  if (Length <= 0) return std::string();
  std::string Log(size_t(Length), '\0');
  GLsizei Written = 0;
  glGetProgramInfoLog(Program, Length, &Written, Log.data());
  Log.resize(size_t(Written > 0 && Written <= Length ? Written : 0));
  return Log;
}

// Compiles one shader into Name; raises Message (": " and the log when there
// is one) when it does not compile.
void CompileShader(GLenum Kind, const char* Text, int32_t& Name, const char* Message) {
  // The handle is stored before compiling, so a failed compile still leaves it where
  // DeleteSharedProgram will delete it.
  const GLuint Shader = glCreateShader(Kind);
  Name = int32_t(Shader);
  glShaderSource(Shader, 1, &Text, nullptr);
  glCompileShader(Shader);
  GLint Status = GL_FALSE;
  glGetShaderiv(Shader, GL_COMPILE_STATUS, &Status);
  if (Status == GL_FALSE) {
    const std::string Log = ShaderLog(Shader);
    throw Exception(Log.empty() ? std::string(Message) : std::string(Message) + ": " + Log);
  }
}

// Links the vertex shader and one fragment shader into Name, with the
// attributes at their fixed locations and the sampler on unit 0; returns the
// sampler's location.
GLint LinkProgram(int32_t FragmentShader, int32_t& Name) {
  // Storing the handle first lets a failed link be cleaned up by the caller's catch.
  const GLuint Program = glCreateProgram();
  Name = int32_t(Program);
  glAttachShader(Program, GLuint(SpriteBatchVertexShader));
  glAttachShader(Program, GLuint(FragmentShader));
  // Locations 0, 1 and 2 must match the attribute indices BeginDraw enables and points. The
  // binding must come before glLinkProgram, because bindings take effect at link time.
  static const char* const Attributes[3] = {"aPosition", "aTexCoord", "aColor"};
  for (GLuint Location = 0; Location < 3; ++Location)
    if (std::strstr(SpriteBatchVertexShaderText, Attributes[Location]))
      glBindAttribLocation(Program, Location, Attributes[Location]);
  glLinkProgram(Program);
  GLint Status = GL_FALSE;
  glGetProgramiv(Program, GL_LINK_STATUS, &Status);
  if (Status == GL_FALSE) {
    const std::string Log = ProgramLog(Program);
    throw Exception(Log.empty() ? std::string("Unable to link shader") : "Unable to link shader: " + Log);
  }
  // The sampler is set to unit 0 here once. Only the main program's location is returned and set
  // again in BeginDraw, so the plain program relies on this setting.
  const GLint Location = glGetUniformLocation(Program, "uTexture");
  glUseProgram(Program);
  if (Location >= 0) glUniform1i(Location, 0);
  glUseProgram(0);
  return Location;
}

// Any failure deletes whatever was built and rethrows; SpriteBatchUsers is not incremented then,
// so the next Upload tries again.
void BuildSharedProgram() {
  try {
    CompileShader(GL_VERTEX_SHADER, SpriteBatchVertexShaderText, SpriteBatchVertexShader,
                  "Unable to compile vertex shader program");
    CompileShader(GL_FRAGMENT_SHADER, SpriteBatchFragmentShaderText, SpriteBatchFragmentShader,
                  "Unable to compile fragment shader program");
    CompileShader(GL_FRAGMENT_SHADER, SpriteBatchPlainFragmentShaderText, SpriteBatchPlainFragmentShader,
                  "Unable to compile fragment shader program");
    SpriteBatchTextureLocation = LinkProgram(SpriteBatchFragmentShader, SpriteBatchProgram);
    LinkProgram(SpriteBatchPlainFragmentShader, SpriteBatchPlainProgram);
  } catch (...) {
    DeleteSharedProgram();
    throw;
  }
}

} // namespace

// Six indices per four vertices, two triangles per quad.
TSpriteBatch::TSpriteBatch(int32_t CanvasWidth, int32_t CanvasHeight)
    : Vertices(size_t(MaxQuadVertices)), Indices(size_t(MaxQuadVertices * 6 / 4)), Width(CanvasWidth),
      Height(CanvasHeight) {}

TSpriteBatch::~TSpriteBatch() { TSpriteBatch::Unload(); }

// A batch already uploaded neither counts again as a user nor recreates its buffers.
void TSpriteBatch::Upload() {
  if (Uploaded) return;
  // The first batch builds the shared programs; if building raises, no user is counted and no
  // buffer is made.
  if (SpriteBatchUsers == 0) BuildSharedProgram();
  ++SpriteBatchUsers;
  Texture = nullptr;
  VertexBuffer = 0;
  IndexBuffer = 0;
  VertexCount = 0;
  IndexCount = 0;

  // The vertex buffer is only sized here; its data is supplied in each Flush.
  glGenBuffers(1, &VertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, VertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, VertexBufferSize, nullptr, GL_STREAM_DRAW);

  glGenBuffers(1, &IndexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, IndexBuffer);
  // Two triangles per quad of four consecutive vertices.
  for (int32_t i = 0; i < MaxVertices && IndexCount + 6 <= MaxIndices; i += 4) {
    // IndexCount serves as the fill position here and is left at the total; BeginDraw resets it
    // before drawing.
    Indices[size_t(IndexCount++)] = uint16_t(i);
    Indices[size_t(IndexCount++)] = uint16_t(i + 1);
    Indices[size_t(IndexCount++)] = uint16_t(i + 2);
    Indices[size_t(IndexCount++)] = uint16_t(i);
    Indices[size_t(IndexCount++)] = uint16_t(i + 2);
    Indices[size_t(IndexCount++)] = uint16_t(i + 3);
  }
  // The index pattern is fixed, so it is uploaded once; every Flush draws a prefix of it.
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, IndexBufferSize, Indices.data(), GL_STATIC_DRAW);
  Uploaded = true;
}

void TSpriteBatch::Unload() {
  if (!Uploaded) return;
  if (VertexBuffer != 0) glDeleteBuffers(1, &VertexBuffer);
  if (IndexBuffer != 0) glDeleteBuffers(1, &IndexBuffer);
  VertexBuffer = 0;
  IndexBuffer = 0;
  // The last batch to unload deletes the shared programs.
  if (--SpriteBatchUsers == 0) DeleteSharedProgram();
  Uploaded = false;
}

// Every run starts without a texture, so the first Draw call's SetTexture always binds one.
void TSpriteBatch::BeginDraw() {
  Texture = nullptr;
  VertexCount = 0;
  IndexCount = 0;
  RunTexelExact = RunMagnified = RunWhite = true;
  GLint Viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, Viewport);
  // Pixels per canvas unit, from the current viewport. For example, a 1600-pixel viewport over an
  // 800-unit canvas gives 2. A canvas size of 0 gives 0, which no quad counts as exact or
  // magnified.
  PixelsPerUnitX = Width > 0 ? double(Viewport[2]) / double(Width) : 0.0;
  PixelsPerUnitY = Height > 0 ? double(Viewport[3]) / double(Height) : 0.0;
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Each run starts on the tinting program; Flush switches only when the run qualifies for the
  // plain one.
  CurrentProgram = SpriteBatchProgram;
  glUseProgram(GLuint(SpriteBatchProgram));
  glUniform1i(SpriteBatchTextureLocation, 0);
  glBindBuffer(GL_ARRAY_BUFFER, VertexBuffer);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  // The offsets follow the vertex: position at byte 0, texture coordinates at 8 and colour at 16,
  // all floats.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(TSpriteBatchVertex), reinterpret_cast<const void*>(0));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(TSpriteBatchVertex), reinterpret_cast<const void*>(8));
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(TSpriteBatchVertex), reinterpret_cast<const void*>(16));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, IndexBuffer);
}

// Quads still pending are drawn before the attribute arrays and program are released.
void TSpriteBatch::EndDraw() {
  Flush();
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  glDisableVertexAttribArray(2);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glUseProgram(0);
  CurrentProgram = 0;
}

// Pending quads are drawn in the old mode before it changes, since Flush reads these flags at draw
// time.
void TSpriteBatch::SetBlending(bool Enabled, bool NewAdditive) {
  if (Enabled == Blending && NewAdditive == Additive) return;
  Flush();
  Blending = Enabled;
  Additive = NewAdditive;
}

// The same texture keeps adding to the current run; a different one first draws the pending quads
// with the old texture.
void TSpriteBatch::SetTexture(TTexture* NewTexture) {
  if (NewTexture == Texture) return;
  Flush();
  Texture = NewTexture;
  // Inverse sizes turn texel coordinates into 0..1 texture coordinates by multiplication.
  InvTextureWidth = 1.0f / float(NewTexture->Width);
  InvTextureHeight = 1.0f / float(NewTexture->Height);
}

// An empty run issues no GL calls at all, not even the blend state.
void TSpriteBatch::Flush() {
  if (VertexCount == 0) return;
  // Additive blending adds source colour times alpha to the target; otherwise it is ordinary
  // alpha-over.
  if (Blending) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, Additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  glActiveTexture(GL_TEXTURE0);
  if (Texture) glBindTexture(GL_TEXTURE_2D, Texture->Handle);
  // The filters this run is sampled with, when they differ from the
  // texture's own (restored after the draw, which has taken them by then).
  GLint Min = 0, Mag = 0;
  // Texel-exact runs sample with nearest filtering. Runs that are only magnified use the texture's
  // magnification filter for minification too, since no mipmap level is needed there.
  if (Texture && AdaptRuns) {
    if (RunTexelExact) {
      Min = GL_NEAREST;
      Mag = GL_NEAREST;
    } else if (RunMagnified) {
      Min = Texture->MagFilter;
      Mag = Texture->MagFilter;
    }
  }
  // Filters are changed only when a choice was made and it differs from the texture's own, so most
  // flushes touch no texture parameter.
  const bool Adapted = (Min != 0) && (Min != Texture->MinFilter || Mag != Texture->MagFilter);
  if (Adapted) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, Min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, Mag);
  }
  // The plain program is used only when every quad in the run had colour (1, 1, 1, 1).
  const int32_t Program = RunWhite && AdaptRuns ? SpriteBatchPlainProgram : SpriteBatchProgram;
  if (Program != CurrentProgram) {
    glUseProgram(GLuint(Program));
    CurrentProgram = Program;
  }
  // Re-specify the buffer with just the vertices drawn: the driver need not
  // wait for the previous draw, and no capacity beyond them is allocated or
  // cleared (a whole-capacity orphan costs a software renderer a 4 MiB
  // allocation and clear on every flush).
  const GLsizeiptr Bytes = GLsizeiptr(VertexCount) * GLsizeiptr(sizeof(TSpriteBatchVertex));
  glBufferData(GL_ARRAY_BUFFER, Bytes, nullptr, GL_STREAM_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, Bytes, Vertices.data());
  glDrawElements(GL_TRIANGLES, IndexCount, GL_UNSIGNED_SHORT, nullptr);
  if (Adapted) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, Texture->MinFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, Texture->MagFilter);
  }
  VertexCount = 0;
  IndexCount = 0;
  RunTexelExact = RunMagnified = RunWhite = true;
}

// Called only for unrotated quads; it can only clear the run's flags, which Flush resets.
void TSpriteBatch::NoteAxisAlignedQuad(const TSpriteBatchRect& Dest, float s0, float t0, float s1, float t1) {
  // Once both flags are false, nothing can set them again before the next Flush, so the arithmetic
  // is skipped.
  if (!RunTexelExact && !RunMagnified) return;
  // Pixel and texel edges of the quad, as the GPU will see them.
  const double PL = double(Dest.Left) * PixelsPerUnitX, PR = double(Dest.Right) * PixelsPerUnitX;
  const double PT = double(Dest.Top) * PixelsPerUnitY, PB = double(Dest.Bottom) * PixelsPerUnitY;
  const double TW = Texture ? double(Texture->Width) : 0.0, TH = Texture ? double(Texture->Height) : 0.0;
  const double TL = double(s0) * TW, TR = double(s1) * TW, TT = double(t0) * TH, TB = double(t1) * TH;
  const double PixelWidth = PR - PL, PixelHeight = PB - PT, TexelWidth = TR - TL, TexelHeight = TB - TT;
  // Exact means one pixel per texel on both axes with the pixel and texel edges on whole numbers;
  // then every fragment samples a texel centre and nearest filtering gives the same result as
  // linear.
  const bool Exact = PixelWidth > 0.0 && PixelHeight > 0.0 && std::fabs(PixelWidth - TexelWidth) <= SamplingSlack &&
                     std::fabs(PixelHeight - TexelHeight) <= SamplingSlack && NearlyWhole(PL) && NearlyWhole(PT) &&
                     NearlyWhole(TL) && NearlyWhole(TT);
  // Strictly more than a pixel a texel on both axes: the level of detail is
  // then below 0 by a margin no rounding of the driver's can cross.
  const bool Magnifies = std::fabs(PixelWidth) > std::fabs(TexelWidth) * (1.0 + 1.0 / 64.0) &&
                         std::fabs(PixelHeight) > std::fabs(TexelHeight) * (1.0 + 1.0 / 64.0);
  // One quad that fails a test disqualifies the whole run.
  RunTexelExact = RunTexelExact && Exact;
  RunMagnified = RunMagnified && Magnifies;
}

// Corners are in canvas units with y down; they become clip space with y up.
void TSpriteBatch::EmitQuad(const TCorner (&Corners)[4], const float (&TexCoords)[4][2],
                            const TSpriteBatchColor& Color) {
  const float CanvasWidth = float(Width);
  const float CanvasHeight = float(Height);
  // Any component other than exactly 1 sends the run to the tinting program.
  RunWhite = RunWhite && Color.Red == 1.0f && Color.Green == 1.0f && Color.Blue == 1.0f && Color.Alpha == 1.0f;
  TSpriteBatchVertex* v = Vertices.data() + VertexCount;
  for (int i = 0; i < 4; ++i, ++v) {
    // For example, on an 800-unit canvas x 200 becomes (0.25 - 0.5) * 2 = -0.5; y 0 becomes +1,
    // the top.
    v->X = (Corners[i].X / CanvasWidth - 0.5f) * 2.0f;
    v->Y = -((Corners[i].Y / CanvasHeight - 0.5f) * 2.0f);
    v->U = TexCoords[i][0];
    v->V = TexCoords[i][1];
    v->Red = Color.Red;
    v->Green = Color.Green;
    v->Blue = Color.Blue;
    v->Alpha = Color.Alpha;
  }
  VertexCount += 4;
  IndexCount += 6;
  // A full buffer is drawn at once, so the next quad starts a new run with the same texture.
  if (VertexCount >= MaxVertices) Flush();
}

// Src is in texels of QuadTexture; the quad is untinted only if Color is white.
void TSpriteBatch::DrawTexturedQuad(TTexture* QuadTexture, const TSpriteBatchRect& Src, const TSpriteBatchRect& Dest,
                                    const TSpriteBatchColor& Color) {
  SetTexture(QuadTexture);
  const TCorner Corners[4] = {
      {Dest.Left, Dest.Top}, {Dest.Right, Dest.Top}, {Dest.Right, Dest.Bottom}, {Dest.Left, Dest.Bottom}};
  // SetTexture above has already set the inverse sizes these scale by.
  const float s0 = Src.Left * InvTextureWidth, s1 = Src.Right * InvTextureWidth;
  const float t0 = Src.Top * InvTextureHeight, t1 = Src.Bottom * InvTextureHeight;
  const float TexCoords[4][2] = {{s0, t0}, {s1, t0}, {s1, t1}, {s0, t1}};
  NoteAxisAlignedQuad(Dest, s0, t0, s1, t1);
  EmitQuad(Corners, TexCoords, Color);
}

// Fills Corners and TexCoords for a sprite's Src rectangle, given in untrimmed sprite pixels,
// drawn into Dest. Returns false, drawing nothing, when the quad would be invisible or empty.
bool TSpriteBatch::PrepareSprite(const TSprite* Sprite, const TSpriteBatchRect& Src, const TSpriteBatchRect& Dest,
                                 const TSpriteBatchColor& Color, bool Rotating, TCorner (&Corners)[4],
                                 float (&TexCoords)[4][2]) {
  // Near-zero alpha is dropped before any state changes, so it neither switches texture nor breaks
  // the run.
  if (std::fabs(Color.Alpha) <= InvisibleAlpha) return false;
  // A sprite without a texture has no pixels; a source without width or
  // height would divide by zero below.
  if (!Sprite->Texture || Src.Right == Src.Left || Src.Bottom == Src.Top) return false;
  // Trimmed size in the sprite's own orientation.
  const float OffsetX = float(Sprite->OffsetX);
  // tw and th are the stored extent in the sprite's own orientation, which for a rotated sprite
  // swaps the stored fields.
  const float OffsetY = float(Sprite->OffsetY);
  const float tw = float(Sprite->Rotated ? Sprite->TrimmedHeight : Sprite->TrimmedWidth);
  const float th = float(Sprite->Rotated ? Sprite->TrimmedWidth : Sprite->TrimmedHeight);
  // Src entirely outside the stored pixels draws nothing; touching an edge still yields a quad of
  // zero width.
  if (OffsetX > Src.Right || OffsetY > Src.Bottom || OffsetX + tw < Src.Left || OffsetY + th < Src.Top)
    return false;
  // The texture is set only once the sprite is known to draw.
  SetTexture(Sprite->Texture);

  // The source clipped to the stored pixels.
  const float cL = std::fmax(OffsetX, Src.Left);
  // cL..cR and cT..cB are the part of Src that actually has stored pixels.
  const float cT = std::fmax(OffsetY, Src.Top);
  const float cR = std::fmin(OffsetX + tw, Src.Right);
  const float cB = std::fmin(OffsetY + th, Src.Bottom);

  float sx, sy;
  // Rotating keeps the sign of the destination extent, in float; otherwise the absolute
  // destination extent is used, computed in double.
  if (Rotating) {
    sx = (Dest.Right - Dest.Left) / (Src.Right - Src.Left);
    sy = (Dest.Bottom - Dest.Top) / (Src.Bottom - Src.Top);
  } else {
    sx = float(std::fabs(double(Dest.Right) - double(Dest.Left)) / (double(Src.Right) - double(Src.Left)));
    sy = float(std::fabs(double(Dest.Bottom) - double(Dest.Top)) / (double(Src.Bottom) - double(Src.Top)));
  }
  // The destination shrinks on each side by the part of the source clipped
  // there.
  const float dL = Dest.Left + (cL - Src.Left) * sx;
  // Example: a 100-wide sprite with OffsetX 10 and tw 80, Src 0..100 and Dest 0..200, gives sx 2,
  // cL 10 and cR 90, so dL is 20 and dR is 200 - 20 = 180.
  const float dR = Dest.Right + (cR - Src.Right) * sx;
  const float dT = Dest.Top + (cT - Src.Top) * sy;
  const float dB = Dest.Bottom + (cB - Src.Bottom) * sy;
  Corners[0] = {dL, dT};
  Corners[1] = {dR, dT};
  Corners[2] = {dR, dB};
  Corners[3] = {dL, dB};

  const float X = float(Sprite->X);
  const float Y = float(Sprite->Y);
  // Unrotated: texture coordinates are the clipped rectangle moved from sprite space (minus the
  // offset) to the stored pixels at X, Y.
  if (!Sprite->Rotated) {
    const float s0 = (X + (cL - OffsetX)) * InvTextureWidth;
    const float t0 = (Y + (cT - OffsetY)) * InvTextureHeight;
    const float s1 = (X + (cR - OffsetX)) * InvTextureWidth;
    const float t1 = (Y + (cB - OffsetY)) * InvTextureHeight;
    const float Coords[4][2] = {{s0, t0}, {s1, t0}, {s1, t1}, {s0, t1}};
    std::memcpy(TexCoords, Coords, sizeof(Coords));
  } else {
    // Stored turned a quarter turn clockwise: the sprite's x runs down the
    // page (t) and its y runs right to left (s), so a clip at the sprite's
    // bottom cuts the stored pixels' left side and a clip at its left their
    // top.
    const float s0 = (X + float(Sprite->TrimmedWidth) - (cB - OffsetY)) * InvTextureWidth;
    // TrimmedWidth is the stored width here, which runs along the sprite's height.
    const float s1 = (X + float(Sprite->TrimmedWidth) - (cT - OffsetY)) * InvTextureWidth;
    const float t0 = (Y + (cL - OffsetX)) * InvTextureHeight;
    const float t1 = (Y + (cR - OffsetX)) * InvTextureHeight;
    // Corner 0, the sprite's top-left, maps to the stored pixels' top-right (s1, t0), as a quarter
    // turn clockwise requires.
    const float Coords[4][2] = {{s1, t0}, {s1, t1}, {s0, t1}, {s0, t0}};
    std::memcpy(TexCoords, Coords, sizeof(Coords));
  }
  return true;
}

// An unrotated sprite's quad is tested for texel-exact or magnified sampling with its clipped
// corners and coordinates.
void TSpriteBatch::DrawSpriteRect(const TSprite* Sprite, const TSpriteBatchRect& Src, const TSpriteBatchRect& Dest,
                                  const TSpriteBatchColor& Color) {
  TCorner Corners[4];
  float TexCoords[4][2];
  if (!PrepareSprite(Sprite, Src, Dest, Color, false, Corners, TexCoords)) return;
  // Rotated storage is not checked with the axis-aligned test.
  if (Sprite->Rotated)
    NoteTurnedQuad();
  else
    NoteAxisAlignedQuad(SpriteBatchRect(Corners[0].X, Corners[0].Y, Corners[2].X, Corners[2].Y), TexCoords[0][0],
                        TexCoords[0][1], TexCoords[2][0], TexCoords[2][1]);
  EmitQuad(Corners, TexCoords, Color);
}

// Rotates the clipped quad by Angle radians about Origin, measured from the quad's top-left
// corner.
void TSpriteBatch::DrawSpriteRotated(const TSprite* Sprite, const TSpriteBatchRect& Src, const TSpriteBatchRect& Dest,
                                     const TVector2& Origin, float Angle, const TSpriteBatchColor& Color) {
  TCorner Corners[4];
  float TexCoords[4][2];
  // Rotating is passed so the scale keeps the sign of the destination extent.
  if (!PrepareSprite(Sprite, Src, Dest, Color, true, Corners, TexCoords)) return;
  NoteTurnedQuad();
  // The pivot is taken after clipping, so Origin is relative to the clipped destination's
  // top-left.
  const float ox = Corners[0].X + Origin.X;
  const float oy = Corners[0].Y + Origin.Y;
  // Standard rotation; with y pointing down, a positive Angle turns clockwise on screen.
  const float c = float(std::cos(double(Angle)));
  const float s = float(std::sin(double(Angle)));
  for (TCorner& Corner : Corners) {
    const float px = Corner.X - ox;
    const float py = Corner.Y - oy;
    Corner.X = ox + px * c - py * s;
    Corner.Y = oy + px * s + py * c;
  }
  EmitQuad(Corners, TexCoords, Color);
}

// Draws the whole untrimmed sprite at (X, Y) at one canvas unit per sprite pixel.
void TSpriteBatch::DrawSpriteColored(const TSprite* Sprite, float X, float Y, const TSpriteBatchColor& Color) {
  const float SpriteWidth = float(Sprite->Width);
  const float SpriteHeight = float(Sprite->Height);
  DrawSpriteRect(Sprite, SpriteBatchRect(0.0f, 0.0f, SpriteWidth, SpriteHeight),
                 SpriteBatchRect(X, Y, X + SpriteWidth, Y + SpriteHeight), Color);
}

// White draws the sprite untinted and keeps the run eligible for the plain program.
void TSpriteBatch::DrawSprite(const TSprite* Sprite, float X, float Y) {
  DrawSpriteColored(Sprite, X, Y, TSpriteBatchColor{1.0f, 1.0f, 1.0f, 1.0f});
}

// Alpha at or near 0 draws nothing; alpha 1 leaves the quad untinted.
void TSpriteBatch::DrawSpriteRectAlpha(const TSprite* Sprite, float SrcLeft, float SrcTop, float SrcRight,
                                       float SrcBottom, float DestLeft, float DestTop, float DestRight,
                                       float DestBottom, float Alpha) {
  DrawSpriteRect(Sprite, SpriteBatchRect(SrcLeft, SrcTop, SrcRight, SrcBottom),
                 SpriteBatchRect(DestLeft, DestTop, DestRight, DestBottom), TSpriteBatchColor{1.0f, 1.0f, 1.0f, Alpha});
}
