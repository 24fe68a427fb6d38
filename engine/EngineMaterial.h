#pragma once
// Materials and the material library.
//
// A material says how a surface is drawn: passes (each a shader with its
// preprocessor defines, uniform settings, texture samplers and GL render
// state), a sort key and order, and four linked materials the renderer uses
// for the depth pass, the shadow map, the z pre-pass and the glow pass (in
// that fixed order wherever the links are walked). All materials of a race
// live in one library, filled from the text "materials.mtl" (the parser is in
// EngineMaterialParser.cpp) and grown by the track and model loaders with
// texture materials derived from base materials.
//
// Materials are shared by use counts: a material loads its shaders and
// textures (Prepare, no GL, any thread) and uploads or unloads them (main
// thread) only while its count is positive; nothing is released when the
// count falls to 0, the library frees everything when it goes. Shaders and
// textures are shared through the library's caches.
//
// The library text is untrusted: every error raises EMaterialSyntaxError with
// a fixed message and keeps what was built before it; links that would form
// a cycle (which the recursive operations could not finish) are refused by
// Link with EMaterialSyntaxError("Material links form a cycle").
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/BrixStringHashMap.h"
#include "framework/Exception.h"

class TStream;
class TShader;
class TShaderCache;
class TTexture;
class TTextureCache;
struct TShaderAttribute;
struct TShaderUniform;

class EMaterialSyntaxError : public Exception {
public:
  using Exception::Exception;
};

class TEngineMaterial;
class TEngineMaterialPass;
class TEngineMaterials;

// ---------------------------------------------------------------------------
// Codes and kinds

// Uniform data types of the material text.
enum : uint8_t {
  mudtNone = 0,
  mudtInt = 1,
  mudtFloat = 2,
  mudtIVec2 = 3,
  mudtVec2 = 4,
  mudtIVec3 = 5,
  mudtVec3 = 6,
  mudtIVec4 = 7,
  mudtVec4 = 8,
  mudtMat3 = 9,
  mudtMat4 = 10
};

// Built-in uniform values the renderer supplies each time it binds a pass
// (codes 1..70; 0 is a literal value). The names are those of the material
// text.
enum : uint8_t {
  mucLiteral = 0,
  mucModelMatrix = 1,
  mucModelViewMatrix = 2,
  mucModelViewProjectionMatrix = 3,
  mucModelProjectionMatrix = 4,
  mucViewMatrix = 5,
  mucViewProjectionMatrix = 6,
  mucProjectionMatrix = 7,
  // 8..14 INVERSE_, 15..21 TRANSPOSE_, 22..28 INVERSE_TRANSPOSE_ of 1..7.
  mucLightGridAmbientColor = 29,
  mucLightGridDiffuseColor = 30,
  mucLightGridDiffuseDirection = 31,
  mucLightGridScale = 32,
  mucLightGridOffset = 33,
  mucGameTime = 34,
  mucColor = 35,
  mucSunPosition = 36,
  mucRatio = 37,
  mucClipPlaneNear = 38,
  mucClipPlaneFar = 39,
  mucClipPlaneConstants = 40,
  mucSphericalHarmonicsAR = 41,
  mucSphericalHarmonicsC = 47,
  mucLightPosition = 48,
  mucShadowMapDepth = 49,
  mucShadowMapInverseDepth = 50,
  mucShadowMapSplitDepths = 51,
  mucShadowMapInverseSplitDepths = 52,
  mucShadowMapScale = 53,
  mucShadowMapInverseScale = 54,
  mucShadowMapMatrix = 55,
  mucShadowMapMatrices = 56,
  mucDepthOfFieldBufferSize = 57,
  mucDepthOfFieldBufferInvSize = 58,
  mucDepthOfFieldBlurRadius = 59,
  mucDepthOfFieldBlurXYScale = 60,
  mucDepthOfFieldBlurScale = 61,
  mucDepthOfFieldBlurStrength = 62,
  mucGlowBufferSize = 63,
  mucGlowBufferInvSize = 64,
  mucGlowBlurRadius = 65,
  mucGlowBlurXYScale = 66,
  mucGlowBlurScale = 67,
  mucGlowBlurStrength = 68,
  mucScreenSize = 69,
  mucScreenInvSize = 70,
  mucCount = 71
};

// The text name of a built-in code (1..70), or "" for any other code.
std::string EngineMaterialUniformCodeName(uint8_t Code);
// The code of a built-in name, or 0 when the name is none.
uint8_t EngineMaterialUniformCodeOf(const std::string& Name);
// Whether the parser accepts a uniform of DataType with that built-in code.
bool EngineMaterialUniformCodeAccepts(uint8_t Code, uint8_t DataType);

// Sampler types and sources.
enum : uint8_t { mstNone = 0, mst2D = 1, mst3D = 2, mstCubeMap = 3 };
enum : uint8_t {
  mssNone = 0,
  mssFile = 1,
  mssLightMap = 2,
  mssDeluxeMap = 3,
  mssLightGrid = 4,
  mssAnimation = 5,
  mssDepthBuffer = 6,
  mssShadowMap = 7,
  mssWhiteBuffer = 8,
  mssWorldBuffer = 9,
  mssGlowBuffer = 10,
  mssAntialiasedBuffer = 11,
  mssDepthOfFieldBuffer = 12
};

// Sort keys named in the text (any other integer is allowed too) and sort
// orders.
enum : int32_t {
  mskOpaque = 0,
  mskSky = 1,
  mskDecal = 2,
  mskSeeThrough = 3,
  mskBanner = 4,
  mskFog = 5,
  mskUnderwater = 6,
  mskTransparent = 7,
  mskParticles = 8,
  mskLensFlares = 9
};
// Sort orders: items of a material other than msoNone make their sort-key
// bucket depth-sorted; blended (back-to-front) surfaces are drawn far to near,
// the rest near to far.
enum : int32_t { msoNone = 0, msoFrontToBack = 1, msoBackToFront = 2 };

// ---------------------------------------------------------------------------
// Passes

// GL state for drawing with a pass; enumerated fields hold GL enumerants.
struct TEngineMaterialPassRenderState {
  bool CullFace = true;
  uint32_t CullFaceMode = 0x0405;  // GL_BACK
  bool ColorRedWrite = true;
  bool ColorGreenWrite = true;
  bool ColorBlueWrite = true;
  bool ColorAlphaWrite = true;
  bool DepthWrite = true;
  bool DepthTest = true;
  uint32_t DepthFunction = 0x0203;  // GL_LEQUAL
  bool Blend = false;
  uint32_t BlendEquation = 0x8006;  // GL_FUNC_ADD
  uint32_t SrcBlend = 0x0302;       // GL_SRC_ALPHA
  uint32_t DstBlend = 0x0303;       // GL_ONE_MINUS_SRC_ALPHA
  bool PolygonOffset = false;
  float PolygonOffsetFactor = -1.0f;
  float PolygonOffsetUnits = -2.0f;
};

class TEngineMaterialPassUniform {
public:
  // Every field back to its default except Name (the parser redefines a
  // uniform this way).
  void Reset();

  std::string Name;
  // Index and entry of the uniform of that name in the pass shader's table;
  // -1 and null while unresolved. The entry belongs to the shader cache.
  int32_t ShaderUniformIndex = -1;
  TShaderUniform* ShaderUniform = nullptr;
  uint8_t DataType = mudtNone;
  // Literal components: ints of the int types; floats of the float, vector
  // and matrix types (a mat3 or mat4 literal keeps all 9 or 16 values).
  std::array<int32_t, 4> IntValues{};
  std::array<float, 16> FloatValues{};
  uint8_t Code = mucLiteral;
};

// The pass's uniforms in order of definition, found by name.
class TEngineMaterialPassUniforms {
public:
  TEngineMaterialPassUniforms();
  ~TEngineMaterialPassUniforms();
  TEngineMaterialPassUniforms(const TEngineMaterialPassUniforms&) = delete;
  TEngineMaterialPassUniforms& operator=(const TEngineMaterialPassUniforms&) = delete;

  void Clear();
  // From the name map, else by a walk of the list; null when none.
  TEngineMaterialPassUniform* Find(const std::string& Name) const;
  // Appends a uniform of that name and enters it in the name map.
  TEngineMaterialPassUniform* Add(const std::string& Name);
  void CopyFrom(const TEngineMaterialPassUniforms& Source);

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TEngineMaterialPassUniform* operator[](int32_t Index) const { return Items[static_cast<size_t>(Index)].get(); }

  std::vector<std::unique_ptr<TEngineMaterialPassUniform>> Items;
  TStringHashMap NameMap;
};

class TEngineMaterialPassSamplers;

class TEngineMaterialPassSampler {
public:
  explicit TEngineMaterialPassSampler(TEngineMaterialPassSamplers* Samplers) : Samplers(Samplers) {}

  // Copies the description (not the textures, which Prepare loads, nor the
  // shader resolution).
  void CopyFrom(const TEngineMaterialPassSampler& Source);
  // Loads one texture per line of Sources through the library's texture
  // cache (no GL); a file that does not open leaves null. Raises what the
  // image readers raise for a file that does not decode.
  void Prepare();
  void Upload();
  void Unload();

  TEngineMaterialPassSamplers* Samplers;
  std::string Name;
  int32_t ShaderUniformIndex = -1;
  TShaderUniform* ShaderUniform = nullptr;
  uint8_t SamplerType = mstNone;
  bool Mipmap = true;
  uint32_t WrapS = 0x812F;  // GL_CLAMP_TO_EDGE
  uint32_t WrapT = 0x812F;
  uint32_t WrapR = 0x812F;
  uint32_t MinFilter = 0x2703;  // GL_LINEAR_MIPMAP_LINEAR
  uint32_t MagFilter = 0x2601;  // GL_LINEAR
  uint8_t Source = mssNone;
  // Asset names of the image files (one for a file, one per frame for an
  // animation).
  std::vector<std::string> Sources;
  // One per line of Sources after Prepare, null where loading failed;
  // shared through the texture cache, not owned.
  std::vector<TTexture*> Textures;
  double FramesPerSecond = 60.0;
};

class TEngineMaterialPassSamplers {
public:
  explicit TEngineMaterialPassSamplers(TEngineMaterialPass* Pass);
  ~TEngineMaterialPassSamplers();
  TEngineMaterialPassSamplers(const TEngineMaterialPassSamplers&) = delete;
  TEngineMaterialPassSamplers& operator=(const TEngineMaterialPassSamplers&) = delete;

  void Clear();
  // From the name map only; null when none.
  TEngineMaterialPassSampler* Find(const std::string& Name) const;
  TEngineMaterialPassSampler* Add(const std::string& Name);
  void CopyFrom(const TEngineMaterialPassSamplers& Source);
  void PrepareAll();
  void UploadAll();
  void UnloadAll();

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TEngineMaterialPassSampler* operator[](int32_t Index) const { return Items[static_cast<size_t>(Index)].get(); }

  std::vector<std::unique_ptr<TEngineMaterialPassSampler>> Items;
  TStringHashMap NameMap;
  TEngineMaterialPass* Pass;
};

class TEngineMaterialPass {
public:
  explicit TEngineMaterialPass(TEngineMaterial* Material);
  ~TEngineMaterialPass();
  TEngineMaterialPass(const TEngineMaterialPass&) = delete;
  TEngineMaterialPass& operator=(const TEngineMaterialPass&) = delete;

  // Index, shader name, defines, uniforms, render state and the attribute
  // references back to their defaults; samplers and shader stay.
  void Clear();
  // Copies the description; Prepare resolves the shader again.
  void CopyFrom(const TEngineMaterialPass& Source);
  // Loads the samplers' textures and the shader (through the library's
  // caches, adding one reference to the shader), then resolves the uniforms,
  // samplers and attributes by name. A shader file that does not open leaves
  // the pass without a shader. No GL call.
  void Prepare();
  // Main thread: the samplers' textures, then the shader.
  void Upload();
  void Unload();

  TEngineMaterial* Material;
  int32_t Index = 0;
  TShader* Shader = nullptr;
  std::string ShaderName;
  std::vector<std::string> Defines;
  TEngineMaterialPassUniforms Uniforms;
  TEngineMaterialPassSamplers Samplers;
  TEngineMaterialPassRenderState RenderState;
  TShaderAttribute* AttributePosition = nullptr;
  TShaderAttribute* AttributeTangentSpace = nullptr;
  TShaderAttribute* AttributeTexCoord = nullptr;
  TShaderAttribute* AttributeLightMapTexCoord = nullptr;
  TShaderAttribute* AttributeColor = nullptr;
  TShaderAttribute* AttributeMiddle = nullptr;
};

// ---------------------------------------------------------------------------
// Materials

class TEngineMaterial {
public:
  // Index := the library's current count; the creator adds it to the library.
  explicit TEngineMaterial(TEngineMaterials* Materials);
  ~TEngineMaterial();
  TEngineMaterial(const TEngineMaterial&) = delete;
  TEngineMaterial& operator=(const TEngineMaterial&) = delete;

  // Frees every pass.
  void Clear();
  // The first pass of that index, or null.
  TEngineMaterialPass* FindPass(int32_t PassIndex) const;
  // A new pass of that index, appended.
  TEngineMaterialPass* AddPass(int32_t PassIndex);
  // Deep copy of the passes and properties (not the library, index or use
  // count); the passes are then sorted. Copying a material onto itself
  // changes nothing.
  void CopyFrom(const TEngineMaterial& Source);
  // Orders the passes by index, stable.
  void SortPasses();
  // Count + 1 (unless negative), then the same on each linked material.
  void IncUseCount();
  // Count - 1 when positive (nothing when 0 or less, links included), then
  // the same on each linked material. Reaching 0 releases nothing.
  void DecUseCount();
  // While the count is positive: the operation on every pass, then on each
  // linked material (which checks its own count).
  void Prepare();
  void Upload();
  void Unload();

  // The four links in their fixed order: depth, shadow map, z pre-pass, glow.
  std::array<TEngineMaterial*, 4> Links() const {
    return {DepthMaterial, ShadowMapMaterial, ZPrePassMaterial, GlowMaterial};
  }

  int32_t Count() const { return static_cast<int32_t>(Passes.size()); }
  TEngineMaterialPass* operator[](int32_t PassPosition) const { return Passes[static_cast<size_t>(PassPosition)].get(); }

  std::vector<std::unique_ptr<TEngineMaterialPass>> Passes;
  TEngineMaterials* Materials;
  int32_t Index;
  std::string Name;
  // The material this one was copied from, if any; not owned.
  TEngineMaterial* BaseMaterial = nullptr;
  // Linked materials (not owned) and the names they are resolved from by
  // TEngineMaterials::Link.
  TEngineMaterial* DepthMaterial = nullptr;
  std::string DepthMaterialName;
  TEngineMaterial* ShadowMapMaterial = nullptr;
  std::string ShadowMapMaterialName;
  TEngineMaterial* ZPrePassMaterial = nullptr;
  std::string ZPrePassMaterialName;
  TEngineMaterial* GlowMaterial = nullptr;
  std::string GlowMaterialName;
  int32_t SortKey = mskOpaque;
  int32_t SortOrder = msoNone;
  int32_t UseCount = 0;
};

class TEngineMaterials {
public:
  TEngineMaterials();
  ~TEngineMaterials();
  TEngineMaterials(const TEngineMaterials&) = delete;
  TEngineMaterials& operator=(const TEngineMaterials&) = delete;

  // Frees every material.
  void Clear();
  // The material of that name, or null.
  TEngineMaterial* Find(const std::string& Name) const;
  // Find, for a material that a loader or the renderer asks for by name and
  // cannot draw without (the renderer's post-process materials, the ships'
  // exhaust, the track's lens flare). A name the library lacks is noted once
  // in MissingNames and null comes back, as from Find: the callers go on as
  // with any missing material, and the owner of the library, which knows
  // its file, reports the library as damaged.
  TEngineMaterial* FindNeeded(const std::string& Name);
  // Find, for a base that texture materials are derived from. A name the
  // library lacks is noted as FindNeeded notes it, or, when the library has
  // "default" (which GetTextureMaterial derives from in its place), once in
  // StandIns with "default" beside it.
  TEngineMaterial* FindBase(const std::string& Name);
  // A new material of that name appended to the list and the name map.
  TEngineMaterial* Add(const std::string& Name);

  // Reads the whole stream as text lines and parses it; the stream is freed
  // when FreeStream is set, whether parsing succeeds or raises.
  void LoadFromStream(TStream* Stream, bool FreeStream);
  // Adds or changes materials as the text says (preprocessed first with '#'
  // directives when it holds a '#'). Raises EMaterialSyntaxError at the first
  // error (and passes the preprocessor's errors on); the materials parsed up
  // to the error stay.
  void Parse(const std::string& Text);

  void PrepareAll();
  void UploadAll();
  void UnloadAll();
  // Orders the list by sort key, stable.
  void SortBySortKey();
  // Index := list position for every material, then each link := the
  // material of its name (null for an empty or unknown name). Raises
  // EMaterialSyntaxError when the links would form a cycle (a material
  // reaching itself), leaving every link as it was.
  void Link();
  // Finds or derives the material Name that draws TextureFileName with the
  // sampler SamplerName of Base's pass 0 (Base null: "default"), with a
  // "_glow" companion when Base has a glow material and the file's glow
  // image exists. An existing material of that name is returned unchanged.
  TEngineMaterial* GetTextureMaterial(const std::string& Name, const std::string& TextureFileName,
                                      TEngineMaterial* Base, const std::string& SamplerName);

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TEngineMaterial* operator[](int32_t Position) const { return Items[static_cast<size_t>(Position)].get(); }

  std::vector<std::unique_ptr<TEngineMaterial>> Items;
  TStringHashMap NameMap;
  std::unique_ptr<TShaderCache> ShaderCache;
  std::unique_ptr<TTextureCache> TextureCache;
  // Names asked for through FindNeeded and FindBase that the library lacks,
  // in the order they were first asked for; StandIns pairs a missing base
  // with the material used in its place.
  std::vector<std::string> MissingNames;
  std::vector<std::pair<std::string, std::string>> StandIns;
  // Shader files that a pass of a material in use names and that do not
  // open, in the order prepared: the pass is left without a shader and draws
  // nothing, which the owner of the library reports.
  std::vector<std::string> MissingShaderFiles;

private:
  void NoteMissing(const std::string& Name, bool HasStandIn);
};
