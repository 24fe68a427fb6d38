#pragma once
// Contact collector: every rigid body owns one for the contacts of its object
// with other objects, and the world owns one without an owner for sphere
// queries. The narrow phase adds contacts through AddContact, which moves
// them into world space, merges coincident ones, enforces the limit of 4,096
// per collector and records which objects were touched.
//
// The narrow phase lives here too, as operations of the collector:
// - CollidePair / CollideSwept / CollideShapes (EnginePhysicsNarrowPhase.cpp):
//   which pairs are tested, at which poses along the step's motion (sub-steps,
//   or a time-of-impact search over the track map's own collision tree for a
//   convex shape against the track), and which pair routine runs.
// - The pair routines, one per pair of shape kinds (EnginePhysicsPairs.cpp,
//   the ship's box against the track in EnginePhysicsBoxTrack.cpp).
// - The sphere queries (EnginePhysicsSphereQuery.cpp).
//
// Conventions: a contact's Normal is a unit vector pointing from the other
// object toward the collector's side; Depth >= 0 is the penetration; Other
// is the pair's B. Contacts are allocated once and reused.
#include <cstdint>
#include <memory>
#include <vector>

#include "physics/EnginePhysicsTypes.h"

struct TEnginePhysicsContact {
  TVector3 Points[2];       // world points; AddContact stores the same point in both
  TVector3 LocalPoints[2];  // the point minus the owner's and minus the other object's position
  TVector3 Normal;          // unit, from the other object toward the collector's side
  float Depth;
  TEnginePhysicsObject* Other;  // the object hit, or null
  // Points, Normal, Depth and Other to zero (LocalPoints untouched).
  void Reset();
};

class TEnginePhysicsCollisionDetection {
public:
  // Most contacts one collector holds.
  static constexpr int32_t MaximumContacts = 4096;
  // Contacts allocated at creation (unless test-only).
  static constexpr int32_t InitialContacts = 1024;

  using TPairFilter = bool (*)(TEnginePhysicsCollisionDetection* Collector, TEnginePhysicsObject* A,
                               TEnginePhysicsObject* B);
  using TQueryFilter = bool (*)(TEnginePhysicsCollisionDetection* Collector, TEnginePhysicsObject* Obj,
                                const TVector3& Point, float Radius);

  TEnginePhysicsCollisionDetection(TEnginePhysics* World, TEnginePhysicsObject* Owner, bool TestOnly);
  ~TEnginePhysicsCollisionDetection();
  TEnginePhysicsCollisionDetection(const TEnginePhysicsCollisionDetection&) = delete;
  TEnginePhysicsCollisionDetection& operator=(const TEnginePhysicsCollisionDetection&) = delete;

  TEnginePhysics* World;
  TEnginePhysicsObject* Owner;
  int32_t ContactCount = 0;
  // Its size is the number of allocated contacts; only the first
  // ContactCount are valid.
  std::vector<TEnginePhysicsContact*> Contacts;
  int32_t TouchedCount = 0;
  std::vector<TEnginePhysicsObject*> Touched;  // not owned; once each, in order of first contact
  TPairFilter OnPairFilter = nullptr;    // true: the pair is not tested
  TQueryFilter OnQueryFilter = nullptr;  // true: the object is skipped by QuerySphere
  bool TestOnly;  // only answers whether there is any contact

  // Stores (or merges) one contact; true when it was stored or merged.
  // LocalSpace: Point and Normal are in Other's frame (moved to world space
  // unless Other keeps local contacts). Negate flips the normal. Merge: a
  // contact at the same point as an earlier one keeps the smaller depth.
  bool AddContact(TEnginePhysicsObject* Other, const TVector3& Point, const TVector3& Normal, float Depth,
                  bool Negate, bool Merge, bool LocalSpace);
  // Contacts with a higher other object first, then by the points' heights.
  void SortContacts();

  // --- Narrow phase (EnginePhysicsNarrowPhase.cpp) ---
  // False without a test when A = B, B is null, A does not respond or B is
  // not collidable; else CollideSwept.
  bool CollidePair(TEnginePhysicsObject* A, TEnginePhysicsObject* B);
  // Places A (and B's body) along the step's motion and tries poses until one
  // produces contacts; true when contacts were added.
  bool CollideSwept(TEnginePhysicsObject* A, TEnginePhysicsObject* B);
  // One test at the objects' current poses; true when contacts were added.
  bool CollideShapes(TEnginePhysicsObject* A, TEnginePhysicsObject* B);
  // First sample time T in [0, 1] at which convex A, moving from its body's
  // saved pose to its current one, meets a triangle of the track map; false
  // (T = 1) when it meets none.
  bool TimeOfImpact(TEnginePhysicsObject* A, const TEngineTrackMap* TrackMap, float& T);
  // Contacts of the sphere with every collidable object; returns the count.
  int32_t QuerySphere(const TVector3& Point, float Radius);

  // --- Pair routines (EnginePhysicsPairs.cpp, EnginePhysicsBoxTrack.cpp) ---
  // X and Y are the two objects in the order the routine is written for;
  // Other (the pair's B) is every contact's other object; Swapped: X is the
  // pair's B, and the normals (computed from Y toward X) are negated.
  using TPairRoutine = void (TEnginePhysicsCollisionDetection::*)(TEnginePhysicsObject* X, TEnginePhysicsObject* Y,
                                                                  TEnginePhysicsObject* Other, bool Swapped);
  void CollideMeshMesh(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);
  void CollideMeshBox(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);
  void CollideMeshHull(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);
  void CollideBoxMesh(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);
  void CollideBoxBox(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);
  void CollideBoxPlane(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);
  void CollideBoxHeightField(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                             bool Swapped);
  void CollideSphereSphere(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                           bool Swapped);
  void CollideSphereBox(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);
  void CollideSphereMesh(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                         bool Swapped);
  void CollideSpherePlane(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                          bool Swapped);
  void CollideSphereHeightField(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                                bool Swapped);
  void CollideCylinderBox(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                          bool Swapped);
  void CollideCylinderMesh(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                           bool Swapped);
  void CollideCylinderPlane(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                            bool Swapped);
  void CollideCylinderHeightField(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                                  bool Swapped);
  void CollideCylinderSphere(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                             bool Swapped);
  void CollideCylinderCylinder(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                               bool Swapped);
  void CollideCylinderCapsule(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                              bool Swapped);
  void CollideCapsuleMesh(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                          bool Swapped);
  void CollideCapsuleSphere(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                            bool Swapped);
  void CollideCapsuleBox(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                         bool Swapped);
  void CollideCapsuleCapsule(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                             bool Swapped);
  void CollideCapsulePlane(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                           bool Swapped);
  void CollideCapsuleHeightField(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                                 bool Swapped);
  void CollidePlaneMesh(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);
  void CollidePlaneHull(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);
  void CollideHeightFieldMesh(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                              bool Swapped);
  void CollideHeightFieldHull(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                              bool Swapped);
  void CollideHullBox(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);
  void CollideHullSphere(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                         bool Swapped);
  void CollideHullCylinder(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                           bool Swapped);
  void CollideHullCapsule(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other,
                          bool Swapped);
  void CollideHullHull(TEnginePhysicsObject* X, TEnginePhysicsObject* Y, TEnginePhysicsObject* Other, bool Swapped);

  // The ship's box (A) against the track map's own collision tree; true when
  // any triangle produced contacts.
  bool CollideBoxTrack(TEnginePhysicsObject* A, TEnginePhysicsObject* B, const TEngineTrackMap* TrackMap);
  // One triangle (V0, V1, V2 with the separating axis FaceAxis) against the
  // box; true when it added contacts.
  bool CollideBoxTriangle(TEnginePhysicsObject* Other, const TOBB& Box, const TVector3& V0, const TVector3& V1,
                          const TVector3& V2, const TVector3& FaceAxis, bool Swapped);
  // One separating-axis projection of the box and the triangle: false when
  // the intervals lie more than Margin apart, else the overlap.
  static bool BoxTriangleAxisOverlap(const TOBB& Box, const TVector3& V0, const TVector3& V1, const TVector3& V2,
                                     const TVector3& Axis, float Margin, float& Overlap);

  // --- Sphere queries (EnginePhysicsSphereQuery.cpp), each adding at most
  // one contact except the mesh query ---
  void SphereQueryMesh(TEnginePhysicsObject* Obj, const TVector3& Point, float Radius);
  void SphereQueryBox(TEnginePhysicsObject* Obj, const TVector3& Point, float Radius);
  void SphereQuerySphere(TEnginePhysicsObject* Obj, const TVector3& Point, float Radius);
  void SphereQueryCylinder(TEnginePhysicsObject* Obj, const TVector3& Point, float Radius);
  void SphereQueryCapsule(TEnginePhysicsObject* Obj, const TVector3& Point, float Radius);
  void SphereQueryPlane(TEnginePhysicsObject* Obj, const TVector3& Point, float Radius);
  void SphereQueryHeightField(TEnginePhysicsObject* Obj, const TVector3& Point, float Radius);

  // Full: no further contact can be stored.
  bool Full() const { return ContactCount >= MaximumContacts; }

private:
  // Allocates zero-filled contacts until Contacts holds Count of them.
  void GrowContacts(int32_t Count);
  void QueryObject(TEnginePhysicsObject* Obj, const TVector3& Point, float Radius);
  std::vector<std::unique_ptr<TEnginePhysicsContact[]>> ContactBlocks;  // owns every contact
  // Scratch of the time-of-impact search: the poses of its samples.
  struct TSamplePose {
    TVector3 Position;
    TMatrix4x4 Transform;
  };
  std::vector<TOBB> SampleBoxes;
  std::vector<TSamplePose> SamplePoses;
};
