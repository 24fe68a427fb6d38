#pragma once
// Shared set-up of the track map tests: collision triangles made the way a
// track file stores them, a hand-made track map file with all 23 chunks
// (small, valid, every chunk editable), brute-force references of the ray
// cast, and the built moon track.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTrackMap.h"
#include "framework/BrixStream.h"
#include "tools/ContainerWriter.h"

// Runs Action and returns the message of the exception of class E it raised
// ("" when none).
template <class E>
std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const E& Error) {
    return Error.what();
  }
  return std::string();
}

// A memory stream that reports when it is freed.
class TTrackedStream : public TMemoryStream {
public:
  TTrackedStream(std::vector<uint8_t> Data, bool& Freed) : TMemoryStream(std::move(Data)), Freed(Freed) {}
  ~TTrackedStream() override { Freed = true; }
  bool& Freed;
};

// ---------------------------------------------------------------------------
// Collision triangles

// The record of the triangle V0, V1, V2 with flat vertex normals, computed
// as a track writer does (face normal, edges, projection on the two axes
// other than the normal's largest, inverse determinant, barycentric
// denominator) plus what the loader adds (sphere box, inverse denominator).
inline TEngineTrackMapCollisionTriangle MakeCollisionTriangle(const TVector3& V0, const TVector3& V1, const TVector3& V2,
                                                              uint32_t Mask) {
  TEngineTrackMapCollisionTriangle t{};
  t.Vertices[0] = V0;
  t.Vertices[1] = V1;
  t.Vertices[2] = V2;
  t.Edge0 = Vector3Sub(V1, V0);
  t.Edge1 = Vector3Sub(V2, V0);
  t.Normal = Vector3Normalize(Vector3Cross(t.Edge0, t.Edge1));
  for (TVector3& n : t.Normals) n = t.Normal;
  t.TexCoords[0] = {0, 0};
  t.TexCoords[1] = {1, 0};
  t.TexCoords[2] = {0, 1};
  const TVector3 P[3] = {V0, V1, V2};
  for (int i = 0; i < 3; ++i) {
    const TVector3 n = Vector3Normalize(Vector3Cross(t.Normal, Vector3Sub(P[(i + 1) % 3], P[i])));
    t.Planes[i] = {n, -Vector3Dot(n, P[i])};
  }
  t.Planes[3] = {t.Normal, -Vector3Dot(t.Normal, V0)};
  t.SphereCenter = Vector3Scale(Vector3Add(Vector3Add(V0, V1), V2), 1.0f / 3.0f);
  t.SphereRadius = 0;
  for (const TVector3& p : P) t.SphereRadius = std::fmax(t.SphereRadius, Vector3Distance(p, t.SphereCenter) * 1.001f);
  const float a[3] = {std::fabs(t.Normal.X), std::fabs(t.Normal.Y), std::fabs(t.Normal.Z)};
  const int Drop = a[0] >= a[1] && a[0] >= a[2] ? 0 : a[1] >= a[2] ? 1 : 2;
  t.ProjectionAxis0 = Drop == 0 ? 1 : 0;
  t.ProjectionAxis1 = Drop == 2 ? 1 : 2;
  t.InverseDeterminant = 1.0f / (t.Edge0[t.ProjectionAxis0] * t.Edge1[t.ProjectionAxis1] -
                                 t.Edge0[t.ProjectionAxis1] * t.Edge1[t.ProjectionAxis0]);
  t.BarycentricDenominator = Vector3Dot(t.Normal, Vector3Cross(t.Edge0, t.Edge1));
  t.CollisionMask = Mask;
  t.Bounds = AABBFromSphere(TSphere{t.SphereCenter, t.SphereRadius}, 1.0f);
  t.InverseBarycentricDenominator = double(1.0f / t.BarycentricDenominator);
  return t;
}

// The 232-byte file record of a triangle.
inline void WriteCollisionRecord(TByteWriter& w, const TEngineTrackMapCollisionTriangle& t) {
  for (const TVector3& v : t.Vertices) w.Vector3(v.X, v.Y, v.Z);
  for (const TVector3& v : t.Normals) w.Vector3(v.X, v.Y, v.Z);
  for (const TVector2& v : t.TexCoords) w.Vector2(v.X, v.Y);
  for (const TPlane& p : t.Planes) w.Vector4(p.Normal.X, p.Normal.Y, p.Normal.Z, p.Distance);
  for (const TVector3* v : {&t.Edge0, &t.Edge1, &t.Normal, &t.SphereCenter}) w.Vector3(v->X, v->Y, v->Z);
  w.Float(t.SphereRadius);
  w.Int32(t.ProjectionAxis0);
  w.Int32(t.ProjectionAxis1);
  w.Float(t.InverseDeterminant);
  w.Float(t.BarycentricDenominator);
  w.UInt32(t.CollisionMask);
}

// Double-precision ray-triangle test (Moller-Trumbore, both sides): the ray
// parameter of the hit, or a negative value. The brute-force reference of the
// ray cast.
inline double ReferenceRayTriangle(const TEngineTrackMapCollisionTriangle& t, const TVector3& O, const TVector3& D) {
  const double v0[3] = {t.Vertices[0].X, t.Vertices[0].Y, t.Vertices[0].Z};
  const double e1[3] = {double(t.Vertices[1].X) - v0[0], double(t.Vertices[1].Y) - v0[1], double(t.Vertices[1].Z) - v0[2]};
  const double e2[3] = {double(t.Vertices[2].X) - v0[0], double(t.Vertices[2].Y) - v0[1], double(t.Vertices[2].Z) - v0[2]};
  const double d[3] = {D.X, D.Y, D.Z};
  const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
  const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
  if (std::fabs(det) < 1e-18) return -1;
  const double s[3] = {O.X - v0[0], O.Y - v0[1], O.Z - v0[2]};
  const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
  const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
  const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
  const double tt = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
  if (u < 0 || v < 0 || u + v > 1) return -1;
  return tt;
}

// The nearest hit parameter over every triangle sharing a bit with Mask
// within (MinT, Limit), or -1; *Index is the triangle when given.
inline double ReferenceRayCast(const TEngineTrackMap& Map, const TVector3& O, const TVector3& D, uint32_t Mask,
                               double Limit, double MinT = 1e-6, int32_t* Index = nullptr) {
  double Best = -1;
  for (size_t i = 0; i < Map.CollisionTriangles.size(); ++i) {
    if ((Map.CollisionTriangles[i].CollisionMask & Mask) == 0) continue;
    const double t = ReferenceRayTriangle(Map.CollisionTriangles[i], O, D);
    if (t > MinT && t < Limit && (Best < 0 || t < Best)) {
      Best = t;
      if (Index) *Index = int32_t(i);
    }
  }
  return Best;
}

// ---------------------------------------------------------------------------
// A hand-made track map file

// All 23 chunks of a small valid track: a 20 x 20 floor (two collision
// triangles of mask 1, the second wound downwards; two drawn triangles in one
// buffer), a render tree of a root and two leaves, one light map
// without images, a 2 x 1 x 1 light grid, one light-probe cell, a square path
// loop of four points, two spawn planes and two sections of the same name.
// Tests change single chunks (Chunks[name]) or drop them before Build.
class TTestTrackFile {
public:
  TTestTrackFile() {
    Body("AABB").Vector3(-10, -1, -10);
    Body("AABB").Vector3(10, 5, 10);
    Body("VIAA").Vector3(-8, 0, -8);
    Body("VIAA").Vector3(8, 2, 8);
    Body("LMCO").Int32(1);
    {
      TByteWriter& w = Body("MATE");
      w.Int32(2);
      w.String("floor");
      w.String("textures/floor.png");
      w.String("nothing");
      w.String(".png");
    }
    {
      TByteWriter& w = Body("VBOS");
      w.Int32(1);
      w.Int32(2);  // triangles
      const float P[6][3] = {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 10}, {-10, 0, -10}, {10, 0, 10}, {10, 0, -10}};
      for (int v = 0; v < 6; ++v) {
        w.Floats(P[v], 3);
        const uint8_t Tangent[4] = {128, 255, 128, 0}, Color[4] = {uint8_t(v), 2, 3, 4};
        w.Raw(Tangent, 4);
        w.Raw(Color, 4);
        w.Vector2(float(v), 0.5f);
        w.UInt16(uint16_t(v * 1000));
        w.UInt16(7);
      }
      for (int t = 0; t < 2; ++t) {
        w.Int32(3 * t);
        w.Int32(3 * t + 1);
        w.Int32(3 * t + 2);
        w.Int32(100 + t);
      }
    }
    SetTree({{-1, 1, 2, {-10, -1, -10}, {10, 5, 10}, {}},
             {0, -1, -1, {-10, -1, -10}, {0, 5, 10}, {{0, {{0, {{0, 0, 1}}}}}}},
             {1, -1, -1, {0, -1, -10}, {10, 5, 10}, {{0, {{-1, {{0, 1, 1}}}}}}}},
            2);
    Body("LPVS").Int32(1);
    Body("LPVS").UInt32(0x9);  // each of the two leaves sees only itself
    {
      TByteWriter& w = Body("OBJS");
      w.Int32(1);
      w.String("floor");
      w.UInt32(1);
      w.UInt32(2);
      w.Float(3);
      w.Vector4(0, 0, 0, 15);
      w.Vector3(-10, 0, -10);
      w.Vector3(10, 0, 10);
      w.Int32(1);
      w.Vector4(0, 0, 0, 15);
      w.Vector3(-10, 0, -10);
      w.Vector3(10, 0, 10);
    }
    SetLightGrid(2, 1, 1, {4, 2, 8});
    {
      TByteWriter& w = Body("LIMA");
      w.Int32(1);
      w.Int32(0);
      w.Int32(0);
    }
    Floor[0] = MakeCollisionTriangle({-10, 0, -10}, {-10, 0, 10}, {10, 0, 10}, 1);
    // Wound the other way: its face normal points down.
    Floor[1] = MakeCollisionTriangle({-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, 1);
    // Vertex normals facing up, so the physics copy keeps the order only
    // where the face agrees.
    for (auto& t : Floor)
      for (TVector3& n : t.Normals) n = {0, 1, 0};
    {
      TByteWriter& w = Body("COTR");
      w.Int32(2);
      WriteCollisionRecord(w, Floor[0]);
      WriteCollisionRecord(w, Floor[1]);
    }
    for (const char* Name : {"COAT", "COKD"}) {
      TByteWriter& w = Body(Name);
      w.Int32(1);
      w.Int32(-1);
      w.Int32(-1);
      w.Vector3(-10, 0, -10);
      w.Vector3(10, 0, 10);
      w.UInt32(1);
      w.Int32(2);
      w.Int32(0);
      w.Int32(1);
    }
    Body("SKBO").String("");
    Body("SUPO").Vector3(9, 9, 9);
    Body("LEFL").String("");
    {
      // Probes at the corners of a unit tetrahedron; probe k has the
      // coefficient L0 = (k, k, k).
      TByteWriter& w = Body("LPPO");
      w.Int32(4);
      const float P[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
      for (int k = 0; k < 4; ++k) {
        w.Floats(P[k], 3);
        w.Vector3(0, 1, 0);
        for (int c = 0; c < 9; ++c) w.Vector3(c == 0 ? float(k) : 0, c == 0 ? float(k) : 0, c == 0 ? float(k) : 0);
      }
      TByteWriter& t = Body("LPTE");
      t.Int32(1);
      for (int32_t i : {0, 1, 2, 3}) t.Int32(i);
      for (int k = 0; k < 4; ++k) t.Int32(-1);
      // Inverse of the columns P0 - P3, P1 - P3, P2 - P3 (the identity).
      const float M[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
      for (const auto& Row : M) t.Floats(Row, 4);
      TByteWriter& a = Body("LPAT");
      a.Int32(1);
      a.Int32(-1);
      a.Int32(-1);
      a.Vector3(0, 0, 0);
      a.Vector3(1, 1, 1);
      a.Int32(0);
    }
    SetPath({{0, 1, 0, 0.0f}, {10, 1, 0, 0.25f}, {10, 1, 10, 0.5f}, {0, 1, 10, 0.75f}});
    {
      TByteWriter& w = Body("SPPL");
      w.Int32(2);
      for (int i = 0; i < 2; ++i) {
        w.Vector4(1, 0, 0, float(-i));
        w.Vector3(float(i), 0.5f, 0);
        w.Int32(i);
      }
    }
    {
      TByteWriter& w = Body("DEFS");
      w.Int32(2);
      w.String("track");
      w.Int32(2);
      w.String("name");
      w.String("first");
      w.String("name");
      w.String("second");
      w.String("track");
      w.Int32(1);
      w.String("laps");
      w.String("3");
    }
  }

  // One run of a light-map part: buffer, first triangle, triangle count.
  struct TRun {
    int32_t Buffer, First, Count;
  };
  struct TLightMapPart {
    int32_t LightMap;
    std::vector<TRun> Runs;
  };
  struct TMaterialPart {
    int32_t Material;
    std::vector<TLightMapPart> LightMaps;
  };
  struct TNode {
    int32_t Leaf, Child0, Child1;
    TVector3 Min, Max;
    std::vector<TMaterialPart> Parts;
  };
  void SetTree(const std::vector<TNode>& Nodes, int32_t LeafCount, float ViewDistance = 500) {
    TByteWriter& w = Body("TREE", true);
    w.Int32(int32_t(Nodes.size()));
    w.Int32(LeafCount);
    for (const TNode& n : Nodes) {
      w.Int32(0);
      w.Int32(n.Leaf);
      w.Int32(n.Child0);
      w.Int32(n.Child1);
      w.Float(ViewDistance);
      w.Vector3(n.Min.X, n.Min.Y, n.Min.Z);
      w.Vector3(n.Max.X, n.Max.Y, n.Max.Z);
      w.Int32(int32_t(n.Parts.size()));
      for (const TMaterialPart& m : n.Parts) {
        w.Int32(m.Material);
        w.Int32(int32_t(m.LightMaps.size()));
        for (const TLightMapPart& l : m.LightMaps) {
          w.Int32(l.LightMap);
          w.Int32(int32_t(l.Runs.size()));
          for (const TRun& r : l.Runs) {
            w.Int32(r.Buffer);
            w.Int32(r.First);
            w.Int32(r.Count);
          }
        }
      }
    }
  }

  // Grid points: ambient (10 + i, 20 + i, 30 + i), polar angle 40 + i,
  // directional (50 + i, 60 + i, 70 + i), azimuth 80 + i for point i.
  void SetLightGrid(int32_t X, int32_t Y, int32_t Z, const TVector3& Cell, int32_t Points = -1) {
    TByteWriter& w = Body("LIGR", true);
    for (int v = 0; v < 2; ++v) w.Vector3(0, 0, 0);
    w.Vector3(-5, 3, 6);  // origin
    w.Vector3(0, 0, 0);
    w.Vector3(Cell.X, Cell.Y, Cell.Z);
    w.Int32(X);
    w.Int32(Y);
    w.Int32(Z);
    const int32_t n = Points >= 0 ? Points : X * Y * Z;
    w.Int32(n);
    for (int32_t i = 0; i < n; ++i)
      for (int b = 0; b < 8; ++b) w.Byte(uint8_t(10 * (b + 1) + i));
  }

  // A closed loop of the given points (X, Y, Z, lap fraction), each joined to
  // the next; one KD-tree node holds every line.
  void SetPath(const std::vector<TVector4>& Points) {
    TByteWriter& w = Body("TPNP", true);
    const int32_t n = int32_t(Points.size());
    w.Int32(77);
    w.Int32(n);
    for (int32_t i = 0; i < n; ++i) {
      w.Vector4(Points[size_t(i)].X, Points[size_t(i)].Y, Points[size_t(i)].Z, Points[size_t(i)].W);
      w.Int32(1);
      w.Int32((i + n - 1) % n);
      w.Int32(1);
      w.Int32((i + 1) % n);
    }
    TByteWriter& t = Body("TPNT", true);
    t.Int32(1);
    t.Int32(-1);
    t.Int32(-1);
    t.Vector3(-100, -100, -100);
    t.Vector3(100, 100, 100);
    t.Vector3(0, 0, 0);
    t.Byte(0);
    t.Int32(n);
    for (int32_t i = 0; i < n; ++i) {
      t.Int32(i);
      t.Int32((i + 1) % n);
    }
  }

  // The body of a chunk (emptied first when Reset).
  TByteWriter& Body(const std::string& Name, bool Reset = false) {
    TByteWriter& w = Chunks[Name];
    if (Reset) w.Bytes.clear();
    return w;
  }

  // The container with every chunk in the loader's order, except those in
  // Skip.
  std::vector<uint8_t> Build(const std::vector<std::string>& Skip = {}) const {
    TContainerWriter Writer;
    for (const char* Name : {"AABB", "VIAA", "LMCO", "MATE", "VBOS", "TREE", "LPVS", "OBJS", "LIGR", "LIMA", "COTR",
                             "COAT", "COKD", "SKBO", "SUPO", "LEFL", "LPPO", "LPTE", "LPAT", "TPNP", "TPNT", "SPPL",
                             "DEFS"}) {
      bool Skipped = false;
      for (const std::string& s : Skip) Skipped = Skipped || s == Name;
      if (!Skipped) Writer.AddChunk(Name, Chunks.at(Name));
    }
    return Writer.Build("trk");
  }

  std::map<std::string, TByteWriter> Chunks;
  TEngineTrackMapCollisionTriangle Floor[2];
};

// Writes Value over the four bytes at Offset of a chunk body.
inline void PatchInt32(TByteWriter& Body, size_t Offset, int32_t Value) {
  std::memcpy(Body.Bytes.data() + Offset, &Value, 4);
}
inline void PatchFloat(TByteWriter& Body, size_t Offset, float Value) {
  std::memcpy(Body.Bytes.data() + Offset, &Value, 4);
}
