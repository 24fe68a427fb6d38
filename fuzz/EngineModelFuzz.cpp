// Drives the model loader with arbitrary bytes. Besides surviving (every
// failure is the loader's or the chunk stream's exception), a model that
// loads must be consistent and must survive a round trip:
// - every count equals its array's length, every part lies inside an
//   existing buffer, every triangle names vertices of its own buffer, and no
//   buffer exceeds the 16-bit index range;
// - written again by the content tools' model writer and loaded, it gives
//   the same model, field for field and byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/EngineChunkStream.h"
#include "engine/EngineModel.h"
#include "framework/Brix.h"
#include "tools/ModelWriter.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// V, S and B copy the engine's vector, sphere and box into the writer's plain types, member for
// member, so every bounding volume below is converted the same way.
TModelVec3 V(const TVector3& v) { return {v.X, v.Y, v.Z}; }
TModelSphere S(const TSphere& s) { return {V(s.Center), s.Radius}; }
TModelBox B(const TAABB& b) { return {V(b.Min), V(b.Max)}; }

// Rebuilds, from a loaded model, the description the model writer takes, keeping the model's own
// order of materials, buffers, objects, tree nodes and hull triangles; CheckEqual relies on that
// order matching the reloaded model index for index.
TModelFile Rewrite(const TEngineModel& Model) {
  TModelFile File;
  File.Sphere = S(Model.BoundingSphere);
  File.Box = B(Model.BoundingBox);
  for (const TEngineModelMaterial& Material : Model.Materials) {
    TModelMaterial m{Material.Name, Material.TextureFileName, {}};
    // Each part's first index and index count are divided by 3, so a part starting at index 6 with
    // 9 indices is written as 2 and 3; loaded buffers hold three indices per triangle, as
    // CheckConsistent requires.
    for (const TEngineVertexBufferObjectPart& Part : Material.Parts)
      m.Parts.push_back({Part.VertexBufferIndex, Part.FirstIndex / 3, Part.IndexCount / 3});
    File.Materials.push_back(m);
  }
  for (const auto& Buffer : Model.VertexBufferObjects) {
    TModelVertexBuffer b;
    b.Vertices.resize(size_t(Buffer->VertexCount));
    // An empty buffer has no vertex array to copy from (its data() may be null).
    if (!b.Vertices.empty()) std::memcpy(b.Vertices.data(), Buffer->Vertices.data(), b.Vertices.size() * 32);
    // Each triangle's three indices are appended in order, so N triangles give a flat list of 3N
    // indices.
    for (const TEngineVertexBufferObjectTriangle& t : Buffer->Triangles) b.Triangles.insert(b.Triangles.end(), t.Indices, t.Indices + 3);
    File.Buffers.push_back(std::move(b));
  }
  for (const TEngineModelObject& Object : Model.Objects) {
    TModelObject o{Object.Name, S(Object.BoundingSphere), B(Object.BoundingBox), {}};
    for (const TEngineModelObjectMesh& Mesh : Object.Meshes)
      o.Meshes.push_back({Mesh.Index, S(Mesh.BoundingSphere), B(Mesh.BoundingBox)});
    File.Objects.push_back(std::move(o));
  }
  for (const TEngineModelCollisionSphereTreeNode& Node : Model.CollisionSphereTreeNodes)
    File.SphereTreeNodes.push_back({S(Node.Sphere), Node.Value0, Node.Value1});
  File.SphereTreeIndices = Model.CollisionSphereTreeIndices;
  for (const TEngineModelConvexHullTriangle& t : Model.ConvexHullTriangles)
    File.Hull.push_back({V(t.V0), V(t.V1), V(t.V2), V(t.Plane.Normal), t.Plane.Distance});
  return File;
}

// Parts are checked against the buffers once these are read: after a failed
// load only the counts must agree with the arrays.
void CheckConsistent(const TEngineModel& Model, bool Loaded) {
  // These count checks hold whether or not the load finished, so a loader that stops midway must
  // still keep each count in step with its array.
  Check(Model.MaterialCount == int32_t(Model.Materials.size()));
  Check(Model.ObjectCount == int32_t(Model.Objects.size()));
  Check(Model.VertexBufferObjectCount == int32_t(Model.VertexBufferObjects.size()));
  Check(Model.CollisionSphereTreeNodeCount == int32_t(Model.CollisionSphereTreeNodes.size()));
  Check(Model.CollisionSphereTreeIndexCount == int32_t(Model.CollisionSphereTreeIndices.size()));
  Check(Model.ConvexHullTriangleCount == int32_t(Model.ConvexHullTriangles.size()));
  for (const auto& Buffer : Model.VertexBufferObjects) {
    // Three vertices per triangle and one index per vertex: a buffer of 4 triangles must hold 12
    // vertices and 12 indices.
    Check(Buffer->VertexCount == 3 * Buffer->TriangleCount && Buffer->IndexCount == Buffer->VertexCount);
    // 65535 is the largest value a 16-bit index can hold, so no buffer may have more vertices than
    // that.
    Check(Buffer->VertexCount <= 65535 && Buffer->Vertices.size() == size_t(Buffer->VertexCount));
    // Every index stored in a triangle must name a vertex of the same buffer, from 0 up to
    // VertexCount - 1.
    for (const TEngineVertexBufferObjectTriangle& t : Buffer->Triangles)
      for (int32_t i : t.Indices) Check(i >= 0 && i < Buffer->VertexCount);
  }
  for (const TEngineModelMaterial& Material : Model.Materials) {
    Check(Material.PartCount == int32_t(Material.Parts.size()));
    if (!Loaded) continue;
    for (const TEngineVertexBufferObjectPart& Part : Material.Parts) {
      Check(Part.VertexBufferIndex >= 0 && Part.VertexBufferIndex < Model.VertexBufferObjectCount);
      Check(Part.FirstIndex >= 0 && Part.IndexCount >= 0);
      // The run of indices must end inside the buffer the part names: with 12 indices, FirstIndex
      // 6 and IndexCount 6 pass, while IndexCount 9 does not.
      Check(Part.FirstIndex + Part.IndexCount <= Model.VertexBufferObjects[size_t(Part.VertexBufferIndex)]->IndexCount);
    }
  }
  for (const TEngineModelObject& Object : Model.Objects) Check(Object.MeshCount == int32_t(Object.Meshes.size()));
}

// With n of 0 the pointers, which may be null for empty vectors, are never handed to memcmp.
bool Same(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

void CheckEqual(const TEngineModel& a, const TEngineModel& b) {
  Check(Same(&a.BoundingSphere, &b.BoundingSphere, sizeof a.BoundingSphere));
  Check(Same(&a.BoundingBox, &b.BoundingBox, sizeof a.BoundingBox));
  Check(a.MaterialCount == b.MaterialCount);
  // b's arrays are indexed with a's sizes, after the material counts were found equal.
  for (size_t i = 0; i < a.Materials.size(); ++i) {
    Check(a.Materials[i].Name == b.Materials[i].Name && a.Materials[i].TextureFileName == b.Materials[i].TextureFileName);
    Check(a.Materials[i].Parts.size() == b.Materials[i].Parts.size());
    Check(Same(a.Materials[i].Parts.data(), b.Materials[i].Parts.data(), a.Materials[i].Parts.size() * 12));
  }
  Check(a.VertexBufferObjectCount == b.VertexBufferObjectCount);
  for (size_t i = 0; i < a.VertexBufferObjects.size(); ++i) {
    const auto &x = *a.VertexBufferObjects[i], &y = *b.VertexBufferObjects[i];
    Check(x.VertexCount == y.VertexCount && Same(x.Vertices.data(), y.Vertices.data(), x.Vertices.size() * 32));
    Check(x.Triangles.size() == y.Triangles.size() && Same(x.Triangles.data(), y.Triangles.data(), x.Triangles.size() * 16));
    Check(x.Indices == y.Indices);
  }
  Check(a.ObjectCount == b.ObjectCount);
  for (size_t i = 0; i < a.Objects.size(); ++i) {
    Check(a.Objects[i].Name == b.Objects[i].Name && a.Objects[i].MeshCount == b.Objects[i].MeshCount);
    Check(Same(&a.Objects[i].BoundingSphere, &b.Objects[i].BoundingSphere, 16));
    for (size_t m = 0; m < a.Objects[i].Meshes.size(); ++m)
      Check(Same(&a.Objects[i].Meshes[m], &b.Objects[i].Meshes[m], sizeof(TEngineModelObjectMesh)));
  }
  Check(a.CollisionSphereTreeNodeCount == b.CollisionSphereTreeNodeCount &&
        Same(a.CollisionSphereTreeNodes.data(), b.CollisionSphereTreeNodes.data(), a.CollisionSphereTreeNodes.size() * 24));
  Check(a.CollisionSphereTreeIndices == b.CollisionSphereTreeIndices);
  Check(a.ConvexHullTriangleCount == b.ConvexHullTriangleCount &&
        Same(a.ConvexHullTriangles.data(), b.ConvexHullTriangles.data(), a.ConvexHullTriangles.size() * 52));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Both loads run with the global Graphics pointing at a service kept for the whole process.
  static TGraphics Service;
  Graphics = &Service;
  TEngineModels Cache(nullptr);
  auto* Model = new TEngineModel(nullptr, &Cache);
  // The stream holds its own copy of the input bytes.
  TMemoryStream Stream(std::vector<uint8_t>(Data, Data + Size));
  // A failure from either the loader or the chunk stream ends the run after checking only the
  // counts; any other exception escapes as a crash.
  try {
    Model->LoadFromStream(&Stream, false);
  } catch (const EEngineModelLoad&) {
    CheckConsistent(*Model, false);
    return 0;
  } catch (const EEngineChunkStream&) {
    CheckConsistent(*Model, false);
    return 0;
  }
  CheckConsistent(*Model, true);
  auto* Again = new TEngineModel(nullptr, &Cache);
  // The loaded model is turned back into a file by the tools' writer and read back from memory.
  TMemoryStream Written(BuildModelFile(Rewrite(*Model)));
  // No handler here: if the written file fails to load, the exception ends the run as a crash.
  Again->LoadFromStream(&Written, false);
  CheckEqual(*Model, *Again);
  return 0;
}
