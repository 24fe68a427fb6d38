/*
 * Simulates particles and turns them into camera-facing quads in a shared vertex buffer. Each
 * particle system keeps its records on two intrusive lists, Live and Free. Spawn and Update move
 * records between them, so a dead record is reused instead of freed. Per frame, Update advances
 * the live particles, then StorePreviousState and Interpolate produce the drawn state and its
 * bounds. The fill functions then write that drawn state as four vertices per particle over index
 * data built once by the core.
 */
#include "engine/EngineParticles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Lists

TEngineParticles::~TEngineParticles() {
  // Deletes every record still linked, so whichever list a record sits on owns it at destruction.
  TEngineParticle* Particle = First;
  while (Particle) {
    TEngineParticle* Next = Particle->Next;
    delete Particle;
    Particle = Next;
  }
}

void TEngineParticles::Append(TEngineParticle* Particle) {
  Particle->Previous = Last;
  Particle->Next = nullptr;
  if (Last)
    Last->Next = Particle;
  else
    First = Particle;
  Last = Particle;
}

void TEngineParticles::Remove(TEngineParticle* Particle) {
  if (Particle->Previous)
    Particle->Previous->Next = Particle->Next;
  else
    First = Particle->Next;
  if (Particle->Next)
    Particle->Next->Previous = Particle->Previous;
  else
    Last = Particle->Previous;
}

// ---------------------------------------------------------------------------
// Systems

TEngineParticleSystem::TEngineParticleSystem(TEngine* Engine) : Engine(Engine) {}

TEngineParticleSystem::~TEngineParticleSystem() = default;

TEngineParticle* TEngineParticleSystem::Spawn() {
  if (LiveCount >= EngineParticleSystemMaxParticles) return nullptr;
  TEngineParticle* Particle = Free.Last;
  if (Particle)
    Free.Remove(Particle);
  else
    Particle = new TEngineParticle;
  // Zeroing must come before Append, since it also clears Previous and Next; Alive has to be set
  // after it for the same reason.
  std::memset(static_cast<void*>(Particle), 0, sizeof *Particle);
  Live.Append(Particle);
  Particle->Alive = true;
  ++LiveCount;
  return Particle;
}

void TEngineParticleSystem::Update(float DeltaTime) {
  const TVector3 Shared = Vector3Add(Acceleration, SecondAcceleration);
  TEngineParticle* Particle = Live.First;
  while (Particle) {
    // Saved first, because moving a dead record to Free rewrites its Next to null and would end
    // the walk.
    TEngineParticle* Next = Particle->Next;
    Particle->LastPosition = Particle->Position;
    Particle->Position = Vector3Add(Particle->Position, Vector3Scale(Particle->Velocity, DeltaTime));
    Particle->Velocity =
        Vector3Add(Particle->Velocity, Vector3Scale(Vector3Add(Particle->Acceleration, Shared), DeltaTime));
    // t uses the age from before this step: with LifeTime 2, Age 1.5 and DeltaTime 0.5, the colour
    // is drawn at t = 0.75, then Age reaches 2.0 and the particle dies in this same call.
    const float t = Particle->LifeTime > 0.0f ? Particle->Age / Particle->LifeTime : 0.0f;
    Particle->Color = Vector4Lerp(Particle->StartColor, Particle->EndColor, t);
    Particle->Size = FloatLerp(Particle->StartSize, Particle->EndSize, t);
    Particle->Age += DeltaTime;
    if (Particle->LifeTime > 0.0f && Particle->Age >= Particle->LifeTime) Particle->Alive = false;
    // Also catches a particle whose Alive the caller cleared, whatever its lifetime.
    if (!Particle->Alive) {
      --LiveCount;
      Live.Remove(Particle);
      Free.Append(Particle);
    }
    Particle = Next;
  }
}

void TEngineParticleSystem::StorePreviousState() {
  for (TEngineParticle* Particle = Live.First; Particle; Particle = Particle->Next) {
    Particle->PreviousPosition = Particle->Position;
    Particle->PreviousColor = Particle->Color;
    Particle->PreviousSize = Particle->Size;
  }
}

void TEngineParticleSystem::Interpolate(float Alpha) {
  for (TEngineParticle* Particle = Live.First; Particle; Particle = Particle->Next) {
    Particle->InterpolatedPosition = Vector3Lerp(Particle->PreviousPosition, Particle->Position, Alpha);
    Particle->InterpolatedColor = Vector4Lerp(Particle->PreviousColor, Particle->Color, Alpha);
    Particle->InterpolatedSize = FloatLerp(Particle->PreviousSize, Particle->Size, Alpha);
  }
  // Bounds are rebuilt from the interpolated values just written, so they match what is drawn this
  // frame.
  UpdateBounds();
}

void TEngineParticleSystem::UpdateBounds() {
  Bounds = {Vector3Origin, Vector3Origin};
  bool First = true;
  for (const TEngineParticle* Particle = Live.First; Particle; Particle = Particle->Next) {
    const float s = Particle->InterpolatedSize;
    // The box reaches the full InterpolatedSize each way from the centre, while a billboard
    // reaches half of it.
    const TAABB Box{Vector3Sub(Particle->InterpolatedPosition, {s, s, s}),
                    Vector3Add(Particle->InterpolatedPosition, {s, s, s})};
    Bounds = First ? Box : AABBCombine(Bounds, Box);
    First = false;
  }
}

void TEngineParticleSystem::Clear() {
  // Records stay allocated on Free for later Spawn calls; none is deleted.
  while (TEngineParticle* Particle = Live.First) {
    Live.Remove(Particle);
    Free.Append(Particle);
    --LiveCount;
  }
}

// ---------------------------------------------------------------------------
// The shared billboard buffer

namespace {

constexpr int32_t CoreVertexCapacity = 65536;
// 10922 quads take 65532 indices and 43688 vertices, so the 65536-vertex buffer holds every quad's
// corners.
constexpr int32_t CoreIndexCapacity = EngineParticleSystemMaxParticles * 6;

// c * 255 rounded to the nearest integer (ties to even) and limited to
// 0..255; NaN gives 0.
uint8_t ColorByte(float c) {
  const float v = std::nearbyint(c * 255.0f);
  // For example, 0.5 gives 127.5, which rounds to 128; a NaN fails both comparisons and yields 0.
  return v >= 255.0f ? 255 : v > 0.0f ? static_cast<uint8_t>(v) : 0;
}

}  // namespace

TEngineParticleCore::TEngineParticleCore(TEngine* Engine)
    : Engine(Engine),
      VertexBufferObject(
          std::make_unique<TEngineVertexBufferObject>(Engine, true, false, CoreVertexCapacity, CoreIndexCapacity)) {
  const TEngineVertex Zero{};
  for (int32_t q = 0; q < EngineParticleSystemMaxParticles; ++q) {
    for (int32_t v = 0; v < 4; ++v) VertexBufferObject->AddVertex(Zero);
    // Quad q's indices point only at its own four vertices, so one quad's write never touches
    // another's vertices.
    for (const int32_t Corner : {0, 1, 2, 2, 3, 0}) VertexBufferObject->AddIndex(q * 4 + Corner);
  }
  VertexBufferObject->Finish();
}

TEngineParticleCore::~TEngineParticleCore() = default;

void TEngineParticleCore::Upload() { VertexBufferObject->Upload(); }

void TEngineParticleCore::Unload() { VertexBufferObject->Unload(); }

namespace {

// Writes System's live particles as billboards from quad FirstQuad on, at
// most Room quads; the number written.
int32_t WriteBillboards(const TEngineParticleSystem& System, TEngineVertexBufferObject& Buffer,
                        const TMatrix4x4& ViewMatrix, size_t FirstQuad, size_t Room) {
  // Elements 0, 4 and 8 and elements 1, 5 and 9 are the camera's right and up axes, taken as rows
  // 0 and 1 of the rotation part.
  const TVector3 R{ViewMatrix[0], ViewMatrix[4], ViewMatrix[8]};
  const TVector3 U{ViewMatrix[1], ViewMatrix[5], ViewMatrix[9]};
  const TVector3 RightPlusUp = Vector3Add(R, U), UpMinusRight = Vector3Sub(U, R);
  int32_t n = 0;
  // Stops at Room even if more particles live, so the return value can be smaller than LiveCount.
  for (const TEngineParticle* Particle = System.Live.First; Particle && size_t(n) < Room; Particle = Particle->Next, ++n) {
    const float h = Particle->InterpolatedSize * 0.5f;
    const TVector3& P = Particle->InterpolatedPosition;
    const TVector4& c = Particle->InterpolatedColor;
    // Colour is filled once and shared by all four corners; only position and texture coordinate
    // change per corner.
    TEngineVertex Vertex{};
    Vertex.Color[0] = ColorByte(c.X);
    Vertex.Color[1] = ColorByte(c.Y);
    Vertex.Color[2] = ColorByte(c.Z);
    Vertex.Color[3] = ColorByte(c.W);
    TEngineVertex* Quad = &Buffer.Vertices[(FirstQuad + size_t(n)) * 4];
    // The corners run bottom-left (0,0), top-left (0,1), top-right (1,1), bottom-right (1,0),
    // matching the triangles (0,1,2) and (2,3,0).
    Vertex.Position = Vector3Sub(P, Vector3Scale(RightPlusUp, h));
    Vertex.TexCoord = {0, 0};
    Quad[0] = Vertex;
    Vertex.Position = Vector3Add(P, Vector3Scale(UpMinusRight, h));
    Vertex.TexCoord = {0, 1};
    Quad[1] = Vertex;
    Vertex.Position = Vector3Add(P, Vector3Scale(RightPlusUp, h));
    Vertex.TexCoord = {1, 1};
    Quad[2] = Vertex;
    Vertex.Position = Vector3Sub(P, Vector3Scale(UpMinusRight, h));
    Vertex.TexCoord = {1, 0};
    Quad[3] = Vertex;
  }
  return n;
}

// Room in the buffer: four vertices and six indices per quad.
size_t QuadRoom(const TEngineVertexBufferObject& Buffer) {
  // For the core's buffer, 65536 / 4 = 16384 and 65532 / 6 = 10922, so the index array sets the
  // limit.
  return std::min(Buffer.Vertices.size() / 4, Buffer.Indices.size() / 6);
}

}  // namespace

void TEngineParticleCore::FillBillboards(const TEngineParticleSystem& System, TEngineVertexBufferObject& Buffer,
                                         const TMatrix4x4& ViewMatrix) {
  // Always starts at quad 0, so it overwrites whatever an earlier fill put there.
  const int32_t n = WriteBillboards(System, Buffer, ViewMatrix, 0, QuadRoom(Buffer));
  Buffer.VertexCount = n * 4;
  Buffer.IndexCount = n * 6;
  Buffer.UpdateDynamicData();
}

bool TEngineParticleCore::FillBillboardsOfSystems(TEngineParticleBillboardRun* Runs, int32_t Count,
                                                  TEngineVertexBufferObject& Buffer, const TMatrix4x4& ViewMatrix) {
  const size_t Room = QuadRoom(Buffer);
  size_t Total = 0;
  for (int32_t i = 0; i < Count; ++i) {
    // Negative counts add nothing. With a room of 10922, systems of 6000 and 5000 reach 11000 and
    // fail before any vertex or run is touched.
    Total += size_t(std::max(Runs[i].System->LiveCount, 0));
    if (Total > Room) return false;
  }
  size_t Next = 0;
  for (int32_t i = 0; i < Count; ++i) {
    TEngineParticleBillboardRun& Run = Runs[i];
    Run.FirstQuad = int32_t(Next);
    // Room - Next tells each system how many quads are still free after the runs before it.
    Run.QuadCount = WriteBillboards(*Run.System, Buffer, ViewMatrix, Next, Room - Next);
    Next += size_t(Run.QuadCount);
  }
  Buffer.VertexCount = int32_t(Next) * 4;
  Buffer.IndexCount = int32_t(Next) * 6;
  Buffer.UpdateDynamicData();
  return true;
}
