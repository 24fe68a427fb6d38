#pragma once
// Checks shared by the track map's chunk decoders: an index or a tree from
// the file that a query or the renderer would follow is refused at load with
// EEngineTrackMapLoad, never met later as an out-of-bounds read or an endless
// walk.
#include <cstdint>
#include <vector>

#include "engine/EngineTrackMap.h"

// Raises EEngineTrackMapLoad(Message) unless Condition holds.
inline void TrackMapCheck(bool Condition, const char* Message) {
  if (!Condition) throw EEngineTrackMapLoad(Message);
}

// True when 0 <= Index < Count.
inline bool TrackMapIndexValid(int64_t Index, int64_t Count) { return Index >= 0 && Index < Count; }

// The child links of a tree whose node 0 is the root: every child is negative
// (none) or a node, the root is nobody's child and no node is anybody's child
// twice. A walk from the root then meets every node at most once, so it ends.
template <class TNode>
void CheckTrackMapTree(const std::vector<TNode>& Nodes, const char* Message) {
  std::vector<uint8_t> HasParent(Nodes.size(), 0);
  for (const TNode& Node : Nodes) {
    for (int32_t Child : Node.Children) {
      if (Child < 0) continue;  // none
      TrackMapCheck(TrackMapIndexValid(Child, int64_t(Nodes.size())) && Child != 0 && !HasParent[size_t(Child)],
                    Message);
      HasParent[size_t(Child)] = 1;
    }
  }
}
