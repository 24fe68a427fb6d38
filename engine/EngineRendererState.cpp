/*
 * Implements the state cache: each setter compares the request with the cached value, returns when
 * they match, and otherwise updates the cache, issues the GL call and adds it to the renderer's
 * counter through Count. Capabilities use a known set and an enabled set, so a capability never
 * touched is issued whatever its enabled bit says. Uniform cells are keyed by the cached current
 * program, so UseProgram or BindShader must come before the uniform setters for values to be filed
 * under the right program. Reset marks every GL value unknown but keeps the uniform cells, which
 * only ClearUniformCache or the destructor free.
 */
#include "engine/EngineRendererState.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/EngineCore.h"
#include "engine/EngineGLCapabilities.h"
#include "engine/EngineTypes.h"
#include "engine/EngineVertexBufferObject.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixShader.h"

namespace {

// 524288 / 32 gives 16,384 words in each bit set.
constexpr uint32_t CapabilityWords = TEngineRendererState::CapabilityBits / 32;

// Copying the bytes yields the float's bit pattern, so cached offsets compare as bits: 0.0 and
// -0.0 differ, and a NaN matches its own pattern where float == would fail.
uint32_t FloatBits(float Value) {
  uint32_t Bits;
  std::memcpy(&Bits, &Value, sizeof Bits);
  return Bits;
}

}  // namespace

TEngineRendererState::TEngineRendererState(TEngine* Engine, int32_t* StateChanges)
    : Engine(Engine),
      StateChanges(StateChanges),
      EnabledCapabilities(CapabilityWords, 0u),
      KnownCapabilities(CapabilityWords, 0u),
      UniformBuckets(new TUniformCell*[UniformBucketCount]()) {
  assert(StateChanges);
  // The member initialisers leave the texture arrays at 0, which would read as no texture; Reset
  // replaces them and the other fields with unknown markers.
  Reset();
}

// Frees every uniform cell; the bucket array itself goes with its unique_ptr.
TEngineRendererState::~TEngineRendererState() { ClearUniformCache(); }

// ---------------------------------------------------------------------------
// Capabilities and plain values

void TEngineRendererState::Enable(uint32_t Capability) {
  // Values at or above 2^19 have no bit in the sets and are issued on every call.
  if (Capability >= CapabilityBits) {
    glEnable(Capability);
    Count(1);
    return;
  }
  // For example, capability 2929 lands in word 91 (2929 >> 5) at bit 1 << 17 (2929 & 31).
  const uint32_t Word = Capability >> 5, Bit = 1u << (Capability & 31);
  // Skipped only when the bit is both known and enabled; an unknown bit forces the call.
  if ((KnownCapabilities[Word] & Bit) && (EnabledCapabilities[Word] & Bit)) return;
  KnownCapabilities[Word] |= Bit;
  EnabledCapabilities[Word] |= Bit;
  glEnable(Capability);
  Count(1);
}

void TEngineRendererState::Disable(uint32_t Capability) {
  if (Capability >= CapabilityBits) {
    glDisable(Capability);
    Count(1);
    return;
  }
  const uint32_t Word = Capability >> 5, Bit = 1u << (Capability & 31);
  if ((KnownCapabilities[Word] & Bit) && !(EnabledCapabilities[Word] & Bit)) return;
  KnownCapabilities[Word] |= Bit;
  EnabledCapabilities[Word] &= ~Bit;
  glDisable(Capability);
  Count(1);
}

void TEngineRendererState::SetColorMask(int32_t Red, int32_t Green, int32_t Blue, int32_t Alpha) {
  // The whole int is compared, so Unset never matches 0 or 1 and the first call after Reset is
  // always issued.
  if (ColorMask[0] == Red && ColorMask[1] == Green && ColorMask[2] == Blue && ColorMask[3] == Alpha) return;
  ColorMask = {Red, Green, Blue, Alpha};
  glColorMask(GLboolean(Red & 1), GLboolean(Green & 1), GLboolean(Blue & 1), GLboolean(Alpha & 1));
  Count(1);
}

void TEngineRendererState::SetDepthMask(int32_t Enabled) {
  if (DepthMask == Enabled) return;
  DepthMask = Enabled;
  glDepthMask(GLboolean(Enabled & 1));
  Count(1);
}

void TEngineRendererState::SetDepthFunc(uint32_t Function) {
  if (DepthFunc == int32_t(Function)) return;
  DepthFunc = int32_t(Function);
  glDepthFunc(Function);
  Count(1);
}

void TEngineRendererState::SetBlendEquation(uint32_t Equation) {
  if (BlendEquation == int32_t(Equation)) return;
  BlendEquation = int32_t(Equation);
  glBlendEquation(Equation);
  Count(1);
}

void TEngineRendererState::SetBlendFunc(uint32_t Source, uint32_t Destination) {
  if (BlendSource == int32_t(Source) && BlendDestination == int32_t(Destination)) return;
  BlendSource = int32_t(Source);
  BlendDestination = int32_t(Destination);
  glBlendFunc(Source, Destination);
  Count(1);
}

void TEngineRendererState::SetCullFace(uint32_t Mode) {
  if (CullFaceMode == int32_t(Mode)) return;
  CullFaceMode = int32_t(Mode);
  glCullFace(Mode);
  Count(1);
}

void TEngineRendererState::SetPolygonOffset(float Factor, float Units) {
  const uint32_t FactorBits = FloatBits(Factor), UnitsBits = FloatBits(Units);
  // Reset's all-ones pattern makes the first call after Reset issue for ordinary offset values.
  if (PolygonOffsetFactor == FactorBits && PolygonOffsetUnits == UnitsBits) return;
  PolygonOffsetFactor = FactorBits;
  PolygonOffsetUnits = UnitsBits;
  glPolygonOffset(Factor, Units);
  Count(1);
}

void TEngineRendererState::UseProgram(uint32_t NewProgram) {
  if (Program == int32_t(NewProgram)) return;
  Program = int32_t(NewProgram);
  glUseProgram(NewProgram);
  Count(1);
}

bool TEngineRendererState::BindShader(TShader* NewShader) {
  // The shader pointer is recorded even when its program is already current and no call is made.
  Shader = NewShader;
  UseProgram(NewShader ? NewShader->ProgramHandle : 0u);
  return true;
}

// ---------------------------------------------------------------------------
// Textures and buffers

void TEngineRendererState::BindTexture(uint32_t Unit, uint32_t Texture, uint32_t Target) {
  // A Unit below GL_TEXTURE0 wraps to a large unsigned index, which the check below refuses.
  const uint32_t i = Unit - GL_TEXTURE0;
  // Units beyond the cache are beyond what any material binds; refuse them
  // rather than index past the arrays.
  if (i >= uint32_t(TextureUnits)) return;
  // Only the texture name is compared; a new Target with the same texture issues nothing.
  if (BoundTextures[i] == int32_t(Texture)) return;
  SelectTextureUnit(Unit);
  // When the target changes, the previous target is bound to 0 first so the unit does not keep a
  // texture on another target; with the previous target unknown (-1) there is nothing to unbind.
  if (BoundTextureTargets[i] != int32_t(Target)) {
    if (BoundTextureTargets[i] != -1) {
      glBindTexture(uint32_t(BoundTextureTargets[i]), 0);
      Count(1);
    }
    BoundTextureTargets[i] = int32_t(Target);
  }
  BoundTextures[i] = int32_t(Texture);
  glBindTexture(Target, Texture);
  Count(1);
}

void TEngineRendererState::SelectTextureUnit(uint32_t Unit) {
  // Kept as int64_t so the unknown value -1 can never equal any 32-bit unit.
  if (ActiveTextureUnit == int64_t(Unit)) return;
  ActiveTextureUnit = int64_t(Unit);
  glActiveTexture(Unit);
  Count(1);
}

void TEngineRendererState::UnbindTextures() {
  for (int32_t i = TextureUnits - 1; i >= 0; --i) {
    // Units holding none (0) or unknown (-1) are skipped; a unit holding a texture always has a
    // known target, because BindTexture records the target before the texture. The target is kept
    // after unbinding.
    if (BoundTextures[size_t(i)] == 0 || BoundTextures[size_t(i)] == -1) continue;
    SelectTextureUnit(GL_TEXTURE0 + uint32_t(i));
    BoundTextures[size_t(i)] = 0;
    glBindTexture(uint32_t(BoundTextureTargets[size_t(i)]), 0);
    Count(1);
  }
  // Issues nothing when the loop already left unit 0 active.
  SelectTextureUnit(GL_TEXTURE0);
}

void TEngineRendererState::SetVertexAttribArray(uint32_t Index, bool Enabled) {
  const int32_t Value = Enabled ? 1 : 0;
  // Indices at 256 or above are not cached and are issued on every call.
  if (Index < uint32_t(AttributeArrays)) {
    if (VertexAttribArrays[Index] == Value) return;
    VertexAttribArrays[Index] = Value;
  }
  if (Enabled)
    glEnableVertexAttribArray(Index);
  else
    glDisableVertexAttribArray(Index);
  Count(1);
}

void TEngineRendererState::BindVertexBuffer(uint32_t ArrayBufferHandle, uint32_t ElementBufferHandle,
                                            uint32_t VertexArrayHandle, int32_t FirstVertex) {
  // The vertex-array path needs the engine, its capabilities, the capability flag and a nonzero
  // handle; otherwise the plain buffers are bound even when a handle is given.
  const bool UseVertexArrays =
      Engine && Engine->GLCapabilities && Engine->GLCapabilities->VertexArrayObjects && VertexArrayHandle != 0;
  if (UseVertexArrays) {
    if (ArrayBuffer != 0) {
      ArrayBuffer = 0;
      // Attribute arrays are disabled through the cache, each issued call counted there, before
      // the array buffer is unbound.
      for (uint32_t i = 0; i < evaCount; ++i) SetVertexAttribArray(i, false);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      Count(1);
    }
    if (ElementBuffer != 0) {
      ElementBuffer = 0;
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      Count(1);
    }
    if (VertexArray != VertexArrayHandle) {
      VertexArray = VertexArrayHandle;
      glBindVertexArray(VertexArrayHandle);
      Count(1);
    }
    return;
  }
  // Pointers are set only when the array buffer changes, so a new FirstVertex with the same buffer
  // sets nothing.
  if (ArrayBuffer != ArrayBufferHandle) {
    ArrayBuffer = ArrayBufferHandle;
    glBindBuffer(GL_ARRAY_BUFFER, ArrayBufferHandle);
    Count(1);
    // The engine vertex's five attributes, each enabled and pointed at its
    // field (one change each); the cache learns they are enabled.
    TEngineVertexBufferObject::SetAttributePointers(FirstVertex);
    // Marked directly rather than through SetVertexAttribArray, because SetAttributePointers
    // already issued the enables.
    for (uint32_t i = 0; i < evaCount; ++i) VertexAttribArrays[i] = 1;
    Count(int32_t(evaCount));
  }
  if (ElementBuffer != ElementBufferHandle) {
    ElementBuffer = ElementBufferHandle;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ElementBufferHandle);
    Count(1);
  }
}

// Attributes are disabled and the plain buffers unbound before the vertex array, each step only
// when something is bound.
void TEngineRendererState::UnbindVertexBuffer() {
  if (ArrayBuffer != 0) {
    ArrayBuffer = 0;
    for (uint32_t i = 0; i < evaCount; ++i) SetVertexAttribArray(i, false);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    Count(1);
  }
  if (ElementBuffer != 0) {
    ElementBuffer = 0;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    Count(1);
  }
  if (VertexArray != 0) {
    VertexArray = 0;
    glBindVertexArray(0);
    Count(1);
  }
}

// ---------------------------------------------------------------------------
// Uniforms

uint32_t TEngineRendererState::UniformBucket(int32_t Program, int32_t Location) {
  // Only the low 16 bits are kept. For example, program 0 location 0 lands in bucket 0, while
  // program 1 location 0 lands in 0x9E3779B1 & 0xFFFF = 31153.
  return ((uint32_t(Program) * 0x9E3779B1u) ^ (uint32_t(Location) * 0x811C9DC5u)) & 0xFFFFu;
}

TEngineRendererState::TUniformCell* TEngineRendererState::FindUniform(int32_t Location) {
  // Keyed by the cached Program, which is -1 after Reset until UseProgram runs.
  TUniformCell*& Head = UniformBuckets[UniformBucket(Program, Location)];
  for (TUniformCell* Cell = Head; Cell; Cell = Cell->Next)
    if (Cell->Program == Program && Cell->Location == Location) return Cell;
  // A new cell is zero-filled, pushed at the head of its chain, and marked unset so its first
  // comparison always reports a change.
  TUniformCell* Cell = new TUniformCell{};
  Cell->Next = Head;
  Cell->Program = Program;
  Cell->Location = Location;
  Cell->Unset = 1;
  Head = Cell;
  ++CellCount;
  return Cell;
}

bool TEngineRendererState::UniformChanged(int32_t Location, const void* Value, int32_t Words) {
  // Words is at most 65; the four-matrix setter uses 64.
  assert(Words > 0 && Words <= UniformWords);
  TUniformCell* Cell = FindUniform(Location);
  const size_t Bytes = size_t(Words) * sizeof(uint32_t);
  // Only the first Words words are compared, bit for bit.
  if (!Cell->Unset && std::memcmp(Cell->Words, Value, Bytes) == 0) return false;
  std::memcpy(Cell->Words, Value, Bytes);
  Cell->Unset = 0;
  return true;
}

void TEngineRendererState::SetUniformInt(int32_t Location, int32_t Value) {
  if (!UniformChanged(Location, &Value, 1)) return;
  glUniform1i(Location, Value);
  Count(1);
}

void TEngineRendererState::SetUniformFloat(int32_t Location, float Value) {
  if (!UniformChanged(Location, &Value, 1)) return;
  glUniform1f(Location, Value);
  Count(1);
}

void TEngineRendererState::SetUniformVector2(int32_t Location, const TVector2& Value) {
  if (!UniformChanged(Location, &Value, 2)) return;
  glUniform2fv(Location, 1, &Value.X);
  Count(1);
}

void TEngineRendererState::SetUniformVector3(int32_t Location, const TVector3& Value) {
  if (!UniformChanged(Location, &Value, 3)) return;
  glUniform3fv(Location, 1, &Value.X);
  Count(1);
}

void TEngineRendererState::SetUniformVector4(int32_t Location, const TVector4& Value) {
  if (!UniformChanged(Location, &Value, 4)) return;
  glUniform4fv(Location, 1, &Value.X);
  Count(1);
}

void TEngineRendererState::SetUniformMatrix3(int32_t Location, const TMatrix3x3& Value) {
  if (!UniformChanged(Location, Value.M, 9)) return;
  glUniformMatrix3fv(Location, 1, GL_FALSE, Value.M);
  Count(1);
}

void TEngineRendererState::SetUniformMatrix4(int32_t Location, const TMatrix4x4& Value) {
  if (!UniformChanged(Location, Value.M, 16)) return;
  glUniformMatrix4fv(Location, 1, GL_FALSE, Value.M);
  Count(1);
}

void TEngineRendererState::SetUniformMatrices4(int32_t Location, const TMatrix4x4* Values) {
  // Four matrices are 256 bytes, which are 64 words, so the copy stays inside the 65-word cell.
  static_assert(sizeof(TMatrix4x4) == 64, "four matrices are 64 words of the cell");
  if (!UniformChanged(Location, Values, 64)) return;
  glUniformMatrix4fv(Location, 4, GL_FALSE, Values[0].M);
  Count(1);
}

// ---------------------------------------------------------------------------
// Lifecycle

void TEngineRendererState::Reset() {
  std::fill(EnabledCapabilities.begin(), EnabledCapabilities.end(), 0u);
  std::fill(KnownCapabilities.begin(), KnownCapabilities.end(), 0u);
  // -1 marks each unit's texture and target as unknown.
  BoundTextures.fill(-1);
  BoundTextureTargets.fill(-1);
  ActiveTextureUnit = -1;
  // Neither 0 nor 1 matches Unset, so the first SetVertexAttribArray on each index is issued.
  VertexAttribArrays.fill(Unset);
  Program = -1;
  // Buffers are assumed unbound, so UnbindVertexBuffer right after Reset issues nothing.
  ArrayBuffer = ElementBuffer = VertexArray = 0;
  ColorMask.fill(Unset);
  DepthMask = Unset;
  DepthFunc = BlendEquation = BlendSource = BlendDestination = CullFaceMode = -1;
  PolygonOffsetFactor = PolygonOffsetUnits = 0xFFFFFFFFu;
  Shader = nullptr;
}

void TEngineRendererState::ResetToDefaults() {
  Reset();
  // Both masks are Unset after Reset, so these two calls are always issued.
  SetDepthMask(1);
  SetColorMask(1, 1, 1, 1);
  // Unknown after Reset: always issued.
  SelectTextureUnit(GL_TEXTURE0);
}

void TEngineRendererState::ClearUniformCache() {
  // Walks all 65,536 buckets whatever the cell count.
  for (int32_t b = 0; b < UniformBucketCount; ++b) {
    TUniformCell* Cell = UniformBuckets[size_t(b)];
    while (Cell) {
      TUniformCell* Next = Cell->Next;
      delete Cell;
      Cell = Next;
    }
    UniformBuckets[size_t(b)] = nullptr;
  }
  CellCount = 0;
}
