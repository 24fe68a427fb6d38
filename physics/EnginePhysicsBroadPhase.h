#pragma once
// Broad phase: the candidate pairs the narrow phase tests come from two
// dynamic AABB trees (objects without a moving body in the static tree,
// those of moving bodies in the dynamic one), from sweep and prune over the
// three coordinate axes, or from every body against every object; the
// world's BroadPhase setting chooses.
//
// A tree keeps one leaf per object, height-balanced by rotations; a leaf's
// box is fattened by 1e-12 and stretched along twice the object's sweep, so
// a move that stays inside it does not touch the tree. Sweep and prune keeps
// every object in three lists sorted by the lower bound of its world box
// (insertion sort: linear when little changed) and gives each object a list
// of confirmed overlaps.
//
// Node arrays, stacks and overlap pools only grow.
#include <cstdint>
#include <memory>
#include <vector>

#include "physics/EnginePhysicsTypes.h"

struct TEnginePhysicsDynamicAABBTreeNode {
  TAABB AABB;
  TEnginePhysicsObject* Obj;  // leaves only
  int32_t Child1, Child2;     // -1 for a leaf
  int32_t Height;             // 0 leaf, -1 free node, 1 + the larger child height for an inner node
  int32_t Parent;             // the next free node for a free node; -1 for the root and the list's end
};

// Makes room in a walk stack of Depth entries for the two children a node
// pushes: grows it, when needed, to the next power of two of Depth + 2.
void EnginePhysicsReserveStack(std::vector<int32_t>& Stack, int32_t Depth);

class TEnginePhysicsDynamicAABBTree {
public:
  explicit TEnginePhysicsDynamicAABBTree(TEnginePhysics* World);

  TEnginePhysics* World;
  int32_t Root = -1;
  std::vector<TEnginePhysicsDynamicAABBTreeNode> Nodes;  // its size is NodeCapacity
  int32_t NodeCount = 0;
  int32_t NodeCapacity = 16;
  int32_t FreeList = 0;
  int32_t InsertionCount = 0;  // leaves inserted so far
  std::vector<int32_t> Stack;  // node stack of the tree walks

  // A leaf for Obj with AABB grown by 1e-12; returns its node index.
  int32_t CreateProxy(const TAABB& AABB, TEnginePhysicsObject* Obj);
  void DestroyProxy(int32_t Proxy);
  // False, and nothing changes, while the leaf's box still contains AABB;
  // otherwise the leaf is reinserted with AABB grown by 1e-12 and stretched
  // along Displacement * 2.
  bool MoveProxy(int32_t Proxy, const TAABB& AABB, const TVector3& Displacement);
  // Rebuilds the whole tree bottom-up, pairing the cheapest boxes first.
  void Rebuild();

  // Calls OnLeaf(Obj) for every leaf whose box overlaps Box grown by Margin,
  // walking with the tree's own stack (first child pushed first, so the
  // second is visited first).
  template <class TOnLeaf>
  void Query(const TAABB& Box, float Margin, TOnLeaf&& OnLeaf) {
    if (Root < 0) return;
    int32_t Depth = 0;
    EnginePhysicsReserveStack(Stack, Depth);
    Stack[Depth++] = Root;
    while (Depth > 0) {
      const int32_t Index = Stack[--Depth];
      if (Index < 0) continue;
      const TEnginePhysicsDynamicAABBTreeNode& Node = Nodes[Index];
      if (!AABBIntersectMargin(Node.AABB, Box, Margin)) continue;
      if (Node.Child1 < 0) {
        OnLeaf(Node.Obj);
      } else {
        EnginePhysicsReserveStack(Stack, Depth);
        Stack[Depth++] = Node.Child1;
        Stack[Depth++] = Node.Child2;
      }
    }
  }

  // Checks the tree's structure (parents, heights, boxes enclosing their
  // children, the free list); for tests and assertions.
  bool Validate() const;

private:
  int32_t AllocateNode();
  void FreeNode(int32_t Index);
  void InsertLeaf(int32_t Leaf);
  void RemoveLeaf(int32_t Leaf);
  int32_t Balance(int32_t A);
  void Refit(int32_t Index);
};

// One axis of sweep and prune: the doubly linked list (links inside the
// objects) of every object, sorted by its world box's Min on Axis.
class TEnginePhysicsSweepAndPruneAxis {
public:
  TEnginePhysicsSweepAndPruneAxis(TEnginePhysics* World, int32_t Axis) : World(World), Axis(Axis) {}
  TEnginePhysics* World;
  int32_t Axis;
  TEnginePhysicsObject* First = nullptr;
  TEnginePhysicsObject* Last = nullptr;

  void Append(TEnginePhysicsObject* Obj);
  void Remove(TEnginePhysicsObject* Obj);
  // Insertion sort by Min; equal keys keep their order.
  void Sort();
};

class TEnginePhysicsSweepAndPrune {
public:
  explicit TEnginePhysicsSweepAndPrune(TEnginePhysics* World);
  TEnginePhysics* World;
  std::unique_ptr<TEnginePhysicsSweepAndPruneAxis> Axes[3];

  // Resets every object's overlaps, then sorts and sweeps by the world's
  // SweepAndPruneAxisMode (-1 all axes, 0..2 one axis, 3 the axis of largest
  // spread found last time, anything else nothing).
  void Update();

private:
  void Sweep(int32_t Axis, int32_t Mode);
  static void RecordOverlap(TEnginePhysicsObject* P, TEnginePhysicsObject* Q, int32_t Axis, int32_t Mode);
};
