// Path network of the track map: the path points and their connections, the
// KD-tree over their lines, the spawn planes and the named sections; the
// nearest-line search and the lap progress.
#include <cmath>

#include "engine/EngineChunkStream.h"
#include "engine/EngineTrackMap.h"
#include "engine/EngineTrackMapChecks.h"

namespace {

// Loads the path network of a track map and finds the path line nearest to a point. Each point's W
// component is the lap progress that GetTrackProgress interpolates, and its predecessor and
// successor lists are checked against the point count. The KD-tree's lines refer to those points,
// so TPNP must be loaded before TPNT. LoadDEFS builds name and key maps that point into its
// section arrays. FindNearestTrackPathLine walks the tree on the shared NodeStack, visiting the
// near child first and pruning boxes farther away than the best line found so far.
void ReadConnections(TStream& Chunk, int32_t& Count, TEngineTrackMapTrackPathNetworkPointConnections& List,
                     int32_t PointCount) {
  Count = ReadStreamCount(Chunk, 4);
  List.resize(size_t(Count));
  if (Count > 0) ReadStreamBuffer(Chunk, List.data(), 4 * uint32_t(Count));
  for (int32_t Index : List) TrackMapCheck(TrackMapIndexValid(Index, PointCount), "Invalid track path point");
}

} // namespace

void TEngineTrackMap::LoadTPNP(TStream& Chunk) {
  // The value is stored as read and is not used by the code here.
  TrackPathNetworkStoredValue = ReadStreamInt32(Chunk);
  // A point is at least its position and two counts.
  TrackPathNetworkPointCount = ReadStreamCount(Chunk, 24);
  TrackPathNetworkPoints.resize(size_t(TrackPathNetworkPointCount));
  for (TEngineTrackMapTrackPathNetworkPoint& Point : TrackPathNetworkPoints) {
    Point.Position = ReadStreamVector4(Chunk);
    // Indices are checked against the full count, which is known before any point is read, so a
    // point may refer to points that come later.
    ReadConnections(Chunk, Point.PredecessorCount, Point.Predecessors, TrackPathNetworkPointCount);
    ReadConnections(Chunk, Point.SuccessorCount, Point.Successors, TrackPathNetworkPointCount);
  }
}

void TEngineTrackMap::LoadTPNT(TStream& Chunk) {
  // A node is at least its 49 fixed bytes.
  TrackPathNetworkPointKDTreeNodeCount = ReadStreamCount(Chunk, 49);
  TrackPathNetworkPointKDTreeNodes.resize(size_t(TrackPathNetworkPointKDTreeNodeCount));
  for (TEngineTrackMapTrackPathNetworkPointKDTreeNode& Node : TrackPathNetworkPointKDTreeNodes) {
    Node.Children[0] = ReadStreamInt32(Chunk);
    Node.Children[1] = ReadStreamInt32(Chunk);
    Node.Bounds.Min = ReadStreamVector3(Chunk);
    Node.Bounds.Max = ReadStreamVector3(Chunk);
    Node.SplitPosition = ReadStreamVector3(Chunk);
    Node.SplitAxis = ReadStreamByte(Chunk);
    // The axis is used to index a vector component during the search, so it must be 0, 1 or 2.
    TrackMapCheck(Node.SplitAxis <= 2, "Invalid track path tree split axis");
    // Each line takes two four-byte point indices.
    Node.LineCount = ReadStreamCount(Chunk, 8);
    Node.Lines.resize(size_t(Node.LineCount));
    for (TEngineTrackMapTrackPathNetworkPointKDTreeLine& Line : Node.Lines) {
      Line.A = ReadStreamInt32(Chunk);
      Line.B = ReadStreamInt32(Chunk);
      TrackMapCheck(TrackMapIndexValid(Line.A, TrackPathNetworkPointCount) &&
                        TrackMapIndexValid(Line.B, TrackPathNetworkPointCount),
                    "Invalid track path line");
    }
  }
  CheckTrackMapTree(TrackPathNetworkPointKDTreeNodes, "Invalid track path tree");
}

void TEngineTrackMap::LoadSPPL(TStream& Chunk) {
  // The records are copied as raw bytes, so the file's layout must match the struct's.
  SpawnPlaneCount = ReadStreamCount(Chunk, sizeof(TEngineTrackMapSpawnPlane));
  SpawnPlanes.resize(size_t(SpawnPlaneCount));
  if (SpawnPlaneCount > 0)
    ReadStreamBuffer(Chunk, SpawnPlanes.data(), uint32_t(SpawnPlaneCount) * uint32_t(sizeof(TEngineTrackMapSpawnPlane)));
}

void TEngineTrackMap::LoadDEFS(TStream& Chunk) {
  // A section is at least its name's length and its property count.
  SectionCount = ReadStreamCount(Chunk, 8);
  Sections.resize(size_t(SectionCount));
  for (TEngineTrackMapSection& Section : Sections) {
    Section.Name = ReadStreamString(Chunk);
    // Each property takes at least its two string lengths.
    Section.PropertyCount = ReadStreamCount(Chunk, 8);
    Section.Properties.resize(size_t(Section.PropertyCount));
    for (TEngineTrackMapSectionProperty& Property : Section.Properties) {
      Property.Key = ReadStreamString(Chunk);
      Property.Value = ReadStreamString(Chunk);
    }
  }
  // The maps point into the arrays, which no longer move.
  for (TEngineTrackMapSection& Section : Sections) {
    SectionNameMap->AddObject(Section.Name, &Section);
    // Each section gets a fresh map, which replaces any map from an earlier load.
    Section.PropertyMap = std::make_unique<TStringHashMap>();
    for (TEngineTrackMapSectionProperty& Property : Section.Properties)
      Section.PropertyMap->AddObject(Property.Key, &Property);
  }
}

// ---------------------------------------------------------------------------
// Searches

bool TEngineTrackMap::FindNearestTrackPathLine(const TVector3& Point, int32_t* IndexA, int32_t* IndexB,
                                               TVector3* Closest, float* Distance, float* LineT, float* Progress) {
  // When there is no tree, the result is false and every output is left untouched.
  if (TrackPathNetworkPointKDTreeNodeCount < 1) return false;
  // Best starts far above any real distance; the First flag decides the first pick.
  float Best = 1e32f;
  bool First = true, Found = false;
  NodeStack[0] = 0;
  int32_t Depth = 1;
  while (Depth > 0) {
    int32_t Index = NodeStack[size_t(--Depth)];
    while (Index >= 0) {
      const TEngineTrackMapTrackPathNetworkPointKDTreeNode& Node = TrackPathNetworkPointKDTreeNodes[size_t(Index)];
      // Until the first line is found no node is pruned.
      if (!First && !(double(PointAABBDistance(Node.Bounds, Point, nullptr)) < double(Best) + double(Epsilon))) break;
      for (const TEngineTrackMapTrackPathNetworkPointKDTreeLine& Line : Node.Lines) {
        const TVector4& A = TrackPathNetworkPoints[size_t(Line.A)].Position;
        const TVector4& B = TrackPathNetworkPoints[size_t(Line.B)].Position;
        // The line that closes the lap (and any other long jump in lap
        // fraction) never measures progress.
        if (std::fabs(double(A.W) - double(B.W)) >= 0.125) continue;
        TVector3 OnLine;
        float t = 0;
        const float d = PointSegmentDistance(Vector3FromVector4(A), Vector3FromVector4(B), Point, &OnLine, &t);
        // Only a strictly shorter distance replaces the best line, so on a tie the line found
        // first is kept.
        if (First || Best > d) {
          First = false;
          Found = true;
          Best = d;
          if (IndexA) *IndexA = Line.A;
          if (IndexB) *IndexB = Line.B;
          if (Closest) *Closest = OnLine;
          if (Distance) *Distance = d;
          if (LineT) *LineT = t;
          // For example, A.W 0.2, B.W 0.3 and t 0.5 give a progress of 0.25.
          if (Progress) *Progress = FloatLerp(A.W, B.W, t);
        }
      }
      const int32_t Lower = Node.Children[0], Upper = Node.Children[1];
      if (Lower >= 0 && Upper >= 0) {
        // The near side first.
        const bool Above = Point[Node.SplitAxis] >= Node.SplitPosition[Node.SplitAxis];
        GrowNodeStack(Depth);
        // A point at or above the split follows the upper child now and stacks the lower one.
        NodeStack[size_t(Depth++)] = Above ? Lower : Upper;
        Index = Above ? Upper : Lower;
      } else {
        // With one child, that child is followed; with none, Index becomes negative and the next
        // stacked node is popped.
        Index = Lower >= 0 ? Lower : Upper;
      }
    }
  }
  return Found;
}

float TEngineTrackMap::GetTrackProgress(const TVector3& Point) {
  float Progress = 0.0f;
  // A progress of 0 is returned both when nothing is found and at the lap's start, so the two
  // cases can't be told apart.
  if (!FindNearestTrackPathLine(Point, nullptr, nullptr, nullptr, nullptr, nullptr, &Progress)) return 0.0f;
  return Progress;
}
