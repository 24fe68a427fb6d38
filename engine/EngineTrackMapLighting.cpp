// Lighting and sky of the track map: the light-map count, the light grid and
// its 3D texture, the light maps, the sky-box, sun and lens-flare chunks, the
// light probes with their cells and tree; the light-probe lookups.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/EngineChunkStream.h"
#include "engine/EngineCore.h"
#include "engine/EngineLightGrid.h"
#include "engine/EngineMaterial.h"
#include "engine/EngineTrackMap.h"
#include "engine/EngineTrackMapChecks.h"
#include "framework/BrixStream.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixTexture.h"
#include "graphics/BrixTextureCache.h"

namespace {

// Loads the lighting chunks of a track map and answers light-probe queries. LoadLIGR turns the
// light grid's points into a 3D RGBA texture twice the grid's depth, and precomputes scale and
// offset values for sampling it. LoadLIMA builds the light and deluxe map textures, then checks
// the light-map indices of whatever render tree is already loaded. The probe chunks read points,
// tetrahedral cells and an AABB tree, each checking its indices against counts loaded before it,
// so LPPO must precede LPTE and LPTE must precede LPAT. GetLightProbeWeights tries the caller's
// cached cell and its neighbours, then the tree walk, then every cell, and succeeds when all four
// barycentric weights are non-negative.
bool AllWeightsInside(const TVector4& w) { return w.X >= 0 && w.Y >= 0 && w.Z >= 0 && w.W >= 0; }

float RowDot(const float (&Row)[4], const TVector3& v) { return Row[0] * v.X + Row[1] * v.Y + Row[2] * v.Z; }

} // namespace

void TEngineTrackMap::LoadLMCO(TStream& Chunk) {
  // LoadTREE bounds each light-map index by this count, so its check means something only once
  // this chunk has been read.
  LightMapCount = ReadStreamInt32(Chunk);
  // The renderer groups its batches by light map + 1 for each of the count.
  TrackMapCheck(LightMapCount >= 0, "Invalid light map count");
}

void TEngineTrackMap::LoadLIGR(TStream& Chunk) {
  LightGridVectorA = ReadStreamVector3(Chunk);
  LightGridVectorB = ReadStreamVector3(Chunk);
  LightGridOrigin = ReadStreamVector3(Chunk);
  LightGridVectorD = ReadStreamVector3(Chunk);
  LightGridCellSize = ReadStreamVector3(Chunk);
  LightGridSizeX = ReadStreamInt32(Chunk);
  LightGridSizeY = ReadStreamInt32(Chunk);
  LightGridSizeZ = ReadStreamInt32(Chunk);
  // Judging by the checks in these loaders, the second argument is the smallest number of bytes
  // one element can take in the chunk.
  LightGridPointCount = ReadStreamCount(Chunk, sizeof(TEngineTrackMapLightGridPoint));
  // The grid's sizes must describe its points, and its cells must have a
  // size on every axis (the renderer divides by it).
  TrackMapCheck(EngineLightGridSizesMatch(LightGridSizeX, LightGridSizeY, LightGridSizeZ, LightGridPointCount),
                "Invalid light grid size");
  TrackMapCheck(LightGridCellSize.X != 0 && LightGridCellSize.Y != 0 && LightGridCellSize.Z != 0,
                "Invalid light grid cell size");

  const TVector3& Cell = LightGridCellSize;
  // The check above keeps every divisor non-zero. For example, a cell of 2 and 8 points along X
  // give an inverse of 0.5 and an X scale of 0.0625, so 16 world units span the texture's full
  // width.
  LightGridInverseCellSize = {1.0f / Cell.X, 1.0f / Cell.Y, 1.0f / Cell.Z};
  // Z is halved again because the texture holds 2 * SizeZ slices and each layer's first half is
  // stored in the front half of the texture.
  LightGridScale = {LightGridInverseCellSize.X / float(LightGridSizeX), LightGridInverseCellSize.Y / float(LightGridSizeY),
                    LightGridInverseCellSize.Z / float(LightGridSizeZ) * 0.5f};
  for (int32_t a = 0; a < 3; ++a) {
    const float Quotient = LightGridOrigin[a] / Cell[a];
    // The origin is rounded up to a whole number of cells. For example, an origin of -5 with a
    // cell of 2 gives a quotient of -2.5, which rounds up to -2, so the snapped origin is -4.
    LightGridSnappedOrigin[a] = float(std::ceil(double(Quotient))) * Cell[a];
    // Continuing that example with a scale of 0.0625, the offset is (-4 - 1) * 0.0625 = -0.3125 in
    // texture units.
    LightGridOffset[a] = (LightGridSnappedOrigin[a] - Cell[a] * 0.5f) * LightGridScale[a];
  }

  // The vector is resized before the early return, so its size matches the count even when the
  // count is zero.
  LightGridPoints.resize(size_t(LightGridPointCount));
  if (LightGridPointCount <= 0) return;
  // Each point takes eight bytes; its two four-byte halves go into separate texture slices below.
  ReadStreamBuffer(Chunk, LightGridPoints.data(), uint32_t(LightGridPointCount) * 8u);
  // Texture: slice z holds bytes 0-3 of layer z, slice 2 * SizeZ - 1 - z
  // bytes 4-7 of the same layer (the second half mirrors the first).
  const size_t Layer = size_t(LightGridSizeX) * size_t(LightGridSizeY);
  // Two RGBA texels per point. For example, a 4x4x2 grid has 32 points, which makes 256 bytes and
  // four slices.
  auto* Pixels = static_cast<uint8_t*>(std::calloc(2 * size_t(LightGridPointCount), 4));
  if (!Pixels) throw EEngineTrackMapLoad("Out of memory");
  for (int32_t z = 0; z < LightGridSizeZ; ++z) {
    for (size_t i = 0; i < Layer; ++i) {
      const uint8_t* Point = LightGridPoints[size_t(z) * Layer + i].Bytes;
      std::memcpy(Pixels + (size_t(z) * Layer + i) * 4, Point, 4);
      // With SizeZ 2, layer 0's second half lands in slice 3 and layer 1's second half in slice 2.
      std::memcpy(Pixels + (size_t(2 * LightGridSizeZ - 1 - z) * Layer + i) * 4, Point + 4, 4);
    }
  }
  // If the texture constructor throws, the pixel buffer is freed here and the error is passed on.
  try {
    LightGridTexture = std::make_unique<TTexture3D>(Pixels, LightGridSizeX, LightGridSizeY, 2 * LightGridSizeZ,
                                                    TextureFormatRGBA8, true, false, false, GL_LINEAR, GL_LINEAR,
                                                    GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  } catch (...) {
    std::free(Pixels);
    throw;
  }
  LightGridTexture->AddReference();
}

void TEngineTrackMap::LoadLIMA(TStream& Chunk) {
  // Each map takes at least its two four-byte image sizes.
  const int32_t Count = ReadStreamCount(Chunk, 8);
  // Clearing first drops any maps and textures from an earlier load before the new ones are built.
  LightMaps.clear();
  LightMaps.resize(size_t(Count));
  for (TEngineTrackMapLightMap& Map : LightMaps) {
    for (int32_t Image = 0; Image < 2; ++Image) {
      const int32_t Size = ReadStreamInt32(Chunk);
      // A size below one leaves that image's stream and texture empty.
      if (Size < 1) continue;
      // Checked against the bytes left before anything is allocated.
      if (Size > Chunk.GetSize() - Chunk.GetPosition()) throw EEngineChunkStream("Stream read error");
      std::vector<uint8_t> Bytes(static_cast<size_t>(Size));
      ReadStreamBuffer(Chunk, Bytes.data(), uint32_t(Size));
      // The texture is built from this stream, and the stream is stored in the map next to it.
      auto Stream = std::make_unique<TMemoryStream>(std::move(Bytes));
      auto Texture = std::make_unique<TTextureImage>(Stream.get(), false, false, false, false, false, GL_LINEAR,
                                                     GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
      Texture->AddReference();
      (Image == 0 ? Map.LightMapStream : Map.DeluxeMapStream) = std::move(Stream);
      (Image == 0 ? Map.LightMapTexture : Map.DeluxeMapTexture) = std::move(Texture);
    }
  }
  // The renderer binds the light maps by the render tree's indices.
  for (const TEngineTrackMapAABBTreeNode& Node : AABBTreeNodes)
    for (const TEngineTrackMapAABBTreeNodeMaterialPart& Part : Node.MaterialParts)
      for (const TEngineTrackMapAABBTreeNodeLightMapPart& LightMapPart : Part.LightMapParts)
        TrackMapCheck(LightMapPart.LightMapIndex < Count, "Invalid render tree light map");
}

void TEngineTrackMap::LoadSKBO(TStream& Chunk) {
  // The base material is looked up before the name is read, and it is null when there is no
  // material system.
  TEngineMaterial* Base =
      Engine && Engine->Materials ? Engine->Materials->FindBase("skybox_equirectangularmap") : nullptr;
  SkyBoxName = ReadStreamString(Chunk);
  // The name is kept even when no material is made for it.
  if (SkyBoxName.empty() || !Engine || !Engine->Materials) return;
  SkyBoxMaterial =
      Engine->Materials->GetTextureMaterial(SkyBoxName, SkyBoxName + "_equirectangularmap.png", Base, "uTexSkyBox");
  if (SkyBoxMaterial) SkyBoxMaterial->IncUseCount();
}

void TEngineTrackMap::LoadSUPO(TStream& Chunk) {
  // The stored sun is read and set aside: every track is lit from the same
  // direction.
  ReadStreamVector3(Chunk);
  // The length of (0.25, 1, -1) is about 1.436, so the sun direction is about (0.174, 0.696,
  // -0.696).
  SunPosition = Vector3Normalize(TVector3{0.25f, 1.0f, -1.0f});
}

void TEngineTrackMap::LoadLEFL(TStream& Chunk) {
  const std::string Name = ReadStreamString(Chunk);
  if (Name.empty() || !Engine || !Engine->Materials) return;
  // When no material is found, LensFlareMaterial stays null and no use count is raised.
  LensFlareMaterial = Engine->Materials->FindNeeded(Name);
  if (LensFlareMaterial) LensFlareMaterial->IncUseCount();
}

void TEngineTrackMap::LoadLPPO(TStream& Chunk) {
  LightProbePointCount = ReadStreamCount(Chunk, sizeof(TEngineTrackMapLightProbePoint));
  // The records are copied as raw bytes, so the file's layout must match the struct's.
  LightProbePoints.resize(size_t(LightProbePointCount));
  if (LightProbePointCount > 0)
    ReadStreamBuffer(Chunk, LightProbePoints.data(),
                     uint32_t(LightProbePointCount) * uint32_t(sizeof(TEngineTrackMapLightProbePoint)));
}

void TEngineTrackMap::LoadLPTE(TStream& Chunk) {
  LightProbeTetrahedronCount = ReadStreamCount(Chunk, sizeof(TEngineTrackMapLightProbeTetrahedron));
  LightProbeTetrahedrons.resize(size_t(LightProbeTetrahedronCount));
  if (LightProbeTetrahedronCount > 0)
    ReadStreamBuffer(Chunk, LightProbeTetrahedrons.data(),
                     uint32_t(LightProbeTetrahedronCount) * uint32_t(sizeof(TEngineTrackMapLightProbeTetrahedron)));
  // The probe indices can only be checked if LPPO, which sets LightProbePointCount, was loaded
  // first.
  for (const TEngineTrackMapLightProbeTetrahedron& Cell : LightProbeTetrahedrons) {
    for (int32_t v = 0; v < 3; ++v)
      TrackMapCheck(TrackMapIndexValid(Cell.Indices[v], LightProbePointCount), "Invalid light probe cell");
    // A negative fourth probe marks a cell outside the hull.
    TrackMapCheck(Cell.Indices[3] < LightProbePointCount, "Invalid light probe cell");
    // A negative neighbour means there is none; GetLightProbeWeights skips those, so only the
    // upper bound is checked here.
    for (int32_t Neighbour : Cell.Neighbours)
      TrackMapCheck(Neighbour < LightProbeTetrahedronCount, "Invalid light probe cell");
  }
}

void TEngineTrackMap::LoadLPAT(TStream& Chunk) {
  LightProbeAABBTreeNodeCount = ReadStreamCount(Chunk, sizeof(TEngineTrackMapLightProbeAABBTreeNode));
  LightProbeAABBTreeNodes.resize(size_t(LightProbeAABBTreeNodeCount));
  if (LightProbeAABBTreeNodeCount > 0)
    ReadStreamBuffer(Chunk, LightProbeAABBTreeNodes.data(),
                     uint32_t(LightProbeAABBTreeNodeCount) * uint32_t(sizeof(TEngineTrackMapLightProbeAABBTreeNode)));
  // A negative index marks an inner node, which FindLightProbeTetrahedron descends through instead
  // of testing.
  for (const TEngineTrackMapLightProbeAABBTreeNode& Node : LightProbeAABBTreeNodes)
    TrackMapCheck(Node.TetrahedronIndex < LightProbeTetrahedronCount, "Invalid light probe tree");
  CheckTrackMapTree(LightProbeAABBTreeNodes, "Invalid light probe tree");
}

// ---------------------------------------------------------------------------
// Light-probe lookups

void LightProbeTetrahedronWeights(const TEngineTrackMap& TrackMap, const TVector3& Position, int32_t Tetrahedron,
                                  TVector4& Weights) {
  // There is no bounds check here; the callers pass only indices below LightProbeTetrahedronCount.
  const TEngineTrackMapLightProbeTetrahedron& Cell = TrackMap.LightProbeTetrahedrons[size_t(Tetrahedron)];
  const TEngineTrackMapLightProbePoints& Probes = TrackMap.LightProbePoints;
  // Inside the hull, the weights are the cell's matrix applied to Position relative to the fourth
  // probe, and W makes the four sum to one. At the fourth probe itself, d is zero and the weights
  // are (0, 0, 0, 1).
  if (Cell.Indices[3] >= 0) {
    const TVector3 d = Vector3Sub(Position, Probes[size_t(Cell.Indices[3])].Position);
    Weights.X = RowDot(Cell.Matrix[0], d);
    Weights.Y = RowDot(Cell.Matrix[1], d);
    Weights.Z = RowDot(Cell.Matrix[2], d);
    Weights.W = 1.0f - Weights.X - Weights.Y - Weights.Z;
    return;
  }
  // A cell outside the hull: the face A, B, C pushed outward along the
  // probes' hull normals until it passes through Position. The query vector
  // is Position relative to the face's first probe; the rows, with their
  // fourth elements as constant terms, give the polynomial of the push t.
  const TEngineTrackMapLightProbePoint& PA = Probes[size_t(Cell.Indices[0])];
  const TEngineTrackMapLightProbePoint& PB = Probes[size_t(Cell.Indices[1])];
  const TEngineTrackMapLightProbePoint& PC = Probes[size_t(Cell.Indices[2])];
  const TVector3 n = Vector3Normalize(
      Vector3Cross(Vector3Sub(PC.Position, PA.Position), Vector3Sub(PC.Position, PB.Position)));
  const TVector3 V = Vector3Sub(Position, PA.Position);
  // A point on the inner side of the face gets a W of -1, so AllWeightsInside rejects this cell.
  if (Vector3Dot(V, n) < 0) {
    Weights = {0.0f, 0.0f, 0.0f, -1.0f};
    return;
  }
  const float g = RowDot(Cell.Matrix[0], V) + Cell.Matrix[0][3];
  const float h = RowDot(Cell.Matrix[1], V) + Cell.Matrix[1][3];
  const float k = RowDot(Cell.Matrix[2], V) + Cell.Matrix[2][3];
  // A fourth index of -1 selects the cubic with leading coefficient 1; any other negative value
  // selects the quadratic's smallest root.
  const float t = Cell.Indices[3] == -1 ? SolveCubic(1.0f, g, h, k) : SolveQuadraticSmallestRoot(g, h, k);
  const TVector3 A = Vector3Add(PA.Position, Vector3Scale(PA.HullNormal, t));
  const TVector3 B = Vector3Add(PB.Position, Vector3Scale(PB.HullNormal, t));
  const TVector3 C = Vector3Add(PC.Position, Vector3Scale(PC.HullNormal, t));
  const TVector3 e1 = Vector3Sub(B, A), e2 = Vector3Sub(C, A), q = Vector3Sub(Position, A);
  // The barycentric weights are solved in the XY plane only. For example, with e1 (1,0), e2 (0,1)
  // and q (0.25,0.25), r is 1, Y and Z are 0.25 and X is 0.5.
  const float r = 1.0f / (e1.X * e2.Y - e2.X * e1.Y);
  Weights.Y = (q.X * e2.Y - e2.X * q.Y) * r;
  Weights.Z = (e1.X * q.Y - q.X * e1.Y) * r;
  Weights.X = 1.0f - Weights.Y - Weights.Z;
  // W is zero because there is no fourth probe.
  Weights.W = 0.0f;
}

int32_t TEngineTrackMap::FindLightProbeTetrahedron(const TVector3& Position, TVector4& Weights) {
  if (LightProbeAABBTreeNodeCount <= 0) return -1;
  // NodeStack is the member stack that FindNearestTrackPathLine also uses, so the two searches
  // must not overlap.
  NodeStack[0] = 0;
  int32_t Depth = 1;
  while (Depth > 0) {
    int32_t Index = NodeStack[size_t(--Depth)];
    while (Index >= 0) {
      const TEngineTrackMapLightProbeAABBTreeNode& Node = LightProbeAABBTreeNodes[size_t(Index)];
      // A box that does not hold the point ends this branch, and the next stacked branch is
      // popped.
      if (!AABBContainsPoint(Node.Bounds, Position)) break;
      if (Node.TetrahedronIndex >= 0) {
        LightProbeTetrahedronWeights(*this, Position, Node.TetrahedronIndex, Weights);
        // When the point lies outside a leaf's cell, the search goes on with the stacked branches,
        // so every leaf whose box contains the point gets tried.
        if (AllWeightsInside(Weights)) return Node.TetrahedronIndex;
        break;
      }
      // The stack is made large enough before the push.
      GrowNodeStack(Depth);
      // The second child waits on the stack while the first is followed straight away.
      NodeStack[size_t(Depth++)] = Node.Children[1];
      Index = Node.Children[0];
    }
  }
  // On failure, Weights holds whatever the last tested cell produced.
  return -1;
}

bool TEngineTrackMap::GetLightProbeWeights(const TVector3& Position, int32_t& CachedTetrahedron, TVector4& Weights) {
  // The cached cell and then its direct neighbours are tried before any search. A cell found this
  // way is written back into CachedTetrahedron.
  if (CachedTetrahedron >= 0 && CachedTetrahedron < LightProbeTetrahedronCount) {
    LightProbeTetrahedronWeights(*this, Position, CachedTetrahedron, Weights);
    if (AllWeightsInside(Weights)) return true;
    for (int32_t Neighbour : LightProbeTetrahedrons[size_t(CachedTetrahedron)].Neighbours) {
      if (Neighbour < 0) continue;
      LightProbeTetrahedronWeights(*this, Position, Neighbour, Weights);
      if (AllWeightsInside(Weights)) {
        CachedTetrahedron = Neighbour;
        return true;
      }
    }
  }
  // The tree walk returns -1 when no leaf's cell holds the point.
  CachedTetrahedron = FindLightProbeTetrahedron(Position, Weights);
  if (CachedTetrahedron >= 0 && CachedTetrahedron < LightProbeTetrahedronCount) return true;
  // As a last resort, every cell is tested in index order.
  for (int32_t i = 0; i < LightProbeTetrahedronCount; ++i) {
    LightProbeTetrahedronWeights(*this, Position, i, Weights);
    if (AllWeightsInside(Weights)) {
      CachedTetrahedron = i;
      return true;
    }
  }
  // The count itself is out of range, so the next call skips the cached check and goes straight to
  // the tree walk.
  CachedTetrahedron = LightProbeTetrahedronCount;
  return false;
}
