// Sphere queries: a sphere (world centre P, radius r) against one object of
// each collision-shape kind. Each adds at most one contact, except the mesh
// query, which adds one per touched triangle. Normals point from the object
// toward the sphere's centre.
#include <cmath>

#include "physics/EnginePhysics.h"

namespace {

TVector3 Column(const TMatrix4x4& m, int32_t i) { return {m[4 * i], m[4 * i + 1], m[4 * i + 2]}; }
TVector3 Extents(const TEnginePhysicsObject& O) { return Vector3Sub(O.LocalAABB.Max, O.LocalAABB.Min); }

}  // namespace

void TEnginePhysicsCollisionDetection::SphereQueryMesh(TEnginePhysicsObject* O, const TVector3& P, float r) {
  if (!O) return;
  const TVector3 Pl = Vector3TransformMatrix4x4(P, O->InverseTransform);
  if (Vector3Distance(Pl, O->Center) > O->Radius + r) return;
  // Walks a node's children, then its own triangles; false once full.
  auto Walk = [&](auto&& Self, const TEnginePhysicsObjectMesh& Node) -> bool {
    if (Full()) return false;
    if (Vector3Distance(Node.Sphere.Center, Pl) > Node.Sphere.Radius + r) return true;
    for (const auto& Child : Node.Children)
      if (!Self(Self, *Child)) return false;
    for (const TEnginePhysicsTriangle& t : Node.Triangles) {
      TVector3 Point;
      float Depth;
      if (!SphereTriangleContact(t, Pl, r, Point, Depth)) continue;
      if (!AddContact(O, Point, t.FacePlane.Normal, Depth, false, false, true)) return false;
    }
    return !Full();
  };
  if (O->CollisionShape == pskBox || O->CollisionShape == pskCylinder) {
    Walk(Walk, *O->ShapeMesh);
  } else if (O->CollisionShape == pskConvexHull) {
    Walk(Walk, *O->HullSourceMesh);
  } else {
    for (const auto& Mesh : O->Meshes)
      if (!Walk(Walk, *Mesh)) break;
  }
}

void TEnginePhysicsCollisionDetection::SphereQueryBox(TEnginePhysicsObject* O, const TVector3& P, float r) {
  TVector3 c;
  const float d2 = PointBoxDistanceSquared(P, Vector3Origin, Extents(*O), O->InverseTransform, O->Transform, c);
  const float d = std::sqrt(FloatMax(d2, Epsilon));
  if (d > r) return;
  // A centre inside the box gives the zero normal: it is not pushed out.
  AddContact(O, c, Vector3Normalize(Vector3Sub(P, c)), r - d, false, false, false);
}

void TEnginePhysicsCollisionDetection::SphereQuerySphere(TEnginePhysicsObject* O, const TVector3& P, float r) {
  const TVector3 v = Vector3Sub(P, O->Position);
  const float Length = Vector3Length(v);
  if (!(Length < r + O->Radius)) return;
  const TVector3 n = Vector3Normalize(v);
  // On the line of centres, at the object's surface, in world space.
  AddContact(O, Vector3Add(O->Position, Vector3Scale(n, O->Radius)), n, (r + O->Radius) - Length, false, false,
             false);
}

void TEnginePhysicsCollisionDetection::SphereQueryCylinder(TEnginePhysicsObject* O, const TVector3& P, float r) {
  const TVector3 e = Extents(*O);
  const TVector3 a = Column(O->Transform, 2);
  const float h = std::fabs(e.Z) * 0.5f;
  const float t = FloatMax(std::fabs(e.X), std::fabs(e.Y)) * 0.5f;
  const TVector3 Bottom = Vector3Sub(O->Position, Vector3Scale(a, h));
  const TVector3 Top = Vector3Add(O->Position, Vector3Scale(a, h));
  const float m = Vector3Dot(Vector3Sub(P, Bottom), a);
  if (m <= -(t + O->Radius) || m >= (2.0f * h + t) + r) return;
  const TVector3 q = m > 2.0f * h ? Top : m < 0.0f ? Bottom : Vector3Add(Bottom, Vector3Scale(a, m));
  const TVector3 v = Vector3Sub(q, P);
  const float u = Vector3Length(v);
  if (u > t + r) return;
  const TVector3 w = u <= Epsilon ? Column(O->Transform, 0) : Vector3Scale(v, 1.0f / u);
  // The normal runs across the axis, from the surface point q - w t back to
  // q + w t (negated: toward the sphere).
  const TVector3 Surface = Vector3Sub(q, Vector3Scale(w, t));
  AddContact(O, Surface, Vector3Normalize(Vector3Sub(Vector3Add(q, Vector3Scale(w, t)), Surface)), (t + r) - u, true,
             false, false);
}

void TEnginePhysicsCollisionDetection::SphereQueryCapsule(TEnginePhysicsObject* O, const TVector3& P, float r) {
  const TVector3 e = Extents(*O);
  const TVector3 a = Column(O->Transform, 2);
  const float t = FloatMax(std::fabs(e.X), std::fabs(e.Y)) * 0.5f;
  const float D = (std::fabs(e.Z) - 2.0f * t) * 0.5f;
  float s = Vector3Dot(Vector3Sub(P, O->Position), a);
  s = FloatMin(s, D);
  s = FloatMax(s, -D);
  const TVector3 q = Vector3Add(O->Position, Vector3Scale(a, s));
  const float Distance = Vector3Distance(q, P);
  if (Distance > t + r) return;
  if (Distance <= 0.0f) {
    AddContact(O, q, Vector3XAxis, t + r, true, false, false);
    return;
  }
  const TVector3 n = Vector3Scale(Vector3Sub(q, P), 1.0f / Distance);
  AddContact(O, Vector3Add(q, Vector3Scale(n, ((r - t) - Distance) * 0.5f)), n, (t + r) - Distance, true, false,
             false);
}

void TEnginePhysicsCollisionDetection::SphereQueryPlane(TEnginePhysicsObject* O, const TVector3& P, float r) {
  const float a = PlaneDistance(O->Plane, Vector3TransformMatrix4x4(P, O->InverseTransform));
  if (r < a) return;
  const TVector3 n = Vector3Normalize(Vector3RotateMatrix4x4(O->Plane.Normal, O->Transform));
  AddContact(O, Vector3Sub(P, Vector3Scale(n, r)), n, r - a, false, false, false);
}

void TEnginePhysicsCollisionDetection::SphereQueryHeightField(TEnginePhysicsObject* O, const TVector3& P, float r) {
  TVector3 Local;
  const float a = O->HeightFieldSample(Vector3TransformMatrix4x4(P, O->InverseTransform), Local);
  if (r < a) return;
  const TVector3 n = Vector3Normalize(Vector3RotateMatrix4x4(Local, O->Transform));
  AddContact(O, Vector3Sub(P, Vector3Scale(n, r)), n, r - a, false, false, false);
}
