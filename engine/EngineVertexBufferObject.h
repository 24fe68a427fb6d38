#pragma once
// The vertex and index buffer pair of every engine mesh: the track, the
// models, the sky box, the full-screen quad and the particle billboards.
//
// The arrays stay in main memory for the object's whole life (the physics
// reads model vertices as triangle lists, the renderer reads track positions,
// and every display-mode change uploads them again); Upload makes the GL
// array and element buffers from them, plus a vertex array object when the
// engine's GL capabilities allow one. Every draw is a triangle list of
// unsigned 16-bit indices, so one buffer holds at most 65,536 vertices and
// 65,536 indices; appends beyond that are refused with -1.
//
// Construction and appends need no GL and may run on the loading thread;
// Upload, Unload and UpdateDynamicData run on the main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "framework/Brix.h"

class TEngine;

using TEngineVertexBufferObjectIndices = std::vector<uint16_t>;

// A triangle as the loaders keep it beside a buffer: its three vertex
// indices and a fourth value that the track file carries (the model loader
// sets it to -1); nothing in the buffer reads them.
struct TEngineVertexBufferObjectTriangle {
  int32_t Indices[3];
  int32_t Tag;
};
// Stored in track files as four int32.
static_assert(sizeof(TEngineVertexBufferObjectTriangle) == 16);
using TEngineVertexBufferObjectTriangles = std::vector<TEngineVertexBufferObjectTriangle>;

// A run of one buffer: which buffer of its owner's list, the first index and
// the index count.
struct TEngineVertexBufferObjectPart {
  int32_t VertexBufferIndex;
  int32_t FirstIndex;
  int32_t IndexCount;
};
// Stored in track and model files as three int32.
static_assert(sizeof(TEngineVertexBufferObjectPart) == 12);
using TEngineVertexBufferObjectParts = std::vector<TEngineVertexBufferObjectPart>;

// 16-bit indices address 65,536 vertices, and the index array holds as many
// entries.
constexpr int32_t EngineVertexBufferMaxVertices = 65536;
constexpr int32_t EngineVertexBufferMaxIndices = 65536;
// Whole triangles that fit the index array (65,535 indices).
constexpr int32_t EngineVertexBufferMaxTriangles = EngineVertexBufferMaxIndices / 3;

// Loaders check a buffer's counts from the file before filling it: appends
// past the limits would drop vertices or cut a triangle in two, and indices
// past 65,535 would wrap onto other vertices. Returns an empty text when the
// counts fit, else the fixed message "Vertex buffer with more than 65536
// vertices" or "Vertex buffer with more than 21845 triangles" for the loader
// to raise with its own exception class (negative counts are reported as the
// first). The content writers split meshes before they reach the limits.
std::string EngineVertexBufferCapacityError(int64_t VertexCount, int64_t TriangleCount);

class TEngineVertexBufferObject : public TGraphicsResource {
public:
  // Registers with the graphics service; arrays of the given capacities
  // (where greater than 0), nothing in use, nothing uploaded.
  TEngineVertexBufferObject(TEngine* Engine, bool DynamicVertices, bool DynamicIndices, int32_t VertexCapacity,
                            int32_t IndexCapacity);
  ~TEngineVertexBufferObject() override;

  // Appends a copy and returns its index; -1 (nothing stored) once 65,536
  // vertices are held. The array grows to the next power of two.
  int32_t AddVertex(const TEngineVertex& Vertex);
  // Appends the low 16 bits of Index and returns its position; -1 once
  // 65,536 indices are held.
  int32_t AddIndex(int32_t Index);
  // Trims both arrays to the entries in use, so a static buffer uploads
  // exactly its contents.
  void Finish();

  // Creates the buffers from the whole arrays (their capacity, not only the
  // entries in use) and, when the engine's capabilities allow, a vertex array
  // object recording the five attribute pointers and the element buffer.
  // Nothing happens when already uploaded.
  void Upload() override;
  // Deletes what Upload made; nothing happens when not uploaded.
  void Unload() override;
  bool IsUploaded() override { return Uploaded; }
  // When uploaded: re-sends the entries in use of each dynamic array.
  void UpdateDynamicData();

  // Sets the five attribute arrays of the engine vertex on the bound
  // GL_ARRAY_BUFFER, FirstVertex vertices in (the state cache's path when
  // no vertex array object is used).
  static void SetAttributePointers(int32_t FirstVertex);

  // GL names; all bits set after construction, Unload sets the first two to 0.
  uint32_t VertexBufferHandle = 0xFFFFFFFFu;
  uint32_t IndexBufferHandle = 0xFFFFFFFFu;
  uint32_t VertexArrayHandle = 0xFFFFFFFFu;
  bool DynamicVertices;
  bool DynamicIndices;
  // Their lengths are the capacities, at least the counts in use.
  TEngineVertices Vertices;
  TEngineVertexBufferObjectIndices Indices;
  int32_t VertexCount = 0;
  int32_t IndexCount = 0;
  bool Uploaded = false;
  TEngine* Engine;
  // Filled by the loaders and kept with the buffer.
  int32_t TriangleCount = 0;
  TEngineVertexBufferObjectTriangles Triangles;

private:
  bool MadeVertexArray = false;
};

// A finished static buffer of vertices that carry only a position (the rest
// zero) and its triangle list: the sky-box cube and the full-screen quad.
std::unique_ptr<TEngineVertexBufferObject> MakeEnginePositionBuffer(TEngine* Engine, const float (*Positions)[3],
                                                                    int32_t PositionCount, const int32_t* Indices,
                                                                    int32_t IndexCount);

// The buffers of an owner (track map, model), owned by it.
using TEngineVertexBufferObjects = std::vector<std::unique_ptr<TEngineVertexBufferObject>>;
