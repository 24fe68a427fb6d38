// The view frustum: corners against an independent unprojection of the clip
// cube, and the box and sphere tests against a clip-space classification of
// points (a point p is inside when -w <= x, y, z <= w for C p).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "engine/EngineFrustum.h"
#include "math/VectorMath.h"

namespace {

struct TCamera {
  TMatrix4x4 View, Projection;
};

TCamera PerspectiveCamera(const TVector3& Eye, const TVector3& Target, float FieldOfView, float Aspect, float Near,
                          float Far) {
  TCamera Camera{Matrix4x4LookAt(Eye, Target, Vector3YAxis), Matrix4x4Identity};
  Matrix4x4Perspective(Camera.Projection, FieldOfView, Aspect, Near, Far);
  return Camera;
}

// Combined matrix in double, applied to a point: view first, projection second.
std::array<double, 4> Clip(const TCamera& Camera, const TVector3& P) {
  const TMatrix4x4 C = Matrix4x4Multiply(Camera.View, Camera.Projection);
  std::array<double, 4> R{};
  for (int Row = 0; Row < 4; ++Row)
    R[size_t(Row)] = double(C[Row]) * P.X + double(C[4 + Row]) * P.Y + double(C[8 + Row]) * P.Z + double(C[12 + Row]);
  return R;
}

// Inside the clip volume with a relative tolerance (positive: stricter).
bool InsideClip(const TCamera& Camera, const TVector3& P, double Tolerance) {
  const auto R = Clip(Camera, P);
  const double W = R[3];
  if (W <= 0) return false;
  const double Limit = W * (1.0 - Tolerance);
  return std::fabs(R[0]) <= Limit && std::fabs(R[1]) <= Limit && std::fabs(R[2]) <= Limit;
}

TEST(EngineFrustum, ViewCornersLieOnTheNearAndFarPlanesInOrder) {
  TMatrix4x4 Projection = Matrix4x4Identity;
  Matrix4x4Perspective(Projection, 90.0f, 1.0f, 0.1f, 100.0f);
  TEngineFrustum Frustum;
  Frustum.Update(Matrix4x4Identity, Projection);
  // Left-top, right-top, right-bottom, left-bottom; a 90 degree view spans
  // as far sideways as it reaches ahead.
  const float Signs[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const float Depth = k < 4 ? 0.1f : 100.0f;
    EXPECT_NEAR(-Depth, Frustum.ViewCorners[k].Z, Depth * 1e-5f);
    EXPECT_NEAR(Signs[k % 4][0] * Depth, Frustum.ViewCorners[k].X, Depth * 1e-5f);
    EXPECT_NEAR(Signs[k % 4][1] * Depth, Frustum.ViewCorners[k].Y, Depth * 1e-5f);
  }
}

TEST(EngineFrustum, CornersBoundsAndSphereOfAMovedCamera) {
  const TCamera Camera = PerspectiveCamera({10, 5, -3}, {40, -2, 20}, 70.0f, 16.0f / 9.0f, 0.5f, 300.0f);
  TEngineFrustum Frustum;
  Frustum.Update(Camera.View, Camera.Projection);
  // Unproject the clip cube's corners with the inverse in float, compare.
  TMatrix4x4 Inverse;
  ASSERT_TRUE(Matrix4x4Inverse(Inverse, Matrix4x4Multiply(Camera.View, Camera.Projection)));
  const float Ndc[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  TVector3 Sum = Vector3Origin;
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const float X = Ndc[k % 4][0], Y = Ndc[k % 4][1], Z = k < 4 ? -1.0f : 1.0f;
    double P[4];
    for (int Row = 0; Row < 4; ++Row)
      P[Row] = double(Inverse[Row]) * X + double(Inverse[4 + Row]) * Y + double(Inverse[8 + Row]) * Z + Inverse[12 + Row];
    const TVector3 Expected{float(P[0] / P[3]), float(P[1] / P[3]), float(P[2] / P[3])};
    const float Tolerance = k < 4 ? 1e-3f : 0.2f;
    EXPECT_TRUE(Vector3EqualWithin(Expected, Frustum.Corners[k], Tolerance))
        << Frustum.Corners[k].X << " " << Frustum.Corners[k].Y << " " << Frustum.Corners[k].Z;
    EXPECT_TRUE(AABBContainsPoint(Frustum.Bounds, Frustum.Corners[k]));
    EXPECT_LE(Vector3Distance(Frustum.Sphere.Center, Frustum.Corners[k]), Frustum.Sphere.Radius);
    Sum = Vector3Add(Sum, Frustum.Corners[k]);
  }
  EXPECT_TRUE(Vector3EqualWithin(Vector3Scale(Sum, 0.125f), Frustum.Sphere.Center, 1e-3f));
  // Every plane is a unit plane, and a point straight ahead is inside all.
  const TVector3 Ahead = Vector3Lerp({10, 5, -3}, {40, -2, 20}, 0.5f);
  for (const TPlane& Plane : Frustum.Planes) {
    EXPECT_NEAR(1.0f, Vector3Length(Plane.Normal), 1e-5f);
    EXPECT_GT(PlaneDistance(Plane, Ahead), 0.0f);
  }
}

// Random boxes around the view, classified against the clip volume: a box
// reported inside has every corner inside, a box reported outside has no
// sampled point inside, and the masked test agrees with the plain one.
TEST(EngineFrustum, BoxTestsAgreeWithTheClipVolume) {
  const TCamera Camera = PerspectiveCamera({0, 2, 0}, {30, 0, -50}, 60.0f, 1.5f, 0.1f, 200.0f);
  TEngineFrustum Frustum;
  Frustum.Update(Camera.View, Camera.Projection);
  std::mt19937 Random(7);
  std::uniform_real_distribution<float> Place(-220.0f, 220.0f), Size(0.01f, 60.0f);
  int Counts[3] = {0, 0, 0};
  for (int i = 0; i < 4000; ++i) {
    const TVector3 Min{Place(Random), Place(Random) * 0.3f, Place(Random)};
    const TAABB Box{Min, {Min.X + Size(Random), Min.Y + Size(Random), Min.Z + Size(Random)}};
    const int32_t Result = Frustum.TestBox(Box);
    ASSERT_TRUE(Result >= 0 && Result <= 2);
    ++Counts[Result];
    int32_t Mask = EngineFrustumMaskAll;
    EXPECT_EQ(Result, Frustum.TestBoxMasked(Box, Mask));
    if (Result == 0) {
      EXPECT_EQ(0, Mask);
    } else if (Result == 2) {
      EXPECT_EQ(EngineFrustumMaskInside, Mask);
    } else {
      EXPECT_LT(Mask, 0) << "an intersected box asks for its children to be tested";
    }
    bool AllCornersInside = true, AllCornersNearlyInside = true, AnySampleInside = false;
    for (int c = 0; c < 8; ++c) {
      const TVector3 Corner{(c & 1) ? Box.Max.X : Box.Min.X, (c & 2) ? Box.Max.Y : Box.Min.Y,
                            (c & 4) ? Box.Max.Z : Box.Min.Z};
      AllCornersInside = AllCornersInside && InsideClip(Camera, Corner, 1e-4);
      AllCornersNearlyInside = AllCornersNearlyInside && InsideClip(Camera, Corner, -1e-3);
    }
    for (int s = 0; s < 125 && !AnySampleInside; ++s) {
      const float fx = (s % 5) / 4.0f, fy = (s / 5 % 5) / 4.0f, fz = (s / 25) / 4.0f;
      AnySampleInside = InsideClip(Camera, {Box.Min.X + (Box.Max.X - Box.Min.X) * fx,
                                            Box.Min.Y + (Box.Max.Y - Box.Min.Y) * fy,
                                            Box.Min.Z + (Box.Max.Z - Box.Min.Z) * fz}, 1e-4);
    }
    if (AllCornersInside) {
      EXPECT_EQ(2, Result) << i;
    }
    if (AnySampleInside) {
      EXPECT_NE(0, Result) << i;
    }
    if (Result == 2) {
      EXPECT_TRUE(AllCornersNearlyInside) << i;
    }
  }
  // The sample covers all three answers.
  EXPECT_GT(Counts[0], 100);
  EXPECT_GT(Counts[1], 100);
  EXPECT_GT(Counts[2], 20);
}

// A hierarchy walk: a child tested with its parent's mask gets the answer
// the full test gives, and inside a wholly visible parent no plane is tested.
TEST(EngineFrustum, MaskedTestPassesPlanesDownAHierarchy) {
  const TCamera Camera = PerspectiveCamera({0, 0, 0}, {0, 0, -1}, 90.0f, 1.0f, 1.0f, 100.0f);
  TEngineFrustum Frustum;
  Frustum.Update(Camera.View, Camera.Projection);
  // A parent straddling the left plane; children on either side of it and
  // one inside it.
  const TAABB Parent{{-60, -5, -50}, {10, 5, -40}};
  int32_t Mask = EngineFrustumMaskAll;
  ASSERT_EQ(1, Frustum.TestBoxMasked(Parent, Mask));
  EXPECT_EQ(static_cast<int32_t>(EngineFrustumMaskTestChildren | EngineFrustumMaskInside | (1u << efpLeft)), Mask)
      << "only the plane that cut the parent is passed on";
  const TAABB Children[] = {{{-60, -5, -50}, {-55, 5, -45}}, {{-2, -2, -45}, {2, 2, -41}}, {{-48, -2, -47}, {-40, 2, -43}}};
  for (const TAABB& Child : Children) {
    int32_t ChildMask = Mask;
    EXPECT_EQ(Frustum.TestBox(Child), Frustum.TestBoxMasked(Child, ChildMask));
  }
  // No plane bits: any box inside the frustum's bounding box is "inside".
  const TAABB Wide{{-90, -90, -99}, {90, 90, -1.5f}};
  int32_t Inside = EngineFrustumMaskInside;
  EXPECT_EQ(2, Frustum.TestBoxMasked(Wide, Inside));
  EXPECT_EQ(EngineFrustumMaskInside, Inside);
}

// An orthographic view is exactly its bounding box: a box touching it face
// to face passes the quick test and the planes call it intersecting; a box
// a little further away is outside.
TEST(EngineFrustum, TouchingBoxesAreDecidedByThePlanes) {
  const TCamera Camera{Matrix4x4Identity, Matrix4x4Ortho(-10, 10, -10, 10, 1, 50)};
  TEngineFrustum Frustum;
  Frustum.Update(Camera.View, Camera.Projection);
  EXPECT_NEAR(10.0f, Frustum.Bounds.Max.X, 1e-4f);
  const float Face = Frustum.Bounds.Max.X;
  const struct {
    TAABB Box;
    int32_t Expected;
  } Cases[] = {
      {{{Face, -1, -20}, {Face + 3, 1, -10}}, 1},
      {{{Face + 0.01f, -1, -20}, {Face + 3, 1, -10}}, 0},
      {{{-3, -3, -20}, {3, 3, -10}}, 2},
      {{{-3, -3, -60}, {3, 3, -55}}, 0},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Case.Expected, Frustum.TestBox(Case.Box)) << Case.Box.Min.X << " " << Case.Box.Min.Z;
    int32_t Mask = EngineFrustumMaskAll;
    EXPECT_EQ(Case.Expected, Frustum.TestBoxMasked(Case.Box, Mask));
  }
}

TEST(EngineFrustum, SphereTest) {
  const TCamera Camera{Matrix4x4Identity, Matrix4x4Ortho(-10, 10, -10, 10, 1, 50)};
  TEngineFrustum Frustum;
  Frustum.Update(Camera.View, Camera.Projection);
  const struct {
    TSphere Sphere;
    float Margin;
    int32_t Expected;
  } Cases[] = {
      {{{0, 0, -20}, 2}, 0, 2},
      {{{9, 0, -20}, 2}, 0, 1},
      {{{12, 0, -20}, 2}, 0, 0},         // touching the right face from outside: outside
      {{{12, 0, -20}, 2}, 0.5f, 1},      // the margin brings it in
      {{{0, 0, -20}, 9.5f}, 0.6f, 1},    // and can push an inside sphere across a face
      {{{0, 0, 5}, 1}, 0, 0},            // behind the near plane
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(Case.Expected, Frustum.TestSphere(Case.Sphere, Case.Margin))
        << Case.Sphere.Center.X << " " << Case.Sphere.Center.Z << " r " << Case.Sphere.Radius << " + " << Case.Margin;
}

}  // namespace
