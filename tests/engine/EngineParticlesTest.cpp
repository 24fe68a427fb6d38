// Particles: the spawn limit and record reuse, ageing and death at the
// lifetime, motion against the closed form of the integration, interpolation
// and bounds, and the billboards written for a view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/EngineParticles.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

TEST(EngineParticles, SpawnStopsAtTheLimitAndReusesDeadRecords) {
  TEngineParticleSystem System(nullptr);
  TEngineParticle* Particles[EngineParticleSystemMaxParticles];
  for (int32_t i = 0; i < EngineParticleSystemMaxParticles; ++i) {
    Particles[i] = System.Spawn();
    ASSERT_NE(nullptr, Particles[i]) << i;
    Particles[i]->LifeTime = 10.0f;
  }
  EXPECT_EQ(EngineParticleSystemMaxParticles, System.LiveCount);
  EXPECT_EQ(nullptr, System.Spawn()) << "the 10,923rd";
  // One dies in the next step; its record comes back, zeroed.
  TEngineParticle* Dying = Particles[500];
  Dying->LifeTime = 0.1f;
  Dying->Velocity = {1, 2, 3};
  System.Update(0.25f);
  EXPECT_EQ(EngineParticleSystemMaxParticles - 1, System.LiveCount);
  EXPECT_EQ(Dying, System.Free.Last);
  TEngineParticle* Reused = System.Spawn();
  ASSERT_EQ(Dying, Reused);
  EXPECT_TRUE(Reused->Alive);
  EXPECT_EQ(0.0f, Reused->Velocity.Y);
  EXPECT_EQ(0.0f, Reused->Age);
  EXPECT_EQ(nullptr, System.Free.First);
  EXPECT_EQ(Reused, System.Live.Last) << "appended at the end of the live list";
  // Clear moves everything to the free list.
  System.Clear();
  EXPECT_EQ(0, System.LiveCount);
  EXPECT_EQ(nullptr, System.Live.First);
  EXPECT_NE(nullptr, System.Free.First);
}

TEST(EngineParticles, ColourAndSizeFollowTheAgeAndTheParticleDiesAtItsLifetime) {
  TEngineParticleSystem System(nullptr);
  TEngineParticle* Particle = System.Spawn();
  ASSERT_NE(nullptr, Particle);
  Particle->LifeTime = 2.0f;
  Particle->StartColor = {0, 1, 0, 1};
  Particle->EndColor = {1, 0, 0, 0};
  Particle->StartSize = 4.0f;
  Particle->EndSize = 0.0f;
  // The colour of each step follows the age before that step.
  const float Expected[] = {0.0f, 0.25f, 0.5f, 0.75f};
  for (int Step = 0; Step < 4; ++Step) {
    SCOPED_TRACE(Step);
    EXPECT_EQ(1, System.LiveCount);
    System.Update(0.5f);
    EXPECT_FLOAT_EQ(Expected[Step], Particle->Color.X);
    EXPECT_FLOAT_EQ(1.0f - Expected[Step], Particle->Color.Y);
    EXPECT_FLOAT_EQ(4.0f * (1.0f - Expected[Step]), Particle->Size);
  }
  EXPECT_EQ(0, System.LiveCount) << "freed at the end of the fourth step";
  EXPECT_EQ(Particle, System.Free.First);
  EXPECT_FALSE(Particle->Alive);
  // A lifetime of 0 never expires.
  TEngineParticle* Forever = System.Spawn();
  ASSERT_NE(nullptr, Forever);
  for (int Step = 0; Step < 100; ++Step) System.Update(1.0f);
  EXPECT_EQ(1, System.LiveCount);
  EXPECT_TRUE(Forever->Alive);
}

TEST(EngineParticles, MotionIsTheIntegratedVelocityAndAcceleration) {
  TEngineParticleSystem System(nullptr);
  System.Acceleration = {0, -2, 0};
  System.SecondAcceleration = {0.5f, 0, 0};
  TEngineParticle* Particle = System.Spawn();
  ASSERT_NE(nullptr, Particle);
  Particle->Position = {1, 2, 3};
  Particle->Velocity = {3, 4, -1};
  Particle->Acceleration = {0, 0, 1};
  const double dt = 1.0 / 60.0;
  const double a[3] = {0.5, -2, 1}, v0[3] = {3, 4, -1}, p0[3] = {1, 2, 3};
  for (int n = 1; n <= 120; ++n) {
    System.StorePreviousState();
    System.Update(float(dt));
    if (n % 30 != 0) continue;
    // Explicit Euler: p_n = p0 + n dt v0 + a dt^2 n (n - 1) / 2, v_n = v0 + n dt a.
    for (int Axis = 0; Axis < 3; ++Axis) {
      EXPECT_NEAR(p0[Axis] + n * dt * v0[Axis] + a[Axis] * dt * dt * n * (n - 1) / 2, Particle->Position[Axis], 2e-4)
          << "step " << n << " axis " << Axis;
      EXPECT_NEAR(v0[Axis] + n * dt * a[Axis], Particle->Velocity[Axis], 1e-4);
    }
  }
  // LastPosition is where the last step started.
  EXPECT_TRUE(Vector3Equal(Particle->PreviousPosition, Particle->LastPosition));
}

TEST(EngineParticles, InterpolationAndBounds) {
  TEngineParticleSystem System(nullptr);
  System.Interpolate(0.5f);
  EXPECT_TRUE(Vector3Equal(System.Bounds.Min, Vector3Origin)) << "no particle: collapsed at the origin";
  EXPECT_TRUE(Vector3Equal(System.Bounds.Max, Vector3Origin));
  TEngineParticle* a = System.Spawn();
  TEngineParticle* b = System.Spawn();
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  a->Position = {0, 0, 0};
  a->Velocity = {10, 0, 0};
  a->StartSize = a->EndSize = 1.0f;
  b->Position = {-5, 3, 0};
  b->StartSize = b->EndSize = 2.0f;
  System.Update(1.0f);  // sizes take their value
  System.StorePreviousState();
  System.Update(1.0f);  // a moves from 10 to 20
  System.Interpolate(0.0f);
  EXPECT_EQ(10.0f, a->InterpolatedPosition.X);
  System.Interpolate(1.0f);
  EXPECT_EQ(20.0f, a->InterpolatedPosition.X);
  System.Interpolate(0.25f);
  EXPECT_FLOAT_EQ(12.5f, a->InterpolatedPosition.X);
  // Each particle counts with its full size around its position.
  EXPECT_FLOAT_EQ(-7.0f, System.Bounds.Min.X);
  EXPECT_FLOAT_EQ(13.5f, System.Bounds.Max.X);
  EXPECT_FLOAT_EQ(5.0f, System.Bounds.Max.Y);
  EXPECT_FLOAT_EQ(-2.0f, System.Bounds.Min.Z);
}

TEST(EngineParticles, CoreBufferHoldsEveryQuadsIndices) {
  TTestGraphicsService Service;
  TEngineParticleCore Core(nullptr);
  const TEngineVertexBufferObject& Buffer = *Core.VertexBufferObject;
  EXPECT_EQ(43688, Buffer.VertexCount);
  EXPECT_EQ(65532, Buffer.IndexCount);
  EXPECT_TRUE(Buffer.DynamicVertices);
  EXPECT_FALSE(Buffer.DynamicIndices);
  const uint16_t Last[6] = {43684, 43685, 43686, 43686, 43687, 43684};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Last[i], Buffer.Indices[size_t(65526 + i)]);
}

// The billboard of a particle seen through a turned camera: in view space
// its corners sit at +-h around the particle on the view's X and Y axes, all
// at the particle's depth, with their texture corners and clamped colour.
TEST(EngineParticles, BillboardsFaceTheView) {
  TTestGraphicsService Service;
  TEngineParticleCore Core(nullptr);
  TEngineParticleSystem System(nullptr);
  const struct {
    TVector3 Position;
    float Size;
    TVector4 Color;
    uint8_t Bytes[4];
  } Cases[] = {
      {{3, 1, -7}, 2.0f, {1.2f, -0.1f, 0.5f, 1.0f}, {255, 0, 128, 255}},
      {{-4, 0.5f, 2}, 0.5f, {0.25f, 0.75f, 2.5f / 255.0f, 0.0f}, {64, 191, 2, 0}},
  };
  for (const auto& Case : Cases) {
    TEngineParticle* Particle = System.Spawn();
    ASSERT_NE(nullptr, Particle);
    Particle->InterpolatedPosition = Case.Position;
    Particle->InterpolatedSize = Case.Size;
    Particle->InterpolatedColor = Case.Color;
  }
  const TMatrix4x4 View = Matrix4x4LookAt({10, 6, 4}, {0, 0, -3}, Vector3YAxis);
  TEngineVertexBufferObject& Buffer = *Core.VertexBufferObject;
  TEngineParticleCore::FillBillboards(System, Buffer, View);
  EXPECT_EQ(8, Buffer.VertexCount);
  EXPECT_EQ(12, Buffer.IndexCount);
  const float Corner[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  const float TexCoord[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  for (int p = 0; p < 2; ++p) {
    const TVector3 Center = Vector3TransformMatrix4x4(Cases[p].Position, View);
    const float h = Cases[p].Size * 0.5f;
    for (int v = 0; v < 4; ++v) {
      SCOPED_TRACE(p * 4 + v);
      const TEngineVertex& Vertex = Buffer.Vertices[size_t(p * 4 + v)];
      const TVector3 InView = Vector3TransformMatrix4x4(Vertex.Position, View);
      EXPECT_NEAR(Center.X + Corner[v][0] * h, InView.X, 1e-4f);
      EXPECT_NEAR(Center.Y + Corner[v][1] * h, InView.Y, 1e-4f);
      EXPECT_NEAR(Center.Z, InView.Z, 1e-4f);
      EXPECT_EQ(TexCoord[v][0], Vertex.TexCoord.X);
      EXPECT_EQ(TexCoord[v][1], Vertex.TexCoord.Y);
      for (int c = 0; c < 4; ++c) EXPECT_EQ(Cases[p].Bytes[c], Vertex.Color[c]) << c;
      EXPECT_EQ(0, Vertex.TangentSpace[0]);
      EXPECT_EQ(0, Vertex.LightMapTexCoord[1]);
    }
  }
  // A system without live particles yields no quads.
  System.Clear();
  TEngineParticleCore::FillBillboards(System, Buffer, View);
  EXPECT_EQ(0, Buffer.VertexCount);
  EXPECT_EQ(0, Buffer.IndexCount);
}

// Several systems filled at once lie one after another in the buffer, each
// as it would be filled alone at the buffer's start, and the counts cover
// them all; systems that do not fit together leave the buffer and their
// runs as they were.
TEST(EngineParticles, BillboardsOfSeveralSystemsLieOneAfterAnother) {
  TTestGraphicsService Service;
  TEngineParticleCore Core(nullptr);
  TEngineVertexBufferObject& Buffer = *Core.VertexBufferObject;
  const TMatrix4x4 View = Matrix4x4LookAt({10, 6, 4}, {0, 0, -3}, Vector3YAxis);
  TEngineParticleSystem Systems[3] = {TEngineParticleSystem(nullptr), TEngineParticleSystem(nullptr),
                                      TEngineParticleSystem(nullptr)};
  // Two particles, none, three.
  const int32_t Live[3] = {2, 0, 3};
  for (int32_t s = 0; s < 3; ++s)
    for (int32_t p = 0; p < Live[s]; ++p) {
      TEngineParticle* Particle = Systems[s].Spawn();
      Particle->InterpolatedPosition = {float(s) - 1.0f, float(p), -2.0f * float(s)};
      Particle->InterpolatedSize = 0.5f + float(p);
      Particle->InterpolatedColor = {0.25f * float(s), 0.5f, 1.0f, 0.75f};
    }
  // What each system gives alone.
  std::vector<TEngineVertex> Alone[3];
  for (int32_t s = 0; s < 3; ++s) {
    TEngineParticleCore::FillBillboards(Systems[s], Buffer, View);
    Alone[s].assign(Buffer.Vertices.begin(), Buffer.Vertices.begin() + Buffer.VertexCount);
  }
  TEngineParticleBillboardRun Runs[3] = {{&Systems[2], -1, -1}, {&Systems[1], -1, -1}, {&Systems[0], -1, -1}};
  ASSERT_TRUE(TEngineParticleCore::FillBillboardsOfSystems(Runs, 3, Buffer, View));
  EXPECT_EQ(20, Buffer.VertexCount);
  EXPECT_EQ(30, Buffer.IndexCount);
  const int32_t WantFirst[3] = {0, 3, 3}, WantQuads[3] = {3, 0, 2};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(&Systems[2 - i], Runs[i].System);
    EXPECT_EQ(WantFirst[i], Runs[i].FirstQuad);
    EXPECT_EQ(WantQuads[i], Runs[i].QuadCount);
    const std::vector<TEngineVertex>& Want = Alone[2 - i];
    ASSERT_EQ(size_t(WantQuads[i]) * 4, Want.size());
    for (size_t v = 0; v < Want.size(); ++v)
      EXPECT_EQ(0, std::memcmp(&Want[v], &Buffer.Vertices[size_t(Runs[i].FirstQuad) * 4 + v], sizeof(TEngineVertex)))
          << v;
  }

  // Together beyond the room (10,922 quads): nothing is written.
  TEngineParticleSystem Large[2] = {TEngineParticleSystem(nullptr), TEngineParticleSystem(nullptr)};
  for (TEngineParticleSystem& System : Large)
    for (int32_t p = 0; p < 6000; ++p) System.Spawn()->InterpolatedSize = 1.0f;
  const std::vector<TEngineVertex> Before(Buffer.Vertices.begin(), Buffer.Vertices.begin() + 20);
  TEngineParticleBillboardRun Both[2] = {{&Large[0], -1, -1}, {&Large[1], -1, -1}};
  EXPECT_FALSE(TEngineParticleCore::FillBillboardsOfSystems(Both, 2, Buffer, View));
  EXPECT_EQ(20, Buffer.VertexCount);
  EXPECT_EQ(30, Buffer.IndexCount);
  EXPECT_EQ(0, std::memcmp(Before.data(), Buffer.Vertices.data(), Before.size() * sizeof(TEngineVertex)));
  EXPECT_EQ(-1, Both[0].QuadCount);
  // Each alone fits.
  EXPECT_TRUE(TEngineParticleCore::FillBillboardsOfSystems(Both, 1, Buffer, View));
  EXPECT_EQ(0, Both[0].FirstQuad);
  EXPECT_EQ(6000, Both[0].QuadCount);
}

}  // namespace
