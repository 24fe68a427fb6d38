#pragma once
// Collision mesh: a triangle mesh that is at the same time a node of its own
// bounding-volume tree. A node holds triangles, child nodes, or (after a
// split) only children. BuildTree splits a node's triangles in two by their
// centroids along the axis that balances the halves best, down to nodes of
// fewer than MinTriangles triangles or a depth of MaxDepth; Finish then
// computes every node's box and sphere and every triangle's derived data
// (planes, centroid, basis) that the narrow phase and the sphere queries read.
//
// Triangles are held by value in one array per node, so a node is one
// contiguous block. A tree is built once per object (on the loading thread);
// collision tests only read it, except for the scratch fields Visited and the
// Transformed* block of each triangle, which the mesh walks overwrite.
#include <cstdint>
#include <memory>
#include <vector>

#include "physics/EnginePhysicsTypes.h"

// One collision triangle with its derived data. Plain data, zero-filled when
// appended. The first three fields are the vertices: the triangle support
// function reads a record that starts with them.
struct TEnginePhysicsTriangle {
  TVector3 V0, V1, V2;  // mesh-local space
  TVector3 N0, N1, N2;  // vertex normals
  // Set by Finish. The edge planes' normals point into the triangle: a point
  // inside the triangle's prism is at a non-negative distance from all three.
  TPlane EdgePlanes[3];
  TPlane FacePlane;  // normal normalise((V1 - V0) x (V2 - V0)), distance -normal . V0
  // Written by the mesh walks of the narrow phase when they enter the node:
  // the vertices and planes taken through the matrix the walk chose.
  TVector3 TransformedVertices[3];
  TPlane TransformedEdgePlanes[3];
  TPlane TransformedPlane;
  TVector3 Centroid;
  float BoundingRadius;
  // Columns V1 - V0, (V2 - V0) x (V1 - V0), V2 - V0; the inverse is the
  // identity and BasisInvertible false for a degenerate triangle.
  TMatrix3x3 Basis, InverseBasis;
  bool BasisInvertible;
};
static_assert(offsetof(TEnginePhysicsTriangle, V1) == 12 && offsetof(TEnginePhysicsTriangle, V2) == 24,
              "the triangle support function reads the three vertices as the record's first fields");

class TEnginePhysicsObjectMesh {
public:
  explicit TEnginePhysicsObjectMesh(TEnginePhysics* World);
  ~TEnginePhysicsObjectMesh();
  TEnginePhysicsObjectMesh(const TEnginePhysicsObjectMesh&) = delete;
  TEnginePhysicsObjectMesh& operator=(const TEnginePhysicsObjectMesh&) = delete;

  TEnginePhysics* World;  // handed on to the children; not owned
  std::vector<std::unique_ptr<TEnginePhysicsObjectMesh>> Children;
  std::vector<TEnginePhysicsTriangle> Triangles;  // this node's own triangles
  int32_t TotalTriangleCount = 0;  // own plus all descendants', set by Finish
  TAABB Bounds{};    // every vertex of the node and its descendants
  TSphere Sphere{};  // centre the middle of Bounds, radius the farthest vertex
  TPlane Plane{};    // all zero; no mesh operation sets it
  bool Visited = false;  // scratch mark of the mesh-against-mesh walk
  bool IsSplit = false;  // BuildTree has split this node
  bool TrianglesOnlyInLeaves = false;  // no node of the subtree holds both triangles and children

  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  int32_t TriangleCount() const { return static_cast<int32_t>(Triangles.size()); }

  // Appends a new empty child of the same world; returns its index.
  int32_t AddChild();
  // Appends a triangle and turns it to agree with its normals (FixWinding).
  // The derived data is computed by Finish, not here.
  void AddTriangle(const TVector3& V0, const TVector3& V1, const TVector3& V2, const TVector3& N0,
                   const TVector3& N1, const TVector3& N2);
  // A triangle whose three normals are its own face normal.
  void AddFlatTriangle(const TVector3& V0, const TVector3& V1, const TVector3& V2);
  // The triangles (A, B, C) and (C, D, A).
  void AddQuad(const TVector3& A, const TVector3& B, const TVector3& C, const TVector3& D);
  // Swaps V0 with V2 (and N0 with N2) when the face normal points away from
  // the mean vertex normal. A degenerate triangle is left as it is.
  static void FixWinding(TEnginePhysicsTriangle& Triangle);
  // The axis (0 x, 1 y, 2 z) whose centroid split around the middle of the
  // current Bounds is most even (the earlier axis on a tie), with the counts
  // on either side.
  int32_t ChooseSplitAxis(int32_t& LeftCount, int32_t& RightCount) const;
  // Splits this node (and recursively its children) while it holds at least
  // MinTriangles triangles, has no children and Depth < MaxDepth.
  void BuildTree(int32_t MinTriangles, int32_t MaxDepth, int32_t Depth);
  // Counts, bounds and per-triangle data for the whole subtree. Run after the
  // last triangle is added and before the mesh is used in a test.
  void Finish();
  // Edge-collapse reduction of every node, children first: Amount >= 0 is a
  // number of collapses per node, a negative Amount a percentage of the
  // node's vertex count (EnginePhysicsSimplify.cpp).
  void Simplify(int32_t Amount);

  // Calls Visit(Triangle) for every triangle of the subtree: own triangles
  // first, then the children depth first.
  template <class TVisit>
  void ForEachTriangle(TVisit&& Visit) const {
    for (const TEnginePhysicsTriangle& Triangle : Triangles) Visit(Triangle);
    for (const auto& Child : Children) Child->ForEachTriangle(Visit);
  }

private:
  void SimplifyNode(int32_t Amount);
};

// A sphere (centre C, radius r, in the triangle's frame) resting on a
// finished triangle from its front: the deepest point below the face when
// that lies within the triangle, else the contact at the nearest edge.
// False for a centre behind the face or at least r in front of it.
bool SphereTriangleContact(const TEnginePhysicsTriangle& Triangle, const TVector3& C, float r, TVector3& Point,
                           float& Depth);
