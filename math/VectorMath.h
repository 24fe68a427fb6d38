#pragma once
// The engine's one linear-algebra and geometry library: vector, matrix,
// quaternion and bounding-volume records and pure operations on them.
//
// Rules shared by every operation:
// - Records are plain Single-precision data with fixed layouts (the renderer
//   hands matrices to OpenGL untransposed, the physics reads vertex data in
//   place), so their sizes are checked below.
// - Matrices are column-major: element = column * size + row. Columns 0, 1, 2
//   are the images of the X, Y and Z axes; a 4x4 keeps its translation in
//   elements 12, 13, 14.
// - Matrix4x4Multiply(A, B) is the transform "A first, then B".
// - Arithmetic is float unless a comment names double; where double is used
//   the final value is rounded back to float. The library is compiled with
//   -ffp-contract=off and never with fast-math, so every result is the same
//   on every machine that runs the game.
// - Every operation reads all its inputs before it writes a result, so an
//   output may be one of its own inputs (a = Vector3Cross(a, b) is safe).
// - Nothing keeps state, allocates, throws or locks: safe on any thread.
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct TVector2 {
  float X, Y;
};

struct TVector3 {
  float X, Y, Z;
  // Components by index 0, 1, 2 (anything else reads Z).
  float& operator[](int32_t Index) { return Index == 0 ? X : Index == 1 ? Y : Z; }
  float operator[](int32_t Index) const { return Index == 0 ? X : Index == 1 ? Y : Z; }
};

// Also the RGBA colour of the menus (X red ... W alpha) and the form in
// which planes are built and compared.
struct TVector4 {
  float X, Y, Z, W;
};

// Rotation quaternion, W the real part; products are Hamilton products.
struct TQuaternion {
  float X, Y, Z, W;
};

struct TMatrix3x3 {
  float M[9];
  float& operator[](int32_t Index) { return M[Index]; }
  float operator[](int32_t Index) const { return M[Index]; }
};

struct TMatrix4x4 {
  float M[16];
  float& operator[](int32_t Index) { return M[Index]; }
  float operator[](int32_t Index) const { return M[Index]; }
};

// Signed distance of p is Normal . p + Distance.
struct TPlane {
  TVector3 Normal;
  float Distance;
};

struct TSphere {
  TVector3 Center;
  float Radius;
};

// Axis-aligned box; index 0 is Min, 1 is Max. Min <= Max per axis when valid.
struct TAABB {
  TVector3 Min, Max;
  TVector3& operator[](int32_t Index) { return Index == 0 ? Min : Max; }
  const TVector3& operator[](int32_t Index) const { return Index == 0 ? Min : Max; }
};

// Oriented box: the columns of Axes are its unit local axes, HalfExtents are
// measured along them.
struct TOBB {
  TVector3 Center, HalfExtents;
  TMatrix3x3 Axes;
};

// The points Origin + t * Delta, t in [0, 1].
struct TSegment {
  TVector3 Origin, Delta;
};

// Origin = V0, Edge0 = V1 - V0, Edge1 = V2 - V0, Edge2 = V2 - V1.
struct TTriangle {
  TVector3 Origin, Edge0, Edge1, Edge2;
};

// The physics and renderer read arrays of these records as raw floats and
// hand matrices to OpenGL as they are: no padding, fields in this order.
static_assert(sizeof(TVector2) == 8 && sizeof(TVector3) == 12 && sizeof(TVector4) == 16);
static_assert(sizeof(TQuaternion) == 16 && offsetof(TQuaternion, W) == 12);
static_assert(sizeof(TMatrix3x3) == 36 && sizeof(TMatrix4x4) == 64);
static_assert(sizeof(TPlane) == 16 && offsetof(TPlane, Distance) == 12);
static_assert(sizeof(TSphere) == 16 && offsetof(TSphere, Radius) == 12);
static_assert(sizeof(TAABB) == 24 && offsetof(TAABB, Max) == 12);
static_assert(sizeof(TOBB) == 60 && offsetof(TOBB, HalfExtents) == 12 && offsetof(TOBB, Axes) == 24);
static_assert(sizeof(TSegment) == 24 && offsetof(TSegment, Delta) == 12);
static_assert(sizeof(TTriangle) == 48 && offsetof(TTriangle, Edge0) == 12 &&
              offsetof(TTriangle, Edge1) == 24 && offsetof(TTriangle, Edge2) == 36);
static_assert(std::is_standard_layout_v<TOBB> && std::is_trivially_copyable_v<TOBB>);

// ---------------------------------------------------------------------------
// Constants

// The library's zero tolerance (1e-12 as a float). Comparisons "as double"
// widen it.
inline constexpr float Epsilon = 1e-12f;
inline constexpr TVector3 Vector3Origin{0.0f, 0.0f, 0.0f};
inline constexpr TVector3 Vector3XAxis{1.0f, 0.0f, 0.0f};
inline constexpr TVector3 Vector3YAxis{0.0f, 1.0f, 0.0f};  // the world's up axis
inline constexpr TVector3 Vector3ZAxis{0.0f, 0.0f, 1.0f};
inline constexpr TMatrix3x3 Matrix3x3Identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
inline constexpr TMatrix4x4 Matrix4x4Identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// ---------------------------------------------------------------------------
// Scalars and solvers

// Smallest power of two >= x; 0 for 0 and for x above 2^31.
uint32_t NextPowerOfTwo(uint32_t x);
// b when a >= b, else a (so a when either is NaN).
float FloatMin(float a, float b);
// a when a > b, else b.
float FloatMax(float a, float b);
// Smallest and largest of three, in the box tests' own comparison order.
float FloatMin3(float a, float b, float c);
float FloatMax3(float a, float b, float c);
// Real roots of a x^2 + b x + c, r1 <= r2 for a > 0. False for a negative
// discriminant, leaving r1 and r2 as they were. a = 0 is not special-cased:
// the roots come out infinite or NaN.
bool SolveQuadratic(float a, float b, float c, float& r1, float& r2);
// Root of a x + b = 0, or 0 when |a| <= 1e-12.
float SolveLinear(float a, float b);
// The real root nearest zero; 0 when there is none.
float SolveQuadraticSmallestRoot(float a, float b, float c);
// One real root of a x^3 + b x^2 + c x + d: the one nearest zero when there
// are three.
float SolveCubic(float a, float b, float c, float d);

// ---------------------------------------------------------------------------
// Construction and conversion

TVector2 Vector2Make(float x, float y);
TVector3 Vector3Make(float x, float y, float z);
TVector4 Vector4Make(float x, float y, float z, float w);
TVector3 Vector3FromVector4(const TVector4& v);
TVector4 Vector4FromVector3(const TVector3& v, float w);
TVector4 Vector4FromVector3Mul(const TVector3& a, const TVector3& b);
// Arguments row by row: row r, column c lands in element c * 3 + r.
TMatrix3x3 Matrix3x3Make(float m11, float m12, float m13, float m21, float m22, float m23, float m31,
                         float m32, float m33);
TMatrix3x3 Matrix3x3FromVectors(const TVector3& a, const TVector3& b, const TVector3& c);
TMatrix3x3 Matrix3x3FromMatrix4x4(const TMatrix4x4& m);
// The rotation block of a 4x4 in an otherwise identity 4x4 (translation and
// bottom row dropped).
TMatrix4x4 Matrix4x4FromMatrix3x3(const TMatrix4x4& m);

// ---------------------------------------------------------------------------
// Vectors

TVector3 Vector3Add(const TVector3& a, const TVector3& b);
TVector3 Vector3Sub(const TVector3& a, const TVector3& b);
TVector3 Vector3Midpoint(const TVector3& a, const TVector3& b);
// Mean of count points, summed in float in array order; (0, 0, 0) for count <= 0.
TVector3 Vector3Average(const TVector3* points, int32_t count);
TVector3 Vector3Scale(const TVector3& v, float s);
void Vector3ScaleInPlace(TVector3& v, float s);
TVector3 Vector3Mul(const TVector3& a, const TVector3& b);
TVector3 Vector3Neg(const TVector3& v);
float Vector3Dot(const TVector3& a, const TVector3& b);
TVector3 Vector3Cross(const TVector3& a, const TVector3& b);
// Squares, sum and root in double.
float Vector3Length(const TVector3& v);
float Vector3LengthSquared(const TVector3& v);
float Vector3Distance(const TVector3& a, const TVector3& b);
// (0, 0, 0) when the length is at most Epsilon.
TVector3 Vector3Normalize(const TVector3& v);
void Vector3NormalizeInPlace(TVector3& v);
// Every component difference strictly below Epsilon (or tolerance).
bool Vector3Equal(const TVector3& a, const TVector3& b);
bool Vector3EqualWithin(const TVector3& a, const TVector3& b, float tolerance);
bool Vector4Equal(const TVector4& a, const TVector4& b);
// a for t < 0, b for t > 1.
float FloatLerp(float a, float b, float t);
TVector3 Vector3Lerp(const TVector3& a, const TVector3& b, float t);
TVector4 Vector4Lerp(const TVector4& a, const TVector4& b, float t);

// ---------------------------------------------------------------------------
// Vector transforms (no projective divide)

TVector3 Vector3TransformMatrix3x3(const TVector3& v, const TMatrix3x3& m);
void Vector3TransformMatrix3x3InPlace(TVector3& v, const TMatrix3x3& m);
TVector3 Vector3TransformTransposedMatrix3x3(const TVector3& v, const TMatrix3x3& m);
// Point: rotation block times v plus translation.
TVector3 Vector3TransformMatrix4x4(const TVector3& v, const TMatrix4x4& m);
void Vector3TransformMatrix4x4InPlace(TVector3& v, const TMatrix4x4& m);
// Direction: rotation block only.
TVector3 Vector3RotateMatrix4x4(const TVector3& v, const TMatrix4x4& m);
void Vector3RotateMatrix4x4InPlace(TVector3& v, const TMatrix4x4& m);
// Transposed rotation block: world to local for a rotation.
TVector3 Vector3RotateTransposedMatrix4x4(const TVector3& v, const TMatrix4x4& m);

// ---------------------------------------------------------------------------
// 3x3 matrices

void Matrix3x3AddInPlace(TMatrix3x3& a, const TMatrix3x3& b);
void Matrix3x3ScaleInPlace(TMatrix3x3& m, float s);
// a := the transform a followed by b.
void Matrix3x3MultiplyInPlace(TMatrix3x3& a, const TMatrix3x3& b);
TMatrix3x3 Matrix3x3Transpose(const TMatrix3x3& m);
float Matrix3x3Determinant(const TMatrix3x3& m);
// Singular: r := identity and false.
bool Matrix3x3Inverse(TMatrix3x3& r, const TMatrix3x3& m);
void Matrix3x3Orthonormalize(TMatrix3x3& m);
TMatrix3x3 Matrix3x3Slerp(const TMatrix3x3& a, const TMatrix3x3& b, float t);

// ---------------------------------------------------------------------------
// 4x4 matrices

// The transform a followed by b.
TMatrix4x4 Matrix4x4Multiply(const TMatrix4x4& a, const TMatrix4x4& b);
TMatrix4x4 Matrix4x4Transpose(const TMatrix4x4& m);
TMatrix4x4 Matrix4x4Lerp(const TMatrix4x4& a, const TMatrix4x4& b, float t);
TMatrix4x4 Matrix4x4Slerp(const TMatrix4x4& a, const TMatrix4x4& b, float t);
// Singular: false, r untouched.
bool Matrix4x4Inverse(TMatrix4x4& r, const TMatrix4x4& m);
// Singular: m itself.
TMatrix4x4 Matrix4x4InverseOrCopy(const TMatrix4x4& m);
// The 3x3 left after removing column skipMajor and row skipMinor.
void Matrix4x4SubMatrix(TMatrix3x3& r, const TMatrix4x4& m, int32_t skipMajor, int32_t skipMinor);
// Not guarded against a zero extent.
TMatrix4x4 Matrix4x4Ortho(float left, float right, float bottom, float top, float near, float far);
// fovY in degrees. m is left unchanged for a zero depth range, zero aspect or
// a zero half-angle sine.
void Matrix4x4Perspective(TMatrix4x4& m, float fovY, float aspect, float near, float far);
// View matrix of a camera at eye looking at target (looks along its -Z).
TMatrix4x4 Matrix4x4LookAt(const TVector3& eye, const TVector3& target, const TVector3& up);
// The camera's own transform: the inverse of Matrix4x4LookAt.
TMatrix4x4 Matrix4x4LookAtInverse(const TVector3& eye, const TVector3& target, const TVector3& up);
float PlaneDistance(const TPlane& plane, const TVector3& p);

// ---------------------------------------------------------------------------
// Quaternions
//
// QuaternionToMatrix* writes the transposed layout of the usual column-vector
// rotation (the matrix rotates by the conjugate of q); QuaternionFromMatrix*
// is its inverse, so orientations stored both ways convert back and forth.

void QuaternionNormalize(TQuaternion& q);
TQuaternion QuaternionMultiply(const TQuaternion& a, const TQuaternion& b);
TQuaternion QuaternionFromMatrix3x3(const TMatrix3x3& m);
TQuaternion QuaternionFromMatrix4x4(const TMatrix4x4& m);
TMatrix3x3 QuaternionToMatrix3x3(const TQuaternion& q);
TMatrix4x4 QuaternionToMatrix4x4(const TQuaternion& q);
// Not normalised; takes the shorter way.
TQuaternion QuaternionSlerp(const TQuaternion& a, const TQuaternion& b, float t);
// The rotation taking direction a towards b, not normalised; opposite
// directions give the zero quaternion.
TQuaternion QuaternionFromTwoVectors(const TVector3& a, const TVector3& b);

// ---------------------------------------------------------------------------
// Spheres and boxes

// Centre distance <= 2 margin + radii (touching counts).
bool SphereIntersect(const TSphere& a, const TSphere& b, float margin);
// Half the box's diagonal plus 2.5 %.
TSphere SphereFromAABB(const TAABB& box);
// The radius is scaled by m's scale along Y only.
TSphere SphereTransform(const TSphere& s, const TMatrix4x4& m);
// Whether two spheres moving by velocityA and velocityB over one step meet
// within it; t0 is the first contact. Overlapping at the start: t0 = t1 = 0.
bool SphereSweep(const TSphere& a, const TSphere& b, const TVector3& velocityA, const TVector3& velocityB,
                 float& t0, float& t1);

float AABBVolume(const TAABB& box);
float AABBDiagonalSquared(const TAABB& box);
TAABB AABBFromSphere(const TSphere& s, float scale);
TAABB AABBFromOBB(const TOBB& box);
TAABB AABBCombine(const TAABB& a, const TAABB& b);
TAABB AABBAddPoint(const TAABB& box, const TVector3& p);
// Inverted (Min > Max) on a separating axis of disjoint boxes.
TAABB AABBIntersection(const TAABB& a, const TAABB& b);
// Touching counts.
bool AABBIntersect(const TAABB& a, const TAABB& b);
bool AABBIntersectMargin(const TAABB& a, const TAABB& b, float margin);
bool AABBContains(const TAABB& a, const TAABB& b);
bool AABBContainsPoint(const TAABB& box, const TVector3& p);
// The axis-aligned box around the transformed box.
TAABB AABBTransform(const TAABB& box, const TMatrix4x4& m);

// ---------------------------------------------------------------------------
// Intersection tests

// Separating-axis overlap of a triangle and a box: nine edge axes, the three
// box axes, the triangle's plane.
bool TriangleIntersectsAABB(const TAABB& box, const TVector3& V0, const TVector3& V1, const TVector3& V2);
// The triangle-plane part of it: box of half size h centred at the origin
// against the plane n . x + d = 0.
bool PlaneBoxOverlap(const TVector3& n, float d, const TVector3& h);
// Double-sided Moller-Trumbore on t in [0, 1]; reads Origin, Edge0, Edge1.
// Outputs are 0 when it returns false.
bool SegmentIntersectsTriangle(float& t, float& u, float& v, const TSegment& seg, const TTriangle& tri);
// Slab test. fraction is where the segment enters the box (where it leaves
// when it starts inside), clamped to [0, 1]; point is there and normal is the
// face's axis, facing against the motion.
bool SegmentIntersectsOBB(const TOBB& box, float& fraction, TVector3& point, TVector3& normal,
                          const TSegment& seg);
// The shadow map's light view and orthographic projection, cropped in X and Y
// to where the points' and the boxes' bounds overlap and spanning both in depth.
// fourth is not read.
void ShadowMapCrop(TMatrix4x4& lightView, TMatrix4x4& lightProjection, const TMatrix4x4& camera,
                   const TMatrix4x4& fourth, const TVector3& lightDirection, const TVector3* points,
                   int32_t pointCount, const TAABB* boxes, int32_t boxCount, float& depthScale, float& near,
                   float& far);

// ---------------------------------------------------------------------------
// Distance and closest-point queries

// Squared distance between a.Origin + s a.Delta and b.Origin + t b.Delta at
// their closest, s and t in [0, 1].
float SegmentSegmentDistanceSquared(float& s, float& t, const TSegment& a, const TSegment& b);
// Squared distance from p to its closest point Origin + s Edge0 + t Edge1.
float PointTriangleDistanceSquared(float& s, float& t, const TVector3& p, const TTriangle& tri);
// Squared distance between seg.Origin + r seg.Delta and
// tri.Origin + s Edge0 + t Edge1; reads all four fields of tri.
float SegmentTriangleDistanceSquared(float& r, float& s, float& t, const TSegment& seg, const TTriangle& tri);
// Squared distance, in box space, from p to the box of full size size centred
// at center in box space; closest in world space.
float PointBoxDistanceSquared(const TVector3& p, const TVector3& center, const TVector3& size,
                              const TMatrix4x4& worldToLocal, const TMatrix4x4& localToWorld, TVector3& closest);
// Closest points between the segment p0-p1 and the box of full size size
// centred at center in world space, oriented by the two rotation-only
// matrices.
void SegmentBoxClosestPoints(const TVector3& p0, const TVector3& p1, const TVector3& center,
                             const TMatrix4x4& worldToLocal, const TMatrix4x4& localToWorld, const TVector3& size,
                             TVector3& onSegment, TVector3& onBox);
// closest and t may be null.
float PointSegmentDistance(const TVector3& a, const TVector3& b, const TVector3& p, TVector3* closest, float* t);
// 0 inside; closest may be null.
float PointAABBDistance(const TAABB& box, const TVector3& p, TVector3* closest);
float PointOBBDistance(const TOBB& box, const TVector3& p, TVector3& closest);
float PointTriangleDistance(const TVector3& a, const TVector3& b, const TVector3& c, const TVector3& p,
                            TVector3& closest);
