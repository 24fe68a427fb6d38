// Pair routines: box against triangles, box against box, and the contact
// conventions of every pair of shape kinds.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/EnginePhysicsSupport.h"
#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

TOBB Box(const TVector3& Center, const TVector3& Half, const TMatrix4x4& Rotation = Matrix4x4Identity) {
  return {Center, Half, Matrix3x3FromMatrix4x4(Rotation)};
}

bool Finite(const TVector3& v) { return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z); }

// One box-triangle test on a fresh collector (world space).
struct TBoxTriangle {
  TEnginePhysicsCollisionDetection Collector{nullptr, nullptr, false};
  bool Run(const TOBB& b, const TVector3& a, const TVector3& c, const TVector3& d) {
    const TVector3 n = Vector3Normalize(Vector3Cross(Vector3Sub(c, a), Vector3Sub(d, a)));
    return Collector.CollideBoxTriangle(nullptr, b, a, c, d, n, false);
  }
  const TEnginePhysicsContact& operator[](int32_t i) const { return *Collector.Contacts[i]; }
  int32_t Count() const { return Collector.ContactCount; }
};

}  // namespace

TEST(EnginePhysicsPairsTest, FlatBoxSunkIntoALargeTriangleRestsOnItsFourEdges) {
  TBoxTriangle t;
  // Box bottom at y = -0.05, the triangle (facing up) at y = 0 and far wider.
  ASSERT_TRUE(t.Run(Box(V(0, 0.95f, 0), V(1, 1, 2)), V(-50, 0, -50), V(-50, 0, 50), V(50, 0, 0)));
  ASSERT_EQ(t.Count(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Vector3EqualWithin(t[i].Normal, V(0, 1, 0), 1e-6f));
    EXPECT_NEAR(t[i].Depth, 0.05f, 1e-5f);
    EXPECT_NEAR(t[i].Points[0].Y, 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(t[i].Points[0].X), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(t[i].Points[0].Z), 2.0f, 1e-5f);
  }
}

TEST(EnginePhysicsPairsTest, TiltedBoxTouchesWhereTheEdgesAtItsLowCornerCross) {
  TBoxTriangle t;
  // Turned so that one corner points down and dips 0.05 below y = 0.
  const TMatrix4x4 Tilt = Matrix4x4Multiply(RotationMatrix(V(0, 0, 1), 0.6154797f),
                                            RotationMatrix(V(1, 0, 0), 0.7853982f));
  TOBB b = Box(V(0, 0, 0), V(1, 1, 1), Tilt);
  float Lowest = 1e9f;
  TVector3 Corners[8];
  OBBCorners(Corners, V(2, 2, 2));
  TVector3 LowCorner{};
  for (const TVector3& c : Corners) {
    const TVector3 w = Vector3TransformMatrix3x3(c, b.Axes);
    if (w.Y < Lowest) Lowest = w.Y, LowCorner = w;
  }
  b.Center = V(0, -Lowest - 0.05f, 0);
  LowCorner = Vector3Add(LowCorner, b.Center);
  ASSERT_TRUE(t.Run(b, V(-50, 0, -50), V(-50, 0, 50), V(50, 0, 0)));
  ASSERT_EQ(t.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(t[i].Points[0].Y, 0.0f, 1e-5f);
    EXPECT_LT(Vector3Distance(t[i].Points[0], LowCorner), 0.2f);  // on the edges near that corner
    EXPECT_GT(t[i].Normal.Y, 0.5f);
  }
}

TEST(EnginePhysicsPairsTest, EdgePiercingASmallTriangleTouchesAtTheCrossing) {
  TBoxTriangle t;
  // The box's vertical edge at x = 1, z = 1 passes through a small triangle
  // around (1, 0, 1).
  ASSERT_TRUE(t.Run(Box(V(0, 0, 0), V(1, 1, 1)), V(0.9f, 0, 0.9f), V(0.9f, 0, 1.2f), V(1.2f, 0, 0.9f)));
  bool AtCrossing = false;
  for (int32_t i = 0; i < t.Count(); ++i) {
    AtCrossing = AtCrossing || Vector3EqualWithin(t[i].Points[0], V(1, 0, 1), 1e-5f);
    EXPECT_TRUE(Finite(t[i].Normal));
    EXPECT_NEAR(Vector3Length(t[i].Normal), 1.0f, 1e-5f);
  }
  EXPECT_TRUE(AtCrossing);
}

TEST(EnginePhysicsPairsTest, BoxAboveOrBesideTheTriangleGetsNothing) {
  TBoxTriangle t;
  EXPECT_FALSE(t.Run(Box(V(0, 1.01f, 0), V(1, 1, 1)), V(-5, 0, -5), V(-5, 0, 5), V(5, 0, 0)));
  EXPECT_FALSE(t.Run(Box(V(20, 0, 0), V(1, 1, 1)), V(-5, 0, -5), V(-5, 0, 5), V(5, 0, 0)));
  // Degenerate triangles give no contact (their face axis has no length).
  EXPECT_FALSE(t.Run(Box(V(0, 0, 0), V(1, 1, 1)), V(-5, 0, 0), V(0, 0, 0), V(5, 0, 0)));
  EXPECT_FALSE(t.Run(Box(V(0, 0, 0), V(1, 1, 1)), V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)));
  EXPECT_EQ(t.Count(), 0);
}

TEST(EnginePhysicsPairsTest, TouchingWithoutCrossingGivesTheSingleFallbackContact) {
  // At a tiny scale a gap of 5e-13 is representable and still within the
  // separating test's margin (Epsilon): the shapes count as touching, but no
  // edge crosses the other shape.
  TBoxTriangle t;
  const float h = 1e-6f;
  const TOBB b = Box(V(0, h + 5e-13f, 0), V(h, h, h));
  ASSERT_GT(b.Center.Y - b.HalfExtents.Y, 0.0f);
  ASSERT_TRUE(t.Run(b, V(-5 * h, 0, -5 * h), V(-5 * h, 0, 5 * h), V(5 * h, 0, 0)));
  ASSERT_EQ(t.Count(), 1);
  EXPECT_TRUE(Vector3EqualWithin(t[0].Normal, V(0, 1, 0), 1e-5f));
  EXPECT_EQ(t[0].Depth, 0.0f);
  EXPECT_NEAR(t[0].Points[0].Y, b.Center.Y - h, 1e-12f);  // on the box's bottom face
  EXPECT_NEAR(t[0].Points[0].X, 0.0f, 1e-12f);
}

TEST(EnginePhysicsPairsTest, BoxAgainstBoxGivesOneContactAtTheMPRPoint) {
  TEnginePhysics World(nullptr);
  auto A = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1));
  auto B = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1));
  B->Transform = RotationMatrix(Vector3Normalize(V(1, 2, 3)), 0.4f, V(1.7f, 0.4f, 0.1f));
  B->InverseTransform = Matrix4x4InverseOrCopy(B->Transform);
  B->Position = V(1.7f, 0.4f, 0.1f);
  TEnginePhysicsCollisionDetection c(&World, A.get(), false);
  for (int32_t Call = 1; Call <= 3; ++Call) {
    c.CollideBoxBox(A.get(), B.get(), B.get(), false);
    ASSERT_EQ(c.ContactCount, Call);
  }
  const TOBB a{V(0, 0, 0), V(1, 1, 1), Matrix3x3Identity};
  const TOBB b{V(1.7f, 0.4f, 0.1f), V(1, 1, 1), Matrix3x3FromMatrix4x4(B->Transform)};
  TVector3 PA, PB, N;
  float D;
  ASSERT_TRUE(MPRPenetration(SupportShapeBox(a), SupportShapeBox(b), PA, PB, N, D));
  EXPECT_TRUE(Vector3Equal(c.Contacts[0]->Points[0], PA));
  EXPECT_TRUE(Vector3Equal(c.Contacts[0]->Normal, N));
  EXPECT_EQ(c.Contacts[0]->Depth, D);
  EXPECT_LT(N.X, 0.0f);  // from B toward A
  // Swapped: the normal turns round.
  c.CollideBoxBox(A.get(), B.get(), B.get(), true);
  EXPECT_TRUE(Vector3Equal(c.Contacts[3]->Normal, Vector3Neg(N)));
}

namespace {

// An object of a kind with its local box Half about the origin (a flat slab
// with an upward plane and a flat height field for those kinds), placed.
std::unique_ptr<TEnginePhysicsObject> MakeKind(TEnginePhysics* World, int32_t Kind, const TVector3& Half,
                                               const TMatrix4x4& Place) {
  std::unique_ptr<TEnginePhysicsObject> Obj;
  if (Kind == pskPlane || Kind == pskHeightField) {
    Obj = MakeBoxObject(World, V(-3, -0.01f, -3), V(3, 0, 3), Kind);
    Obj->Plane = {V(0, 1, 0), 0};
    Obj->HeightFieldCountX = Obj->HeightFieldCountZ = 2;
    Obj->HeightFieldHeights = {0, 0, 0, 0};
    Obj->HeightFieldSize = V(6, 0, 6);
    Obj->HeightFieldCellSize = V(6, 0, 6);
  } else {
    Obj = MakeBoxObject(World, Vector3Neg(Half), Half, Kind);
  }
  Obj->Transform = Place;
  Obj->InverseTransform = Matrix4x4InverseOrCopy(Place);
  Obj->Position = {Place[12], Place[13], Place[14]};
  return Obj;
}

const char* KindName(int32_t Kind) {
  static const char* Names[] = {"mesh", "box", "sphere", "cylinder", "capsule", "plane", "height field", "hull"};
  return Names[Kind];
}

// How far a shape reaches up from its centre: half the box's height, a
// sphere's bounding radius, the round shapes' radius (their axis lies level).
float Reach(const TEnginePhysicsObject& Obj) {
  const TVector3 e = Vector3Sub(Obj.LocalAABB.Max, Obj.LocalAABB.Min);
  switch (Obj.CollisionShape) {
    case pskSphere: return Obj.Radius;
    case pskCylinder:
    case pskCapsule: return FloatMax(e.X, e.Y) * 0.5f;
    case pskPlane:
    case pskHeightField: return 0.0f;
    default: return e.Y * 0.5f;
  }
}

}  // namespace

TEST(EnginePhysicsPairsTest, EveryPairOfKindsFollowsTheContactConventions) {
  // A (small) sits 0.1 deep on B (wide, turned a little): contacts may lie
  // on top of B or on A's sides, but no normal points from A toward B, one
  // at least points up, and the pushes add up to an upward one. Depths are
  // finite and not negative; lifted apart there is no contact.
  for (int32_t KindA = 0; KindA < 8; ++KindA)
    for (int32_t KindB = 0; KindB < 8; ++KindB) {
      if (KindA == pskPlane || KindA == pskHeightField) continue;  // a surface under nothing
      SCOPED_TRACE(std::string(KindName(KindA)) + " on " + KindName(KindB));
      TEnginePhysics World(nullptr);
      auto B = MakeKind(&World, KindB, V(1.5f, 0.5f, 1.5f), RotationMatrix(Vector3Normalize(V(1, 0, 1)), 0.02f));
      const bool Round = KindA == pskCylinder || KindA == pskCapsule;
      const TVector3 HalfA = Round ? V(0.5f, 0.5f, 1.0f) : V(0.5f, 0.5f, 0.5f);
      auto Probe = MakeKind(&World, KindA, HalfA, Matrix4x4Identity);
      const float Height = Reach(*B) + Reach(*Probe) - 0.1f;
      // Round shapes lie on their side (local z along world x).
      auto A = MakeKind(&World, KindA, HalfA, RotationMatrix(V(0, 1, 0), 1.5707964f, V(0.05f, Height, 0.02f)));
      TEnginePhysicsCollisionDetection c(&World, A.get(), false);
      EXPECT_TRUE(c.CollideShapes(A.get(), B.get()));
      ASSERT_GT(c.ContactCount, 0);
      TVector3 Push{};
      bool Up = false;
      for (int32_t i = 0; i < c.ContactCount; ++i) {
        const TEnginePhysicsContact& k = *c.Contacts[i];
        ASSERT_TRUE(Finite(k.Normal) && Finite(k.Points[0]) && std::isfinite(k.Depth));
        EXPECT_GE(k.Depth, 0.0f);
        EXPECT_LT(k.Depth, 1.0f);
        EXPECT_EQ(k.Other, B.get());
        Push = Vector3Add(Push, Vector3Scale(k.Normal, k.Depth));
        if (Vector3Length(k.Normal) == 0.0f) continue;  // a centre inside a box: no push
        EXPECT_NEAR(Vector3Length(k.Normal), 1.0f, 1e-3f);
        EXPECT_GT(k.Normal.Y, -0.2f) << "normal (" << k.Normal.X << ", " << k.Normal.Y << ", " << k.Normal.Z << ")";
        Up = Up || k.Normal.Y > 0.5f;
      }
      EXPECT_TRUE(Up);
      EXPECT_GT(Push.Y, 0.0f);
      // Lifted well clear: nothing.
      auto Clear = MakeKind(&World, KindA, HalfA, RotationMatrix(V(0, 1, 0), 1.5707964f, V(0, Height + 0.7f, 0)));
      TEnginePhysicsCollisionDetection Apart(&World, Clear.get(), false);
      Apart.CollideShapes(Clear.get(), B.get());
      EXPECT_EQ(Apart.ContactCount, 0);
    }
}

TEST(EnginePhysicsPairsTest, DegenerateShapesGiveFiniteContactsOrNone) {
  TEnginePhysics World(nullptr);
  // Zero-size boxes, coincident centres, a zero-length capsule core.
  auto Point = MakeBoxObject(&World, V(0, 0, 0), V(0, 0, 0));
  auto Flat = MakeBoxObject(&World, V(-1, 0, -1), V(1, 0, 1));
  auto Unit = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1));
  auto Ball = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1), pskSphere);
  auto Ball2 = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1), pskSphere);
  auto Stub = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1), pskCapsule);  // core of length 0
  auto Stub2 = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1), pskCapsule);
  TEnginePhysicsObject* Objects[] = {Point.get(), Flat.get(), Unit.get(), Ball.get(), Ball2.get(), Stub.get(),
                                     Stub2.get()};
  for (TEnginePhysicsObject* a : Objects)
    for (TEnginePhysicsObject* b : Objects) {
      if (a == b) continue;
      TEnginePhysicsCollisionDetection c(&World, a, false);
      c.CollideShapes(a, b);
      for (int32_t i = 0; i < c.ContactCount; ++i) {
        EXPECT_TRUE(Finite(c.Contacts[i]->Normal)) << a->CollisionShape << " " << b->CollisionShape;
        EXPECT_TRUE(Finite(c.Contacts[i]->Points[0]));
        EXPECT_TRUE(std::isfinite(c.Contacts[i]->Depth));
      }
    }
  // Coincident spheres still push apart (along x).
  TEnginePhysicsCollisionDetection c(&World, Ball.get(), false);
  c.CollideSphereSphere(Ball.get(), Ball2.get(), Ball2.get(), false);
  ASSERT_EQ(c.ContactCount, 1);
  EXPECT_TRUE(Vector3Equal(c.Contacts[0]->Normal, V(1, 0, 0)));
}
