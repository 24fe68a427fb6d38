// The two fixed meshes: the sky-box cube and the full-screen quad hold
// exactly their tables, positions only, and their triangles cover every
// face.
#include "engine/EngineFullscreenQuad.h"
#include "engine/EngineSkyBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "tests/engine/EngineTestSupport.h"

namespace {

// Every vertex field other than the position is zero.
void ExpectPositionsOnly(const TEngineVertexBufferObject& Buffer) {
  for (const TEngineVertex& Vertex : Buffer.Vertices) {
    TEngineVertex Rest = Vertex;
    Rest.Position = {0, 0, 0};
    const TEngineVertex Zero{};
    EXPECT_EQ(0, std::memcmp(&Rest, &Zero, sizeof Zero));
  }
}

TVector3 Normal(const TEngineVertexBufferObject& Buffer, size_t Triangle) {
  const TVector3 A = Buffer.Vertices[Buffer.Indices[Triangle * 3]].Position;
  const TVector3 B = Buffer.Vertices[Buffer.Indices[Triangle * 3 + 1]].Position;
  const TVector3 C = Buffer.Vertices[Buffer.Indices[Triangle * 3 + 2]].Position;
  return Vector3Cross(Vector3Sub(B, A), Vector3Sub(C, A));
}

TEST(EngineSkyBox, HoldsTheUnitCubeAsTwelveTriangles) {
  TTestGraphicsService Service;
  TEngineSkyBox SkyBox(nullptr);
  const TEngineVertexBufferObject& Buffer = *SkyBox.VertexBuffer;
  ASSERT_EQ(8, Buffer.VertexCount);
  ASSERT_EQ(36, Buffer.IndexCount);
  EXPECT_EQ(8u, Buffer.Vertices.size());
  EXPECT_EQ(36u, Buffer.Indices.size());
  EXPECT_FALSE(Buffer.DynamicVertices || Buffer.DynamicIndices);
  ExpectPositionsOnly(Buffer);
  // The eight corners of the cube, each once.
  std::set<std::array<float, 3>> Corners;
  for (const TEngineVertex& Vertex : Buffer.Vertices) {
    for (int Axis = 0; Axis < 3; ++Axis) EXPECT_EQ(1.0f, std::abs(Vertex.Position[Axis]));
    Corners.insert({Vertex.Position.X, Vertex.Position.Y, Vertex.Position.Z});
  }
  EXPECT_EQ(8u, Corners.size());
  // Faces +Z, +X, -Z, -X, +Y, -Y: two triangles each, lying on the face,
  // sharing two corners (a diagonal) and together naming its four corners.
  // The first five faces face outward; the -Y face faces inward.
  const TVector3 Outward[6] = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {0, 1, 0}};
  std::set<uint16_t> Named;
  for (size_t Face = 0; Face < 6; ++Face) {
    SCOPED_TRACE(Face);
    std::set<uint16_t> First(Buffer.Indices.begin() + Face * 6, Buffer.Indices.begin() + Face * 6 + 3);
    std::set<uint16_t> Second(Buffer.Indices.begin() + Face * 6 + 3, Buffer.Indices.begin() + Face * 6 + 6);
    std::set<uint16_t> Shared, Both;
    std::set_intersection(First.begin(), First.end(), Second.begin(), Second.end(), std::inserter(Shared, Shared.end()));
    std::set_union(First.begin(), First.end(), Second.begin(), Second.end(), std::inserter(Both, Both.end()));
    EXPECT_EQ(2u, Shared.size());
    EXPECT_EQ(4u, Both.size());
    Named.insert(Both.begin(), Both.end());
    for (size_t Triangle = Face * 2; Triangle < Face * 2 + 2; ++Triangle) {
      const TVector3 N = Normal(Buffer, Triangle);
      EXPECT_GT(Vector3Dot(N, Outward[Face]), 0.0f) << "triangle " << Triangle;
      for (int k = 0; k < 3; ++k) {
        const TVector3 P = Buffer.Vertices[Buffer.Indices[Triangle * 3 + size_t(k)]].Position;
        EXPECT_EQ(1.0f, std::abs(Vector3Dot(P, Outward[Face])));
      }
    }
  }
  EXPECT_EQ(8u, Named.size());
}

TEST(EngineFullscreenQuad, HoldsTheClipSpaceSquareFacingPlusZ) {
  TTestGraphicsService Service;
  TEngineFullscreenQuad Quad(nullptr);
  const TEngineVertexBufferObject& Buffer = *Quad.VertexBuffer;
  ASSERT_EQ(4, Buffer.VertexCount);
  ASSERT_EQ(6, Buffer.IndexCount);
  EXPECT_EQ(4u, Buffer.Vertices.size());
  EXPECT_EQ(6u, Buffer.Indices.size());
  ExpectPositionsOnly(Buffer);
  float Area = 0;
  for (size_t Triangle = 0; Triangle < 2; ++Triangle) {
    const TVector3 N = Normal(Buffer, Triangle);
    EXPECT_EQ(0.0f, N.X);
    EXPECT_EQ(0.0f, N.Y);
    EXPECT_GT(N.Z, 0.0f);
    Area += N.Z * 0.5f;
  }
  EXPECT_EQ(4.0f, Area) << "the two triangles cover the square from -1 to 1";
  for (const TEngineVertex& Vertex : Buffer.Vertices) {
    EXPECT_EQ(1.0f, std::abs(Vertex.Position.X));
    EXPECT_EQ(1.0f, std::abs(Vertex.Position.Y));
    EXPECT_EQ(0.0f, Vertex.Position.Z);
  }
}

}  // namespace
