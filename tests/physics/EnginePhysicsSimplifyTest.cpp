// Mesh simplification by edge collapse: counts, locked borders, flat regions
// first, closed meshes staying closed, surfaces staying close.
#include "physics/EnginePhysicsMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

using TPointKey = std::tuple<float, float, float>;
TPointKey Key(const TVector3& v) { return {v.X, v.Y, v.Z}; }

int32_t VertexCount(const TEnginePhysicsObjectMesh& Mesh) {
  std::set<TPointKey> Points;
  Mesh.ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
    Points.insert(Key(t.V0));
    Points.insert(Key(t.V1));
    Points.insert(Key(t.V2));
  });
  return static_cast<int32_t>(Points.size());
}

// Closed: every directed edge appears once and its reverse once.
bool Closed(const TEnginePhysicsObjectMesh& Mesh) {
  std::map<std::pair<TPointKey, TPointKey>, int32_t> Edges;
  bool Degenerate = false;
  Mesh.ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
    const TVector3 v[3] = {t.V0, t.V1, t.V2};
    for (int32_t i = 0; i < 3; ++i) {
      if (Key(v[i]) == Key(v[(i + 1) % 3])) Degenerate = true;
      ++Edges[{Key(v[i]), Key(v[(i + 1) % 3])}];
    }
  });
  if (Degenerate) return false;
  for (const auto& [Edge, Count] : Edges) {
    if (Count != 1) return false;
    const auto Reverse = Edges.find({Edge.second, Edge.first});
    if (Reverse == Edges.end() || Reverse->second != 1) return false;
  }
  return true;
}

// A closed sphere of Rings x Segments quads with poles.
void AddSphere(TEnginePhysicsObjectMesh& Mesh, int32_t Rings, int32_t Segments, float Radius, float Bumps = 0.0f) {
  auto P = [&](int32_t r, int32_t s) {
    const double Theta = 3.14159265358979 * r / Rings, Phi = 2 * 3.14159265358979 * (s % Segments) / Segments;
    const double k = Radius * (1.0 + Bumps * std::sin(5 * Phi) * std::sin(3 * Theta));
    if (r == 0) return V(0, static_cast<float>(k), 0);
    if (r == Rings) return V(0, static_cast<float>(-k), 0);
    return V(static_cast<float>(k * std::sin(Theta) * std::cos(Phi)), static_cast<float>(k * std::cos(Theta)),
             static_cast<float>(k * std::sin(Theta) * std::sin(Phi)));
  };
  for (int32_t r = 0; r < Rings; ++r)
    for (int32_t s = 0; s < Segments; ++s) {
      const TVector3 a = P(r, s), b = P(r, s + 1), c = P(r + 1, s + 1), d = P(r + 1, s);
      if (r != 0) Mesh.AddFlatTriangle(a, c, b);
      if (r != Rings - 1) Mesh.AddFlatTriangle(a, d, c);
    }
}

// The closed box (-1..1)^3 with every face cut into n x n quads.
void AddSubdividedBox(TEnginePhysicsObjectMesh& Mesh, int32_t n) {
  for (int32_t Axis = 0; Axis < 3; ++Axis)
    for (float Side : {-1.0f, 1.0f})
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
          auto P = [&](int32_t a, int32_t b) {
            float c[3];
            c[Axis] = Side;
            c[(Axis + 1) % 3] = -1.0f + 2.0f * static_cast<float>(a) / static_cast<float>(n);
            c[(Axis + 2) % 3] = -1.0f + 2.0f * static_cast<float>(b) / static_cast<float>(n);
            return V(c[0], c[1], c[2]);
          };
          TVector3 q[4] = {P(i, j), P(i + 1, j), P(i + 1, j + 1), P(i, j + 1)};
          if (Side < 0) std::swap(q[1], q[3]);
          Mesh.AddQuad(q[0], q[1], q[2], q[3]);
        }
}

// Height of the first triangle of the mesh hit by a vertical ray at (x, z),
// or NaN.
float HeightAt(const TEnginePhysicsObjectMesh& Mesh, float x, float z) {
  float Best = std::nanf("");
  Mesh.ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
    const TSegment s{V(x, 100, z), V(0, -200, 0)};
    const TTriangle tri{t.V0, Vector3Sub(t.V1, t.V0), Vector3Sub(t.V2, t.V0), Vector3Sub(t.V2, t.V1)};
    float u, v, w;
    if (SegmentIntersectsTriangle(u, v, w, s, tri) && std::isnan(Best)) Best = 100.0f - 200.0f * u;
  });
  return Best;
}

}  // namespace

TEST(EnginePhysicsSimplifyTest, NoCollapsesRebuildsTheSameShapeWithMergedCorners) {
  TEnginePhysicsObjectMesh Mesh(nullptr);
  AddSphere(Mesh, 6, 8, 1.0f);
  const int32_t Faces = Mesh.TriangleCount();
  const int32_t Vertices = VertexCount(Mesh);
  Mesh.Simplify(0);
  EXPECT_EQ(Mesh.TriangleCount(), Faces);
  EXPECT_EQ(VertexCount(Mesh), Vertices);
  EXPECT_TRUE(Closed(Mesh));
  // Corners that coincide within Epsilon are one vertex.
  TEnginePhysicsObjectMesh Near(nullptr);
  Near.AddFlatTriangle(V(0, 0, 0), V(1, 0, 0), V(0, 0, -1));
  Near.AddFlatTriangle(V(1e-13f, 0, 0), V(0, 0, -1), V(-1, 0, 0));
  Near.Simplify(0);
  ASSERT_EQ(Near.TriangleCount(), 2);
  EXPECT_TRUE(Vector3Equal(Near.Triangles[1].V0, V(0, 0, 0)) || Vector3Equal(Near.Triangles[1].V2, V(0, 0, 0)) ||
              Vector3Equal(Near.Triangles[1].V1, V(0, 0, 0)));
}

TEST(EnginePhysicsSimplifyTest, OpenBordersAreLocked) {
  TEnginePhysicsObjectMesh Quad(nullptr);
  Quad.AddQuad(V(0, 0, 0), V(1, 0, 0), V(1, 0, -1), V(0, 0, -1));
  Quad.Simplify(10);
  EXPECT_EQ(Quad.TriangleCount(), 2);
  EXPECT_EQ(VertexCount(Quad), 4);
}

TEST(EnginePhysicsSimplifyTest, FlatRegionsGoFirstAndTheBoxKeepsItsShape) {
  // A 4 x 4 subdivided box: 8 corners, 12 * 3 vertices inside its edges and
  // 6 * 9 inside its faces. Collapsing within a face or along a straight
  // edge costs nothing, collapsing a corner does: after 60 collapses every
  // corner is still there and the box keeps its volume exactly. (Some of
  // the 90 free collapses would fold the surface over a long diagonal; they
  // are refused, so a corner goes before the last of them.)
  TEnginePhysicsObjectMesh Mesh(nullptr);
  AddSubdividedBox(Mesh, 4);
  ASSERT_EQ(VertexCount(Mesh), 98);
  Mesh.Simplify(60);
  EXPECT_EQ(VertexCount(Mesh), 98 - 60);
  EXPECT_TRUE(Closed(Mesh));
  std::set<TPointKey> Points;
  double Volume = 0.0;
  Mesh.ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
    for (const TVector3& v : {t.V0, t.V1, t.V2}) Points.insert(Key(v));
    Volume += Vector3Dot(t.V0, Vector3Cross(t.V1, t.V2)) / 6.0;
  });
  for (int32_t i = 0; i < 8; ++i)
    EXPECT_EQ(Points.count(Key(V(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f))), 1u) << i;
  EXPECT_NEAR(Volume, 8.0, 1e-5);
}

TEST(EnginePhysicsSimplifyTest, AmountsAsCountsOrPercentages) {
  // A sphere of 5 rings x 7 segments: 4 * 7 + 2 = 30 vertices.
  const struct {
    int32_t Amount, VerticesLeft;
  } Cases[] = {{-50, 15}, {10, 20}, {29, 1}, {1000, 1}, {-100, 1}};
  for (const auto& c : Cases) {
    TEnginePhysicsObjectMesh Mesh(nullptr);
    AddSphere(Mesh, 5, 7, 2.0f);
    ASSERT_EQ(VertexCount(Mesh), 30);
    Mesh.Simplify(c.Amount);
    // A closed mesh shrinks one vertex per collapse until it degenerates.
    if (c.VerticesLeft >= 4) {
      EXPECT_EQ(VertexCount(Mesh), c.VerticesLeft) << c.Amount;
      EXPECT_TRUE(Closed(Mesh)) << c.Amount;
    } else {
      EXPECT_LE(Mesh.TriangleCount(), 2) << c.Amount;
    }
  }
}

TEST(EnginePhysicsSimplifyTest, ClosedMeshesStayClosedAtEveryCount) {
  for (int32_t Collapses = 0; Collapses <= 140; Collapses += 7) {
    TEnginePhysicsObjectMesh Mesh(nullptr);
    AddSphere(Mesh, 10, 16, 3.0f, 0.2f);
    const int32_t Faces = Mesh.TriangleCount();
    Mesh.Simplify(Collapses);
    EXPECT_TRUE(Closed(Mesh)) << Collapses;
    EXPECT_EQ(Mesh.TriangleCount(), Faces - 2 * Collapses) << Collapses;
  }
  // Children first, each node on its own.
  TEnginePhysicsObjectMesh Tree(nullptr);
  AddSphere(*Tree.Children[Tree.AddChild()], 6, 8, 1.0f);
  AddSphere(*Tree.Children[Tree.AddChild()], 6, 8, 2.0f);
  Tree.Simplify(-25);
  for (const auto& Child : Tree.Children) {
    EXPECT_TRUE(Closed(*Child));
    EXPECT_EQ(VertexCount(*Child), 42 - 42 * 25 / 100);
  }
}

TEST(EnginePhysicsSimplifyTest, SimplifiedTerrainStaysCloseToTheOriginal) {
  // A gently rolling 24 x 24 terrain (open: its border is locked) halved.
  TEnginePhysicsObjectMesh Original(nullptr), Halved(nullptr);
  auto H = [](float x, float z) { return 0.6f * std::sin(0.35f * x) * std::cos(0.27f * z) + 0.02f * x; };
  for (int32_t i = 0; i < 24; ++i)
    for (int32_t k = 0; k < 24; ++k) {
      const float x0 = static_cast<float>(i), x1 = x0 + 1, z0 = static_cast<float>(k), z1 = z0 + 1;
      for (TEnginePhysicsObjectMesh* m : {&Original, &Halved})
        m->AddQuad(V(x0, H(x0, z0), z0), V(x0, H(x0, z1), z1), V(x1, H(x1, z1), z1), V(x1, H(x1, z0), z0));
    }
  Halved.Simplify(-50);
  EXPECT_LT(Halved.TriangleCount(), Original.TriangleCount() * 6 / 10);
  std::mt19937 Random(8);
  std::uniform_real_distribution<float> u(0.5f, 23.5f);
  float Worst = 0.0f;
  for (int32_t i = 0; i < 400; ++i) {
    const float x = u(Random), z = u(Random);
    const float a = HeightAt(Original, x, z), b = HeightAt(Halved, x, z);
    ASSERT_FALSE(std::isnan(a));
    ASSERT_FALSE(std::isnan(b)) << "a hole at " << x << ", " << z;
    Worst = std::max(Worst, std::fabs(a - b));
  }
  EXPECT_LT(Worst, 0.15f);
}
