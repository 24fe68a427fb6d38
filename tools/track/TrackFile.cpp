/*
 * Serializes the built track (mesh, render tree, lighting, collision, path and layout) into one
 * container of 23 tagged chunks and returns its bytes. EncodeTrackFile first walks the mesh
 * triangles once to gather bounding boxes and per-material triangle counts. It then builds each
 * chunk in its own TByteWriter, appends it to a TContainerWriter in a fixed order, and finishes
 * with Build("trk"). Every pointer in TrackFileContents is dereferenced, and DeluxeMapFiles is
 * read with the indices of LightMapFiles.
 */
#include "tools/track/TrackFile.h"

#include <cstdio>
#include <stdexcept>

#include "tools/ContainerWriter.h"
#include "tools/track/TrackTextures.h"

namespace track {

namespace {

// Min corner first, then Max, so each box is six values.
void Box(TByteWriter& w, const Box3& b) {
  w.Vector3(F(b.Min.x), F(b.Min.y), F(b.Min.z));
  w.Vector3(F(b.Max.x), F(b.Max.y), F(b.Max.z));
}

void V3(TByteWriter& w, const Vec3& v) { w.Vector3(F(v.x), F(v.y), F(v.z)); }
void V3(TByteWriter& w, const std::array<float, 3>& v) { w.Vector3(v[0], v[1], v[2]); }

// Shared by the coarse and the full collision tree, so both chunks have one layout: node count,
// then per node its two child indices, bounds, mask and a count-prefixed list of triangle indices.
void CollisionTree(TByteWriter& w, const std::vector<CollisionNode>& Nodes) {
  w.Int32(int32_t(Nodes.size()));
  for (const CollisionNode& n : Nodes) {
    w.Int32(n.Children[0]);
    w.Int32(n.Children[1]);
    V3(w, n.Min);
    V3(w, n.Max);
    w.UInt32(n.Mask);
    w.Int32(int32_t(n.Triangles.size()));
    for (int32_t t : n.Triangles) w.Int32(t);
  }
}

// Bounding sphere of a box: its centre and half its diagonal.
void Sphere(TByteWriter& w, const Box3& b) {
  V3(w, b.Center());
  w.Float(F(Length(b.Extent()) * 0.5));
}

} // namespace

std::vector<uint8_t> EncodeTrackFile(const TrackFileContents& c) {
  const TrackMesh& Mesh = *c.Mesh;
  TContainerWriter File;
  Box3 All, Course;
  // Indexed by the material value, so every triangle's Material must lie in [0, MatCount).
  std::vector<Box3> PerMaterial(MatCount);
  std::vector<int> PerMaterialCount(MatCount, 0);
  for (const MeshTriangle& t : Mesh.Triangles) {
    for (const MeshVertex& v : t.V) {
      const Vec3 p{F(v.Position.x), F(v.Position.y), F(v.Position.z)};
      All.Add(p);
      if (t.Material != MatGround) Course.Add(p);
      PerMaterial[size_t(t.Material)].Add(p);
    }
    // Counted once per triangle, after its three vertices, so these are triangle counts, not
    // vertex counts.
    ++PerMaterialCount[size_t(t.Material)];
  }
  // The renderer bounds its shadow casters (ships) by this box: the course
  // and a margin for ships flying over the jump.
  Course.Min = Course.Min - Vec3{20, 20, 20};
  // The margin is larger upward: a course box with Min.y -5 and Max.y 30 becomes -25 to 70.
  Course.Max = Course.Max + Vec3{20, 40, 20};
  {
    TByteWriter w;
    Box(w, All);
    File.AddChunk("AABB", w);
  }
  {
    TByteWriter w;
    Box(w, Course);
    File.AddChunk("VIAA", w);
  }
  {
    TByteWriter w;
    // Only the number of light-map pages goes here; the page images follow later in the LIMA
    // chunk.
    w.Int32(int32_t(c.Lighting->LightMaps.size()));
    File.AddChunk("LMCO", w);
  }
  {
    TByteWriter w;
    // The count written is MatCount while the loop writes every entry of Materials, so the two
    // must agree.
    w.Int32(MatCount);
    for (const MaterialInfo& m : Materials) {
      w.String(m.Name);
      w.String(m.Texture);
    }
    File.AddChunk("MATE", w);
  }
  {
    TByteWriter w;
    w.Int32(int32_t(c.Render->Buffers.size()));
    for (const RenderBuffer& b : c.Render->Buffers) {
      // The triangle count comes from TriangleTags, and the vertices follow with no count of their
      // own, so Vertices must hold exactly 3 * n entries.
      const int32_t n = int32_t(b.TriangleTags.size());
      w.Int32(n);
      for (const RenderVertex& v : b.Vertices) {
        w.Floats(v.Position.data(), 3);
        w.Raw(v.TangentSpace, 4);
        w.Raw(v.Color, 4);
        w.Floats(v.TexCoord.data(), 2);
        w.UInt16(v.LightMapTexCoord[0]);
        w.UInt16(v.LightMapTexCoord[1]);
      }
      // Indices are implicit, because each buffer is an unindexed triangle list: triangle t = 2
      // writes 6, 7, 8, then its tag.
      for (int32_t t = 0; t < n; ++t) {
        w.Int32(3 * t);
        w.Int32(3 * t + 1);
        w.Int32(3 * t + 2);
        w.Int32(b.TriangleTags[size_t(t)]);
      }
    }
    File.AddChunk("VBOS", w);
  }
  {
    TByteWriter w;
    w.Int32(int32_t(c.Render->Nodes.size()));
    w.Int32(c.Render->LeafCount);
    for (const RenderNode& n : c.Render->Nodes) {
      // A literal 0 precedes each node's fields.
      w.Int32(0);
      w.Int32(n.LeafIndex);
      w.Int32(n.Children[0]);
      w.Int32(n.Children[1]);
      w.Float(n.ViewDistance);
      Box(w, n.Bounds);
      w.Int32(int32_t(n.MaterialParts.size()));
      // Node, material part, light-map part, run: each level is prefixed by its count, and a run
      // names a buffer and a triangle range within it.
      for (const RenderMaterialPart& m : n.MaterialParts) {
        w.Int32(m.Material);
        w.Int32(int32_t(m.LightMapParts.size()));
        for (const RenderLightMapPart& l : m.LightMapParts) {
          w.Int32(l.LightMap);
          w.Int32(int32_t(l.Runs.size()));
          for (const RenderRun& r : l.Runs) {
            w.Int32(r.Buffer);
            w.Int32(r.FirstTriangle);
            w.Int32(r.TriangleCount);
          }
        }
      }
    }
    File.AddChunk("TREE", w);
  }
  {
    TByteWriter w;
    w.Int32(int32_t(c.Render->PVS.size()));
    // The count is the number of 32-bit words, not of bits.
    for (uint32_t Word : c.Render->PVS) w.UInt32(Word);
    File.AddChunk("LPVS", w);
  }
  {
    TByteWriter w;
    int32_t Count = 0;
    // Materials without triangles are skipped, so indices need not be contiguous: if only
    // materials 0 and 3 are used, Count is 2 and the entries carry 0 and 3.
    for (int m = 0; m < MatCount; ++m) Count += PerMaterialCount[size_t(m)] > 0;
    w.Int32(Count);
    for (int m = 0; m < MatCount; ++m) {
      if (PerMaterialCount[size_t(m)] == 0) continue;
      const Box3& b = PerMaterial[size_t(m)];
      w.String(Materials[m].Name);
      w.UInt32(uint32_t(PerMaterialCount[size_t(m)]));
      w.UInt32(uint32_t(m));
      // Each entry writes the same material box twice as sphere plus box, the two copies separated
      // by a literal 1.
      w.Float(0);
      Sphere(w, b);
      Box(w, b);
      w.Int32(1);
      Sphere(w, b);
      Box(w, b);
    }
    File.AddChunk("OBJS", w);
  }
  {
    const TrackLighting& L = *c.Lighting;
    TByteWriter w;
    // Far is the last grid point, (size - 1) cells from the origin on each axis: 10 points 4 m
    // apart reach 36 m.
    const Vec3 Far = L.GridOrigin + Vec3{L.GridCellSize.x * (L.GridSize[0] - 1), L.GridCellSize.y * (L.GridSize[1] - 1),
                                         L.GridCellSize.z * (L.GridSize[2] - 1)};
    V3(w, L.GridOrigin);   // the grid's corners and extent: kept, read by nothing
    V3(w, Far);
    V3(w, L.GridOrigin);
    // The grid size is written twice, once here as floats and again as ints below.
    V3(w, Vec3{double(L.GridSize[0]), double(L.GridSize[1]), double(L.GridSize[2])});
    V3(w, L.GridCellSize);
    for (int a = 0; a < 3; ++a) w.Int32(L.GridSize[a]);
    w.Int32(int32_t(L.GridPoints.size()));
    // Each grid point contributes 8 raw bytes.
    for (const auto& p : L.GridPoints) w.Raw(p.data(), 8);
    File.AddChunk("LIGR", w);
  }
  {
    TByteWriter w;
    w.Int32(int32_t(c.LightMapFiles.size()));
    // Each light map and its deluxe map are written as a length-prefixed pair, indexed in step.
    for (size_t i = 0; i < c.LightMapFiles.size(); ++i) {
      w.Int32(int32_t(c.LightMapFiles[i].size()));
      w.Raw(c.LightMapFiles[i].data(), c.LightMapFiles[i].size());
      w.Int32(int32_t(c.DeluxeMapFiles[i].size()));
      w.Raw(c.DeluxeMapFiles[i].data(), c.DeluxeMapFiles[i].size());
    }
    File.AddChunk("LIMA", w);
  }
  {
    TByteWriter w;
    w.Int32(int32_t(c.Collision->Triangles.size()));
    for (const CollisionTriangle& t : c.Collision->Triangles) {
      // Records where the record starts, so its written size can be checked below.
      const size_t Start = w.Size();
      for (const auto& v : t.Vertices) V3(w, v);
      for (const auto& v : t.Normals) V3(w, v);
      for (const auto& v : t.TexCoords) w.Vector2(v[0], v[1]);
      for (const auto& p : t.Planes) w.Vector4(p[0], p[1], p[2], p[3]);
      V3(w, t.Edge0);
      V3(w, t.Edge1);
      V3(w, t.Normal);
      V3(w, t.SphereCenter);
      w.Float(t.SphereRadius);
      w.Int32(t.ProjectionAxis0);
      w.Int32(t.ProjectionAxis1);
      w.Float(t.InverseDeterminant);
      w.Float(t.BarycentricDenominator);
      w.UInt32(t.CollisionMask);
      // Every record must be exactly 232 bytes. A changed field type or array length throws here
      // instead of writing a chunk with shifted records.
      if (w.Size() - Start != 232) throw std::logic_error("collision record is not 232 bytes");
    }
    File.AddChunk("COTR", w);
  }
  {
    TByteWriter w;
    CollisionTree(w, c.Collision->CoarseTree);
    File.AddChunk("COAT", w);
  }
  {
    TByteWriter w;
    CollisionTree(w, c.Collision->Tree);
    File.AddChunk("COKD", w);
  }
  {
    TByteWriter w;
    w.String(SkyName);
    File.AddChunk("SKBO", w);
  }
  {
    TByteWriter w;
    V3(w, TSimpleTrackLight::SunDirection());
    File.AddChunk("SUPO", w);
  }
  {
    TByteWriter w;
    w.String(LensFlareMaterial);
    File.AddChunk("LEFL", w);
  }
  {
    TByteWriter w;
    w.Int32(int32_t(c.Lighting->Probes.size()));
    for (const LightProbe& p : c.Lighting->Probes) {
      V3(w, p.Position);
      V3(w, p.HullNormal);
      // No coefficient count is written; it is fixed by the type of Coefficients.
      for (const Vec3& k : p.Coefficients) V3(w, k);
    }
    File.AddChunk("LPPO", w);
  }
  {
    TByteWriter w;
    w.Int32(int32_t(c.Lighting->Cells.size()));
    for (const LightProbeCell& t : c.Lighting->Cells) {
      // No per-cell sizes are written, so Indices, Neighbours and Matrix have fixed lengths.
      // Matrix values are converted through F one by one.
      for (int32_t i : t.Indices) w.Int32(i);
      for (int32_t i : t.Neighbours) w.Int32(i);
      for (const auto& Row : t.Matrix)
        for (double v : Row) w.Float(F(v));
    }
    File.AddChunk("LPTE", w);
  }
  {
    TByteWriter w;
    w.Int32(int32_t(c.Lighting->ProbeTree.size()));
    for (const LightProbeNode& n : c.Lighting->ProbeTree) {
      w.Int32(n.Children[0]);
      w.Int32(n.Children[1]);
      Box(w, n.Bounds);
      w.Int32(n.Cell);
    }
    File.AddChunk("LPAT", w);
  }
  {
    TByteWriter w;
    // A literal 0 precedes the point count.
    w.Int32(0);
    w.Int32(int32_t(c.Path->Points.size()));
    for (const PathPoint& p : c.Path->Points) {
      w.Vector4(p.Position[0], p.Position[1], p.Position[2], p.Position[3]);
      w.Int32(int32_t(p.Predecessors.size()));
      for (int32_t i : p.Predecessors) w.Int32(i);
      w.Int32(int32_t(p.Successors.size()));
      for (int32_t i : p.Successors) w.Int32(i);
    }
    File.AddChunk("TPNP", w);
  }
  {
    TByteWriter w;
    w.Int32(int32_t(c.Path->Tree.size()));
    for (const PathNode& n : c.Path->Tree) {
      w.Int32(n.Children[0]);
      w.Int32(n.Children[1]);
      V3(w, n.Min);
      V3(w, n.Max);
      V3(w, n.SplitPosition);
      // The split axis is the only single-byte field in this chunk.
      w.Byte(n.SplitAxis);
      w.Int32(int32_t(n.Lines.size()));
      for (const auto& l : n.Lines) {
        w.Int32(l[0]);
        w.Int32(l[1]);
      }
    }
    File.AddChunk("TPNT", w);
  }
  {
    TByteWriter w;
    w.Int32(int32_t(c.Path->Spawns.size()));
    for (size_t i = 0; i < c.Path->Spawns.size(); ++i) {
      const SpawnPlane& s = c.Path->Spawns[i];
      w.Vector4(s.Plane[0], s.Plane[1], s.Plane[2], s.Plane[3]);
      V3(w, s.Position);
      // The index written is the spawn's position in Spawns.
      w.Int32(int32_t(i));
    }
    File.AddChunk("SPPL", w);
  }
  {
    TByteWriter w;
    char Length[32];
    // The course length is written as text with one decimal: 4032.46 becomes "4032.5".
    std::snprintf(Length, sizeof(Length), "%.1f", c.Layout->Length());
    // One section, "track", followed by the number of key/value string pairs; the 3 must match the
    // pairs written below.
    w.Int32(1);
    w.String("track");
    w.Int32(3);
    w.String("name");
    w.String("Moon");
    w.String("length");
    w.String(Length);
    w.String("sky");
    w.String(SkyName);
    File.AddChunk("DEFS", w);
  }
  return File.Build("trk");
}

} // namespace track
