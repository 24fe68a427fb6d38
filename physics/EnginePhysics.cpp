/*
 * Advances a rigid-body world by one step: the registered bodies sit in an array, pairs of
 * candidate objects come from one of three broad phases, and each body collects its own contacts.
 * Step runs two detection passes. A velocity solve comes between them, and gravity, forces, a
 * penetration solve and integration come after. Before each pass the bodies are re-sorted so that
 * higher ones come first. DetectCollisions builds Pairs at the start-of-step poses and at the
 * predicted poses, then puts every body back. SleepTest reads the contacts left by the first pass.
 */
#include "physics/EnginePhysics.h"

#include <cassert>
#include <cmath>

#include "framework/SortUtils.h"

int32_t CompareRigidBodiesByHeight(const TEnginePhysicsRigidBody* A, const TEnginePhysicsRigidBody* B) {
  if (A->Position.Y > B->Position.Y) return -1;
  if (A->Position.Y < B->Position.Y) return 1;
  return 0;
}

// Pairs starts with room for 1,024 pairs and TraversalStack with room for 32 node indices. Both
// only grow. The collector made here is the world's own and serves PushOutOfGeometry.
TEnginePhysics::TEnginePhysics(TEngine* Engine) : TraversalStack(32), Engine(Engine), Pairs(1024) {
  CollisionDetection = std::make_unique<TEnginePhysicsCollisionDetection>(this, nullptr, false);
  StaticTree = std::make_unique<TEnginePhysicsDynamicAABBTree>(this);
  DynamicTree = std::make_unique<TEnginePhysicsDynamicAABBTree>(this);
  SweepAndPrune = std::make_unique<TEnginePhysicsSweepAndPrune>(this);
}

TEnginePhysics::~TEnginePhysics() {
  // Objects and bodies unregister in their destructors: they must all be
  // gone before the world.
  assert(FirstObject == nullptr && RigidBodyCount == 0);
  CollisionDetection.reset();
  SweepAndPrune.reset();
  StaticTree.reset();
  DynamicTree.reset();
}

// ---------------------------------------------------------------------------
// Registration

void TEnginePhysics::AddRigidBody(TEnginePhysicsRigidBody* Body) {
  ++RigidBodyCount;
  if (RigidBodyCount > RigidBodyCapacity) {
    // Rounds up to a multiple of 256 only when the count passes the capacity: the first body gives
    // (1+256)/256*256 = 256, and the 257th gives 513/256*256 = 512.
    RigidBodyCapacity = ((RigidBodyCount + 256) / 256) * 256;
    RigidBodies.resize(RigidBodyCapacity);
  }
  RigidBodies[RigidBodyCount - 1] = Body;
}

void TEnginePhysics::RemoveRigidBody(TEnginePhysicsRigidBody* Body) {
  int32_t Index = 0;
  while (Index < RigidBodyCount && RigidBodies[Index] != Body) ++Index;
  if (Index == RigidBodyCount) return;
  // Shifts the tail down instead of moving the last body into the gap, so the remaining bodies
  // keep their order.
  for (; Index + 1 < RigidBodyCount; ++Index) RigidBodies[Index] = RigidBodies[Index + 1];
  RigidBodies[--RigidBodyCount] = nullptr;
  // The smallest multiple of 256 above the count.
  const int32_t Capacity = (RigidBodyCount / 256 + 1) * 256;
  // Capacity can shrink as well as grow: removing the 300th body leaves 299 and keeps 512, and
  // removing the last body leaves 256.
  if (Capacity != RigidBodyCapacity) {
    RigidBodyCapacity = Capacity;
    RigidBodies.resize(Capacity);
  }
}

// ---------------------------------------------------------------------------
// Set-up and queries

void TEnginePhysics::Prepare() {
  // Only the tree broad phase needs leaves and a rebuild.
  if (BroadPhase != pbpAABBTrees) return;
  for (TEnginePhysicsObject* Obj = FirstObject; Obj; Obj = Obj->Next) Obj->UpdateProxy();
  StaticTree->Rebuild();
  DynamicTree->Rebuild();
}

bool TEnginePhysics::PushOutOfGeometry(TVector3& Point, float Radius) {
  TEnginePhysicsCollisionDetection& Query = *CollisionDetection;
  // Clears earlier contacts so that only this sphere's contacts are averaged.
  Query.ContactCount = 0;
  Query.QuerySphere(Point, Radius);
  if (Query.ContactCount == 0) return false;
  TVector3 Sum{};
  for (int32_t i = 0; i < Query.ContactCount; ++i) {
    const TEnginePhysicsContact& c = *Query.Contacts[i];
    Sum = Vector3Add(Sum, Vector3Scale(c.Normal, c.Depth));
  }
  // With contacts of normal (0,1,0) at depth 0.2 and (1,0,0) at depth 0.4, the sum is (0.4,0.2,0)
  // and the point moves by (0.2,0.1,0).
  Point = Vector3Add(Point, Vector3Scale(Sum, 1.0f / static_cast<float>(Query.ContactCount)));
  return true;
}

// ---------------------------------------------------------------------------
// Pairs

void TEnginePhysics::AddPair(TEnginePhysicsObject* A, TEnginePhysicsObject* B) {
  if (!AABBIntersect(A->WorldAABB, B->WorldAABB)) return;
  for (int32_t i = 0; i < PairCount; ++i) {
    const TEnginePhysicsPair& p = Pairs[i];
    // (A,B) and (B,A) count as one pair. The order found first is kept, and it decides whose body
    // collects the contacts.
    if ((p.A == A && p.B == B) || (p.A == B && p.B == A)) return;
  }
  // Grows to twice the needed size, so a full array of 1,024 becomes 2,050.
  if (PairCount + 1 > static_cast<int32_t>(Pairs.size())) Pairs.resize(2 * static_cast<size_t>(PairCount + 1));
  Pairs[PairCount++] = {A, B};
}

void TEnginePhysics::QueryTreePairs(TEnginePhysicsObject* A, TEnginePhysicsDynamicAABBTree& Tree) {
  Tree.Query(A->WorldAABB, 1e-12f, [this, A](TEnginePhysicsObject* Leaf) {
    if (Leaf != A) AddPair(A, Leaf);
  });
}

void TEnginePhysics::FindPairs() {
  for (int32_t i = 0; i < RigidBodyCount; ++i) {
    TEnginePhysicsObject* Obj = RigidBodies[i]->Object;
    if (BroadPhase == pbpAABBTrees) {
      QueryTreePairs(Obj, *StaticTree);
      QueryTreePairs(Obj, *DynamicTree);
    } else if (BroadPhase == pbpSweepAndPrune && SweepAndPruneAxisMode != 4) {
      for (int32_t k = Obj->OverlapsFirst; k >= 0; k = Obj->OverlapPool[k].Next)
        AddPair(Obj, Obj->OverlapPool[k].Other);
    } else {
      // Tests each body's object against every object in the list.
      for (TEnginePhysicsObject* Other = FirstObject; Other; Other = Other->Next)
        if (Other != Obj) AddPair(Obj, Other);
    }
  }
}

void TEnginePhysics::SyncStaticObjects() {
  for (TEnginePhysicsObject* Obj = FirstObject; Obj; Obj = Obj->Next) {
    if (!Obj->Changed) continue;
    // Only objects without a body, or with a sleeping or static body, copy their pose to the
    // previous one and clear Changed. Awake dynamic bodies keep Changed set.
    if (Obj->Body && !Obj->Body->Sleeping && !Obj->Body->Static) continue;
    Obj->PreviousPosition = Obj->Position;
    Obj->PreviousTransform = Obj->Transform;
    Obj->PreviousInverseTransform = Obj->InverseTransform;
    Obj->Changed = false;
  }
}

// ---------------------------------------------------------------------------
// Step

void TEnginePhysics::SortBodiesByHeight() {
  // Uses the comparator, so the largest Y comes first.
  if (RigidBodyCount > 1) IntroSortPointers(RigidBodies.data(), 0, RigidBodyCount - 1, CompareRigidBodiesByHeight);
}

void TEnginePhysics::DetectCollisions(double DeltaTimeD) {
  const float dt = static_cast<float>(DeltaTimeD);
  PairCount = 0;
  FindPairs();  // at the start-of-step poses
  for (int32_t i = 0; i < RigidBodyCount; ++i) {
    // SaveState has to come before Predict, or RestoreState at the end would not return the body
    // to its start-of-step pose.
    RigidBodies[i]->SaveState();
    RigidBodies[i]->CollisionDetection->ContactCount = 0;
  }
  for (int32_t i = 0; i < RigidBodyCount; ++i)
    if (!RigidBodies[i]->Sleeping) RigidBodies[i]->Predict(dt);
  // Pairs found at both poses stay single because AddPair drops duplicates.
  FindPairs();  // appended: at the predicted poses

  const int32_t Count = PairCount;
  for (int32_t i = 0; i < Count; ++i) {
    const TEnginePhysicsPair Pair = Pairs[i];
    TEnginePhysicsObject* A = Pair.A;
    TEnginePhysicsObject* B = Pair.B;
    // Contacts go only to a responding body's object, against a collidable object.
    if (!A->Body || !A->Responds || !B->Collidable) continue;
    TEnginePhysicsCollisionDetection& Collector = *A->Body->CollisionDetection;
    // Marks where this pair's contacts begin, so the callbacks see only them.
    const int32_t First = Collector.ContactCount;
    if (!Collector.CollidePair(A, B)) continue;
    if (A->Body->OnCollision) A->Body->OnCollision(A->Body);
    if (A->OnContact)
      for (int32_t k = First; k < Collector.ContactCount; ++k) A->OnContact(A, Collector.Contacts[k]);
    if (B->OnContact)
      for (int32_t k = First; k < Collector.ContactCount; ++k) B->OnContact(B, Collector.Contacts[k]);
  }
  for (int32_t i = 0; i < RigidBodyCount; ++i) RigidBodies[i]->CollisionDetection->SortContacts();
  // Back to the start-of-step poses; the objects keep their predicted,
  // swept boxes until the bodies next move.
  for (int32_t i = 0; i < RigidBodyCount; ++i) RigidBodies[i]->RestoreState();
}

void TEnginePhysics::SleepTest(double DeltaTimeD) {
  for (int32_t i = 0; i < RigidBodyCount; ++i) {
    TEnginePhysicsRigidBody& Body = *RigidBodies[i];
    const TEnginePhysicsCollisionDetection& Contacts = *Body.CollisionDetection;
    auto Wake = [&Body]() {
      Body.Sleeping = false;
      Body.SleepTimer = 0.0f;
    };
    // A body without contacts, or one not allowed to sleep, is woken and its timer reset.
    if (!Body.MaySleep || Contacts.ContactCount == 0) {
      Wake();
      continue;
    }
    auto SquaredLength = [](const TVector3& v) {
      const double x = v.X, y = v.Y, z = v.Z;
      return static_cast<float>(x * x + y * y + z * z);
    };
    // Compares squared speeds, so the linear limit of 0.01 means a speed under 0.1.
    if (SquaredLength(Body.LinearVelocity) >= SleepLinearThreshold ||
        SquaredLength(Body.AngularVelocity) >= SleepAngularThreshold) {
      Wake();
      continue;
    }
    Body.SleepTimer = static_cast<float>(static_cast<double>(Body.SleepTimer) + DeltaTimeD);
    if (Body.SleepTimer > SleepTime) {
      // Once the timer passes SleepTime, the body sleeps only if TouchedCount matches the last
      // step's count. Any other count wakes it and restarts the wait.
      if (Contacts.TouchedCount == Body.LastTouchCount) {
        Body.Sleeping = true;
        Body.LinearVelocity = Vector3Origin;
        Body.AngularVelocity = Vector3Origin;
      } else {
        Wake();
      }
    }
    // Reached only by bodies that passed the velocity checks. Woken-early bodies keep their older
    // count.
    Body.LastTouchCount = Contacts.TouchedCount;
  }
}

void TEnginePhysics::Step(double DeltaTimeD) {
  // A step of no (or no finite) length has no velocities to integrate and
  // would divide by zero in the impulse and penetration terms.
  if (!(DeltaTimeD > 0.0) || !std::isfinite(DeltaTimeD)) return;
  DeltaTime = DeltaTimeD;
  InverseDeltaTime = 1.0 / DeltaTimeD;
  const float dt = static_cast<float>(DeltaTimeD);

  for (int32_t i = 0; i < RigidBodyCount; ++i)
    if (RigidBodies[i]->OnPreStep) RigidBodies[i]->OnPreStep(RigidBodies[i], DeltaTimeD);

  SortBodiesByHeight();
  if (BroadPhase == pbpSweepAndPrune) SweepAndPrune->Update();
  SyncStaticObjects();
  DetectCollisions(DeltaTimeD);
  // Every body takes part in the velocity pass. SleepTest later decides which bodies sleep again.
  for (int32_t i = 0; i < RigidBodyCount; ++i) RigidBodies[i]->Sleeping = false;

  // Velocity pass: until a sweep applies no impulse.
  for (int32_t Iteration = 0; Iteration < CollisionIterations; ++Iteration) {
    bool Resting = true;
    for (int32_t i = 0; i < RigidBodyCount; ++i)
      if (!RigidBodies[i]->SolveContacts(dt, 0)) Resting = false;
    if (Resting) break;
  }

  SortBodiesByHeight();
  if (BroadPhase == pbpSweepAndPrune) SweepAndPrune->Update();
  SyncStaticObjects();
  SleepTest(DeltaTimeD);
  // SleepTest has just read the first pass's contacts, and this pass replaces them for the
  // penetration solve.
  DetectCollisions(DeltaTimeD);
  for (int32_t i = 0; i < RigidBodyCount; ++i) {
    RigidBodies[i]->ApplyGravity(dt);
    RigidBodies[i]->ApplyForces(dt);
  }

  // Penetration pass.
  for (int32_t Iteration = 0; Iteration < ContactIterations; ++Iteration) {
    bool Resting = true;
    for (int32_t i = 0; i < RigidBodyCount; ++i)
      if (!RigidBodies[i]->SolveContacts(dt, 1)) Resting = false;
    if (Resting) break;
  }

  for (int32_t i = 0; i < RigidBodyCount; ++i) {
    TEnginePhysicsRigidBody& Body = *RigidBodies[i];
    // Sleeping bodies stay in place, but they are still damped and have their forces cleared.
    if (!Body.Sleeping) Body.Integrate(dt);
    Body.ApplyDamping(dt);
    Body.Force = Vector3Origin;
    Body.Torque = Vector3Origin;
  }

  Time += DeltaTimeD;
  for (TEnginePhysicsObject* Obj = FirstObject; Obj; Obj = Obj->Next)
    Obj->Time = static_cast<float>(static_cast<double>(Obj->Time) + DeltaTimeD);
  for (int32_t i = 0; i < RigidBodyCount; ++i)
    if (RigidBodies[i]->OnPostStep) RigidBodies[i]->OnPostStep(RigidBodies[i], DeltaTimeD);
}
