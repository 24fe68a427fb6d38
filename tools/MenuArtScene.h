#pragma once
// The menu art tool's shared motifs: the lunar scene (space, stars, nebula,
// the Earth, the ground in perspective with craters, a lit hover track and a
// hover racer) and the panel styles every page uses (glass plates with a lit
// edge and an orange accent). One palette for all images lives here.
#include "tools/MenuArtCanvas.h"

// Palette.
namespace ArtPalette {
inline const TArtColor SpaceTop = ArtHex(0x010309);
inline const TArtColor SpaceHorizon = ArtHex(0x0b1b3a);
inline const TArtColor Haze = ArtHex(0x1c3058);
inline const TArtColor Accent = ArtHex(0xfc8500);       // the highlight colour of the menus
inline const TArtColor AccentHot = ArtHex(0xffb347);
inline const TArtColor AccentDeep = ArtHex(0xd25a00);
inline const TArtColor Cool = ArtHex(0x5ec8ff);
inline const TArtColor PanelTop = ArtHex(0x1d2b46);
inline const TArtColor PanelBottom = ArtHex(0x0c1424);
inline const TArtColor PanelEdge = ArtHex(0xa9c1ec);
inline const TArtColor Ink = ArtHex(0x0a0f18);
inline const TArtColor White = ArtHex(0xffffff);
inline const TArtColor Muted = ArtHex(0x8fa3c6);
}  // namespace ArtPalette

struct TArtScene {
  uint32_t Seed = 1;
  // Horizon at the image's centre column and its drop per squared pixel
  // from there (the Moon's curvature).
  float HorizonY = 500.0f;
  float HorizonCurve = 0.00004f;
  float StarDensity = 1.0f;   // stars per 1,000 square pixels of sky
  float Brightness = 1.0f;    // overall light of the scene
  TArtColor NebulaTint = ArtHex(0x2a1f5c);
  TArtColor GlowTint = ArtHex(0xfc8500);  // sunrise glow on the horizon
  float GlowX = 0.25f;                    // its place, fraction of the width
  bool Earth = true;
  float EarthX = 0.8f, EarthY = 0.4f, EarthRadius = 80.0f;  // centre as fractions of the image
  bool Track = true;
  float TrackBend = 1.0f;      // how far the track swings left and right
  float TrackPhase = 0.0f;
  float TrackOffset = 0.0f;    // sideways shift of the track (world units)
  float TrackWidth = 7.0f;     // half width (world units)
  TArtColor TrackLight = ArtHex(0xfc8500);
  bool Canyon = false;         // dark cliffs on both sides
  float Craters = 1.0f;
};

// Paints the whole scene over the image.
void ArtPaintScene(TArtImage& Image, const TArtScene& Scene);

// A hover racer seen from behind, centred on (CX, CY) (the hull's middle),
// Scale 1 being about 160 pixels wide, with its hover light and shadow.
void ArtPaintRacer(TArtImage& Image, float CX, float CY, float Scale, const TArtColor& Stripe);

// A glass panel over a shape: gradient fill, lit edge, top highlight.
template <class TDistance>
void ArtGlassPanel(TArtImage& Image, TArtBox Box, TDistance&& Distance, float Opacity = 0.88f,
                   const TArtColor& Top = ArtPalette::PanelTop, const TArtColor& Bottom = ArtPalette::PanelBottom) {
  const float Y0 = float(Box.Y0), Y1 = float(Box.Y1);
  ArtFill(Image, Box, Distance, [&](float, float Y) { return ArtMix(Top, Bottom, (Y - Y0) / (Y1 - Y0)); }, Opacity);
  // A lit rim one and a half pixels wide just inside the edge.
  ArtFill(Image, Box, [&](float X, float Y) { return std::fabs(Distance(X, Y) + 1.2f) - 0.75f; },
          [&](float, float Y) {
            return ArtWithAlpha(ArtPalette::PanelEdge, 0.55f - 0.3f * (Y - Y0) / std::max(Y1 - Y0, 1.0f));
          });
}

// The tool's text colours and shadows: text over a soft dark shadow.
void ArtShadowedText(TArtImage& Image, const TArtMask& Text, const TArtColor& Color, float ShadowStrength = 0.7f);

// The emblem of the game: a crescent Moon inside an orbit ring with a
// racer's chevron, centred on (CX, CY) with outer radius R.
void ArtPaintEmblem(TArtImage& Image, float CX, float CY, float R);

// The game's logo ("TESSIVANE", the emblem, the underline and the line
// "LUNAR HOVER RACING") on a transparent image of the given size.
TArtImage ArtPaintLogo(TArtFont& Font, int Width, int Height);
