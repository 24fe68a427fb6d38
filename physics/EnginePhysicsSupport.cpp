#include "physics/EnginePhysicsSupport.h"

#include <cmath>

#include "physics/EnginePhysicsObject.h"

namespace {

constexpr int32_t MaximumIterations = 128;
constexpr float RefinementTolerance = 0.001f;

// Every component within 1e-12 of zero.
bool IsZero(const TVector3& v) { return Vector3EqualWithin(v, Vector3Origin, 1e-12f); }

// The cross product n = a x b counts as zero also when it is no more than
// single-precision noise: a and b within 1e-5 radians of parallel. Below
// that its direction is rounding error, and a search along it can report
// overlapping shapes as apart.
bool IsZeroCross(const TVector3& n, const TVector3& a, const TVector3& b) {
  if (IsZero(n)) return true;
  auto Squared = [](const TVector3& v) {
    return static_cast<double>(v.X) * v.X + static_cast<double>(v.Y) * v.Y + static_cast<double>(v.Z) * v.Z;
  };
  return Squared(n) <= 1e-10 * Squared(a) * Squared(b);
}

TVector3 Column(const TMatrix3x3& m, int32_t i) { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }

// Radius and half-length of a capsule or cylinder object: radius half the
// larger of its local box's x and y extents, half-length half its z extent.
void RoundShape(const TEnginePhysicsObject& Obj, float& r, float& h) {
  const TVector3 e = Vector3Sub(Obj.LocalAABB.Max, Obj.LocalAABB.Min);
  r = FloatMax(e.X, e.Y) * 0.5f;
  h = e.Z * 0.5f;
}

// One vertex of the Minkowski difference B - A with the two support points
// it was made from.
struct TMinkowskiPoint {
  TVector3 V, A, B;
};

TMinkowskiPoint Support(const TEnginePhysicsSupportShape& A, const TEnginePhysicsSupportShape& B,
                        const TVector3& n) {
  TMinkowskiPoint p;
  p.B = B.Support(B, n);
  p.A = A.Support(A, Vector3Neg(n));
  p.V = Vector3Sub(p.B, p.A);
  return p;
}

TVector3 Edge(const TMinkowskiPoint& a, const TMinkowskiPoint& b) { return Vector3Sub(a.V, b.V); }

// The centre point m0 = B.Center - A.Center; a zero one is moved off the
// origin so that the first direction is defined.
TMinkowskiPoint CenterPoint(const TEnginePhysicsSupportShape& A, const TEnginePhysicsSupportShape& B) {
  TMinkowskiPoint m0;
  m0.A = A.Center(A);
  m0.B = B.Center(B);
  m0.V = Vector3Sub(m0.B, m0.A);
  if (IsZero(m0.V)) m0.V.X = 1e-5f;
  return m0;
}

// Replaces one portal vertex by m4, keeping the origin's ray through the
// portal. The plane through the origin, m0 and m4 splits the portal; the
// signs of m1, m2 and m3 against it say which of the three smaller portals
// the ray crosses. When the ray runs exactly along a portal edge (shapes
// lying flat in a coordinate plane do that), vertices lie on the splitting
// plane and the usual sign rule can pick a portal the ray misses; the
// origin then counts as inside a tetrahedron that does not hold it, and
// apart shapes are reported as touching. Such a choice is replaced by the
// candidate the ray crosses, preferring one of non-zero area.
void ChoosePortal(TMinkowskiPoint& m1, TMinkowskiPoint& m2, TMinkowskiPoint& m3, const TMinkowskiPoint& m4,
                  const TMinkowskiPoint& m0) {
  const TVector3 t = Vector3Cross(m4.V, m0.V);
  const float d1 = Vector3Dot(m1.V, t), d2 = Vector3Dot(m2.V, t), d3 = Vector3Dot(m3.V, t);
  // For each vertex replaced, the two side values that must not be negative
  // for the ray to cross the new portal (its third side is an old one).
  const float Sides[3][2] = {{d2, -d3}, {-d1, d3}, {d1, -d2}};
  int32_t Replace = d1 > 0.0f ? (d2 > 0.0f ? 0 : 2) : (d3 > 0.0f ? 1 : 0);
  auto Low = [&](int32_t i) { return FloatMin(Sides[i][0], Sides[i][1]); };
  auto High = [&](int32_t i) { return FloatMax(Sides[i][0], Sides[i][1]); };
  if (Low(Replace) < 0.0f)
    for (int32_t i = 0; i < 3; ++i)
      if (Low(i) > Low(Replace) || (Low(i) == Low(Replace) && High(i) > High(Replace))) Replace = i;
  TMinkowskiPoint* Vertex[3] = {&m1, &m2, &m3};
  *Vertex[Replace] = m4;
}

enum class TPortal { Found, Separated };

// Finds the portal (m1, m2, m3) the origin ray from m0 passes through; on
// Separated, n holds the last search direction.
TPortal FindPortal(const TEnginePhysicsSupportShape& A, const TEnginePhysicsSupportShape& B,
                   const TMinkowskiPoint& m0, TMinkowskiPoint& m1, TMinkowskiPoint& m2, TMinkowskiPoint& m3,
                   TVector3& n) {
  n = Vector3Cross(Edge(m1, m0), Edge(m2, m0));
  if (Vector3Dot(n, m0.V) > 0.0f) {
    std::swap(m1, m2);
    n = Vector3Neg(n);
  }
  for (int32_t i = 0; i < MaximumIterations; ++i) {
    m3 = Support(A, B, n);
    if (Vector3Dot(m3.V, n) <= 0.0f) return TPortal::Separated;
    if (Vector3Dot(Vector3Cross(m1.V, m3.V), m0.V) < 0.0f) {
      m2 = m3;
      n = Vector3Cross(Edge(m1, m0), Edge(m3, m0));
      continue;
    }
    if (Vector3Dot(Vector3Cross(m3.V, m2.V), m0.V) < 0.0f) {
      m1 = m3;
      n = Vector3Cross(Edge(m3, m0), Edge(m2, m0));
      continue;
    }
    return TPortal::Found;
  }
  return TPortal::Separated;
}

}  // namespace

// ---------------------------------------------------------------------------
// Support functions

TVector3 SupportBoxCenter(const TEnginePhysicsSupportShape& Shape) {
  return static_cast<const TOBB*>(Shape.Data)->Center;
}

TVector3 SupportBox(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction) {
  const TOBB& Box = *static_cast<const TOBB*>(Shape.Data);
  const TVector3 d = Vector3TransformTransposedMatrix3x3(Direction, Box.Axes);
  const TVector3 Local{std::signbit(d.X) ? -Box.HalfExtents.X : Box.HalfExtents.X,
                       std::signbit(d.Y) ? -Box.HalfExtents.Y : Box.HalfExtents.Y,
                       std::signbit(d.Z) ? -Box.HalfExtents.Z : Box.HalfExtents.Z};
  return Vector3Add(Box.Center, Vector3TransformMatrix3x3(Local, Box.Axes));
}

TVector3 SupportSphereCenter(const TEnginePhysicsSupportShape& Shape) {
  return static_cast<const TSphere*>(Shape.Data)->Center;
}

TVector3 SupportSphere(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction) {
  const TSphere& Sphere = *static_cast<const TSphere*>(Shape.Data);
  return Vector3Add(Sphere.Center, Vector3Scale(Vector3Normalize(Direction), Sphere.Radius));
}

TVector3 SupportCapsuleCenter(const TEnginePhysicsSupportShape& Shape) {
  return static_cast<const TEnginePhysicsObject*>(Shape.Data)->Position;
}

TVector3 SupportCapsule(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction) {
  const TEnginePhysicsObject& Obj = *static_cast<const TEnginePhysicsObject*>(Shape.Data);
  const TVector3 d = Vector3Normalize(Vector3RotateTransposedMatrix4x4(Direction, Obj.Transform));
  float r, h;
  RoundShape(Obj, r, h);
  TVector3 Local = Vector3Scale(d, r);
  Local.Z = d.Z >= 0.0f ? Local.Z + h : Local.Z - h;
  return Vector3Add(Obj.Position, Vector3RotateMatrix4x4(Local, Obj.Transform));
}

TVector3 SupportCylinderCenter(const TEnginePhysicsSupportShape& Shape) {
  return static_cast<const TEnginePhysicsObject*>(Shape.Data)->Position;
}

TVector3 SupportCylinder(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction) {
  const TEnginePhysicsObject& Obj = *static_cast<const TEnginePhysicsObject*>(Shape.Data);
  const TVector3 d = Vector3Normalize(Vector3RotateTransposedMatrix4x4(Direction, Obj.Transform));
  float r, h;
  RoundShape(Obj, r, h);
  TVector3 Local{0.0f, 0.0f, d.Z < 0.0f ? -h : h};
  const float Radial = d.X * d.X + d.Y * d.Y;
  if (Radial >= Epsilon) {
    const float k = r / std::sqrt(Radial);
    Local.X = d.X * k;
    Local.Y = d.Y * k;
  }
  return Vector3Add(Obj.Position, Vector3RotateMatrix4x4(Local, Obj.Transform));
}

TVector3 SupportTriangleCenter(const TEnginePhysicsSupportShape& Shape) {
  const TVector3* V = static_cast<const TVector3*>(Shape.Data);
  return Vector3Scale(Vector3Add(Vector3Add(V[0], V[1]), V[2]), 1.0f / 3.0f);
}

TVector3 SupportTriangle(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction) {
  const TVector3* V = static_cast<const TVector3*>(Shape.Data);
  const TVector3 d = Vector3Normalize(Direction);
  const float p0 = Vector3Dot(d, V[0]), p1 = Vector3Dot(d, V[1]), p2 = Vector3Dot(d, V[2]);
  int32_t Best = 2;
  if (p0 > p1 && p0 > p2) Best = 0;
  else if (p1 > p2) Best = 1;
  // The farthest vertex, whatever the sign of its projection: a support
  // point must not depend on where the world's origin lies.
  return Vector3Add(Vector3Scale(d, 0.05f), V[Best]);
}

TVector3 SupportHullCenter(const TEnginePhysicsSupportShape& Shape) {
  return static_cast<const TEnginePhysicsObject*>(Shape.Data)->Position;
}

TVector3 SupportHull(const TEnginePhysicsSupportShape& Shape, const TVector3& Direction) {
  const TEnginePhysicsObject& Obj = *static_cast<const TEnginePhysicsObject*>(Shape.Data);
  if (Obj.HullVertices.empty()) return Obj.Position;
  const TVector3 d = Vector3RotateTransposedMatrix4x4(Direction, Obj.Transform);
  const TVector3* Best = &Obj.HullVertices[0];
  float BestProjection = Vector3Dot(d, *Best);
  for (const TVector3& v : Obj.HullVertices) {
    const float p = Vector3Dot(d, v);
    if (p > BestProjection) {
      BestProjection = p;
      Best = &v;
    }
  }
  return Vector3Add(Obj.Position, Vector3RotateMatrix4x4(*Best, Obj.Transform));
}

TEnginePhysicsSupportShape SupportShapeBox(const TOBB& Box) { return {&Box, SupportBoxCenter, SupportBox}; }
TEnginePhysicsSupportShape SupportShapeSphere(const TSphere& Sphere) {
  return {&Sphere, SupportSphereCenter, SupportSphere};
}
TEnginePhysicsSupportShape SupportShapeCapsule(const TEnginePhysicsObject& Obj) {
  return {&Obj, SupportCapsuleCenter, SupportCapsule};
}
TEnginePhysicsSupportShape SupportShapeCylinder(const TEnginePhysicsObject& Obj) {
  return {&Obj, SupportCylinderCenter, SupportCylinder};
}
TEnginePhysicsSupportShape SupportShapeTriangle(const TVector3* Vertices) {
  return {Vertices, SupportTriangleCenter, SupportTriangle};
}
TEnginePhysicsSupportShape SupportShapeHull(const TEnginePhysicsObject& Obj) {
  return {&Obj, SupportHullCenter, SupportHull};
}

// ---------------------------------------------------------------------------
// Minkowski portal refinement

bool MPRIntersect(const TEnginePhysicsSupportShape& A, const TEnginePhysicsSupportShape& B) {
  const TMinkowskiPoint m0 = CenterPoint(A, B);
  TVector3 n = Vector3Neg(m0.V);
  TMinkowskiPoint m1 = Support(A, B, n);
  if (Vector3Dot(m1.V, n) <= 0.0f) return false;
  n = Vector3Cross(m1.V, m0.V);
  if (IsZeroCross(n, m1.V, m0.V)) return true;
  TMinkowskiPoint m2 = Support(A, B, n);
  if (Vector3Dot(m2.V, n) <= 0.0f) return false;
  TMinkowskiPoint m3;
  if (FindPortal(A, B, m0, m1, m2, m3, n) == TPortal::Separated) return false;

  bool Hit = false;
  for (int32_t Iteration = 0;; ++Iteration) {
    n = Vector3Cross(Edge(m2, m1), Edge(m3, m1));
    if (IsZeroCross(n, Edge(m2, m1), Edge(m3, m1))) return true;
    n = Vector3Normalize(n);
    if (Vector3Dot(m1.V, n) >= 0.0f) Hit = true;
    const TMinkowskiPoint m4 = Support(A, B, n);
    if (Vector3Dot(Edge(m4, m3), n) <= RefinementTolerance || Vector3Dot(m4.V, n) <= 0.0f ||
        Iteration >= MaximumIterations)
      return Hit;
    ChoosePortal(m1, m2, m3, m4, m0);
  }
}

bool MPRPenetration(const TEnginePhysicsSupportShape& A, const TEnginePhysicsSupportShape& B, TVector3& PointA,
                    TVector3& PointB, TVector3& Normal, float& Depth) {
  PointA = PointB = Normal = Vector3Origin;
  Depth = 0.0f;
  // The origin lies on the line from m0 through m1: the contact is m1's
  // pair of points, the normal along that line and the depth the gap of
  // the two points measured along the normal.
  auto Touch = [&](const TMinkowskiPoint& m1, const TMinkowskiPoint& m0) {
    PointA = m1.A;
    PointB = m1.B;
    Normal = Vector3Normalize(Vector3Sub(m1.V, m0.V));
    Depth = Vector3Dot(Vector3Sub(m1.B, m1.A), Normal);
    return true;
  };

  const TMinkowskiPoint m0 = CenterPoint(A, B);
  TVector3 n = Vector3Neg(m0.V);
  TMinkowskiPoint m1 = Support(A, B, n);
  if (Vector3Dot(m1.V, n) <= 0.0f) {
    Normal = n;
    return false;
  }
  n = Vector3Cross(m1.V, m0.V);
  if (IsZeroCross(n, m1.V, m0.V)) return Touch(m1, m0);
  TMinkowskiPoint m2 = Support(A, B, n);
  if (Vector3Dot(m2.V, n) <= 0.0f) {
    Normal = n;
    return false;
  }
  TMinkowskiPoint m3;
  if (FindPortal(A, B, m0, m1, m2, m3, n) == TPortal::Separated) {
    Normal = n;
    return false;
  }

  bool Hit = false;
  for (int32_t Iteration = 0;; ++Iteration) {
    n = Vector3Cross(Edge(m2, m1), Edge(m3, m1));
    if (IsZeroCross(n, Edge(m2, m1), Edge(m3, m1))) return Touch(m1, m0);
    n = Vector3Normalize(n);
    if (Vector3Dot(m1.V, n) >= 0.0f) Hit = true;
    const TMinkowskiPoint m4 = Support(A, B, n);
    Depth = Vector3Dot(m4.V, n);
    if (Vector3Dot(Edge(m4, m3), n) > RefinementTolerance && Depth > 0.0f && Iteration < MaximumIterations) {
      ChoosePortal(m1, m2, m3, m4, m0);
      continue;
    }
    break;
  }
  if (!Hit) return false;
  Normal = n;
  // Barycentric weights of the origin in the tetrahedron (m0, m1, m2, m3);
  // projected onto the portal when they do not add up.
  float b0 = Vector3Dot(Vector3Cross(m1.V, m2.V), m3.V);
  float b1 = Vector3Dot(Vector3Cross(m3.V, m2.V), m0.V);
  float b2 = Vector3Dot(Vector3Cross(m0.V, m1.V), m3.V);
  float b3 = Vector3Dot(Vector3Cross(m2.V, m1.V), m0.V);
  float Sum = ((b0 + b1) + b2) + b3;
  if (Sum <= 0.0f) {
    b0 = 0.0f;
    b1 = Vector3Dot(Vector3Cross(m2.V, m3.V), n);
    b2 = Vector3Dot(Vector3Cross(m3.V, m1.V), n);
    b3 = Vector3Dot(Vector3Cross(m1.V, m2.V), n);
    Sum = (b1 + b2) + b3;
  }
  if (!(std::fabs(static_cast<double>(Sum)) > static_cast<double>(Epsilon))) {
    // A portal of no area: its first vertex is the contact.
    PointA = m1.A;
    PointB = m1.B;
    return true;
  }
  const float k = 1.0f / Sum;
  auto Weighted = [&](TVector3 TMinkowskiPoint::*Field) {
    TVector3 p = Vector3Scale(m0.*Field, b0);
    p = Vector3Add(p, Vector3Scale(m1.*Field, b1));
    p = Vector3Add(p, Vector3Scale(m2.*Field, b2));
    p = Vector3Add(p, Vector3Scale(m3.*Field, b3));
    return Vector3Scale(p, k);
  };
  PointA = Weighted(&TMinkowskiPoint::A);
  PointB = Weighted(&TMinkowskiPoint::B);
  return true;
}

// ---------------------------------------------------------------------------
// Triangle against oriented box, box corners

bool TriangleIntersectsOBB(const TOBB& Box, const TEnginePhysicsSATTriangle& Triangle) {
  const TVector3 X = Column(Box.Axes, 0), Y = Column(Box.Axes, 1), Z = Column(Box.Axes, 2);
  const TVector3& h = Box.HalfExtents;
  auto Separated = [&](const TVector3& a) {
    const float c = Vector3Dot(Box.Center, a);
    const float r = (h.X * std::fabs(Vector3Dot(X, a)) + h.Y * std::fabs(Vector3Dot(Y, a))) +
                    h.Z * std::fabs(Vector3Dot(Z, a));
    const float p0 = Vector3Dot(Triangle.V0, a), p1 = Vector3Dot(Triangle.V1, a), p2 = Vector3Dot(Triangle.V2, a);
    const float Min = FloatMin3(p0, p1, p2), Max = FloatMax3(p0, p1, p2);
    return c - r > Max + Epsilon || (c + r) + Epsilon < Min;
  };
  if (Separated(Triangle.N) || Separated(X) || Separated(Y) || Separated(Z)) return false;
  const TVector3 Edges[3] = {Vector3Normalize(Vector3Sub(Triangle.V1, Triangle.V0)),
                             Vector3Normalize(Vector3Sub(Triangle.V2, Triangle.V1)),
                             Vector3Normalize(Vector3Sub(Triangle.V0, Triangle.V2))};
  for (const TVector3& e : Edges)
    for (const TVector3& Axis : {X, Y, Z}) {
      const TVector3 a = Vector3Cross(Axis, e);
      if (Vector3LengthSquared(a) <= 1e-6f) continue;
      if (Separated(a)) return false;
    }
  return true;
}

void OBBCorners(TVector3 (&Corners)[8], const TVector3& Size) {
  const TVector3 h = Vector3Scale(Size, 0.5f);
  Corners[0] = {-h.X, -h.Y, -h.Z};
  Corners[1] = {h.X, -h.Y, -h.Z};
  Corners[2] = {h.X, -h.Y, h.Z};
  Corners[3] = {-h.X, -h.Y, h.Z};
  Corners[4] = {-h.X, h.Y, -h.Z};
  Corners[5] = {h.X, h.Y, -h.Z};
  Corners[6] = {h.X, h.Y, h.Z};
  Corners[7] = {-h.X, h.Y, h.Z};
}
