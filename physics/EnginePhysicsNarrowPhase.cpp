// Narrow-phase front end: which pairs are tested, at which poses along the
// step's motion, and which pair routine runs for the two shape kinds.
//
// During a collision pass A is always the object of a body whose start-of-
// step state is in SavedPosition / PreviousTransform and whose predicted
// state is in Position / Transform. Fast motion is cut into sub-steps no
// longer than the moving shape's size (at most 1,024), so that a thin object
// is not passed through; a convex shape against the track searches the
// track's own collision tree for the time of impact instead.
#include <cmath>

#include "physics/EnginePhysics.h"

namespace {

using TCD = TEnginePhysicsCollisionDetection;

struct TDispatch {
  TCD::TPairRoutine Routine;
  bool Swapped;  // called with X = B, Y = A
};

// Row: A's kind, column: B's kind.
const TDispatch DispatchTable[8][8] = {
    // 0 mesh
    {{&TCD::CollideMeshMesh, false},
     {&TCD::CollideMeshBox, false},
     {&TCD::CollideSphereMesh, true},
     {&TCD::CollideCylinderMesh, true},
     {&TCD::CollideCapsuleMesh, true},
     {&TCD::CollidePlaneMesh, true},
     {&TCD::CollideHeightFieldMesh, true},
     {&TCD::CollideMeshHull, true}},
    // 1 box
    {{&TCD::CollideBoxMesh, false},
     {&TCD::CollideBoxBox, false},
     {&TCD::CollideSphereBox, true},
     {&TCD::CollideCylinderBox, true},
     {&TCD::CollideCapsuleBox, true},
     {&TCD::CollideBoxPlane, false},
     {&TCD::CollideBoxHeightField, false},
     {&TCD::CollideHullBox, true}},
    // 2 sphere
    {{&TCD::CollideSphereMesh, false},
     {&TCD::CollideSphereBox, false},
     {&TCD::CollideSphereSphere, false},
     {&TCD::CollideCylinderSphere, true},
     {&TCD::CollideCapsuleSphere, true},
     {&TCD::CollideSpherePlane, false},
     {&TCD::CollideSphereHeightField, false},
     {&TCD::CollideHullSphere, true}},
    // 3 cylinder
    {{&TCD::CollideCylinderMesh, false},
     {&TCD::CollideCylinderBox, false},
     {&TCD::CollideCylinderSphere, false},
     {&TCD::CollideCylinderCylinder, false},
     {&TCD::CollideCylinderCapsule, false},
     {&TCD::CollideCylinderPlane, false},
     {&TCD::CollideCylinderHeightField, false},
     {&TCD::CollideHullCylinder, true}},
    // 4 capsule
    {{&TCD::CollideCapsuleMesh, false},
     {&TCD::CollideCapsuleBox, false},
     {&TCD::CollideCapsuleSphere, false},
     {&TCD::CollideCylinderCapsule, true},
     {&TCD::CollideCapsuleCapsule, false},
     {&TCD::CollideCapsulePlane, false},
     {&TCD::CollideCapsuleHeightField, false},
     {&TCD::CollideHullCapsule, true}},
    // 5 plane
    {{&TCD::CollidePlaneMesh, false},
     {&TCD::CollideBoxPlane, true},
     {&TCD::CollideSpherePlane, true},
     {&TCD::CollideCylinderPlane, true},
     {&TCD::CollideCapsulePlane, true},
     {&TCD::CollidePlaneMesh, false},
     {&TCD::CollideHeightFieldMesh, true},
     {&TCD::CollidePlaneHull, true}},
    // 6 height field
    {{&TCD::CollideHeightFieldMesh, false},
     {&TCD::CollideBoxHeightField, true},
     {&TCD::CollideSphereHeightField, true},
     {&TCD::CollideCylinderHeightField, true},
     {&TCD::CollideCapsuleHeightField, true},
     {&TCD::CollideHeightFieldMesh, false},
     {&TCD::CollideHeightFieldMesh, false},
     {&TCD::CollideHeightFieldHull, false}},
    // 7 hull
    {{&TCD::CollideMeshHull, false},
     {&TCD::CollideHullBox, false},
     {&TCD::CollideHullSphere, false},
     {&TCD::CollideHullCylinder, false},
     {&TCD::CollideHullCapsule, false},
     {&TCD::CollidePlaneHull, false},
     {&TCD::CollideHeightFieldHull, true},
     {&TCD::CollideHullHull, false}},
};

bool Convex(int32_t Kind) {
  return Kind == pskBox || Kind == pskSphere || Kind == pskCylinder || Kind == pskCapsule || Kind == pskConvexHull;
}

// The length a sub-step may cover: a sphere's radius, else half the
// smallest extent of the local box.
float SubStepSize(const TEnginePhysicsObject& Obj) {
  if (Obj.CollisionShape == pskSphere) return Obj.Radius;
  const TVector3 e = Vector3Sub(Obj.LocalAABB.Max, Obj.LocalAABB.Min);
  return FloatMin(FloatMin(e.X, e.Y), e.Z) * 0.5f;
}

// Sub-steps for a motion of Distance: |round(Distance / Size)| + 1, halves
// to even. A zero or undefined size (a flat or empty shape) takes the most.
int32_t SubStepCount(float Distance, float Size) {
  constexpr int32_t MaximumSubSteps = 1024;
  const double q = std::nearbyint(static_cast<double>(Distance) / static_cast<double>(Size));
  if (!(std::fabs(q) < MaximumSubSteps)) return MaximumSubSteps;
  return static_cast<int32_t>(std::fabs(q)) + 1;
}

// Puts an object at parameter t between its body's start and predicted pose.
void PlaceAt(TEnginePhysicsObject& Obj, const TEnginePhysicsRigidBody& Body, float t) {
  Obj.Position = Vector3Lerp(Body.SavedPosition, Body.Position, t);
  Obj.Transform = Matrix4x4Slerp(Body.PreviousTransform, Body.Transform, t);
  Obj.InverseTransform = Matrix4x4InverseOrCopy(Obj.Transform);
}

void PlaceAtBody(TEnginePhysicsObject& Obj, const TEnginePhysicsRigidBody& Body) {
  Obj.Position = Body.Position;
  Obj.Transform = Body.Transform;
  Obj.InverseTransform = Body.InverseTransform;
}

}  // namespace

bool TEnginePhysicsCollisionDetection::CollidePair(TEnginePhysicsObject* A, TEnginePhysicsObject* B) {
  if (A == B || !B || !A->Responds || !B->Collidable) return false;
  return CollideSwept(A, B);
}

bool TEnginePhysicsCollisionDetection::CollideShapes(TEnginePhysicsObject* A, TEnginePhysicsObject* B) {
  if (A == B || !B || !A->Responds || !B->Collidable) return false;
  const TVector3 ca = Vector3Add(A->Position, A->Center), cb = Vector3Add(B->Position, B->Center);
  if (Vector3Distance(ca, cb) > A->Radius + B->Radius) return false;
  const int32_t Before = ContactCount;
  if (OnPairFilter && OnPairFilter(this, A, B)) return false;
  if (A->CollisionShape == pskBox && B->TrackMap) {
    CollideBoxTrack(A, B, B->TrackMap);
  } else if (A->CollisionShape < 0 || A->CollisionShape > 7) {
    CollideMeshMesh(A, B, B, false);
  } else {
    const int32_t Column = B->CollisionShape < 0 || B->CollisionShape > 7 ? 0 : B->CollisionShape;
    const TDispatch& d = DispatchTable[A->CollisionShape][Column];
    if (d.Swapped) (this->*d.Routine)(B, A, B, true);
    else (this->*d.Routine)(A, B, B, false);
  }
  return ContactCount != Before;
}

bool TEnginePhysicsCollisionDetection::CollideSwept(TEnginePhysicsObject* A, TEnginePhysicsObject* B) {
  TEnginePhysicsRigidBody* a = A->Body;
  if (!a) return CollideShapes(A, B);
  TEnginePhysicsRigidBody* b = B->Body;
  const bool Moved = !Vector3Equal(a->SavedPosition, a->Position);

  if (Convex(A->CollisionShape) && B->TrackMap) {
    if (!Moved) {
      PlaceAtBody(*A, *a);
      return CollideShapes(A, B);
    }
    float T = 1.0f;
    if (!TimeOfImpact(A, B->TrackMap, T)) return false;
    PlaceAt(*A, *a, T);
    return CollideShapes(A, B);
  }

  // Do the bounding spheres meet within the motion?
  const double DeltaTime = World ? World->DeltaTime : 0.0;
  bool Meet = false;
  const TSphere SphereA{a->SavedPosition, A->Radius};
  const TVector3 MotionA = Vector3Sub(a->Position, a->SavedPosition);
  const TVector3 Zero{0.0f, 0.0f, 0.0f};
  float t0 = 0.0f, t1 = 0.0f;
  if (b) {
    const bool BMoves = b->LinearVelocity.X != 0.0f || b->LinearVelocity.Y != 0.0f || b->LinearVelocity.Z != 0.0f;
    if (Moved || BMoves)
      Meet = SphereSweep(SphereA, TSphere{b->Position, B->Radius}, MotionA,
                         Vector3Scale(b->LinearVelocity, static_cast<float>(DeltaTime)), t0, t1);
  } else if (Moved) {
    Meet = SphereSweep(SphereA, TSphere{B->Position, B->Radius}, MotionA, Zero, t0, t1);
  }

  if (!Meet) {
    PlaceAtBody(*A, *a);
    if (b) PlaceAtBody(*B, *b);
    return CollideShapes(A, B);
  }

  int32_t n = SubStepCount(Vector3Length(MotionA), SubStepSize(*A));
  if (b) {
    const float DistanceB = Vector3Length(b->LinearVelocity) * static_cast<float>(DeltaTime);
    const int32_t nb = SubStepCount(DistanceB, SubStepSize(*B));
    if (nb > n) n = nb;
  }
  for (int32_t m = 0; m <= n; ++m) {
    const float t = static_cast<float>(static_cast<double>(m) / static_cast<double>(n));
    PlaceAt(*A, *a, t);
    if (b) PlaceAt(*B, *b, t);
    if (CollideShapes(A, B)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Sphere query over the world's objects

void TEnginePhysicsCollisionDetection::QueryObject(TEnginePhysicsObject* Obj, const TVector3& Point, float Radius) {
  if (!Obj || !Obj->Collidable) return;
  if (Vector3Distance(Vector3Add(Obj->Position, Obj->Center), Point) > Radius + Obj->Radius) return;
  if (OnQueryFilter && OnQueryFilter(this, Obj, Point, Radius)) return;
  switch (Obj->CollisionShape) {
    case pskBox: SphereQueryBox(Obj, Point, Radius); break;
    case pskSphere: SphereQuerySphere(Obj, Point, Radius); break;
    case pskCylinder: SphereQueryCylinder(Obj, Point, Radius); break;
    case pskCapsule: SphereQueryCapsule(Obj, Point, Radius); break;
    case pskPlane: SphereQueryPlane(Obj, Point, Radius); break;
    case pskHeightField: SphereQueryHeightField(Obj, Point, Radius); break;
    default: SphereQueryMesh(Obj, Point, Radius); break;
  }
}

int32_t TEnginePhysicsCollisionDetection::QuerySphere(const TVector3& Point, float Radius) {
  ContactCount = 0;
  TouchedCount = 0;
  if (!World) return 0;
  if (World->BroadPhase == pbpAABBTrees) {
    const TAABB Box{{Point.X - Radius, Point.Y - Radius, Point.Z - Radius},
                    {Point.X + Radius, Point.Y + Radius, Point.Z + Radius}};
    auto Test = [&](TEnginePhysicsObject* Obj) { QueryObject(Obj, Point, Radius); };
    World->StaticTree->Query(Box, 1e-12f, Test);
    World->DynamicTree->Query(Box, 1e-12f, Test);
  } else {
    for (TEnginePhysicsObject* Obj = World->FirstObject; Obj; Obj = Obj->Next) QueryObject(Obj, Point, Radius);
  }
  return ContactCount;
}
