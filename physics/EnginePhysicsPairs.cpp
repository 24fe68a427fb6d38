// Pair routines: contacts between two objects at their current poses, one
// routine per pair of shape kinds (the dispatch is in
// EnginePhysicsNarrowPhase.cpp; the ship's box against the track is in
// EnginePhysicsBoxTrack.cpp).
//
// Every routine is called as (X, Y, Other, Swapped): X and Y in the order the
// routine is written for, Other the pair's B (every contact's other object),
// Swapped when X is the pair's B. A routine computes its normals from Y
// toward X and hands them over with Negate = Swapped, so that stored normals
// point from B toward A. Contacts are handed over in world space, whatever
// frame a routine computes in; depths are never negative. A routine stops as
// soon as the collector refuses a contact.
#include <cmath>

#include "physics/EnginePhysics.h"
#include "physics/EnginePhysicsSupport.h"

namespace {

using TObj = TEnginePhysicsObject;

// The translation sits in elements 12 to 14, and Column(m, i) reads elements 4i to 4i+2, so this
// matrix layout stores each basis axis contiguously.
TVector3 Translation(const TMatrix4x4& m) { return {m[12], m[13], m[14]}; }
TVector3 Column(const TMatrix4x4& m, int32_t i) { return {m[4 * i], m[4 * i + 1], m[4 * i + 2]}; }
// These are full extents, not half extents.
TVector3 Extents(const TObj& O) { return Vector3Sub(O.LocalAABB.Max, O.LocalAABB.Min); }
TVector3 RotateToWorld(const TObj& O, const TVector3& v) {
  return Vector3Normalize(Vector3RotateMatrix4x4(v, O.Transform));
}

// The object's box: its local box about the translation of its transform.
TOBB BoxOf(const TObj& O) {
  TOBB Box;
  Box.Center = Vector3Add(Translation(O.Transform), Vector3Midpoint(O.LocalAABB.Min, O.LocalAABB.Max));
  // The half extents are half the local box size, and the axes are the rotation part of the
  // transform.
  Box.HalfExtents = Vector3Scale(Extents(O), 0.5f);
  Box.Axes = Matrix3x3FromMatrix4x4(O.Transform);
  return Box;
}

// The eight corners of the object's local box in world space, in the order
// of the box mesh.
void WorldCorners(const TObj& O, TVector3 (&Corners)[8]) {
  const TVector3 Mid = Vector3Midpoint(O.LocalAABB.Min, O.LocalAABB.Max);
  OBBCorners(Corners, Extents(O));
  // Mid moves each corner from about the origin to the local box's centre before the transform
  // takes it to world space.
  for (TVector3& c : Corners) c = Vector3TransformMatrix4x4(Vector3Add(c, Mid), O.Transform);
}

// Segment and radius of a round shape along the object's local z through its
// Position: the capsule's core (shorter than the box by the radius at each
// end), or the cylinder's whole axis.
struct TRound {
  TVector3 P0, P1;
  float Radius;
};

TRound RoundOf(const TObj& O, bool Capsule) {
  const TVector3 e = Extents(O);
  // c is half the larger of the x and y extents. For a capsule the core is shortened by c at each
  // end: extents (2, 2, 6) give c = 1 and a capsule half-length of 2, while a cylinder's
  // half-length is 3.
  const float c = FloatMax(std::fabs(e.X), std::fabs(e.Y)) * 0.5f;
  const float h = Capsule ? (std::fabs(e.Z) - 2.0f * c) * 0.5f : std::fabs(e.Z) * 0.5f;
  const TVector3 a = Column(O.Transform, 2);
  // The segment is centred on Position along the transform's third column. A capsule whose z
  // extent is under 2c gets a negative h, which only swaps P0 and P1.
  return {Vector3Sub(O.Position, Vector3Scale(a, h)), Vector3Add(O.Position, Vector3Scale(a, h)), c};
}

// The meshes a mesh routine walks: the collision mesh of a box or cylinder,
// the hull mesh of a hull, else every mesh.
template <class TVisit>
void ForEachCollisionMesh(TObj& O, TVisit&& Visit) {
  if (O.CollisionShape == pskBox || O.CollisionShape == pskCylinder) {
    // ShapeMesh is rebuilt by Finish for boxes and cylinders, and HullSourceMesh holds the hull.
    Visit(*O.ShapeMesh);
  } else if (O.CollisionShape == pskConvexHull) {
    Visit(*O.HullSourceMesh);
  } else {
    for (auto& Mesh : O.Meshes) Visit(*Mesh);
  }
}

// Fills a node's transformed copies of its triangles through Matrix.
void TransformNode(TEnginePhysicsObjectMesh& Node, const TMatrix4x4& Matrix) {
  // The transformed fields are written into the mesh itself, so they hold whichever matrix the
  // last visit used. Callers transform a node before reading it.
  for (TEnginePhysicsTriangle& t : Node.Triangles) {
    const TVector3 V[3] = {t.V0, t.V1, t.V2};
    for (int32_t i = 0; i < 3; ++i) t.TransformedVertices[i] = Vector3TransformMatrix4x4(V[i], Matrix);
    for (int32_t i = 0; i < 3; ++i) {
      const TVector3 n = Vector3RotateMatrix4x4(t.EdgePlanes[i].Normal, Matrix);
      // Each edge plane is rebuilt through its own transformed vertex, and the face plane through
      // vertex 0, so the plane distances follow the new pose.
      t.TransformedEdgePlanes[i] = {n, -Vector3Dot(n, t.TransformedVertices[i])};
    }
    const TVector3 n = Vector3RotateMatrix4x4(t.FacePlane.Normal, Matrix);
    t.TransformedPlane = {n, -Vector3Dot(n, t.TransformedVertices[0])};
  }
}

// Walks a mesh tree: Enter(node) decides whether a node (and its subtree) is
// visited; Visit(node) runs on every entered node that holds triangles and
// returns false to stop the whole walk.
template <class TEnter, class TVisit>
bool WalkMesh(TEnginePhysicsObjectMesh& Node, TEnter&& Enter, TVisit&& Visit) {
  // A refused node skips only its subtree and the walk goes on. Children come before the node's
  // own triangles, and only a false from Visit ends the walk.
  if (!Enter(Node)) return true;
  for (auto& Child : Node.Children)
    if (!WalkMesh(*Child, Enter, Visit)) return false;
  if (Node.Triangles.empty()) return true;
  return Visit(Node);
}

}  // namespace

// Full, or a test-only collector that has its answer.
#define SATURATED() (ContactCount >= MaximumContacts || (TestOnly && ContactCount > 0))

// ===========================================================================
// Box

void TEnginePhysicsCollisionDetection::CollideBoxBox(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TOBB a = BoxOf(*X), b = BoxOf(*Y);
  TVector3 PointA, PointB, Normal;
  float Depth;
  // MPR's depth is clamped to zero before the contact is added.
  if (MPRPenetration(SupportShapeBox(a), SupportShapeBox(b), PointA, PointB, Normal, Depth))
    AddContact(Other, PointA, Normal, FloatMax(Depth, 0.0f), Swapped, false, false);
}

void TEnginePhysicsCollisionDetection::CollideBoxMesh(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  // X's centre is moved into Y's local space, where Y's centre and the node spheres are given, so
  // the culling tests need no per-node transform.
  const TVector3 c = Vector3TransformMatrix4x4(Vector3Add(X->Position, X->Center), Y->InverseTransform);
  if (Vector3Distance(c, Y->Center) > X->Radius + Y->Radius) return;
  const TOBB Box = BoxOf(*X);
  bool Go = true;
  ForEachCollisionMesh(*Y, [&](TEnginePhysicsObjectMesh& Mesh) {
    if (!Go) return;
    Go = WalkMesh(
        Mesh,
        [&](const TEnginePhysicsObjectMesh& Node) {
          return Vector3Distance(Node.Sphere.Center, c) <= Node.Sphere.Radius + X->Radius;
        },
        [&](TEnginePhysicsObjectMesh& Node) {
          TransformNode(Node, Y->Transform);
          for (const TEnginePhysicsTriangle& t : Node.Triangles) {
            CollideBoxTriangle(Other, Box, t.TransformedVertices[0], t.TransformedVertices[1],
                               t.TransformedVertices[2], t.TransformedPlane.Normal, Swapped);
            // The walk stops once the collector is full, or once a test-only query has one
            // contact.
            if (SATURATED()) return false;
          }
          return true;
        });
  });
}

void TEnginePhysicsCollisionDetection::CollideMeshBox(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  // The box becomes X, and Swapped is inverted because the roles are reversed.
  CollideBoxMesh(Y, X, Other, !Swapped);
}

void TEnginePhysicsCollisionDetection::CollideBoxPlane(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  TVector3 Corners[8];
  WorldCorners(*X, Corners);
  const TVector3 n = RotateToWorld(*Y, Y->Plane.Normal);
  for (const TVector3& p : Corners) {
    // The distance is measured in the plane object's local space, where Plane is stored. Each
    // corner at or below the plane gives one contact of depth -d, up to eight.
    const float d = PlaneDistance(Y->Plane, Vector3TransformMatrix4x4(p, Y->InverseTransform));
    if (d <= 0.0f && !AddContact(Other, p, n, -d, Swapped, false, false)) return;
  }
}

void TEnginePhysicsCollisionDetection::CollideBoxHeightField(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  TVector3 Corners[8];
  WorldCorners(*X, Corners);
  for (const TVector3& p : Corners) {
    TVector3 Local;
    const float h = Y->HeightFieldSample(Vector3TransformMatrix4x4(p, Y->InverseTransform), Local);
    // The field's normal under each corner is rotated to world space, so corners on a slope push
    // along the slope.
    if (h <= 0.0f && !AddContact(Other, p, RotateToWorld(*Y, Local), -h, Swapped, false, false)) return;
  }
}

// ===========================================================================
// Sphere

void TEnginePhysicsCollisionDetection::CollideSphereSphere(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TVector3 v = Vector3Sub(X->Position, Y->Position);
  const float d = Vector3Length(v), Sum = X->Radius + Y->Radius;
  if (!(d < Sum)) return;
  // Coincident centres have no direction of their own: push along x.
  const TVector3 n = d > Epsilon ? Vector3Scale(v, 1.0f / d) : Vector3XAxis;
  // The point lies on Y's surface toward X. With X at (3,0,0) and Y at the origin, both of radius
  // 2: d = 3, n = +x, the point is (2,0,0) and the depth is 1.
  AddContact(Other, Vector3Add(Y->Position, Vector3Scale(n, Y->Radius)), n, Sum - d, Swapped, false, false);
}

void TEnginePhysicsCollisionDetection::CollideSphereBox(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  TVector3 Closest;
  const float d2 =
      PointBoxDistanceSquared(X->Position, Vector3Origin, Extents(*Y), Y->InverseTransform, Y->Transform, Closest);
  // The distance is floored at the root of Epsilon, so the depth stays below the full radius.
  const float b = std::sqrt(FloatMax(Epsilon, d2));
  if (X->Radius < b) return;
  // A centre inside the box gives the zero normal: no push either way.
  AddContact(Other, Closest, Vector3Normalize(Vector3Sub(X->Position, Closest)), X->Radius - b, Swapped, false,
             false);
}

void TEnginePhysicsCollisionDetection::CollideSphereMesh(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  // Only the sphere's centre moves into the mesh's local space; the radius is used as given.
  const TVector3 C = Vector3TransformMatrix4x4(X->Position, Y->InverseTransform);
  const float r = X->Radius;
  bool Go = true;
  ForEachCollisionMesh(*Y, [&](TEnginePhysicsObjectMesh& Mesh) {
    if (!Go) return;
    Go = WalkMesh(
        Mesh,
        [&](const TEnginePhysicsObjectMesh& Node) {
          return Vector3Distance(Node.Sphere.Center, C) <= Node.Sphere.Radius + r;
        },
        [&](TEnginePhysicsObjectMesh& Node) {
          for (const TEnginePhysicsTriangle& t : Node.Triangles) {
            TVector3 Point;
            float Depth;
            if (!SphereTriangleContact(t, C, r, Point, Depth)) continue;
            // The local contact point and face normal are taken back to world space.
            if (!AddContact(Other, Vector3TransformMatrix4x4(Point, Y->Transform),
                            RotateToWorld(*Y, t.FacePlane.Normal), Depth, Swapped, false, false))
              return false;
          }
          return !SATURATED();
        });
  });
}

void TEnginePhysicsCollisionDetection::CollideSpherePlane(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const float d = PlaneDistance(Y->Plane, Vector3TransformMatrix4x4(X->Position, Y->InverseTransform));
  // The negated test also rejects NaN distances.
  if (!(d <= X->Radius)) return;
  const TVector3 n = RotateToWorld(*Y, Y->Plane.Normal);
  // The contact sits on the sphere's deepest point along -n. A radius of 1 at distance 0.25 gives
  // depth 0.75.
  AddContact(Other, Vector3Sub(X->Position, Vector3Scale(n, X->Radius)), n, X->Radius - d, Swapped, false, false);
}

void TEnginePhysicsCollisionDetection::CollideSphereHeightField(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  TVector3 Local;
  const float h = Y->HeightFieldSample(Vector3TransformMatrix4x4(X->Position, Y->InverseTransform), Local);
  if (!(h <= X->Radius)) return;
  const TVector3 n = RotateToWorld(*Y, Local);
  // As with the plane, but the normal is the field's local surface normal under the centre.
  AddContact(Other, Vector3Sub(X->Position, Vector3Scale(n, X->Radius)), n, X->Radius - h, Swapped, false, false);
}

// ===========================================================================
// Cylinder

void TEnginePhysicsCollisionDetection::CollideCylinderBox(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TRound Cylinder = RoundOf(*X, false);
  TVector3 s, b;
  // The cylinder is tested as its axis segment with a radius, so its ends act rounded here.
  SegmentBoxClosestPoints(Cylinder.P0, Cylinder.P1, Y->Position, Matrix4x4FromMatrix3x3(Y->InverseTransform),
                          Matrix4x4FromMatrix3x3(Y->Transform), Extents(*Y), s, b);
  const float h = Vector3Distance(s, b);
  if (h > Cylinder.Radius) return;
  // An axis inside the box gives the zero normal: no push either way.
  const TVector3 n = h > 0.0f ? Vector3Scale(Vector3Sub(s, b), 1.0f / h) : Vector3Origin;
  AddContact(Other, b, n, Cylinder.Radius - h, Swapped, false, false);
}

void TEnginePhysicsCollisionDetection::CollideCylinderMesh(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  // Cylinder against mesh adds the rounded-core contacts first, then those of X's local box.
  CollideCapsuleMesh(X, Y, Other, Swapped);
  if (!SATURATED()) CollideBoxMesh(X, Y, Other, Swapped);
}

void TEnginePhysicsCollisionDetection::CollideCylinderPlane(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  CollideCapsulePlane(X, Y, Other, Swapped);
  if (!SATURATED()) CollideBoxPlane(X, Y, Other, Swapped);
}

void TEnginePhysicsCollisionDetection::CollideCylinderHeightField(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  CollideCapsuleHeightField(X, Y, Other, Swapped);
  if (!SATURATED()) CollideBoxHeightField(X, Y, Other, Swapped);
}

void TEnginePhysicsCollisionDetection::CollideCylinderSphere(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TRound Cylinder = RoundOf(*X, false);
  TVector3 s;
  PointSegmentDistance(Cylinder.P0, Cylinder.P1, Y->Position, &s, nullptr);
  const float C = Vector3Distance(s, Y->Position);
  if (C > Cylinder.Radius + Y->Radius) return;
  // Coincident centre and axis fall back to X's local x axis.
  const TVector3 n = C <= Epsilon ? Column(X->Transform, 0) : Vector3Scale(Vector3Sub(s, Y->Position), 1.0f / C);
  // The point is on the cylinder's surface facing the sphere, and the depth is the sum of radii
  // less the axis distance.
  AddContact(Other, Vector3Sub(s, Vector3Scale(n, Cylinder.Radius)), n, (Cylinder.Radius + Y->Radius) - C, Swapped,
             false, false);
}

namespace {

// One MPR contact at the point on X.
template <class TAdd>
void MPRContact(const TEnginePhysicsSupportShape& X, const TEnginePhysicsSupportShape& Y, TAdd&& Add) {
  TVector3 PointA, PointB, Normal;
  float Depth;
  // PointA is the point on X that MPR reports.
  if (MPRPenetration(X, Y, PointA, PointB, Normal, Depth)) Add(PointA, Normal, FloatMax(Depth, 0.0f));
}

}  // namespace

// Both shapes' support functions go to MPR, and its single contact reaches AddContact with this
// routine's Other and Swapped.
#define ADD_MPR_CONTACT(ShapeX, ShapeY)                                            \
  MPRContact(ShapeX, ShapeY, [&](const TVector3& p, const TVector3& n, float d) { \
    AddContact(Other, p, n, d, Swapped, false, false);                           \
  })

void TEnginePhysicsCollisionDetection::CollideCylinderCylinder(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  ADD_MPR_CONTACT(SupportShapeCylinder(*X), SupportShapeCylinder(*Y));
}

void TEnginePhysicsCollisionDetection::CollideCylinderCapsule(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  ADD_MPR_CONTACT(SupportShapeCylinder(*X), SupportShapeCapsule(*Y));
}

// ===========================================================================
// Capsule

void TEnginePhysicsCollisionDetection::CollideCapsuleMesh(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TRound Capsule = RoundOf(*X, true);
  const float c = Capsule.Radius;
  // The segment is stored as origin plus delta, so r from the distance query is a fraction of the
  // core.
  const TSegment Segment{Capsule.P0, Vector3Sub(Capsule.P1, Capsule.P0)};
  bool Go = true;
  ForEachCollisionMesh(*Y, [&](TEnginePhysicsObjectMesh& Mesh) {
    if (!Go) return;
    Go = WalkMesh(
        Mesh,
        [&](const TEnginePhysicsObjectMesh& Node) {
          const TVector3 Center = Vector3TransformMatrix4x4(Node.Sphere.Center, Y->Transform);
          // Node spheres are local to Y, so their centres are moved to world space before the
          // core-distance test.
          return PointSegmentDistance(Capsule.P0, Capsule.P1, Center, nullptr, nullptr) <= Node.Sphere.Radius + c;
        },
        [&](TEnginePhysicsObjectMesh& Node) {
          TransformNode(Node, Y->Transform);
          for (const TEnginePhysicsTriangle& t : Node.Triangles) {
            const float d0 = PlaneDistance(t.TransformedPlane, Capsule.P0);
            const float d1 = PlaneDistance(t.TransformedPlane, Capsule.P1);
            // A triangle is skipped when both core ends are more than c in front of it, or both
            // are behind it. With c = 0.5, distances 0.8 and 1.2 skip it.
            if ((d0 > c && d1 > c) || (d0 < 0.0f && d1 < 0.0f)) continue;
            const TVector3* V = t.TransformedVertices;
            const TTriangle Triangle{V[0], Vector3Sub(V[1], V[0]), Vector3Sub(V[2], V[0]), Vector3Sub(V[2], V[1])};
            float r, s, u;
            const float d2 = SegmentTriangleDistanceSquared(r, s, u, Segment, Triangle);
            // Equal to the radius counts as no contact.
            if (!(d2 < c * c)) continue;
            // s and u weight the two edges from V[0], giving the closest point on the triangle; r
            // gives the closest point on the core.
            TVector3 OnTriangle =
                Vector3Add(V[0], Vector3Add(Vector3Scale(Triangle.Edge0, s), Vector3Scale(Triangle.Edge1, u)));
            const TVector3 OnSegment = Vector3Add(Segment.Origin, Vector3Scale(Segment.Delta, r));
            const float Distance = std::sqrt(d2);
            bool Added;
            if (Distance > 0.0f) {
              // The normal runs from the triangle toward the core, and the depth is the radius
              // less the gap.
              Added = AddContact(Other, OnTriangle, Vector3Normalize(Vector3Sub(OnSegment, OnTriangle)),
                                 c - Distance, Swapped, false, false);
            } else {
              // The core crosses the triangle: contact where it does.
              float tc, uc, vc;
              if (SegmentIntersectsTriangle(tc, uc, vc, Segment, Triangle))
                OnTriangle = Vector3Add(Segment.Origin, Vector3Scale(Segment.Delta, tc));
              // A crossing core gets the full radius as depth and the triangle's face normal.
              Added = AddContact(Other, OnTriangle, t.TransformedPlane.Normal, c, Swapped, false, false);
            }
            if (!Added) return false;
          }
          return !SATURATED();
        });
  });
}

void TEnginePhysicsCollisionDetection::CollideCapsuleSphere(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TRound Capsule = RoundOf(*X, true);
  const float c = Capsule.Radius;
  TVector3 s;
  PointSegmentDistance(Capsule.P0, Capsule.P1, Y->Position, &s, nullptr);
  const float G = Vector3Distance(s, Y->Position);
  if (G > c + Y->Radius) return;
  if (G > 0.0f) {
    const TVector3 n = Vector3Scale(Vector3Sub(s, Y->Position), 1.0f / G);
    // The point is midway between the two surfaces. With c = 1, sphere radius 1 and G = 1.5, the
    // surfaces lie at s - n and s - 0.5n, so the point is s - 0.75n and the depth is 0.5.
    AddContact(Other, Vector3Add(s, Vector3Scale(n, ((Y->Radius - c) - G) * 0.5f)), n, (c + Y->Radius) - G,
               Swapped, false, false);
  } else {
    // A sphere centre on the core has no direction of its own, so it pushes along x with the full
    // sum of radii.
    AddContact(Other, s, Vector3XAxis, c + Y->Radius, Swapped, false, false);
  }
}

void TEnginePhysicsCollisionDetection::CollideCapsuleBox(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TRound Capsule = RoundOf(*X, true);
  const float c = Capsule.Radius;
  TVector3 s, b;
  SegmentBoxClosestPoints(Capsule.P0, Capsule.P1, Y->Position, Matrix4x4FromMatrix3x3(Y->InverseTransform),
                          Matrix4x4FromMatrix3x3(Y->Transform), Extents(*Y), s, b);
  const float h = Vector3Distance(s, b);
  if (h > c) return;
  if (h > 0.0f) {
    const TVector3 n = Vector3Scale(Vector3Sub(s, b), 1.0f / h);
    // The point is midway between the capsule's surface at s - c*n and the box point at s - h*n.
    // With c = 1 and h = 0.4 it is s - 0.7n, at depth 0.6.
    AddContact(Other, Vector3Sub(s, Vector3Scale(n, (c + h) * 0.5f)), n, c - h, Swapped, false, false);
  } else {
    // A core touching or inside the box pushes along x with depth c.
    AddContact(Other, s, Vector3XAxis, c, Swapped, false, false);
  }
}

void TEnginePhysicsCollisionDetection::CollideCapsuleCapsule(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TRound a = RoundOf(*X, true), b = RoundOf(*Y, true);
  const float Sum = a.Radius + b.Radius;
  // Spheres on the two cores: the closest pair, then each end of X against
  // Y's core (so that parallel capsules rest on two points).
  auto Touch = [&](const TVector3& p, const TVector3& q) {
    const float d = Vector3Distance(p, q);
    // A miss returns true, so the caller goes on to the next pair of points.
    if (!(d < Sum)) return true;
    const TVector3 n = d > 0.0f ? Vector3Scale(Vector3Sub(p, q), 1.0f / d) : Vector3XAxis;
    // The point lies halfway through the overlap, measured from q outward along n.
    const TVector3 Point = Vector3Add(q, Vector3Scale(n, b.Radius - (Sum - d) * 0.5f));
    return AddContact(Other, Point, n, Sum - d, Swapped, true, false);
  };
  float s, t;
  // s and t are fractions along the two cores, turned into points by the Lerp calls below.
  // Together with the two ends of X this makes up to three contacts.
  SegmentSegmentDistanceSquared(s, t, TSegment{a.P0, Vector3Sub(a.P1, a.P0)}, TSegment{b.P0, Vector3Sub(b.P1, b.P0)});
  if (!Touch(Vector3Lerp(a.P0, a.P1, s), Vector3Lerp(b.P0, b.P1, t))) return;
  for (const TVector3& End : {a.P0, a.P1}) {
    TVector3 q;
    PointSegmentDistance(b.P0, b.P1, End, &q, nullptr);
    if (!Touch(End, q)) return;
  }
}

void TEnginePhysicsCollisionDetection::CollideCapsulePlane(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TRound Capsule = RoundOf(*X, true);
  const TVector3 n = RotateToWorld(*Y, Y->Plane.Normal);
  for (const TVector3& End : {Capsule.P0, Capsule.P1}) {
    const float d = PlaneDistance(Y->Plane, Vector3TransformMatrix4x4(End, Y->InverseTransform));
    // Each core end within the radius of the plane gives its own contact on the capsule's lowest
    // point along -n.
    if (!(d <= Capsule.Radius)) continue;
    if (!AddContact(Other, Vector3Sub(End, Vector3Scale(n, Capsule.Radius)), n, Capsule.Radius - d, Swapped, false,
                    false))
      return;
  }
}

void TEnginePhysicsCollisionDetection::CollideCapsuleHeightField(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TRound Capsule = RoundOf(*X, true);
  for (const TVector3& End : {Capsule.P0, Capsule.P1}) {
    TVector3 Local;
    // Each core end samples the field under itself, so the two ends may get different normals.
    const float h = Y->HeightFieldSample(Vector3TransformMatrix4x4(End, Y->InverseTransform), Local);
    if (!(h <= Capsule.Radius)) continue;
    const TVector3 n = RotateToWorld(*Y, Local);
    if (!AddContact(Other, Vector3Sub(End, Vector3Scale(n, Capsule.Radius)), n, Capsule.Radius - h, Swapped, false,
                    false))
      return;
  }
}

// ===========================================================================
// Plane and height field against triangle meshes: every mesh vertex on or
// below the surface, the normal from the mesh (Y) toward the surface (X).

void TEnginePhysicsCollisionDetection::CollidePlaneMesh(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  // This matrix takes Y's local points into the plane object's local space, where Plane is stored.
  const TMatrix4x4 ToPlane = Matrix4x4Multiply(Y->Transform, X->InverseTransform);
  const TVector3 n = Vector3Neg(RotateToWorld(*X, X->Plane.Normal));
  bool Go = true;
  ForEachCollisionMesh(*Y, [&](TEnginePhysicsObjectMesh& Mesh) {
    if (!Go) return;
    Go = WalkMesh(
        Mesh,
        [&](const TEnginePhysicsObjectMesh& Node) {
          // A node is entered when its sphere centre is at most its radius above the plane; nodes
          // below the plane are always entered.
          return PlaneDistance(X->Plane, Vector3TransformMatrix4x4(Node.Sphere.Center, ToPlane)) <= Node.Sphere.Radius;
        },
        [&](TEnginePhysicsObjectMesh& Node) {
          // The node's transformed fields now hold plane-space data, not world data.
          TransformNode(Node, ToPlane);
          for (const TEnginePhysicsTriangle& t : Node.Triangles)
            for (int32_t i = 0; i < 3; ++i) {
              const float d = PlaneDistance(X->Plane, t.TransformedVertices[i]);
              if (d > 0.0f) continue;
              // The world contact point comes from the untransformed vertex and Y's own transform,
              // and the depth is -d.
              const TVector3 p = Vector3TransformMatrix4x4(i == 0 ? t.V0 : i == 1 ? t.V1 : t.V2, Y->Transform);
              if (!AddContact(Other, p, n, -d, Swapped, true, false)) return false;
            }
          return !SATURATED();
        });
  });
}

void TEnginePhysicsCollisionDetection::CollidePlaneHull(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  // X is the hull and Y the plane. The call reverses them, so the hull's HullSourceMesh is walked,
  // and Swapped is inverted.
  CollidePlaneMesh(Y, X, Other, !Swapped);
}

void TEnginePhysicsCollisionDetection::CollideHeightFieldMesh(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TMatrix4x4 ToField = Matrix4x4Multiply(Y->Transform, X->InverseTransform);
  bool Go = true;
  ForEachCollisionMesh(*Y, [&](TEnginePhysicsObjectMesh& Mesh) {
    if (!Go) return;
    // Every node is entered, since the field has no bounding test here.
    Go = WalkMesh(
        Mesh, [](const TEnginePhysicsObjectMesh&) { return true; },
        [&](TEnginePhysicsObjectMesh& Node) {
          TransformNode(Node, ToField);
          for (const TEnginePhysicsTriangle& t : Node.Triangles)
            for (int32_t i = 0; i < 3; ++i) {
              TVector3 Local;
              const float h = X->HeightFieldSample(t.TransformedVertices[i], Local);
              if (h > 0.0f) continue;
              const TVector3 p = Vector3TransformMatrix4x4(i == 0 ? t.V0 : i == 1 ? t.V1 : t.V2, Y->Transform);
              // The field's normal is negated, so it runs from the mesh toward the field as the
              // section requires.
              if (!AddContact(Other, p, Vector3Neg(RotateToWorld(*X, Local)), -h, Swapped, true, false)) return false;
            }
          return !SATURATED();
        });
  });
}

void TEnginePhysicsCollisionDetection::CollideHeightFieldHull(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  // The hull is walked as a mesh through its HullSourceMesh.
  CollideHeightFieldMesh(X, Y, Other, Swapped);
}

// ===========================================================================
// Hull: MPR against the other shape's support function

void TEnginePhysicsCollisionDetection::CollideHullBox(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TOBB Box = BoxOf(*Y);
  ADD_MPR_CONTACT(SupportShapeHull(*X), SupportShapeBox(Box));
}

void TEnginePhysicsCollisionDetection::CollideHullSphere(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TSphere Sphere{Y->Position, Y->Radius};
  ADD_MPR_CONTACT(SupportShapeHull(*X), SupportShapeSphere(Sphere));
}

void TEnginePhysicsCollisionDetection::CollideHullCylinder(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  ADD_MPR_CONTACT(SupportShapeHull(*X), SupportShapeCylinder(*Y));
}

void TEnginePhysicsCollisionDetection::CollideHullCapsule(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  ADD_MPR_CONTACT(SupportShapeHull(*X), SupportShapeCapsule(*Y));
}

void TEnginePhysicsCollisionDetection::CollideHullHull(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  ADD_MPR_CONTACT(SupportShapeHull(*X), SupportShapeHull(*Y));
}

void TEnginePhysicsCollisionDetection::CollideMeshHull(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  // Through ForEachCollisionMesh the hull side contributes its HullSourceMesh triangles.
  CollideMeshMesh(X, Y, Other, Swapped);
}

// ===========================================================================
// Mesh against mesh: edges of one mesh's triangles crossing the other's,
// in world space.

void TEnginePhysicsCollisionDetection::CollideMeshMesh(TObj* X, TObj* Y, TObj* Other, bool Swapped) {
  if (X == Y) return;
  const TVector3 cx = Vector3TransformMatrix4x4(X->Center, X->Transform);
  const TVector3 cy = Vector3TransformMatrix4x4(Y->Center, Y->Transform);
  // These are the world centres of the two local boxes, culled by the sum of radii.
  if (Vector3Distance(cx, cy) > X->Radius + Y->Radius) return;
  // A vertex farther than twice X's radius from u's plane ends the test for this triangle pair.
  const float Reach = 2.0f * X->Radius;

  // Edges of triangle t crossing triangle u (both transformed to world);
  // Normal is the contact normal when an edge end lies inside u, Partial the
  // one for a crossing whose other end lies outside.
  auto EdgesThrough = [&](const TEnginePhysicsTriangle& t, const TEnginePhysicsTriangle& u, const TVector3& Inside,
                          const TVector3& Partial) -> bool {
    const TVector3* V = t.TransformedVertices;
    float d[3];
    for (int32_t i = 0; i < 3; ++i) {
      d[i] = PlaneDistance(u.TransformedPlane, V[i]);
      // The negated test also rejects NaN distances.
      if (!(std::fabs(d[i]) <= Reach)) return true;
    }
    // When every vertex is strictly on one side of u, nothing crosses.
    if ((d[0] > 0.0f && d[1] > 0.0f && d[2] > 0.0f) || (d[0] < 0.0f && d[1] < 0.0f && d[2] < 0.0f)) return true;
    auto InsideEdges = [&u](const TVector3& p, float& Smallest) {
      // A point counts as inside u when it is on the non-negative side of all three edge planes,
      // and Smallest holds its least margin.
      Smallest = PlaneDistance(u.TransformedEdgePlanes[0], p);
      for (int32_t k = 1; k < 3; ++k) Smallest = FloatMin(Smallest, PlaneDistance(u.TransformedEdgePlanes[k], p));
      return Smallest >= 0.0f;
    };
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t j = (i + 1) % 3;
      // Only a strict change of sign counts as a crossing, so an edge with an end exactly on the
      // plane is skipped.
      if (!((d[i] < 0.0f && d[j] > 0.0f) || (d[i] > 0.0f && d[j] < 0.0f))) continue;
      // The fraction d_i / (d_i - d_j) finds the crossing: with 0.2 and -0.6 it is 0.25 of the way
      // from V[i].
      const TVector3 P = Vector3Lerp(V[i], V[j], d[i] / (d[i] - d[j]));
      float m, mi, mj;
      if (!InsideEdges(P, m)) continue;
      const bool InI = InsideEdges(V[i], mi), InJ = InsideEdges(V[j], mj);
      const int32_t Below = d[i] < 0.0f ? i : j;
      const float Depth = -d[Below];
      bool Added = true;
      // When both ends are inside u, the end below the plane is the contact, but only if its depth
      // is under half the edge length. For an edge of length 2, depth 0.8 is added and depth 1.2
      // is not.
      if (InI && InJ) {
        if (Depth < Vector3Distance(V[i], V[j]) * 0.5f)
          Added = AddContact(Other, V[Below], Inside, Depth, Swapped, true, false);
      } else if (InI || InJ) {
        const float v = Vector3Distance(V[Below], P);
        // With one end inside, the depth is scaled by the crossing point's edge margin m over its
        // distance v to the lower end. For m = 0.1, v = 0.4 and d = -0.4 the depth is 0.1, and m >
        // v gives 0. With neither end inside u, no contact is added.
        const float PartialDepth = m > v ? 0.0f : -(m / v) * d[Below];
        Added = AddContact(Other, P, Partial, FloatMax(PartialDepth, 0.0f), Swapped, false, false);
      }
      if (!Added) return false;
    }
    return true;
  };

  // Against a static or bodiless Y, Y's edges through X's triangles are tested as well.
  const bool BothWays = !Y->Body || Y->Body->Static;
  bool Go = true;
  ForEachCollisionMesh(*X, [&](TEnginePhysicsObjectMesh& MeshX) {
    if (!Go) return;
    Go = WalkMesh(
        MeshX,
        [&](const TEnginePhysicsObjectMesh& Node) {
          // An X node is entered when its world sphere reaches Y's whole bounding sphere.
          return Vector3Distance(Vector3TransformMatrix4x4(Node.Sphere.Center, X->Transform), cy) <=
                 Node.Sphere.Radius + Y->Radius;
        },
        [&](TEnginePhysicsObjectMesh& NodeX) {
          TransformNode(NodeX, X->Transform);
          const TVector3 SphereX = Vector3TransformMatrix4x4(NodeX.Sphere.Center, X->Transform);
          bool Inner = true;
          ForEachCollisionMesh(*Y, [&](TEnginePhysicsObjectMesh& MeshY) {
            if (!Inner) return;
            Inner = WalkMesh(
                MeshY,
                [&](const TEnginePhysicsObjectMesh& Node) {
                  // Y's nodes are then culled against the current X node's sphere.
                  return Vector3Distance(Vector3TransformMatrix4x4(Node.Sphere.Center, Y->Transform), SphereX) <=
                         Node.Sphere.Radius + NodeX.Sphere.Radius;
                },
                [&](TEnginePhysicsObjectMesh& NodeY) {
                  TransformNode(NodeY, Y->Transform);
                  const TVector3 SphereY = Vector3TransformMatrix4x4(NodeY.Sphere.Center, Y->Transform);
                  for (const TEnginePhysicsTriangle& t : NodeX.Triangles) {
                    const TVector3 ct = Vector3Scale(
                        Vector3Add(Vector3Add(t.TransformedVertices[0], t.TransformedVertices[1]),
                                   t.TransformedVertices[2]),
                        1.0f / 3.0f);
                    // Each triangle's centroid and BoundingRadius cull it against the Y node
                    // before any pair is tested.
                    if (Vector3Distance(ct, SphereY) > t.BoundingRadius + NodeY.Sphere.Radius) continue;
                    for (const TEnginePhysicsTriangle& u : NodeY.Triangles) {
                      // Y's face normal points from Y toward X; X's own
                      // normal points away from Y.
                      if (!EdgesThrough(t, u, u.TransformedPlane.Normal, Vector3Neg(t.TransformedPlane.Normal)))
                        return false;
                      if (BothWays &&
                          !EdgesThrough(u, t, Vector3Neg(t.TransformedPlane.Normal), u.TransformedPlane.Normal))
                        return false;
                    }
                  }
                  return !SATURATED();
                });
          });
          // False from the inner walk ends the outer walk as well.
          return Inner;
        });
  });
}

#undef ADD_MPR_CONTACT
#undef SATURATED
