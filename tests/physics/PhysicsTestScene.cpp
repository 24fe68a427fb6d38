/*
 * Builds the fixtures the physics tests share: matrix helpers, box and ground mesh objects, a
 * scene that owns a world with its objects and bodies, ready-made ship scenes driven by pre-step
 * hooks, a loader for the built track, and a hash and text dump of body state. Each scene builder
 * adds its objects and ships through the scene, then installs the hooks, which keep any per-ship
 * counter in a shared pointer. It calls Prepare last, so every object is placed before the first
 * step. TBuiltTrack makes its own service the global Graphics while the track lives, and puts the
 * old one back on failure and in its destructor.
 */
#include "tests/physics/PhysicsTestScene.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "engine/EngineTrackMap.h"
#include "framework/BrixStream.h"

// Column-major layout: elements 12 to 14 hold the translation column, the same slots
// RotationMatrix fills.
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
  // R is row-major, so element (Row, Column) goes to m[4 * Column + Row]. For example, R[1][0],
  // the y part of the rotated x axis, lands in m[1].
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
  // AddMesh returns the new mesh's index. The box is built into that mesh before Finish is called.
  TEnginePhysicsObject::BuildBoxMesh(*Obj->Meshes[Obj->AddMesh()], Min, Max);
  Obj->Finish();
  return Obj;
}

std::unique_ptr<TEnginePhysicsObject> MakeGroundObject(TEnginePhysics* World, float HalfSize, float Y, int32_t Cells) {
  // Uses mesh for both the mass and the collision shape, unlike MakeBoxObject's default box mass
  // shape.
  auto Obj = std::make_unique<TEnginePhysicsObject>(World, pskMesh, pskMesh);
  TEnginePhysicsObjectMesh& Mesh = *Obj->Meshes[Obj->AddMesh()];
  // With HalfSize 200 and 16 cells, each quad is 25 units across and the grid spans -200 to 200.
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

// This is the same order as reverse member declaration, written out so that reordering the members
// cannot change it.
TPhysicsTestScene::~TPhysicsTestScene() {
  Bodies.clear();
  Objects.clear();
  World.reset();
}

// The pointer stays valid while the scene lives, because the vector moves only the unique_ptrs
// when it grows, never the objects.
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
  // The box is centred on the object's origin, 1.8 by 0.7 by 3.6 units for half extents 0.9, 0.35,
  // 1.8.
  const TVector3 h = ShipHalfExtents;
  TEnginePhysicsObject* Obj = AddObject(MakeBoxObject(World.get(), {-h.X, -h.Y, -h.Z}, h));
  Obj->Transform = Transform;
  // Transform and inverse are both set before AddBody, so the body is created from an object that
  // is already placed.
  Obj->InverseTransform = Matrix4x4InverseOrCopy(Transform);
  TEnginePhysicsRigidBody* Body = AddBody(Obj, 1.0f, 0.0f, 0.25f);
  // The race's ship settings: its own gravity, speed and spin caps, damping.
  Body->Gravity = {0.0f, -ShipGravity, 0.0f};
  Body->MaximumLinearSpeed = 400.0f;
  Body->MaximumAngularSpeed = 3.14159274f;
  Body->LinearDamping = 0.75f;
  Body->AngularDamping = 0.75f;
  return Body;
}

void TPhysicsTestScene::Step(int32_t Count, double DeltaTime) {
  // A Count of zero or less takes no step.
  for (int32_t i = 0; i < Count; ++i) World->Step(DeltaTime);
}

void BuildShipGridScene(TPhysicsTestScene& Scene) {
  Scene.AddObject(MakeGroundObject(Scene.World.get(), 200.0f, 0.0f, 16));
  for (int32_t i = 0; i < 8; ++i) {
    // Two rows of four: i % 4 gives x of -6, -2, 2 or 6, and i / 4 gives z of 0 or 6. Each ship
    // starts 0.05 higher than the one before, so ship 5 starts at (-2, 0.75, 6).
    const float x = -6.0f + 4.0f * static_cast<float>(i % 4);
    const float z = 6.0f * static_cast<float>(i / 4);
    TEnginePhysicsRigidBody* Body = Scene.AddShip(TranslationMatrix(x, 0.5f + 0.05f * static_cast<float>(i), z));
    // A hover spring over the flat ground, forward thrust (the body's -Z) and
    // a slow weave, all from the body's own state and the step count:
    // nothing outside the simulation.
    auto Steps = std::make_shared<int32_t>(0);
    const float Phase = 0.7f * static_cast<float>(i);
    Body->OnPreStep = [Steps, Phase](TEnginePhysicsRigidBody* b, double) {
      const float Height = b->Position.Y;
      // Above 3 units there is no hover force. Below that, ShipGravity cancels the body's own
      // gravity, a spring pulls toward height 1, and the 8 term damps vertical speed. At height
      // 0.5 and at rest, the push is 49.05 + 30 upward.
      if (Height < 3.0f)
        b->AddForce({0.0f, TPhysicsTestScene::ShipGravity + 60.0f * (1.0f - Height) - 8.0f * b->LinearVelocity.Y, 0.0f},
                    pfmAcceleration);
      // Orientation elements 6 to 8 are the body's third axis, its +Z; negated, they give forward.
      const TVector3 Forward = Vector3Neg({b->Orientation[6], b->Orientation[7], b->Orientation[8]});
      b->AddForce(Vector3Scale(Forward, 60.0f), pfmAcceleration);
      const float Turn = 0.6f * std::sin(0.01f * static_cast<float>(*Steps) + Phase);
      // The change is Turn about Y minus three quarters of the current spin, so old spin fades
      // each step while the sine of the step count, offset by Phase, sets the weave.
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
    // Even and odd ships alternate sides, two per layer, with layers 0.55 apart starting at 0.36
    // and z cycling over -0.4, 0, 0.4. Each ship is also turned 0.3 * i radians about a
    // near-vertical axis.
    const float x = (i % 2 == 0 ? -0.7f : 0.7f) + 0.03f * static_cast<float>(i);
    const float y = 0.36f + 0.55f * static_cast<float>(i / 2);
    const float z = 0.4f * static_cast<float>(i % 3) - 0.4f;
    Scene.AddShip(RotationMatrix(Vector3Normalize({0.1f, 1.0f, 0.05f * static_cast<float>(i)}),
                                     0.3f * static_cast<float>(i), {x, y, z}));
  }
  Scene.World->Prepare();
}

std::string BuiltAssetPath(const std::string& Name) {
  namespace fs = std::filesystem;
  std::vector<fs::path> Folders;
  if (const char* Binary = std::getenv("RACEGAME_BINARY_DIR")) Folders.push_back(fs::path(Binary) / "assets");
  // The error_code form does not throw. If the link cannot be read, Program is empty and the two
  // candidates become relative paths.
  std::error_code Error;
  const fs::path Program = fs::read_symlink("/proc/self/exe", Error).parent_path();
  Folders.push_back(Program / "assets");
  Folders.push_back(Program.parent_path() / "assets");
  for (const fs::path& Folder : Folders)
    if (fs::exists(Folder / Name)) return (Folder / Name).string();
  // When no candidate exists, the bare name is returned and is opened relative to the working
  // directory.
  return Name;
}

// Saved is taken from Graphics in the initialiser list, before the body replaces Graphics with
// this object's Service.
TBuiltTrack::TBuiltTrack() : Saved(Graphics) {
  Graphics = &Service;
  std::ifstream File(BuiltAssetPath("moon_track.trk"), std::ios::binary);
  if (!File) {
    // The global must be restored here, because the destructor does not run when a constructor
    // throws.
    Graphics = Saved;
    throw std::runtime_error("moon_track.trk is not in the build's assets");
  }
  // The extra parentheses keep this line from being parsed as a function declaration.
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  Track = std::make_unique<TEngineTrackMap>(nullptr);
  Track->LoadFromStream(new TMemoryStream(std::move(Bytes)), true);
}

TBuiltTrack::~TBuiltTrack() {
  // The track is freed while its own service is still the global Graphics, and only then is the
  // earlier one restored.
  Track.reset();
  Graphics = Saved;
}

TEnginePhysicsObject* AddTrackObject(TPhysicsTestScene& Scene, TEngineTrackMap& Map) {
  auto Track = std::make_unique<TEnginePhysicsObject>(Scene.World.get(), pskMesh, pskMesh);
  Track->AddTrackMap(&Map);
  Track->Finish();
  return Scene.AddObject(std::move(Track));
}

namespace {

TVector3 PathPoint(const TEngineTrackMap& Map, int32_t i) {
  const int32_t n = static_cast<int32_t>(Map.TrackPathNetworkPoints.size());
  // Wraps any index, negative ones too, onto the path: with 40 points, -1 gives 39 and 41 gives 1.
  return Vector3FromVector4(Map.TrackPathNetworkPoints[static_cast<size_t>(((i % n) + n) % n)].Position);
}

// A ship placed over path point i, shifted sideways by Side, facing the next
// point, released Lift above the path.
TMatrix4x4 OverPath(const TEngineTrackMap& Map, int32_t i, float Side, float Lift) {
  const TVector3 p = PathPoint(Map, i), q = PathPoint(Map, i + 1);
  TVector3 Forward = Vector3Sub(q, p);
  // Flattening before normalising keeps the ship level where the path climbs or falls.
  Forward.Y = 0.0f;
  Forward = Vector3Normalize(Forward);
  // Forward × up points to the ship's right. For Forward (0, 0, -1), Right is (1, 0, 0), so a
  // negative Side places the ship to the left.
  const TVector3 Right = Vector3Cross(Forward, {0.0f, 1.0f, 0.0f});
  const TVector3 Back = Vector3Neg(Forward);  // the body's +Z
  const TVector3 At = Vector3Add(Vector3Add(p, Vector3Scale(Right, Side)), {0.0f, Lift, 0.0f});
  // The columns are Right, world up and Back as the body's X, Y and Z axes, then the position.
  // They form a rotation because Forward is horizontal and of unit length.
  return {{Right.X, Right.Y, Right.Z, 0, 0, 1, 0, 0, Back.X, Back.Y, Back.Z, 0, At.X, At.Y, At.Z, 1}};
}

}  // namespace

void BuildTrackShipScene(TPhysicsTestScene& Scene, TEngineTrackMap& Map) {
  AddTrackObject(Scene, Map);
  TEngineTrackMap* Track = &Map;
  for (int32_t i = 0; i < 8; ++i) {
    // Ships start in pairs over path points 0, 2, 4 and 6, five units either side. Each aims first
    // at the point two beyond its start, and each has a top speed 5 higher than the one before.
    TEnginePhysicsRigidBody* Body = Scene.AddShip(OverPath(Map, 2 * (i / 2), i % 2 == 0 ? -5.0f : 5.0f, 0.5f));
    Body->MaximumLinearSpeed = 90.0f + 5.0f * static_cast<float>(i);
    auto Target = std::make_shared<int32_t>(2 * (i / 2) + 2);
    Body->OnPreStep = [Track, Target](TEnginePhysicsRigidBody* b, double) {
      // Hover: a spring toward 1.2 units over the ground below.
      TEngineTrackMapRayCastHit Hit;
      Hit.Distance = 4.0f;
      if (Track->RayCast(b->Position, {0.0f, -1.0f, 0.0f}, Hit, 1, false, nullptr))
        b->AddForce({0.0f, 80.0f * (1.2f - Hit.Distance) - 10.0f * b->LinearVelocity.Y + TPhysicsTestScene::ShipGravity,
                     0.0f},
                    pfmAcceleration);
      // Steering toward the path point ahead; a positive spin about Y turns
      // the ship right.
      TVector3 To = Vector3Sub(PathPoint(*Track, *Target), b->Position);
      To.Y = 0.0f;
      // The target advances one path point per step at most, and only once the ship is within 25
      // horizontal units of it.
      if (Vector3Length(To) < 25.0f) ++*Target;
      const TVector3 Forward = Vector3Neg({b->Orientation[6], 0.0f, b->Orientation[8]});
      // For Forward (0, 0, -1) and a target on the left at (-1, 0, 0), Left is +1. Steer is then
      // -2, a leftward spin; the clamp caps any spin request at 2.
      const float Left = Vector3Cross(Vector3Normalize(Forward), Vector3Normalize(To)).Y;
      const float Steer = -2.0f * FloatMax(-1.0f, FloatMin(1.0f, Left));
      b->AddAngularVelocity(Vector3Sub({0.0f, Steer, 0.0f}, Vector3Scale(b->AngularVelocity, 0.75f)),
                            pfmVelocityChange);
      b->AddForce(Vector3Scale(Vector3Normalize(Forward), 80.0f), pfmAcceleration);
    };
  }
  Scene.World->Prepare();
}

void BuildTrackPileScene(TPhysicsTestScene& Scene, TEngineTrackMap& Map) {
  AddTrackObject(Scene, Map);
  for (int32_t i = 0; i < 8; ++i) {
    const float Side = (i % 2 == 0 ? -0.7f : 0.7f) + 0.03f * static_cast<float>(i);
    // The layers stand on path point 3, the lowest starting 0.6 below it.
    TMatrix4x4 m = OverPath(Map, 3, Side, -0.6f + 0.55f * static_cast<float>(i / 2));
    m = Matrix4x4Multiply(RotationMatrix(Vector3Normalize({0.1f, 1.0f, 0.05f * static_cast<float>(i)}),
                                         0.3f * static_cast<float>(i)),
                          m);
    Scene.AddShip(m);
  }
  Scene.World->Prepare();
}

namespace {

void Mix(uint64_t& Hash, const void* Data, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Data);
  for (size_t i = 0; i < Size; ++i) {
    // Raw bytes are folded in, so any bit difference changes the hash, even between -0 and +0.
    Hash ^= p[i];
    Hash *= 1099511628211ull;
  }
}

}  // namespace

uint64_t HashBodyStates(const TPhysicsTestScene& Scene) {
  uint64_t Hash = 1469598103934665603ull;
  // Bodies are hashed in the order they were added to the scene, so two runs compare only when
  // built in the same order.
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
  // Nine significant digits are enough to tell any two floats apart in the failure text.
  Text.precision(9);
  for (const auto& Body : Scene.Bodies)
    Text << "body " << Body->ID << ": p (" << Body->Position.X << ", " << Body->Position.Y << ", "
         << Body->Position.Z << ") v (" << Body->LinearVelocity.X << ", " << Body->LinearVelocity.Y << ", "
         << Body->LinearVelocity.Z << ")\n";
  return Text.str();
}
