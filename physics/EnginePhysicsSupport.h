#pragma once
// Convex shapes as a centre and a support function, and the two Minkowski
// portal refinement (MPR, as in XenoCollide) routines on the difference
// B - A of two such shapes: whether they overlap and, when they do, how deep,
// along which normal and at which points. Also a separating-axis test of a
// triangle against an oriented box and the eight corners of a box.
//
// Pure computations: no allocation, no state, nothing raised. Both MPR loops
// stop after 128 iterations; the refinement tolerance is 0.001.
#include "physics/EnginePhysicsTypes.h"

struct TEnginePhysicsSupportShape {
  const void* Data;  // what the two functions read
  // A point inside the shape, in world space.
  TVector3 (*Center)(const TEnginePhysicsSupportShape& Shape);
  // The shape's point farthest along Direction (of any length), world space.
  TVector3 (*Support)(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction);
};

// Data: a TOBB. Each local coordinate takes -half extent when the sign bit of
// the direction's component is set (so -0 counts as negative).
TVector3 SupportBoxCenter(const TEnginePhysicsSupportShape& Shape);
TVector3 SupportBox(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction);
// Data: a TSphere.
TVector3 SupportSphereCenter(const TEnginePhysicsSupportShape& Shape);
TVector3 SupportSphere(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction);
// Data: the TEnginePhysicsObject (axis its local z through its Position).
TVector3 SupportCapsuleCenter(const TEnginePhysicsSupportShape& Shape);
TVector3 SupportCapsule(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction);
TVector3 SupportCylinderCenter(const TEnginePhysicsSupportShape& Shape);
TVector3 SupportCylinder(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction);
// Data: a record starting with three TVector3 vertices in world space. The
// triangle is grown by a sphere of radius 0.05 so that it has a thickness:
// the farthest vertex (V0 only when strictly ahead of both others, then V1
// only when strictly ahead of V2) plus 0.05 along the direction.
TVector3 SupportTriangleCenter(const TEnginePhysicsSupportShape& Shape);
TVector3 SupportTriangle(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction);
// Data: the TEnginePhysicsObject with its hull vertices.
TVector3 SupportHullCenter(const TEnginePhysicsSupportShape& Shape);
TVector3 SupportHull(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction);

TEnginePhysicsSupportShape SupportShapeBox(const TOBB& Box);
TEnginePhysicsSupportShape SupportShapeSphere(const TSphere& Sphere);
TEnginePhysicsSupportShape SupportShapeCapsule(const TEnginePhysicsObject& Obj);
TEnginePhysicsSupportShape SupportShapeCylinder(const TEnginePhysicsObject& Obj);
TEnginePhysicsSupportShape SupportShapeTriangle(const TVector3* Vertices);
TEnginePhysicsSupportShape SupportShapeHull(const TEnginePhysicsObject& Obj);

// True when the two shapes overlap.
bool MPRIntersect(const TEnginePhysicsSupportShape& A, const TEnginePhysicsSupportShape& B);
// True when they overlap; then PointA and PointB are the contact points on A
// and on B, Normal the unit normal pointing from B toward A and Depth the
// distance to move A along Normal (or B against it) to separate them.
bool MPRPenetration(const TEnginePhysicsSupportShape& A, const TEnginePhysicsSupportShape& B, TVector3& PointA,
                    TVector3& PointB, TVector3& Normal, float& Depth);

// Triangle record of the separating-axis test: vertices and unit face normal.
struct TEnginePhysicsSATTriangle {
  TVector3 V0, V1, V2, N;
};

// Separating-axis test on up to 13 axes (the face normal, the box axes, the
// box axes crossed with the edges; degenerate cross products skipped).
bool TriangleIntersectsOBB(const TOBB& Box, const TEnginePhysicsSATTriangle& Triangle);
// The corners +-Size/2 of a box centred at the origin, in the order of the
// box mesh: (-,-,-), (+,-,-), (+,-,+), (-,-,+), (-,+,-), (+,+,-), (+,+,+), (-,+,+).
void OBBCorners(TVector3 (&Corners)[8], const TVector3& Size);
