/*
 * Builds a rigid body for a physics object and moves it through each step. The constructor turns
 * the given mass into a mass and inverse mass, derives volume and inertia from the object's mass
 * shape, places the body at the object's transform and registers it with the world. Predict adds
 * gravity and the accumulated force and torque to the velocities, then Integrate advances position
 * and orientation and copies the new transform to the object. Anything that changes Orientation
 * must be followed by UpdateWorldTensors, because impulses read WorldInverseInertia. SaveState and
 * RestoreState take and roll back a snapshot of the motion state.
 */
#include "physics/EnginePhysicsRigidBody.h"

#include <cassert>
#include <cmath>

#include "physics/EnginePhysics.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// True only when all nine entries are finite; used to reject inertia tensors built from NaN or
// infinite input.
bool Finite(const TMatrix3x3& m) {
  for (float v : m.M)
    if (!std::isfinite(v)) return false;
  return true;
}

double Det(const TVector3& a, const TVector3& b, const TVector3& c) {
  // Determinant of the matrix with columns a, b, c: a . (b x c), in double.
  const double ax = a.X, ay = a.Y, az = a.Z, bx = b.X, by = b.Y, bz = b.Z, cx = c.X, cy = c.Y, cz = c.Z;
  return ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
}

template <class TVisit>
void ForEachObjectTriangle(const TEnginePhysicsObject& Obj, TVisit&& Visit) {
  // Visits every triangle of every mesh of the object in turn.
  for (const auto& Mesh : Obj.Meshes) Mesh->ForEachTriangle(Visit);
}

// v scaled down to at most Cap in length; a cap at or below Epsilon is off.
void ClampLength(TVector3& v, float Cap) {
  // Written as a negated comparison so that a NaN cap also counts as off.
  if (!(Cap > Epsilon)) return;
  const float Length = Vector3Length(v);
  if (Length > Cap) v = Vector3Scale(v, Cap / Length);
}

// The share of a velocity left after DampingFraction per second over dt. The
// fraction is taken within [0, 1]: a negative one damps nothing (instead of
// speeding the body up) and one above 1 stops the body (instead of raising a
// negative base to a fractional power, which is NaN).
float DampingFactor(float DampingFraction, float DeltaTime) {
  const float d = DampingFraction > 1.0f ? 1.0f : DampingFraction;
  if (!(d > 0.0f)) return 1.0f;
  // The fraction is per second, so the result does not depend on the step size: fraction 0.5 with
  // dt 0.5 gives 0.5^0.5 ≈ 0.707, and two such steps give 0.5, the same as one step of dt 1.
  return static_cast<float>(std::pow(1.0 - static_cast<double>(d), static_cast<double>(DeltaTime)));
}

// Rest damping: a speed below Threshold loses 0.005 along its direction, or
// stops when it is that slow already.
void RestDampLength(TVector3& v, float Threshold) {
  const float Length = Vector3Length(v);
  // A NaN threshold, or a speed at or above it, leaves v unchanged. Example: speed 0.02 with
  // threshold 0.1 becomes 0.015.
  if (!(Length < Threshold)) return;
  if (Length > 0.005f) v = Vector3Sub(v, Vector3Scale(Vector3Normalize(v), 0.005f));
  else v = Vector3Origin;
}

}  // namespace

TEnginePhysicsRigidBody::TEnginePhysicsRigidBody(TEnginePhysics* World, TEnginePhysicsObject* Obj, float Mass,
                                                 float Restitution, float Friction)
    : World(World), ID(World->NextRigidBodyID++), Object(Obj), Restitution(Restitution), Friction(Friction) {
  assert(World && Obj);
  // Zero, negative, NaN and infinite masses all take the static branch.
  if (std::isfinite(Mass) && Mass > 0.0f) {
    this->Mass = FloatMax(Mass, Epsilon);
    InverseMass = 1.0f / this->Mass;
  } else {
    // No mass to move: a static body rather than an infinite inverse mass.
    this->Mass = 0.0f;
    InverseMass = 0.0f;
    Static = true;
  }
  // The order matters: Mass and Static must be set before ComputeMassProperties, and the inertia
  // must exist before SetTransform builds the world tensors.
  Obj->Body = this;
  CollisionDetection = std::make_unique<TEnginePhysicsCollisionDetection>(World, Obj, false);
  ComputeMassProperties();
  SetTransform(Obj->Transform);
  // SetTransform stored the default transform as the previous one, so both are overwritten here
  // and the first step starts from the body's real pose.
  PreviousTransform = Transform;
  PreviousInverseTransform = InverseTransform;
  World->AddRigidBody(this);
}

TEnginePhysicsRigidBody::~TEnginePhysicsRigidBody() {
  World->RemoveRigidBody(this);
  // Clears the link only if it still points here, so a newer body on the same object keeps its
  // link.
  if (Object && Object->Body == this) Object->Body = nullptr;
}

void TEnginePhysicsRigidBody::ComputeMassProperties() {
  TEnginePhysicsObject& Obj = *Object;
  double MeshVolume = 0.0;
  // Each triangle forms a tetrahedron with the local origin, and its determinant over 6 is that
  // tetrahedron's signed volume. For a closed mesh the sum is the enclosed volume, e.g. 1 for a
  // unit cube, and its sign follows the winding.
  ForEachObjectTriangle(Obj, [&](const TEnginePhysicsTriangle& t) { MeshVolume += Det(t.V0, t.V1, t.V2) / 6.0; });
  Volume = static_cast<float>(MeshVolume);
  // The inertia below is taken about the local origin, not about the mesh centroid.
  CenterOfMass = Vector3Origin;
  LocalInertia = Matrix3x3Identity;

  const TVector3 e = Vector3Sub(Obj.LocalAABB.Max, Obj.LocalAABB.Min);
  const double m = Mass, r = Obj.Radius;
  const double ex = e.X, ey = e.Y, ez = e.Z;
  TMatrix3x3 I{};
  auto Diagonal = [&I](double xx, double yy, double zz) {
    I = {};
    I[0] = static_cast<float>(xx);
    I[4] = static_cast<float>(yy);
    I[8] = static_cast<float>(zz);
  };
  switch (Obj.MassShape) {
    case pskMesh:
    case pskConvexHull: {
      // Second moments of a uniform solid of unit mass about CenterOfMass,
      // summed over the tetrahedra from it to every triangle.
      double T = 0.0, S[3] = {0, 0, 0}, P[3] = {0, 0, 0};
      ForEachObjectTriangle(Obj, [&](const TEnginePhysicsTriangle& t) {
        const TVector3 a = Vector3Sub(t.V0, CenterOfMass), b = Vector3Sub(t.V1, CenterOfMass),
                       c = Vector3Sub(t.V2, CenterOfMass);
        const double D = Det(a, b, c);
        T += D;
        for (int32_t k = 0; k < 3; ++k) {
          const int32_t j = (k + 1) % 3, l = (k + 2) % 3;
          const double ak = a[k], bk = b[k], ck = c[k];
          const double aj = a[j], bj = b[j], cj = c[j], al = a[l], bl = b[l], cl = c[l];
          // For a tetrahedron with one corner at the origin, the integral of x² is D/60 times this
          // sum. Dividing by 10T, which is 60 × (T/6), divides by the volume, giving a unit-mass
          // moment.
          S[k] += D * (ak * ak + bk * bk + ck * ck + ak * bk + bk * ck + ck * ak);
          P[k] += D * (2.0 * (aj * al + bj * bl + cj * cl) + aj * bl + al * bj + aj * cl + al * cj + bj * cl +
                       bl * cj);
        }
      });
      // A tiny, inward-wound or empty mesh gives a T that is zero, negative or tiny; replacing it
      // keeps the divisor positive.
      if (T < static_cast<double>(Epsilon)) T = 2e-12;
      for (int32_t k = 0; k < 3; ++k) {
        S[k] /= 10.0 * T;
        P[k] /= 20.0 * T;
      }
      // The diagonal holds the sums of the two other axes' moments. The off-diagonal entries are
      // negated products: P[2] pairs x with y, P[1] z with x, and P[0] y with z.
      I = Matrix3x3Make(static_cast<float>(S[1] + S[2]), static_cast<float>(-P[2]), static_cast<float>(-P[1]),
                        static_cast<float>(-P[2]), static_cast<float>(S[0] + S[2]), static_cast<float>(-P[0]),
                        static_cast<float>(-P[1]), static_cast<float>(-P[0]), static_cast<float>(S[0] + S[1]));
      Obj.Finish();
      break;
    }
    case pskBox: {
      Volume = static_cast<float>(ex * ey * ez);
      const double hx = ex / 2.0, hy = ey / 2.0, hz = ez / 2.0;
      Diagonal((hy * hy + hz * hz) * m / 12.0, (hx * hx + hz * hz) * m / 12.0, (hx * hx + hy * hy) * m / 12.0);
      break;
    }
    case pskSphere: {
      // Solid sphere: 2/5 m r². For m = 1 and r = 1 this gives 0.4 on each axis.
      Volume = static_cast<float>(r * r * r * Pi * 4.0 / 3.0);
      const double k = 0.4 * m * r * r;
      Diagonal(k, k, k);
      break;
    }
    case pskCylinder: {
      Volume = static_cast<float>(ex * ex * ey);
      Diagonal(ey * ey * m / 12.0, ey * ey * m / 12.0, ex * ex * m / 2.0);
      break;
    }
    case pskCapsule: {
      // The radius is half the larger of the x and y extents, and the length runs along z. Extents
      // 1, 1, 3 give c = 0.5 and l = 2.
      const double c = (std::fabs(ex) > std::fabs(ey) ? std::fabs(ex) : std::fabs(ey)) / 2.0;
      // A capsule shorter than its diameter has no cylinder part (a negative
      // length would give the cylinder a negative mass).
      double l = std::fabs(ez) - 2.0 * c;
      if (l < 0.0) l = 0.0;
      const double V = 4.0 * Pi / 3.0 * c * c * c + Pi * c * c * l;
      Volume = static_cast<float>(V);
      // mc is the cylinder's share of the mass: for the example above, π·0.25·2 / 2.094 ≈ 0.75 m,
      // leaving ms ≈ 0.25 m for the two caps. A zero volume puts all mass in the caps.
      const double mc = V > 0.0 ? l * c * c * m * Pi / V : 0.0;
      const double ms = m - mc;
      const double xx = l * l * mc / 12.0 + c * c * mc / 4.0 + 0.4 * ms * c * c + (l / 2.0) * (l / 2.0) * ms;
      Diagonal(xx, xx, c * c * mc / 2.0 + 0.2 * ms * c * c);
      break;
    }
    default:
      // Planes, height fields and unknown kinds do not turn from impulses.
      LocalInverseInertia = {};
      return;
  }
  LocalInertia = I;
  Matrix3x3Inverse(LocalInverseInertia, I);
  // A shape that gives no finite inertia (NaN vertices, infinite extents)
  // leaves the body unable to turn, and a static body turns from nothing.
  if (!Finite(LocalInertia) || !Finite(LocalInverseInertia) || Static) {
    if (!Finite(LocalInertia)) LocalInertia = Matrix3x3Identity;
    LocalInverseInertia = {};
  }
}

void TEnginePhysicsRigidBody::UpdateWorldTensors() {
  // R I^-1 R^T: the inverse inertia about world axes (R maps body to world).
  TMatrix3x3 W = Matrix3x3Transpose(Orientation);
  Matrix3x3MultiplyInPlace(W, LocalInverseInertia);
  Matrix3x3MultiplyInPlace(W, Orientation);
  WorldInverseInertia = W;
  Matrix3x3Inverse(WorldInertia, W);
}

// With Orientation orthonormal, AddWorldSpin undoes this conversion, so WorldSpin grows by exactly
// the Change passed there.
TVector3 TEnginePhysicsRigidBody::WorldSpin() const {
  return Vector3Neg(Vector3TransformMatrix3x3(AngularVelocity, Orientation));
}

void TEnginePhysicsRigidBody::AddWorldSpin(const TVector3& Change) {
  AngularVelocity = Vector3Sub(AngularVelocity, Vector3TransformTransposedMatrix3x3(Change, Orientation));
}

void TEnginePhysicsRigidBody::SetTransform(const TMatrix4x4& Matrix) {
  // The translation sits in entries 12 to 14, the same layout Integrate writes.
  Position = {Matrix[12], Matrix[13], Matrix[14]};
  Orientation = Matrix3x3FromMatrix4x4(Matrix);
  PreviousTransform = Transform;
  PreviousInverseTransform = InverseTransform;
  Transform = Matrix;
  Matrix4x4Inverse(InverseTransform, Matrix);
  UpdateWorldTensors();
  Object->Transform = Transform;
  Object->InverseTransform = InverseTransform;
  Object->SetPosition(Position);
  // Any explicit move wakes the body and restarts its sleep timer.
  Sleeping = false;
  SleepTimer = 0.0f;
}

void TEnginePhysicsRigidBody::AddForce(const TVector3& Value, uint8_t Mode) {
  switch (Mode) {
    case pfmForce:
      Force = Vector3Add(Force, Value);
      break;
    case pfmAcceleration:
      Force = Vector3Add(Force, Vector3Scale(Value, Mass));
      break;
    case pfmImpulse:
      // Only Force is changed: an impulse becomes the force that, applied over one step, yields
      // it. With dt 0.01, an impulse of 1 becomes a force of 100, which ApplyForces turns back
      // into a velocity change of 1/m.
      Force = Vector3Add(Force, Vector3Scale(Value, static_cast<float>(World->InverseDeltaTime)));
      break;
    case pfmVelocityChange:
      Force = Vector3Add(Force, Vector3Scale(Value, static_cast<float>(static_cast<double>(Mass) *
                                                                       World->InverseDeltaTime)));
      break;
    default:
      break;
  }
}

// Writes AngularVelocity directly, scaled by inverse mass, not by inertia. For a static body the
// force and impulse modes add nothing, and Integrate clears the others.
void TEnginePhysicsRigidBody::AddAngularVelocity(const TVector3& Value, uint8_t Mode) {
  switch (Mode) {
    case pfmForce:
      AngularVelocity = Vector3Add(
          AngularVelocity,
          Vector3Scale(Value, static_cast<float>(static_cast<double>(InverseMass) * World->DeltaTime)));
      break;
    case pfmAcceleration:
      AngularVelocity = Vector3Add(AngularVelocity, Vector3Scale(Value, static_cast<float>(World->DeltaTime)));
      break;
    case pfmImpulse:
      AngularVelocity = Vector3Add(AngularVelocity, Vector3Scale(Value, InverseMass));
      break;
    case pfmVelocityChange:
      AngularVelocity = Vector3Add(AngularVelocity, Value);
      break;
    default:
      break;
  }
}

void TEnginePhysicsRigidBody::ClampVelocities() {
  // Body caps run first, then world caps, so the smaller enabled cap wins.
  ClampLength(LinearVelocity, MaximumLinearSpeed);
  ClampLength(AngularVelocity, MaximumAngularSpeed);
  ClampLength(LinearVelocity, World->MaximumLinearSpeed);
  ClampLength(AngularVelocity, World->MaximumAngularSpeed);
}

void TEnginePhysicsRigidBody::ApplyImpulse(const TVector3& Arm, const TVector3& Impulse) {
  LinearVelocity = Vector3Add(LinearVelocity, Vector3Scale(Impulse, InverseMass));
  // The angular change goes through AddWorldSpin, because AngularVelocity is not stored in world
  // axes. A static body's zero inverse mass and inverse inertia make both parts zero.
  AddWorldSpin(Vector3TransformMatrix3x3(Vector3Cross(Arm, Impulse), WorldInverseInertia));
}

void TEnginePhysicsRigidBody::ApplyGravity(float DeltaTime) {
  if (!HasGravity || Sleeping || Static) return;
  // An acceleration: world gravity plus the body's own, not scaled by mass.
  LinearVelocity = Vector3Add(LinearVelocity, Vector3Scale(Vector3Add(World->Gravity, Gravity), DeltaTime));
}

void TEnginePhysicsRigidBody::ApplyForces(float DeltaTime) {
  // Has no static check: the zero inverse mass and inverse inertia of a static body make it a
  // no-op.
  LinearVelocity = Vector3Add(LinearVelocity, Vector3Scale(Force, DeltaTime * InverseMass));
  AddWorldSpin(Vector3TransformMatrix3x3(Vector3Scale(Torque, DeltaTime), WorldInverseInertia));
}

void TEnginePhysicsRigidBody::Integrate(float DeltaTime) {
  if (Static) {
    LinearVelocity = Vector3Origin;
    AngularVelocity = Vector3Origin;
  } else {
    ClampVelocities();
  }
  // Uses the velocity already updated by gravity and forces in Predict.
  Position = Vector3Add(Position, Vector3Scale(LinearVelocity, DeltaTime));
  // R := orthonormalise(R + dt * R K), K the transposed cross-product matrix
  // of w; this order sets the sense in which w turns the body.
  const TVector3& w = AngularVelocity;
  TMatrix3x3 K{{0.0f, -w.Z, w.Y, w.Z, 0.0f, -w.X, -w.Y, w.X, 0.0f}};
  Matrix3x3MultiplyInPlace(K, Orientation);
  Matrix3x3ScaleInPlace(K, DeltaTime);
  Matrix3x3AddInPlace(Orientation, K);
  // The first-order update adds scale and shear; orthonormalising removes them.
  Matrix3x3Orthonormalize(Orientation);
  // The callback sees the new Position and Orientation, but still the old Transform and world
  // tensors.
  if (OnIntegrate) OnIntegrate(this, static_cast<double>(DeltaTime));
  UpdateWorldTensors();

  PreviousTransform = Transform;
  PreviousInverseTransform = InverseTransform;
  const TMatrix3x3& R = Orientation;
  Transform = {{R[0], R[1], R[2], 0.0f, R[3], R[4], R[5], 0.0f, R[6], R[7], R[8], 0.0f, Position.X, Position.Y,
                Position.Z, 1.0f}};
  Matrix4x4Inverse(InverseTransform, Transform);

  // The object's previous transform is taken from its own current one before that is overwritten.
  Object->PreviousTransform = Object->Transform;
  Object->PreviousInverseTransform = Object->InverseTransform;
  Object->Transform = Transform;
  Object->InverseTransform = InverseTransform;
  Object->SetPosition(Position);
}

void TEnginePhysicsRigidBody::ApplyDamping(float DeltaTime) {
  // A negative damping passes this test, but DampingFactor returns 1 for it.
  if (std::fabs(LinearDamping) > Epsilon)
    LinearVelocity = Vector3Scale(LinearVelocity, DampingFactor(LinearDamping, DeltaTime));
  if (std::fabs(AngularDamping) > Epsilon)
    AngularVelocity = Vector3Scale(AngularVelocity, DampingFactor(AngularDamping, DeltaTime));
  if (!RestDamping) return;
  // The thresholds are compared with squared speeds, so 0.01 means a speed below 0.1.
  if (Vector3LengthSquared(LinearVelocity) < RestLinearThreshold &&
      Vector3LengthSquared(AngularVelocity) < RestAngularThreshold) {
    LinearVelocity = Vector3Scale(LinearVelocity, RestDampingFactor);
    AngularVelocity = Vector3Scale(AngularVelocity, RestDampingFactor);
  }
  // The damping fractions act as speed thresholds here: with LinearDamping 0.1, any speed under
  // 0.1 loses 0.005 per call.
  RestDampLength(LinearVelocity, LinearDamping);
  RestDampLength(AngularVelocity, AngularDamping);
}

void TEnginePhysicsRigidBody::SaveState() {
  SavedLinearVelocity = LinearVelocity;
  SavedAngularVelocity = AngularVelocity;
  SavedPosition = Position;
  SavedOrientation = Orientation;
  // RestoreState returns Transform to PreviousTransform, which equals the saved pose only while at
  // most one Integrate or SetTransform has run since this call.
  PreviousTransform = Transform;
  PreviousInverseTransform = InverseTransform;
  SavedWorldInertia = WorldInertia;
  SavedWorldInverseInertia = WorldInverseInertia;
}

void TEnginePhysicsRigidBody::RestoreState() {
  LinearVelocity = SavedLinearVelocity;
  AngularVelocity = SavedAngularVelocity;
  Position = SavedPosition;
  Orientation = SavedOrientation;
  WorldInertia = SavedWorldInertia;
  WorldInverseInertia = SavedWorldInverseInertia;
  Transform = PreviousTransform;
  InverseTransform = PreviousInverseTransform;
  // The object's previous transforms are not restored.
  Object->Position = Position;
  Object->Transform = Transform;
  Object->InverseTransform = InverseTransform;
}

void TEnginePhysicsRigidBody::Predict(float DeltaTime) {
  // Gravity and forces change the velocities first, and Integrate then clamps them and moves the
  // body; damping is not applied here.
  ApplyGravity(DeltaTime);
  ApplyForces(DeltaTime);
  Integrate(DeltaTime);
}
