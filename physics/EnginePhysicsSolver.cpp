// Contact solver: sequential impulses over one body's contact list. Each
// approaching contact gets a normal impulse that reaches the target normal
// speed (the bounce of the velocity pass, or the speed that removes a share
// of the depth in the penetration pass) and a friction impulse that removes
// the share Friction of the sliding speed (no friction cone). Only the
// coefficients of the body that owns the list are used. Single precision
// throughout; nothing is allocated.
#include <cmath>

#include "physics/EnginePhysics.h"

namespace {

// Velocity of a body's point at arm r: w x r + v, w the world spin.
TVector3 PointVelocity(const TEnginePhysicsRigidBody& Body, const TVector3& r) {
  return Vector3Add(Vector3Cross(Body.WorldSpin(), r), Body.LinearVelocity);
}

// d . ((W (r x d)) x r): the turning share of a body's effective mass along d.
float AngularMass(const TEnginePhysicsRigidBody& Body, const TVector3& r, const TVector3& d) {
  return Vector3Dot(d, Vector3Cross(Vector3TransformMatrix3x3(Vector3Cross(r, d), Body.WorldInverseInertia), r));
}

}  // namespace

bool TEnginePhysicsRigidBody::SolveContacts(float DeltaTime, int32_t Mode) {
  bool Result = true;
  const TEnginePhysicsCollisionDetection& Contacts = *CollisionDetection;
  for (int32_t i = 0; i < Contacts.ContactCount; ++i) {
    const TEnginePhysicsContact& c = *Contacts.Contacts[i];
    const TVector3& n = c.Normal;
    TEnginePhysicsRigidBody* B = c.Other ? c.Other->Body : nullptr;
    if (!B && Sleeping) continue;
    // Arms from each object's centre at the pose where the contact was
    // found (a sub-step or the time of impact), not from the start of the
    // step: a head-on hit 14 units down the motion is a push, not a spin.
    const TVector3 rA = c.LocalPoints[0];
    const TVector3 rB = B ? c.LocalPoints[1] : Vector3Origin;
    auto RelativeVelocity = [&]() {
      const TVector3 u = PointVelocity(*this, rA);
      return B ? Vector3Sub(u, PointVelocity(*B, rB)) : u;
    };

    const TVector3 u = RelativeVelocity();
    const float vn = Vector3Dot(n, u);
    if (!(vn <= -Epsilon)) continue;  // not approaching
    const float s = Mode == 0 ? -((1.0f + Restitution) * vn)
                              : (World->PenetrationCorrection / DeltaTime) * c.Depth - vn;
    if (!(s >= Epsilon)) continue;
    TVector3 t = Vector3Neg(Vector3Sub(u, Vector3Scale(n, vn)));  // against the sliding
    Result = false;

    // A partner that takes no normal impulse (static or asleep) counts as
    // immovable: its mass does not soften the impulse.
    const bool BMoves = B && !B->Sleeping && !B->Static;
    float k = AngularMass(*this, rA, n) + InverseMass;
    if (BMoves) k = (k + B->InverseMass) + AngularMass(*B, rB, n);
    if (!(k >= Epsilon)) return false;
    const TVector3 J = Vector3Scale(n, s / k);
    if (B) {
      if (!Sleeping && !Static) ApplyImpulse(rA, J);
      if (BMoves) B->ApplyImpulse(rB, Vector3Neg(J));
    } else {
      ApplyImpulse(rA, J);  // a static body loses it again when it integrates
    }

    if (Vector3Length(t) < Epsilon) continue;
    t = Vector3Normalize(t);
    const float vt = Vector3Dot(t, RelativeVelocity());
    if (!(vt <= -Epsilon)) continue;
    const float jt = -(vt * Friction);
    const bool BSlides = B && !B->Sleeping;
    float kt = AngularMass(*this, rA, t) + InverseMass;
    if (BSlides) kt = (kt + B->InverseMass) + AngularMass(*B, rB, t);
    if (!(kt >= Epsilon) || !std::isfinite(jt)) continue;
    const TVector3 Jt = Vector3Scale(t, jt / kt);
    if (!Sleeping) ApplyImpulse(rA, Jt);
    if (BSlides) B->ApplyImpulse(rB, Vector3Neg(Jt));
  }
  return Result;
}
