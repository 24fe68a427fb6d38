// The render-tree walk of a view over the built moon track, against a
// plain recursive reference: from cameras along the course (and one above
// it, in no leaf) the walk lists exactly the leaves whose boxes the frustum
// admits and whose visible set allows them from the camera's leaf, each
// once, in depth-first, left-first order. The built track's visible sets
// only drop leaves beyond the far plane, so the test also clears the bits of
// every other leaf a camera saw, and those leaves must go.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "engine/EngineCore.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineTrackMap.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

TEST(EngineRendererVisibility, WalkListsTheLeavesTheFrustumAndTheVisibleSetsAdmit) {
  TTestGraphicsService Service;
  TBuiltAssets Files;
  auto Engine = std::make_unique<TEngine>();
  std::unique_ptr<TStream> Stream = Assets->GetAssetStream("moon_track.trk");
  ASSERT_NE(nullptr, Stream);
  Engine->LoadTrackMap(Stream.release(), true);
  TEngineTrackMap& Track = *Engine->TrackMap;
  TEngineRendererContext& View = *Engine->Renderer->MainContext;
  ASSERT_GT(Track.AABBTreeLeafCount, 4);

  struct TEye {
    TVector3 Eye, Target;
  };
  std::vector<TEye> Eyes;
  const auto& Points = Track.TrackPathNetworkPoints;
  for (size_t i = 0; i < Points.size(); i += Points.size() / 12) {
    const TVector3 p = Vector3Add(Vector3FromVector4(Points[i].Position), {0, 2, 0});
    const TVector3 q = Vector3Add(Vector3FromVector4(Points[(i + 3) % Points.size()].Position), {0, 2, 0});
    Eyes.push_back({p, q});
  }
  Eyes.push_back({{0, 3000, 0}, {10, 0, -10}});  // above everything: no leaf, sees all the frustum admits

  int32_t Culled = 0, Hidden = 0;
  const std::vector<uint32_t> SavedPVS = Track.PVS;
  for (int Round = 0; Round < 2; ++Round) {
    for (const TEye& e : Eyes) {
      View.ViewMatrix = Matrix4x4LookAt(e.Eye, e.Target, Vector3YAxis);
      View.ProjectionMatrix = Matrix4x4Identity;
      Matrix4x4Perspective(View.ProjectionMatrix, 75.0f, 16.0f / 9.0f, 0.1f, 4096.0f);
      View.Frustum.Update(View.ViewMatrix, View.ProjectionMatrix);
      View.LeafIndex = Track.FindLeaf(e.Eye);
      View.CollectVisibleLeaves();
      if (Round == 1 && View.LeafIndex >= 0) {
        // Hide every other leaf seen (not the camera's own) and walk again.
        Track.PVS = SavedPVS;
        for (size_t k = 1; k < View.VisibleLeaves.size(); k += 2) {
          const int32_t Leaf = View.VisibleLeaves[k];
          if (Leaf == View.LeafIndex) continue;
          const uint32_t Bit = uint32_t(View.LeafIndex) * uint32_t(Track.AABBTreeLeafCount) + uint32_t(Leaf);
          ASSERT_LT(Bit >> 5, Track.PVS.size());
          Track.PVS[Bit >> 5] &= ~(1u << (Bit & 31));
        }
        View.CollectVisibleLeaves();
      }

      std::vector<int32_t> Expected;
      std::function<void(int32_t)> Visit = [&](int32_t Node) {
        if (Node < 0) return;
        const TEngineTrackMapAABBTreeNode& n = Track.AABBTreeNodes[size_t(Node)];
        if (View.Frustum.TestBox(n.Bounds) == 0) {
          Culled += n.LeafIndex >= 0;
          return;
        }
        if (n.LeafIndex >= 0) {
          if (Track.IsLeafVisible(View.LeafIndex, n.LeafIndex))
            Expected.push_back(n.LeafIndex);
          else
            ++Hidden;
          return;
        }
        Visit(n.Children[0]);
        Visit(n.Children[1]);
      };
      Visit(0);
      EXPECT_EQ(Expected, View.VisibleLeaves) << "camera at " << e.Eye.X << ", " << e.Eye.Y << ", " << e.Eye.Z;
      EXPECT_EQ(View.VisibleLeaves.size(), std::set<int32_t>(View.VisibleLeaves.begin(), View.VisibleLeaves.end()).size());
    }
  }
  Track.PVS = SavedPVS;
  // The cameras saw both culling by the frustum and by the visible sets.
  EXPECT_GT(Culled, 0);
  EXPECT_GT(Hidden, 0);
}

}  // namespace
