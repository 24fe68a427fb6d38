// Drives the track map loader with arbitrary files. A load either raises one
// of the loader's classes (and leaves the map empty) or succeeds; then the
// counts match the arrays, and the queries keep their promises on the data:
// ray hits lie within the limit on a triangle of the map that shares a bit
// with the ray's mask, FindLeaf names a leaf whose node holds the point, the
// lap progress comes from the network's own fractions, and the walker's
// window holds points of the network or -1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/EngineChunkStream.h"
#include "engine/EngineTrackMap.h"
#include "engine/EngineTrackPath.h"
#include "framework/Brix.h"
#include "framework/BrixStream.h"

namespace {

TGraphics& Service() {
  static TGraphics Instance;
  Graphics = &Instance;
  return Instance;
}

// A broken property names its line, then stops the run.
#define Check(Condition)                                                   \
  do {                                                                     \
    if (!(Condition)) {                                                    \
      std::fprintf(stderr, "TrackMapFuzz: property broken at line %d\n", __LINE__); \
      __builtin_trap();                                                    \
    }                                                                      \
  } while (false)

void CheckLoaded(TEngineTrackMap& m) {
  Check(size_t(m.VertexBufferObjectCount) == m.VertexBufferObjects.size());
  Check(size_t(m.AABBTreeNodeCount) == m.AABBTreeNodes.size());
  Check(size_t(m.CollisionTriangleCount) == m.CollisionTriangles.size());
  Check(size_t(m.CollisionKDTreeNodeCount) == m.CollisionKDTreeNodes.size());
  Check(size_t(m.TrackPathNetworkPointCount) == m.TrackPathNetworkPoints.size());
  Check(size_t(m.SpawnPlaneCount) == m.SpawnPlanes.size());

  // Points to ask about: the first vertices of the collision triangles, the
  // path points and the spawn places (a bounded number of each).
  std::vector<TVector3> Points;
  for (size_t i = 0; i < m.CollisionTriangles.size() && i < 16; ++i) Points.push_back(m.CollisionTriangles[i].SphereCenter);
  for (size_t i = 0; i < m.TrackPathNetworkPoints.size() && i < 16; ++i)
    Points.push_back(Vector3FromVector4(m.TrackPathNetworkPoints[i].Position));
  for (size_t i = 0; i < m.SpawnPlanes.size() && i < 4; ++i) Points.push_back(m.SpawnPlanes[i].Position);
  Points.push_back({0, 0, 0});

  const TVector3 Directions[] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {0.6f, -0.8f, 0}};
  for (const TVector3& p : Points) {
    for (const TVector3& d : Directions) {
      TEngineTrackMapRayCastHit Hit;
      Hit.Distance = 100;
      const uint32_t Mask = 7;
      if (m.RayCast(Vector3Add(p, Vector3Scale(d, -5)), d, Hit, Mask, false, nullptr)) {
        Check(!(Hit.Distance > 100));
        Check(Hit.Triangle >= m.CollisionTriangles.data() &&
              Hit.Triangle < m.CollisionTriangles.data() + m.CollisionTriangles.size());
        Check((Hit.Triangle->CollisionMask & Mask) != 0);
      }
    }
    const int32_t Leaf = m.FindLeaf(p);
    Check(Leaf >= -1 && Leaf < m.AABBTreeLeafCount);
    if (Leaf >= 0) {
      // A node of that leaf holds the point (a file may give two nodes one
      // leaf index; the leaf table keeps the later).
      bool Held = false;
      for (const TEngineTrackMapAABBTreeNode& Node : m.AABBTreeNodes)
        Held = Held || (Node.LeafIndex == Leaf && AABBContainsPoint(Node.Bounds, p));
      Check(Held);
    }
    const float Far = m.LeafViewDistance(Leaf);
    Check(Far > 0.1f && Far <= 4096.0f);
    m.IsLeafVisible(Leaf, 0);
    int32_t A = -1, B = -1;
    float Progress = -1;
    if (m.FindNearestTrackPathLine(p, &A, &B, nullptr, nullptr, nullptr, &Progress)) {
      Check(A >= 0 && A < m.TrackPathNetworkPointCount && B >= 0 && B < m.TrackPathNetworkPointCount);
      const float Wa = m.TrackPathNetworkPoints[size_t(A)].Position.W, Wb = m.TrackPathNetworkPoints[size_t(B)].Position.W;
      const float Lo = std::fmin(Wa, Wb), Hi = std::fmax(Wa, Wb);
      // The interpolation may round an ulp or so past an end.
      if (std::isfinite(Wa) && std::isfinite(Wb))
        Check(Progress >= Lo - 1e-5f * (1 + std::fabs(Lo)) && Progress <= Hi + 1e-5f * (1 + std::fabs(Hi)));
    }
    m.GetTrackProgress(p);
    int32_t Cell = -1;
    TVector4 Weights{};
    m.GetLightProbeWeights(p, Cell, Weights);
    Check(Cell >= 0 && Cell <= m.LightProbeTetrahedronCount);
  }

  TEngineTrackPath Walker(&m);
  Walker.RandomBranches = true;
  for (const TVector3& p : Points) {
    Walker.SnapToPosition(p);
    Walker.Advance(37.5);
    Walker.Advance(-12.25);
    TVector4 Position{};
    Walker.GetPosition(Position);
    for (int32_t k : Walker.State.Window) Check(k >= -1 && k < m.TrackPathNetworkPointCount);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Service();
  TEngineTrackMap Map(nullptr);
  try {
    Map.LoadFromStream(new TMemoryStream(std::vector<uint8_t>(Data, Data + Size)), true);
  } catch (const EEngineTrackMapLoad&) {
  } catch (const EEngineChunkStream&) {
  } catch (const Exception&) {
    // A light-map image that does not decode.
  }
  CheckLoaded(Map);
  return 0;
}
