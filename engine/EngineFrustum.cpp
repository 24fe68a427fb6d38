/*
 * Builds the six planes of a view from the combined view-projection matrix, intersects them three
 * at a time to get the eight corners, and wraps those corners in a box and a sphere. Update must
 * run before any test, because every test reads Planes and both box tests first reject against
 * Bounds. The box tests measure the box's centre and half-extent against each plane, and the
 * masked variant carries the result down a hierarchy.
 */
#include "engine/EngineFrustum.h"

#include <cmath>

namespace {

// Planes meeting at corner k (k = 0..3) besides the near or far plane.
constexpr int32_t CornerPlanes[4][2] = {{efpLeft, efpTop}, {efpRight, efpTop}, {efpRight, efpBottom},
                                        {efpLeft, efpBottom}};

// A plane widened to double for the corner solve; D holds the Distance.
struct TPlaneD {
  double X, Y, Z, D;
};

TPlaneD PlaneOf(const TPlane& Plane) {
  return {Plane.Normal.X, Plane.Normal.Y, Plane.Normal.Z, Plane.Distance};
}

// The point where three planes meet: -(a (B x C) + b (C x A) + c (A x B)) /
// (A . (B x C)), in double so that nearly parallel side planes of a narrow
// view still give a usable point. Parallel planes give the origin.
TVector3 Intersect(const TPlaneD& A, const TPlaneD& B, const TPlaneD& C) {
  // Only the cross product of the normals; the D slot stays zero and unused.
  const auto Cross = [](const TPlaneD& U, const TPlaneD& V) {
    return TPlaneD{U.Y * V.Z - U.Z * V.Y, U.Z * V.X - U.X * V.Z, U.X * V.Y - U.Y * V.X, 0.0};
  };
  const TPlaneD BC = Cross(B, C), CA = Cross(C, A), AB = Cross(A, B);
  const double Denominator = A.X * BC.X + A.Y * BC.Y + A.Z * BC.Z;
  // Parallel planes, or planes meeting along one line, give a zero triple product and no single
  // point.
  if (Denominator == 0.0) return Vector3Origin;
  const double Scale = -1.0 / Denominator;
  return {static_cast<float>((A.D * BC.X + B.D * CA.X + C.D * AB.X) * Scale),
          static_cast<float>((A.D * BC.Y + B.D * CA.Y + C.D * AB.Y) * Scale),
          static_cast<float>((A.D * BC.Z + B.D * CA.Z + C.D * AB.Z) * Scale)};
}

// Distance of the box centre from the plane (m) and the box's reach along
// the plane normal (r).
inline void BoxAgainstPlane(const TPlane& Plane, const TVector3& Center, const TVector3& Half, float& M, float& R) {
  M = Plane.Normal.X * Center.X + Plane.Normal.Y * Center.Y + Plane.Normal.Z * Center.Z + Plane.Distance;
  R = std::fabs(Plane.Normal.X) * Half.X + std::fabs(Plane.Normal.Y) * Half.Y + std::fabs(Plane.Normal.Z) * Half.Z;
}

inline void CenterAndHalf(const TAABB& Box, TVector3& Center, TVector3& Half) {
  Center = {(Box.Min.X + Box.Max.X) * 0.5f, (Box.Min.Y + Box.Max.Y) * 0.5f, (Box.Min.Z + Box.Max.Z) * 0.5f};
  Half = {(Box.Max.X - Box.Min.X) * 0.5f, (Box.Max.Y - Box.Min.Y) * 0.5f, (Box.Max.Z - Box.Min.Z) * 0.5f};
}

}  // namespace

void TEngineFrustum::Update(const TMatrix4x4& View, const TMatrix4x4& Projection) {
  // Row i of this product yields clip coordinate i for a world point.
  const TMatrix4x4 C = Matrix4x4Multiply(View, Projection);
  // Row i of the column-major combined matrix.
  const auto Row = [&C](int32_t i) { return TVector4{C[i], C[4 + i], C[8 + i], C[12 + i]}; };
  const TVector4 R0 = Row(0), R1 = Row(1), R2 = Row(2), R3 = Row(3);
  const auto Sum = [](const TVector4& a, const TVector4& b, float Sign) {
    return TVector4{a.X + Sign * b.X, a.Y + Sign * b.Y, a.Z + Sign * b.Z, a.W + Sign * b.W};
  };
  // Each plane is the last row plus or minus another row. R3 - R0 keeps x <= w (right) and R3 + R0
  // keeps x >= -w (left), then rows 1 and 2 give bottom/top and far/near in the enum's order, with
  // normals facing inside.
  const TVector4 Raw[efpCount] = {Sum(R3, R0, -1.0f), Sum(R3, R0, 1.0f), Sum(R3, R1, 1.0f),
                                  Sum(R3, R1, -1.0f), Sum(R3, R2, -1.0f), Sum(R3, R2, 1.0f)};
  for (int32_t i = 0; i < efpCount; ++i) {
    const TVector4& P = Raw[i];
    // Normalising turns W into a true distance, so the box and sphere tests compare it with world
    // lengths.
    const double Length = std::sqrt(double(P.X) * P.X + double(P.Y) * P.Y + double(P.Z) * P.Z);
    // A degenerate plane stays as it is rather than turning into NaN.
    const double Scale = Length > 1e-8 ? 1.0 / Length : 1.0;
    Planes[i] = {{static_cast<float>(P.X * Scale), static_cast<float>(P.Y * Scale), static_cast<float>(P.Z * Scale)},
                 static_cast<float>(P.W * Scale)};
  }

  // Each corner is where the near or far plane meets the two side planes listed in CornerPlanes.
  for (int32_t k = 0; k < 4; ++k) {
    const TPlaneD B = PlaneOf(Planes[CornerPlanes[k][0]]);
    const TPlaneD Side = PlaneOf(Planes[CornerPlanes[k][1]]);
    Corners[k] = Intersect(PlaneOf(Planes[efpNear]), B, Side);
    Corners[k + 4] = Intersect(PlaneOf(Planes[efpFar]), B, Side);
  }

  Bounds = {Corners[0], Corners[0]};
  TVector3 Total = Vector3Origin;
  for (const TVector3& Corner : Corners) {
    Bounds = AABBAddPoint(Bounds, Corner);
    Total = Vector3Add(Total, Corner);
  }
  // The centre is the mean of the eight corners (0.125 = 1/8), and the radius reaches the farthest
  // corner, so the sphere holds all eight.
  Sphere.Center = Vector3Scale(Total, 0.125f);
  Sphere.Radius = 0.0f;
  for (const TVector3& Corner : Corners) Sphere.Radius = FloatMax(Sphere.Radius, Vector3Distance(Sphere.Center, Corner));

  // The same corners taken into view space through View alone.
  for (int32_t k = 0; k < 8; ++k) ViewCorners[k] = Vector3TransformMatrix4x4(Corners[k], View);
}

bool TEngineFrustum::OverlapsBounds(const TAABB& Box) const {
  return !(Box.Max.X < Bounds.Min.X || Box.Min.X > Bounds.Max.X || Box.Max.Y < Bounds.Min.Y ||
           Box.Min.Y > Bounds.Max.Y || Box.Max.Z < Bounds.Min.Z || Box.Min.Z > Bounds.Max.Z);
}

int32_t TEngineFrustum::TestBox(const TAABB& Box) const {
  if (!OverlapsBounds(Box)) return 0;
  TVector3 Center, Half;
  CenterAndHalf(Box, Center, Half);
  int32_t Result = 2;
  for (const TPlane& Plane : Planes) {
    float M, R;
    BoxAgainstPlane(Plane, Center, Half, M, R);
    // M + R < 0 means even the box's nearest reach lies behind this plane. For normal (1,0,0),
    // distance 0, centre x = -1 and half 2: M = -1 and R = 2, so M + R = 1 keeps the box, and M -
    // R = -3 marks it as cut.
    if (M + R < 0.0f) return 0;
    if (M - R < 0.0f) Result = 1;
  }
  return Result;
}

int32_t TEngineFrustum::TestBoxMasked(const TAABB& Box, int32_t& Mask) const {
  if (!OverlapsBounds(Box)) {
    Mask = 0;
    return 0;
  }
  TVector3 Center, Half;
  CenterAndHalf(Box, Center, Half);
  // Starting from bit 30 keeps that bit in every non-zero mask. A box cut by the left and near
  // planes under mask -1 gives 0x40000000 | 0x2 | 0x20 | 0x80000000 = 0xC0000022.
  uint32_t NewMask = EngineFrustumMaskInside;
  int32_t Result = 2;
  for (int32_t i = 0; i < efpCount; ++i) {
    // A mask of bit 30 alone tests no plane and answers 2 once the bounds check passes.
    if ((static_cast<uint32_t>(Mask) & (1u << i)) == 0) continue;
    float M, R;
    BoxAgainstPlane(Planes[i], Center, Half, M, R);
    if (M + R < 0.0f) {
      Mask = 0;
      return 0;
    }
    if (M - R < 0.0f) {
      Result = 1;
      NewMask |= (1u << i) | EngineFrustumMaskTestChildren;
    }
  }
  Mask = static_cast<int32_t>(NewMask);
  return Result;
}

int32_t TEngineFrustum::TestSphere(const TSphere& Sphere, float Margin) const {
  const float R = Sphere.Radius + Margin;
  int32_t Inside = 0;
  for (const TPlane& Plane : Planes) {
    const float S = PlaneDistance(Plane, Sphere.Center);
    // Inside counts only the planes the sphere clears strictly, so a sphere touching a plane from
    // inside answers 1.
    if (S <= -R) return 0;
    if (S > R) ++Inside;
  }
  return Inside == efpCount ? 2 : 1;
}
