// The track map loader on hand-made files: every chunk lands where the
// renderer, the physics and the race read it; loading twice or clearing
// keeps the material use counts right; missing chunks, bad indices, trees
// that would loop, and truncated or corrupted files raise the loader's
// exceptions (and leave the map empty) instead of reaching the queries; the
// render-tree queries and
// the light-probe lookup on the loaded data.
#include "engine/EngineTrackMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/EngineChunkStream.h"
#include "engine/EngineCore.h"
#include "graphics/BrixTexture.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/TrackMapTestSupport.h"

namespace {

// An engine without GL whose library holds the track's base materials.
class TrackMapLoad : public ::testing::Test {
protected:
  TrackMapLoad() {
    Files.Service.Add("materials.mtl", R"(
      material "default" { }
      material "trackmap_default" { sortKey = 2; }
      material "skybox_equirectangularmap" { sortKey = 0; }
      material "flare" { sortKey = 9; }
    )");
    Engine = std::make_unique<TEngine>();
  }

  TEngineTrackMap& Map() { return *Engine->TrackMap; }
  void Load(const std::vector<uint8_t>& Bytes) { Engine->LoadTrackMap(new TMemoryStream(Bytes), true); }
  // The message of the loader's exception (or of the chunk stream's).
  std::string LoadError(const std::vector<uint8_t>& Bytes) {
    std::string Message = MessageOf<EEngineTrackMapLoad>([&] {
      const std::string Chunk = MessageOf<EEngineChunkStream>([&] { Load(Bytes); });
      if (!Chunk.empty()) throw EEngineTrackMapLoad("chunk stream: " + Chunk);
    });
    return Message;
  }

  TTestGraphicsService Service;
  TInstalledAssets<TTestAssets> Files;
  std::unique_ptr<TEngine> Engine;
  TTestTrackFile File;
};

TEST(EngineTrackMapEmpty, NewAndNullStreamLeaveAnEmptyMapThatUploadsNothing) {
  TTestGraphicsService Service;
  TEngineTrackMap Map(nullptr);
  EXPECT_EQ(32, Map.NodeStackSize);
  EXPECT_EQ(32u, Map.NodeStack.size());
  EXPECT_EQ(0.0f, Map.SunPosition.X);
  EXPECT_EQ(0.5f, Map.SunPosition.Y);
  EXPECT_EQ(0.5f, Map.SunPosition.Z);
  Map.LoadFromStream(nullptr, true);
  EXPECT_EQ(0, Map.VertexBufferObjectCount);
  EXPECT_EQ(0, Map.CollisionTriangleCount);
  EXPECT_EQ(-1, Map.FindLeaf({0, 0, 0}));
  EXPECT_TRUE(Map.IsLeafVisible(0, 1));
  TEngineTrackMapRayCastHit Hit;
  Hit.Distance = 1000;
  EXPECT_FALSE(Map.RayCast({0, 10, 0}, {0, -1, 0}, Hit, 1, false, nullptr));
  EXPECT_EQ(1000.0f, Hit.Distance);
  EXPECT_EQ(0.0f, Map.GetTrackProgress({0, 0, 0}));
  // Nothing to upload or unload, and no GL call is needed for that.
  Map.Upload();
  Map.Unload();
  EXPECT_TRUE(Service.Resources().empty());
}

TEST_F(TrackMapLoad, EveryChunkLandsInItsFields) {
  Load(File.Build());
  TEngineTrackMap& m = Map();
  EXPECT_EQ(-10.0f, m.BoundingBox.Min.X);
  EXPECT_EQ(5.0f, m.BoundingBox.Max.Y);
  EXPECT_NEAR(0.5125f * std::sqrt(20.f * 20 + 6 * 6 + 20 * 20), m.BoundingSphere.Radius, 1e-4);
  EXPECT_EQ(-8.0f, m.VIAABoundingBox.Min.X);

  // Materials: resolved by the texture's stem, derived from the base.
  EXPECT_EQ(1, m.LightMapCount);
  ASSERT_EQ(2, m.MaterialCount);
  ASSERT_NE(nullptr, m.Materials[0].Material);
  EXPECT_EQ("textures/floor", m.Materials[0].Material->Name);
  EXPECT_EQ(Engine->Materials->Find("trackmap_default"), m.Materials[0].Material->BaseMaterial);
  EXPECT_EQ(1, m.Materials[0].Material->UseCount);
  EXPECT_EQ(nullptr, m.Materials[1].Material);  // ".png" has no stem

  // One buffer of 2 triangles: 6 unshared vertices, indices 0..5.
  ASSERT_EQ(1, m.VertexBufferObjectCount);
  const TEngineVertexBufferObject& b = *m.VertexBufferObjects[0];
  EXPECT_EQ(2, b.TriangleCount);
  ASSERT_EQ(6, b.VertexCount);
  ASSERT_EQ(6, b.IndexCount);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(i, b.Indices[size_t(i)]);
  EXPECT_EQ(5, b.Vertices[5].Color[0]);
  EXPECT_EQ(5000, b.Vertices[5].LightMapTexCoord[0]);
  EXPECT_EQ(10.0f, b.Vertices[4].Position.X);
  ASSERT_EQ(2u, b.Triangles.size());
  EXPECT_EQ(3, b.Triangles[1].Indices[0]);
  EXPECT_EQ(101, b.Triangles[1].Tag);
  EXPECT_FALSE(b.Uploaded);

  // Render tree: the leaf table points at the leaves; runs in index units.
  ASSERT_EQ(3, m.AABBTreeNodeCount);
  ASSERT_EQ(2, m.AABBTreeLeafCount);
  EXPECT_EQ(&m.AABBTreeNodes[1], m.AABBTreeLeafs[0]);
  EXPECT_EQ(&m.AABBTreeNodes[2], m.AABBTreeLeafs[1]);
  EXPECT_EQ(2, m.AABBTreeNodes[2].NodeIndex);
  const TEngineVertexBufferObjectPart& Run = m.AABBTreeNodes[2].MaterialParts[0].LightMapParts[0].VertexBufferObjectParts[0];
  EXPECT_EQ(-1, m.AABBTreeNodes[2].MaterialParts[0].LightMapParts[0].LightMapIndex);
  EXPECT_EQ(3, Run.FirstIndex);
  EXPECT_EQ(3, Run.IndexCount);

  // Visible set 0x9: each of the two leaves sees only itself.
  EXPECT_TRUE(m.IsLeafVisible(0, 0));
  EXPECT_FALSE(m.IsLeafVisible(0, 1));
  EXPECT_FALSE(m.IsLeafVisible(1, 0));
  EXPECT_TRUE(m.IsLeafVisible(1, 1));
  EXPECT_TRUE(m.IsLeafVisible(-1, 1));
  EXPECT_TRUE(m.IsLeafVisible(20, 0));  // bit 40: past the end of the set
  ASSERT_EQ(1, m.ObjectCount);
  EXPECT_EQ("floor", m.Objects[0].Name);
  EXPECT_EQ(15.0f, m.Objects[0].Meshes[0].BoundingSphere.Radius);

  // Light grid: derived vectors, and the texture's second half holds bytes
  // 4..7 of the layers in mirrored order.
  EXPECT_EQ(2, m.LightGridSizeX);
  EXPECT_EQ(0.25f, m.LightGridInverseCellSize.X);
  EXPECT_EQ(0.0625f, m.LightGridScale.Z);
  EXPECT_EQ(-4.0f, m.LightGridSnappedOrigin.X);
  EXPECT_EQ(4.0f, m.LightGridSnappedOrigin.Y);
  EXPECT_EQ(8.0f, m.LightGridSnappedOrigin.Z);
  EXPECT_EQ(-0.75f, m.LightGridOffset.X);
  EXPECT_EQ(1.5f, m.LightGridOffset.Y);
  EXPECT_EQ(0.25f, m.LightGridOffset.Z);
  ASSERT_NE(nullptr, m.LightGridTexture);
  EXPECT_EQ(2, m.LightGridTexture->Width);
  EXPECT_EQ(1, m.LightGridTexture->Height);
  EXPECT_EQ(2, m.LightGridTexture->Depth);
  const uint8_t Expected[16] = {10, 20, 30, 40, 11, 21, 31, 41, 50, 60, 70, 80, 51, 61, 71, 81};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Expected[i], m.LightGridTexture->Pixels[i]) << i;
  ASSERT_EQ(1u, m.LightMaps.size());
  EXPECT_EQ(nullptr, m.LightMaps[0].LightMapTexture);

  // Collision: the physics copy follows the vertex normals (up).
  ASSERT_EQ(2, m.CollisionTriangleCount);
  for (const TEngineTrackMapCollisionTriangle& t : m.CollisionTriangles) {
    EXPECT_NEAR(1.0f, t.PhysicsNormal.Y, 1e-6);
    EXPECT_NEAR(1.0 / t.BarycentricDenominator, t.InverseBarycentricDenominator, 1e-9);
    EXPECT_EQ(t.SphereCenter.X - t.SphereRadius, t.Bounds.Min.X);
  }
  EXPECT_EQ(m.CollisionTriangles[0].Vertices[0].Z, m.CollisionTriangles[0].PhysicsVertices[0].Z);
  EXPECT_EQ(m.CollisionTriangles[1].Vertices[2].X, m.CollisionTriangles[1].PhysicsVertices[0].X);
  EXPECT_EQ(1, m.CollisionKDTreeNodeCount);
  EXPECT_EQ(2, m.CollisionKDTreeNodes[0].TriangleCount);
  EXPECT_EQ(1, m.CollisionAABBTreeNodeCount);

  // Sky, sun and flare.
  EXPECT_EQ(nullptr, m.SkyBoxMaterial);
  EXPECT_EQ(nullptr, m.LensFlareMaterial);
  EXPECT_NEAR(0.17408f, m.SunPosition.X, 1e-5);
  EXPECT_NEAR(0.69631f, m.SunPosition.Y, 1e-5);
  EXPECT_NEAR(-0.69631f, m.SunPosition.Z, 1e-5);

  // Probes, path, spawn planes, sections (a later name wins in the maps).
  EXPECT_EQ(4, m.LightProbePointCount);
  EXPECT_EQ(1, m.LightProbeTetrahedronCount);
  EXPECT_EQ(1, m.LightProbeAABBTreeNodeCount);
  EXPECT_EQ(77, m.TrackPathNetworkStoredValue);
  ASSERT_EQ(4, m.TrackPathNetworkPointCount);
  EXPECT_EQ(3, m.TrackPathNetworkPoints[0].Predecessors[0]);
  EXPECT_EQ(4, m.TrackPathNetworkPointKDTreeNodes[0].LineCount);
  ASSERT_EQ(2, m.SpawnPlaneCount);
  EXPECT_EQ(1.0f, m.SpawnPlanes[1].Position.X);
  EXPECT_EQ(1, m.SpawnPlanes[1].SpawnValue);
  ASSERT_EQ(2, m.SectionCount);
  EXPECT_EQ(&m.Sections[1], m.SectionNameMap->GetObject<TEngineTrackMapSection>("track"));
  EXPECT_EQ("second", m.Sections[0].PropertyMap->GetObject<TEngineTrackMapSectionProperty>("name")->Value);
}

// A light grid of three layers of 2 x 1 points, every byte distinct: the
// texture is twice as deep, its first half holds bytes 0-3 of the layers in
// order and its second half bytes 4-7 of the layers from the last to the
// first, so that the two halves meet at the top layer.
TEST_F(TrackMapLoad, LightGridTextureMirrorsTheLayersInItsSecondHalf) {
  File.SetLightGrid(2, 1, 3, {4, 2, 8});  // point i, byte b: 10 (b + 1) + i
  Load(File.Build());
  const TEngineTrackMap& m = Map();
  ASSERT_NE(nullptr, m.LightGridTexture);
  EXPECT_EQ(2, m.LightGridTexture->Width);
  EXPECT_EQ(1, m.LightGridTexture->Height);
  ASSERT_EQ(6, m.LightGridTexture->Depth);
  const uint8_t Expected[6][8] = {
      {10, 20, 30, 40, 11, 21, 31, 41},  // layer 0, bytes 0-3
      {12, 22, 32, 42, 13, 23, 33, 43},  // layer 1
      {14, 24, 34, 44, 15, 25, 35, 45},  // layer 2
      {54, 64, 74, 84, 55, 65, 75, 85},  // layer 2, bytes 4-7
      {52, 62, 72, 82, 53, 63, 73, 83},  // layer 1
      {50, 60, 70, 80, 51, 61, 71, 81},  // layer 0
  };
  for (int Slice = 0; Slice < 6; ++Slice)
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(Expected[Slice][i], m.LightGridTexture->Pixels[Slice * 8 + i]) << "slice " << Slice << ", byte " << i;
}

TEST_F(TrackMapLoad, LoadingTwiceOrClearingKeepsTheUseCountsAndTheSun) {
  File.Body("SKBO", true).String("stars");
  File.Body("LEFL", true).String("flare");
  Load(File.Build());
  Load(File.Build());
  TEngineMaterial* Floor = Map().Materials[0].Material;
  ASSERT_NE(nullptr, Floor);
  EXPECT_EQ(1, Floor->UseCount);
  ASSERT_NE(nullptr, Map().SkyBoxMaterial);
  EXPECT_EQ("stars", Map().SkyBoxMaterial->Name);
  EXPECT_EQ(1, Map().SkyBoxMaterial->UseCount);
  EXPECT_EQ(Engine->Materials->Find("flare"), Map().LensFlareMaterial);
  EXPECT_EQ(1, Map().LensFlareMaterial->UseCount);
  EXPECT_EQ(2, Map().CollisionTriangleCount);
  const TVector3 Sun = Map().SunPosition;
  Map().Clear();
  EXPECT_EQ(0, Floor->UseCount);
  EXPECT_EQ(0, Engine->Materials->Find("flare")->UseCount);
  EXPECT_EQ(0, Map().CollisionTriangleCount);
  EXPECT_EQ(0u, Map().CollisionTriangles.size());
  EXPECT_EQ(nullptr, Map().SectionNameMap->Get("track"));
  EXPECT_EQ(Sun.Z, Map().SunPosition.Z);
  // The library was sorted and linked again after the track added materials.
  for (int32_t i = 0; i < Engine->Materials->Count(); ++i) EXPECT_EQ(i, (*Engine->Materials)[i]->Index);
}

TEST_F(TrackMapLoad, TwoEntriesOfOneTextureShareOneMaterial) {
  TByteWriter& w = File.Body("MATE", true);
  w.Int32(4);
  for (const char* Texture : {"rock.png", "rock.png", "", "dir.v2/tile"}) {
    w.String("m");
    w.String(Texture);
  }
  Load(File.Build());
  ASSERT_NE(nullptr, Map().Materials[0].Material);
  EXPECT_EQ(Map().Materials[0].Material, Map().Materials[1].Material);
  EXPECT_EQ(2, Map().Materials[0].Material->UseCount);
  EXPECT_EQ(nullptr, Map().Materials[2].Material);
  ASSERT_NE(nullptr, Map().Materials[3].Material);
  EXPECT_EQ("dir.v2/tile", Map().Materials[3].Material->Name);  // a dot in a folder is no extension
}

TEST_F(TrackMapLoad, AMissingOrEmptyChunkStopsTheLoadAndTheStreamIsStillFreed) {
  bool Freed = false;
  const std::string Message = MessageOf<EEngineTrackMapLoad>(
      [&] { Engine->LoadTrackMap(new TTrackedStream(File.Build({"DEFS"}), Freed), true); });
  EXPECT_EQ("Missing \"DEFS\" chunk", Message);
  EXPECT_TRUE(Freed);
  // Everything was read up to the last chunk, then cleared: the use counts
  // taken by the failed load are given back.
  EXPECT_EQ(0, Map().SpawnPlaneCount);
  EXPECT_EQ(0, Map().MaterialCount);
  ASSERT_NE(nullptr, Engine->Materials->Find("textures/floor"));
  EXPECT_EQ(0, Engine->Materials->Find("textures/floor")->UseCount);

  File.Body("AABB", true);
  EXPECT_EQ("Missing \"AABB\" chunk", LoadError(File.Build()));
  EXPECT_EQ(0, Map().CollisionTriangleCount);
}

// A change to the hand-made file and the message it must raise.
struct TBadFileCase {
  const char* What;
  std::function<void(TTestTrackFile&)> Change;
  const char* Message;
};

using Tree = std::vector<TTestTrackFile::TNode>;

TTestTrackFile::TNode Leaf(int32_t Index, std::vector<TTestTrackFile::TMaterialPart> Parts = {}) {
  return {Index, -1, -1, {-10, -1, -10}, {10, 5, 10}, std::move(Parts)};
}

TEST_F(TrackMapLoad, BadIndicesAndLoopingTreesAreRefusedAtLoad) {
  const TBadFileCase Cases[] = {
      {"render tree child past the nodes",
       [](TTestTrackFile& f) { f.SetTree({{-1, 1, 5, {0, 0, 0}, {1, 1, 1}, {}}, Leaf(0)}, 1); }, "Invalid render tree"},
      {"render tree child naming the root",
       [](TTestTrackFile& f) { f.SetTree({{-1, 1, -1, {0, 0, 0}, {1, 1, 1}, {}}, {-1, 0, -1, {}, {}, {}}}, 0); },
       "Invalid render tree"},
      {"render tree node named twice",
       [](TTestTrackFile& f) { f.SetTree({{-1, 1, 1, {0, 0, 0}, {1, 1, 1}, {}}, Leaf(0)}, 1); }, "Invalid render tree"},
      {"leaf index past the leaf table", [](TTestTrackFile& f) { f.SetTree({Leaf(1)}, 1); }, "Invalid render tree leaf"},
      {"more leaves than nodes", [](TTestTrackFile& f) { f.SetTree({Leaf(0)}, 2); }, "Invalid render tree"},
      {"material index past the materials",
       [](TTestTrackFile& f) { f.SetTree({Leaf(0, {{2, {}}})}, 1); }, "Invalid render tree material"},
      {"negative material index",
       [](TTestTrackFile& f) { f.SetTree({Leaf(0, {{-1, {}}})}, 1); }, "Invalid render tree material"},
      {"light-map index below -1",
       [](TTestTrackFile& f) { f.SetTree({Leaf(0, {{0, {{-2, {}}}}})}, 1); }, "Invalid render tree light map"},
      {"light-map index past the count",
       [](TTestTrackFile& f) { f.SetTree({Leaf(0, {{0, {{1, {}}}}})}, 1); }, "Invalid render tree light map"},
      {"light-map index past the light maps present",
       [](TTestTrackFile& f) {
         PatchInt32(f.Body("LMCO"), 0, 2);
         f.SetTree({Leaf(0, {{0, {{1, {}}}}})}, 1);
       },
       "Invalid render tree light map"},
      {"buffer index past the buffers",
       [](TTestTrackFile& f) { f.SetTree({Leaf(0, {{0, {{0, {{1, 0, 1}}}}}})}, 1); }, "Invalid render tree buffer"},
      {"run past the buffer's triangles",
       [](TTestTrackFile& f) { f.SetTree({Leaf(0, {{0, {{0, {{0, 1, 2}}}}}})}, 1); }, "Invalid render tree run"},
      {"run with a negative start",
       [](TTestTrackFile& f) { f.SetTree({Leaf(0, {{0, {{0, {{0, -1, 1}}}}}})}, 1); }, "Invalid render tree run"},
      {"negative light-map count", [](TTestTrackFile& f) { PatchInt32(f.Body("LMCO"), 0, -1); },
       "Invalid light map count"},
      {"light grid sizes that do not give its points",
       [](TTestTrackFile& f) { f.SetLightGrid(2, 1, 1, {4, 2, 8}, 1); }, "Invalid light grid size"},
      {"light grid sizes whose product wraps around to its points",
       [](TTestTrackFile& f) { f.SetLightGrid(2459346, 3935371, 7623851, {4, 2, 8}, 2); }, "Invalid light grid size"},
      {"light grid with a flat cell", [](TTestTrackFile& f) { f.SetLightGrid(2, 1, 1, {4, 0, 8}); },
       "Invalid light grid cell size"},
      {"collision triangle projection axis 3", [](TTestTrackFile& f) { PatchInt32(f.Body("COTR"), 4 + 212, 3); },
       "Invalid collision triangle projection axis"},
      {"collision triangle projection axis -1",
       [](TTestTrackFile& f) { PatchInt32(f.Body("COTR"), 4 + 232 + 216, -1); },
       "Invalid collision triangle projection axis"},
      {"collision tree triangle past the triangles",
       [](TTestTrackFile& f) { PatchInt32(f.Body("COKD"), 44, 2); }, "Invalid collision tree triangle"},
      {"collision tree child naming the root", [](TTestTrackFile& f) { PatchInt32(f.Body("COKD"), 4, 0); },
       "Invalid collision tree"},
      {"second collision tree child past the nodes", [](TTestTrackFile& f) { PatchInt32(f.Body("COAT"), 8, 1); },
       "Invalid collision tree"},
      {"probe cell naming a missing probe", [](TTestTrackFile& f) { PatchInt32(f.Body("LPTE"), 4 + 8, 4); },
       "Invalid light probe cell"},
      {"probe cell naming a missing neighbour", [](TTestTrackFile& f) { PatchInt32(f.Body("LPTE"), 4 + 16, 1); },
       "Invalid light probe cell"},
      {"probe tree leaf naming a missing cell", [](TTestTrackFile& f) { PatchInt32(f.Body("LPAT"), 4 + 32, 1); },
       "Invalid light probe tree"},
      {"probe tree child naming the root", [](TTestTrackFile& f) { PatchInt32(f.Body("LPAT"), 4, 0); },
       "Invalid light probe tree"},
      {"path predecessor past the points", [](TTestTrackFile& f) { PatchInt32(f.Body("TPNP"), 8 + 16 + 4, 4); },
       "Invalid track path point"},
      {"path successor below 0", [](TTestTrackFile& f) { PatchInt32(f.Body("TPNP"), 8 + 16 + 12, -1); },
       "Invalid track path point"},
      {"path line past the points", [](TTestTrackFile& f) { PatchInt32(f.Body("TPNT"), 49 + 4, 4); },
       "Invalid track path line"},
      {"path tree split axis 3", [](TTestTrackFile& f) { f.Body("TPNT").Bytes[48] = 3; },
       "Invalid track path tree split axis"},
      {"path tree child naming the root", [](TTestTrackFile& f) { PatchInt32(f.Body("TPNT"), 4, 0); },
       "Invalid track path tree"},
      {"buffer count beyond the chunk", [](TTestTrackFile& f) { PatchInt32(f.Body("VBOS"), 0, 1000); },
       "chunk stream: Stream read error"},
      {"triangle count beyond the chunk", [](TTestTrackFile& f) { PatchInt32(f.Body("VBOS"), 4, 3); },
       "chunk stream: Stream read error"},
      {"light-map image longer than its chunk", [](TTestTrackFile& f) { PatchInt32(f.Body("LIMA"), 4, 9); },
       "chunk stream: Stream read error"},
  };
  for (const TBadFileCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TTestTrackFile Bad;
    Case.Change(Bad);
    EXPECT_EQ(Case.Message, LoadError(Bad.Build()));
  }
}

TEST_F(TrackMapLoad, ABufferBeyondTheSixteenBitLimitIsRefused) {
  TByteWriter& w = File.Body("VBOS", true);
  w.Int32(1);
  w.Int32(EngineVertexBufferMaxTriangles + 1);
  w.Bytes.resize(w.Bytes.size() + size_t(EngineVertexBufferMaxTriangles + 1) * 112);
  EXPECT_EQ("Vertex buffer with more than 65536 vertices", LoadError(File.Build()));
}

TEST_F(TrackMapLoad, TruncatedAndCorruptedFilesRaiseAndNeverCrash) {
  const std::vector<uint8_t> Good = File.Build();
  for (size_t Length = 0; Length < Good.size(); Length += 5) {
    const std::vector<uint8_t> Cut(Good.begin(), Good.begin() + std::ptrdiff_t(Length));
    EXPECT_NE("", LoadError(Cut)) << Length;
  }
  // Single bytes set to 0xFF all over the file: the load either succeeds or
  // raises one of the loader's classes (the sanitizer build checks reads).
  for (size_t At = 0; At < Good.size(); At += 3) {
    std::vector<uint8_t> Bad = Good;
    Bad[At] = 0xFF;
    try {
      LoadError(Bad);
    } catch (const Exception&) {
      // Another service's error (an image or a material), also fine.
    }
  }
  Load(Good);
  EXPECT_EQ(2, Map().CollisionTriangleCount);
}

TEST_F(TrackMapLoad, FindLeafDescendsOnePathAndTheFarPlaneStaysUsable) {
  Load(File.Build());
  // The shared face x = 0 of the two leaves belongs to the first.
  EXPECT_EQ(0, Map().FindLeaf({0, 0, 0}));
  EXPECT_EQ(0, Map().FindLeaf({-5, 1, 3}));
  EXPECT_EQ(1, Map().FindLeaf({5, 1, 3}));
  EXPECT_EQ(-1, Map().FindLeaf({5, 6, 3}));
  EXPECT_EQ(-1, Map().FindLeaf({50, 0, 0}));

  // Inside the root's box but outside both children: no leaf.
  File.SetTree({{-1, 1, 2, {-10, -1, -10}, {10, 5, 10}, {}},
                {0, -1, -1, {-10, -1, -10}, {-5, 5, 10}, {}},
                {1, -1, -1, {5, -1, -10}, {10, 5, 10}, {}}},
               2);
  Load(File.Build());
  EXPECT_EQ(-1, Map().FindLeaf({0, 0, 0}));

  const struct {
    float Stored;
    float Expected;
  } Distances[] = {{500, 500}, {10000, 4096}, {4096, 4096}, {0.11f, 0.11f}, {0.1f, 4096}, {0, 4096}, {-5, 4096},
                   {NAN, 4096}};
  for (const auto& Case : Distances) {
    SCOPED_TRACE(Case.Stored);
    File.SetTree({Leaf(0)}, 1, Case.Stored);
    Load(File.Build());
    EXPECT_EQ(Case.Expected, Map().LeafViewDistance(0));
  }
  EXPECT_EQ(4096.0f, Map().LeafViewDistance(-1));
  EXPECT_EQ(4096.0f, Map().LeafViewDistance(1));
}

TEST_F(TrackMapLoad, LightProbeWeightsOfTheLoadedCell) {
  Load(File.Build());
  TEngineTrackMap& m = Map();
  TVector4 w{};
  // At probe 3 (the cell's fourth vertex) all weight lies on it.
  int32_t Cached = -1;
  ASSERT_TRUE(m.GetLightProbeWeights({0, 0, 0}, Cached, w));
  EXPECT_EQ(0, Cached);
  EXPECT_EQ(0.0f, w.X);
  EXPECT_EQ(0.0f, w.Y);
  EXPECT_EQ(0.0f, w.Z);
  EXPECT_EQ(1.0f, w.W);
  // Inside: barycentric weights of the probes in Indices order.
  ASSERT_TRUE(m.GetLightProbeWeights({0.2f, 0.3f, 0.1f}, Cached, w));
  EXPECT_NEAR(0.2f, w.X, 1e-6);
  EXPECT_NEAR(0.3f, w.Y, 1e-6);
  EXPECT_NEAR(0.1f, w.Z, 1e-6);
  EXPECT_NEAR(0.4f, w.W, 1e-6);
  EXPECT_EQ(0, m.FindLightProbeTetrahedron({0.2f, 0.3f, 0.1f}, w));
  // Outside every cell: false, and the cache holds the cell count.
  EXPECT_FALSE(m.GetLightProbeWeights({0.9f, 0.9f, 0.9f}, Cached, w));
  EXPECT_EQ(1, Cached);
  EXPECT_EQ(-1, m.FindLightProbeTetrahedron({5, 5, 5}, w));
}

} // namespace
