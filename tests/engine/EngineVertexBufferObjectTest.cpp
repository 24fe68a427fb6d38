// Vertex buffers without GL: appends up to the 16-bit limits, the growth of
// the arrays, Finish, and the capacity check the loaders use.
#include "engine/EngineVertexBufferObject.h"

#include <gtest/gtest.h>

#include "tests/engine/EngineTestSupport.h"

namespace {

// X alone tells vertices apart, so their order can be checked.
TEngineVertex VertexAt(float X) {
  TEngineVertex Vertex{};
  Vertex.Position = {X, 0, 0};
  return Vertex;
}

// A null engine is enough, because construction makes no GL calls.
TEST(EngineVertexBufferObject, StartsEmptyWithItsCapacitiesAndNoGLNames) {
  TTestGraphicsService Service;
  TEngineVertexBufferObject Buffer(nullptr, true, false, 8, 0);
  // The vertex array is sized to the capacity of 8 while VertexCount stays 0. Index capacity 0
  // leaves Indices empty.
  EXPECT_EQ(8u, Buffer.Vertices.size());
  EXPECT_TRUE(Buffer.Indices.empty());
  EXPECT_EQ(0, Buffer.VertexCount);
  EXPECT_EQ(0, Buffer.IndexCount);
  EXPECT_EQ(0xFFFFFFFFu, Buffer.VertexBufferHandle);
  EXPECT_EQ(0xFFFFFFFFu, Buffer.IndexBufferHandle);
  EXPECT_EQ(0xFFFFFFFFu, Buffer.VertexArrayHandle);
  EXPECT_FALSE(Buffer.IsUploaded());
  EXPECT_TRUE(Buffer.DynamicVertices);
  EXPECT_FALSE(Buffer.DynamicIndices);
  // Construction registers the buffer with the graphics service as its one resource.
  ASSERT_EQ(1u, Service.Resources().size());
  EXPECT_EQ(&Buffer, Service.Resources()[0]);
}

// From empty, the lengths are 1, 2, 4, 4, 8, 8, 8, 8 and 16 as nine entries are appended. Each
// append returns its position.
TEST(EngineVertexBufferObject, ArraysGrowToPowersOfTwoAndFinishTrimsThem) {
  TTestGraphicsService Service;
  TEngineVertexBufferObject Buffer(nullptr, false, false, 0, 0);
  // Lengths after each append, from an empty array.
  const size_t Expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(i, Buffer.AddVertex(VertexAt(float(i))));
    EXPECT_EQ(i, Buffer.AddIndex(i));
    EXPECT_EQ(Expected[i], Buffer.Vertices.size()) << i;
    EXPECT_EQ(Expected[i], Buffer.Indices.size()) << i;
  }
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(float(i), Buffer.Vertices[size_t(i)].Position.X);
    EXPECT_EQ(i, Buffer.Indices[size_t(i)]);
  }
  // Trims both arrays to the 9 entries added.
  Buffer.Finish();
  EXPECT_EQ(9u, Buffer.Vertices.size());
  EXPECT_EQ(9u, Buffer.Indices.size());
  // A constructor capacity is used before the array grows.
  TEngineVertexBufferObject Sized(nullptr, false, false, 5, 5);
  // Four appends fit the capacity of 5 unchanged. The fifth leaves the array at 8.
  for (int32_t i = 0; i < 4; ++i) Sized.AddVertex(VertexAt(0));
  EXPECT_EQ(5u, Sized.Vertices.size());
  Sized.AddVertex(VertexAt(0));
  EXPECT_EQ(8u, Sized.Vertices.size());
}

// 16-bit indices address 65536 vertices: entry 65536 gets position 65535.
TEST(EngineVertexBufferObject, AppendsStopAt65536Entries) {
  TTestGraphicsService Service;
  TEngineVertexBufferObject Buffer(nullptr, false, false, 0, 0);
  for (int32_t i = 0; i < 65535; ++i) Buffer.AddVertex(VertexAt(1));
  for (int32_t i = 0; i < 65535; ++i) Buffer.AddIndex(i);
  EXPECT_EQ(65535, Buffer.AddVertex(VertexAt(2)));
  EXPECT_EQ(65535, Buffer.AddIndex(7));
  // The next append is refused with -1 and changes neither the counts nor the last entry.
  EXPECT_EQ(-1, Buffer.AddVertex(VertexAt(3)));
  EXPECT_EQ(-1, Buffer.AddIndex(8));
  EXPECT_EQ(65536, Buffer.VertexCount);
  EXPECT_EQ(65536, Buffer.IndexCount);
  EXPECT_EQ(65536u, Buffer.Vertices.size());
  EXPECT_EQ(2.0f, Buffer.Vertices.back().Position.X);
  EXPECT_EQ(7, Buffer.Indices.back());
}

TEST(EngineVertexBufferObject, IndicesKeepTheirLow16Bits) {
  TTestGraphicsService Service;
  TEngineVertexBufferObject Buffer(nullptr, false, false, 0, 0);
  const struct {
    int32_t Given;
    uint16_t Stored;
  } Cases[] = {{0, 0}, {65535, 65535}, {65536, 0}, {70000, 4464}, {-1, 65535}};
  for (const auto& Case : Cases) {
    const int32_t Position = Buffer.AddIndex(Case.Given);
    EXPECT_EQ(Case.Stored, Buffer.Indices[size_t(Position)]) << Case.Given;
  }
}

// An empty message means the load fits. 21845 triangles take 3 x 21845 = 65535 indices. Negative
// counts and 2 to the power 40 are refused rather than wrapped.
TEST(EngineVertexBufferObject, CapacityCheckOfTheLoaders) {
  const struct {
    int64_t Vertices, Triangles;
    const char* Message;
  } Cases[] = {
      {0, 0, ""},
      {65536, 21845, ""},
      {65537, 1, "Vertex buffer with more than 65536 vertices"},
      {-1, 1, "Vertex buffer with more than 65536 vertices"},
      {65535, 21846, "Vertex buffer with more than 21845 triangles"},
      {3, -1, "Vertex buffer with more than 21845 triangles"},
      {int64_t(1) << 40, 0, "Vertex buffer with more than 65536 vertices"},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(Case.Message, EngineVertexBufferCapacityError(Case.Vertices, Case.Triangles))
        << Case.Vertices << " vertices, " << Case.Triangles << " triangles";
}

}  // namespace
