// The moon track's baked lighting, checked against the engine's own ray
// cast (an implementation independent of the builder's tracer): light-map
// texels hold the sun where a ray towards it is free and not where the
// track's walls, roofs or hills block it; props lit by one value (the start
// gantry, the wall-top posts) hold the light where they see the sky; the
// light grid carries the sun in the open and only the lamps' dimmer light
// inside the tunnel; the probes
// see the sun where it reaches them. And the renderer's probe lighting:
// found cells are remembered per instance, a failed search keeps the last
// lighting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "engine/EngineCore.h"
#include "engine/EngineLightGrid.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineSphericalHarmonics.h"
#include "engine/EngineTrackMap.h"
#include "framework/BrixStream.h"
#include "graphics/BrixImagePNG.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/TrackSurfaceTestSupport.h"
#include "tools/frame/FrameScene.h"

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
  // towards the sun; the undrawn fence above the walls (mask 8) casts no
  // shadow.
  static bool SunReaches(const TVector3& P) {
    TEngineTrackMapRayCastHit Hit;
    Hit.Distance = 4000.0f;
    return !Map().RayCast(P, Sun(), Hit, ~8u, true, nullptr);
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

// Render triangles' centres: where the light map says sun and shadow, the
// ray cast agrees.
TEST_F(MoonTrackLighting, LightMapAlphaIsWhereTheSunReaches) {
  const TDecodedLightMaps LightMaps(Map());
  int32_t Agree = 0, Disagree = 0, Lit = 0, Shadowed = 0, Seen = 0;
  ForEachTrackSurfaceTriangle(Map(), [&](const TTrackSurfaceTriangle& Tri) {
    if (Tri.LightMapIndex < 0) return;
    if (Seen++ % 37 != 0) return;  // every 37th triangle
    if (Vector3Dot(Tri.Normal, Sun()) < 0.3f) return;
    const uint8_t* Texel = LightMaps.Texel(Tri);
    if (!Texel) return;  // a light map that did not decode fails above
    const uint8_t Alpha = Texel[3];
    if (Alpha > 25 && Alpha < 230) return;  // a shadow's edge
    const bool Reaches = SunReaches(Vector3Add(Tri.Center, Vector3Scale(Tri.Normal, 0.1f)));
    ((Alpha >= 230) == Reaches ? Agree : Disagree) += 1;
    (Alpha >= 230 ? Lit : Shadowed) += 1;
  });
  EXPECT_GT(Lit, 200);
  EXPECT_GT(Shadowed, 50) << "the walls, the tunnel and the hills cast shadows";
  EXPECT_GT(Agree, 9 * Disagree) << Agree << " agree, " << Disagree << " disagree";
}

// Props lit by one value for all their texels -- the start gantry (its
// banner high over the road, its pillars' feet below it) and the wall-top
// posts -- hold the sky's light, not the darkness under the road or inside
// a post, and as much sun as reaches their faces turned towards it.
TEST_F(MoonTrackLighting, UniformlyLitPropsTakeTheLightWhereTheySeeTheSky) {
  const TDecodedLightMaps LightMaps(Map());
  float Road = 1e30f;
  ForEachTrackSurfaceTriangle(Map(), [&](const TTrackSurfaceTriangle& Tri) {
    if (*Tri.Material == "startline") Road = std::min(Road, Tri.Center.Y);
  });
  struct TProp {
    const char* Name;
    std::function<bool(const TTrackSurfaceTriangle&)> Member;
    int32_t Triangles = 0, SunFacing = 0, SunReached = 0;
    double Luma = 0, Alpha = 0;
  } Props[] = {
      {"gantry banner", [&](const TTrackSurfaceTriangle& t) { return *t.Material == "startline" && t.Center.Y > Road + 8; }},
      {"wall-top posts", [](const TTrackSurfaceTriangle& t) { return *t.Material == "marker"; }},
  };
  ForEachTrackSurfaceTriangle(Map(), [&](const TTrackSurfaceTriangle& Tri) {
    for (TProp& Prop : Props) {
      if (!Prop.Member(Tri)) continue;
      const uint8_t* Texel = LightMaps.Texel(Tri);
      ASSERT_NE(nullptr, Texel) << Prop.Name;
      ++Prop.Triangles;
      Prop.Luma += (0.3 * Texel[0] + 0.59 * Texel[1] + 0.11 * Texel[2]) / 255.0;
      Prop.Alpha += Texel[3] / 255.0;
      if (Vector3Dot(Tri.Normal, Sun()) > 0.05f) {
        ++Prop.SunFacing;
        Prop.SunReached += SunReaches(Vector3Add(Tri.Center, Vector3Scale(Tri.Normal, 0.1f)));
      }
    }
  });
  for (const TProp& Prop : Props) {
    SCOPED_TRACE(Prop.Name);
    ASSERT_GT(Prop.Triangles, 0);
    ASSERT_GT(Prop.SunFacing, 0);
    // Irradiance of the sky alone on an open upward face is about 0.3.
    EXPECT_GT(Prop.Luma / Prop.Triangles, 0.15) << "the prop holds the sky's light";
    EXPECT_NEAR(Prop.Alpha / Prop.Triangles, double(Prop.SunReached) / Prop.SunFacing, 0.25)
        << Prop.SunReached << " of " << Prop.SunFacing << " faces towards the sun see it";
  }
}

// Along the middle of the road: in the open, where the sun reaches this
// point and the points around it, the grid's directional light is the sun;
// deep inside the tunnel it is the lamps' dimmer light from above. (The path
// itself runs near the walls in the bends, where the grid blends in their
// shadow, and under the side of the tunnel's lamps.)
TEST_F(MoonTrackLighting, LightGridCarriesTheSunInTheOpenAndTheLampsInTheTunnel) {
  const auto& Points = Map().TrackPathNetworkPoints;
  const size_t n = Points.size();
  int32_t Open = 0, Tunnel = 0;
  for (size_t i = 0; i < n; ++i) {
    const TVector3 OnPath = Vector3FromVector4(Points[i].Position);
    const TVector3 Along = Vector3Sub(Vector3FromVector4(Points[(i + 1) % n].Position),
                                      Vector3FromVector4(Points[(i + n - 1) % n].Position));
    const TVector3 P = FrameRoadMiddle(Map(), OnPath, Along);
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
