#pragma once
// The track's baked lighting: light-map pages (irradiance and dominant light
// direction per texel), the coarse light grid and the light probes with their
// tetrahedral cells, all computed from one light model.
//
// The sun comes in two parts. Its light is added by the game's shaders (its
// direction is the renderer's fixed sun, and the ships' screen-space shadow
// mask darkens it); what the bake adds is where the track's own surfaces
// block it: a light-map texel's alpha is the share of the sun that reaches
// it (walls, the tunnel roof and the hills cast these shadows), the light
// grid carries the sun, times its visibility, as its directional light, and
// the probes hold it with the rest of the incoming light. The light maps'
// colour holds everything but the sun: the faint fill of the black sky and
// the earth (where surfaces hide the sky, the dimmer light they bounce
// instead), the light bounced off the regolith, and the tunnel's lamps.
//
// The bake is split so that a better light model plugs in without touching
// the rest: the packer places every chart of the mesh in a page, the baker
// rasterises each chart's triangles into texels (position and normal per
// texel) and asks the model for the light there; the grid and the probes ask
// the same model. TSimpleTrackLight is the analytic model: sky fill from
// above, bounce from below, lamps under the tunnel roof (where sky and bounce
// are blocked), no shadows. TTracedTrackLight adds the shadows by tracing
// rays against the mesh: towards the sun, and over the hemisphere for the
// sky.
//
// Encodings: a light-map texel holds the irradiance (1.0 = white) in RGB and
// the sun's visibility (0 hidden .. 1 in full sun; 0 for faces turned away
// from it) in alpha; a deluxe texel the unit direction towards the dominant
// light as direction * 0.5 + 0.5, both world space. Light-grid points hold
// ambient and directional colours as byte / 256 and the direction towards
// the light as polar angle a from +Z and azimuth b (direction = (sin a cos b,
// sin a sin b, cos a)), each byte * pi / 128; the directional light is the
// sun (times its visibility) outside the tunnel and the lamp strip inside.
// Probe coefficients are pi times the nine RGB spherical-harmonics
// projections of the incoming radiance (the sun included) on the basis
// 0.282095; -0.488603 y; 0.488603 z; -0.488603 x; 1.092548 xy;
// -1.092548 yz; 0.315392 (3z^2 - 1); -1.092548 xz; 0.546274 (x^2 - y^2), so
// that the irradiance constants made from them give irradiance on the light
// maps' scale.
#include <array>
#include <cstdint>
#include <vector>

#include "tools/track/TrackImage.h"
#include "tools/track/TrackLayout.h"
#include "tools/track/TrackMesh.h"
#include "tools/track/TrackTerrain.h"

namespace track {

// What light reaches a point.
class TrackLightModel {
public:
  virtual ~TrackLightModel() = default;
  // Irradiance on a surface at P with unit normal N, and the unit direction
  // towards the light that contributes most (Dominant).
  virtual Color Irradiance(const Vec3& P, const Vec3& N, Vec3& Dominant) const = 0;
  // Radiance arriving at P from the unit direction D (pointing away from P).
  virtual Color Radiance(const Vec3& P, const Vec3& D) const = 0;
  // A point of space as one ambient colour plus one directional light.
  virtual void Directional(const Vec3& P, Color& Ambient, Color& Diffuse, Vec3& Direction) const = 0;
  // The share of the sun reaching P on a surface of unit normal N (0 for a
  // face turned away); the analytic model blocks nothing.
  virtual double SunVisibility(const Vec3& /*P*/, const Vec3& N) const { return Dot(N, SunDirection()) > 0 ? 1.0 : 0.0; }
  // The share of the sky a surface at P with normal N sees (1: all of it),
  // and the irradiance with a given share: the baker asks for the share on
  // every other texel and spreads it, as the sky changes slowly.
  virtual double SkyVisibility(const Vec3& /*P*/, const Vec3& /*N*/) const { return 1.0; }
  virtual Color IrradianceWithSky(const Vec3& P, const Vec3& N, double /*SkyVisibility*/, Vec3& Dominant) const {
    return Irradiance(P, N, Dominant);
  }
  // Whether P lies inside the solid ground (below a surface that faces up),
  // where no model can be and no light is recorded.
  virtual bool Buried(const Vec3& /*P*/) const { return false; }
  // P when it is not buried, else a point just above the ground that
  // covers it: where a probe inside the ground takes its light from.
  virtual Vec3 Unburied(const Vec3& P) const { return P; }

  // The sun stands in this direction for every track: the game's renderer
  // lights with normalize(0.25, 1, -1) whatever the file says. The sky image
  // draws it there.
  static Vec3 SunDirection() { return Normalize(Vec3{0.25, 1.0, -1.0}); }
  // Its irradiance at normal incidence, as the game's shaders add it.
  static Color SunColor() { return {1.0, 0.94, 0.82, 1}; }
  // The sky's ambient light on an upward face that sees all of it: the earth,
  // the stars and the light scattered back by the sunlit landscape all
  // around. It keeps a surface in shadow at about a third of the brightness
  // it has in the sun, so that its texture stays readable.
  static Color SkyFill() { return {0.36, 0.38, 0.45, 1}; }
  // Light bounced off the sunlit regolith, arriving from below (and from
  // whatever hides the sky: surfaces lit about as the ground is).
  static Color GroundBounce() { return {0.16, 0.155, 0.148, 1}; }
};

class TSimpleTrackLight : public TrackLightModel {
public:
  explicit TSimpleTrackLight(const TrackLayout& Layout);
  Color Irradiance(const Vec3& P, const Vec3& N, Vec3& Dominant) const override;
  Color Radiance(const Vec3& P, const Vec3& D) const override;
  void Directional(const Vec3& P, Color& Ambient, Color& Diffuse, Vec3& Direction) const override;

protected:
  // True under the tunnel's roof; Lamp is then the nearest point of the
  // ceiling's lamp strip.
  bool UnderRoof(const Vec3& P, Vec3* Lamp) const;

private:
  const TrackLayout& Layout;
  Box3 TunnelBox;  // plan-view box around the tunnel, for a quick test
};

class TrackRayTracer;

// The analytic model with the track's own shadows, traced against the mesh:
// the sun is blocked by anything between a point and the sky in its
// direction; the sky fill on a surface is scaled by the share of a few
// hemisphere rays (out to SkyReach metres) that go up unblocked; a probe's
// sky radiance is blocked direction by direction.
class TTracedTrackLight : public TSimpleTrackLight {
public:
  TTracedTrackLight(const TrackLayout& Layout, const TrackRayTracer& Tracer);
  Color Irradiance(const Vec3& P, const Vec3& N, Vec3& Dominant) const override;
  Color Radiance(const Vec3& P, const Vec3& D) const override;
  void Directional(const Vec3& P, Color& Ambient, Color& Diffuse, Vec3& Direction) const override;
  double SunVisibility(const Vec3& P, const Vec3& N) const override;
  // Share of the upward hemisphere rays around N that leave unblocked.
  double SkyVisibility(const Vec3& P, const Vec3& N) const override;
  Color IrradianceWithSky(const Vec3& P, const Vec3& N, double SkyVisibility, Vec3& Dominant) const override;
  bool Buried(const Vec3& P) const override;
  Vec3 Unburied(const Vec3& P) const override;

  static constexpr double SkyReach = 30.0;
  static constexpr int SkyRays = 4;

private:
  const TrackRayTracer& Tracer;
};

struct LightProbe {
  Vec3 Position;
  Vec3 HullNormal;
  std::array<Vec3, 9> Coefficients;  // RGB in x, y, z
};

struct LightProbeCell {
  std::array<int32_t, 4> Indices;
  std::array<int32_t, 4> Neighbours;  // neighbour k lies across the face opposite vertex k
  std::array<std::array<double, 4>, 3> Matrix;
};

struct LightProbeNode {
  int32_t Children[2] = {-1, -1};
  Box3 Bounds;
  int32_t Cell = -1;
};

struct TrackLighting {
  int PageSize = 1024;
  std::vector<Image> LightMaps, DeluxeMaps;  // one of each per page
  // Light grid: SizeX x SizeY x SizeZ points at Origin + index * CellSize.
  Vec3 GridOrigin, GridCellSize;
  int GridSize[3] = {0, 0, 0};
  std::vector<std::array<uint8_t, 8>> GridPoints;
  std::vector<LightProbe> Probes;
  std::vector<LightProbeCell> Cells;
  std::vector<LightProbeNode> ProbeTree;
};

// Places every chart of the mesh in a page of PageSize x PageSize texels and
// returns the number of pages.
int PackCharts(TrackMesh& Mesh, int PageSize);

// Bakes the packed mesh's light maps, the light grid and the probes.
TrackLighting BakeLighting(const TrackMesh& Mesh, int Pages, int PageSize, const TrackLayout& Layout,
                           const TrackTerrain& Terrain, const TrackLightModel& Light);

} // namespace track
