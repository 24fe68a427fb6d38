// The racer the build writes into the assets ("ship2.mdl", "ship2.png",
// "ship2_glow.png"), read back through the model loader: its size and place
// as the race uses them, its triangles facing out, its texture atlas covering
// every triangle with the glow where the engines are, and a tool that writes
// the same bytes every time.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/EngineModel.h"
#include "graphics/BrixImagePNG.h"
#include "tests/TestSupport.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

struct TDecoded {
  TImageBuffer Pixels;
  int32_t Width = 0, Height = 0;
  const uint8_t* At(float u, float v) const {
    const int32_t x = std::clamp(int32_t(u * float(Width)), 0, Width - 1);
    const int32_t y = std::clamp(int32_t(v * float(Height)), 0, Height - 1);
    return &Pixels[(size_t(y) * size_t(Width) + size_t(x)) * 4];
  }
};

TDecoded DecodePNG(const std::filesystem::path& Path) {
  const std::vector<uint8_t> Bytes = ReadTestFile(Path);
  TDecoded Image;
  EXPECT_TRUE(LoadPNGImage(Bytes.data(), uint32_t(Bytes.size()), Image.Pixels, Image.Width, Image.Height, false))
      << Path;
  return Image;
}

TVector3 Decode(const uint8_t (&TangentSpace)[4]) {
  auto c = [](uint8_t b) { return (float(b) - 127.5f) / 127.5f; };
  return {c(TangentSpace[0]), c(TangentSpace[1]), c(TangentSpace[2])};
}

class ShipModel : public ::testing::Test {
protected:
  void SetUp() override {
    TMemoryStream Stream(ReadTestFile(Assets / "ship2.mdl"));
    Model = new TEngineModel(nullptr, &Cache);
    Model->LoadFromStream(&Stream, false);
  }
  const std::filesystem::path Assets = TestBinaryDir() / "assets";
  TTestGraphicsService Service;
  TEngineModels Cache{nullptr};
  TEngineModel* Model = nullptr;
};

TEST_F(ShipModel, SitsOnTheBodyAndEndsJustAheadOfItsExhaust) {
  // One material on the ship's own texture, one part per named object.
  ASSERT_EQ(1, Model->MaterialCount);
  EXPECT_EQ("ship2.png", Model->Materials[0].TextureFileName);
  EXPECT_EQ(Model->ObjectCount, Model->Materials[0].PartCount);
  int32_t Triangles = 0;
  for (const auto& Buffer : Model->VertexBufferObjects) Triangles += Buffer->TriangleCount;
  EXPECT_GE(Triangles, 500);
  EXPECT_LE(Triangles, 8000);
  EXPECT_GT(Model->ConvexHullTriangleCount, 20);
  EXPECT_GT(Model->CollisionSphereTreeNodeCount, 1);

  // The physics box is the model's box; centred on the body, it keeps the
  // ship's mass where its body is. The hover height is half the box's height
  // plus 1.5, so the belly floats 1.5 plus the centre's height above ground.
  const TAABB& Box = Model->BoundingBox;
  EXPECT_NEAR(0.0f, (Box.Min.X + Box.Max.X) / 2, 1e-3);
  EXPECT_NEAR(0.0f, (Box.Min.Y + Box.Max.Y) / 2, 0.1);
  EXPECT_NEAR(0.0f, (Box.Min.Z + Box.Max.Z) / 2, 0.3);
  // Forward is -Z: a long nose ahead, a wide stance, a low height.
  EXPECT_LT(Box.Min.Z, -2.5f);
  EXPECT_GT(Box.Max.X - Box.Min.X, 2.5f);
  EXPECT_LT(Box.Max.Y - Box.Min.Y, 1.2f);
  // The exhaust streaks start 2.875 behind the centre, 0.3 to each side and
  // 0.125 below it: just behind the nozzles.
  EXPECT_LT(Box.Max.Z, 2.875f);
  EXPECT_GT(Box.Max.Z, 2.6f);

  // Every vertex lies in the stored bounds.
  for (const auto& Buffer : Model->VertexBufferObjects)
    for (int32_t i = 0; i < Buffer->VertexCount; ++i) {
      const TVector3& p = Buffer->Vertices[size_t(i)].Position;
      ASSERT_TRUE(AABBContainsPoint(Box, p));
      ASSERT_LE(Vector3Distance(p, Model->BoundingSphere.Center), Model->BoundingSphere.Radius);
    }
}

TEST_F(ShipModel, TrianglesFaceOutAndTheirNormalsAgree) {
  // Counter-clockwise seen from outside: the winding's normal and the stored
  // normals of all three corners point the same way (backface culling and
  // lighting agree). Normals are unit length within the byte encoding.
  int32_t Checked = 0;
  for (const auto& Buffer : Model->VertexBufferObjects)
    for (int32_t t = 0; t < Buffer->TriangleCount; ++t) {
      const TEngineVertex* v = &Buffer->Vertices[size_t(t) * 3];
      const TVector3 Face = Vector3Cross(Vector3Sub(v[1].Position, v[0].Position), Vector3Sub(v[2].Position, v[0].Position));
      const float Area = Vector3Length(Face);
      if (Area < 1e-5f) continue;
      for (int k = 0; k < 3; ++k) {
        const TVector3 n = Decode(v[k].TangentSpace);
        EXPECT_NEAR(1.0f, Vector3Length(n), 0.02f);
        ASSERT_GT(Vector3Dot(n, Face) / Area, 0.0f) << "triangle " << t << " corner " << k;
        EXPECT_GE(v[k].TexCoord.X, 0.0f);
        EXPECT_LE(v[k].TexCoord.X, 1.0f);
        EXPECT_GE(v[k].TexCoord.Y, 0.0f);
        EXPECT_LE(v[k].TexCoord.Y, 1.0f);
      }
      ++Checked;
    }
  EXPECT_GT(Checked, 500);

  // And out of the body rather than into it: over each object, most of the
  // surface faces away from the object's centre (intakes and nozzle insides
  // face inward, but they are a small share).
  ASSERT_GT(Model->ObjectCount, 6);
  for (const TEngineModelObject& Object : Model->Objects) {
    ASSERT_EQ(1, Object.MeshCount);
    const TEngineVertexBufferObjectPart& Part = Model->Materials[0].Parts.at(size_t(Object.Meshes[0].Index));
    const TEngineVertexBufferObject& Buffer = *Model->VertexBufferObjects[size_t(Part.VertexBufferIndex)];
    double Outward = 0, Total = 0;
    for (int32_t i = Part.FirstIndex; i < Part.FirstIndex + Part.IndexCount; i += 3) {
      const TEngineVertex* v = &Buffer.Vertices[size_t(i)];
      const TVector3 Face =
          Vector3Cross(Vector3Sub(v[1].Position, v[0].Position), Vector3Sub(v[2].Position, v[0].Position));
      const TVector3 c = Vector3Scale(Vector3Add(Vector3Add(v[0].Position, v[1].Position), v[2].Position), 1.0f / 3);
      const double Area = Vector3Length(Face);
      Total += Area;
      if (Vector3Dot(Face, Vector3Sub(c, Object.BoundingSphere.Center)) > 0) Outward += Area;
    }
    EXPECT_GT(Outward / Total, 0.6) << Object.Name;
  }
}

TEST_F(ShipModel, TheAtlasCoversEveryTriangleAndGlowsInsideTheEngines) {
  const TDecoded Albedo = DecodePNG(Assets / "ship2.png");
  const TDecoded Glow = DecodePNG(Assets / "ship2_glow.png");
  ASSERT_EQ(1024, Albedo.Width);
  ASSERT_EQ(1024, Glow.Height);
  int32_t Engine = 0, Deck = 0;
  for (const auto& Buffer : Model->VertexBufferObjects)
    for (int32_t t = 0; t < Buffer->TriangleCount; ++t) {
      const TEngineVertex* v = &Buffer->Vertices[size_t(t) * 3];
      const float u = (v[0].TexCoord.X + v[1].TexCoord.X + v[2].TexCoord.X) / 3;
      const float w = (v[0].TexCoord.Y + v[1].TexCoord.Y + v[2].TexCoord.Y) / 3;
      const TVector3 c = Vector3Scale(Vector3Add(Vector3Add(v[0].Position, v[1].Position), v[2].Position), 1.0f / 3);
      // The painter leaves texels no triangle covers at exactly mid grey.
      const uint8_t* a = Albedo.At(u, w);
      EXPECT_FALSE(a[0] == 128 && a[1] == 128 && a[2] == 128) << "triangle " << t << " has no paint";
      const uint8_t* g = Glow.At(u, w);
      const int Brightest = std::max({g[0], g[1], g[2]});
      // Inside either nozzle, behind the tail plate.
      if (std::hypot(std::fabs(c.X) - 0.3f, c.Y + 0.125f) < 0.12f && c.Z > 2.56f) {
        EXPECT_GT(Brightest, 150) << "nozzle triangle " << t;
        ++Engine;
      }
      // The upper deck ahead of the fins stays dark in the glow pass.
      if (Decode(v[0].TangentSpace).Y > 0.6f && c.Y > 0.05f && c.Z < 0.8f) {
        EXPECT_LT(Brightest, 10) << "deck triangle " << t;
        ++Deck;
      }
    }
  EXPECT_GT(Engine, 20);
  EXPECT_GT(Deck, 100);
}

TEST(ShipModelTool, WritesTheSameBytesEveryTime) {
  const std::filesystem::path Tool = TestToolsDir() / "shipmodel";
  TTestTempDir First, Second;
  for (const TTestTempDir* Dir : {&First, &Second}) {
    const TProcessResult Run = RunProcess({Tool.string(), Dir->Path().string()}, {}, 0, 120);
    ASSERT_EQ(0, Run.ExitCode) << Run.ErrorOutput;
  }
  for (const char* Name : {"ship2.mdl", "ship2.png", "ship2_glow.png"}) {
    const std::vector<uint8_t> a = ReadTestFile(First.Path() / Name), b = ReadTestFile(Second.Path() / Name);
    EXPECT_FALSE(a.empty()) << Name;
    EXPECT_TRUE(a == b) << Name;
    // The build's own copy is the same too.
    EXPECT_TRUE(a == ReadTestFile(TestBinaryDir() / "assets" / Name)) << Name;
  }
}

}  // namespace
