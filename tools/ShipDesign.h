#pragma once
// The player's racer, "ship2": its shape as smooth parametric patches and its
// painted texture atlas, shared by the mesh generator (ShipMesh.cpp), the
// painter (ShipTexture.cpp) and the tool's main program (ShipModel.cpp).
//
// Model space: +X right, +Y up, forward along -Z, units as the track's.
// The origin is the body's centre: the bounding box is centred on it within a
// few centimetres, so the physics box built from the model sits on the body.
// The two engine nozzles end just ahead of the exhaust streaks the game draws
// 2.875 units behind the centre, 0.3 to each side and 0.125 below it.
#include <cstdint>
#include <string>
#include <vector>

namespace ship {

struct TVec3 {
  double X = 0, Y = 0, Z = 0;
};
inline TVec3 operator+(const TVec3& a, const TVec3& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
inline TVec3 operator-(const TVec3& a, const TVec3& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
inline TVec3 operator*(const TVec3& a, double s) { return {a.X * s, a.Y * s, a.Z * s}; }
double Dot(const TVec3& a, const TVec3& b);
TVec3 Cross(const TVec3& a, const TVec3& b);
double Length(const TVec3& a);
TVec3 Normalize(const TVec3& a);

// Layout the painter shares with the mesh (model units).
constexpr double FuselageNose = -3.05, FuselageTail = 2.55;
constexpr double CanopyFront = -1.85, CanopyBack = -0.15;
constexpr double PodX = 1.30, PodY = -0.17, PodFront = -1.90, PodBack = 2.30, PodFlatten = 0.85;
constexpr double NozzleX = 0.30, NozzleY = -0.125, NozzleBack = 2.74;
double FuselageHalfWidthAt(double z);
double FuselageChineAt(double z);
// Height of the fuselage's upper surface at (x, z).
double FuselageTopHeight(double x, double z);
double PodRadiusAt(double z);

// What a surface is made of; decides how the painter treats it.
enum class TSurface : int32_t {
  Hull,       // fuselage top: livery
  Belly,      // fuselage underside
  Canopy,     // cockpit glass
  Pod,        // side pods
  Intake,     // pod intake wall and fan face
  Wing,       // wings between fuselage and pods
  Fin,        // tail fins and canards
  Metal,      // nozzle shells and lips
  NozzleGlow, // inside the nozzles
  PodGlow,    // pod exhaust caps
  TailPlate,  // the fuselage's rear face
};

// One corner of a triangle.
struct TCorner {
  TVec3 Position, Normal, Tangent;
  double U = 0, V = 0;  // atlas coordinates, 0..1, V down the image
  double Occlusion = 1; // ambient light reaching the corner, 0..1
};

struct TTriangle {
  TCorner Corner[3];
  int32_t Chart = 0;
};

// A rectangle of the atlas that one patch is unwrapped into.
struct TChart {
  std::string Object;       // the named object the patch belongs to
  TSurface Surface = TSurface::Hull;
  int32_t Side = 0;         // -1 left, +1 right, 0 centre
  double Width = 0, Height = 0; // unwrapped size in model units
  int32_t X = 0, Y = 0, PixelWidth = 0, PixelHeight = 0; // its rectangle in the atlas
  // Turned a quarter: the unwrapped width runs down the atlas (U follows the
  // patch's b direction, V its a direction backwards, so nothing is mirrored).
  bool Rotated = false;
};

struct TShipMesh {
  std::vector<TTriangle> Triangles;
  std::vector<TChart> Charts;
  int32_t AtlasSize = 1024;
  double TexelsPerUnit = 0;
};

// The whole ship: patches tessellated, unwrapped, packed into the atlas and
// shaded with ambient occlusion at the corners.
TShipMesh BuildShipMesh(int32_t AtlasSize);

struct TShipImages {
  int32_t Size = 0;
  // RGBA8, row 0 at the top (V = 0); alpha is 255 minus the glow's brightest
  // channel: how much of the texel shines by itself in the main pass.
  std::vector<uint8_t> Albedo;
  std::vector<uint8_t> Glow;   // RGBA8: what shines by itself, black elsewhere
};

TShipImages PaintShip(const TShipMesh& Mesh);

}  // namespace ship
