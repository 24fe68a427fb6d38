#pragma once
// The renderer's GL state cache. Every capability switch, depth, blend,
// cull, colour-mask and polygon-offset setting, program, texture binding,
// vertex-buffer binding and uniform value the renderer sets goes through it,
// and it calls GL only when the requested value differs from the value it
// knows GL to hold. Every call it does make raises the renderer's
// StateChanges counter by one.
//
// What the cache knows:
// - capabilities: two bit sets over every capability value below 2^19
//   (enabled, known); a larger value is never cached and always issued;
// - texture units 0..31 (texture and target; -1 unset, 0 none); binds on
//   other units are ignored; the active unit, so a bind on the unit already
//   active selects nothing;
// - vertex attribute arrays 0..255, the program, the array, element and
//   vertex-array bindings, colour and depth masks, depth function, blend
//   equation and factors, cull face, polygon offset (compared bit for bit);
// - uniform values per (program, location), in 65,536 hashed buckets; GL
//   keeps uniforms per program, so the cache must be cleared whenever
//   programs may have been re-created (the renderer's Upload and Unload).
//
// Reset forgets what GL holds (not the uniforms); ResetToDefaults also
// issues depth mask on, colour mask all and texture unit 0 (three calls).
// Main thread only, no locks. No allocation in steady state except the
// first use of a (program, location) pair.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "math/VectorMath.h"

class TEngine;
class TShader;

class TEngineRendererState {
public:
  static constexpr uint32_t CapabilityBits = 524288;
  static constexpr int32_t TextureUnits = 32;
  static constexpr int32_t AttributeArrays = 256;
  static constexpr int32_t UniformBucketCount = 65536;
  // Four 4x4 matrices and one spare word.
  static constexpr int32_t UniformWords = 65;
  // The bit pattern of an unset Boolean or integer field (every byte 0xCD):
  // no Boolean GL value matches it.
  static constexpr int32_t Unset = static_cast<int32_t>(0xCDCDCDCDu);

  // Engine: whose GL capabilities say whether vertex array objects are
  // used. StateChanges: the counter every issued call raises (the
  // renderer's own).
  TEngineRendererState(TEngine* Engine, int32_t* StateChanges);
  ~TEngineRendererState();
  TEngineRendererState(const TEngineRendererState&) = delete;
  TEngineRendererState& operator=(const TEngineRendererState&) = delete;

  void Enable(uint32_t Capability);
  void Disable(uint32_t Capability);
  // Each value's lowest bit decides.
  void SetColorMask(int32_t Red, int32_t Green, int32_t Blue, int32_t Alpha);
  void SetDepthMask(int32_t Enabled);
  void SetDepthFunc(uint32_t Function);
  void SetBlendEquation(uint32_t Equation);
  void SetBlendFunc(uint32_t Source, uint32_t Destination);
  void SetCullFace(uint32_t Mode);
  void SetPolygonOffset(float Factor, float Units);
  void UseProgram(uint32_t Program);
  // UseProgram of the shader's program, or of 0 for null. Always true.
  bool BindShader(TShader* NewShader);
  // Unit is GL_TEXTURE0 + i. Nothing happens when unit i already holds
  // Texture (whatever its target); otherwise the unit is selected (when it
  // is not the active one) and the texture bound.
  void BindTexture(uint32_t Unit, uint32_t Texture, uint32_t Target);
  // Makes Unit (GL_TEXTURE0 + i) the active texture unit; a call only when
  // another unit is active or the active one is unknown.
  void SelectTextureUnit(uint32_t Unit);
  void SetVertexAttribArray(uint32_t Index, bool Enabled);
  // With vertex array objects in use and a vertex array given, binds it
  // (first unbinding plain buffers); otherwise binds the two buffers and
  // sets the engine vertex's five attribute pointers, FirstVertex vertices in.
  void BindVertexBuffer(uint32_t ArrayBufferHandle, uint32_t ElementBufferHandle, uint32_t VertexArrayHandle,
                        int32_t FirstVertex);
  void UnbindVertexBuffer();
  // Binds 0 on every unit that holds a texture (31 down to 0), then selects
  // unit 0 (each selection only where the active unit changes).
  void UnbindTextures();

  void SetUniformInt(int32_t Location, int32_t Value);
  void SetUniformFloat(int32_t Location, float Value);
  void SetUniformVector2(int32_t Location, const TVector2& Value);
  void SetUniformVector3(int32_t Location, const TVector3& Value);
  void SetUniformVector4(int32_t Location, const TVector4& Value);
  void SetUniformMatrix3(int32_t Location, const TMatrix3x3& Value);
  void SetUniformMatrix4(int32_t Location, const TMatrix4x4& Value);
  // One uniform array of four matrices.
  void SetUniformMatrices4(int32_t Location, const TMatrix4x4* Values);

  void Reset();
  void ResetToDefaults();
  void ClearUniformCache();

  TEngine* Engine;
  int32_t* StateChanges;

  // Bit (value mod 32) of word (value div 32).
  std::vector<uint32_t> EnabledCapabilities;
  std::vector<uint32_t> KnownCapabilities;
  std::array<int32_t, TextureUnits> BoundTextures{};
  std::array<int32_t, TextureUnits> BoundTextureTargets{};
  // The active unit as GL_TEXTURE0 + i; -1 unknown.
  int64_t ActiveTextureUnit = -1;
  std::array<int32_t, AttributeArrays> VertexAttribArrays{};
  int32_t Program = -1;
  uint32_t ArrayBuffer = 0;
  uint32_t ElementBuffer = 0;
  uint32_t VertexArray = 0;
  std::array<int32_t, 4> ColorMask{};
  int32_t DepthMask = Unset;
  int32_t DepthFunc = -1;
  int32_t BlendEquation = -1;
  int32_t BlendSource = -1;
  int32_t BlendDestination = -1;
  int32_t CullFaceMode = -1;
  // All bits set when unset; compared as bits.
  uint32_t PolygonOffsetFactor = 0xFFFFFFFFu;
  uint32_t PolygonOffsetUnits = 0xFFFFFFFFu;
  TShader* Shader = nullptr;

  // A cached uniform value of one program's location.
  struct TUniformCell {
    TUniformCell* Next;
    int32_t Program;
    int32_t Location;
    int32_t Unset;
    uint32_t Words[UniformWords];
  };
  // The bucket of a (program, location) pair, from both values' products
  // with two odd constants (mod 2^32).
  static uint32_t UniformBucket(int32_t Program, int32_t Location);
  // The cell of the current program and Location; created (zero-filled,
  // unset) on first use.
  TUniformCell* FindUniform(int32_t Location);
  // Number of cells now held (for tests and statistics).
  int32_t UniformCellCount() const { return CellCount; }

private:
  // True when the value differs from the cell (or the cell is unset); the
  // cell then holds the new value.
  bool UniformChanged(int32_t Location, const void* Value, int32_t Words);
  void Count(int32_t Calls) { *StateChanges += Calls; }

  std::unique_ptr<TUniformCell*[]> UniformBuckets;
  int32_t CellCount = 0;
};
