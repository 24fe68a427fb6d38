// The moon track's baked lighting, checked against the engine's own ray
// cast (an implementation independent of the builder's tracer): light-map
// texels hold the sun where a ray towards it is free and not where the
// track's walls, roofs or hills block it; the light grid carries the sun in
// the open and only the lamps' dimmer light inside the tunnel; the probes
// see the sun where it reaches them. And the renderer's probe lighting:
// found cells are remembered per instance, a failed search keeps the last
// lighting.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/EngineCore.h"
#include "engine/EngineLightGrid.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineSphericalHarmonics.h"
#include "engine/EngineTrackMap.h"
#include "framework/BrixStream.h"
#include "graphics/BrixImagePNG.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using TLoadedTrack = TLoadedMoonTrack;

class MoonTrackLighting : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Track = new TLoadedTrack(); }
  static void TearDownTestSuite() {
    delete Track;
    Track = nullptr;
  }
  static TEngineTrackMap& Map() { return *Track->Engine->TrackMap; }
  static TVector3 Sun() { return Vector3Normalize(Map().SunPosition); }
  // Whether the engine's ray cast finds nothing between P and the sky
  // towards the sun.
  static bool SunReaches(const TVector3& P) {
    TEngineTrackMapRayCastHit Hit;
    Hit.Distance = 4000.0f;
    return !Map().RayCast(P, Sun(), Hit, 0xFFFFFFFFu, true, nullptr);
  }
  static bool UnderCeiling(const TVector3& P) {
    TEngineTrackMapRayCastHit Hit;
    Hit.Distance = 25.0f;
    return Map().RayCast(P, {0, 1, 0}, Hit, 4u, true, nullptr);
  }
  static TEngineLightGridSample Grid(const TVector3& P) {
    const TEngineTrackMap& m = Map();
    return EngineSampleLightGrid(m.LightGridPoints[0].Bytes, int32_t(m.LightGridPoints.size()), m.LightGridSizeX,
                                 m.LightGridSizeY, m.LightGridSizeZ, m.LightGridSnappedOrigin,
                                 m.LightGridInverseCellSize, P);
  }
  static TLoadedTrack* Track;
};

TLoadedTrack* MoonTrackLighting::Track = nullptr;

struct TDecodedMap {
  TImageBuffer Pixels;
  int32_t Width = 0, Height = 0;
};

// Render triangles' centres: where the light map says sun and shadow, the
// ray cast agrees.
TEST_F(MoonTrackLighting, LightMapAlphaIsWhereTheSunReaches) {
  const TEngineTrackMap& m = Map();
  std::vector<TDecodedMap> Maps(m.LightMaps.size());
  for (size_t i = 0; i < Maps.size(); ++i) {
    TMemoryStream& Stream = *m.LightMaps[i].LightMapStream;
    std::vector<uint8_t> Bytes(size_t(Stream.GetSize()));
    Stream.SetPosition(0);
    Stream.Read(Bytes.data(), int64_t(Bytes.size()));
    ASSERT_TRUE(LoadPNGImage(Bytes.data(), uint32_t(Bytes.size()), Maps[i].Pixels, Maps[i].Width, Maps[i].Height, false));
  }
  int32_t Agree = 0, Disagree = 0, Lit = 0, Shadowed = 0;
  for (const TEngineTrackMapAABBTreeNode& Node : m.AABBTreeNodes)
    for (const auto& MaterialPart : Node.MaterialParts)
      for (const auto& LightMapPart : MaterialPart.LightMapParts) {
        if (LightMapPart.LightMapIndex < 0) continue;
        const TDecodedMap& Map = Maps[size_t(LightMapPart.LightMapIndex)];
        for (const TEngineVertexBufferObjectPart& Run : LightMapPart.VertexBufferObjectParts) {
          const TEngineVertexBufferObject& Buffer = *m.VertexBufferObjects[size_t(Run.VertexBufferIndex)];
          // Every 37th triangle of the run.
          for (int32_t t = Run.FirstIndex; t + 2 < Run.FirstIndex + Run.IndexCount; t += 3 * 37) {
            const TEngineVertex* v[3];
            for (int k = 0; k < 3; ++k) v[k] = &Buffer.Vertices[Buffer.Indices[size_t(t + k)]];
            const TVector3 Normal = Vector3Normalize(
                Vector3Cross(Vector3Sub(v[1]->Position, v[0]->Position), Vector3Sub(v[2]->Position, v[0]->Position)));
            if (Vector3Dot(Normal, Sun()) < 0.3f) continue;
            TVector3 Center{0, 0, 0};
            float u = 0, w = 0;
            for (int k = 0; k < 3; ++k) {
              Center = Vector3Add(Center, Vector3Scale(v[k]->Position, 1.0f / 3.0f));
              u += v[k]->LightMapTexCoord[0] / 65535.0f / 3.0f;
              w += v[k]->LightMapTexCoord[1] / 65535.0f / 3.0f;
            }
            const int32_t x = std::min(Map.Width - 1, int32_t(u * float(Map.Width)));
            const int32_t y = std::min(Map.Height - 1, int32_t(w * float(Map.Height)));
            const uint8_t Alpha = Map.Pixels[(size_t(y) * size_t(Map.Width) + size_t(x)) * 4 + 3];
            if (Alpha > 25 && Alpha < 230) continue;  // a shadow's edge
            const bool Reaches = SunReaches(Vector3Add(Center, Vector3Scale(Normal, 0.1f)));
            ((Alpha >= 230) == Reaches ? Agree : Disagree) += 1;
            (Alpha >= 230 ? Lit : Shadowed) += 1;
          }
        }
      }
  EXPECT_GT(Lit, 200);
  EXPECT_GT(Shadowed, 50) << "the walls, the tunnel and the hills cast shadows";
  EXPECT_GT(Agree, 9 * Disagree) << Agree << " agree, " << Disagree << " disagree";
}

// Along the path: in the open, where the sun reaches this point and the
// points around it, the grid's directional light is the sun; deep inside the
// tunnel it is the lamps' dimmer light from above.
TEST_F(MoonTrackLighting, LightGridCarriesTheSunInTheOpenAndTheLampsInTheTunnel) {
  const auto& Points = Map().TrackPathNetworkPoints;
  int32_t Open = 0, Tunnel = 0;
  for (size_t i = 0; i < Points.size(); ++i) {
    const TVector3 P = Vector3FromVector4(Points[i].Position);
    bool AllSun = true, AllRoofed = true;
    for (const TVector3& d : {TVector3{0, 0, 0}, TVector3{16, 0, 0}, TVector3{-16, 0, 0}, TVector3{0, 0, 16},
                              TVector3{0, 0, -16}, TVector3{0, 8, 0}})
      AllSun = AllSun && SunReaches(Vector3Add(P, d));
    for (const TVector3& d : {TVector3{0, 0, 0}, TVector3{8, 0, 0}, TVector3{-8, 0, 0}, TVector3{0, 0, 8},
                              TVector3{0, 0, -8}})
      AllRoofed = AllRoofed && UnderCeiling(Vector3Add(P, d));
    const TEngineLightGridSample s = Grid(P);
    if (AllSun) {
      ++Open;
      EXPECT_GT(s.DiffuseColor.X, 0.8f) << i;
      EXPECT_GT(Vector3Dot(s.DiffuseDirection, Sun()), 0.97f) << i;
    } else if (AllRoofed) {
      ++Tunnel;
      EXPECT_LT(s.DiffuseColor.X, 0.6f) << i;
      EXPECT_GT(s.DiffuseDirection.Y, 0.9f) << i << ": the lamps hang overhead";
    }
  }
  EXPECT_GT(Open, 50);
  EXPECT_GT(Tunnel, 5);
}

// Probes: where the sun reaches one, its field's dominant light comes from
// the sun; everywhere more light comes from above than from below.
TEST_F(MoonTrackLighting, ProbesSeeTheSunWhereItReachesThem) {
  int32_t Sunny = 0;
  for (const TEngineTrackMapLightProbePoint& Probe : Map().LightProbePoints) {
    TVector3 Ambient, Diffuse, Direction;
    SHExtractDirectionalLight(Probe.Coefficients, Ambient, Diffuse, Direction);
    TVector4 K[7];
    SHToShaderConstants(Probe.Coefficients, K);
    // Irradiance on the red channel for the normals +Y and -Y.
    const float Up = K[0].Y + K[0].W, Down = -K[0].Y + K[0].W;
    EXPECT_GT(Up, Down);
    if (!SunReaches(Probe.Position)) continue;
    ++Sunny;
    EXPECT_GT(Vector3Dot(Direction, Sun()), 0.9f);
    EXPECT_GT(Diffuse.X, 0.6f);
  }
  EXPECT_GT(Sunny, 100);
}

// Wherever a ship can be -- a metre above the road all round the lap, the
// tunnel included -- a probe cell holds it, with weights that sum to 1.
TEST_F(MoonTrackLighting, ProbeCellsHoldTheWholeCourse) {
  int32_t Cell = -1;
  for (const auto& Point : Map().TrackPathNetworkPoints) {
    const TVector3 P = Vector3FromVector4(Point.Position);
    TVector4 Weights{};
    ASSERT_TRUE(Map().GetLightProbeWeights(P, Cell, Weights)) << P.X << ", " << P.Y << ", " << P.Z;
    EXPECT_NEAR(1.0f, Weights.X + Weights.Y + Weights.Z + Weights.W, 1e-3f);
  }
}

// The renderer's probe lighting: a position inside the probe mesh finds its
// cell and remembers it in the instance's cache cell; a position outside
// every cell leaves the constants and the cache as they were.
TEST_F(MoonTrackLighting, ProbeLightingRemembersItsCellAndKeepsTheLastLighting) {
  TEngineRenderer& R = *Track->Engine->Renderer;
  const TEngineTrackMapLightProbePoint& Probe = Map().LightProbePoints[Map().LightProbePoints.size() / 2];
  int32_t Cache = -1;
  R.LightProbeCacheCell = &Cache;
  R.LightPosition = Vector3Add(Probe.Position, {0.5f, 0.5f, 0.5f});
  R.LightProbeDirty = true;
  R.EvaluateLightProbes();
  EXPECT_FALSE(R.LightProbeDirty);
  ASSERT_GE(Cache, 0) << "a cell was found and remembered";
  const TVector4 Found = R.SphericalHarmonics[0];
  EXPECT_TRUE(std::isfinite(Found.W));
  EXPECT_GT(Found.W, 0.0f);
  const int32_t Remembered = Cache;
  R.LightPosition = {1e6f, 1e6f, 1e6f};
  R.LightProbeDirty = true;
  R.EvaluateLightProbes();
  EXPECT_EQ(Remembered, Cache);
  EXPECT_EQ(Found.W, R.SphericalHarmonics[0].W);
  R.LightProbeCacheCell = nullptr;
}

}  // namespace
