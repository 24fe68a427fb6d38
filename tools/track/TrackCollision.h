#pragma once
// The track's collision data: one record per solid triangle, laid out as the
// game reads it (the 232-byte record: vertices, unit vertex normals, texture
// coordinates, the three edge planes and the face plane, the inside-test
// edges, unit face normal, bounding sphere, 2D projection axes, the inverse
// inside-test determinant, the barycentric denominator and the collision
// mask), and two box trees over them whose boxes hold their triangles whole:
// a surface-area-heuristic tree with small leaves (the game's ray casts and
// contacts walk it) and a coarser median-split tree.
//
// Every value is computed in double from the float vertices the file stores
// and rounded once, so that the game's float arithmetic on the record agrees
// with the geometry.
#include <array>
#include <cstdint>
#include <vector>

#include "tools/track/TrackMesh.h"

namespace track {

struct CollisionTriangle {
  std::array<std::array<float, 3>, 3> Vertices;
  std::array<std::array<float, 3>, 3> Normals;
  std::array<std::array<float, 2>, 3> TexCoords;
  std::array<std::array<float, 4>, 4> Planes;  // three edge planes, then the face plane
  std::array<float, 3> Edge0, Edge1, Normal, SphereCenter;
  float SphereRadius = 0;
  int32_t ProjectionAxis0 = 0, ProjectionAxis1 = 1;
  float InverseDeterminant = 0, BarycentricDenominator = 0;
  uint32_t CollisionMask = 0;
};

struct CollisionNode {
  int32_t Children[2] = {-1, -1};
  std::array<float, 3> Min{}, Max{};
  uint32_t Mask = 0;
  std::vector<int32_t> Triangles;
};

struct TrackCollision {
  std::vector<CollisionTriangle> Triangles;
  std::vector<CollisionNode> Tree;        // ray casts and contacts ("COKD")
  std::vector<CollisionNode> CoarseTree;  // the second tree ("COAT")
};

TrackCollision BuildCollision(const TrackMesh& Mesh);

} // namespace track
