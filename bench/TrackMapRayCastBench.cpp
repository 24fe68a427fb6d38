// Ray casts against the built moon track (the build's assets), beside the
// brute-force cast over every collision triangle that one would write
// without a tree:
// - RandomRays: rays from near the course in any direction, 200 units long,
//   masks 1, 2, 4 and 7 in turn;
// - ShipSensorRays: the 25 rays a ship casts every fixed step (19 horizontal
//   with mask 2, 3 downward with mask 1, 3 upward with mask 4, 100 units) from
//   places along the path, in the ship's frame;
// - BruteForce: the random rays against every triangle;
// - TrackProgress: the lap-progress search at places along the path.
// Counters: rays per second, and the triangles and nodes tested per ray.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "engine/EngineCore.h"
#include "engine/EngineTrackMap.h"
#include "framework/BrixBackendSDL.h"
#include "framework/BrixStream.h"

namespace {

// Limit is the starting hit distance. Mask is matched against node and triangle masks with a
// bitwise AND, so mask 7 passes anything that 1, 2 or 4 would.
struct TRay {
  TVector3 Origin, Direction;
  float Limit;
  uint32_t Mask;
};

// Built once and shared by every case. It points the globals Graphics and Assets at its own
// members before the engine loads the track, so it must outlive every cast.
struct TTrack {
  TGraphics Service;
  std::unique_ptr<TSDLAssets> Files;
  std::unique_ptr<TEngine> Engine;
  std::vector<TRay> Random, Sensors;
  std::vector<TVector3> Places;

  TTrack() {
    Graphics = &Service;
    // From build/release/bench/X this gives build/release/assets, since /proc/self/exe names the
    // running program.
    const std::filesystem::path Folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "assets";
    Files = std::make_unique<TSDLAssets>(Folder.string());
    Assets = Files.get();
    Engine = std::make_unique<TEngine>();
    Engine->LoadTrackMap(Assets->GetAssetStream("moon_track.trk").release(), true);
    TEngineTrackMap& m = *Engine->TrackMap;
    const auto& Path = m.TrackPathNetworkPoints;
    const int32_t n = int32_t(Path.size());
    // Indices wrap both ways: with n = 100, At(-1) gives ((-1 % 100) + 100) % 100 = 99 and At(100)
    // gives 0. The path must not be empty.
    auto At = [&](int32_t i) { return Vector3FromVector4(Path[size_t(((i % n) + n) % n)].Position); };
    // The fixed seed makes every run cast the same rays from the same places.
    std::mt19937 Generator(99);
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    const uint32_t Masks[] = {1, 2, 4, 7};
    // Each origin is a random path point moved up to 40 units each way horizontally and from -2 to
    // 18 vertically. Directions come from the cube [-0.5, 0.5]^3, normalised, and the masks cycle
    // 1, 2, 4, 7 by i % 4.
    for (int32_t i = 0; i < 4096; ++i) {
      const TVector3 O = Vector3Add(At(int32_t(U(Generator) * float(n))),
                                    {(U(Generator) - 0.5f) * 80, U(Generator) * 20 - 2, (U(Generator) - 0.5f) * 80});
      Random.push_back({O, Vector3Normalize({U(Generator) - 0.5f, U(Generator) - 0.5f, U(Generator) - 0.5f}), 200,
                        Masks[i % 4]});
    }
    // The sensor directions in the ship's frame (x right, y up, z forward).
    std::vector<std::pair<TVector3, uint32_t>> Local;
    for (const float Degrees : {-90, -75, -60, -45, -30, -20, -15, -10, -5, 0, 5, 10, 15, 20, 30, 45, 60, 75, 90}) {
      // 0.017453... is pi / 180: 30 degrees gives 0.5236 rad, so the direction is (0.5, 0, 0.866).
      const float a = Degrees * 0.017453292519943295f;
      Local.push_back({Vector3Normalize({std::sin(a), 0, std::cos(a)}), 2});
    }
    // The three downward rays point 45 degrees back, straight down, and 45 degrees forward.
    for (const TVector3& d : {TVector3{0, -0.7071067f, -0.7071067f}, TVector3{0, -1, 0}, TVector3{0, -0.7071067f, 0.7071067f}})
      Local.push_back({Vector3Normalize(d), 1});
    for (const TVector3& d : {TVector3{0, 0.7071067f, -0.7071067f}, TVector3{0, 1, 0}, TVector3{0, 0.7071067f, 0.7071067f}})
      Local.push_back({Vector3Normalize(d), 4});
    // Every third path point is used: 300 points give 100 places and 100 * 25 = 2500 sensor rays.
    for (int32_t i = 0; i < n; i += 3) {
      const TVector3 P = Vector3Add(At(i), {0, 0.5f, 0});
      // Forward is the central difference of the neighbours. At wraps, so the first point uses the
      // last one.
      const TVector3 F = Vector3Normalize(Vector3Sub(At(i + 1), At(i - 1)));
      // For F = (0, 0, 1), X = F x (0, 1, 0) = (-1, 0, 0), and Y = X x F = (0, 1, 0). F must not
      // be vertical, or the cross product vanishes.
      const TVector3 X = Vector3Normalize(Vector3Cross(F, {0, 1, 0}));
      const TVector3 Y = Vector3Cross(X, F);
      // Only the progress places are shifted sideways, by up to 10 units. The sensor rays start at
      // the unshifted P.
      Places.push_back(Vector3Add(P, Vector3Scale(X, (U(Generator) - 0.5f) * 20)));
      // Maps the local direction into the world as d.X * X + d.Y * Y + d.Z * F.
      for (const auto& [d, Mask] : Local)
        Sensors.push_back({P, Vector3Add(Vector3Add(Vector3Scale(X, d.X), Vector3Scale(Y, d.Y)), Vector3Scale(F, d.Z)),
                           100, Mask});
    }
  }
};

// Built on the first call, before any timed loop starts, so the track load is never timed.
TTrack& Track() {
  static TTrack Instance;
  return Instance;
}

// The ray cast's own walk, counting what it tests.
void CountTests(TEngineTrackMap& m, const TRay& r, double& Triangles, double& Nodes) {
  // Distance shrinks with each nearer hit, so nodes entered beyond the nearest hit so far are
  // pruned. The box is the segment's bounds padded by one unit on each side.
  float Distance = r.Limit;
  const TVector3 End = Vector3Add(r.Origin, Vector3Scale(r.Direction, r.Limit));
  TAABB Box;
  for (int32_t i = 0; i < 3; ++i) {
    Box.Min[i] = FloatMin(r.Origin[i], End[i]) - 1;
    Box.Max[i] = FloatMax(r.Origin[i], End[i]) + 1;
  }
  // Depth-first walk from root node 0 on an explicit stack. A negative child index means no child.
  std::vector<int32_t> Stack = {0};
  while (!Stack.empty()) {
    const TEngineTrackMapCollisionKDTreeNode& Node = m.CollisionKDTreeNodes[size_t(Stack.back())];
    Stack.pop_back();
    ++Nodes;
    float Enter = 0;
    // A node is counted even when it is pruned, for a missing mask bit, a miss of the padded box
    // or of the ray, or an entry no nearer than the current hit.
    if ((Node.Mask & r.Mask) == 0 || !AABBIntersect(Node.Bounds, Box) ||
        !RayIntersectsAABB(Node.Bounds, r.Origin, r.Direction, Enter) || !(Distance > Enter))
      continue;
    for (int32_t t : Node.Triangles) {
      const TEngineTrackMapCollisionTriangle& Tri = m.CollisionTriangles[size_t(t)];
      // Only triangles whose mask matches count as tested.
      if ((Tri.CollisionMask & r.Mask) == 0) continue;
      ++Triangles;
      float T = 0;
      if (RayIntersectsCollisionTriangle(Tri, r.Origin, r.Direction, T) && Distance > T) Distance = T;
    }
    for (int32_t Child : Node.Children)
      if (Child >= 0) Stack.push_back(Child);
  }
}

// Times only m.RayCast, cycling through the rays. The per-ray counters come from an untimed
// CountTests pass over the whole set, so they average every ray, not just the rays that were
// timed.
void RunRays(benchmark::State& State, const std::vector<TRay>& Rays) {
  TEngineTrackMap& m = *Track().Engine->TrackMap;
  size_t i = 0;
  int64_t Hits = 0;
  for (auto _ : State) {
    const TRay& r = Rays[i++ % Rays.size()];
    TEngineTrackMapRayCastHit Hit;
    Hit.Distance = r.Limit;
    // The returned bool adds 1 per hit; hit % is Hits / iterations * 100.
    Hits += m.RayCast(r.Origin, r.Direction, Hit, r.Mask, false, nullptr);
  }
  double Triangles = 0, Nodes = 0;
  for (const TRay& r : Rays) CountTests(m, r, Triangles, Nodes);
  State.counters["rays/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["triangles/ray"] = Triangles / double(Rays.size());
  State.counters["nodes/ray"] = Nodes / double(Rays.size());
  State.counters["hit %"] = 100.0 * double(Hits) / double(State.iterations());
}

void RandomRays(benchmark::State& State) { RunRays(State, Track().Random); }
void ShipSensorRays(benchmark::State& State) { RunRays(State, Track().Sensors); }

// Keeps the nearest hit over every triangle whose mask matches. triangles/ray reports the full
// triangle count, including triangles the mask skips.
void BruteForce(benchmark::State& State) {
  TEngineTrackMap& m = *Track().Engine->TrackMap;
  const std::vector<TRay>& Rays = Track().Random;
  size_t i = 0;
  for (auto _ : State) {
    const TRay& r = Rays[i++ % Rays.size()];
    float Distance = r.Limit;
    for (const TEngineTrackMapCollisionTriangle& Tri : m.CollisionTriangles) {
      float T = 0;
      if ((Tri.CollisionMask & r.Mask) != 0 && RayIntersectsCollisionTriangle(Tri, r.Origin, r.Direction, T) &&
          Distance > T)
        Distance = T;
    }
    benchmark::DoNotOptimize(Distance);
  }
  State.counters["rays/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["triangles/ray"] = double(m.CollisionTriangles.size());
}

void TrackProgress(benchmark::State& State) {
  TEngineTrackMap& m = *Track().Engine->TrackMap;
  const std::vector<TVector3>& Places = Track().Places;
  size_t i = 0;
  // One lap-progress lookup per iteration, cycling through the places.
  for (auto _ : State) benchmark::DoNotOptimize(m.GetTrackProgress(Places[i++ % Places.size()]));
  State.counters["queries/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(RandomRays);
BENCHMARK(ShipSensorRays);
BENCHMARK(BruteForce);
BENCHMARK(TrackProgress);

} // namespace
