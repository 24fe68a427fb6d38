#pragma once
// Camera-facing billboard particles.
//
// A TEngineParticleSystem holds the live particles of one emitter (each ship
// owns one for its exhaust) and advances them in the game's fixed steps;
// dead records go to the system's free list and are reused by Spawn, so
// steady emission allocates nothing. The engine's one TEngineParticleCore
// owns a dynamic vertex buffer into which the renderer writes the billboards
// of the systems a view draws, all at once before the first of them is
// drawn (or of one system at a time, just before drawing it): the index
// array is filled once with 10,922 quads, only the vertices are re-sent.
//
// Units: positions in world units, velocities per second, times in seconds;
// a particle's Size is the full edge length of its billboard. Colours are
// RGBA in 0..1 (written to the vertices as bytes, rounded, clamped).
//
// Threads: a system is constructed with its ship on the loading thread (no
// GL); everything else, and the core's upload, unload and fill, runs on the
// main thread.
#include <cstdint>
#include <memory>

#include "engine/EngineVertexBufferObject.h"
#include "math/VectorMath.h"

class TEngine;
class TEngineMaterial;

// At most this many particles of one system are live: four vertices each
// must fit the 16-bit indices and six indices each the index array.
constexpr int32_t EngineParticleSystemMaxParticles = 10922;

struct TEngineParticle {
  TEngineParticle* Previous;
  TEngineParticle* Next;
  // Spawn sets it; Update moves the record to the free list once it is false.
  bool Alive;
  TVector3 LastPosition, Position, PreviousPosition, InterpolatedPosition, Velocity, Acceleration;
  TVector4 StartColor, EndColor, Color, PreviousColor, InterpolatedColor;
  float StartSize, EndSize, Size, PreviousSize, InterpolatedSize;
  // LifeTime 0 or less never expires.
  float Age, LifeTime;
};

// A doubly linked list of particle records; owns the records linked in it.
class TEngineParticles {
public:
  TEngineParticles() = default;
  ~TEngineParticles();
  TEngineParticles(const TEngineParticles&) = delete;
  TEngineParticles& operator=(const TEngineParticles&) = delete;

  void Append(TEngineParticle* Particle);
  // Unlinks the record (its own links stay as they were); the caller owns it.
  void Remove(TEngineParticle* Particle);

  TEngineParticle* First = nullptr;
  TEngineParticle* Last = nullptr;
};

class TEngineParticleSystem {
public:
  explicit TEngineParticleSystem(TEngine* Engine);
  ~TEngineParticleSystem();
  TEngineParticleSystem(const TEngineParticleSystem&) = delete;
  TEngineParticleSystem& operator=(const TEngineParticleSystem&) = delete;

  // A new live particle with every field zero (Alive set), or null at the
  // limit; the caller fills it. Reuses the last record of the free list.
  TEngineParticle* Spawn();
  // One simulation step of DeltaTime seconds (explicit Euler: the position
  // moves with the velocity from before the step). Colour and size follow
  // the age from before the step; particles reaching their lifetime die and
  // go to the free list.
  void Update(float DeltaTime);
  void StorePreviousState();
  // The drawn state Alpha of the way from the previous to the current step
  // (clamped to 0..1), then UpdateBounds.
  void Interpolate(float Alpha);
  // Bounds of the drawn billboards (each position +- its full size); the
  // origin point when no particle lives.
  void UpdateBounds();
  // Every live particle to the free list.
  void Clear();

  TEngine* Engine;
  TEngineParticles Live;
  TEngineParticles Free;
  TAABB Bounds{};
  // Drawn with it; not owned (the creator manages its use count); null
  // draws nothing.
  TEngineMaterial* Material = nullptr;
  // Added to every particle's own acceleration.
  TVector3 Acceleration{0, 0, 0};
  TVector3 SecondAcceleration{0, 0, 0};
  int32_t LiveCount = 0;
};

// Where one system's billboards lie in the particle buffer: from quad
// FirstQuad (its indices from 6 * FirstQuad) on, QuadCount quads.
struct TEngineParticleBillboardRun {
  const TEngineParticleSystem* System;
  int32_t FirstQuad;
  int32_t QuadCount;
};

class TEngineParticleCore {
public:
  explicit TEngineParticleCore(TEngine* Engine);
  ~TEngineParticleCore();
  TEngineParticleCore(const TEngineParticleCore&) = delete;
  TEngineParticleCore& operator=(const TEngineParticleCore&) = delete;

  void Upload();
  void Unload();

  // Writes the system's live particles as billboards facing the view of
  // ViewMatrix (its camera right and up axes are rows 0 and 1 of the
  // rotation part) into Buffer, sets its counts to 4 and 6 per particle and
  // re-sends the vertices. Particles beyond the buffer's room are left out.
  static void FillBillboards(const TEngineParticleSystem& System, TEngineVertexBufferObject& Buffer,
                             const TMatrix4x4& ViewMatrix);
  // The same for the systems of Count runs at once, one after another in
  // the runs' order: each run's FirstQuad and QuadCount are set to where its
  // system's billboards went, the buffer's counts cover them all, and the
  // vertices are re-sent once. When their live particles do not fit into the
  // buffer's room together, nothing is written (the runs neither) and the
  // result is false.
  static bool FillBillboardsOfSystems(TEngineParticleBillboardRun* Runs, int32_t Count,
                                      TEngineVertexBufferObject& Buffer, const TMatrix4x4& ViewMatrix);

  TEngine* Engine;
  // Dynamic vertices (65,536), static indices: quad q uses vertices 4q..4q+3
  // as the triangles (0, 1, 2) and (2, 3, 0).
  std::unique_ptr<TEngineVertexBufferObject> VertexBufferObject;
};
