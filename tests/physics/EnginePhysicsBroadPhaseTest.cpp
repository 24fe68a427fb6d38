// Broad phase: the dynamic AABB tree, its walk stack, sweep and prune.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }
TAABB Box(float x, float y, float z, float h = 0.5f) { return {V(x - h, y - h, z - h), V(x + h, y + h, z + h)}; }

int32_t TreeHeight(const TEnginePhysicsDynamicAABBTree& Tree) {
  return Tree.Root < 0 ? -1 : Tree.Nodes[Tree.Root].Height;
}

}  // namespace

TEST(EnginePhysicsBroadPhaseTest, WalkStackAlwaysHasRoomForBothChildren) {
  for (int32_t Depth = 0; Depth <= 300; ++Depth) {
    for (size_t Start : {size_t{0}, size_t{1}, size_t{16}, static_cast<size_t>(Depth)}) {
      std::vector<int32_t> Stack(Start);
      EnginePhysicsReserveStack(Stack, Depth);
      EXPECT_GE(Stack.size(), static_cast<size_t>(Depth) + 2) << Depth;
      if (Start < static_cast<size_t>(Depth) + 2) {
        const size_t n = Stack.size();
        EXPECT_EQ(n & (n - 1), 0u) << "grows to a power of two";
      } else {
        EXPECT_EQ(Stack.size(), Start) << "no growth when there is room";
      }
    }
  }
}

TEST(EnginePhysicsBroadPhaseTest, SingleLeafIsTheRoot) {
  TEnginePhysicsDynamicAABBTree Tree(nullptr);
  const int32_t Leaf = Tree.CreateProxy(Box(0, 0, 0), nullptr);
  EXPECT_EQ(Tree.Root, Leaf);
  EXPECT_EQ(Tree.Nodes[Leaf].Parent, -1);
  EXPECT_EQ(Tree.NodeCount, 1);
  Tree.DestroyProxy(Leaf);
  EXPECT_EQ(Tree.Root, -1);
  EXPECT_EQ(Tree.NodeCount, 0);
  EXPECT_TRUE(Tree.Validate());
}

TEST(EnginePhysicsBroadPhaseTest, NodeArrayDoublesWhenFull) {
  TEnginePhysicsDynamicAABBTree Tree(nullptr);
  // n leaves take 2n - 1 nodes.
  const struct {
    int32_t Leaves, Capacity;
  } Cases[] = {{1, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 64}};
  int32_t Inserted = 0;
  for (const auto& c : Cases) {
    while (Inserted < c.Leaves) {
      Tree.CreateProxy(Box(static_cast<float>(Inserted) * 2.0f, 0, 0), nullptr);
      ++Inserted;
    }
    EXPECT_EQ(Tree.NodeCapacity, c.Capacity) << c.Leaves;
    EXPECT_EQ(Tree.NodeCount, 2 * c.Leaves - 1);
    EXPECT_TRUE(Tree.Validate());
  }
  EXPECT_EQ(Tree.InsertionCount, 17);
}

TEST(EnginePhysicsBroadPhaseTest, MoveProxyInsideItsFatBoxChangesNothing) {
  TEnginePhysicsDynamicAABBTree Tree(nullptr);
  const int32_t a = Tree.CreateProxy(Box(0, 0, 0), nullptr);
  Tree.CreateProxy(Box(5, 0, 0), nullptr);
  const TAABB Before = Tree.Nodes[a].AABB;
  EXPECT_FALSE(Tree.MoveProxy(a, Box(0, 0, 0, 0.4f), V(1, 1, 1)));
  EXPECT_TRUE(Vector3Equal(Tree.Nodes[a].AABB.Min, Before.Min) && Vector3Equal(Tree.Nodes[a].AABB.Max, Before.Max));
  // A move out of it: the new box stretched by twice the displacement on the
  // side it moves to.
  EXPECT_TRUE(Tree.MoveProxy(a, Box(1, 0, 0), V(0.25f, -0.5f, 0)));
  const TAABB& Moved = Tree.Nodes[a].AABB;
  EXPECT_TRUE(Vector3EqualWithin(Moved.Min, V(0.5f, -1.5f, -0.5f), 1e-6f));
  EXPECT_TRUE(Vector3EqualWithin(Moved.Max, V(2.0f, 0.5f, 0.5f), 1e-6f));
  EXPECT_TRUE(Tree.Validate());
}

TEST(EnginePhysicsBroadPhaseTest, RandomChurnKeepsTheTreeValidBalancedAndExact) {
  std::mt19937 Random(1234);
  std::uniform_real_distribution<float> Coordinate(-50.0f, 50.0f), Size(0.1f, 3.0f), Step(-2.0f, 2.0f);
  TEnginePhysicsDynamicAABBTree Tree(nullptr);
  struct TLeaf {
    int32_t Proxy;
    TAABB Box;
  };
  std::vector<TLeaf> Leaves;
  // Objects stand for themselves by address: an array of dummies.
  std::vector<TEnginePhysicsObject*> Tags(2000);
  for (size_t i = 0; i < Tags.size(); ++i) Tags[i] = reinterpret_cast<TEnginePhysicsObject*>(i + 1);
  for (int32_t Round = 0; Round < 3000; ++Round) {
    const int32_t Op = static_cast<int32_t>(Random() % 10);
    if (Op < 5 || Leaves.size() < 10) {
      const TAABB b = Box(Coordinate(Random), Coordinate(Random), Coordinate(Random), Size(Random));
      Leaves.push_back({Tree.CreateProxy(b, Tags[Leaves.size() % Tags.size()]), b});
    } else if (Op < 8) {
      TLeaf& l = Leaves[Random() % Leaves.size()];
      const TVector3 d = V(Step(Random), Step(Random), Step(Random));
      l.Box = {Vector3Add(l.Box.Min, d), Vector3Add(l.Box.Max, d)};
      Tree.MoveProxy(l.Proxy, l.Box, d);
    } else {
      const size_t k = Random() % Leaves.size();
      Tree.DestroyProxy(Leaves[k].Proxy);
      Leaves.erase(Leaves.begin() + static_cast<std::ptrdiff_t>(k));
    }
    if (Round % 100 == 0) {
      ASSERT_TRUE(Tree.Validate()) << Round;
    }
  }
  ASSERT_TRUE(Tree.Validate());
  // Balanced: the height of an AVL-like tree stays within ~1.44 log2 n.
  EXPECT_LE(TreeHeight(Tree), static_cast<int32_t>(2.0 * std::log2(static_cast<double>(Leaves.size())) + 2));
  // Every leaf's fat box contains its object's box, and a query finds every
  // leaf whose fat box overlaps, and nothing else.
  for (const TLeaf& l : Leaves) EXPECT_TRUE(AABBContains(Tree.Nodes[l.Proxy].AABB, l.Box));
  for (int32_t q = 0; q < 50; ++q) {
    const TAABB Query = Box(Coordinate(Random), Coordinate(Random), Coordinate(Random), 8.0f);
    std::multiset<TEnginePhysicsObject*> Found, Expected;
    Tree.Query(Query, 0.0f, [&](TEnginePhysicsObject* o) { Found.insert(o); });
    for (const TLeaf& l : Leaves)
      if (AABBIntersect(Tree.Nodes[l.Proxy].AABB, Query)) Expected.insert(Tree.Nodes[l.Proxy].Obj);
    EXPECT_EQ(Found, Expected);
  }
  // Rebuilt bottom-up: still valid and exact.
  Tree.Rebuild();
  ASSERT_TRUE(Tree.Validate());
  int32_t LeafCount = 0;
  Tree.Query({V(-1e9f, -1e9f, -1e9f), V(1e9f, 1e9f, 1e9f)}, 0.0f, [&](TEnginePhysicsObject*) { ++LeafCount; });
  EXPECT_EQ(LeafCount, static_cast<int32_t>(Leaves.size()));
}

TEST(EnginePhysicsBroadPhaseTest, RebuildPairsTheCheapestBoxesFirst) {
  TEnginePhysicsDynamicAABBTree Tree(nullptr);
  // Two tight clusters far apart: the root's children are the clusters.
  int32_t Leaves[4];
  Leaves[0] = Tree.CreateProxy(Box(0, 0, 0), nullptr);
  Leaves[1] = Tree.CreateProxy(Box(100, 0, 0), nullptr);
  Leaves[2] = Tree.CreateProxy(Box(1, 0, 0), nullptr);
  Leaves[3] = Tree.CreateProxy(Box(101, 0, 0), nullptr);
  Tree.Rebuild();
  ASSERT_TRUE(Tree.Validate());
  EXPECT_EQ(Tree.Nodes[Leaves[0]].Parent, Tree.Nodes[Leaves[2]].Parent);
  EXPECT_EQ(Tree.Nodes[Leaves[1]].Parent, Tree.Nodes[Leaves[3]].Parent);
  EXPECT_EQ(TreeHeight(Tree), 2);
  EXPECT_EQ(Tree.NodeCount, 7);
}

namespace {

// A world of box objects placed at given centres, with sweep and prune.
struct TSweepWorld {
  explicit TSweepWorld(int32_t Mode) { World.SweepAndPruneAxisMode = Mode; }
  ~TSweepWorld() { Objects.clear(); }
  TEnginePhysicsObject* Add(const TVector3& c, const TVector3& Half = {1, 1, 1}) {
    Objects.push_back(MakeBoxObject(&World, Vector3Neg(Half), Half));
    TEnginePhysicsObject* o = Objects.back().get();
    o->Transform = TranslationMatrix(c.X, c.Y, c.Z);
    o->InverseTransform = TranslationMatrix(-c.X, -c.Y, -c.Z);
    o->SetPosition(c);
    return o;
  }
  std::vector<TEnginePhysicsObject*> Confirmed(TEnginePhysicsObject* o) {
    std::vector<TEnginePhysicsObject*> List;
    for (int32_t k = o->OverlapsFirst; k >= 0; k = o->OverlapPool[k].Next) List.push_back(o->OverlapPool[k].Other);
    return List;
  }
  TEnginePhysics World{nullptr};
  std::vector<std::unique_ptr<TEnginePhysicsObject>> Objects;
};

}  // namespace

TEST(EnginePhysicsBroadPhaseTest, AllAxesModeConfirmsOnlyOverlapsOnAllThree) {
  TSweepWorld w(-1);
  TEnginePhysicsObject* a = w.Add(V(0, 0, 0));
  TEnginePhysicsObject* OffInZ = w.Add(V(1, 1, 5));  // overlaps on x and y only
  TEnginePhysicsObject* Overlapping = w.Add(V(1.5f, -1, 0.5f));
  w.World.SweepAndPrune->Update();
  EXPECT_EQ(w.Confirmed(a), std::vector<TEnginePhysicsObject*>{Overlapping});
  EXPECT_EQ(w.Confirmed(Overlapping), std::vector<TEnginePhysicsObject*>{a});
  EXPECT_TRUE(w.Confirmed(OffInZ).empty());
  // Each axis list is sorted by the lower bound.
  for (int32_t Axis = 0; Axis < 3; ++Axis)
    for (TEnginePhysicsObject* o = w.World.SweepAndPrune->Axes[Axis]->First; o && o->AxisNext[Axis];
         o = o->AxisNext[Axis])
      EXPECT_LE(o->WorldAABB.Min[Axis], o->AxisNext[Axis]->WorldAABB.Min[Axis]);
}

TEST(EnginePhysicsBroadPhaseTest, VarianceModePicksTheAxisOfLargestSpread) {
  const struct {
    TVector3 Step;
    int32_t Axis;
  } Cases[] = {{V(0, 0, 1.5f), 2}, {V(1.5f, 0, 0), 0}, {V(0, 1.5f, 0), 1}, {V(0.5f, 0, 1.5f), 2}};
  for (const auto& c : Cases) {
    TSweepWorld w(3);
    for (int32_t i = 0; i < 6; ++i) w.Add(Vector3Scale(c.Step, static_cast<float>(i)));
    w.World.SweepAndPrune->Update();  // sweeps axis 0 and chooses the next
    EXPECT_EQ(w.World.SweepAndPruneAxis, c.Axis);
    // The next update sweeps that axis: each object overlaps its two
    // neighbours, 1.5 apart.
    w.World.SweepAndPrune->Update();
    EXPECT_EQ(w.Confirmed(w.Objects[2].get()).size(), 2u);
  }
}

TEST(EnginePhysicsBroadPhaseTest, SortKeepsEqualKeysInOrderAndOverlapPoolsGrow) {
  // 300 boxes at one place, all three axes: every object's pool takes 299
  // records through its search tree (growing past its first 256 while the
  // tree's links point into it), and all of them are confirmed.
  TSweepWorld w(-1);
  for (int32_t i = 0; i < 300; ++i) w.Add(V(0, 0, 0));
  std::vector<TEnginePhysicsObject*> Before;
  for (TEnginePhysicsObject* o = w.World.SweepAndPrune->Axes[0]->First; o; o = o->AxisNext[0]) Before.push_back(o);
  for (int32_t Round = 0; Round < 2; ++Round) {
    w.World.SweepAndPrune->Update();
    std::vector<TEnginePhysicsObject*> After;
    for (TEnginePhysicsObject* o = w.World.SweepAndPrune->Axes[0]->First; o; o = o->AxisNext[0]) After.push_back(o);
    EXPECT_EQ(Before, After);
    for (const auto& o : w.Objects) {
      EXPECT_EQ(o->OverlapCount, 299);
      const auto List = w.Confirmed(o.get());
      ASSERT_EQ(List.size(), 299u);
      EXPECT_EQ(std::set<TEnginePhysicsObject*>(List.begin(), List.end()).size(), 299u);
      EXPECT_EQ(std::count(List.begin(), List.end(), o.get()), 0);
    }
  }
  EXPECT_EQ(w.Objects[0]->OverlapPool.size(), 512u);
}
