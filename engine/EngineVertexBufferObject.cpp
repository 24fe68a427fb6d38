/*
 * Keeps each mesh's vertices and 16-bit indices in main-memory arrays and moves them to GL
 * buffers. AddVertex and AddIndex append through one growth helper that refuses entries past the
 * limits. Finish trims both arrays, Upload creates the GL buffers and an optional vertex array
 * object from them, and Unload deletes what Upload made. UpdateDynamicData rewrites the dynamic
 * ones in place. Construction and appends come first, Upload next, and UpdateDynamicData only
 * between Upload and Unload.
 */
#include "engine/EngineVertexBufferObject.h"

#include <cstddef>

#include "engine/EngineCore.h"
#include "engine/EngineGLCapabilities.h"
#include "framework/OpenGLBinding.h"
#include "math/VectorMath.h"

// Worked limits: 65,537 vertices fail the first test, and 21,846 triangles (65,538 indices) fail
// the second; exactly 65,536 vertices and 21,845 triangles pass.
std::string EngineVertexBufferCapacityError(int64_t VertexCount, int64_t TriangleCount) {
  if (VertexCount < 0 || VertexCount > EngineVertexBufferMaxVertices)
    return "Vertex buffer with more than 65536 vertices";
  if (TriangleCount < 0 || TriangleCount > EngineVertexBufferMaxTriangles)
    return "Vertex buffer with more than 21845 triangles";
  return std::string();
}

TEngineVertexBufferObject::TEngineVertexBufferObject(TEngine* Engine, bool DynamicVertices, bool DynamicIndices,
                                                     int32_t VertexCapacity, int32_t IndexCapacity)
    : DynamicVertices(DynamicVertices), DynamicIndices(DynamicIndices), Engine(Engine) {
  if (VertexCapacity > 0) Vertices.resize(static_cast<size_t>(VertexCapacity));
  if (IndexCapacity > 0) Indices.resize(static_cast<size_t>(IndexCapacity));
}

TEngineVertexBufferObject::~TEngineVertexBufferObject() { TEngineVertexBufferObject::Unload(); }

namespace {

// Raises Count by one and grows the array to the next power of two of the
// new count when the count reaches its length; -1 at the limit.
template <class TArray>
int32_t Append(TArray& Array, int32_t& Count, int32_t Limit) {
  // At the limit Count stays unchanged, so every later call also returns -1.
  if (Count >= Limit) return -1;
  const int32_t Position = Count++;
  // The array grows only once the new count reaches its length, so an array built with capacity 0
  // grows on its first append, and Position always stays below the length after the resize.
  if (static_cast<size_t>(Count) >= Array.size())
    Array.resize(static_cast<size_t>(NextPowerOfTwo(static_cast<uint32_t>(Count))));
  return Position;
}

}  // namespace

int32_t TEngineVertexBufferObject::AddVertex(const TEngineVertex& Vertex) {
  const int32_t Position = Append(Vertices, VertexCount, EngineVertexBufferMaxVertices);
  if (Position >= 0) Vertices[static_cast<size_t>(Position)] = Vertex;
  return Position;
}

int32_t TEngineVertexBufferObject::AddIndex(int32_t Index) {
  const int32_t Position = Append(Indices, IndexCount, EngineVertexBufferMaxIndices);
  if (Position >= 0) Indices[static_cast<size_t>(Position)] = static_cast<uint16_t>(Index);
  return Position;
}

void TEngineVertexBufferObject::Finish() {
  // This can shrink the arrays below the capacities given to the constructor, and a later append
  // grows them again through Append.
  Vertices.resize(static_cast<size_t>(VertexCount));
  Indices.resize(static_cast<size_t>(IndexCount));
}

void TEngineVertexBufferObject::SetAttributePointers(int32_t FirstVertex) {
  // With a buffer bound, the pointer argument of glVertexAttribPointer is a byte offset into that
  // buffer: FirstVertex 3 gives Base 96, and TexCoord then starts at byte 116.
  const size_t Base = static_cast<size_t>(FirstVertex) * sizeof(TEngineVertex);
  const auto At = [Base](size_t Offset) { return reinterpret_cast<const void*>(Base + Offset); };
  constexpr GLsizei Stride = sizeof(TEngineVertex);
  glEnableVertexAttribArray(evaPosition);
  glVertexAttribPointer(evaPosition, 3, GL_FLOAT, GL_FALSE, Stride, At(offsetof(TEngineVertex, Position)));
  glEnableVertexAttribArray(evaTangentSpace);
  glVertexAttribPointer(evaTangentSpace, 4, GL_UNSIGNED_BYTE, GL_TRUE, Stride, At(offsetof(TEngineVertex, TangentSpace)));
  glEnableVertexAttribArray(evaColor);
  glVertexAttribPointer(evaColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, Stride, At(offsetof(TEngineVertex, Color)));
  glEnableVertexAttribArray(evaTexCoord);
  glVertexAttribPointer(evaTexCoord, 2, GL_FLOAT, GL_FALSE, Stride, At(offsetof(TEngineVertex, TexCoord)));
  glEnableVertexAttribArray(evaLightMapTexCoord);
  glVertexAttribPointer(evaLightMapTexCoord, 2, GL_UNSIGNED_SHORT, GL_TRUE, Stride,
                        At(offsetof(TEngineVertex, LightMapTexCoord)));
}

void TEngineVertexBufferObject::Upload() {
  if (Uploaded) return;
  Uploaded = true;
  glGenBuffers(1, &VertexBufferHandle);
  glBindBuffer(GL_ARRAY_BUFFER, VertexBufferHandle);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(Vertices.size() * sizeof(TEngineVertex)), Vertices.data(),
               DynamicVertices ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  glGenBuffers(1, &IndexBufferHandle);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, IndexBufferHandle);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(Indices.size() * sizeof(uint16_t)), Indices.data(),
               DynamicIndices ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  // Both targets are left unbound. The vertex-array path below binds them again while its own
  // array object is bound, so that object records them.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  MadeVertexArray = Engine && Engine->GLCapabilities && Engine->GLCapabilities->VertexArrayObjects;
  if (MadeVertexArray) {
    glGenVertexArrays(1, &VertexArrayHandle);
    glBindVertexArray(VertexArrayHandle);
    glBindBuffer(GL_ARRAY_BUFFER, VertexBufferHandle);
    SetAttributePointers(0);
    // The vertex array object records the element buffer binding.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, IndexBufferHandle);
    glBindVertexArray(0);
  }
}

void TEngineVertexBufferObject::Unload() {
  if (!Uploaded) return;
  Uploaded = false;
  // The call is skipped when the glBindVertexArray entry point is null, so contexts without vertex
  // array objects never call it.
  if (glBindVertexArray) glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &VertexBufferHandle);
  glDeleteBuffers(1, &IndexBufferHandle);
  if (MadeVertexArray) glDeleteVertexArrays(1, &VertexArrayHandle);
  MadeVertexArray = false;
  VertexBufferHandle = 0;
  IndexBufferHandle = 0;
}

void TEngineVertexBufferObject::UpdateDynamicData() {
  if (!IsUploaded()) return;
  if (DynamicVertices) {
    glBindBuffer(GL_ARRAY_BUFFER, VertexBufferHandle);
    // The GL buffer keeps the size the array had at Upload; this overwrites its first VertexCount
    // vertices from offset 0.
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(VertexCount) * GLsizeiptr(sizeof(TEngineVertex)),
                    Vertices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  if (DynamicIndices) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, IndexBufferHandle);
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(IndexCount) * GLsizeiptr(sizeof(uint16_t)),
                    Indices.data());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
}

std::unique_ptr<TEngineVertexBufferObject> MakeEnginePositionBuffer(TEngine* Engine, const float (*Positions)[3],
                                                                    int32_t PositionCount, const int32_t* Indices,
                                                                    int32_t IndexCount) {
  // Even at these exact capacities, the append that fills the last slot grows the array (the count
  // reaches its length), so Finish is what trims it back to the counts.
  auto Buffer = std::make_unique<TEngineVertexBufferObject>(Engine, false, false, PositionCount, IndexCount);
  for (int32_t I = 0; I < PositionCount; ++I) {
    TEngineVertex Vertex{};
    Vertex.Position = {Positions[I][0], Positions[I][1], Positions[I][2]};
    Buffer->AddVertex(Vertex);
  }
  for (int32_t I = 0; I < IndexCount; ++I) Buffer->AddIndex(Indices[I]);
  Buffer->Finish();
  return Buffer;
}
