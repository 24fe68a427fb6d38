#pragma once
// The culling volume of one view: six planes, the eight corner points in
// world and in view space, and a box and a sphere around the corners, all
// rebuilt from a view and a projection matrix by Update. Every render context
// owns one; it culls render-tree nodes, model instances and particle systems,
// and the shadow-cascade set-up reads its view-space corners.
//
// Planes are stored as (Normal, Distance) with the signed distance of p being
// Normal . p + Distance, positive inside, in the order 0 right, 1 left,
// 2 bottom, 3 top, 4 far, 5 near; that order is also the order of the bits of
// the plane mask that TestBoxMasked passes down a hierarchy. Corners 0..3 lie
// on the near plane and 4..7 on the far plane, each quadruple in the order
// left-top, right-top, right-bottom, left-bottom.
//
// The tests answer 0 outside, 1 intersecting, 2 inside. They are plain float
// arithmetic without allocation; safe on any thread for a frustum no thread
// is updating.
#include <cstdint>

#include "math/VectorMath.h"

// Masks of TestBoxMasked: the low six bits name planes still to test, the
// sign bit says "test the children", bit 30 alone means "wholly inside".
inline constexpr int32_t EngineFrustumMaskAll = -1;
inline constexpr int32_t EngineFrustumMaskInside = 0x40000000;
inline constexpr uint32_t EngineFrustumMaskTestChildren = 0x80000000u;

enum TEngineFrustumPlane : int32_t {
  efpRight = 0,
  efpLeft = 1,
  efpBottom = 2,
  efpTop = 3,
  efpFar = 4,
  efpNear = 5,
  efpCount = 6
};

class TEngineFrustum {
public:
  // Rebuilds every field from the view and projection matrices (the view is
  // applied first).
  void Update(const TMatrix4x4& View, const TMatrix4x4& Projection);

  int32_t TestBox(const TAABB& Box) const;
  // The same for a hierarchy walk: only the planes whose bit is set in Mask
  // are tested, and Mask becomes the mask for the node's children (0 when the
  // box is outside; bit 30 alone when it lies inside every tested plane, so
  // the subtree needs no further test; otherwise the cut planes' bits plus the
  // sign bit). A walk starts with EngineFrustumMaskAll.
  int32_t TestBoxMasked(const TAABB& Box, int32_t& Mask) const;
  // The sphere with its radius grown by Margin. A sphere touching a plane
  // from outside counts as outside.
  int32_t TestSphere(const TSphere& Sphere, float Margin) const;

  TPlane Planes[efpCount]{};
  TAABB Bounds{};
  TSphere Sphere{};
  TVector3 Corners[8]{};
  TVector3 ViewCorners[8]{};

private:
  // The quick rejection shared by both box tests: false when the boxes are
  // apart on some axis (touching still counts as overlapping).
  bool OverlapsBounds(const TAABB& Box) const;
};
