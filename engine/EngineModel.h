#pragma once
// Models: meshes loaded from ".mdl" chunk files, cached by name, and placed in
// the world as instances.
//
// A model holds its render geometry (static vertex buffers drawn in parts,
// each part with a material derived from the library's "model_default"), its
// model-space bounds, named objects, a collision sphere tree and a convex hull
// given as triangles. The engine's one TEngineModels cache loads each model
// once by name; the race gives every ship a TEngineModelInstance whose
// transform and colour are interpolated between the last two fixed steps for
// drawing. The renderer draws instances, the physics builds collision shapes
// from a model's vertex buffers and hull triangles, the ships read its bounds.
//
// The model file is the chunk container with the signature "mdl" and six
// required chunks, read in this order (little-endian; strings are an int32
// length and that many bytes):
//   "BOVO" bounding sphere (centre, radius) and box (min, max): 40 bytes;
//   "MATE" int32 M, then M materials: name, texture file name, int32 P and P
//          parts (int32 vertex buffer index, first triangle, triangle count);
//   "VBOS" int32 B, then B buffers: int32 T, 3 x T vertices of 32 bytes, T
//          triangles of three int32 vertex indices;
//   "OBJS" int32 count, then objects: name, sphere, box, int32 mesh count and
//          meshes of 44 bytes (int32 index, sphere, box);
//   "COST" int32 N, int32 I, N sphere-tree nodes of 24 bytes (sphere, two
//          int32), I int32 indices;
//   "HULL" int32 count, then triangles of 52 bytes (three corners, plane).
//
// Untrusted input: every count is checked against the bytes its chunk really
// holds before anything is allocated (a count that cannot fit raises the
// chunk stream's "Stream read error"), and every index and size the model
// uses is checked before use: a part must lie inside an existing buffer, a
// buffer must stay within the 16-bit index range (at most 21,845 triangles),
// and a triangle's vertex indices must address its own buffer. Such faults
// raise EEngineModelLoad with a fixed message.
//
// Threads: loading runs on the loading-gate worker and makes no GL call;
// Upload, Unload and everything on instances run on the main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineVertexBufferObject.h"
#include "framework/BrixStream.h"
#include "framework/BrixStringHashMap.h"
#include "framework/Exception.h"
#include "math/VectorMath.h"

class TEngine;
class TEngineMaterial;
class TEngineModel;
class TEngineModelInstance;

// Every error of the model reader that is not a short read inside a chunk.
class EEngineModelLoad : public Exception {
public:
  using Exception::Exception;
};

struct TEngineModelMaterial {
  std::string Name;
  std::string TextureFileName;
  // Derived from the library's "model_default" for the texture; the model
  // holds one use count on it. Null when the texture file name has no name
  // part: the material's parts are then kept but not drawn.
  TEngineMaterial* Material = nullptr;
  int32_t PartCount = 0;
  // Runs in indices (the file counts triangles; the loader multiplies by 3).
  TEngineVertexBufferObjectParts Parts;
};

struct TEngineModelObjectMesh {
  int32_t Index = 0;
  TSphere BoundingSphere{};
  TAABB BoundingBox{};
};

struct TEngineModelObject {
  std::string Name;
  TSphere BoundingSphere{};
  TAABB BoundingBox{};
  int32_t MeshCount = 0;
  std::vector<TEngineModelObjectMesh> Meshes;
};

// Stored in the file as they lie in memory.
struct TEngineModelCollisionSphereTreeNode {
  TSphere Sphere;
  int32_t Value0, Value1;
};
static_assert(sizeof(TEngineModelCollisionSphereTreeNode) == 24, "sphere-tree nodes are 24 bytes in the file");

struct TEngineModelConvexHullTriangle {
  TVector3 V0, V1, V2;
  // The physics uses the plane's normal as the normal of all three corners.
  TPlane Plane;
};
static_assert(sizeof(TEngineModelConvexHullTriangle) == 52, "hull triangles are 52 bytes in the file");

// The engine's model cache; owns the models it loaded.
class TEngineModels {
public:
  explicit TEngineModels(TEngine* Engine);
  // Frees every model (each removes itself from the list and the name map).
  ~TEngineModels();
  TEngineModels(const TEngineModels&) = delete;
  TEngineModels& operator=(const TEngineModels&) = delete;

  // The model cached under Name, else the one loaded from Name with its
  // extension replaced by ".mdl" ("ship2" reads "ship2.mdl"), entered under
  // Name itself. Null when the assets have no such file. A load error passes
  // to the caller; the model is then not entered under Name.
  TEngineModel* Load(const std::string& Name);
  // Upload and unload every model's buffers, in list order (main thread).
  void Upload();
  void Unload();

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }

  TEngine* Engine;
  TStringHashMap NameMap;
  // The models, in order of creation; owned (freed by the destructor).
  std::vector<TEngineModel*> Items;
};

class TEngineModel {
public:
  // A cleared model that appends itself to Models' list. Without an engine
  // (tools, tests) there is no material library, and every material's
  // Material stays null.
  TEngineModel(TEngine* Engine, TEngineModels* Models);
  // Clear, then leaves its cache's name map and list.
  ~TEngineModel();
  TEngineModel(const TEngineModel&) = delete;
  TEngineModel& operator=(const TEngineModel&) = delete;

  // Frees the instances still registered, releases the material use counts,
  // empties every array and count, zeroes the bounds and frees the buffers.
  void Clear();
  // Clears, then reads the model file from Stream (nothing more for a null
  // stream). Raises EEngineModelLoad or EEngineChunkStream; whatever was
  // read before an error stays. The stream is freed when FreeStream is set,
  // also on error.
  void LoadFromStream(TStream* Stream, bool FreeStream);
  // Upload or unload every vertex buffer in order (main thread).
  void Upload();
  void Unload();
  // A new instance of this model; the caller owns it.
  TEngineModelInstance* CreateInstance();

  TEngine* Engine;
  TEngineModels* Models;
  // The key it was loaded under.
  std::string Name;
  TSphere BoundingSphere{};
  TAABB BoundingBox{};
  int32_t MaterialCount = 0;
  std::vector<TEngineModelMaterial> Materials;
  int32_t ObjectCount = 0;
  std::vector<TEngineModelObject> Objects;
  int32_t CollisionSphereTreeNodeCount = 0;
  std::vector<TEngineModelCollisionSphereTreeNode> CollisionSphereTreeNodes;
  int32_t CollisionSphereTreeIndexCount = 0;
  std::vector<int32_t> CollisionSphereTreeIndices;
  int32_t ConvexHullTriangleCount = 0;
  std::vector<TEngineModelConvexHullTriangle> ConvexHullTriangles;
  int32_t VertexBufferObjectCount = 0;
  TEngineVertexBufferObjects VertexBufferObjects;
  // The instances of this model; they register and unregister themselves.
  std::vector<TEngineModelInstance*> Instances;

private:
  void ReadBounds(TStream& Chunk);
  void ReadMaterials(TStream& Chunk);
  void ReadVertexBuffers(TStream& Chunk);
  void ReadObjects(TStream& Chunk);
  void ReadSphereTree(TStream& Chunk);
  void ReadHull(TStream& Chunk);
};

// A placed copy of a model. Its creator owns it and frees it before the
// engine; a model that is cleared or freed first frees the instances still
// registered with it.
class TEngineModelInstance {
public:
  // Registers with Model; identity transforms, white colours, no light-probe
  // tetrahedron found yet, every render flag set.
  TEngineModelInstance(TEngine* Engine, TEngineModel* Model);
  // Unregisters from its model.
  ~TEngineModelInstance();
  TEngineModelInstance(const TEngineModelInstance&) = delete;
  TEngineModelInstance& operator=(const TEngineModelInstance&) = delete;

  // Before each fixed step: the current transform and colour become the previous ones.
  void StorePreviousState();
  // Once a drawn frame: the transform and colour Alpha of the way from the
  // previous to the current ones (Alpha clamped to [0, 1]: 0 gives exactly
  // the previous, 1 exactly the current), then UpdateBounds.
  void Interpolate(double Alpha);
  // The world bounds of the model under InterpolatedTransform.
  void UpdateBounds();

  TEngine* Engine;
  TEngineModel* Model;
  // Model to world.
  TMatrix4x4 PreviousTransform;
  TMatrix4x4 Transform;
  TMatrix4x4 InterpolatedTransform;
  // World bounds under InterpolatedTransform (renderer culling and sorting).
  TAABB BoundingBox{};
  TSphere BoundingSphere{};
  // RGBA.
  TVector4 PreviousColor{1, 1, 1, 1};
  TVector4 Color{1, 1, 1, 1};
  TVector4 InterpolatedColor{1, 1, 1, 1};
  // The light-probe tetrahedron last found for this instance (-1: none yet);
  // the renderer starts its search there and writes the result back.
  int32_t LightProbeTetrahedron = -1;
  // Bit 0: drawn in the camera views; bit 1: drawn into the shadow map.
  int32_t RenderFlags = -1;
};
