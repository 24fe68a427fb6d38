// The model writer's geometry helpers: the convex hull, the sphere tree and
// the vertex encodings that the content tools put into model files.
#include "tools/ModelWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <utility>

namespace {

double PlaneDistance(const TModelHullTriangle& t, const TModelVec3& p) {
  return double(t.Normal.X) * p.X + double(t.Normal.Y) * p.Y + double(t.Normal.Z) * p.Z + t.Distance;
}

// Every point lies on or behind every hull plane, every hull corner is one of
// the input points, and the triangles close up: each edge is met once in each
// direction.
void ExpectValidHull(const std::vector<TModelVec3>& Points, const std::vector<TModelHullTriangle>& Hull) {
  ASSERT_FALSE(Hull.empty());
  auto Key = [](const TModelVec3& v) { return std::make_tuple(v.X, v.Y, v.Z); };
  std::set<std::tuple<float, float, float>> Inputs;
  for (const TModelVec3& p : Points) Inputs.insert(Key(p));
  std::map<std::pair<std::tuple<float, float, float>, std::tuple<float, float, float>>, int> Edges;
  for (const TModelHullTriangle& t : Hull) {
    EXPECT_NEAR(1.0, std::hypot(t.Normal.X, t.Normal.Y, t.Normal.Z), 1e-5);
    for (const TModelVec3* v : {&t.V0, &t.V1, &t.V2}) {
      EXPECT_TRUE(Inputs.count(Key(*v)));
      EXPECT_NEAR(0.0, PlaneDistance(t, *v), 1e-4);
    }
    for (const TModelVec3& p : Points) ASSERT_LE(PlaneDistance(t, p), 1e-3) << "a point outside a hull plane";
    Edges[{Key(t.V0), Key(t.V1)}]++;
    Edges[{Key(t.V1), Key(t.V2)}]++;
    Edges[{Key(t.V2), Key(t.V0)}]++;
  }
  for (const auto& [Edge, Count] : Edges) {
    EXPECT_EQ(1, Count);
    EXPECT_EQ(1u, Edges.count({Edge.second, Edge.first})) << "an open hull edge";
  }
}

TEST(ModelWriterTest, ConvexHullOfACubeWithInnerAndFacePoints) {
  std::vector<TModelVec3> Points;
  for (int i = 0; i < 8; ++i) Points.push_back({i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f});
  // Points inside and on the faces must not add triangles or bend the faces.
  Points.push_back({0, 0, 0});
  Points.push_back({0.5f, -0.25f, 0.1f});
  Points.push_back({1, 0, 0});
  Points.push_back({0, 1, 0.5f});
  Points.push_back({0.25f, -1, -0.5f});
  Points.push_back({1, 1, 1});  // a duplicate corner
  const std::vector<TModelHullTriangle> Hull = BuildConvexHull(Points);
  ExpectValidHull(Points, Hull);
  // Face points that lie on a face may split its triangles, but every
  // triangle stays in one of the six face planes.
  for (const TModelHullTriangle& t : Hull) {
    EXPECT_NEAR(1.0, std::max({std::fabs(t.Normal.X), std::fabs(t.Normal.Y), std::fabs(t.Normal.Z)}), 1e-6);
    EXPECT_NEAR(-1.0, t.Distance, 1e-6);
  }
}

TEST(ModelWriterTest, ConvexHullOfRandomCloudsAndFlatInput) {
  std::mt19937 Random(7);
  std::uniform_real_distribution<float> Unit(-1, 1);
  for (int Cloud = 0; Cloud < 4; ++Cloud) {
    std::vector<TModelVec3> Points;
    for (int i = 0; i < 300; ++i) {
      // Points on a squashed sphere and inside it, with many near-coplanar ones.
      TModelVec3 p{Unit(Random), Unit(Random), Unit(Random)};
      const float Length = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
      if (i % 2 == 0 && Length > 0) p = {p.X / Length, p.Y / Length * 0.3f, p.Z / Length};
      if (Cloud == 3) p.Y = std::round(p.Y * 4) / 4;  // stacked flat layers
      Points.push_back(p);
    }
    SCOPED_TRACE(Cloud);
    ExpectValidHull(Points, BuildConvexHull(Points));
  }
  // Points that span no volume give no hull.
  EXPECT_TRUE(BuildConvexHull({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0.5f, 0, 0.5f}}).empty());
  EXPECT_TRUE(BuildConvexHull({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}).empty());
}

TEST(ModelWriterTest, SphereTreeHoldsEveryTriangleOnceInsideItsSpheres) {
  std::mt19937 Random(3);
  std::uniform_real_distribution<float> Unit(-5, 5);
  std::vector<TModelVec3> Points;
  for (int i = 0; i < 3 * 101; ++i) Points.push_back({Unit(Random), Unit(Random) * 0.2f, Unit(Random)});
  std::vector<TModelSphereTreeNode> Nodes;
  std::vector<int32_t> Indices;
  BuildSphereTree(Points, 4, Nodes, Indices);
  ASSERT_FALSE(Nodes.empty());

  std::vector<int> Seen(101, 0);
  // Walk from the root: children come after their parent, a node's sphere
  // holds every corner of every triangle below it.
  std::function<std::vector<int32_t>(int32_t)> Walk = [&](int32_t Node) -> std::vector<int32_t> {
    const TModelSphereTreeNode& n = Nodes[size_t(Node)];
    std::vector<int32_t> Triangles;
    if (n.Value0 < 0) {
      const int32_t Count = Indices.at(size_t(n.Value1));
      EXPECT_GE(Count, 1);
      EXPECT_LE(Count, 4);
      for (int32_t i = 0; i < Count; ++i) Triangles.push_back(Indices.at(size_t(n.Value1 + 1 + i)));
    } else {
      EXPECT_GT(n.Value0, Node);
      EXPECT_GT(n.Value1, Node);
      for (int32_t Child : {n.Value0, n.Value1}) {
        const std::vector<int32_t> Below = Walk(Child);
        Triangles.insert(Triangles.end(), Below.begin(), Below.end());
      }
    }
    for (int32_t t : Triangles)
      for (int k = 0; k < 3; ++k) {
        const TModelVec3& p = Points[size_t(t) * 3 + size_t(k)];
        EXPECT_LE(std::hypot(p.X - n.Sphere.Center.X, p.Y - n.Sphere.Center.Y, p.Z - n.Sphere.Center.Z),
                  n.Sphere.Radius);
      }
    return Triangles;
  };
  for (int32_t t : Walk(0)) Seen.at(size_t(t))++;
  for (int Count : Seen) EXPECT_EQ(1, Count);
}

TEST(ModelWriterTest, NormalAndTangentBytesDecodeToTheVectors) {
  // Normal bytes: (n + 1) x 127.5 rounded; the decoder (b - 127.5) / 127.5.
  EXPECT_EQ(255, EncodeNormalComponent(1));
  EXPECT_EQ(0, EncodeNormalComponent(-1));
  EXPECT_EQ(128, EncodeNormalComponent(0));  // 127.5 rounds up
  EXPECT_EQ(255, EncodeNormalComponent(1.5f));

  // The tangent byte turns the normal's reference tangent about the normal;
  // rebuilt that way, it lands within half a step (0.7 degrees) of the tangent.
  std::mt19937 Random(11);
  std::uniform_real_distribution<float> Unit(-1, 1);
  for (int i = 0; i < 2000; ++i) {
    TModelVec3 n{Unit(Random), Unit(Random), Unit(Random)};
    if (i < 4) n = {0, i % 2 ? 1.f : -1.f, i < 2 ? 0.f : 0.05f};  // at and near the poles
    const float nl = std::sqrt(n.X * n.X + n.Y * n.Y + n.Z * n.Z);
    if (nl < 0.1f) continue;
    n = {n.X / nl, n.Y / nl, n.Z / nl};
    TModelVec3 a{Unit(Random), Unit(Random), Unit(Random)};
    // t = a made perpendicular to n.
    const float d = a.X * n.X + a.Y * n.Y + a.Z * n.Z;
    TModelVec3 t{a.X - d * n.X, a.Y - d * n.Y, a.Z - d * n.Z};
    const float tl = std::sqrt(t.X * t.X + t.Y * t.Y + t.Z * t.Z);
    if (tl < 0.1f) continue;
    t = {t.X / tl, t.Y / tl, t.Z / tl};

    const TModelVec3 r = ReferenceTangent(n);
    EXPECT_NEAR(0.0, r.X * n.X + r.Y * n.Y + r.Z * n.Z, 1e-5);
    const TModelVec3 s{n.Y * r.Z - n.Z * r.Y, n.Z * r.X - n.X * r.Z, n.X * r.Y - n.Y * r.X};
    const double Angle = EncodeTangentAngle(n, t) * (2 * M_PI / 256);
    const double c = std::cos(Angle), si = std::sin(Angle);
    const double Dot = (r.X * c + s.X * si) * t.X + (r.Y * c + s.Y * si) * t.Y + (r.Z * c + s.Z * si) * t.Z;
    EXPECT_GT(Dot, std::cos(M_PI / 256) - 1e-4) << i;
  }
}

TEST(ModelWriterTest, OversizedOrMalformedBuffersAreRefused) {
  TModelFile Model;
  Model.Buffers.resize(1);
  Model.Buffers[0].Vertices.resize(3 * size_t(ModelMaxTrianglesPerBuffer));
  for (size_t i = 0; i < Model.Buffers[0].Vertices.size(); ++i) Model.Buffers[0].Triangles.push_back(int32_t(i));
  EXPECT_NO_THROW(BuildModelFile(Model));
  Model.Buffers[0].Vertices.resize(Model.Buffers[0].Vertices.size() + 3);
  for (int i = 0; i < 3; ++i) Model.Buffers[0].Triangles.push_back(0);
  EXPECT_THROW(BuildModelFile(Model), std::length_error);
  Model.Buffers[0].Vertices.resize(3);
  Model.Buffers[0].Triangles.resize(4);
  EXPECT_THROW(BuildModelFile(Model), std::length_error);
}

}  // namespace
