#pragma once
// The drawn surfaces of a loaded track map, triangle by triangle, with their
// material's name and where they sit in their light map; and the track's
// light maps decoded, to read what the bake stored for a triangle. Shared by
// the tests of the baked lighting and of the rendered frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/EngineTrackMap.h"
#include "framework/BrixStream.h"
#include "graphics/BrixImagePNG.h"

struct TTrackSurfaceTriangle {
  const TEngineVertex* V[3] = {};
  const std::string* Material = nullptr;  // the track material's name
  int32_t LightMapIndex = -1;
  TVector3 Center{0, 0, 0};
  TVector3 Normal{0, 0, 0};    // unit, from the winding
  float LightMapU = 0, LightMapV = 0;  // light-map coordinate of the centre
  float TexU = 0, TexV = 0;            // texture coordinate of the centre
};

// Calls Visit for every drawn triangle of the track, in the order of the
// render tree's nodes.
inline void ForEachTrackSurfaceTriangle(const TEngineTrackMap& Map,
                                        const std::function<void(const TTrackSurfaceTriangle&)>& Visit) {
  for (const TEngineTrackMapAABBTreeNode& Node : Map.AABBTreeNodes)
    for (const auto& MaterialPart : Node.MaterialParts) {
      if (MaterialPart.MaterialIndex < 0 || size_t(MaterialPart.MaterialIndex) >= Map.Materials.size()) continue;
      const std::string& Name = Map.Materials[size_t(MaterialPart.MaterialIndex)].Name;
      for (const auto& LightMapPart : MaterialPart.LightMapParts)
        for (const TEngineVertexBufferObjectPart& Run : LightMapPart.VertexBufferObjectParts) {
          const TEngineVertexBufferObject& Buffer = *Map.VertexBufferObjects[size_t(Run.VertexBufferIndex)];
          for (int32_t t = Run.FirstIndex; t + 2 < Run.FirstIndex + Run.IndexCount; t += 3) {
            TTrackSurfaceTriangle Tri;
            Tri.Material = &Name;
            Tri.LightMapIndex = LightMapPart.LightMapIndex;
            for (int k = 0; k < 3; ++k) {
              Tri.V[k] = &Buffer.Vertices[Buffer.Indices[size_t(t + k)]];
              Tri.Center = Vector3Add(Tri.Center, Vector3Scale(Tri.V[k]->Position, 1.0f / 3.0f));
              Tri.LightMapU += Tri.V[k]->LightMapTexCoord[0] / 65535.0f / 3.0f;
              Tri.LightMapV += Tri.V[k]->LightMapTexCoord[1] / 65535.0f / 3.0f;
              Tri.TexU += Tri.V[k]->TexCoord.X / 3.0f;
              Tri.TexV += Tri.V[k]->TexCoord.Y / 3.0f;
            }
            Tri.Normal = Vector3Normalize(Vector3Cross(Vector3Sub(Tri.V[1]->Position, Tri.V[0]->Position),
                                                      Vector3Sub(Tri.V[2]->Position, Tri.V[0]->Position)));
            Visit(Tri);
          }
        }
    }
}

// The track's light maps as RGBA8 pixels (alpha: the sun's visibility).
class TDecodedLightMaps {
public:
  explicit TDecodedLightMaps(const TEngineTrackMap& Map) {
    Maps.resize(Map.LightMaps.size());
    for (size_t i = 0; i < Maps.size(); ++i) {
      TMemoryStream& Stream = *Map.LightMaps[i].LightMapStream;
      std::vector<uint8_t> Bytes(size_t(Stream.GetSize()));
      Stream.SetPosition(0);
      Stream.Read(Bytes.data(), int64_t(Bytes.size()));
      EXPECT_TRUE(LoadPNGImage(Bytes.data(), uint32_t(Bytes.size()), Maps[i].Pixels, Maps[i].Width, Maps[i].Height,
                               false))
          << "light map " << i;
    }
  }
  // The texel under light-map coordinate (U, V) of light map Index, or null
  // when there is no such map.
  const uint8_t* Texel(int32_t Index, float U, float V) const {
    if (Index < 0 || size_t(Index) >= Maps.size() || Maps[size_t(Index)].Width <= 0) return nullptr;
    const TMap& m = Maps[size_t(Index)];
    const int32_t x = std::clamp(int32_t(U * float(m.Width)), 0, m.Width - 1);
    const int32_t y = std::clamp(int32_t(V * float(m.Height)), 0, m.Height - 1);
    return &m.Pixels[(size_t(y) * size_t(m.Width) + size_t(x)) * 4];
  }
  const uint8_t* Texel(const TTrackSurfaceTriangle& Tri) const {
    return Texel(Tri.LightMapIndex, Tri.LightMapU, Tri.LightMapV);
  }

private:
  struct TMap {
    TImageBuffer Pixels;
    int32_t Width = 0, Height = 0;
  };
  std::vector<TMap> Maps;
};
