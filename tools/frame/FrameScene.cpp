/*
 * Builds a rendering scene on the moon track in an SDL OpenGL window: ship models on the grid and
 * at chosen path points, each with an exhaust particle system run ahead so that the plumes already
 * trail. Named cameras are placed from the spawn planes and the path network. Render draws into
 * the back buffer and ReadFrame reads it back as top-down RGBA. The constructor installs its own
 * Graphics and Assets services in place of the global ones, and the destructor puts the saved ones
 * back. Free functions read, write and box-downscale such images through libpng.
 */
#include "tools/frame/FrameScene.h"

#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/EngineCore.h"
#include "engine/EngineModel.h"
#include "engine/EngineParticles.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineTrackMap.h"
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"

namespace {

// One 60 Hz tick, used for each exhaust update.
constexpr float Step = 1.0f / 60.0f;
// Where the exhaust leaves the ship, in model space (behind the nozzles).
constexpr TVector3 Nozzles[2] = {{-0.3f, -0.125f, 2.875f}, {0.3f, -0.125f, 2.875f}};
// Ships float this far above the ground (model bottom to road).
constexpr float HoverHeight = 0.55f;
// Collision masks of the track: ground, walls and ceiling.
constexpr uint32_t GroundMask = 1, WallMask = 2, CeilingMask = 4;

// A small deterministic generator for the exhaust's jitter.
struct TJitter {
  uint32_t State;
  // A linear congruential step. The top 24 bits divided by 2^23 give 0..2, minus 1 gives [-1, 1);
  // for example, State >> 8 equal to 2^23 gives 0.
  float Next() {  // -1 .. 1
    State = State * 1664525u + 1013904223u;
    return float(State >> 8) / float(1u << 23) - 1.0f;
  }
};

// Instance tints: the player's white racer and the rivals' liveries.
constexpr TVector4 Tints[] = {{1, 1, 1, 1},         {1.0f, 0.55f, 0.5f, 1}, {0.55f, 0.75f, 1.0f, 1},
                              {0.7f, 1.0f, 0.6f, 1}, {1.0f, 0.9f, 0.45f, 1}, {0.85f, 0.6f, 1.0f, 1}};

// The basis is the normalised Up as Y, the forward direction with its Up part removed and then
// negated as Z (the model's +Z points backwards), and X = Y x Z. The axes fill elements 0..10 and
// the position elements 12..14.
TMatrix4x4 ShipTransform(const TVector3& Position, const TVector3& Up, const TVector3& Forward) {
  const TVector3 Y = Vector3Normalize(Up);
  TVector3 Z = Vector3Neg(Vector3Sub(Forward, Vector3Scale(Y, Vector3Dot(Forward, Y))));
  Z = Vector3Normalize(Z);
  const TVector3 X = Vector3Cross(Y, Z);
  return {{X.X, X.Y, X.Z, 0, Y.X, Y.Y, Y.Z, 0, Z.X, Z.Y, Z.Z, 0, Position.X, Position.Y, Position.Z, 1}};
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

TFrameScene::TFrameScene(int32_t Width, int32_t Height, const std::string& AssetsFolder)
    : Width(Width), Height(Height) {
  // Each SDL failure throws with SDL's own message.
  if (SDL_Init(SDL_INIT_VIDEO) != 0) throw Exception(std::string("SDL: ") + SDL_GetError());
  OpenGLBindingStartup();
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // The window is double-buffered and sized to the frame, so Render draws into the back buffer
  // that ReadFrame reads.
  Window = SDL_CreateWindow("frame", 0, 0, Width, Height, SDL_WINDOW_OPENGL);
  if (!Window) throw Exception(std::string("SDL window: ") + SDL_GetError());
  Context = SDL_GL_CreateContext(Window);
  if (!Context) throw Exception(std::string("SDL GL context: ") + SDL_GetError());
  if (!LoadGLVersionForConfiguration(0x300)) throw Exception("OpenGL 3.0 is needed");
  // The global service pointers are saved here and restored by the destructor. Until then the
  // engine works with the services owned by this scene.
  SavedGraphics = Graphics;
  SavedAssets = Assets;
  GraphicsService = std::make_unique<TGraphics>();
  Graphics = GraphicsService.get();
  AssetsService = std::make_unique<TSDLAssets>(AssetsFolder);
  Assets = AssetsService.get();

  Engine = std::make_unique<TEngine>();
  std::unique_ptr<TStream> Track = Assets->GetAssetStream("moon_track.trk");
  if (!Track) throw Exception("moon_track.trk not found in " + AssetsFolder);
  // The stream's unique_ptr gives up ownership here; the scene never deletes the stream.
  Engine->LoadTrackMap(Track.release(), true);
  if (!Engine->Models->Load("ship2")) throw Exception("ship2.mdl not found in " + AssetsFolder);
  PlaceShips();
  // The ship's materials were made after the track's Prepare: prepare again,
  // as the race does once its ships exist.
  Engine->Renderer->Prepare();
  Engine->Upload();
  Resize(Width, Height);
  // Run last, because it reads the transforms of the ships that PlaceShips created.
  RunExhausts();
}

// Particle systems and ships are deleted first. Then the particle material use taken in PlaceShips
// is given back and the engine is released. Then the globals are restored and the services freed,
// and finally the context and window go.
TFrameScene::~TFrameScene() {
  for (TEngineParticleSystem* System : Exhausts) delete System;
  for (TEngineModelInstance* Ship : Ships) delete Ship;
  if (TEngineMaterial* Particle = Engine ? Engine->Materials->Find("particle_engine") : nullptr) Particle->DecUseCount();
  Engine.reset();
  Assets = SavedAssets;
  AssetsService.reset();
  GraphicsService.reset();
  Graphics = SavedGraphics;
  if (Context) SDL_GL_DeleteContext(Context);
  if (Window) SDL_DestroyWindow(Window);
}

bool TFrameScene::AddShip(const TVector3& Position, const TVector3& Forward) {
  TEngineModel* Model = Engine->Models->Load("ship2");
  TEngineTrackMapRayCastHit Hit;
  Hit.Distance = 40.0f;
  // The ray starts 3 units above the point and reaches 40 units down onto the ground. With no hit
  // or no model, no ship is added and false is returned.
  if (!Model || !Engine->TrackMap->RayCast(Vector3Add(Position, {0, 3, 0}), {0, -1, 0}, Hit, GroundMask, false, nullptr))
    return false;
  TVector3 Up = Vector3Normalize(Hit.Normal);
  // Ground steeper than 60 degrees (normal Y below 0.5) is ignored and world up is used instead.
  if (Up.Y < 0.5f) Up = Vector3YAxis;
  // The model's lowest point sits HoverHeight above the road; with BoundingBox.Min.Y at -0.4, the
  // origin goes 0.95 along Up from the hit point.
  const TVector3 Place = Vector3Add(Hit.Point, Vector3Scale(Up, HoverHeight - Model->BoundingBox.Min.Y));
  TEngineModelInstance* Ship = Model->CreateInstance();
  Ship->Transform = Ship->PreviousTransform = ShipTransform(Place, Up, Forward);
  // The six tints repeat in the order ships are added: the seventh ship is white again.
  Ship->Color = Ship->PreviousColor = Tints[Ships.size() % (sizeof(Tints) / sizeof(Tints[0]))];
  // Both transforms are equal, so the interpolation factor makes no difference.
  Ship->Interpolate(1.0);
  Ships.push_back(Ship);
  // Exhausts[i] belongs to Ships[i]; RunExhausts and the destructor depend on the two lists
  // staying parallel.
  auto* Exhaust = new TEngineParticleSystem(Engine.get());
  Exhaust->Material = Engine->Materials->Find("particle_engine");
  Exhausts.push_back(Exhaust);
  return true;
}

void TFrameScene::PlaceShips() {
  // Takes one use of the exhaust material for the scene's lifetime; the destructor gives it back.
  if (TEngineMaterial* Particle = Engine->Materials->Find("particle_engine")) {
    Particle->IncUseCount();
    Particle->Prepare();
  }
  for (const TEngineTrackMapSpawnPlane& Spawn : Engine->TrackMap->SpawnPlanes)
    AddShip(Spawn.Position, Spawn.Plane.Normal);
  TVector3 Position, Forward;
  // The mid-lap and tunnel ships stand 10 units ahead of the path point, the same point that those
  // cameras' chase views aim at.
  if (PathAt(0.5f, Position, Forward)) AddShip(Vector3Add(Position, Vector3Scale(Forward, 10.0f)), Forward);
  if (TunnelPlace(Position, Forward)) AddShip(Vector3Add(Position, Vector3Scale(Forward, 10.0f)), Forward);
}

void TFrameScene::RunExhausts() {
  // The fixed seed makes the plumes, and so the golden frames, repeat exactly.
  TJitter Jitter{12345u};
  // 60 ticks, one simulated second, with one particle per nozzle per ship on each tick.
  for (int32_t Frame = 0; Frame < 60; ++Frame) {
    for (size_t i = 0; i < Ships.size(); ++i) {
      const TMatrix4x4& M = Ships[i]->InterpolatedTransform;
      // Elements 8..10 hold the model's Z axis, which ShipTransform set opposite to forward, so
      // Back points out of the tail.
      const TVector3 Back = Vector3Normalize({M[8], M[9], M[10]});
      TEngineParticleSystem& System = *Exhausts[i];
      System.StorePreviousState();
      for (const TVector3& Nozzle : Nozzles) {
        for (int32_t k = 0; k < 1; ++k) {
          TEngineParticle* p = System.Spawn();
          // Spawn returns null when no particle is free, and this nozzle then adds nothing on that
          // tick.
          if (!p) break;
          p->Position = Vector3TransformMatrix4x4(Nozzle, M);
          p->Position = Vector3Add(p->Position, {Jitter.Next() * 0.04f, Jitter.Next() * 0.04f, Jitter.Next() * 0.04f});
          p->PreviousPosition = p->Position;
          // Speeds are 8 to 10 units per second backwards, with a small spread in world X and Y.
          p->Velocity = Vector3Add(Vector3Scale(Back, 9.0f + Jitter.Next()), {Jitter.Next() * 0.25f, Jitter.Next() * 0.25f, 0});
          p->StartColor = {1.0f, 0.58f, 0.25f, 0.5f};
          p->EndColor = {0.3f, 0.4f, 1.0f, 0.0f};
          p->StartSize = 0.36f;
          p->EndSize = 0.95f;
          // Lifetimes are 0.22..0.30 s, so after the warm-up only the last few ticks' particles
          // remain.
          p->LifeTime = 0.26f + Jitter.Next() * 0.04f;
        }
      }
      System.Update(Step);
      System.Interpolate(1.0f);
    }
  }
}

// ---------------------------------------------------------------------------
// Cameras

bool TFrameScene::PathAt(float Fraction, TVector3& Position, TVector3& Forward) const {
  // The lap fraction of each path point is kept in Position.W.
  const auto& Points = Engine->TrackMap->TrackPathNetworkPoints;
  int32_t Best = -1;
  // The starting limit of 2 lets any fraction in 0..1 find the nearest point that has a successor.
  float BestDistance = 2.0f;
  for (size_t i = 0; i < Points.size(); ++i) {
    const float d = std::fabs(Points[i].Position.W - Fraction);
    if (d < BestDistance && !Points[i].Successors.empty()) {
      BestDistance = d;
      Best = int32_t(i);
    }
  }
  if (Best < 0) return false;
  const auto& Point = Points[size_t(Best)];
  // The forward direction points towards the first successor; an index outside the list gives
  // false.
  const int32_t Next = Point.Successors[0];
  if (Next < 0 || size_t(Next) >= Points.size()) return false;
  Position = Vector3FromVector4(Point.Position);
  Forward = Vector3Normalize(Vector3Sub(Vector3FromVector4(Points[size_t(Next)].Position), Position));
  // The path is a racing line, near a wall in the bends.
  Position = FrameRoadMiddle(*Engine->TrackMap, Position, Forward);
  return true;
}

// Moves Position sideways to halfway between the walls. The ground normal and Along give Right. If
// the ground or either wall is missed, Position comes back unchanged.
TVector3 FrameRoadMiddle(TEngineTrackMap& Track, const TVector3& Position, const TVector3& Along) {
  TEngineTrackMapRayCastHit Ground, ToRight, ToLeft;
  Ground.Distance = 40.0f;
  if (!Track.RayCast(Vector3Add(Position, {0, 3, 0}), {0, -1, 0}, Ground, GroundMask, false, nullptr)) return Position;
  const TVector3 Right = Vector3Normalize(Vector3Cross(Along, Vector3Normalize(Ground.Normal)));
  ToRight.Distance = ToLeft.Distance = 100.0f;
  if (!Track.RayCast(Position, Right, ToRight, WallMask, true, nullptr) ||
      !Track.RayCast(Position, Vector3Neg(Right), ToLeft, WallMask, true, nullptr))
    return Position;
  // Example: a wall 2 to the right and 8 to the left give a shift of -3 along Right, leaving 5 on
  // each side.
  return Vector3Add(Position, Vector3Scale(Right, 0.5f * (ToRight.Distance - ToLeft.Distance)));
}

bool TFrameScene::TunnelPlace(TVector3& Position, TVector3& Forward) const {
  TEngineTrackMap& Track = *Engine->TrackMap;
  const auto& Points = Track.TrackPathNetworkPoints;
  std::vector<int32_t> Roofed;
  for (size_t i = 0; i < Points.size(); ++i) {
    TEngineTrackMapRayCastHit Hit;
    Hit.Distance = 30.0f;
    // A point counts as roofed if a ceiling lies within 30 units above a spot 1 unit over it.
    if (Track.RayCast(Vector3Add(Vector3FromVector4(Points[i].Position), {0, 1, 0}), {0, 1, 0}, Hit, CeilingMask, true,
                      nullptr))
      Roofed.push_back(int32_t(i));
  }
  if (Roofed.empty()) return false;
  // The middle of the roofed stretch, by lap fraction.
  std::sort(Roofed.begin(), Roofed.end(),
            [&](int32_t a, int32_t b) { return Points[size_t(a)].Position.W < Points[size_t(b)].Position.W; });
  // Sorting by lap fraction and taking the middle entry picks the median roofed point; PathAt then
  // finds the path point nearest that fraction.
  return PathAt(Points[size_t(Roofed[Roofed.size() / 2])].Position.W, Position, Forward);
}

TFrameCamera TFrameScene::ChaseCamera(const TVector3& Position, const TVector3& Forward, float Back, float Up) {
  TFrameCamera Camera;
  // The eye is Back units behind along Forward and Up units higher in world Y, and it looks at a
  // point 12 ahead and 1 up.
  Camera.Eye = Vector3Add(Vector3Sub(Position, Vector3Scale(Forward, Back)), {0, Up, 0});
  Camera.Target = Vector3Add(Vector3Add(Position, Vector3Scale(Forward, 12.0f)), {0, 1.0f, 0});
  return Camera;
}

const std::vector<std::string>& TFrameScene::CameraNames() {
  // The golden images are written in this order.
  static const std::vector<std::string> Names = {"grid", "midlap", "tunnel"};
  return Names;
}

bool TFrameScene::NamedCamera(const std::string& Name, TFrameCamera& Camera) const {
  TVector3 Position, Forward;
  if (Name == "grid") {
    const auto& Spawns = Engine->TrackMap->SpawnPlanes;
    if (Spawns.empty()) return false;
    TVector3 Center{0, 0, 0}, Direction{0, 0, 0};
    for (const auto& Spawn : Spawns) {
      Center = Vector3Add(Center, Spawn.Position);
      Direction = Vector3Add(Direction, Spawn.Plane.Normal);
    }
    // The average of the spawn positions and of their normals; the direction is flattened to the
    // horizontal.
    Center = Vector3Scale(Center, 1.0f / float(Spawns.size()));
    Direction = Vector3Normalize({Direction.X, 0, Direction.Z});
    float Reach = 0;
    // Reach is how far the rearmost spawn lies behind the centre. The eye stands 14 beyond it and
    // 6 up; for a rearmost spawn 5 behind, that is 19 behind the centre.
    for (const auto& Spawn : Spawns) Reach = std::max(Reach, -Vector3Dot(Vector3Sub(Spawn.Position, Center), Direction));
    Camera.Eye = Vector3Add(Vector3Sub(Center, Vector3Scale(Direction, Reach + 14.0f)), {0, 6.0f, 0});
    Camera.Target = Vector3Add(Center, Vector3Scale(Direction, 12.0f));
    Camera.FieldOfView = 70.0f;
    return true;
  }
  if (Name == "midlap" && PathAt(0.5f, Position, Forward)) {
    Camera = ChaseCamera(Vector3Add(Position, Vector3Scale(Forward, 10.0f)), Forward, 8.5f, 3.0f);
    return true;
  }
  if (Name == "tunnel" && TunnelPlace(Position, Forward)) {
    Camera = ChaseCamera(Vector3Add(Position, Vector3Scale(Forward, 10.0f)), Forward, 8.5f, 3.0f);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Frames

void TFrameScene::Render(const TFrameCamera& Camera) {
  // Each call rebuilds the draw list from the ships and exhausts, so any camera can be rendered in
  // any order.
  TEngineRenderer& Renderer = *Engine->Renderer;
  Renderer.ResetFrame();
  for (TEngineModelInstance* Ship : Ships) Renderer.AddModelInstance(Ship);
  for (TEngineParticleSystem* Exhaust : Exhausts) Renderer.AddParticleSystem(Exhaust);
  Renderer.CameraMatrix = Matrix4x4LookAt(Camera.Eye, Camera.Target, Vector3YAxis);
  Renderer.FieldOfView = Camera.FieldOfView;
  Renderer.WorldColor = {1, 1, 1, 1};
  // Draws over the whole Width x Height viewport of the default framebuffer.
  Engine->Render(0, 0, Width, Height);
}

TFrameImage TFrameScene::ReadFrame() const {
  TFrameImage Image;
  Image.Width = Width;
  Image.Height = Height;
  Image.Pixels.resize(size_t(Width) * size_t(Height) * 4);
  std::vector<uint8_t> Rows(Image.Pixels.size());
  // Reads the back buffer that Render drew into. A pack alignment of 1 keeps the rows packed for
  // any width.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, Rows.data());
  const size_t Stride = size_t(Width) * 4;
  // OpenGL returns the bottom row first; copying the rows in reverse puts the top row first, as
  // the PNG needs.
  for (int32_t y = 0; y < Height; ++y) std::memcpy(Image.At(0, y), &Rows[size_t(Height - 1 - y) * Stride], Stride);
  return Image;
}

// Width and Height must equal the size of level 0, since glGetTexImage writes the whole level into
// Rows.
TFrameImage TFrameScene::ReadTarget(uint32_t Texture, int32_t Width, int32_t Height) {
  TFrameImage Image;
  Image.Width = Width;
  Image.Height = Height;
  Image.Pixels.resize(size_t(Width) * size_t(Height) * 4);
  std::vector<uint8_t> Rows(Image.Pixels.size());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, Texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, Rows.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const size_t Stride = size_t(Width) * 4;
  for (int32_t y = 0; y < Height; ++y) std::memcpy(Image.At(0, y), &Rows[size_t(Height - 1 - y) * Stride], Stride);
  return Image;
}

void TFrameScene::ReloadGraphics() {
  Graphics->UnloadAll();
  Graphics->UploadAll();
}

// Later renders and ReadFrame use the new size.
void TFrameScene::Resize(int32_t NewWidth, int32_t NewHeight) {
  Width = NewWidth;
  Height = NewHeight;
  SDL_SetWindowSize(Window, Width, Height);
  Engine->Renderer->Width = Width;
  Engine->Renderer->Height = Height;
}

// ---------------------------------------------------------------------------
// Images

void WriteFramePNG(const std::string& Path, const TFrameImage& Image) {
  png_image Info;
  std::memset(&Info, 0, sizeof Info);
  Info.version = PNG_IMAGE_VERSION;
  Info.width = png_uint_32(Image.Width);
  Info.height = png_uint_32(Image.Height);
  Info.format = PNG_FORMAT_RGBA;
  // Rows are packed top row first, as ReadFrame produces them.
  if (!png_image_write_to_file(&Info, Path.c_str(), 0, Image.Pixels.data(), 0, nullptr))
    throw Exception("Cannot write " + Path + ": " + Info.message);
}

TFrameImage ReadFramePNG(const std::string& Path) {
  png_image Info;
  std::memset(&Info, 0, sizeof Info);
  Info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&Info, Path.c_str())) throw Exception("Cannot read " + Path + ": " + Info.message);
  // Set after the header is read so libpng converts any stored format to 8-bit RGBA;
  // PNG_IMAGE_SIZE below depends on it.
  Info.format = PNG_FORMAT_RGBA;
  TFrameImage Image;
  Image.Width = int32_t(Info.width);
  Image.Height = int32_t(Info.height);
  Image.Pixels.resize(PNG_IMAGE_SIZE(Info));
  if (!png_image_finish_read(&Info, nullptr, Image.Pixels.data(), 0, nullptr)) {
    png_image_free(&Info);
    throw Exception("Cannot decode " + Path + ": " + Info.message);
  }
  return Image;
}

TFrameImage DownscaleFrame(const TFrameImage& Image, int32_t Factor) {
  TFrameImage Small;
  // Integer division drops leftover edge pixels: 643 wide with Factor 4 gives 160.
  Small.Width = Image.Width / Factor;
  Small.Height = Image.Height / Factor;
  Small.Pixels.resize(size_t(Small.Width) * size_t(Small.Height) * 4);
  for (int32_t y = 0; y < Small.Height; ++y)
    for (int32_t x = 0; x < Small.Width; ++x)
      for (int32_t c = 0; c < 4; ++c) {
        int32_t Sum = 0;
        for (int32_t dy = 0; dy < Factor; ++dy)
          for (int32_t dx = 0; dx < Factor; ++dx) Sum += Image.At(x * Factor + dx, y * Factor + dy)[c];
        // Box average with rounding: with Factor 4 the 16 values get 8 added before dividing by
        // 16. Factor must be positive.
        Small.At(x, y)[c] = uint8_t((Sum + Factor * Factor / 2) / (Factor * Factor));
      }
  return Small;
}
