#pragma once
// Collision object: the shape of one thing in the physics world. It holds
// triangle meshes with their own trees (EnginePhysicsMesh.h), the local and
// world bounds derived from them, a transform, an optional rigid body that
// moves it, and the per-kind data the narrow phase and the support functions
// read: the box or cylinder collision mesh, the convex hull's planes and
// vertices, a plane and a height field.
//
// Shapes by kind: the box is LocalAABB; the sphere has radius Radius about
// the object's origin; cylinder and capsule have their axis along local z,
// radius half the larger of LocalAABB's x and y extents and half-length half
// its z extent; the hull is HullPlanes and HullVertices (local space).
//
// An object created with a world registers itself there (object list, the
// three sweep-and-prune axis lists) and unregisters when freed. Its owner
// frees its rigid body first; every object is freed before its world.
#include <cstdint>
#include <memory>
#include <vector>

#include "physics/EnginePhysicsMesh.h"
#include "physics/EnginePhysicsTypes.h"

class TEnginePhysicsObject {
public:
  // A negative CollisionShape takes MassShape.
  TEnginePhysicsObject(TEnginePhysics* World, int32_t MassShape, int32_t CollisionShape);
  ~TEnginePhysicsObject();
  TEnginePhysicsObject(const TEnginePhysicsObject&) = delete;
  TEnginePhysicsObject& operator=(const TEnginePhysicsObject&) = delete;

  // Links of the world's object list.
  TEnginePhysicsObject* Previous = nullptr;
  TEnginePhysicsObject* Next = nullptr;
  TEnginePhysics* World;                 // may be null
  TEngineTrackMap* TrackMap = nullptr;   // not owned
  TEngineModel* Model = nullptr;         // not owned
  void* UserData = nullptr;              // never read by the physics
  int32_t ID = -1;                       // the world's counter at creation; -1 without a world
  int32_t MassShape, CollisionShape;     // TEnginePhysicsShapeKind values
  bool Changed = true;                   // bounds changed since the world last synced
  TAABB LocalAABB{};
  TVector3 Center{};  // local middle of LocalAABB
  float Radius = 0.0f;
  TPlane Plane{};     // local plane of a plane object
  TAABB WorldAABB{};  // world bounds, swept by the body's velocity
  TSphere WorldSphere{};
  TVector3 Position{}, PreviousPosition{};
  TEnginePhysicsRigidBody* Body = nullptr;  // set by the body
  bool IsTrack = false;        // holds the track map
  bool Collidable = true;      // others may hit it
  bool Responds = true;        // reacts to contacts
  bool LocalContacts = false;  // contacts given in its local space stay local
  TMatrix4x4 Transform = Matrix4x4Identity, InverseTransform = Matrix4x4Identity;
  TMatrix4x4 PreviousTransform = Matrix4x4Identity, PreviousInverseTransform = Matrix4x4Identity;
  float Time = 0.0f;  // advanced by the world every step
  std::vector<std::unique_ptr<TEnginePhysicsObjectMesh>> Meshes;
  std::unique_ptr<TEnginePhysicsObjectMesh> ShapeMesh;       // box or cylinder collision mesh
  std::unique_ptr<TEnginePhysicsObjectMesh> HullSourceMesh;  // triangles of the convex hull
  std::vector<TPlane> HullPlanes;
  std::vector<TVector3> HullVertices;

  // Sweep and prune (owned by the broad phase): links of the three axis
  // lists, and the overlap records in a pool addressed by index, so that the
  // links survive the pool's growth.
  struct TOverlap {
    int32_t Left, Right;  // children in the search tree keyed by Other's address
    TEnginePhysicsObject* Other;
    uint32_t Mask;        // bit a: the two overlap on axis a
    int32_t Next;         // next record of the confirmed list
  };
  TEnginePhysicsObject* AxisPrevious[3] = {nullptr, nullptr, nullptr};
  TEnginePhysicsObject* AxisNext[3] = {nullptr, nullptr, nullptr};
  std::vector<TOverlap> OverlapPool;  // its size is the capacity
  int32_t OverlapCount = 0;
  int32_t OverlapRoot = -1;
  int32_t OverlapsFirst = -1, OverlapsLast = -1;  // the confirmed-overlap list

  TEnginePhysicsObjectContactHook OnContact = nullptr;

  // Height field: CountX x CountZ heights, row by row along z (index
  // z * CountX + x), centred on the object's origin.
  int32_t HeightFieldCountX = 0, HeightFieldCountZ = 0;
  std::vector<float> HeightFieldHeights;
  TVector3 HeightFieldSize{};      // total extent
  TVector3 HeightFieldCellSize{};  // one cell's extent

  int32_t TriangleCount = 0;            // of every mesh, counted by Finish
  bool TrianglesOnlyInLeaves = false;   // of every mesh, set by Finish
  int32_t ProxyTree = -1;  // -1 none, 0 the world's StaticTree, 1 its DynamicTree
  int32_t Proxy = -1;      // leaf node index, -1 none

  int32_t MeshCount() const { return static_cast<int32_t>(Meshes.size()); }
  int32_t HullPlaneCount() const { return static_cast<int32_t>(HullPlanes.size()); }
  int32_t HullVertexCount() const { return static_cast<int32_t>(HullVertices.size()); }

  // Appends a new empty mesh of the object's world; returns its index.
  int32_t AddMesh();
  // Stores the track map, marks the object as the track and adds one mesh of
  // every collision triangle (vertices and vertex normals). Null only clears
  // the reference.
  void AddTrackMap(TEngineTrackMap* TrackMap);
  // Stores the model and adds one mesh of its render triangles (normals
  // decoded from the tangent-space bytes), then replaces HullSourceMesh by
  // the model's hull triangles. Null only clears the reference.
  void AddModel(TEngineModel* Model);
  void SetUserData(void* Data) { UserData = Data; }
  // Trees, bounds, the box or cylinder collision mesh and the hull. Call it
  // after the meshes are added and before the object is used.
  void Finish();
  // Position and previous position, then UpdateBounds.
  void SetPosition(const TVector3& NewPosition);
  // World box and sphere from the transform, swept by the body's velocity
  // over the world's SweepTime; then UpdateProxy.
  void UpdateBounds();
  // Keeps the object's leaf in the right broad-phase tree (trees only).
  void UpdateProxy();
  // Replaces HullSourceMesh by the convex hull of every mesh vertex; true
  // when the final convexity check passed (EnginePhysicsConvexHull.cpp).
  bool BuildConvexHull();
  // Signed height of a local point above the height field, with the local
  // surface normal; 0 and a zero normal without samples.
  float HeightFieldSample(const TVector3& LocalPoint, TVector3& Normal) const;

  // The box mesh of (Min, Max) into Mesh: six quads with outward normals,
  // built into a tree and finished.
  static void BuildBoxMesh(TEnginePhysicsObjectMesh& Mesh, const TVector3& Min, const TVector3& Max);
};
