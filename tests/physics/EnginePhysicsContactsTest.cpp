// Contact collector: storing, limiting, merging, sorting; the sphere queries.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

void Place(TEnginePhysicsObject& Obj, const TMatrix4x4& m) {
  Obj.Transform = m;
  Obj.InverseTransform = Matrix4x4InverseOrCopy(m);
  Obj.SetPosition({m[12], m[13], m[14]});
}

}  // namespace

TEST(EnginePhysicsContactsTest, TestOnlyCollectorAnswersOnce) {
  TEnginePhysicsCollisionDetection c(nullptr, nullptr, true);
  EXPECT_TRUE(c.Contacts.empty());
  EXPECT_TRUE(c.AddContact(nullptr, V(0, 0, 0), V(0, 1, 0), 0.1f, false, false, false));
  EXPECT_FALSE(c.AddContact(nullptr, V(1, 0, 0), V(0, 1, 0), 0.1f, false, false, false));
  EXPECT_EQ(c.ContactCount, 1);
  EXPECT_TRUE(c.Contacts.empty());
  c.SortContacts();  // nothing stored to sort
}

TEST(EnginePhysicsContactsTest, LimitOf4096Contacts) {
  TEnginePhysicsCollisionDetection c(nullptr, nullptr, false);
  EXPECT_EQ(c.Contacts.size(), 1024u);
  for (int32_t i = 0; i < 4096; ++i)
    ASSERT_TRUE(c.AddContact(nullptr, V(static_cast<float>(i), 0, 0), V(0, 1, 0), 0.0f, false, false, false));
  EXPECT_FALSE(c.AddContact(nullptr, V(-1, 0, 0), V(0, 1, 0), 0.0f, false, false, false));
  EXPECT_EQ(c.ContactCount, 4096);
  EXPECT_EQ(c.Contacts.size(), 4096u);  // never allocated past the limit
  for (int32_t i = 0; i < 4096; ++i) ASSERT_EQ(c.Contacts[i]->Points[0].X, static_cast<float>(i));

  // A mesh query stops at the limit: a sphere under 5,000 stacked triangles.
  TEnginePhysicsObject Obj(nullptr, pskMesh, -1);
  TEnginePhysicsObjectMesh& Mesh = *Obj.Meshes[Obj.AddMesh()];
  for (int32_t i = 0; i < 5000; ++i) Mesh.AddFlatTriangle(V(-5, 0, -5), V(-5, 0, 5), V(5, 0, 0));
  Obj.Finish();
  TEnginePhysicsCollisionDetection q(nullptr, nullptr, false);
  q.SphereQueryMesh(&Obj, V(0, 0.5f, 0), 1.0f);
  EXPECT_EQ(q.ContactCount, 4096);
}

TEST(EnginePhysicsContactsTest, MergeKeepsTheShallowerContact) {
  TEnginePhysicsCollisionDetection c(nullptr, nullptr, false);
  ASSERT_TRUE(c.AddContact(nullptr, V(1, 2, 3), V(0, 1, 0), 0.5f, false, true, false));
  // Deeper at the same point: refused quietly, the earlier one stays.
  EXPECT_TRUE(c.AddContact(nullptr, V(1, 2, 3), V(1, 0, 0), 0.7f, false, true, false));
  EXPECT_EQ(c.ContactCount, 1);
  EXPECT_TRUE(Vector3Equal(c.Contacts[0]->Normal, V(0, 1, 0)));
  // As deep or shallower: replaces it.
  EXPECT_TRUE(c.AddContact(nullptr, V(1, 2, 3), V(0, 0, 1), 0.5f, false, true, false));
  EXPECT_TRUE(Vector3Equal(c.Contacts[0]->Normal, V(0, 0, 1)));
  EXPECT_TRUE(c.AddContact(nullptr, V(1, 2, 3), V(1, 0, 0), 0.2f, false, true, false));
  EXPECT_EQ(c.ContactCount, 1);
  EXPECT_EQ(c.Contacts[0]->Depth, 0.2f);
  EXPECT_TRUE(Vector3Equal(c.Contacts[0]->Normal, V(1, 0, 0)));
  // Without Merge the same point is a second contact.
  EXPECT_TRUE(c.AddContact(nullptr, V(1, 2, 3), V(1, 0, 0), 0.2f, false, false, false));
  EXPECT_EQ(c.ContactCount, 2);
}

TEST(EnginePhysicsContactsTest, ContactsKeepPointsLocalPointsAndTouchedObjects) {
  TEnginePhysicsObject Owner(nullptr, pskBox, -1), A(nullptr, pskBox, -1), B(nullptr, pskBox, -1);
  Owner.Position = V(1, 0, 0);
  A.Position = V(0, 5, 0);
  Place(B, RotationMatrix(V(0, 1, 0), 1.5707964f, V(10, 0, 0)));
  TEnginePhysicsCollisionDetection c(nullptr, &Owner, false);
  for (int32_t i = 0; i < 5; ++i) c.AddContact(&A, V(2, 3, 4), V(0, 1, 0), 0.1f, false, false, false);
  c.AddContact(&B, V(0, 0, 1), V(0, 0, 1), 0.1f, true, false, true);  // local to B, negated
  c.AddContact(nullptr, V(7, 7, 7), V(0, 1, 0), 0.1f, false, false, false);
  ASSERT_EQ(c.TouchedCount, 2);
  EXPECT_EQ(c.Touched[0], &A);
  EXPECT_EQ(c.Touched[1], &B);
  const TEnginePhysicsContact& First = *c.Contacts[0];
  EXPECT_TRUE(Vector3Equal(First.Points[0], First.Points[1]));
  EXPECT_TRUE(Vector3Equal(First.LocalPoints[0], V(1, 3, 4)));
  EXPECT_TRUE(Vector3Equal(First.LocalPoints[1], V(2, -2, 4)));
  // B's local (0, 0, 1) is world (11, 0, 0); its local z normal is world x,
  // negated.
  const TEnginePhysicsContact& Local = *c.Contacts[5];
  EXPECT_TRUE(Vector3EqualWithin(Local.Points[0], V(11, 0, 0), 1e-5f));
  EXPECT_TRUE(Vector3EqualWithin(Local.Normal, V(-1, 0, 0), 1e-5f));
  EXPECT_EQ(Local.Other, &B);
  // A keeper of local contacts keeps them as given.
  B.LocalContacts = true;
  c.AddContact(&B, V(0, 0, 1), V(0, 0, 1), 0.1f, false, false, true);
  EXPECT_TRUE(Vector3Equal(c.Contacts[7]->Points[0], V(0, 0, 1)));
  const TEnginePhysicsContact& NoOther = *c.Contacts[6];
  EXPECT_EQ(NoOther.Other, nullptr);
  EXPECT_TRUE(Vector3Equal(NoOther.LocalPoints[1], Vector3Origin));
}

TEST(EnginePhysicsContactsTest, SortPutsHigherOthersAndHigherPointsFirst) {
  TEnginePhysicsObject Low(nullptr, pskBox, -1), High(nullptr, pskBox, -1);
  Low.Position = V(0, 1, 0);
  High.Position = V(0, 9, 0);
  TEnginePhysicsCollisionDetection c(nullptr, nullptr, false);
  c.AddContact(&Low, V(0, 5, 0), V(0, 1, 0), 0, false, false, false);
  c.AddContact(&High, V(0, 2, 0), V(0, 1, 0), 0, false, false, false);
  c.AddContact(&Low, V(0, 7, 0), V(0, 1, 0), 0, false, false, false);
  c.AddContact(&High, V(0, 3, 0), V(0, 1, 0), 0, false, false, false);
  c.AddContact(nullptr, V(0, 4, 0), V(0, 1, 0), 0, false, false, false);
  c.SortContacts();
  // Among the others' heights first; a contact without another object
  // compares by its point with every contact.
  const float Expected[] = {3, 2, 7, 5};
  int32_t k = 0;
  for (int32_t i = 0; i < c.ContactCount; ++i) {
    if (!c.Contacts[i]->Other) continue;
    EXPECT_EQ(c.Contacts[i]->Points[0].Y, Expected[k++]);
  }
}

TEST(EnginePhysicsContactsTest, SphereAgainstMeshTriangle) {
  TEnginePhysicsObject Obj(nullptr, pskMesh, -1);
  Obj.Meshes[Obj.AddMesh()]->AddFlatTriangle(V(-5, 0, -5), V(-5, 0, 5), V(5, 0, 0));  // facing +y
  Obj.Finish();
  Place(Obj, TranslationMatrix(0, 1, 0));
  const struct {
    TVector3 Point;
    float Radius;
    bool Contact;
    TVector3 At;  // world contact point
    float Depth;
  } Cases[] = {
      {V(0, 1, 0), 0.5f, true, V(0, 0.5f, 0), 0.5f},        // centre on the plane: depth r
      {V(0, 1.2f, 0), 0.5f, true, V(0, 0.7f, 0), 0.3f},     // above the face
      {V(0, 0.9f, 0), 0.5f, false, V(0, 0, 0), 0.0f},        // behind it
      {V(0, 1.6f, 0), 0.5f, false, V(0, 0, 0), 0.0f},        // out of reach
      {V(-5.3f, 1.1f, 0), 0.5f, true, V(-5, 0.7f, 0), 0.3f},  // beside the edge x = -5
  };
  for (const auto& t : Cases) {
    TEnginePhysicsCollisionDetection c(nullptr, nullptr, false);
    c.SphereQueryMesh(&Obj, t.Point, t.Radius);
    ASSERT_EQ(c.ContactCount, t.Contact ? 1 : 0) << t.Point.X << " " << t.Point.Y;
    if (!t.Contact) continue;
    const TEnginePhysicsContact& k = *c.Contacts[0];
    EXPECT_TRUE(Vector3EqualWithin(k.Normal, V(0, 1, 0), 1e-6f));
    EXPECT_NEAR(k.Depth, t.Depth, 1e-5f);
    EXPECT_TRUE(Vector3EqualWithin(k.Points[0], t.At, 1e-5f));
    EXPECT_EQ(k.Other, &Obj);
  }
}

TEST(EnginePhysicsContactsTest, SphereAgainstEachShapeKind) {
  // The sphere is pushed away from the shape: normal times depth moves the
  // centre to the surface plus the radius.
  auto Box = MakeBoxObject(nullptr, V(-1, -1, -1), V(1, 1, 1), pskBox);
  auto Sphere = MakeBoxObject(nullptr, V(-1, -1, -1), V(1, 1, 1), pskSphere);  // radius sqrt(3)
  auto Cylinder = MakeBoxObject(nullptr, V(-1, -1, -2), V(1, 1, 2), pskCylinder);
  auto Capsule = MakeBoxObject(nullptr, V(-1, -1, -3), V(1, 1, 3), pskCapsule);  // core +-2
  TEnginePhysicsObject Plane(nullptr, pskPlane, -1);
  Plane.Plane = {V(0, 1, 0), 0};
  Place(Plane, RotationMatrix(V(0, 0, 1), 1.5707964f));  // local +y is world -x
  TEnginePhysicsObject Field(nullptr, pskHeightField, -1);
  Field.HeightFieldCountX = Field.HeightFieldCountZ = 1;
  Field.HeightFieldHeights = {0.5f};
  Field.HeightFieldSize = Field.HeightFieldCellSize = V(4, 0, 4);
  Place(Field, Matrix4x4Identity);
  struct TCase {
    const char* Name;
    TEnginePhysicsObject* Obj;
    void (TEnginePhysicsCollisionDetection::*Query)(TEnginePhysicsObject*, const TVector3&, float);
    TVector3 Point;
    TVector3 Normal;
    float Depth;
  } Cases[] = {
      {"box face", Box.get(), &TEnginePhysicsCollisionDetection::SphereQueryBox, V(0, 1.3f, 0.2f), V(0, 1, 0), 0.2f},
      {"box corner", Box.get(), &TEnginePhysicsCollisionDetection::SphereQueryBox, V(1.2f, 1.2f, 1.2f),
       Vector3Normalize(V(1, 1, 1)), 0.5f - std::sqrt(0.12f)},
      {"sphere", Sphere.get(), &TEnginePhysicsCollisionDetection::SphereQuerySphere, V(0, 2, 0), V(0, 1, 0),
       0.5f + 1.7320508f - 2.0f},
      {"cylinder side", Cylinder.get(), &TEnginePhysicsCollisionDetection::SphereQueryCylinder, V(1.3f, 0, 1.5f),
       V(1, 0, 0), 0.2f},
      // The query measures from the axis segment, so an end is rounded by
      // the radius like a capsule's: 0.3 beyond the end is 1.2 deep.
      {"cylinder end", Cylinder.get(), &TEnginePhysicsCollisionDetection::SphereQueryCylinder, V(0, 0, 2.3f),
       V(0, 0, 1), 1.2f},
      {"capsule side", Capsule.get(), &TEnginePhysicsCollisionDetection::SphereQueryCapsule, V(0, -1.4f, 1.0f),
       V(0, -1, 0), 0.1f},
      {"capsule end", Capsule.get(), &TEnginePhysicsCollisionDetection::SphereQueryCapsule, V(0, 0, 3.3f),
       V(0, 0, 1), 0.2f},
      {"plane", &Plane, &TEnginePhysicsCollisionDetection::SphereQueryPlane, V(-0.3f, 7, 2), V(-1, 0, 0), 0.2f},
      {"height field", &Field, &TEnginePhysicsCollisionDetection::SphereQueryHeightField, V(1, 0.8f, -1),
       V(0, 1, 0), 0.2f},
  };
  for (const TCase& t : Cases) {
    SCOPED_TRACE(t.Name);
    TEnginePhysicsCollisionDetection c(nullptr, nullptr, false);
    (c.*t.Query)(t.Obj, t.Point, 0.5f);
    ASSERT_EQ(c.ContactCount, 1);
    EXPECT_TRUE(Vector3EqualWithin(c.Contacts[0]->Normal, t.Normal, 1e-4f))
        << c.Contacts[0]->Normal.X << " " << c.Contacts[0]->Normal.Y << " " << c.Contacts[0]->Normal.Z;
    EXPECT_NEAR(c.Contacts[0]->Depth, t.Depth, 1e-4f);
    EXPECT_EQ(c.Contacts[0]->Other, t.Obj);
    // Far away: nothing.
    TEnginePhysicsCollisionDetection Far(nullptr, nullptr, false);
    (Far.*t.Query)(t.Obj, Vector3Add(t.Point, Vector3Scale(t.Normal, 3.0f)), 0.5f);
    EXPECT_EQ(Far.ContactCount, 0);
  }
  // A centre inside a box: a contact with the zero normal (no push).
  TEnginePhysicsCollisionDetection c(nullptr, nullptr, false);
  c.SphereQueryBox(Box.get(), V(0.2f, 0.1f, 0), 0.5f);
  ASSERT_EQ(c.ContactCount, 1);
  EXPECT_TRUE(Vector3Equal(c.Contacts[0]->Normal, Vector3Origin));
}
