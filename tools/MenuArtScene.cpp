/*
 * Paints a lunar menu backdrop into a TArtImage and supplies the racer, emblem and logo motifs
 * drawn over it. ArtPaintScene runs fixed passes (sky, stars, Earth, ground, craters, track,
 * canyon), and each later pass paints over the earlier ones. The only state the passes share is
 * the TArtScene and the centre column. The ground and the track both project through TGroundView,
 * so the track sits on the same perspective ground. Each noise layer and random stream adds its
 * own offset to Scene.Seed, so the layers differ from one another but repeat exactly for a given
 * seed.
 */
#include "tools/MenuArtScene.h"

namespace {

using namespace ArtPalette;

// The ground's perspective: distance along the view for a row D pixels below
// the horizon, and the sideways scale, both relative to the image size so a
// small card and a full page show the same world.
struct TGroundView {
  float Width, Height, CentreX;
  // Depth is the inverse of the row's drop below the horizon as a fraction of the height. With
  // Height 1000, D 100 gives Z 12.5 and D 10 gives 125. The 0.0008 floor caps Z at 1562.5, so a
  // row on the horizon never divides by zero.
  float Distance(float D) const { return 1.25f / std::max(D / Height, 0.0008f); }
  // A world point's screen offset from CentreX is its sideways position times Focal / Z, and
  // PaintGround and PaintTrack both invert or apply this same scale.
  float Focal() const { return 0.17f * Width; }
};

// A parabola about the centre column: with HorizonY 500 and curve 0.00004, a column 500 pixels off
// centre lies 0.00004 * 250000 = 10 pixels lower.
float HorizonAt(const TArtScene& S, float X, float CentreX) {
  const float DX = X - CentreX;
  return S.HorizonY + S.HorizonCurve * DX * DX;
}

TArtColor Fogged(const TArtColor& C, float Z, const TArtScene& S) {
  // Fog reaches 0.9 * (1 - e^-1) ≈ 0.57 at Z 38 and never passes 0.9, so even the farthest ground
  // keeps a trace of its own colour.
  const float Fog = (1.0f - std::exp(-Z / 38.0f)) * 0.9f;
  return ArtScale(ArtMix(C, ArtScale(Haze, 1.15f), Fog), S.Brightness);
}

// The track's centre line (world units sideways) at distance Z.
float TrackCentre(const TArtScene& S, float Z) {
  // Subtracting sin(TrackPhase) pins the centre to TrackOffset at Z 0 whatever the phase. The
  // swing is 9 * TrackBend units wide with a period of 2π * 9 ≈ 56.5 units of distance.
  return S.TrackOffset + S.TrackBend * 9.0f * (std::sin(Z / 9.0f + S.TrackPhase) - std::sin(S.TrackPhase));
}

void PaintSky(TArtImage& I, const TArtScene& S, float CentreX) {
  const float W = float(I.Width);
  float Lowest = 0.0f;
  // The horizon is sampled every 8 columns to find how far down the sky must reach on the curved
  // horizon.
  for (int X = 0; X < I.Width; X += 8) Lowest = std::max(Lowest, HorizonAt(S, float(X), CentreX));
  const float GlowX = S.GlowX * W, GlowRX = W * 0.38f, GlowRY = std::max(S.HorizonY * 0.45f, 40.0f);
  // The box stops 3 rows below the lowest sample. The ground pass starts one row above the
  // horizon, so the two overlap and leave no gap.
  ArtPaint(I, TArtBox{0, 0, I.Width, std::min(int(Lowest) + 3, I.Height)}, [&](float X, float Y) {
    // T runs from 0 at the top to 1 at this column's horizon, and squaring it keeps the upper sky
    // dark longer.
    const float T = std::clamp(Y / std::max(HorizonAt(S, X, CentreX), 1.0f), 0.0f, 1.0f);
    TArtColor C = ArtMix(SpaceTop, SpaceHorizon, T * T);
    const float N1 = ArtFbm(X / 230.0f, Y / 190.0f, S.Seed + 3, 4);
    const float N2 = ArtFbm(X / 330.0f + 7.0f, Y / 260.0f, S.Seed + 11, 4);
    C = ArtMix(C, S.NebulaTint, ArtSmooth(0.42f, 0.85f, N1) * 0.55f);
    C = ArtMix(C, ArtHex(0x0f3a6e), ArtSmooth(0.5f, 0.9f, N2) * 0.45f);
    // An elliptical glow centred on the horizon at GlowX, 0.38 of the width across and at least 40
    // pixels tall.
    const float GX = (X - GlowX) / GlowRX, GY = (Y - S.HorizonY) / GlowRY;
    const float Glow = std::exp(-(GX * GX + GY * GY) * 2.5f) * 0.55f;
    C.R += S.GlowTint.R * Glow;
    C.G += S.GlowTint.G * Glow;
    C.B += S.GlowTint.B * Glow;
    C = ArtScale(C, S.Brightness);
    // Alpha is forced to 1 so the sky is an opaque base for every later pass.
    C.A = 1.0f;
    return C;
  });
}

void PaintStars(TArtImage& I, const TArtScene& S, float CentreX) {
  TArtRandom Random(S.Seed * 7 + 1);
  const float SkyArea = float(I.Width) * S.HorizonY;
  // Stars per 1,000 square pixels of the band above the flat horizon: 1920 × 500 at density 1
  // gives 960 candidates, and those landing below the horizon are skipped.
  const int Count = int(SkyArea / 1000.0f * S.StarDensity);
  for (int N = 0; N < Count; ++N) {
    // Every star takes its four draws before the horizon test, so moving the horizon drops stars
    // without shifting the positions of the others.
    const float X = Random.Range(0, float(I.Width)), Y = Random.Range(0, float(I.Height));
    // Cubing the draw makes most stars dim: a draw of 0.5 gives only 0.125.
    const float Bright = std::pow(Random.Next(), 3.0f);
    const float Tint = Random.Next();
    if (Y > HorizonAt(S, X, CentreX) - 3.0f) continue;
    const float Radius = 0.45f + 1.1f * Bright;
    const TArtColor C = ArtMix(ArtHex(0xbcd4ff), ArtHex(0xffe2c0), Tint);
    // Stars fade by up to 60% as they near the horizon.
    const float Fade = std::clamp(Y / std::max(S.HorizonY, 1.0f), 0.0f, 1.0f);
    const float Strength = (0.35f + 0.65f * Bright) * (1.0f - 0.6f * Fade) * S.Brightness;
    const TArtBox Box = I.Clip(ArtBoxAround(X - Radius * 3, Y - Radius * 3, X + Radius * 3, Y + Radius * 3));
    for (int PY = Box.Y0; PY < Box.Y1; ++PY)
      for (int PX = Box.X0; PX < Box.X1; ++PX) {
        const float D = std::hypot(float(PX) + 0.5f - X, float(PY) + 0.5f - Y);
        // An antialiased disc: full inside Radius and ramping to zero over one pixel, plus a
        // Gaussian halo.
        const float Core = std::clamp(Radius + 0.5f - D, 0.0f, 1.0f);
        const float Halo = std::exp(-D * D / (Radius * Radius * 2.5f)) * 0.35f;
        I.Add(PX, PY, C, (Core + Halo) * Strength);
      }
    // Only draws above 0.75^(1/3) ≈ 0.909 pass this test and get a sparkle.
    if (Bright > 0.75f) {
      // A four-pointed sparkle on the brightest.
      const float Length = 5.0f + 9.0f * Bright;
      const TArtBox Spark = I.Clip(ArtBoxAround(X - Length, Y - Length, X + Length, Y + Length));
      for (int PY = Spark.Y0; PY < Spark.Y1; ++PY)
        for (int PX = Spark.X0; PX < Spark.X1; ++PX) {
          const float DX = std::fabs(float(PX) + 0.5f - X), DY = std::fabs(float(PY) + 0.5f - Y);
          // Two thin crossing lines, each under 0.7 pixel from the axis, fading linearly to zero
          // at Length from the centre.
          const float Line = std::max(std::clamp(0.7f - DY, 0.0f, 1.0f) * (1 - DX / Length),
                                      std::clamp(0.7f - DX, 0.0f, 1.0f) * (1 - DY / Length));
          if (Line > 0) I.Add(PX, PY, C, Line * 0.6f * Strength);
        }
    }
  }
}

void PaintEarth(TArtImage& I, const TArtScene& S) {
  const float CX = S.EarthX * float(I.Width), CY = S.EarthY * float(I.Height), R = S.EarthRadius;
  // Atmosphere: a soft blue halo around the disc.
  const TArtMask Disc = ArtShapeMask(ArtBoxAround(CX - R, CY - R, CX + R, CY + R),
                                     [&](float X, float Y) { return SdCircle(X, Y, CX, CY, R); });
  // The glow width scales with the disc, 7% of the radius but at least 2 pixels.
  ArtGlow(I, Disc, std::max(2, int(R * 0.07f)), ArtHex(0x4f9dff), 0.75f * S.Brightness);
  // A light direction of nearly unit length pointing left, up and toward the viewer.
  const float LX = -0.78f, LY = -0.28f, LZ = 0.56f;
  ArtFill(I, ArtBoxAround(CX - R, CY - R, CX + R, CY + R), [&](float X, float Y) { return SdCircle(X, Y, CX, CY, R); },
          [&](float X, float Y) {
            const float NX = std::clamp((X - CX) / R, -1.0f, 1.0f), NY = std::clamp((Y - CY) / R, -1.0f, 1.0f);
            // Depth of the unit sphere at this pixel; it is 1 at the disc centre and 0 on the
            // limb.
            const float NZ = std::sqrt(std::max(1.0f - NX * NX - NY * NY, 0.0f));
            const float Light = std::clamp(NX * LX + NY * LY + NZ * LZ, 0.0f, 1.0f);
            // Dividing by NZ + 0.4 stretches the noise coordinates toward the limb, so features
            // crowd together there as on a sphere.
            const float U = NX / (NZ + 0.4f) * 1.6f, V = NY / (NZ + 0.4f) * 1.6f;
            const float Land = ArtFbm(U * 1.7f + 4.0f, V * 1.7f + 2.0f, S.Seed + 21, 5);
            const float Cloud = ArtSmooth(0.52f, 0.72f, ArtFbm(U * 3.1f, V * 4.2f + 9.0f, S.Seed + 33, 5));
            // Noise above 0.55 is land, ramping to the second land colour by 0.8; lower values
            // blend the two ocean colours.
            TArtColor C = Land > 0.55f ? ArtMix(ArtHex(0x3f6534), ArtHex(0x9a8658), (Land - 0.55f) * 4.0f)
                                       : ArtMix(ArtHex(0x0a2a66), ArtHex(0x1c5db8), Land * 1.6f);
            C = ArtMix(C, ArtHex(0xf2f6ff), Cloud * 0.85f);
            // The rim weight goes from 0 at the centre to 1 at the limb, and it is tinted more
            // strongly on the lit side.
            const float Rim = std::pow(1.0f - NZ, 2.5f);
            // A floor of 0.05 keeps the night side faintly visible.
            C = ArtScale(C, 0.05f + 1.05f * Light);
            C = ArtMix(C, ArtHex(0x6fb0ff), Rim * (0.25f + 0.6f * Light));
            C = ArtScale(C, S.Brightness);
            C.A = 1.0f;
            return C;
          });
}

void PaintGround(TArtImage& I, const TArtScene& S, float CentreX) {
  const TGroundView View{float(I.Width), float(I.Height), CentreX};
  const float GlowX = S.GlowX * float(I.Width);
  for (int X = 0; X < I.Width; ++X) {
    const float PX = float(X) + 0.5f;
    const float Horizon = HorizonAt(S, PX, CentreX);
    // Each column starts one row above its own curved horizon.
    for (int Y = std::max(int(std::floor(Horizon)) - 1, 0); Y < I.Height; ++Y) {
      const float D = float(Y) + 0.5f - Horizon;
      // Coverage antialiases the horizon: a pixel centre 0.2 above it gets 0.3, and rows at least
      // half a pixel above are skipped.
      const float Coverage = std::clamp(D + 0.5f, 0.0f, 1.0f);
      if (Coverage <= 0) continue;
      // D is floored at 0.3 so the horizon rows do not take the extreme distance cap.
      const float Z = View.Distance(std::max(D, 0.3f));
      const float WX = (PX - CentreX) * Z / View.Focal();
      // The pixel's footprint on the ground, across and along the view.
      const float Across = Z / View.Focal(), Along = Z * Z / (1.25f * View.Height);
      // Each footprint is divided by the same scale as its coordinate, so the filtered noise drops
      // detail finer than a pixel and far rows do not shimmer.
      const float Albedo = ArtFbmFiltered(WX / 3.0f, Z / 2.4f, S.Seed + 7, 5, std::max(Across / 3.0f, Along / 2.4f));
      const float Pits = ArtSmooth(0.72f, 0.95f, ArtFbmFiltered(WX / 1.1f, Z / 0.9f, S.Seed + 9, 1, std::max(Across / 1.1f, Along / 0.9f))) * S.Craters;
      // Relief lit from the sunrise side: the height's slope across the view.
      const float Step = std::max(Across, 0.02f);
      const float Footprint = std::max(Across / 1.6f, Along / 1.3f);
      const float Left = ArtFbmFiltered((WX - Step) / 1.6f, Z / 1.3f, S.Seed + 19, 4, Footprint);
      const float Right = ArtFbmFiltered((WX + Step) / 1.6f, Z / 1.3f, S.Seed + 19, 4, Footprint);
      // A central difference of the height across the view. A rise toward the left brightens the
      // pixel, and the clamp keeps it between 0.45 and 1.35.
      const float Relief = std::clamp(0.85f + (Left - Right) * 0.5f / Step, 0.45f, 1.35f);
      TArtColor C = ArtMix(ArtHex(0x171a22), ArtHex(0x8a93a6), Albedo * 1.2f - 0.15f - Pits * 0.3f);
      C = ArtScale(C, Relief);
      // Light from the sunrise side.
      C = ArtScale(C, 0.75f + 0.4f * std::clamp(1.0f - std::fabs(PX - GlowX) / float(I.Width), 0.0f, 1.0f));
      C = Fogged(C, Z, S);
      // A pale band fades quickly below the horizon: 0.55 at the edge and about 0.2 at D 1.6.
      const float Limb = std::exp(-D / 1.6f) * 0.55f;
      C = ArtMix(C, ArtHex(0xd5e0f5), Limb);
      // Warm light is strongest near the horizon and within about a fifth of the width of GlowX.
      const float Warm = std::exp(-D / 6.0f) * std::exp(-std::pow((PX - GlowX) / (float(I.Width) * 0.2f), 2.0f));
      C.R += S.GlowTint.R * Warm * 0.5f * S.Brightness;
      C.G += S.GlowTint.G * Warm * 0.5f * S.Brightness;
      C.B += S.GlowTint.B * Warm * 0.5f * S.Brightness;
      C.A = 1.0f;
      I.Blend(X, Y, C, Coverage);
    }
  }
}

void PaintCraters(TArtImage& I, const TArtScene& S, float CentreX) {
  // This guard also keeps a negative Craters from reaching the count.
  if (S.Craters <= 0) return;
  TArtRandom Random(S.Seed * 13 + 5);
  // 14 craters at Craters 1, with positions fixed by the seed.
  const int Count = int(14 * S.Craters);
  for (int N = 0; N < Count; ++N) {
    const float X = Random.Range(0, float(I.Width));
    const float Depth = Random.Range(0.06f, 0.95f);
    const float Horizon = HorizonAt(S, X, CentreX);
    // Squaring Depth crowds craters toward the horizon: Depth 0.5 places a crater a quarter of the
    // way from the horizon to the bottom.
    const float Y = Horizon + Depth * Depth * (float(I.Height) - Horizon);
    const float Size = Random.Range(0.25f, 0.7f) * (Y - Horizon) * 0.9f + 2.0f;
    // Craters grow with their drop below the horizon, and their height is flattened to between
    // 0.08 and 0.5 of their width to follow the perspective.
    const float RX = Size, RY = Size * std::clamp((Y - Horizon) / float(I.Height) * 1.2f, 0.08f, 0.5f);
    const TArtBox Box = ArtBoxAround(X - RX * 1.2f, Y - RY * 1.4f, X + RX * 1.2f, Y + RY * 1.4f);
    // The bowl: its wall toward the light lies in shadow, the far wall is
    // lit; the rim catches the light on the far side.
    ArtFill(I, Box, [&](float PX, float PY) { return SdEllipse(PX, PY, X, Y, RX, RY); },
            [&](float PX, float) {
              // Across runs from 0 at the left edge of the ellipse to 1 at the right. Both colours
              // carry alpha, so the ground shows through.
              const float Across = std::clamp((PX - X) / RX * 0.5f + 0.5f, 0.0f, 1.0f);
              return ArtMix(ArtWithAlpha(ArtHex(0x07090e), 0.75f), ArtWithAlpha(ArtHex(0x9aa3b6), 0.35f),
                            ArtSmooth(0.25f, 0.95f, Across));
            });
    // The absolute distance minus a half-thickness makes a ring around the bowl's edge at least
    // half a pixel thick.
    ArtFill(I, Box,
            [&](float PX, float PY) { return std::fabs(SdEllipse(PX, PY, X, Y, RX, RY)) - std::max(RY * 0.1f, 0.5f); },
            [&](float PX, float) {
              const float Across = std::clamp((PX - X) / RX * 0.5f + 0.5f, 0.0f, 1.0f);
              return ArtMix(ArtWithAlpha(ArtHex(0x0b0e15), 0.5f), ArtWithAlpha(ArtHex(0xdfe6f3), 0.6f * S.Brightness),
                            Across);
            });
  }
}

void PaintCanyon(TArtImage& I, const TArtScene& S) {
  const float W = float(I.Width), H = float(I.Height);
  // Side 0 builds the left cliff. Side 1 mirrors X and uses a different noise row, so the two
  // cliffs do not match.
  for (int Side = 0; Side < 2; ++Side) {
    ArtPaint(I, I.Bounds(), [&](float X, float Y) {
      const float Along = Y / H;
      const float Jag = ArtFbm(Y / 22.0f, float(Side) * 5.0f, S.Seed + 41, 5) - 0.5f;
      // The cliff reaches 36% of the width at the top and 16% at the bottom, jagged by up to ±7%
      // of the width.
      const float Edge = W * (0.36f - 0.2f * Along) + W * 0.14f * Jag;
      const float SX = Side == 0 ? X : W - X;
      const float Inside = Edge - SX;
      // Pixels more than a pixel outside the cliff return full transparency.
      if (Inside < -1.0f) return TArtColor{0, 0, 0, 0};
      // Layered rock: strata bent by noise, darker away from the lit edge.
      const float Strata = 0.5f + 0.5f * std::sin(Y / 5.5f + ArtFbm(SX / 14.0f, Y / 30.0f, S.Seed + 47, 3) * 7.0f);
      const float Rock = ArtFbm(SX / 9.0f, Y / 13.0f, S.Seed + 53 + uint32_t(Side), 4);
      TArtColor C = ArtMix(ArtHex(0x06080c), ArtHex(0x3a404d), Rock * 0.6f + Strata * 0.35f);
      // The rock darkens to 0.45 deep inside the cliff over a scale of 12% of the width.
      C = ArtScale(C, 0.45f + 0.55f * std::exp(-std::max(Inside, 0.0f) / (W * 0.12f)));
      const float Rim = std::exp(-std::max(Inside, 0.0f) / 2.5f);
      C = ArtMix(C, Side == 0 ? ArtHex(0xe3a062) : ArtHex(0x8aa0c8), Rim * 0.75f);
      C = ArtScale(C, S.Brightness);
      // Alpha ramps over one pixel at the cliff edge for antialiasing.
      C.A = std::clamp(Inside + 0.5f, 0.0f, 1.0f);
      return C;
    });
  }
}

void PaintTrack(TArtImage& I, const TArtScene& S, float CentreX) {
  const TGroundView View{float(I.Width), float(I.Height), CentreX};
  TArtMask Lights(I.Bounds());
  for (int Y = 0; Y < I.Height; ++Y) {
    const float D = float(Y) + 0.5f - S.HorizonY;
    // Rows use the flat HorizonY, and those within 0.8 pixel of it are skipped.
    if (D <= 0.8f) continue;
    const float Z = View.Distance(D);
    // The track's world centre is projected to this row's screen column and half width.
    const float Centre = CentreX + TrackCentre(S, Z) * View.Focal() / Z;
    const float Half = S.TrackWidth * View.Focal() / Z;
    // The edge lines keep a minimum width of 0.9 pixel so far rows still show them.
    const float Line = std::max(0.9f, 0.35f * View.Focal() / Z);
    // Dashes repeat every 1 / 0.6 ≈ 1.67 units of distance and are on 45% of that.
    const bool Dash = std::fmod(Z * 0.6f + 100.0f, 1.0f) < 0.45f;
    // Only the span covering the road and three line widths either side is visited.
    const TArtBox Row = I.Clip(TArtBox{int(Centre - Half - Line * 3) - 2, Y, int(Centre + Half + Line * 3) + 3, Y + 1});
    for (int X = Row.X0; X < Row.X1; ++X) {
      const float PX = float(X) + 0.5f;
      // Road coverage is antialiased at both edges and is 1 when the pixel lies well inside.
      const float Inside = std::clamp(std::min(PX - (Centre - Half), Centre + Half - PX) + 0.5f, 0.0f, 1.0f);
      if (Inside > 0) {
        const float WX = (PX - CentreX) * Z / View.Focal();
        const float Grain = ArtFbmFiltered(WX * 4.0f, Z * 4.0f, S.Seed + 61, 3,
                                           std::max(Z / View.Focal(), Z * Z / (1.25f * View.Height)) * 4.0f);
        TArtColor Road = ArtMix(ArtHex(0x11151d), ArtHex(0x232a38), Grain);
        Road = Fogged(Road, Z, S);
        Road.A = 1.0f;
        I.Blend(X, Y, Road, Inside);
        if (Dash) {
          // The centre dash has a half-width of 0.4 * Line and a 35% alpha.
          const float Mark = std::clamp(Line * 0.4f - std::fabs(PX - Centre) + 0.5f, 0.0f, 1.0f);
          I.Blend(X, Y, ArtWithAlpha(ArtScale(ArtHex(0xdfe7f7), S.Brightness), 0.35f), Mark);
        }
      }
      const float Edge = std::min(std::fabs(PX - (Centre - Half)), std::fabs(PX - (Centre + Half)));
      // The edge lines go into a mask rather than the image, so the glow and the bright core are
      // painted once over the whole track. Taking the max keeps the strongest value.
      Lights.At(X, Y) = std::max(Lights.At(X, Y), std::clamp(Line * 0.5f - Edge + 0.5f, 0.0f, 1.0f));
    }
  }
  ArtGlow(I, Lights, std::max(2, I.Width / 220), S.TrackLight, 1.4f * S.Brightness);
  // The line core is the track light mixed 55% toward white, painted over its own glow.
  ArtPaintMask(I, Lights, ArtMix(S.TrackLight, White, 0.55f), S.Brightness);
}

}  // namespace

void ArtPaintScene(TArtImage& Image, const TArtScene& Scene) {
  // Every pass projects around the image's middle column.
  const float CentreX = float(Image.Width) * 0.5f;
  // Order matters: stars lie under the Earth, the ground covers any part of the Earth below the
  // horizon, and the track and canyon come last.
  PaintSky(Image, Scene, CentreX);
  PaintStars(Image, Scene, CentreX);
  if (Scene.Earth) PaintEarth(Image, Scene);
  PaintGround(Image, Scene, CentreX);
  PaintCraters(Image, Scene, CentreX);
  if (Scene.Track) PaintTrack(Image, Scene, CentreX);
  if (Scene.Canyon) PaintCanyon(Image, Scene);
}

void ArtPaintRacer(TArtImage& I, float CX, float CY, float Scale, const TArtColor& Stripe) {
  // Turns alternating x, y offsets into image points around (CX, CY), scaled by Scale. The hull
  // spans −82 to 82, so it is 164 pixels wide at Scale 1.
  auto P = [&](std::initializer_list<float> Points) {
    TArtPolygon Polygon;
    bool IsX = true;
    for (float V : Points) {
      Polygon.Points.push_back(IsX ? CX + V * Scale : CY + V * Scale);
      IsX = !IsX;
    }
    return Polygon;
  };
  const float S = Scale;
  // Shadow on the ground and the hover light between ship and ground.
  const TArtMask Shadow = ArtShapeMask(ArtBoxAround(CX - 95 * S, CY + 30 * S, CX + 95 * S, CY + 52 * S),
                                       [&](float X, float Y) { return SdEllipse(X, Y, CX, CY + 41 * S, 88 * S, 9 * S); });
  // Parts are painted back to front: shadow, hover light, canopy, fin, hull, stripes, shade, pods
  // and lamps. Reordering them changes what overlaps.
  ArtGlow(I, Shadow, std::max(1, int(5 * S)), Ink, 0.8f, false);
  const TArtMask Hover = ArtShapeMask(ArtBoxAround(CX - 75 * S, CY + 24 * S, CX + 75 * S, CY + 40 * S),
                                      [&](float X, float Y) { return SdEllipse(X, Y, CX, CY + 32 * S, 66 * S, 5 * S); });
  ArtGlow(I, Hover, std::max(1, int(7 * S)), Cool, 1.1f);

  // Canopy behind the hull's top edge.
  ArtFill(I, ArtBoxAround(CX - 26 * S, CY - 42 * S, CX + 26 * S, CY - 14 * S),
          [&](float X, float Y) { return SdEllipse(X, Y, CX, CY - 25 * S, 24 * S, 14 * S); },
          [&](float, float Y) { return ArtMix(ArtHex(0xa6e6ff), ArtHex(0x16365c), (Y - (CY - 39 * S)) / (18 * S)); });
  // Tail fin.
  const TArtPolygon Fin = P({-3, -22, 3, -22, 1.5f, -50, -1.5f, -50});
  ArtFill(I, Fin.Box(), [&](float X, float Y) { return Fin.Distance(X, Y); },
          [&](float, float) { return ArtHex(0x9aa6bb); });
  // Hull.
  const TArtPolygon Hull = P({-82, 10, -64, -13, -30, -24, 30, -24, 64, -13, 82, 10, 58, 25, -58, 25});
  // The hull's gradient runs from its top at −24 to its bottom at 25, 49 units in all.
  ArtFill(I, Hull.Box(), [&](float X, float Y) { return Hull.Distance(X, Y); },
          [&](float, float Y) { return ArtMix(ArtHex(0xe3e9f3), ArtHex(0x4d5870), (Y - (CY - 24 * S)) / (49 * S)); });
  // Accent stripes: a centre band and two side flashes.
  const TArtPolygon Band = P({-9, -24, 9, -24, 5, 25, -5, 25});
  // The max of two distances is their intersection, so the band is clipped to the hull outline.
  ArtFill(I, Band.Box(), [&](float X, float Y) { return std::max(Band.Distance(X, Y), Hull.Distance(X, Y)); },
          [&](float, float) { return Stripe; });
  for (float Side : {-1.0f, 1.0f}) {
    const TArtPolygon Flash = P({Side * 24, -20, Side * 52, -13, Side * 60, -6, Side * 30, -12});
    ArtFill(I, Flash.Box(), [&](float X, float Y) { return Flash.Distance(X, Y); }, [&](float, float) { return Stripe; });
  }
  // Underside shade.
  ArtFill(I, Hull.Box(), [&](float X, float Y) { return std::max(Hull.Distance(X, Y), CY + 12 * S - Y); },
          [&](float, float) { return ArtWithAlpha(Ink, 0.55f); });
  // Engine pods with their nozzles.
  for (float Side : {-1.0f, 1.0f}) {
    // The pods sit at ±62 units, so their outer edges reach ±81, just past the hull.
    const float PX = CX + Side * 62 * S, PY = CY + 4 * S;
    ArtFill(I, ArtBoxAround(PX - 20 * S, PY - 15 * S, PX + 20 * S, PY + 15 * S),
            [&](float X, float Y) { return SdRoundBox(X, Y, PX - 19 * S, PY - 14 * S, PX + 19 * S, PY + 14 * S, 8 * S); },
            [&](float, float Y) { return ArtMix(ArtHex(0x56627a), ArtHex(0x1b2130), (Y - (PY - 14 * S)) / (28 * S)); });
    const TArtMask Nozzle = ArtShapeMask(ArtBoxAround(PX - 11 * S, PY - 11 * S, PX + 11 * S, PY + 11 * S),
                                         [&](float X, float Y) { return SdCircle(X, Y, PX, PY + 2 * S, 9 * S); });
    ArtPaintMask(I, Nozzle, [&](float X, float Y) {
      // A radial gradient runs from white at the nozzle centre to blue at its 9-unit rim.
      return ArtMix(ArtHex(0xffffff), ArtHex(0x3fb6ff), std::hypot(X - PX, Y - PY - 2 * S) / (9 * S));
    });
    ArtGlow(I, Nozzle, std::max(2, int(9 * S)), Cool, 1.3f);
  }
  // Tail lights.
  for (float Side : {-1.0f, 1.0f}) {
    // Lamps sit at ±40 units on the hull's middle line.
    const TArtMask Lamp = ArtShapeMask(ArtBoxAround(CX + Side * 40 * S - 8 * S, CY - 4 * S, CX + Side * 40 * S + 8 * S, CY + 4 * S),
                                       [&](float X, float Y) {
                                         return SdRoundBox(X, Y, CX + Side * 40 * S - 7 * S, CY - 2 * S,
                                                           CX + Side * 40 * S + 7 * S, CY + 2 * S, 2 * S);
                                       });
    ArtPaintMask(I, Lamp, ArtHex(0xff4a2a));
    ArtGlow(I, Lamp, std::max(1, int(4 * S)), ArtHex(0xff3b1a), 1.0f);
  }
}

void ArtShadowedText(TArtImage& Image, const TArtMask& Text, const TArtColor& Color, float ShadowStrength) {
  // The shadow must be painted first so the text lies over it.
  ArtGlow(Image, Text, 3, Ink, ShadowStrength, false);
  ArtPaintMask(Image, Text, Color);
}

void ArtPaintEmblem(TArtImage& I, float CX, float CY, float R) {
  // Orbit ring, lit orange, thicker at the bottom.
  const TArtBox Box = ArtBoxAround(CX - R, CY - R, CX + R, CY + R);
  // A band of half-width 0.07R around radius 0.9R, so its outer edge at 0.97R stays inside Box.
  auto Ring = [&](float X, float Y) { return std::fabs(SdCircle(X, Y, CX, CY, R * 0.9f)) - R * 0.07f; };
  const TArtMask RingMask = ArtShapeMask(Box, Ring);
  ArtGlow(I, RingMask, std::max(2, int(R * 0.1f)), Accent, 0.9f);
  ArtPaintMask(I, RingMask, [&](float, float Y) { return ArtMix(AccentHot, AccentDeep, (Y - (CY - R)) / (2 * R)); });
  // Crescent Moon.
  auto Crescent = [&](float X, float Y) {
    // The max with a negated distance subtracts the smaller offset circle from the larger one,
    // which leaves a crescent open to the upper right.
    return std::max(SdCircle(X, Y, CX - R * 0.08f, CY, R * 0.62f), -SdCircle(X, Y, CX + R * 0.2f, CY - R * 0.16f, R * 0.52f));
  };
  ArtFill(I, Box, Crescent, [&](float X, float Y) {
    // The diagonal gradient is brightest at the upper left and darkest at the lower right.
    return ArtMix(ArtHex(0xf4f7fc), ArtHex(0x8c97ad), ((X - CX) + (Y - CY)) / (2 * R) + 0.5f);
  });
  // The racer's chevron crossing the ring.
  TArtPolygon Chevron;
  // Four corners given as x, y pairs, from the lower left point out to the right side of the ring.
  Chevron.Points = {CX - R * 0.05f, CY + R * 0.32f, CX + R * 0.78f, CY - R * 0.55f, CX + R * 0.52f, CY + R * 0.02f,
                    CX + R * 0.98f, CY + R * 0.08f};
  const TArtMask ChevronMask = ArtShapeMask(Chevron.Box(), [&](float X, float Y) { return Chevron.Distance(X, Y); });
  ArtGlow(I, ChevronMask, std::max(2, int(R * 0.08f)), Accent, 1.0f);
  ArtPaintMask(I, ChevronMask, [&](float X, float) { return ArtMix(AccentHot, Accent, (X - CX) / R); });
}

TArtImage ArtPaintLogo(TArtFont& Font, int Width, int Height) {
  TArtImage Logo(Width, Height);
  const float H = float(Height);
  // The emblem's box starts 16 pixels from the left edge, with its centre a little above the
  // middle.
  const float EmblemR = H * 0.31f, EmblemX = EmblemR + 16.0f, EmblemY = H * 0.42f;
  // A soft dark backing so the logo reads over any background.
  TArtMask Backing = ArtShapeMask(Logo.Bounds(), [&](float X, float Y) {
    return SdRoundBox(X, Y, 10, H * 0.12f, float(Width) - 20, H * 0.86f, 60);
  });
  ArtGlow(Logo, Backing, 18, Ink, 0.45f, false);
  ArtPaintEmblem(Logo, EmblemX, EmblemY, EmblemR);

  const float TextX = EmblemX + EmblemR + 22.0f;
  TArtTextStyle Title;
  Title.PixelsPerEm = H * 0.30f;
  Title.Heavy = true;
  Title.LetterSpacing = H * 0.016f;
  // As large as fits beside the emblem.
  TArtBox Ink = Font.InkBox("TESSIVANE", Title);
  // Shrinks the title 1 pixel per em until its ink fits between TextX and 26 pixels from the right
  // edge, stopping at 8. A height of 300 starts at 90 pixels per em.
  while (float(Ink.X1 - Ink.X0) > float(Width) - TextX - 26.0f && Title.PixelsPerEm > 8.0f) {
    Title.PixelsPerEm -= 1.0f;
    Ink = Font.InkBox("TESSIVANE", Title);
  }
  // The title is offset by its ink box so that its ink starts at TextX and its ink bottom lands
  // 0.04 * H above EmblemY.
  const float TitleTop = EmblemY - H * 0.04f - float(Ink.Y1);
  const TArtMask Text = Font.Render("TESSIVANE", Title, TextX - float(Ink.X0), TitleTop);
  // The local Ink box hides the palette colour, so the palette's Ink is named in full here.
  ArtGlow(Logo, Text, 4, ArtPalette::Ink, 0.9f, false);
  ArtGlow(Logo, Text, 10, ArtPalette::Cool, 0.25f);
  const float T0 = float(Text.Area.Y0), T1 = float(Text.Area.Y1);
  ArtPaintMask(Logo, Text, [&](float, float Y) {
    // T spans the rendered mask. The top 55% fades from white to a pale tint, and the lower part
    // starts darker and lightens toward the bottom.
    const float T = (Y - T0) / (T1 - T0);
    return T < 0.55f ? ArtMix(ArtHex(0xffffff), ArtHex(0xdde6f5), T / 0.55f)
                     : ArtMix(ArtHex(0x9eadc9), ArtHex(0xc9d4e8), (T - 0.55f) / 0.45f);
  });

  // The underline streak, tapering to the right.
  const float LineY = EmblemY + H * 0.045f, LineX0 = TextX - 4, LineX1 = float(Width) - 24;
  TArtPolygon Streak;
  // The streak is 7 pixels thick at the left and tapers to 1.2 pixels at the right end.
  Streak.Points = {LineX0, LineY - 3.5f, LineX1, LineY - 1.0f, LineX1, LineY + 0.2f, LineX0 + 10, LineY + 3.5f};
  const TArtMask StreakMask = ArtShapeMask(Streak.Box(), [&](float X, float Y) { return Streak.Distance(X, Y); });
  ArtGlow(Logo, StreakMask, 6, ArtPalette::Accent, 1.2f);
  ArtPaintMask(Logo, StreakMask, [&](float X, float) {
    return ArtMix(ArtPalette::AccentHot, ArtWithAlpha(ArtPalette::Accent, 0.6f), (X - LineX0) / (LineX1 - LineX0));
  });

  TArtTextStyle Sub;
  Sub.PixelsPerEm = H * 0.08f;
  Sub.Heavy = true;
  Sub.LetterSpacing = H * 0.026f;
  // The subtitle sits 0.1 * H below the underline and 2 pixels right of the title.
  const TArtMask SubText = Font.RenderLeft("LUNAR HOVER RACING", Sub, TextX + 2, LineY + H * 0.1f);
  ArtShadowedText(Logo, SubText, ArtPalette::AccentHot, 0.8f);
  return Logo;
}
