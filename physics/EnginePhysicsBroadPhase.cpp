/*
 * Keeps two kinds of broad-phase structure. A dynamic AABB tree keeps its nodes in one growable
 * array addressed by index, with free nodes chained through Parent. CreateProxy, MoveProxy and
 * DestroyProxy go through InsertLeaf and RemoveLeaf, which walk back to the root calling Balance
 * then Refit on each ancestor; Rebuild instead drops the inner nodes and pairs the leaves
 * greedily. Sweep and prune keeps one linked list per axis, threaded through the objects. Update
 * resets every object's overlap state, insertion-sorts the lists and sweeps them, and
 * RecordOverlap fills each object's pool of overlap records.
 */
#include "physics/EnginePhysicsBroadPhase.h"

#include <cassert>
#include <functional>

#include "physics/EnginePhysics.h"
#include "physics/EnginePhysicsObject.h"

namespace {

// Fattening margin that CreateProxy and MoveProxy add on every side of a leaf box.
constexpr float FatMargin = 1e-12f;

// Returns Box widened by Margin on each of its six faces; a negative Margin shrinks it.
TAABB Grow(const TAABB& Box, float Margin) {
  return {{Box.Min.X - Margin, Box.Min.Y - Margin, Box.Min.Z - Margin},
          {Box.Max.X + Margin, Box.Max.Y + Margin, Box.Max.Z + Margin}};
}

}  // namespace

void EnginePhysicsReserveStack(std::vector<int32_t>& Stack, int32_t Depth) {
  // Room for the two children a node pushes on top of Depth entries. Growing
  // only to the next power of two of Depth would leave none when Depth is
  // itself a power of two.
  const int64_t Needed = static_cast<int64_t>(Depth) + 2;
  if (Needed <= static_cast<int64_t>(Stack.size())) return;
  // For example, Depth 16 with an 8-entry stack needs 18 entries, so the stack becomes 32. A stack
  // that already holds Needed entries is left alone, so it never shrinks.
  Stack.resize(CeilPowerOfTwo(static_cast<uint32_t>(Needed)));
}

// ===========================================================================
// Dynamic AABB tree

TEnginePhysicsDynamicAABBTree::TEnginePhysicsDynamicAABBTree(TEnginePhysics* World)
    : World(World), Nodes(16), Stack(16) {
  // Chains every node into the free list through Parent (0, 1, ... 15, then -1). Height -1 marks a
  // node as free, and both Rebuild and Validate rely on that.
  for (int32_t i = 0; i < NodeCapacity; ++i) {
    Nodes[i] = {};
    Nodes[i].Child1 = Nodes[i].Child2 = -1;
    Nodes[i].Height = -1;
    Nodes[i].Parent = i + 1 < NodeCapacity ? i + 1 : -1;
  }
  FreeList = 0;
}

int32_t TEnginePhysicsDynamicAABBTree::AllocateNode() {
  // An empty free list means every node is in use. Capacity doubles and the new upper half is
  // chained as free nodes, with FreeList starting at the first new index, which equals NodeCount.
  // The resize can move the array, so callers must not hold node references across this call.
  if (FreeList < 0) {
    assert(NodeCount == NodeCapacity);
    const int32_t OldCapacity = NodeCapacity;
    NodeCapacity *= 2;
    Nodes.resize(NodeCapacity);
    for (int32_t i = OldCapacity; i < NodeCapacity; ++i) {
      Nodes[i] = {};
      Nodes[i].Child1 = Nodes[i].Child2 = -1;
      Nodes[i].Height = -1;
      Nodes[i].Parent = i + 1 < NodeCapacity ? i + 1 : -1;
    }
    FreeList = NodeCount;
  }
  // Pops the head of the free list and resets it as a leaf of height 0 with no parent and no
  // children.
  const int32_t Index = FreeList;
  TEnginePhysicsDynamicAABBTreeNode& Node = Nodes[Index];
  FreeList = Node.Parent;
  Node.Parent = -1;
  Node.Child1 = Node.Child2 = -1;
  Node.Height = 0;
  Node.Obj = nullptr;
  ++NodeCount;
  return Index;
}

// Pushes the node onto the free list. Its Child fields are left as they were, so only Height -1
// marks it as free.
void TEnginePhysicsDynamicAABBTree::FreeNode(int32_t Index) {
  assert(Index >= 0 && Index < NodeCapacity && NodeCount > 0);
  Nodes[Index].Parent = FreeList;
  Nodes[Index].Height = -1;
  FreeList = Index;
  --NodeCount;
}

int32_t TEnginePhysicsDynamicAABBTree::CreateProxy(const TAABB& AABB, TEnginePhysicsObject* Obj) {
  const int32_t Proxy = AllocateNode();
  Nodes[Proxy].AABB = Grow(AABB, FatMargin);
  Nodes[Proxy].Obj = Obj;
  Nodes[Proxy].Height = 0;
  InsertLeaf(Proxy);
  // Counts CreateProxy calls only; reinsertions by MoveProxy do not add to it.
  ++InsertionCount;
  return Proxy;
}

void TEnginePhysicsDynamicAABBTree::DestroyProxy(int32_t Proxy) {
  // Only a leaf in use (no children, height 0) may be destroyed. It is unlinked from the tree
  // before its node returns to the free list.
  assert(Proxy >= 0 && Proxy < NodeCapacity && Nodes[Proxy].Child1 < 0 && Nodes[Proxy].Height == 0);
  RemoveLeaf(Proxy);
  FreeNode(Proxy);
}

bool TEnginePhysicsDynamicAABBTree::MoveProxy(int32_t Proxy, const TAABB& AABB, const TVector3& Displacement) {
  assert(Proxy >= 0 && Proxy < NodeCapacity && Nodes[Proxy].Child1 < 0);
  // A move that stays inside the stored fat box costs nothing. Only once the object leaves that
  // box is the leaf removed and reinserted.
  if (AABBContains(Nodes[Proxy].AABB, AABB)) return false;
  RemoveLeaf(Proxy);
  TAABB Box = Grow(AABB, FatMargin);
  // Stretches only the face on the side of motion, by twice the displacement. For example,
  // Displacement.X = -0.5 lowers Min.X by 1 and leaves Max.X as grown.
  for (int32_t i = 0; i < 3; ++i) {
    const float d = Displacement[i] * 2.0f;
    if (d < 0.0f) Box.Min[i] = Box.Min[i] + d;
    else if (d > 0.0f) Box.Max[i] = Box.Max[i] + d;
  }
  Nodes[Proxy].AABB = Box;
  InsertLeaf(Proxy);
  return true;
}

// Restores an inner node's height and box from its two children. Call it only on a node with both
// children set, and only after those children are already correct.
void TEnginePhysicsDynamicAABBTree::Refit(int32_t Index) {
  TEnginePhysicsDynamicAABBTreeNode& Node = Nodes[Index];
  const TEnginePhysicsDynamicAABBTreeNode& C1 = Nodes[Node.Child1];
  const TEnginePhysicsDynamicAABBTreeNode& C2 = Nodes[Node.Child2];
  Node.Height = 1 + (C1.Height > C2.Height ? C1.Height : C2.Height);
  Node.AABB = AABBCombine(C1.AABB, C2.AABB);
}

void TEnginePhysicsDynamicAABBTree::InsertLeaf(int32_t Leaf) {
  // An empty tree takes the leaf as its root, with no inner node.
  if (Root < 0) {
    Root = Leaf;
    Nodes[Leaf].Parent = -1;
    return;
  }
  const TAABB LeafBox = Nodes[Leaf].AABB;
  int32_t Index = Root;
  // Descends from the root to choose the node the leaf will pair with. Here is the cost of pairing
  // with the current node; Inheritance, twice the volume the current node would gain, is charged
  // for going deeper. A leaf child costs its union's volume, an inner child only its own growth.
  // Example: node volume 8, union with the leaf 10, so Here is 20 and Inheritance 4. A leaf child
  // of volume 3 whose union with the leaf is 6 costs 10, so the walk descends into it.
  while (Nodes[Index].Child1 >= 0) {
    const TEnginePhysicsDynamicAABBTreeNode& N = Nodes[Index];
    const float Combined = AABBVolume(AABBCombine(N.AABB, LeafBox));
    const float Inheritance = 2.0f * (Combined - AABBVolume(N.AABB));
    float Cost[2];
    const int32_t Child[2] = {N.Child1, N.Child2};
    for (int32_t k = 0; k < 2; ++k) {
      const TEnginePhysicsDynamicAABBTreeNode& K = Nodes[Child[k]];
      const float Volume = AABBVolume(AABBCombine(LeafBox, K.AABB));
      Cost[k] = K.Child1 < 0 ? Volume + Inheritance : (Volume - AABBVolume(K.AABB)) + Inheritance;
    }
    const float Here = 2.0f * Combined;
    // Stops only when pairing here is strictly cheaper than both children. Ties descend, and equal
    // child costs go to the second child.
    if (Here < Cost[0] && Here < Cost[1]) break;
    Index = Cost[0] < Cost[1] ? Child[0] : Child[1];
  }

  // Splices a new parent into the sibling's place: the sibling becomes Child1 and the leaf Child2,
  // and the old parent's link (or Root) now points to the new node.
  const int32_t Sibling = Index;
  const int32_t OldParent = Nodes[Sibling].Parent;
  const int32_t NewParent = AllocateNode();  // may move Nodes: indices only from here
  Nodes[NewParent].Parent = OldParent;
  Nodes[NewParent].Obj = nullptr;
  Nodes[NewParent].AABB = AABBCombine(LeafBox, Nodes[Sibling].AABB);
  Nodes[NewParent].Height = Nodes[Sibling].Height + 1;
  Nodes[NewParent].Child1 = Sibling;
  Nodes[NewParent].Child2 = Leaf;
  Nodes[Sibling].Parent = NewParent;
  Nodes[Leaf].Parent = NewParent;
  if (OldParent >= 0) {
    if (Nodes[OldParent].Child1 == Sibling) Nodes[OldParent].Child1 = NewParent;
    else Nodes[OldParent].Child2 = NewParent;
  } else {
    Root = NewParent;
  }

  // Walks from the new parent to the root. Balance may return another node that has taken this
  // one's place; that node is refitted and its parent followed next, so every ancestor's box and
  // height again cover the new leaf.
  for (Index = Nodes[Leaf].Parent; Index >= 0; Index = Nodes[Index].Parent) {
    Index = Balance(Index);
    Refit(Index);
  }
}

void TEnginePhysicsDynamicAABBTree::RemoveLeaf(int32_t Leaf) {
  // A lone root leaf leaves the tree empty, with no inner node to free.
  if (Leaf == Root) {
    Root = -1;
    return;
  }
  // The parent is freed and the sibling moves up into the parent's place, so every inner node
  // keeps two children. The leaf's own Parent still names the freed node until InsertLeaf or
  // FreeNode overwrites it.
  const int32_t Parent = Nodes[Leaf].Parent;
  const int32_t GrandParent = Nodes[Parent].Parent;
  const int32_t Sibling = Nodes[Parent].Child1 == Leaf ? Nodes[Parent].Child2 : Nodes[Parent].Child1;
  if (GrandParent >= 0) {
    if (Nodes[GrandParent].Child1 == Parent) Nodes[GrandParent].Child1 = Sibling;
    else Nodes[GrandParent].Child2 = Sibling;
    Nodes[Sibling].Parent = GrandParent;
    FreeNode(Parent);
    // Refits from the grandparent upward, rebalancing each ancestor whose children's heights now
    // differ by more than one.
    for (int32_t Index = GrandParent; Index >= 0; Index = Nodes[Index].Parent) {
      Index = Balance(Index);
      Refit(Index);
    }
  } else {
    // When the parent was the root, the sibling becomes the root and no ancestors remain to refit.
    Root = Sibling;
    Nodes[Sibling].Parent = -1;
    FreeNode(Parent);
  }
}

// Rotates inner node A when its children's heights differ by more than one, raising the taller
// child into A's place and returning that child's index; otherwise it returns A unchanged. Leaves
// and nodes below height 2 cannot be out of balance.
int32_t TEnginePhysicsDynamicAABBTree::Balance(int32_t IA) {
  TEnginePhysicsDynamicAABBTreeNode& A = Nodes[IA];
  if (A.Child1 < 0 || A.Height < 2) return IA;
  const int32_t IB = A.Child1, IC = A.Child2;
  TEnginePhysicsDynamicAABBTreeNode& B = Nodes[IB];
  TEnginePhysicsDynamicAABBTreeNode& C = Nodes[IC];
  const int32_t Balance = C.Height - B.Height;

  // Puts the risen node X in A's place under A's parent (or at the root).
  auto TakePlace = [&](int32_t IX, TEnginePhysicsDynamicAABBTreeNode& X) {
    X.Parent = A.Parent;
    A.Parent = IX;
    if (X.Parent >= 0) {
      TEnginePhysicsDynamicAABBTreeNode& P = Nodes[X.Parent];
      if (P.Child1 == IA) P.Child1 = IX;
      else P.Child2 = IX;
    } else {
      Root = IX;
    }
  };

  // C is taller, so C rises with A as its Child1. Example: B height 0, C height 2 with F at 1 and
  // G at 0 gives Balance 2. C keeps F and A takes G, so A's height becomes 1 + max(0, 0) = 1 and
  // C's becomes 1 + max(1, 1) = 2.
  if (Balance > 1) {
    const int32_t IF = C.Child1, IG = C.Child2;
    TEnginePhysicsDynamicAABBTreeNode& F = Nodes[IF];
    TEnginePhysicsDynamicAABBTreeNode& G = Nodes[IG];
    C.Child1 = IA;
    TakePlace(IC, C);
    // C keeps the taller of its children; the other goes to A.
    const bool KeepG = G.Height >= F.Height;
    const int32_t IKept = KeepG ? IG : IF, IGiven = KeepG ? IF : IG;
    TEnginePhysicsDynamicAABBTreeNode& Kept = Nodes[IKept];
    TEnginePhysicsDynamicAABBTreeNode& Given = Nodes[IGiven];
    C.Child2 = IKept;
    A.Child2 = IGiven;
    Given.Parent = IA;
    // A is refitted before C because C's box and height are computed from A's.
    A.AABB = AABBCombine(B.AABB, Given.AABB);
    C.AABB = AABBCombine(A.AABB, Kept.AABB);
    A.Height = 1 + (B.Height > Given.Height ? B.Height : Given.Height);
    C.Height = 1 + (A.Height > Kept.Height ? A.Height : Kept.Height);
    return IC;
  }
  // Mirror case for a taller B: B rises with A as its Child1, keeps the taller of D and E, and
  // gives the other to A as A's new Child1.
  if (Balance < -1) {
    const int32_t ID = B.Child1, IE = B.Child2;
    TEnginePhysicsDynamicAABBTreeNode& D = Nodes[ID];
    TEnginePhysicsDynamicAABBTreeNode& E = Nodes[IE];
    B.Child1 = IA;
    TakePlace(IB, B);
    const bool KeepE = E.Height >= D.Height;
    const int32_t IKept = KeepE ? IE : ID, IGiven = KeepE ? ID : IE;
    TEnginePhysicsDynamicAABBTreeNode& Kept = Nodes[IKept];
    TEnginePhysicsDynamicAABBTreeNode& Given = Nodes[IGiven];
    B.Child2 = IKept;
    A.Child1 = IGiven;
    Given.Parent = IA;
    A.AABB = AABBCombine(C.AABB, Given.AABB);
    B.AABB = AABBCombine(A.AABB, Kept.AABB);
    A.Height = 1 + (C.Height > Given.Height ? C.Height : Given.Height);
    B.Height = 1 + (A.Height > Kept.Height ? A.Height : Kept.Height);
    return IB;
  }
  return IA;
}

void TEnginePhysicsDynamicAABBTree::Rebuild() {
  // The scan keeps every leaf, with its parent cleared, and returns every inner node to the free
  // list, so the pairing below starts from loose leaves.
  if (NodeCount == 0) return;
  std::vector<int32_t> List;
  List.reserve(NodeCount);
  for (int32_t i = 0; i < NodeCapacity; ++i) {
    TEnginePhysicsDynamicAABBTreeNode& Node = Nodes[i];
    if (Node.Height < 0) continue;
    if (Node.Child1 < 0) {
      Node.Parent = -1;
      List.push_back(i);
    } else {
      FreeNode(i);
    }
  }
  int32_t Count = static_cast<int32_t>(List.size());
  // Each pass searches all remaining pairs for the two boxes whose union has the smallest volume
  // and joins them under a new node. The parent takes the first slot and the last entry moves into
  // the second, so Count drops by one. With a single leaf the loop never runs and that leaf
  // becomes the root.
  while (Count > 1) {
    float MinCost = 1e18f;
    int32_t IMin = -1, JMin = -1;
    for (int32_t i = 0; i < Count; ++i) {
      const TAABB& BoxI = Nodes[List[i]].AABB;
      for (int32_t j = i + 1; j < Count; ++j) {
        const float Cost = AABBVolume(AABBCombine(BoxI, Nodes[List[j]].AABB));
        if (Cost < MinCost) {
          IMin = i;
          JMin = j;
          MinCost = Cost;
        }
      }
    }
    // Volumes above 1e18 or NaN never win: pair the first two then.
    if (IMin < 0) {
      IMin = 0;
      JMin = 1;
    }
    const int32_t Index1 = List[IMin], Index2 = List[JMin];
    // AllocateNode may reuse a node freed above or resize Nodes, so the reference P is taken only
    // after it.
    const int32_t Parent = AllocateNode();
    TEnginePhysicsDynamicAABBTreeNode& P = Nodes[Parent];
    P.Child1 = Index1;
    P.Child2 = Index2;
    P.Height = 1 + (Nodes[Index1].Height > Nodes[Index2].Height ? Nodes[Index1].Height : Nodes[Index2].Height);
    P.AABB = AABBCombine(Nodes[Index1].AABB, Nodes[Index2].AABB);
    P.Parent = -1;
    Nodes[Index1].Parent = Parent;
    Nodes[Index2].Parent = Parent;
    List[JMin] = List[Count - 1];
    List[IMin] = Parent;
    --Count;
  }
  Root = List[0];
}

// Walks the tree depth-first from the root, checking each child's back link, that each box
// encloses its children, and that heights are exact. It then walks the free list, counting at most
// NodeCapacity nodes so that a cycle returns false. The tree passes only when the reached nodes
// number NodeCount and, together with the free ones, fill the capacity.
bool TEnginePhysicsDynamicAABBTree::Validate() const {
  int32_t Reached = 0;
  if (Root >= 0) {
    if (Nodes[Root].Parent != -1) return false;
    std::vector<int32_t> Work{Root};
    while (!Work.empty()) {
      const int32_t Index = Work.back();
      Work.pop_back();
      if (Index < 0 || Index >= NodeCapacity) return false;
      const TEnginePhysicsDynamicAABBTreeNode& Node = Nodes[Index];
      ++Reached;
      if (Node.Child1 < 0) {
        if (Node.Child2 >= 0 || Node.Height != 0) return false;
        continue;
      }
      for (const int32_t Child : {Node.Child1, Node.Child2}) {
        if (Child < 0 || Child >= NodeCapacity || Nodes[Child].Parent != Index) return false;
        if (!AABBContains(Node.AABB, Nodes[Child].AABB)) return false;
        Work.push_back(Child);
      }
      const int32_t H1 = Nodes[Node.Child1].Height, H2 = Nodes[Node.Child2].Height;
      if (Node.Height != 1 + (H1 > H2 ? H1 : H2)) return false;
    }
  }
  int32_t Free = 0;
  for (int32_t Index = FreeList; Index >= 0; Index = Nodes[Index].Parent) {
    if (Index >= NodeCapacity || Nodes[Index].Height != -1 || ++Free > NodeCapacity) return false;
  }
  return Reached == NodeCount && Reached + Free == NodeCapacity;
}

// ===========================================================================
// Sweep and prune

void TEnginePhysicsSweepAndPruneAxis::Append(TEnginePhysicsObject* Obj) {
  // Links Obj at the tail; only Sort puts the list in order.
  Obj->AxisPrevious[Axis] = Last;
  Obj->AxisNext[Axis] = nullptr;
  if (Last) Last->AxisNext[Axis] = Obj;
  else First = Obj;
  Last = Obj;
}

// Unlinks Obj and clears its links. First and Last move only when Obj is actually that end, so
// removing an unlinked object leaves the list as it was.
void TEnginePhysicsSweepAndPruneAxis::Remove(TEnginePhysicsObject* Obj) {
  TEnginePhysicsObject* P = Obj->AxisPrevious[Axis];
  TEnginePhysicsObject* N = Obj->AxisNext[Axis];
  if (P) P->AxisNext[Axis] = N;
  else if (First == Obj) First = N;
  if (N) N->AxisPrevious[Axis] = P;
  else if (Last == Obj) Last = P;
  Obj->AxisPrevious[Axis] = Obj->AxisNext[Axis] = nullptr;
}

// Insertion sort starting at the second object. An object whose predecessor has a larger Min walks
// back past every larger key, stops at the first key that is not larger, and is relinked after it.
// NextObj is saved first because the move changes Obj's links.
void TEnginePhysicsSweepAndPruneAxis::Sort() {
  const int32_t a = Axis;
  TEnginePhysicsObject* Obj = First ? First->AxisNext[a] : nullptr;
  while (Obj) {
    TEnginePhysicsObject* NextObj = Obj->AxisNext[a];
    const float Key = Obj->WorldAABB.Min[a];
    TEnginePhysicsObject* Before = Obj->AxisPrevious[a];
    if (Before && Before->WorldAABB.Min[a] > Key) {
      while (Before && Before->WorldAABB.Min[a] > Key) Before = Before->AxisPrevious[a];
      Remove(Obj);
      // Insert after Before (or at the front).
      TEnginePhysicsObject* After = Before ? Before->AxisNext[a] : First;
      Obj->AxisPrevious[a] = Before;
      Obj->AxisNext[a] = After;
      if (Before) Before->AxisNext[a] = Obj;
      else First = Obj;
      if (After) After->AxisPrevious[a] = Obj;
      else Last = Obj;
    }
    Obj = NextObj;
  }
}

TEnginePhysicsSweepAndPrune::TEnginePhysicsSweepAndPrune(TEnginePhysics* World) : World(World) {
  for (int32_t a = 0; a < 3; ++a) Axes[a] = std::make_unique<TEnginePhysicsSweepAndPruneAxis>(World, a);
}

// Clears every world object's confirmed list, pool count and search tree before any sweep, so
// overlaps never carry over between updates.
void TEnginePhysicsSweepAndPrune::Update() {
  for (TEnginePhysicsObject* Obj = World->FirstObject; Obj; Obj = Obj->Next) {
    Obj->OverlapCount = 0;
    Obj->OverlapRoot = -1;
    Obj->OverlapsFirst = Obj->OverlapsLast = -1;
  }
  const int32_t Mode = World->SweepAndPruneAxisMode;
  // Mode -1 sorts and sweeps all three axes; RecordOverlap confirms a pair only once all three
  // axes have reported it.
  if (Mode == -1) {
    for (int32_t a = 0; a < 3; ++a) {
      Axes[a]->Sort();
      Sweep(a, Mode);
    }
  } else if (Mode >= 0 && Mode <= 2) {
    Axes[Mode]->Sort();
    Sweep(Mode, Mode);
  } else if (Mode == 3) {
    // The sweep picks the axis of the next update; this one sweeps the axis
    // chosen last time, once.
    const int32_t Chosen = World->SweepAndPruneAxis;
    for (int32_t a = 0; a < 3; ++a) {
      Axes[a]->Sort();
      if (a == Chosen) Sweep(a, Mode);
    }
  }
}

// For each object P in axis order, the inner scan visits the later objects whose Min does not
// exceed P's Max. The list is sorted by Min, so the first later object starting beyond Max ends
// the scan. Each overlap is recorded on both objects, and in every mode except -1 the bounding
// spheres must also intersect.
void TEnginePhysicsSweepAndPrune::Sweep(int32_t Axis, int32_t Mode) {
  TVector3 Sum{}, SumSquares{};
  int32_t Count = 0;
  for (TEnginePhysicsObject* P = Axes[Axis]->First; P; P = P->AxisNext[Axis]) {
    const float Max = P->WorldAABB.Max[Axis];
    for (TEnginePhysicsObject* Q = P->AxisNext[Axis]; Q && Q->WorldAABB.Min[Axis] <= Max; Q = Q->AxisNext[Axis]) {
      if (Mode != -1 && !SphereIntersect(P->WorldSphere, Q->WorldSphere, 1e-12f)) continue;
      RecordOverlap(P, Q, Axis, Mode);
      RecordOverlap(Q, P, Axis, Mode);
    }
    // Mode 3 sums each sphere centre and its squares to find the axis of largest variance for the
    // next update.
    if (Mode == 3) {
      const TVector3 c = P->WorldSphere.Center;
      Sum = Vector3Add(Sum, c);
      SumSquares = Vector3Add(SumSquares, Vector3Mul(c, c));
      ++Count;
    }
  }
  if (Mode != 3) return;
  // An empty list resets the choice to axis 0.
  if (Count == 0) {
    World->SweepAndPruneAxis = 0;
    return;
  }
  const float k = static_cast<float>(Count);
  const TVector3 Mean = Vector3Scale(Sum, 1.0f / k);
  // Per axis, the mean of the squares minus the square of the mean.
  const TVector3 Variance = Vector3Sub(Vector3Scale(SumSquares, 1.0f / k), Vector3Mul(Mean, Mean));
  // Picks the largest variance: X wins a tie with Y, and the earlier axis wins a tie with Z. A NaN
  // comparison falls to Z. Example: variances (1, 3, 2) pick Y because 3 > 1, and 3 >= 2 keeps it.
  int32_t Chosen = 0;
  if (Variance.Y > Variance.X) Chosen = 1;
  if (!(Variance[Chosen] >= Variance.Z)) Chosen = 2;
  World->SweepAndPruneAxis = Chosen;
}

void TEnginePhysicsSweepAndPrune::RecordOverlap(TEnginePhysicsObject* P, TEnginePhysicsObject* Q, int32_t Axis,
                                                int32_t Mode) {
  // Each axis sets its own bit in the record's Mask, so 7 means the pair overlaps on all three
  // axes.
  const uint32_t Bit = 1u << Axis;
  auto NewRecord = [P, Q, Bit]() {
    // Grows the pool to the power of two at or above OverlapCount + 256 (0 becomes 256, 256
    // becomes 512). The resize can move the pool, so records are reached by index afterward.
    if (P->OverlapCount >= static_cast<int32_t>(P->OverlapPool.size()))
      P->OverlapPool.resize(CeilPowerOfTwo(static_cast<uint32_t>(P->OverlapCount) + 256u));
    const int32_t Index = P->OverlapCount++;
    P->OverlapPool[Index] = {-1, -1, Q, Bit, -1};
    return Index;
  };
  // Appends the record to P's confirmed list, in order of confirmation, linked through Next.
  auto Confirm = [P](int32_t Index) {
    if (P->OverlapsLast >= 0) P->OverlapPool[P->OverlapsLast].Next = Index;
    else P->OverlapsFirst = Index;
    P->OverlapsLast = Index;
  };
  // In the single-axis and adaptive modes the pair has already passed the sphere test, so every
  // reported pair is confirmed at once.
  if (Mode != -1) {
    Confirm(NewRecord());
    return;
  }
  // Search tree keyed by the other object's address. The tree's shape
  // depends on addresses, but the confirmed list only on the sweep order.
  const std::less<const void*> Below;
  int32_t Index = P->OverlapRoot, Parent = -1;
  bool LeftOfParent = false;
  // Searches P's binary tree for Q's record. An existing record gains this axis's bit and is
  // confirmed the moment its Mask first reaches 7, so a pair enters the confirmed list only once.
  while (Index >= 0) {
    TEnginePhysicsObject::TOverlap& Record = P->OverlapPool[Index];
    if (Record.Other == Q) {
      const uint32_t Old = Record.Mask;
      Record.Mask = Old | Bit;
      if (Old != 7u && Record.Mask == 7u) Confirm(Index);
      return;
    }
    Parent = Index;
    LeftOfParent = Below(Record.Other, Q);
    Index = LeftOfParent ? Record.Left : Record.Right;
  }
  // A first report creates an unconfirmed record holding only this axis's bit and hangs it under
  // the last record visited, or makes it the root.
  const int32_t Created = NewRecord();
  if (Parent < 0) P->OverlapRoot = Created;
  else if (LeftOfParent) P->OverlapPool[Parent].Left = Created;
  else P->OverlapPool[Parent].Right = Created;
}
