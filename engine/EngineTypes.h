#pragma once
// Records shared by every part of the 3D engine.
//
// TEngineVertex is the one vertex format of the engine: the record in main
// memory, the record stored in track and model files, and the layout of every
// GL vertex buffer, all at once. Its offsets are therefore fixed, and the
// vertex buffers hand them to glVertexAttribPointer as they stand:
//
//   offset  field             type           attribute location, GL type, normalised
//    0      Position          3 x float32    0  aPosition          3 x GL_FLOAT           no
//   12      TangentSpace      4 x uint8      1  aTangentSpace      4 x GL_UNSIGNED_BYTE   yes
//   16      Color             4 x uint8      2  aColor             4 x GL_UNSIGNED_BYTE   yes
//   20      TexCoord          2 x float32    3  aTexCoord          2 x GL_FLOAT           no
//   28      LightMapTexCoord  2 x uint16     4  aLightMapTexCoord  2 x GL_UNSIGNED_SHORT  yes
//
// TangentSpace bytes 0..2 hold the unit normal, each component n stored as
// (n + 1) * 127.5 and read back as (b - 127.5) / 127.5; byte 3 reaches the
// shaders unchanged. The light-map coordinate maps 0..65535 onto 0..1.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "math/VectorMath.h"

struct TEngineVertex {
  TVector3 Position;
  uint8_t TangentSpace[4];
  uint8_t Color[4];
  TVector2 TexCoord;
  uint16_t LightMapTexCoord[2];
};
using TEngineVertices = std::vector<TEngineVertex>;

// The GPU reads this record with a stride of 32 and the files store it byte
// for byte, so neither padding nor reordering is allowed.
static_assert(sizeof(TEngineVertex) == 32);
static_assert(offsetof(TEngineVertex, TangentSpace) == 12 && offsetof(TEngineVertex, Color) == 16 &&
              offsetof(TEngineVertex, TexCoord) == 20 && offsetof(TEngineVertex, LightMapTexCoord) == 28);
static_assert(std::is_trivially_copyable_v<TEngineVertex> && std::is_standard_layout_v<TEngineVertex>);

// The fixed attribute locations of every shader used with engine vertex
// buffers (the shader descriptions declare the same numbers).
enum TEngineVertexAttribute : uint32_t {
  evaPosition = 0,
  evaTangentSpace = 1,
  evaColor = 2,
  evaTexCoord = 3,
  evaLightMapTexCoord = 4,
  evaCount = 5
};
