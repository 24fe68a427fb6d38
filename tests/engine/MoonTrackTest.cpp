// The moon track as the track builder writes it into the build's assets,
// loaded through the engine with the game's material library (no GL): its
// collision records and trees are exact, the ray cast agrees with a
// brute-force double-precision reference, the spawn grid stands on the
// ground, the path runs over the road between the walls and under the tunnel
// ceiling, the lap progress rises once around the lap, a walker comes back
// to its start after a lap, the render tree and visible sets hold what the
// renderer relies on, and the builder's output is byte-identical run to run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "engine/EngineCore.h"
#include "engine/EngineTrackMap.h"
#include "engine/EngineTrackPath.h"
#include "tests/TestSupport.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/TrackMapTestSupport.h"

namespace {

constexpr float HalfWidth = 28.0f;    // the road is 56 units wide, wall to wall
constexpr float PathHeight = 1.0f;    // the path runs this far above the road centre

// One engine with the built track for the whole suite.
using TLoadedTrack = TLoadedMoonTrack;

class MoonTrack : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Track = new TLoadedTrack(); }
  static void TearDownTestSuite() {
    delete Track;
    Track = nullptr;
  }
  static TEngineTrackMap& Map() { return *Track->Engine->TrackMap; }
  static TVector3 PathPoint(int32_t i) {
    const auto& Points = Map().TrackPathNetworkPoints;
    return Vector3FromVector4(Points[size_t((i % int32_t(Points.size()) + int32_t(Points.size())) % int32_t(Points.size()))].Position);
  }
  // Casts a ray the way the race and the ships do (limit, no cache, details).
  static bool Cast(const TVector3& Origin, const TVector3& Direction, float Limit, uint32_t Mask,
                   TEngineTrackMapRayCastHit& Hit) {
    Hit = TEngineTrackMapRayCastHit{};
    Hit.Distance = Limit;
    return Map().RayCast(Origin, Direction, Hit, Mask, false, nullptr);
  }
  // The road's up direction under path point i (the interpolated normal).
  static TVector3 RoadUp(int32_t i) {
    TEngineTrackMapRayCastHit Hit;
    if (!Cast(Vector3Add(PathPoint(i), {0, 4, 0}), {0, -1, 0}, 100, 1, Hit)) return {0, 1, 0};
    return Vector3Normalize(Hit.Normal);
  }

  static TLoadedTrack* Track;
};

TLoadedTrack* MoonTrack::Track = nullptr;

TEST_F(MoonTrack, LoadsWithItsMaterialsTexturesAndStartingGrid) {
  TEngineTrackMap& m = Map();
  EXPECT_GT(m.VertexBufferObjectCount, 1);
  EXPECT_GT(m.CollisionTriangleCount, 1000);
  EXPECT_GE(m.SpawnPlaneCount, 8);
  EXPECT_LE(m.SpawnPlaneCount, 16);
  EXPECT_GT(m.LightProbeTetrahedronCount, 0);
  EXPECT_GT(m.LightGridPointCount, 0);
  ASSERT_NE(nullptr, m.LightGridTexture);
  EXPECT_EQ(size_t(m.LightMapCount), m.LightMaps.size());
  for (const TEngineTrackMapLightMap& Map : m.LightMaps) {
    EXPECT_NE(nullptr, Map.LightMapTexture);
    EXPECT_NE(nullptr, Map.DeluxeMapTexture);
  }
  // Every material comes from the library's track base, and its texture is
  // in the assets; those with a glow image get a glow companion.
  TEngineMaterial* Base = Track->Engine->Materials->Find("trackmap_default");
  ASSERT_NE(nullptr, Base);
  int32_t Glowing = 0;
  for (const TEngineTrackMapMaterial& Entry : m.Materials) {
    SCOPED_TRACE(Entry.TextureFileName);
    ASSERT_NE(nullptr, Entry.Material);
    EXPECT_EQ(Base, Entry.Material->BaseMaterial);
    EXPECT_GE(Entry.Material->UseCount, 1);
    EXPECT_TRUE(Assets->AssetExists(Entry.TextureFileName));
    const std::string Stem = Entry.TextureFileName.substr(0, Entry.TextureFileName.size() - 4);
    if (Assets->AssetExists(Stem + "_glow.png")) {
      ++Glowing;
      ASSERT_NE(nullptr, Entry.Material->GlowMaterial);
      EXPECT_EQ(Stem + "_glow", Entry.Material->GlowMaterial->Name);
    }
  }
  EXPECT_GE(Glowing, 3);  // road lines, wall strips, tunnel lamps, ...
  ASSERT_NE(nullptr, m.SkyBoxMaterial);
  EXPECT_TRUE(Assets->AssetExists(m.SkyBoxName + "_equirectangularmap.png"));
}

TEST_F(MoonTrack, CollisionRecordsAreExactAndTreeBoxesHoldTheirTriangles) {
  TEngineTrackMap& m = Map();
  uint32_t Masks = 0;
  for (const TEngineTrackMapCollisionTriangle& t : m.CollisionTriangles) {
    // The ships use the vertex normals as their gravity direction.
    for (const TVector3& n : t.Normals) ASSERT_NEAR(1.0, Vector3Length(n), 1e-5);
    ASSERT_NEAR(1.0, Vector3Length(t.Normal), 1e-5);
    ASSERT_NEAR(1.0, Vector3Length(t.Planes[3].Normal), 1e-5);
    ASSERT_NEAR(1.0, Vector3Length(t.PhysicsNormal), 1e-4);
    ASSERT_GT(Vector3Dot(t.PhysicsNormal, Vector3Add(Vector3Add(t.Normals[0], t.Normals[1]), t.Normals[2])), 0);
    ASSERT_TRUE(std::isfinite(t.InverseDeterminant));
    ASSERT_GT(std::fabs(t.BarycentricDenominator), 0.0f);
    // The projection drops the normal's largest component.
    const int32_t Dropped = 3 - t.ProjectionAxis0 - t.ProjectionAxis1;
    for (int32_t a = 0; a < 3; ++a) ASSERT_LE(std::fabs(t.Normal[a]), std::fabs(t.Normal[Dropped]) + 1e-6f);
    // The sphere holds the triangle.
    for (const TVector3& v : t.Vertices) ASSERT_LE(Vector3Distance(v, t.SphereCenter), t.SphereRadius);
    Masks |= t.CollisionMask;
  }
  EXPECT_EQ(15u, Masks);  // ground 1, walls 2, ceiling 4, the fence above the walls 8
  for (const TEngineTrackMapCollisionKDTreeNodes* Tree : {&m.CollisionKDTreeNodes, &m.CollisionAABBTreeNodes}) {
    ASSERT_GT(Tree->size(), 100u);  // a real tree, not one leaf
    std::vector<uint8_t> Listed(m.CollisionTriangles.size(), 0);
    // Walk from the root: every node's box holds its triangles whole and its
    // mask covers everything below it.
    std::function<uint32_t(int32_t)> Visit = [&](int32_t Index) {
      const TEngineTrackMapCollisionKDTreeNode& Node = (*Tree)[size_t(Index)];
      uint32_t Union = 0;
      for (int32_t t : Node.Triangles) {
        Listed[size_t(t)] = 1;
        Union |= m.CollisionTriangles[size_t(t)].CollisionMask;
        for (const TVector3& v : m.CollisionTriangles[size_t(t)].Vertices) EXPECT_TRUE(AABBContainsPoint(Node.Bounds, v));
      }
      for (int32_t Child : Node.Children)
        if (Child >= 0) Union |= Visit(Child);
      EXPECT_EQ(Union, Node.Mask & Union);
      return Union;
    };
    Visit(0);
    for (uint8_t l : Listed) ASSERT_EQ(1, l);
  }
}

TEST_F(MoonTrack, RayCastAgreesWithABruteForceReference) {
  TEngineTrackMap& m = Map();
  std::mt19937 Random(1234);
  std::uniform_real_distribution<float> U(0.0f, 1.0f);
  const uint32_t Masks[] = {1, 2, 4, 7};
  int32_t Hits = 0;
  for (int32_t i = 0; i < 1500; ++i) {
    // Near the course: from a path point, up to 40 units away, any direction;
    // every fifth ray axis-aligned (vertical or horizontal).
    TVector3 O = Vector3Add(PathPoint(int32_t(U(Random) * 1e6f)),
                            {(U(Random) - 0.5f) * 80, U(Random) * 20 - 2, (U(Random) - 0.5f) * 80});
    TVector3 D = Vector3Normalize({U(Random) - 0.5f, U(Random) - 0.5f, U(Random) - 0.5f});
    if (i % 5 == 0) D = i % 10 == 0 ? TVector3{0, -1, 0} : TVector3{0, 0, i % 20 == 5 ? 1.0f : -1.0f};
    const uint32_t Mask = Masks[i % 4];
    const float Limit = 200;
    TEngineTrackMapRayCastHit Hit;
    const bool Found = Cast(O, D, Limit, Mask, Hit);
    int32_t Index = -1;
    const double Reference = ReferenceRayCast(m, O, D, Mask, Limit, 1e-6, &Index);
    SCOPED_TRACE(i);
    ASSERT_EQ(Reference >= 0, Found) << "reference t " << Reference;
    if (!Found) continue;
    ++Hits;
    EXPECT_NEAR(Reference, Hit.Distance, 1e-3 * std::max(1.0, Reference));
    EXPECT_TRUE((Hit.Triangle->CollisionMask & Mask) != 0);
    EXPECT_NEAR(Hit.Barycentric.X + Hit.Barycentric.Y + Hit.Barycentric.Z, 1.0f, 1e-5);
  }
  EXPECT_GT(Hits, 300);
}

TEST_F(MoonTrack, EverySpawnRayHitsTheGround) {
  for (const TEngineTrackMapSpawnPlane& Spawn : Map().SpawnPlanes) {
    TEngineTrackMapRayCastHit Hit;
    // As the race places its ships.
    ASSERT_TRUE(Cast(Vector3Add(Spawn.Position, {0, 10, 0}), {0, -1, 0}, 1000, 1, Hit));
    EXPECT_NEAR(10.5f, Hit.Distance, 0.5f);
    EXPECT_GT(Hit.Normal.Y, 0.95f);
    // Facing along the course, behind the start line (lap fraction near 1).
    EXPECT_NEAR(1.0f, Vector3Length(Spawn.Plane.Normal), 1e-5);
    EXPECT_GT(Map().GetTrackProgress(Spawn.Position), 0.9f);
  }
}

// The path is a racing line: inside the centre line through the bends, but
// always on the road, 7 units or more from either wall. Above the walls an
// undrawn fence (collision mask 8, which no ray of the game asks for) stands
// in the same place, to the height any ship is thrown.
TEST_F(MoonTrack, ThePathRunsOverTheRoadBetweenTheWallsAndTheirFence) {
  const int32_t n = Map().TrackPathNetworkPointCount;
  ASSERT_GT(n, 100);
  for (int32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const TVector3 P = PathPoint(i);
    TEngineTrackMapRayCastHit Down;
    ASSERT_TRUE(Cast(Vector3Add(P, {0, 5, 0}), {0, -1, 0}, 100, 1, Down));
    // The road (not the ground below it) lies PathHeight under the point,
    // along its banked normal.
    const TVector3 Up = Vector3Normalize(Down.Normal);
    EXPECT_NEAR(5 + PathHeight / Up.Y, Down.Distance, 0.05f);
    EXPECT_GT(Up.Y, 0.9f);
    // Across the road, perpendicular to the course and the road's normal.
    const TVector3 Forward = Vector3Normalize(Vector3Sub(PathPoint(i + 1), PathPoint(i - 1)));
    const TVector3 Right = Vector3Normalize(Vector3Cross(Forward, Up));
    float Across = 0.0f;
    for (const float Side : {-1.0f, 1.0f}) {
      const TVector3 Direction = Vector3Scale(Right, Side);
      TEngineTrackMapRayCastHit Wall, Fence;
      ASSERT_TRUE(Cast(P, Direction, 100, 2, Wall)) << Side;
      // The path's own direction turns up to about 25 degrees off the
      // road's where the line crosses from one bend's inside to the next
      // one's: the distance square to the wall counts.
      const float Square = Wall.Distance * std::fabs(Vector3Dot(Direction, Vector3Normalize(Wall.Normal)));
      EXPECT_GT(Square, 6.9f) << Side;
      Across += Square;
      // Above the wall, the fence, in the plane of its face: a ray from over
      // the road, 25 units up that plane, meets it at once.
      TEngineTrackMapRayCastHit Ceiling;
      if (!Cast(P, Up, 40, 4, Ceiling)) {
        const TVector3 Normal = Vector3Normalize(Wall.Normal);  // towards the road
        const TVector3 FaceUp =
            Vector3Normalize(Vector3Sub({0, 1, 0}, Vector3Scale(Normal, Vector3Dot(Normal, {0, 1, 0}))));
        const TVector3 Over =
            Vector3Add(Vector3Add(Wall.Point, Vector3Scale(FaceUp, 25.0f)), Vector3Scale(Normal, 2.0f));
        ASSERT_TRUE(Cast(Over, Vector3Neg(Normal), 4, 8, Fence)) << Side;
      }
    }
    // Within the change of the walls' direction between two hits up to 45
    // units apart in a bend.
    EXPECT_NEAR(2.0f * HalfWidth, Across, 2.0f);
  }
}

TEST_F(MoonTrack, AnUpwardRayInsideTheTunnelHitsItsCeiling) {
  const int32_t n = Map().TrackPathNetworkPointCount;
  int32_t Covered = 0, Runs = 0;
  bool Previous = false;
  for (int32_t i = 0; i < n; ++i) {
    TEngineTrackMapRayCastHit Up;
    const bool Hit = Cast(PathPoint(i), RoadUp(i), 40, 4, Up);
    if (Hit) {
      ++Covered;
      // The flat ceiling, 13 units over the road, 12 over the path.
      EXPECT_NEAR(13.0f - PathHeight, Up.Distance, 0.1f) << i;
      EXPECT_LT(Up.Normal.Y, -0.9f);
    }
    if (Hit && !Previous) ++Runs;
    Previous = Hit;
  }
  // One tunnel of more than 300 units.
  EXPECT_EQ(1, Runs);
  EXPECT_GT(Covered * 10, 300);
}

TEST_F(MoonTrack, LapProgressRisesAlongThePathAndWrapsOncePerLap) {
  const int32_t n = Map().TrackPathNetworkPointCount;
  float Last = Map().GetTrackProgress(Vector3Add(PathPoint(0), {0, 0.5f, 0}));
  int32_t Wraps = 0;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t k = 1; k <= 4; ++k) {
      const TVector3 P = Vector3Add(Vector3Lerp(PathPoint(i), PathPoint(i + 1), k / 4.0f), {0, 0.5f, 0});
      const float f = Map().GetTrackProgress(P);
      ASSERT_GE(f, 0.0f);
      ASSERT_LT(f, 1.0f);
      if (f < Last - 0.5f) {
        ++Wraps;
      } else {
        ASSERT_GE(f, Last) << i << " " << k;
      }
      Last = f;
    }
  }
  EXPECT_EQ(1, Wraps);
  // Consecutive lap fractions differ by far less than the 0.125 that rules a
  // line out, except across the start line.
  for (int32_t i = 0; i + 1 < n; ++i)
    EXPECT_LT(std::fabs(Map().TrackPathNetworkPoints[size_t(i + 1)].Position.W -
                        Map().TrackPathNetworkPoints[size_t(i)].Position.W),
              0.01f);
}

TEST_F(MoonTrack, AWalkerComesBackToItsStartAfterALap) {
  const int32_t n = Map().TrackPathNetworkPointCount;
  double Lap = 0;
  for (int32_t i = 0; i < n; ++i) Lap += double(Vector3Distance(PathPoint(i), PathPoint(i + 1)));
  for (const bool Random : {false, true}) {
    TEngineTrackPath Walker(&Map());
    Walker.RandomBranches = Random;
    TVector4 Start, End;
    Walker.GetPosition(Start);
    Walker.Advance(Lap / 3);
    Walker.GetPosition(End);
    EXPECT_GT(Vector3Distance(Vector3FromVector4(Start), Vector3FromVector4(End)), 100.0f);
    Walker.Advance(Lap - Lap / 3);
    Walker.GetPosition(End);
    EXPECT_LT(Vector3Distance(Vector3FromVector4(Start), Vector3FromVector4(End)), 1e-2f);
    EXPECT_EQ(0, Walker.State.Window[3]);  // at the end of the last segment of the lap
  }
  // Snapping along the course follows it point by point.
  TEngineTrackPath Walker(&Map());
  for (int32_t i = 0; i < n; ++i) {
    Walker.SnapToPosition(Vector3Lerp(PathPoint(i), PathPoint(i + 1), 0.3f));
    ASSERT_EQ(i, Walker.State.Window[2]);
  }
}

TEST_F(MoonTrack, RenderTreeHoldsWhatTheRendererReliesOn) {
  TEngineTrackMap& m = Map();
  // Buffers under the 16-bit limit; runs cover every drawn triangle once, in
  // buffer order by leaf, then material, then light map.
  std::vector<std::vector<uint8_t>> Covered;
  for (const auto& b : m.VertexBufferObjects) {
    EXPECT_LE(b->TriangleCount, EngineVertexBufferMaxTriangles);
    Covered.emplace_back(size_t(b->TriangleCount), 0);
  }
  int64_t PreviousKey = -1;
  int32_t LeafCount = 0;
  for (int32_t Leaf = 0; Leaf < m.AABBTreeLeafCount; ++Leaf) {
    const TEngineTrackMapAABBTreeNode* Node = m.AABBTreeLeafs[size_t(Leaf)];
    ASSERT_NE(nullptr, Node);
    ++LeafCount;
    for (const auto& Part : Node->MaterialParts) {
      for (const auto& LightMapPart : Part.LightMapParts) {
        EXPECT_GE(LightMapPart.LightMapIndex, -1);
        EXPECT_LT(LightMapPart.LightMapIndex, m.LightMapCount);
        for (const TEngineVertexBufferObjectPart& Run : LightMapPart.VertexBufferObjectParts) {
          const int64_t Key = int64_t(Run.VertexBufferIndex) * 100000000 + Run.FirstIndex;
          EXPECT_GT(Key, PreviousKey);
          PreviousKey = Key;
          const TEngineVertexBufferObject& b = *m.VertexBufferObjects[size_t(Run.VertexBufferIndex)];
          for (int32_t i = Run.FirstIndex; i < Run.FirstIndex + Run.IndexCount; ++i) {
            ASSERT_TRUE(AABBContainsPoint(Node->Bounds, b.Vertices[size_t(b.Indices[size_t(i)])].Position));
            if (i % 3 == 0) {
              ASSERT_EQ(0, Covered[size_t(Run.VertexBufferIndex)][size_t(i / 3)]);
              Covered[size_t(Run.VertexBufferIndex)][size_t(i / 3)] = 1;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(LeafCount, 4);
  for (const auto& c : Covered)
    for (uint8_t v : c) ASSERT_EQ(1, v);
  // A camera over the course is in a leaf.
  for (int32_t i = 0; i < m.TrackPathNetworkPointCount; i += 7) EXPECT_GE(m.FindLeaf(Vector3Add(PathPoint(i), {0, 5, 0})), 0);
}

TEST_F(MoonTrack, VisibleSetsOnlyDropLeavesBeyondTheFarPlane) {
  TEngineTrackMap& m = Map();
  int32_t Hidden = 0;
  for (int32_t From = 0; From < m.AABBTreeLeafCount; ++From) {
    EXPECT_TRUE(m.IsLeafVisible(From, From));
    for (int32_t To = 0; To < m.AABBTreeLeafCount; ++To) {
      if (m.IsLeafVisible(From, To)) continue;
      ++Hidden;
      // Every point of the target lies beyond the far plane of every camera
      // in the source leaf.
      const TAABB& a = m.AABBTreeLeafs[size_t(From)]->Bounds;
      const TAABB& b = m.AABBTreeLeafs[size_t(To)]->Bounds;
      double Gap = 0;
      for (int32_t k = 0; k < 3; ++k) {
        const double d = std::max({0.0, double(a.Min[k]) - b.Max[k], double(b.Min[k]) - a.Max[k]});
        Gap += d * d;
      }
      EXPECT_GT(std::sqrt(Gap), m.LeafViewDistance(From));
    }
  }
  RecordProperty("HiddenLeafPairs", Hidden);
}

TEST(MoonTrackBuilder, TheSameSeedGivesByteIdenticalFiles) {
  const std::filesystem::path Tool = TestToolsDir() / "trackbuilder";
  ASSERT_TRUE(std::filesystem::exists(Tool));
  TTestTempDir Out;
  const TProcessResult Run = RunProcess({Tool.string(), Out.Path().string()}, {}, 0, 600);
  ASSERT_EQ(0, Run.ExitCode) << Run.ErrorOutput;
  int32_t Files = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(Out.Path())) {
    SCOPED_TRACE(Entry.path().filename().string());
    ++Files;
    EXPECT_TRUE(ReadTestFile(Entry.path()) == ReadTestFile(TestBinaryDir() / "assets" / Entry.path().filename()));
  }
  EXPECT_GE(Files, 10);
}

} // namespace
