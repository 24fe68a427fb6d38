/*
 * Holds a library of named materials, each with numbered passes that carry a shader name, defines,
 * uniform values, texture samplers and render state, together with the tables that tie built-in
 * uniform names to small numeric codes. LoadFromStream joins lines with a single kind of line
 * break and hands the text to Parse. Link then resolves each material's four link names into
 * pointers and refuses any cycle. IncUseCount marks a material and the materials it links to as
 * used. Only used materials take part in Prepare, which opens texture and shader assets through
 * the library's caches, and in Upload and Unload, which pass on to those textures and shaders.
 * GetTextureMaterial makes per-texture copies of a base material on demand.
 */
#include "engine/EngineMaterial.h"

#include <algorithm>
#include <utility>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "graphics/BrixShader.h"
#include "graphics/BrixTextureCache.h"

// ---------------------------------------------------------------------------
// Built-in uniform codes

namespace {

// The seven matrix names behind codes 1..28; EngineMaterialUniformCodeName combines them with four
// prefixes, and code 1 is the first name with no prefix.
const char* const MatrixNames[7] = {"MODEL_MATRIX",           "MODEL_VIEW_MATRIX", "MODEL_VIEW_PROJECTION_MATRIX",
                                    "MODEL_PROJECTION_MATRIX", "VIEW_MATRIX",       "VIEW_PROJECTION_MATRIX",
                                    "PROJECTION_MATRIX"};

// Codes 29..70 with the data types the parser accepts (bit per data type).
struct TCodeEntry {
  const char* Name;
  uint32_t Types;
};
// One bit per data-type value; EngineMaterialUniformCodeAccepts refuses any type past mudtMat4
// before calling this.
constexpr uint32_t Bit(uint8_t DataType) { return 1u << DataType; }
// Every matrix code from 1 to 28 accepts either a 3x3 or a 4x4 matrix.
constexpr uint32_t MatrixTypes = Bit(mudtMat3) | Bit(mudtMat4);
// Indexed by code minus mucLightGridAmbientColor, so the entries must follow the order of the
// codes exactly.
const TCodeEntry LaterCodes[] = {
    {"LIGHTGRID_AMBIENT_COLOR", Bit(mudtVec3)},
    {"LIGHTGRID_DIFFUSE_COLOR", Bit(mudtVec3)},
    {"LIGHTGRID_DIFFUSE_DIRECTION", Bit(mudtVec3)},
    {"LIGHTGRID_SCALE", Bit(mudtVec3)},
    {"LIGHTGRID_OFFSET", Bit(mudtVec3)},
    {"GAME_TIME", Bit(mudtFloat)},
    {"COLOR", Bit(mudtVec3) | Bit(mudtVec4)},
    {"SUN_POSITION", Bit(mudtVec3)},
    {"RATIO", Bit(mudtVec2)},
    {"CLIP_PLANE_NEAR", Bit(mudtFloat)},
    {"CLIP_PLANE_FAR", Bit(mudtFloat)},
    {"CLIP_PLANE_CONSTANTS", Bit(mudtVec3)},
    {"SPHERICAL_HARMONICS_AR", Bit(mudtVec4)},
    {"SPHERICAL_HARMONICS_AG", Bit(mudtVec4)},
    {"SPHERICAL_HARMONICS_AB", Bit(mudtVec4)},
    {"SPHERICAL_HARMONICS_BR", Bit(mudtVec4)},
    {"SPHERICAL_HARMONICS_BG", Bit(mudtVec4)},
    {"SPHERICAL_HARMONICS_BB", Bit(mudtVec4)},
    {"SPHERICAL_HARMONICS_C", Bit(mudtVec4)},
    {"LIGHT_POSITION", Bit(mudtVec3)},
    {"SHADOW_MAP_DEPTH", Bit(mudtFloat)},
    {"SHADOW_MAP_INVERSE_DEPTH", Bit(mudtFloat)},
    {"SHADOW_MAP_SPLIT_DEPTHS", Bit(mudtVec4)},
    {"SHADOW_MAP_INVERSE_SPLIT_DEPTHS", Bit(mudtVec4)},
    {"SHADOW_MAP_SCALE", Bit(mudtVec2)},
    {"SHADOW_MAP_INVERSE_SCALE", Bit(mudtVec2)},
    {"SHADOW_MAP_MATRIX", MatrixTypes},
    {"SHADOW_MAP_MATRICES", Bit(mudtMat4)},
    {"DEPTH_OF_FIELD_BUFFER_SIZE", Bit(mudtVec2)},
    {"DEPTH_OF_FIELD_BUFFER_INV_SIZE", Bit(mudtVec2)},
    {"DEPTH_OF_FIELD_BLUR_RADIUS", Bit(mudtInt)},
    {"DEPTH_OF_FIELD_BLUR_XY_SCALE", Bit(mudtVec2)},
    {"DEPTH_OF_FIELD_BLUR_SCALE", Bit(mudtFloat)},
    {"DEPTH_OF_FIELD_BLUR_STRENGTH", Bit(mudtFloat)},
    {"GLOW_BUFFER_SIZE", Bit(mudtVec2)},
    {"GLOW_BUFFER_INV_SIZE", Bit(mudtVec2)},
    {"GLOW_BLUR_RADIUS", Bit(mudtInt)},
    {"GLOW_BLUR_XY_SCALE", Bit(mudtVec2)},
    {"GLOW_BLUR_SCALE", Bit(mudtFloat)},
    {"GLOW_BLUR_STRENGTH", Bit(mudtFloat)},
    {"SCREEN_SIZE", Bit(mudtVec2)},
    {"SCREEN_INV_SIZE", Bit(mudtVec2)},
};
// Keeps the table and the code enumeration the same length: adding a code without its entry, or an
// entry without its code, fails to compile.
static_assert(sizeof(LaterCodes) / sizeof(LaterCodes[0]) == mucCount - mucLightGridAmbientColor);

// Name -> code, built once.
const TStringHashMap& CodeNames() {
  // Built on the first call (a function-local static, so it is initialised once even across
  // threads) and never freed; each code from 1 to mucCount - 1 is stored under its name as a
  // pointer-sized integer.
  static const TStringHashMap* const Map = [] {
    auto* Names = new TStringHashMap();
    for (uint8_t Code = 1; Code < mucCount; ++Code)
      Names->Add(EngineMaterialUniformCodeName(Code), reinterpret_cast<void*>(intptr_t(Code)));
    return Names;
  }();
  return *Map;
}

}  // namespace

std::string EngineMaterialUniformCodeName(uint8_t Code) {
  if (Code >= 1 && Code <= 28) {
    static const char* const Prefixes[4] = {"", "INVERSE_", "TRANSPOSE_", "INVERSE_TRANSPOSE_"};
    // Example: code 9 gives (9-1)/7 = 1, the "INVERSE_" prefix, and (9-1)%7 = 1, the second matrix
    // name, so the result is "INVERSE_MODEL_VIEW_MATRIX".
    return std::string(Prefixes[(Code - 1) / 7]) + MatrixNames[(Code - 1) % 7];
  }
  if (Code >= mucLightGridAmbientColor && Code < mucCount) return LaterCodes[Code - mucLightGridAmbientColor].Name;
  // Any other code, 0 included, gives an empty string.
  return std::string();
}

uint8_t EngineMaterialUniformCodeOf(const std::string& Name) {
  // The pointer stored by CodeNames is narrowed back to its code; a name that yields a null
  // pointer gives 0, which no name is stored under.
  return static_cast<uint8_t>(reinterpret_cast<intptr_t>(CodeNames().Get(Name)));
}

bool EngineMaterialUniformCodeAccepts(uint8_t Code, uint8_t DataType) {
  // Checked before Bit shifts by the value, so an out-of-range type never takes part in a shift.
  if (DataType > mudtMat4) return false;
  if (Code >= 1 && Code <= 28) return (MatrixTypes & Bit(DataType)) != 0;
  if (Code >= mucLightGridAmbientColor && Code < mucCount)
    return (LaterCodes[Code - mucLightGridAmbientColor].Types & Bit(DataType)) != 0;
  return false;
}

// ---------------------------------------------------------------------------
// Uniforms

void TEngineMaterialPassUniform::Reset() {
  // The name is moved out, every other field is reset by assigning a fresh object, and the name is
  // moved back.
  std::string Kept = std::move(Name);
  *this = TEngineMaterialPassUniform();
  Name = std::move(Kept);
}

TEngineMaterialPassUniforms::TEngineMaterialPassUniforms() = default;

TEngineMaterialPassUniforms::~TEngineMaterialPassUniforms() { Clear(); }

void TEngineMaterialPassUniforms::Clear() {
  Items.clear();
  NameMap.Clear();
}

TEngineMaterialPassUniform* TEngineMaterialPassUniforms::Find(const std::string& Name) const {
  // The name map answers first; when it yields nothing, a linear scan by name over Items is the
  // fallback.
  if (auto* Uniform = NameMap.GetObject<TEngineMaterialPassUniform>(Name)) return Uniform;
  for (const auto& Uniform : Items)
    if (Uniform->Name == Name) return Uniform.get();
  return nullptr;
}

TEngineMaterialPassUniform* TEngineMaterialPassUniforms::Add(const std::string& Name) {
  // Each uniform lives in its own heap block, so the pointer given to the name map stays valid
  // while Items grows.
  Items.push_back(std::make_unique<TEngineMaterialPassUniform>());
  TEngineMaterialPassUniform* Uniform = Items.back().get();
  Uniform->Name = Name;
  NameMap.AddObject(Name, Uniform);
  return Uniform;
}

void TEngineMaterialPassUniforms::CopyFrom(const TEngineMaterialPassUniforms& Source) {
  // A self-copy returns early, because Clear would otherwise empty the source before it is read.
  if (&Source == this) return;
  Clear();
  for (const auto& From : Source.Items) {
    // Only the name, data type, values and code are copied; the shader binding fields keep their
    // defaults until the copy's pass runs Prepare.
    TEngineMaterialPassUniform* Uniform = Add(From->Name);
    Uniform->DataType = From->DataType;
    Uniform->IntValues = From->IntValues;
    Uniform->FloatValues = From->FloatValues;
    Uniform->Code = From->Code;
  }
}

// ---------------------------------------------------------------------------
// Samplers

void TEngineMaterialPassSampler::CopyFrom(const TEngineMaterialPassSampler& Source) {
  if (&Source == this) return;
  Name = Source.Name;
  SamplerType = Source.SamplerType;
  Mipmap = Source.Mipmap;
  WrapS = Source.WrapS;
  WrapT = Source.WrapT;
  WrapR = Source.WrapR;
  MinFilter = Source.MinFilter;
  MagFilter = Source.MagFilter;
  this->Source = Source.Source;
  Sources = Source.Sources;
  FramesPerSecond = Source.FramesPerSecond;
  // Textures get the source's count, but every entry is null: the copy holds no texture references
  // until its own Prepare fills them.
  Textures.assign(Source.Textures.size(), nullptr);
}

namespace {

TEngineMaterials* LibraryOf(const TEngineMaterialPassSampler& Sampler) {
  // Follows the back pointers from sampler to samplers, to pass, to material, to library; each one
  // is set when its object is constructed.
  return Sampler.Samplers->Pass->Material->Materials;
}

std::unique_ptr<TStream> OpenAsset(const std::string& Name) {
  // With no asset store the result is a null stream, which the callers treat as a file that cannot
  // be opened.
  return Assets ? Assets->GetAssetStream(Name) : nullptr;
}

// The position of the extension's point in a file name (after its last
// folder separator), or npos.
size_t ExtensionPoint(const std::string& FileName) {
  // For "sky/day.jpg" the point at index 7 is returned; for "sky.v2/day" the last point lies
  // before the last slash, so there is no extension.
  const size_t Point = FileName.rfind('.');
  const size_t Slash = FileName.find_last_of("/\\");
  if (Point == std::string::npos || (Slash != std::string::npos && Point < Slash)) return std::string::npos;
  return Point;
}

}  // namespace

void TEngineMaterialPassSampler::Prepare() {
  // One entry per source line; entries added here start null.
  Textures.resize(Sources.size(), nullptr);
  TTextureCache& Cache = *LibraryOf(*this)->TextureCache;
  for (size_t i = 0; i < Sources.size(); ++i) {
    const std::string& Line = Sources[i];
    switch (SamplerType) {
      case mst2D: {
        // An asset that cannot be opened leaves a null texture rather than raising an error.
        std::unique_ptr<TStream> Stream = OpenAsset(Line);
        Textures[i] = nullptr;
        if (!Stream) break;
        TTexture* Texture = nullptr;
        try {
          // The stream is released to the cache call; a decode failure is rethrown with the file
          // name added.
          Texture = Cache.GetImage(Line, Stream.release(), true, false, true, Mipmap, false, int32_t(MinFilter),
                                   int32_t(MagFilter), int32_t(WrapS), int32_t(WrapT));
        } catch (const Exception& Error) {
          throw Exception(FileErrorMessage(Line, Error.what()));
        }
        // Each texture held in Textures carries one reference taken by this sampler.
        Texture->AddReference();
        Textures[i] = Texture;
        break;
      }
      case mstCubeMap: {
        Textures[i] = nullptr;
        // Face files are built as base + suffix + extension: "sky/day.jpg" opens
        // "sky/day_xpos.jpg" and so on, and a name without an extension gets ".png".
        const size_t Point = ExtensionPoint(Line);
        const std::string Base = Line.substr(0, Point);
        const std::string Extension = Point == std::string::npos ? std::string(".png") : Line.substr(Point);
        static const char* const Suffixes[6] = {"_xpos", "_xneg", "_ypos", "_yneg", "_zpos", "_zneg"};
        std::unique_ptr<TStream> Streams[6];
        bool All = true;
        // Opening stops at the first face that cannot be opened; the sampler entry then stays
        // null, and the streams already opened are freed when Streams goes out of scope.
        for (int Face = 0; Face < 6 && All; ++Face) {
          Streams[Face] = OpenAsset(Base + Suffixes[Face] + Extension);
          All = Streams[Face] != nullptr;
        }
        if (!All) break;
        // Faces keep their decoded pixels for the cube map, which owns them.
        std::unique_ptr<TTexture> Faces[6];
        for (int Face = 0; Face < 6; ++Face)
          Faces[Face] = std::make_unique<TTextureImage>(Streams[Face].release(), true, false, true, Mipmap, true,
                                                        int32_t(MinFilter), int32_t(MagFilter), int32_t(WrapS),
                                                        int32_t(WrapT));
        TTexture* CubeMap = Cache.GetCubeMap(Line, Faces[0].get(), Faces[1].get(), Faces[2].get(), Faces[3].get(),
                                             Faces[4].get(), Faces[5].get(), true, Mipmap, int32_t(MinFilter),
                                             int32_t(MagFilter), int32_t(WrapS), int32_t(WrapT), int32_t(WrapR));
        for (auto& Face : Faces) Face.release();
        CubeMap->AddReference();
        Textures[i] = CubeMap;
        break;
      }
      case mst3D:
        // No 3D texture is read from files.
        Textures[i] = nullptr;
        break;
      // Other sampler types leave their entry as it was.
      default:
        break;
    }
  }
}

void TEngineMaterialPassSampler::Upload() {
  // Null entries, such as files that could not be opened or 3D samplers, are skipped.
  for (TTexture* Texture : Textures)
    if (Texture) Texture->Upload();
}

void TEngineMaterialPassSampler::Unload() {
  for (TTexture* Texture : Textures)
    if (Texture) Texture->Unload();
}

TEngineMaterialPassSamplers::TEngineMaterialPassSamplers(TEngineMaterialPass* Pass) : Pass(Pass) {}

TEngineMaterialPassSamplers::~TEngineMaterialPassSamplers() { Clear(); }

void TEngineMaterialPassSamplers::Clear() {
  Items.clear();
  NameMap.Clear();
}

TEngineMaterialPassSampler* TEngineMaterialPassSamplers::Find(const std::string& Name) const {
  return NameMap.GetObject<TEngineMaterialPassSampler>(Name);
}

TEngineMaterialPassSampler* TEngineMaterialPassSamplers::Add(const std::string& Name) {
  // The sampler is given its owning collection, which LibraryOf later follows back to the library.
  Items.push_back(std::make_unique<TEngineMaterialPassSampler>(this));
  TEngineMaterialPassSampler* Sampler = Items.back().get();
  Sampler->Name = Name;
  NameMap.AddObject(Name, Sampler);
  return Sampler;
}

void TEngineMaterialPassSamplers::CopyFrom(const TEngineMaterialPassSamplers& Source) {
  if (&Source == this) return;
  Clear();
  // Each new sampler is added under the source's name and then copies the rest of its fields, with
  // its textures left null.
  for (const auto& From : Source.Items) Add(From->Name)->CopyFrom(*From);
}

void TEngineMaterialPassSamplers::PrepareAll() {
  for (const auto& Sampler : Items) Sampler->Prepare();
}

void TEngineMaterialPassSamplers::UploadAll() {
  for (const auto& Sampler : Items) Sampler->Upload();
}

void TEngineMaterialPassSamplers::UnloadAll() {
  for (const auto& Sampler : Items) Sampler->Unload();
}

// ---------------------------------------------------------------------------
// Passes

TEngineMaterialPass::TEngineMaterialPass(TEngineMaterial* Material) : Material(Material), Samplers(this) {}

TEngineMaterialPass::~TEngineMaterialPass() { Clear(); }

void TEngineMaterialPass::Clear() {
  // Samplers are left untouched here; CopyFrom replaces them through Samplers.CopyFrom.
  Index = 0;
  ShaderName.clear();
  Defines.clear();
  Uniforms.Clear();
  RenderState = TEngineMaterialPassRenderState();
  AttributePosition = AttributeTangentSpace = AttributeTexCoord = nullptr;
  AttributeLightMapTexCoord = AttributeColor = AttributeMiddle = nullptr;
}

void TEngineMaterialPass::CopyFrom(const TEngineMaterialPass& Source) {
  // Clear leaves the attribute bindings null, and the source's shader is not taken over; Prepare
  // binds both.
  if (&Source == this) return;
  Clear();
  Index = Source.Index;
  ShaderName = Source.ShaderName;
  Defines = Source.Defines;
  Uniforms.CopyFrom(Source.Uniforms);
  Samplers.CopyFrom(Source.Samplers);
  RenderState = Source.RenderState;
}

void TEngineMaterialPass::Prepare() {
  // Samplers are prepared first, so their textures exist even when the shader file cannot be
  // opened.
  Samplers.PrepareAll();
  std::unique_ptr<TStream> Stream = OpenAsset(ShaderName);
  if (!Stream) {
    Shader = nullptr;
    std::vector<std::string>& Missing = Material->Materials->MissingShaderFiles;
    // Each shader name is listed only once in the library, and an empty name is never listed.
    if (!ShaderName.empty() && std::find(Missing.begin(), Missing.end(), ShaderName) == Missing.end())
      Missing.push_back(ShaderName);
    return;
  }
  try {
    Shader = Material->Materials->ShaderCache->GetShaderFromStream(Stream.release(), true, Defines);
  } catch (const EShaderSyntaxError& Error) {
    throw EShaderSyntaxError(FileErrorMessage(ShaderName, Error.what()));
  } catch (const Exception& Error) {
    // The preprocessor's errors (an include that is missing, say).
    throw Exception(FileErrorMessage(ShaderName, Error.what()));
  }
  // One reference per pass is taken on the cached shader.
  Shader->AddReference();
  // Binds by name: each shader uniform is looked up among the pass's uniforms and among its
  // samplers, and both may match. Entries that the shader does not declare keep the binding they
  // had.
  for (size_t i = 0; i < Shader->Uniforms.size(); ++i) {
    TShaderUniform* Entry = &Shader->Uniforms[i];
    if (TEngineMaterialPassUniform* Uniform = Uniforms.Find(Entry->Name)) {
      Uniform->ShaderUniformIndex = static_cast<int32_t>(i);
      Uniform->ShaderUniform = Entry;
    }
    if (TEngineMaterialPassSampler* Sampler = Samplers.Find(Entry->Name)) {
      Sampler->ShaderUniformIndex = static_cast<int32_t>(i);
      Sampler->ShaderUniform = Entry;
    }
  }
  // Looked up by these fixed attribute names each time Prepare runs.
  AttributePosition = Shader->FindAttribute("aPosition");
  AttributeTangentSpace = Shader->FindAttribute("aTangentSpace");
  AttributeTexCoord = Shader->FindAttribute("aTexCoord");
  AttributeLightMapTexCoord = Shader->FindAttribute("aLightMapTexCoord");
  AttributeColor = Shader->FindAttribute("aColor");
  AttributeMiddle = Shader->FindAttribute("aMiddle");
}

void TEngineMaterialPass::Upload() {
  Samplers.UploadAll();
  // Samplers are uploaded even when no shader was found.
  if (!Shader) return;
  try {
    Shader->Upload();
  } catch (const Exception& Error) {
    // A program that does not compile or link: the driver's log says where
    // in the text, this says which file.
    throw Exception(FileErrorMessage(ShaderName, Error.what()));
  }
}

void TEngineMaterialPass::Unload() {
  Samplers.UnloadAll();
  if (Shader) Shader->Unload();
}

// ---------------------------------------------------------------------------
// Materials

TEngineMaterial::TEngineMaterial(TEngineMaterials* Materials) : Materials(Materials), Index(Materials->Count()) {}

TEngineMaterial::~TEngineMaterial() { Clear(); }

// Only the passes are destroyed; link pointers, link names and sort values stay.
void TEngineMaterial::Clear() { Passes.clear(); }

TEngineMaterialPass* TEngineMaterial::FindPass(int32_t PassIndex) const {
  // Returns the first pass with that index in list order.
  for (const auto& Pass : Passes)
    if (Pass->Index == PassIndex) return Pass.get();
  return nullptr;
}

TEngineMaterialPass* TEngineMaterial::AddPass(int32_t PassIndex) {
  // The same pass index may be added twice; FindPass then returns the one that comes earlier in
  // Passes.
  Passes.push_back(std::make_unique<TEngineMaterialPass>(this));
  Passes.back()->Index = PassIndex;
  return Passes.back().get();
}

void TEngineMaterial::CopyFrom(const TEngineMaterial& Source) {
  if (&Source == this) return;
  Clear();
  Name = Source.Name;
  // Links and BaseMaterial are copied as pointers and shared with the source; Index and UseCount
  // are not copied.
  BaseMaterial = Source.BaseMaterial;
  SortKey = Source.SortKey;
  SortOrder = Source.SortOrder;
  DepthMaterial = Source.DepthMaterial;
  DepthMaterialName = Source.DepthMaterialName;
  ShadowMapMaterial = Source.ShadowMapMaterial;
  ShadowMapMaterialName = Source.ShadowMapMaterialName;
  ZPrePassMaterial = Source.ZPrePassMaterial;
  ZPrePassMaterialName = Source.ZPrePassMaterialName;
  GlowMaterial = Source.GlowMaterial;
  GlowMaterialName = Source.GlowMaterialName;
  // Passes are added with index 0 and take the source's index in their CopyFrom; sorting then
  // restores index order.
  for (const auto& From : Source.Passes) AddPass(0)->CopyFrom(*From);
  SortPasses();
}

namespace {

// The exchange sort shared by materials and passes: step forward while the
// next item's key is not smaller, else exchange the two and step back. Equal
// keys are never exchanged, so the order is stable.
template <class TItems, class TKey>
void ExchangeSort(TItems& Items, TKey Key) {
  // Example with keys 3, 1, 2: exchange to 1, 3, 2 at i = 0, step to 1, exchange to 1, 2, 3 and
  // step back to 0, then walk to the end. In the worst case this takes quadratic time.
  size_t i = 0;
  while (i + 1 < Items.size()) {
    if (Key(*Items[i + 1]) < Key(*Items[i])) {
      std::swap(Items[i], Items[i + 1]);
      if (i > 0) i--;
    } else {
      i++;
    }
  }
}

}  // namespace

void TEngineMaterial::SortPasses() {
  ExchangeSort(Passes, [](const TEngineMaterialPass& Pass) { return Pass.Index; });
}

void TEngineMaterial::IncUseCount() {
  // A negative count is left alone, and nothing it links to is counted.
  if (UseCount < 0) return;
  UseCount++;
  // Recurses into each non-null entry of Links(), so a material and the materials it links to
  // become used together.
  for (TEngineMaterial* Link : Links())
    if (Link) Link->IncUseCount();
}

void TEngineMaterial::DecUseCount() {
  // Stops at zero, so extra calls never take the count below zero and never reach the links.
  if (UseCount <= 0) return;
  UseCount--;
  for (TEngineMaterial* Link : Links())
    if (Link) Link->DecUseCount();
}

void TEngineMaterial::Prepare() {
  // Only materials with a positive use count are prepared, together with the materials they link
  // to.
  if (UseCount <= 0) return;
  for (const auto& Pass : Passes) Pass->Prepare();
  for (TEngineMaterial* Link : Links())
    if (Link) Link->Prepare();
}

void TEngineMaterial::Upload() {
  if (UseCount <= 0) return;
  for (const auto& Pass : Passes) Pass->Upload();
  for (TEngineMaterial* Link : Links())
    if (Link) Link->Upload();
}

void TEngineMaterial::Unload() {
  if (UseCount <= 0) return;
  for (const auto& Pass : Passes) Pass->Unload();
  for (TEngineMaterial* Link : Links())
    if (Link) Link->Unload();
}

// ---------------------------------------------------------------------------
// Library

TEngineMaterials::TEngineMaterials()
    : ShaderCache(std::make_unique<TShaderCache>()), TextureCache(std::make_unique<TTextureCache>()) {}

TEngineMaterials::~TEngineMaterials() {
  // The materials are destroyed first, then the caches their textures and shaders came from.
  Clear();
  TextureCache.reset();
  ShaderCache.reset();
}

void TEngineMaterials::Clear() {
  // Links between materials are plain references: nothing is freed twice.
  Items.clear();
  NameMap.Clear();
}

TEngineMaterial* TEngineMaterials::Find(const std::string& Name) const {
  return NameMap.GetObject<TEngineMaterial>(Name);
}

TEngineMaterial* TEngineMaterials::FindNeeded(const std::string& Name) {
  TEngineMaterial* Material = Find(Name);
  // An unknown name is recorded once in MissingNames, and the caller gets null.
  if (!Material) NoteMissing(Name, false);
  return Material;
}

TEngineMaterial* TEngineMaterials::FindBase(const std::string& Name) {
  TEngineMaterial* Material = Find(Name);
  // When a "default" material exists, the name is recorded as a pair with "default" in StandIns
  // instead of in MissingNames; the caller still gets null.
  if (!Material) NoteMissing(Name, Find("default") != nullptr);
  return Material;
}

void TEngineMaterials::NoteMissing(const std::string& Name, bool HasStandIn) {
  // A name already in either list is not recorded again.
  if (std::find(MissingNames.begin(), MissingNames.end(), Name) != MissingNames.end()) return;
  for (const auto& [Wanted, StandIn] : StandIns)
    if (Wanted == Name) return;
  if (HasStandIn)
    StandIns.emplace_back(Name, "default");
  else
    MissingNames.push_back(Name);
}

TEngineMaterial* TEngineMaterials::Add(const std::string& Name) {
  // The new material's Index is the value of the library's Count() at construction; Link renumbers
  // all of them.
  auto Material = std::make_unique<TEngineMaterial>(this);
  Material->Name = Name;
  TEngineMaterial* Result = Material.get();
  Items.push_back(std::move(Material));
  NameMap.AddObject(Name, Result);
  return Result;
}

void TEngineMaterials::PrepareAll() {
  for (const auto& Material : Items) Material->Prepare();
}

void TEngineMaterials::UploadAll() {
  for (const auto& Material : Items) Material->Upload();
}

void TEngineMaterials::UnloadAll() {
  for (const auto& Material : Items) Material->Unload();
}

void TEngineMaterials::SortBySortKey() {
  // Stable: materials with equal SortKey keep their order. Their Index values no longer match
  // their positions until Link runs.
  ExchangeSort(Items, [](const TEngineMaterial& Material) { return Material.SortKey; });
}

void TEngineMaterials::Link() {
  const size_t Count = Items.size();
  // Index must equal position here, because the cycle search uses Target->Index to find the
  // target's state slot.
  for (size_t i = 0; i < Count; ++i) Items[i]->Index = static_cast<int32_t>(i);
  // Resolve into a table first: links are assigned only when they form no
  // cycle, so the recursive operations always end.
  std::vector<std::array<TEngineMaterial*, 4>> Resolved(Count);
  for (size_t i = 0; i < Count; ++i) {
    const TEngineMaterial& Material = *Items[i];
    const std::string* Names[4] = {&Material.DepthMaterialName, &Material.ShadowMapMaterialName,
                                   &Material.ZPrePassMaterialName, &Material.GlowMaterialName};
    // An empty name means no link; a name that is not found also gives null, and it is not
    // recorded in MissingNames.
    for (int k = 0; k < 4; ++k) Resolved[i][k] = Names[k]->empty() ? nullptr : Find(*Names[k]);
  }
  // Depth-first search over the resolved links (iterative: the chain of
  // links may be as long as the library).
  enum : uint8_t { Unvisited, OnPath, Done };
  std::vector<uint8_t> State(Count, Unvisited);
  // Each entry holds a material's position and which of its four links is followed next.
  std::vector<std::pair<size_t, int>> Stack;
  for (size_t Start = 0; Start < Count; ++Start) {
    if (State[Start] != Unvisited) continue;
    State[Start] = OnPath;
    Stack.push_back({Start, 0});
    while (!Stack.empty()) {
      // These are references into the last stack entry: Next is advanced before any push, and
      // neither is used after a push_back, which may move the entries.
      auto& [Node, Next] = Stack.back();
      if (Next == 4) {
        State[Node] = Done;
        Stack.pop_back();
        continue;
      }
      TEngineMaterial* Target = Resolved[Node][size_t(Next++)];
      if (!Target) continue;
      const size_t TargetIndex = static_cast<size_t>(Target->Index);
      // A link back to a material still on the current path closes a cycle; the throw comes before
      // any link pointer is assigned, so every material keeps the links it had.
      if (State[TargetIndex] == OnPath) throw EMaterialSyntaxError("Material links form a cycle");
      // Materials already Done are not searched again, so each material is entered only once.
      if (State[TargetIndex] == Unvisited) {
        State[TargetIndex] = OnPath;
        Stack.push_back({TargetIndex, 0});
      }
    }
  }
  for (size_t i = 0; i < Count; ++i) {
    TEngineMaterial& Material = *Items[i];
    Material.DepthMaterial = Resolved[i][0];
    Material.ShadowMapMaterial = Resolved[i][1];
    Material.ZPrePassMaterial = Resolved[i][2];
    Material.GlowMaterial = Resolved[i][3];
  }
}

TEngineMaterial* TEngineMaterials::GetTextureMaterial(const std::string& Name, const std::string& TextureFileName,
                                                      TEngineMaterial* Base, const std::string& SamplerName) {
  // A material that already has this name is returned as it is, whatever its texture or base.
  if (TEngineMaterial* Existing = Find(Name)) return Existing;
  // With neither a base nor a "default" material, the new material has no passes, and the file
  // name is not stored anywhere.
  if (!Base) Base = Find("default");
  const auto PointToFile = [&SamplerName](TEngineMaterial& Material, const std::string& FileName) {
    TEngineMaterialPass* Pass = Material.FindPass(0);
    if (!Pass) return;
    // Only a sampler of that name in pass 0 is pointed at the file; other passes keep the base's
    // sources.
    if (TEngineMaterialPassSampler* Sampler = Pass->Samplers.Find(SamplerName)) {
      Sampler->Source = mssFile;
      Sampler->Sources.assign(1, FileName);
    }
  };
  TEngineMaterial* Material = Add(Name);
  if (Base) {
    Material->CopyFrom(*Base);
    Material->BaseMaterial = Base;
    // CopyFrom took over the base's name, so the name is set again.
    Material->Name = Name;
  }
  PointToFile(*Material, TextureFileName);
  // CopyFrom also took over the base's glow link; it is replaced by a glow copy when a glow
  // texture exists, and cleared otherwise.
  if (Base && Base->GlowMaterial) {
    const size_t Point = ExtensionPoint(TextureFileName);
    // Example: "cars/red.png" gives "cars/red_glow.png", and "cars/red" gives "cars/red_glow".
    const std::string GlowFileName = Point == std::string::npos
                                         ? TextureFileName + "_glow"
                                         : TextureFileName.substr(0, Point) + "_glow" + TextureFileName.substr(Point);
    if (Assets && Assets->AssetExists(GlowFileName)) {
      TEngineMaterial* Glow = Add(Name + "_glow");
      Glow->CopyFrom(*Base->GlowMaterial);
      Glow->BaseMaterial = Base->GlowMaterial;
      Glow->Name = Name + "_glow";
      Material->GlowMaterialName = Name + "_glow";
      Material->GlowMaterial = Glow;
      PointToFile(*Glow, GlowFileName);
    } else {
      Material->GlowMaterial = nullptr;
    }
  }
  return Material;
}

void TEngineMaterials::LoadFromStream(TStream* Stream, bool FreeStream) {
  // When FreeStream is set, Owned frees the stream on every exit, the throw below included;
  // otherwise the caller keeps the stream.
  const std::unique_ptr<TStream> Owned(FreeStream ? Stream : nullptr);
  if (!Stream) throw Exception("Material library stream missing");
  const std::vector<uint8_t> Bytes = Stream->ReadAll();
  // Lines are joined again with one kind of line break.
  std::string Text;
  Text.reserve(Bytes.size());
  for (size_t i = 0; i < Bytes.size(); ++i) {
    const char C = static_cast<char>(Bytes[i]);
    if (C == '\r') {
      // A CR LF pair and a lone CR each become one LF, so "a\r\nb\rc" turns into "a\nb\nc".
      if (i + 1 < Bytes.size() && Bytes[i + 1] == '\n') i++;
      Text += '\n';
    } else {
      Text += C;
    }
  }
  Parse(Text);
}
