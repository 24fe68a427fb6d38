// Rigid bodies: mass properties, force and angular-velocity modes, caps,
// damping, integration, registration with the world, refused inputs.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Infinity = std::numeric_limits<float>::infinity();

bool Finite(const TVector3& v) { return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z); }
bool Finite(const TMatrix3x3& m) {
  for (float f : m.M)
    if (!std::isfinite(f)) return false;
  return true;
}

// A world with fixed step values, as after a step of 1/60 s.
struct TBodyFixture : testing::Test {
  // Fixed step values stand in for a completed step, so methods that read them give the table
  // numbers below: with mass 2, the impulse mode turns (1, 2, 3) into a force of value × 60 = (60,
  // 120, 180).
  TBodyFixture() {
    World.DeltaTime = 1.0 / 60.0;
    World.InverseDeltaTime = 60.0;
  }
  // Bodies are cleared before objects so each body is taken out of the world while its object
  // still exists. Removing a body clears its object's Body link, as the registration test shows.
  ~TBodyFixture() override {
    Bodies.clear();
    Objects.clear();
  }
  // Takes ownership of the object, then builds a body on it with the given mass and two zero
  // arguments. The returned pointer stays valid until the body is erased from Bodies.
  TEnginePhysicsRigidBody* Add(std::unique_ptr<TEnginePhysicsObject> Obj, float Mass) {
    Objects.push_back(std::move(Obj));
    Bodies.push_back(std::make_unique<TEnginePhysicsRigidBody>(&World, Objects.back().get(), Mass, 0.0f, 0.0f));
    return Bodies.back().get();
  }
  // The box is centred on the origin; the default half extents of 1 give a 2 × 2 × 2 box of volume
  // 8.
  TEnginePhysicsRigidBody* AddBox(float Mass, const TVector3& Half = {1, 1, 1}) {
    return Add(MakeBoxObject(&World, Vector3Neg(Half), Half), Mass);
  }
  TEnginePhysics World{nullptr};
  std::vector<std::unique_ptr<TEnginePhysicsObject>> Objects;
  std::vector<std::unique_ptr<TEnginePhysicsRigidBody>> Bodies;
};

using EnginePhysicsRigidBodyTest = TBodyFixture;

}  // namespace

// The inertia tensor is checked as a flat row-major array: 0, 4 and 8 are the diagonal, 1 and 3
// the xy products, 2 and 5 the xz and yz products. The offset mesh case traces the parallel-axis
// terms: about its centre (1, 1, 0), each diagonal entry is 8/12. Moving it adds m(y² + z²) = 1 to
// Ixx and Iyy and m(x² + y²) = 2 to Izz, and gives Ixy = −m·x·y = −1.
TEST_F(EnginePhysicsRigidBodyTest, MassPropertiesOfEveryShapeKind) {
  const float Pi = 3.14159265f;
  struct TCase {
    const char* Name;
    int32_t Kind;
    TVector3 Min, Max;
    float Mass;
    float Volume;
    float Ixx, Iyy, Izz, Ixy;  // Ixy: element 1 (and 3) of the tensor
  } Cases[] = {
      // Box: half extents h, I = (h_j^2 + h_k^2) m / 12.
      {"box 2x2x2", pskBox, V(-1, -1, -1), V(1, 1, 1), 1.0f, 8.0f, 2.0f / 12, 2.0f / 12, 2.0f / 12, 0},
      {"box 2x4x6", pskBox, V(-1, -2, -3), V(1, 2, 3), 3.0f, 48.0f, 3.25f, 2.5f, 1.25f, 0},
      // Sphere of the box's bounding radius sqrt(3): 0.4 m r^2.
      {"sphere", pskSphere, V(-1, -1, -1), V(1, 1, 1), 2.0f, 4.0f / 3.0f * Pi * 5.196152f, 2.4f, 2.4f, 2.4f, 0},
      // Cylinder: e.y^2 m / 12 across and e.x^2 m / 2 along the axis.
      {"cylinder", pskCylinder, V(-1, -1, -2), V(1, 1, 2), 1.0f, 8.0f, 4.0f / 12, 4.0f / 12, 2.0f, 0},
      // Capsule c = 1, core 4: cylinder mass 3/4, ends 1/4.
      {"capsule", pskCapsule, V(-1, -1, -3), V(1, 1, 3), 1.0f, 4.0f / 3.0f * Pi + 4.0f * Pi, 2.2875f, 2.2875f,
       0.425f, 0},
      // Mesh: the solid box of unit mass whatever the body's mass.
      {"mesh box", pskMesh, V(-1, -2, -3), V(1, 2, 3), 5.0f, 48.0f, 52.0f / 12, 40.0f / 12, 20.0f / 12, 0},
      // Mesh about the origin, the box centred at (1, 1, 0): parallel axes
      // and a product of inertia.
      {"offset mesh", pskMesh, V(0, 0, -1), V(2, 2, 1), 1.0f, 8.0f, 8.0f / 12 + 1, 8.0f / 12 + 1, 8.0f / 12 + 2, -1},
  };
  // Each case registers one more body in the same world; earlier bodies stay until the test ends.
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    TEnginePhysicsRigidBody* Body = Add(MakeBoxObject(&World, c.Min, c.Max, c.Kind), c.Mass);
    // Relative tolerance, since the volumes range from 4 to about 26.
    EXPECT_NEAR(Body->Volume, c.Volume, c.Volume * 1e-5f);
    const TMatrix3x3& I = Body->LocalInertia;
    EXPECT_NEAR(I[0], c.Ixx, 1e-5f);
    EXPECT_NEAR(I[4], c.Iyy, 1e-5f);
    EXPECT_NEAR(I[8], c.Izz, 1e-5f);
    EXPECT_NEAR(I[1], c.Ixy, 1e-5f);
    EXPECT_NEAR(I[3], c.Ixy, 1e-5f);
    EXPECT_NEAR(I[2], 0.0f, 1e-5f);
    EXPECT_NEAR(I[5], 0.0f, 1e-5f);
    // The inverse is the inverse.
    TMatrix3x3 Product = I;
    // Multiplying by the inverse must give the identity. The tolerance is looser than for single
    // entries because rounding from both matrices adds up.
    Matrix3x3MultiplyInPlace(Product, Body->LocalInverseInertia);
    for (int32_t k = 0; k < 9; ++k) EXPECT_NEAR(Product[k], Matrix3x3Identity[k], 1e-4f);
  }
}

// Planes, height fields and the unknown kind 42 all get an identity inertia with an all-zero
// inverse. The volume still comes from the 2 × 2 × 2 mesh.
TEST_F(EnginePhysicsRigidBodyTest, PlanesAndHeightFieldsDoNotTurn) {
  for (int32_t Kind : {int32_t{pskPlane}, int32_t{pskHeightField}, int32_t{42}}) {
    TEnginePhysicsRigidBody* Body = Add(MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1), Kind), 1.0f);
    EXPECT_NEAR(Body->Volume, 8.0f, 1e-5f);  // the mesh volume
    for (int32_t k = 0; k < 9; ++k) {
      EXPECT_EQ(Body->LocalInertia[k], Matrix3x3Identity[k]);
      EXPECT_EQ(Body->LocalInverseInertia[k], 0.0f);
    }
    // The arm (1, 0, 0) crossed with (0, 1, 0) is a nonzero torque about Z. Only the zero inverse
    // inertia keeps the angular velocity at the origin.
    Body->ApplyImpulse(V(1, 0, 0), V(0, 1, 0));
    EXPECT_TRUE(Vector3Equal(Body->AngularVelocity, Vector3Origin));
  }
}

TEST_F(EnginePhysicsRigidBodyTest, MassThatCannotMoveMakesAStaticBody) {
  // Zero, negative and non-finite masses all make the body static with zero mass and inverse mass.
  const float Masses[] = {0.0f, -1.0f, NaN, Infinity, -Infinity};
  for (float Mass : Masses) {
    SCOPED_TRACE(Mass);
    TEnginePhysicsRigidBody* Body = AddBox(Mass);
    EXPECT_TRUE(Body->Static);
    EXPECT_EQ(Body->Mass, 0.0f);
    EXPECT_EQ(Body->InverseMass, 0.0f);
  }
  // A tiny positive mass is raised to Epsilon instead.
  TEnginePhysicsRigidBody* Tiny = AddBox(1e-20f);
  EXPECT_FALSE(Tiny->Static);
  EXPECT_EQ(Tiny->Mass, Epsilon);

  // Forces, impulses and angular velocity leave the static bodies in place
  // with finite, zero velocities.
  for (auto& Body : Bodies) {
    // Skips the tiny-mass body, which is dynamic and would move.
    if (!Body->Static) continue;
    const TVector3 Start = Body->Position;
    // Each of ten steps gives every kind of input at once. Only finiteness is checked for the
    // angular velocity and orientation, while the position and linear velocity must stay exactly
    // as they were.
    for (int32_t i = 0; i < 10; ++i) {
      Body->AddForce(V(5, 5, 5), pfmVelocityChange);
      Body->AddAngularVelocity(V(1, 2, 3), pfmForce);
      Body->ApplyImpulse(V(1, 0, 0), V(0, 100, 0));
      World.Step(1.0 / 60.0);
    }
    EXPECT_TRUE(Vector3Equal(Body->Position, Start));
    EXPECT_TRUE(Finite(Body->LinearVelocity) && Finite(Body->AngularVelocity));
    EXPECT_TRUE(Vector3Equal(Body->LinearVelocity, Vector3Origin));
    EXPECT_TRUE(Finite(Body->Orientation));
  }
}

TEST_F(EnginePhysicsRigidBodyTest, ShapeWithoutFiniteInertiaDoesNotTurn) {
  // The NaN in the lower corner would make the inertia non-finite. The inverse must still be
  // finite, and the linear response keeps v = J / m = (0, 5, 0).
  TEnginePhysicsRigidBody* Body = Add(MakeBoxObject(&World, V(-1, NaN, -1), V(1, 1, 1)), 1.0f);
  EXPECT_TRUE(Finite(Body->LocalInverseInertia));
  Body->ApplyImpulse(V(1, 0, 0), V(0, 5, 0));
  EXPECT_TRUE(Finite(Body->AngularVelocity));
  EXPECT_TRUE(Vector3Equal(Body->LinearVelocity, V(0, 5, 0)));
}

TEST_F(EnginePhysicsRigidBodyTest, ForceModes) {
  // dt = 1/60, mass 2.
  struct TCase {
    // Modes are bytes, so 4 and 255 are unknown modes, and they leave the force unchanged.
    uint8_t Mode;
    TVector3 Expected;
  } Cases[] = {
      {pfmForce, V(1, 2, 3)},
      {pfmAcceleration, V(2, 4, 6)},
      {pfmImpulse, V(60, 120, 180)},
      {pfmVelocityChange, V(120, 240, 360)},
      {4, V(0, 0, 0)},
      {255, V(0, 0, 0)},
  };
  for (const TCase& c : Cases) {
    // Mass 2 and dt = 1/60. Force mode stores the value as given. Acceleration multiplies it by
    // the mass, giving (2, 4, 6). Impulse divides it by dt, giving 60×. Velocity change multiplies
    // by both, giving 120×.
    TEnginePhysicsRigidBody* Body = AddBox(2.0f);
    Body->AddForce(V(1, 2, 3), c.Mode);
    EXPECT_TRUE(Vector3EqualWithin(Body->Force, c.Expected, 1e-4f)) << int(c.Mode);
  }
}

TEST_F(EnginePhysicsRigidBodyTest, AngularVelocityModesUseTheScalarInverseMass) {
  struct TCase {
    uint8_t Mode;
    TVector3 Expected;
  } Cases[] = {
      {pfmForce, V(0.25f / 60, 0.5f / 60, 0.75f / 60)},  // Value * InverseMass * dt
      {pfmAcceleration, V(1.0f / 60, 2.0f / 60, 3.0f / 60)},
      {pfmImpulse, V(0.25f, 0.5f, 0.75f)},
      {pfmVelocityChange, V(1, 2, 3)},
      {4, V(0, 0, 0)},
  };
  for (const TCase& c : Cases) {
    // Mass 4 gives a scalar inverse mass of 0.25. Force mode yields value × 0.25 / 60,
    // acceleration value / 60, impulse value × 0.25, and velocity change the value itself. The
    // inertia tensor plays no part.
    TEnginePhysicsRigidBody* Body = AddBox(4.0f);
    Body->AddAngularVelocity(V(1, 2, 3), c.Mode);
    EXPECT_TRUE(Vector3EqualWithin(Body->AngularVelocity, c.Expected, 1e-6f)) << int(c.Mode);
  }
}

// The per-step factor is (1 − damping)^dt, so damping 0.75 over 1/60 s scales both velocities by
// 0.25^(1/60). Values above 1 act as 1 and stop the body. Negative and NaN values act as 0 and
// leave it unchanged.
TEST_F(EnginePhysicsRigidBodyTest, DampingPerStep) {
  const float dt = 1.0f / 60.0f;
  struct TCase {
    float Damping;
    float Factor;
  } Cases[] = {
      {0.75f, static_cast<float>(std::pow(0.25, 1.0 / 60.0))},
      {0.0f, 1.0f},
      {1.0f, 0.0f},
      // Outside [0, 1]: no speeding up, no NaN.
      {1.5f, 0.0f},
      {-0.5f, 1.0f},
      {NaN, 1.0f},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Damping);
    TEnginePhysicsRigidBody* Body = AddBox(1.0f);
    Body->LinearDamping = c.Damping;
    Body->AngularDamping = c.Damping;
    Body->LinearVelocity = V(10, -20, 30);
    Body->AngularVelocity = V(1, 2, 3);
    Body->ApplyDamping(dt);
    EXPECT_TRUE(Vector3EqualWithin(Body->LinearVelocity, Vector3Scale(V(10, -20, 30), c.Factor), 1e-5f));
    EXPECT_TRUE(Vector3EqualWithin(Body->AngularVelocity, Vector3Scale(V(1, 2, 3), c.Factor), 1e-6f));
  }
}

TEST_F(EnginePhysicsRigidBodyTest, RestDampingSlowsABodyNearlyAtRest) {
  TEnginePhysicsRigidBody* Body = AddBox(1.0f);
  // Rest damping stays on for every call below, and the angular velocity carries over between
  // them.
  Body->RestDamping = true;
  // Below both rest thresholds: scaled by the factor 0.005.
  Body->LinearVelocity = V(0.05f, 0, 0);
  Body->AngularVelocity = V(0, 0.05f, 0);
  Body->ApplyDamping(1.0f / 60);
  EXPECT_NEAR(Body->LinearVelocity.X, 0.05f * 0.005f, 1e-9f);
  EXPECT_NEAR(Body->AngularVelocity.Y, 0.05f * 0.005f, 1e-9f);
  // Slower than the damping value: loses 0.005 of speed, or stops.
  Body->LinearDamping = 0.6f;
  // With a zero step, (1 − 0.6)^0 = 1, so only the rest rule acts. The speed 0.5 is below the
  // damping value 0.6, so 0.005 is taken off it: 0.5 − 0.005 = 0.495. A speed of 0.004 is smaller
  // than that amount and becomes zero rather than reversing.
  Body->LinearVelocity = V(0, 0.3f, 0.4f);  // |v| = 0.5, above the rest threshold
  Body->ApplyDamping(0.0f);                 // no per-second damping over a zero step
  EXPECT_NEAR(Vector3Length(Body->LinearVelocity), 0.495f, 1e-6f);
  Body->LinearVelocity = V(0.004f, 0, 0);
  Body->ApplyDamping(0.0f);
  EXPECT_TRUE(Vector3Equal(Body->LinearVelocity, Vector3Origin));
}

TEST_F(EnginePhysicsRigidBodyTest, VelocityCapsClampBeforeTheMove) {
  struct TCase {
    float BodyCap, WorldCap, Speed, Expected;
  } Cases[] = {
      {300, 0, 600, 300},    // halves v
      {0, 0, 600, 600},      // both caps off
      {0, 1000, 1600, 1000},  // the world's cap
      {300, 1000, 600, 300},
      {1e-13f, 0, 600, 600},  // a cap at or below Epsilon is off
  };
  // The world cap is set per case on the shared world. When both caps are set, the body's cap of
  // 300 wins over the world's 1000.
  for (const TCase& c : Cases) {
    TEnginePhysicsRigidBody* Body = AddBox(1.0f);
    World.MaximumLinearSpeed = c.WorldCap;
    Body->MaximumLinearSpeed = c.BodyCap;
    Body->LinearVelocity = V(0, 0, -c.Speed);
    const TVector3 Start = Body->Position;
    // Moving 600 units/s capped at 300 over 0.01 s must travel 3, not 6. That shows the velocity
    // is clamped before the position is advanced.
    Body->Integrate(0.01f);
    EXPECT_NEAR(Body->LinearVelocity.Z, -c.Expected, 1e-3f);
    EXPECT_NEAR(Body->Position.Z - Start.Z, -c.Expected * 0.01f, 1e-4f);
  }
  // The world's angular cap is turned off so only the body's cap applies.
  World.MaximumAngularSpeed = 0.0f;
  TEnginePhysicsRigidBody* Body = AddBox(1.0f);
  Body->MaximumAngularSpeed = 2.0f;
  Body->AngularVelocity = V(0, 6, 8);
  // |(0, 6, 8)| = 10 is scaled down to 2, keeping the direction: (0, 1.2, 1.6).
  Body->ClampVelocities();
  EXPECT_TRUE(Vector3EqualWithin(Body->AngularVelocity, V(0, 1.2f, 1.6f), 1e-6f));
}

TEST_F(EnginePhysicsRigidBodyTest, IntegrationMovesTurnsAndCarriesTheObject) {
  // The world's angular cap is turned off so the spin of 0.5 is not clamped.
  World.MaximumAngularSpeed = 0.0f;
  TEnginePhysicsRigidBody* Body = AddBox(1.0f);
  Body->LinearVelocity = V(1, 2, 3);
  Body->AngularVelocity = V(0, 0.5f, 0);
  Body->Integrate(0.1f);
  // Position advances by v·dt = (1, 2, 3) × 0.1.
  EXPECT_TRUE(Vector3EqualWithin(Body->Position, V(0.1f, 0.2f, 0.3f), 1e-6f));
  // R + dt R K with K the transposed cross-product matrix: a positive turn
  // about +Y takes the body's X axis toward +Z.
  const TVector3 X{Body->Orientation[0], Body->Orientation[1], Body->Orientation[2]};
  // The first orientation row (1, 0, 0) gains 0.1 × 0.5 = 0.05 in Z and is renormalised. The rows
  // stay orthogonal afterwards.
  EXPECT_TRUE(Vector3EqualWithin(X, Vector3Normalize(V(1, 0, 0.05f)), 1e-6f));
  EXPECT_NEAR(Vector3Dot(X, {Body->Orientation[3], Body->Orientation[4], Body->Orientation[5]}), 0.0f, 1e-6f);
  // Transform, inverse and the object follow.
  const TEnginePhysicsObject& Obj = *Body->Object;
  EXPECT_TRUE(Vector3Equal(Obj.Position, Body->Position));
  for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(Obj.Transform[k], Body->Transform[k]);
  const TMatrix4x4 Product = Matrix4x4Multiply(Body->Transform, Body->InverseTransform);
  for (int32_t k = 0; k < 16; ++k) EXPECT_NEAR(Product[k], Matrix4x4Identity[k], 1e-6f);
  // The object's previous transform still holds the starting translation X of 0. Its current
  // transform matches the body's.
  EXPECT_EQ(Obj.PreviousTransform[12], 0.0f);  // the pose before the move
}

TEST_F(EnginePhysicsRigidBodyTest, PredictAndRestoreReturnTheExactState) {
  World.MaximumAngularSpeed = 0.0f;
  TEnginePhysicsRigidBody* Body = AddBox(2.0f, V(1, 0.5f, 2));
  // A rotated, offset pose with gravity and a pending force gives Predict nonzero linear and
  // angular motion to undo.
  Body->SetTransform(RotationMatrix(Vector3Normalize(V(1, 2, 3)), 0.7f, V(4, 5, 6)));
  Body->LinearVelocity = V(3, -1, 2);
  Body->AngularVelocity = V(0.3f, -0.2f, 0.9f);
  Body->Gravity = V(0, -9.84f, 0);
  Body->AddForce(V(1, 1, 1), pfmForce);
  const TVector3 Position = Body->Position, Linear = Body->LinearVelocity, Angular = Body->AngularVelocity;
  const TMatrix3x3 Orientation = Body->Orientation, WorldInverse = Body->WorldInverseInertia;
  const TMatrix4x4 Transform = Body->Transform;
  Body->SaveState();
  Body->Predict(1.0f / 60);
  EXPECT_FALSE(Vector3Equal(Body->Position, Position));
  Body->RestoreState();
  // Byte comparison, so the restore must be exact: no re-derived or rounded values, and no −0 in
  // place of 0.
  auto Same = [](const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; };
  EXPECT_TRUE(Same(&Body->Position, &Position, sizeof Position));
  EXPECT_TRUE(Same(&Body->LinearVelocity, &Linear, sizeof Linear));
  EXPECT_TRUE(Same(&Body->AngularVelocity, &Angular, sizeof Angular));
  EXPECT_TRUE(Same(&Body->Orientation, &Orientation, sizeof Orientation));
  EXPECT_TRUE(Same(&Body->WorldInverseInertia, &WorldInverse, sizeof WorldInverse));
  EXPECT_TRUE(Same(&Body->Transform, &Transform, sizeof Transform));
  EXPECT_TRUE(Same(&Body->Object->Transform, &Transform, sizeof Transform));
  EXPECT_TRUE(Same(&Body->Object->Position, &Position, sizeof Position));
  // The force stays for the real integration.
  EXPECT_TRUE(Vector3Equal(Body->Force, V(1, 1, 1)));
}

TEST_F(EnginePhysicsRigidBodyTest, StaticBodyKeepsZeroVelocitiesWhateverItIsGiven) {
  TEnginePhysicsRigidBody* Body = AddBox(1.0f);
  // The body was built with mass 1 and marked static afterwards. The flag alone must still hold
  // both velocities at zero every step, even against velocity-change input.
  Body->Static = true;
  Body->Gravity = V(0, -10, 0);
  for (int32_t i = 0; i < 20; ++i) {
    Body->AddForce(V(100, 0, 0), pfmForce);
    Body->AddAngularVelocity(V(0, 5, 0), pfmVelocityChange);
    World.Step(1.0 / 60.0);
    EXPECT_TRUE(Vector3Equal(Body->LinearVelocity, Vector3Origin));
    EXPECT_TRUE(Vector3Equal(Body->AngularVelocity, Vector3Origin));
  }
  EXPECT_TRUE(Vector3Equal(Body->Position, Vector3Origin));
}

TEST_F(EnginePhysicsRigidBodyTest, BodiesRegisterInOrderInBlocksOf256) {
  for (int32_t i = 0; i < 3; ++i) AddBox(1.0f);
  EXPECT_EQ(World.RigidBodyCount, 3);
  EXPECT_EQ(World.RigidBodyCapacity, 256);
  // IDs follow registration order from 0.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Bodies[i]->ID, i);
  TEnginePhysicsObject* MiddleObject = Bodies[1]->Object;
  // Erasing the middle body compacts the list in order: the old third body moves into slot 1.
  Bodies.erase(Bodies.begin() + 1);  // the middle one
  EXPECT_EQ(MiddleObject->Body, nullptr);
  ASSERT_EQ(World.RigidBodyCount, 2);
  EXPECT_EQ(World.RigidBodies[0], Bodies[0].get());
  EXPECT_EQ(World.RigidBodies[1], Bodies[1].get());
  EXPECT_EQ(World.RigidBodyCapacity, 256);
  while (World.RigidBodyCount < 256) AddBox(1.0f);
  EXPECT_EQ(World.RigidBodyCapacity, 256);
  // The 257th body raises the capacity by a block of 256, and the RigidBodies array is sized to
  // the capacity.
  AddBox(1.0f);
  EXPECT_EQ(World.RigidBodyCapacity, 512);
  EXPECT_EQ(World.RigidBodies.size(), 512u);
  // Capacity shrinks later than it grew. Dropping back to 256 bodies keeps 512, and only 255
  // bodies return it to 256.
  Bodies.pop_back();
  EXPECT_EQ(World.RigidBodyCapacity, 512);  // the smallest multiple of 256 above 256
  Bodies.pop_back();
  EXPECT_EQ(World.RigidBodyCapacity, 256);
}

TEST_F(EnginePhysicsRigidBodyTest, SetTransformTeleportsBodyAndObject) {
  TEnginePhysicsRigidBody* Body = AddBox(1.0f);
  const TMatrix4x4 m = RotationMatrix(V(0, 1, 0), 1.0f, V(5, 6, 7));
  Body->Sleeping = true;
  Body->SleepTimer = 3.0f;
  // The 4 × 4 matrix is row-major with its translation in elements 12 to 14. Orientation entry r,
  // c comes from element 4r + c, so Orientation[8] is m[10]. Setting the transform also wakes the
  // body and resets its sleep timer.
  Body->SetTransform(m);
  EXPECT_TRUE(Vector3Equal(Body->Position, V(5, 6, 7)));
  EXPECT_TRUE(Vector3Equal(Body->Object->Position, V(5, 6, 7)));
  EXPECT_TRUE(Vector3EqualWithin(Body->Object->WorldSphere.Center, V(5, 6, 7), 1e-6f));
  EXPECT_EQ(Body->Orientation[0], m[0]);
  EXPECT_EQ(Body->Orientation[8], m[10]);
  EXPECT_FALSE(Body->Sleeping);
  EXPECT_EQ(Body->SleepTimer, 0.0f);
  // A singular matrix keeps the previous inverse.
  TMatrix4x4 Flat = m;
  // Zeroing the first row makes the rotation part singular. The inverse from the previous call
  // must survive unchanged.
  Flat[0] = Flat[1] = Flat[2] = 0.0f;
  const TMatrix4x4 Inverse = Body->InverseTransform;
  Body->SetTransform(Flat);
  for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(Body->InverseTransform[k], Inverse[k]);
}
