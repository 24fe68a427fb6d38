#pragma once
// Occlusion rays against the track's own surfaces, for the lighting bake:
// does anything lie between a point and a light? A bounding-volume tree
// (binned surface-area split, leaves of at most four triangles) over every
// drawn triangle of the mesh, traversed nearest child first.
//
// Single precision inside (the tree and the triangles are only read), which
// is ample for shadows of metre-sized walls; Origin offsets of a few
// centimetres off the surface keep a point from shadowing itself. Queries
// are const and keep no state: any number of threads may ask at once.
#include <cstdint>
#include <vector>

#include "tools/track/TrackMath.h"
#include "tools/track/TrackMesh.h"

namespace track {

class TrackRayTracer {
public:
  explicit TrackRayTracer(const TrackMesh& Mesh);

  // True when a triangle crosses Origin + t Direction for 0 < t < MaxT
  // (Direction need not be unit length; t counts in its units).
  bool Occluded(const Vec3& Origin, const Vec3& Direction, double MaxT) const;
  // The nearest crossing within (0, MaxT): its parameter and the unit normal
  // of the triangle's front (the side its vertex normals face). False when
  // nothing is crossed.
  bool ClosestHit(const Vec3& Origin, const Vec3& Direction, double MaxT, double& T, Vec3& Normal) const;

  int32_t TriangleCount() const { return int32_t(Triangles.size()); }
  int32_t NodeCount() const { return int32_t(Nodes.size()); }

private:
  struct Triangle {
    float V0[3], E1[3], E2[3];
    float Normal[3];
  };
  // Walks the tree; Visit(triangle, t) returns true to stop the walk.
  template <class TVisit>
  void Walk(const Vec3& Origin, const Vec3& Direction, double MaxT, TVisit&& Visit) const;
  struct Node {
    float Min[3], Max[3];
    // Inner node: First is the left child (the right one follows it) and
    // Count is 0. Leaf: triangles First .. First + Count - 1.
    int32_t First, Count;
  };
  void Build(int32_t NodeIndex, std::vector<int32_t>& Items, int32_t Begin, int32_t End,
             const std::vector<Box3>& Boxes, const std::vector<Vec3>& Centers, int32_t Depth);

  std::vector<Triangle> Triangles;
  std::vector<Node> Nodes;
};

} // namespace track
