// Convex hulls of 10,000 points, ours (modes 3 and 1) beside Qhull, the
// library a user would pick; and halving the built moon track's collision
// mesh (and a rolling terrain) by edge collapse. A hull figure covers one
// whole build from the points (ours includes collecting and de-duplicating
// them from the object's mesh); a simplification figure covers the collapses
// and the rebuild, not making the mesh.
#include <benchmark/benchmark.h>

#include <libqhull_r/qhull_ra.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/EngineTrackMap.h"
#include "tests/physics/PhysicsTestScene.h"

namespace {

// Shape 0 draws uniformly in the cube [-1, 1]^3, so most points lie inside the hull; any other
// Shape normalises Gaussian triples, giving points spread evenly on the unit sphere, where nearly
// every point is a hull vertex.
std::vector<TVector3> Points(int32_t Shape) {
  std::mt19937 Random(2024);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::normal_distribution<float> n;
  std::vector<TVector3> List;
  // 10,000 points with a fixed seed, so both hull benchmarks get the same input.
  for (int32_t i = 0; i < 10000; ++i)
    List.push_back(Shape == 0 ? TVector3{u(Random), u(Random), u(Random)}
                              : Vector3Normalize({n(Random), n(Random), n(Random)}));
  return List;
}

void BM_ConvexHull(benchmark::State& State) {
  const std::vector<TVector3> List = Points(static_cast<int32_t>(State.range(0)));
  size_t Faces = 0;
  for (auto _ : State) {
    // A fresh world and object each iteration, so the figure covers a whole build from the points.
    TEnginePhysics World(nullptr);
    // range(1) is the hull mode, 3 or 1 as registered below.
    World.ConvexHullMode = static_cast<int32_t>(State.range(1));
    TEnginePhysicsObject Obj(&World, pskConvexHull, -1);
    TEnginePhysicsObjectMesh& Mesh = *Obj.Meshes[Obj.AddMesh()];
    // Points are grouped by threes; with 10,000 points this gives 3333 triangles and leaves out
    // the last point.
    for (size_t i = 0; i + 2 < List.size(); i += 3) {
      TEnginePhysicsTriangle t{};
      t.V0 = List[i], t.V1 = List[i + 1], t.V2 = List[i + 2];
      Mesh.Triangles.push_back(t);
    }
    Obj.BuildConvexHull();
    // Only the last iteration's face count is kept for the counter.
    Faces = static_cast<size_t>(Obj.HullSourceMesh->TotalTriangleCount);
  }
  State.counters["faces"] = static_cast<double>(Faces);
  State.SetLabel(State.range(0) == 0 ? "cube" : "sphere");
}

void BM_QhullReference(benchmark::State& State) {
  const std::vector<TVector3> List = Points(static_cast<int32_t>(State.range(0)));
  std::vector<coordT> Coordinates;
  // Qhull reads one flat array of x, y, z per point, filled once outside the timed loop.
  for (const TVector3& p : List) Coordinates.insert(Coordinates.end(), {p.X, p.Y, p.Z});
  int Faces = 0;
  for (auto _ : State) {
    qhT Context;
    qhT* qh = &Context;
    qh_zero(qh, stderr);
    // Qhull takes a writable char array for its options; "Qt" asks for triangulated output, so its
    // facet count compares with triangles.
    char Flags[] = "qhull Qt";
    // False tells qhull not to free the coordinate array, which the vector owns.
    if (qh_new_qhull(qh, 3, static_cast<int>(List.size()), Coordinates.data(), False, Flags, nullptr, stderr) == 0)
      Faces = qh->num_facets;
    int Long, Total;
    // Both frees run each iteration, long memory then short memory, so no qhull memory carries
    // over between builds; Long and Total receive leftover counts that are not used.
    qh_freeqhull(qh, !qh_ALL);
    qh_memfreeshort(qh, &Long, &Total);
  }
  State.counters["faces"] = Faces;
  State.SetLabel(State.range(0) == 0 ? "cube" : "sphere");
}

void BM_SimplifyTerrainByHalf(benchmark::State& State) {
  // A gentle wave plus a slope of 0.02 per unit of x.
  auto H = [](float x, float z) { return 0.6f * std::sin(0.35f * x) * std::cos(0.27f * z) + 0.02f * x; };
  const int32_t Cells = static_cast<int32_t>(State.range(0));
  for (auto _ : State) {
    // Building the mesh is paused so only Simplify and the rebuild are timed.
    State.PauseTiming();
    TEnginePhysicsObjectMesh Mesh(nullptr);
    for (int32_t i = 0; i < Cells; ++i)
      for (int32_t k = 0; k < Cells; ++k) {
        const float x0 = static_cast<float>(i), x1 = x0 + 1, z0 = static_cast<float>(k), z1 = z0 + 1;
        // One quad per cell, two triangles each: 64 cells a side give 8192 triangles, as the
        // counter reports.
        Mesh.AddQuad({x0, H(x0, z0), z0}, {x0, H(x0, z1), z1}, {x1, H(x1, z1), z1}, {x1, H(x1, z0), z0});
      }
    State.ResumeTiming();
    Mesh.Simplify(-50);
    benchmark::DoNotOptimize(Mesh.Triangles.data());
  }
  State.counters["triangles"] = 2.0 * Cells * Cells;
}

void BM_SimplifyTrackByHalf(benchmark::State& State) {
  // The track is built once, outside the timing and the loop.
  TBuiltTrack Built;
  int32_t Before = 0, After = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TEnginePhysicsObjectMesh Mesh(nullptr);
    for (const TEngineTrackMapCollisionTriangle& t : Built.Map().CollisionTriangles)
      Mesh.AddTriangle(t.Vertices[0], t.Vertices[1], t.Vertices[2], t.Normals[0], t.Normals[1], t.Normals[2]);
    // Counted while timing is paused.
    Before = Mesh.TriangleCount();
    State.ResumeTiming();
    Mesh.Simplify(-50);
    After = Mesh.TriangleCount();
  }
  State.counters["triangles"] = Before;
  State.counters["left"] = After;
}

}  // namespace

// A single iteration only.
BENCHMARK(BM_SimplifyTrackByHalf)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ConvexHull)->Args({0, 3})->Args({1, 3})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QhullReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimplifyTerrainByHalf)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
