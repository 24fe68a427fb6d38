#include "tests/physics/PhysicsTestScene.h"

#include <cmath>
#include <cstring>
#include <sstream>

TMatrix4x4 TranslationMatrix(float x, float y, float z) {
  TMatrix4x4 m = Matrix4x4Identity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

TMatrix4x4 RotationMatrix(const TVector3& Axis, float Angle, const TVector3& Translation) {
  // Rodrigues' formula, column-major: column j is the image of axis j.
  const double c = std::cos(Angle), s = std::sin(Angle), k = 1.0 - c;
  const double x = Axis.X, y = Axis.Y, z = Axis.Z;
  const double R[3][3] = {{c + x * x * k, x * y * k - z * s, x * z * k + y * s},
                          {y * x * k + z * s, c + y * y * k, y * z * k - x * s},
                          {z * x * k - y * s, z * y * k + x * s, c + z * z * k}};
  TMatrix4x4 m = Matrix4x4Identity;
  for (int32_t Column = 0; Column < 3; ++Column)
    for (int32_t Row = 0; Row < 3; ++Row) m[4 * Column + Row] = static_cast<float>(R[Row][Column]);
  m[12] = Translation.X;
  m[13] = Translation.Y;
  m[14] = Translation.Z;
  return m;
}

std::unique_ptr<TEnginePhysicsObject> MakeBoxObject(TEnginePhysics* World, const TVector3& Min, const TVector3& Max,
                                                    int32_t MassShape, int32_t CollisionShape) {
  auto Obj = std::make_unique<TEnginePhysicsObject>(World, MassShape, CollisionShape);
  TEnginePhysicsObject::BuildBoxMesh(*Obj->Meshes[Obj->AddMesh()], Min, Max);
  Obj->Finish();
  return Obj;
}

std::unique_ptr<TEnginePhysicsObject> MakeGroundObject(TEnginePhysics* World, float HalfSize, float Y, int32_t Cells) {
  auto Obj = std::make_unique<TEnginePhysicsObject>(World, pskMesh, pskMesh);
  TEnginePhysicsObjectMesh& Mesh = *Obj->Meshes[Obj->AddMesh()];
  const float Cell = 2.0f * HalfSize / static_cast<float>(Cells);
  for (int32_t i = 0; i < Cells; ++i)
    for (int32_t k = 0; k < Cells; ++k) {
      const float x0 = -HalfSize + Cell * static_cast<float>(i), x1 = x0 + Cell;
      const float z0 = -HalfSize + Cell * static_cast<float>(k), z1 = z0 + Cell;
      // Counter-clockwise seen from above: the face normals point up.
      Mesh.AddQuad({x0, Y, z0}, {x0, Y, z1}, {x1, Y, z1}, {x1, Y, z0});
    }
  Obj->Finish();
  return Obj;
}

TPhysicsTestScene::TPhysicsTestScene() : World(std::make_unique<TEnginePhysics>(nullptr)) {
  World->BroadPhase = pbpAABBTrees;
  World->MaximumAngularSpeed = 0.0f;
  World->Gravity = {0.0f, 0.0f, 0.0f};
}

TPhysicsTestScene::~TPhysicsTestScene() {
  Bodies.clear();
  Objects.clear();
  World.reset();
}

TEnginePhysicsObject* TPhysicsTestScene::AddObject(std::unique_ptr<TEnginePhysicsObject> Obj) {
  Objects.push_back(std::move(Obj));
  return Objects.back().get();
}

TEnginePhysicsRigidBody* TPhysicsTestScene::AddBody(TEnginePhysicsObject* Obj, float Mass, float Restitution,
                                                   float Friction) {
  Bodies.push_back(std::make_unique<TEnginePhysicsRigidBody>(World.get(), Obj, Mass, Restitution, Friction));
  return Bodies.back().get();
}

TEnginePhysicsRigidBody* TPhysicsTestScene::AddShip(const TMatrix4x4& Transform) {
  const TVector3 h = ShipHalfExtents;
  TEnginePhysicsObject* Obj = AddObject(MakeBoxObject(World.get(), {-h.X, -h.Y, -h.Z}, h));
  Obj->Transform = Transform;
  Obj->InverseTransform = Matrix4x4InverseOrCopy(Transform);
  TEnginePhysicsRigidBody* Body = AddBody(Obj, 1.0f, 0.0f, 0.25f);
  Body->Gravity = {0.0f, -9.84f * 2.0f, 0.0f};
  return Body;
}

void TPhysicsTestScene::Step(int32_t Count, double DeltaTime) {
  for (int32_t i = 0; i < Count; ++i) World->Step(DeltaTime);
}

void BuildShipGridScene(TPhysicsTestScene& Scene) {
  Scene.AddObject(MakeGroundObject(Scene.World.get(), 200.0f, 0.0f, 16));
  for (int32_t i = 0; i < 8; ++i) {
    const float x = -6.0f + 4.0f * static_cast<float>(i % 4);
    const float z = 6.0f * static_cast<float>(i / 4);
    TEnginePhysicsRigidBody* Body = Scene.AddShip(TranslationMatrix(x, 0.5f + 0.05f * static_cast<float>(i), z));
    Body->LinearDamping = 0.3f;
    Body->AngularDamping = 0.9f;
    Body->MaximumLinearSpeed = 120.0f;
    // A hover spring over the flat ground, forward thrust (the body's -Z) and
    // a slow weave, all from the body's own state and the step count:
    // nothing outside the simulation.
    auto Steps = std::make_shared<int32_t>(0);
    const float Phase = 0.7f * static_cast<float>(i);
    Body->OnPreStep = [Steps, Phase](TEnginePhysicsRigidBody* b, double) {
      const float Height = b->Position.Y;
      if (Height < 3.0f) b->AddForce({0.0f, 60.0f * (1.0f - Height) - 8.0f * b->LinearVelocity.Y, 0.0f}, pfmAcceleration);
      const TVector3 Forward = Vector3Neg({b->Orientation[6], b->Orientation[7], b->Orientation[8]});
      b->AddForce(Vector3Scale(Forward, 30.0f), pfmAcceleration);
      const float Turn = 0.6f * std::sin(0.01f * static_cast<float>(*Steps) + Phase);
      b->AddAngularVelocity(Vector3Sub({0.0f, Turn, 0.0f}, Vector3Scale(b->AngularVelocity, 0.75f)),
                            pfmVelocityChange);
      ++*Steps;
    };
  }
  Scene.World->Prepare();
}

void BuildShipPileScene(TPhysicsTestScene& Scene) {
  Scene.AddObject(MakeGroundObject(Scene.World.get(), 200.0f, 0.0f, 16));
  for (int32_t i = 0; i < 8; ++i) {
    const float x = (i % 2 == 0 ? -0.7f : 0.7f) + 0.03f * static_cast<float>(i);
    const float y = 0.36f + 0.55f * static_cast<float>(i / 2);
    const float z = 0.4f * static_cast<float>(i % 3) - 0.4f;
    TEnginePhysicsRigidBody* Body =
        Scene.AddShip(RotationMatrix(Vector3Normalize({0.1f, 1.0f, 0.05f * static_cast<float>(i)}),
                                     0.3f * static_cast<float>(i), {x, y, z}));
    Body->LinearDamping = 0.1f;
    Body->AngularDamping = 0.5f;
  }
  Scene.World->Prepare();
}

namespace {

void Mix(uint64_t& Hash, const void* Data, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Data);
  for (size_t i = 0; i < Size; ++i) {
    Hash ^= p[i];
    Hash *= 1099511628211ull;
  }
}

}  // namespace

uint64_t HashBodyStates(const TPhysicsTestScene& Scene) {
  uint64_t Hash = 1469598103934665603ull;
  for (const auto& Body : Scene.Bodies) {
    Mix(Hash, &Body->Position, sizeof(Body->Position));
    Mix(Hash, &Body->Orientation, sizeof(Body->Orientation));
    Mix(Hash, &Body->LinearVelocity, sizeof(Body->LinearVelocity));
    Mix(Hash, &Body->AngularVelocity, sizeof(Body->AngularVelocity));
  }
  return Hash;
}

std::string DescribeBodyStates(const TPhysicsTestScene& Scene) {
  std::ostringstream Text;
  Text.precision(9);
  for (const auto& Body : Scene.Bodies)
    Text << "body " << Body->ID << ": p (" << Body->Position.X << ", " << Body->Position.Y << ", "
         << Body->Position.Z << ") v (" << Body->LinearVelocity.X << ", " << Body->LinearVelocity.Y << ", "
         << Body->LinearVelocity.Z << ")\n";
  return Text.str();
}
