#pragma once
// GLSL programs built from shader descriptions, and the cache that shares them.
//
// A description declares a program's vertex attributes and uniforms once and
// carries the vertex and fragment program texts (plus a shared text both may
// insert). Its blocks:
//
//   attributes { float[3] aPosition; byte[4] aColor = 3; }
//   uniforms { mat4 uMatrix; sampler2D uTexture; }
//   sharedprogram { ...GLSL... }
//   vertexprogram { #version 120 / #attributes / #uniforms / #sharedprogram ... }
//   fragmentprogram { ... }
//
// Inside program texts the lines #attributes and #uniforms become the
// generated declarations, #sharedprogram, #vertexprogram and #fragmentprogram
// insert that program's lines, and #include "name" inserts an asset file; every
// other line (#version, #define...) reaches GLSL unchanged. A description that
// contains '$' first runs through the preprocessor with '$' as its directive
// character and "OPENGL", "FULLGL" and the caller's defines defined.
//
// Construction only parses (any thread, no GL); Upload compiles and links on
// the main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStringHashMap.h"
#include "framework/Exception.h"

class TStream;

// A malformed description; the message names the kind of fault only.
class EShaderSyntaxError : public Exception {
public:
  using Exception::Exception;
};

struct TShaderAttribute {
  std::string Name;
  int32_t Location = 0;  // bound before linking
  uint8_t DataType = 0;  // 0 declared "byte", 1 declared "float"
  int32_t Size = 0;      // components, 1 to 4
};
using TShaderAttributes = std::vector<TShaderAttribute>;

struct TShaderUniform {
  std::string Name;
  int32_t Location = -1;  // read from the linked program at upload
  uint8_t DataType = 0;   // 0 int, 1 float, 2 ivec2, 3 vec2, 4 ivec3, 5 vec3, 6 ivec4,
                          // 7 vec4, 8 mat3, 9 mat4, 10 sampler2D, 11 sampler3D, 12 samplerCube
};
using TShaderUniforms = std::vector<TShaderUniform>;

using TShaderDefines = std::vector<std::string>;

// No GL handle.
constexpr uint32_t ShaderNoHandle = 0xFFFFFFFFu;

// Expanding a program text stops with EShaderSyntaxError("Program text too
// large") beyond this many bytes, or when all its passes together have copied
// about sixteen times as much: a program that inserts itself, or two that
// insert each other, would otherwise double on every pass.
constexpr size_t ShaderMaxProgramBytes = 1024 * 1024;

// What parsing a description yields.
struct TShaderDescription {
  TShaderAttributes Attributes;
  TShaderUniforms Uniforms;
  std::string VertexSource;
  std::string FragmentSource;
};

// Parses a description (preprocessing it first when it contains '$'); the
// include files of program texts come from the global Assets. Raises
// EShaderSyntaxError for a malformed description and Exception for
// preprocessor errors.
TShaderDescription ParseShaderDescription(const std::string& Text, const TShaderDefines& Defines = {});

class TShader : public TGraphicsResource {
public:
  // Parses, then registers with the graphics service; a parse error raises
  // before anything is registered.
  explicit TShader(const std::string& Text, const TShaderDefines& Defines = {});
  ~TShader() override;

  // Compiles and links (main thread). Skipped while the reference count is 0
  // or when already uploaded; failures raise Exception with the GL info log
  // and leave no GL object behind.
  void Upload() override;
  void Unload() override;
  bool IsUploaded() override { return Uploaded; }

  virtual void Bind();
  virtual void Unbind();

  // Reference counts: -1 counting off (the state after construction), 0 held
  // by a cache only, n > 0 n holders.
  virtual void ResetReferenceCount();
  virtual void MakePermanent();
  virtual void AddReference();
  virtual void ReleaseReference();
  virtual void AcquireAndUpload();
  virtual void ReleaseAndUnload();

  // The attribute of exactly that name (the last one when declared twice), or null.
  TShaderAttribute* FindAttribute(const std::string& Name) const;

  bool Uploaded = false;
  // Final once constructed: users keep pointers into them.
  TShaderAttributes Attributes;
  TShaderUniforms Uniforms;
  std::string VertexSource;
  std::string FragmentSource;
  uint32_t VertexShaderHandle = ShaderNoHandle;
  uint32_t FragmentShaderHandle = ShaderNoHandle;
  uint32_t ProgramHandle = ShaderNoHandle;
  int32_t ReferenceCount = -1;

private:
  explicit TShader(TShaderDescription&& Description);
  void DeleteHandles();

  TStringHashMap AttributeIndex;
};

// Shares shaders between users asking for the same description text with the
// same defines; owns every shader it creates. Not thread-safe: one user at a
// time (the loading thread may use it, creating shaders needs no GL).
class TShaderCache {
public:
  TShaderCache();
  ~TShaderCache();
  TShaderCache(const TShaderCache&) = delete;
  TShaderCache& operator=(const TShaderCache&) = delete;

  // The shader for this text and defines, created on first request with a
  // reference count of 0 (not uploaded until a user counts it). Errors of the
  // description pass to the caller and nothing is entered.
  TShader* GetShader(const std::string& Text, const TShaderDefines& Defines = {});
  // GetShader of the stream's text from its current position, with every line
  // end made the platform's. Frees the stream when FreeStream is set, also
  // when an error passes; a null stream raises Exception.
  TShader* GetShaderFromStream(TStream* Stream, bool FreeStream, const TShaderDefines& Defines = {});

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TShader* operator[](int32_t Index) const { return Items[static_cast<size_t>(Index)].get(); }

private:
  // In creation order.
  std::vector<std::unique_ptr<TShader>> Items;
  TStringHashMap KeyIndex;
};
