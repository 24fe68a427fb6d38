// Build-time content tool: paints every image the menu pages read (shared
// door halves, letterbox bars, loading circle and cursor; the start splash;
// the main menu's panels and logo; the level pictures and lock; the option
// rows; the on-screen keyboard) and writes them as PNG files.
//
//   menuart FONT_FILE ASSETS_FOLDER [IMAGE_NAME...]
//
// Without names it writes every image; with names only those (the build runs
// the tool in a few groups at once). Text is set in the game font through the
// project's TrueType engine. The images are sized and laid out to the numbers
// the pages draw and hit-test with (game/screens/ScreenMenuLayout.h and the
// keyboard layout), so artwork and input agree.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "game/screens/ComponentKeyboardLayout.h"
#include "game/screens/ScreenMenuLayout.h"
#include "tools/MenuArtScene.h"

namespace {

using namespace ArtPalette;
namespace L = MenuLayout;

// Canvas size comes from the shared menu layout, so full-screen images match the size the pages
// draw and hit-test in.
constexpr int CanvasW = L::CanvasWidth, CanvasH = L::CanvasHeight;
// Sizes of the panels the main menu places by their own width and height.
constexpr int MainButtonsW = 440, MainButtonsH = 118;
// The menu-lines panel is bottom-aligned on the canvas; MainMenuLines uses its height to turn
// layout rows from canvas Y into image Y.
constexpr int MainLinesW = 937, MainLinesH = 314;
constexpr int LogoW = 760, LogoH = 300;
// Outer size of the main menu's monitor, bezel included; the picture window is inset from these
// edges in MainMenuScreen.
constexpr int ScreenW = 520, ScreenH = 400;
constexpr int LockSize = 136;
// Option boxes come in two widths, 200 and 560; every option row image, text lines included, is
// RowH pixels tall.
constexpr int OptionW = 200, LongOptionW = 560, RowH = 52;
// A text line is exactly as wide as the layout's row span, so its slanted right end lines up with
// where the rows are hit-tested.
constexpr int LineW = int(L::RowsRight - L::RowsLeft);
// The keyboard backdrop is 656 wide and full canvas height; its rounded panel starts
// KeyboardPanelTop pixels down.
constexpr int KeyboardW = 656;
constexpr int KeyboardPanelTop = 150;

// Builds a polygon from a flat list of alternating x, y values; every shape below lists its
// corners this way.
TArtPolygon Polygon(std::initializer_list<float> Points) {
  TArtPolygon P;
  P.Points = Points;
  return P;
}

// ---------------------------------------------------------------------------
// Shared pieces

void PaintBottomButtons(TArtImage& I, float OX, float OY) {
  // The panel's origin is the canvas point (1280 - 440, 720 - 118) on a page
  // with its buttons fully shown; the hit band starts 64 below it.
  const float Top = OY + float(L::ButtonsTop) - float(CanvasH - MainButtonsH);
  // The hit band's height is taken from the layout, so the painted buttons are exactly as tall as
  // the clickable area.
  const float Bottom = Top + float(L::ButtonsBottom - L::ButtonsTop);
  // Each button's bottom corners are shifted left by this amount, giving the parallelogram lean
  // the hit-test uses.
  const float Lean = float(L::ButtonsLean);
  // Shifts layout X, which is in canvas space, into the image. For MainMenuButtons (OX 0) X0 is
  // -(CanvasW - 440), so a layout X of CanvasW - 440 lands at image X 0. For GenericButtons (OX
  // CanvasW - 440) X0 is 0, and the buttons are painted at their canvas positions.
  const float X0 = OX - float(CanvasW - MainButtonsW);
  auto Button = [&](double Left, double Right) {
    // Corners are pulled in 1.5 pixels at the sides and 1 at the top so neighbouring buttons keep
    // a visible gap. The bottom pair is moved left by Lean, matching the slanted hit area.
    return Polygon({X0 + float(Left) + 1.5f, Top + 1.0f, X0 + float(Right) - 1.5f, Top + 1.0f,
                    X0 + float(Right) - Lean - 1.5f, Bottom, X0 + float(Left) - Lean + 1.5f, Bottom});
  };
  // The rail above the buttons.
  const TArtPolygon Rail = Polygon({X0 + float(L::BackLeft) + 20, Top - 16, OX + 460, Top - 16, OX + 460, Top - 10,
                                    X0 + float(L::BackLeft) + 14, Top - 10});
  // The rail is turned into a mask once so the same shape can take both the glow and the gradient
  // fill.
  const TArtMask RailMask = ArtShapeMask(Rail.Box(), [&](float X, float Y) { return Rail.Distance(X, Y); });
  ArtGlow(I, RailMask, 5, Accent, 0.9f);
  ArtPaintMask(I, RailMask, [&](float X, float) {
    // The colour ramps from a faint accent at BackLeft to AccentHot 250 pixels to its right.
    return ArtMix(ArtWithAlpha(Accent, 0.3f), AccentHot, (X - (X0 + float(L::BackLeft))) / 250.0f);
  });
  // Back plate behind both buttons.
  const TArtPolygon Plate = Polygon({X0 + float(L::BackLeft) - 8, Top - 6, OX + 460, Top - 6, OX + 460, Bottom + 4,
                                     X0 + float(L::BackLeft) - Lean - 14, Bottom + 4});
  // The plate's alpha rises from 0.25 to 0.70 between X0 + 850 and X0 + 1050 and is clamped
  // outside that span, so the plate is darkest towards its right end.
  ArtFill(I, Plate.Box(), [&](float X, float Y) { return Plate.Distance(X, Y); },
          [&](float X, float) { return ArtWithAlpha(ArtHex(0x050911), 0.25f + 0.45f * std::clamp((X - X0 - 850) / 200, 0.0f, 1.0f)); });
  // The same panel and tick are painted for both buttons, each from its own left and right layout
  // edges.
  for (const TArtPolygon& B : {Button(L::BackLeft, L::BackRight), Button(L::ExitLeft, L::ExitRight)}) {
    ArtGlassPanel(I, B.Box(), [&](float X, float Y) { return B.Distance(X, Y); }, 0.92f, ArtHex(0x26385a),
                  ArtHex(0x0d1628));
    // An accent tick along the button's leaning left edge.
    const float BX = B.Points[0];
    // The tick leans by 72% of the button's lean and stops 7 pixels short of the bottom, so it
    // stays inside the slanted button face.
    const TArtPolygon Tick = Polygon({BX + 8, Top + 8, BX + 13, Top + 8, BX + 13 - Lean * 0.72f, Bottom - 7,
                                      BX + 8 - Lean * 0.72f, Bottom - 7});
    const TArtMask TickMask = ArtShapeMask(Tick.Box(), [&](float X, float Y) { return Tick.Distance(X, Y); });
    ArtGlow(I, TickMask, 3, Accent, 0.8f);
    ArtPaintMask(I, TickMask, AccentHot);
  }
}

// A dark page background: the lunar scene dimmed, with a title plate at the
// place every page writes its title and a small logo in the corner.
void PaintPageBackground(TArtImage& I, TArtFont& Font, const TArtScene& Scene) {
  // An opaque black base first, so the scene and the translucent darkening layers after it end up
  // fully opaque.
  ArtPaint(I, I.Bounds(), [](float, float) { return ArtHex(0x000000); });
  ArtPaintScene(I, Scene);
  // Darken towards the left, where the page's content sits.
  ArtPaint(I, I.Bounds(), [&](float X, float Y) {
    const float Left = 1.0f - std::clamp(X / float(I.Width), 0.0f, 1.0f);
    // Alpha is 0.25 + 0.35 * Left² + 0.15 * (1 - Y / Height). Top left corner: 0.25 + 0.35 + 0.15
    // = 0.75. Bottom right corner: 0.25. The left side and the top are darkest.
    return ArtWithAlpha(ArtHex(0x02040a), 0.25f + 0.35f * Left * Left + 0.15f * (1 - Y / float(I.Height)));
  });
  // Title plate: a leaning bar from behind the title to the right edge.
  const float TY = float(L::TitleY), TX = float(L::TitleX);
  // The plate runs from 34 left of the title to X 1290 and is 58 tall. Its bottom-left corner sits
  // a further 58 left, which makes it lean.
  const TArtPolygon Plate = Polygon({TX - 34, TY - 14, 1290, TY - 14, 1290, TY + 44, TX - 34 - 58, TY + 44});
  ArtGlassPanel(I, Plate.Box(), [&](float X, float Y) { return Plate.Distance(X, Y); }, 0.8f);
  // A 4-pixel accent strip along the plate's bottom edge (TY + 40 to TY + 44). Its top-left corner
  // starts 4 pixels right of the bottom one, following the lean.
  const TArtPolygon Accent1 = Polygon({TX - 30, TY + 40, 1290, TY + 40, 1290, TY + 44, TX - 34, TY + 44});
  const TArtMask AccentMask = ArtShapeMask(Accent1.Box(), [&](float X, float Y) { return Accent1.Distance(X, Y); });
  ArtGlow(I, AccentMask, 6, Accent, 1.0f);
  ArtPaintMask(I, AccentMask, AccentHot);
  // Small logo in the upper left.
  ArtPaintEmblem(I, 62, 64, 34);
  TArtTextStyle Brand;
  Brand.PixelsPerEm = 30;
  Brand.Heavy = true;
  Brand.LetterSpacing = 2.5f;
  // The brand name goes right of the emblem at (62, 64); the tag line below it uses the accent
  // colour.
  ArtShadowedText(I, Font.RenderLeft("TESSIVANE", Brand, 110, 58), ArtHex(0xe8eef8));
  TArtTextStyle Tag;
  Tag.PixelsPerEm = 12;
  Tag.Heavy = true;
  Tag.LetterSpacing = 3.2f;
  ArtShadowedText(I, Font.RenderLeft("LUNAR HOVER RACING", Tag, 112, 86), Accent);
}

// Scene settings for every generic page. Each call builds the same values, so the background comes
// out the same on each run.
TArtScene PageScene() {
  TArtScene S;
  S.Seed = 17;
  S.HorizonY = 590;
  S.HorizonCurve = 0.00005f;
  S.Brightness = 0.62f;
  S.EarthX = 0.86f;
  S.EarthY = 0.47f;
  S.EarthRadius = 58;
  S.GlowX = 0.78f;
  S.TrackBend = 1.4f;
  S.TrackPhase = 0.6f;
  S.TrackOffset = 6.0f;
  return S;
}

// ---------------------------------------------------------------------------
// Shared sprites of the game object

TArtImage Letterbox(int W, int H) {
  TArtImage I(W, H);
  ArtPaint(I, I.Bounds(), [&](float X, float Y) {
    // Noise sampled at a ninth of the pixel scale gives a soft texture instead of grain; it only
    // moves the colour between two near-black tones.
    const float N = ArtFbm(X / 9.0f, Y / 9.0f, 5, 3);
    return ArtMix(ArtHex(0x020307), ArtHex(0x070b16), N * 0.8f);
  });
  return I;
}

// An 8×8 single-colour tile. Only its colour matters to the pages that use black and white.
TArtImage Flat(const TArtColor& C) {
  TArtImage I(8, 8);
  ArtPaint(I, I.Bounds(), [&](float, float) { return C; });
  return I;
}

// Both doors closed, as the loading gate shows them; each half is cut from it.
TArtImage DoorsClosed() {
  // Painted at full canvas size. Both halves are cut from this same image, so the seam and the
  // emblem meet exactly.
  TArtImage I(CanvasW, CanvasH);
  const float Mid = float(CanvasW) * 0.5f;
  ArtPaint(I, I.Bounds(), [&](float X, float Y) {
    const float Side = X < Mid ? X / Mid : (float(CanvasW) - X) / Mid;  // 0 outer edge .. 1 seam
    const float Brushed = ArtNoise(X / 90.0f, Y * 1.7f, 71) * 0.06f;
    // The mix factor runs from 0.35 at the outer edge to 0.85 at the seam, plus a little noise to
    // give a brushed look.
    TArtColor C = ArtMix(ArtHex(0x0c121e), ArtHex(0x1a2436), 0.35f + 0.5f * Side * Side + Brushed);
    // Horizontal plates with grooves.
    const float Groove = std::fmod(Y, 120.0f);
    if (Groove < 2.0f) C = ArtScale(C, 0.45f);
    else if (Groove < 3.5f) C = ArtMix(C, ArtHex(0x43506a), 0.6f);
    // A vertical falloff: 0.85 brightness at the top and bottom edges, 1.0 across the middle row.
    C = ArtScale(C, 0.85f + 0.15f * (1 - std::fabs(Y / float(CanvasH) - 0.5f) * 2));
    // Forced opaque, so the door fully hides whatever lies behind it.
    C.A = 1.0f;
    return C;
  });
  // Diagonal hazard bands near the outer edges.
  for (int Side = 0; Side < 2; ++Side) {
    // One 40-pixel band per side: X 30 to 70 on the left and CanvasW - 70 to CanvasW - 30 on the
    // right.
    const float X0 = Side == 0 ? 30.0f : float(CanvasW) - 70.0f;
    // The box reaches 5 pixels past the top and bottom, so no band end falls inside the image.
    ArtFill(I, ArtBoxAround(X0, 0, X0 + 40, float(CanvasH)),
            [&](float X, float Y) { return SdRoundBox(X, Y, X0, -5, X0 + 40, float(CanvasH) + 5, 0); },
            [&](float X, float Y) {
              // X + Y is constant along each diagonal, so stripes run at 45°, 23 pixels on and 23
              // off. The 4000 offset keeps fmod's argument positive.
              const bool Stripe = std::fmod(X + Y + 4000.0f, 46.0f) < 23.0f;
              return Stripe ? ArtHex(0x2b2217) : ArtHex(0x111722);
            });
  }
  // Rivets along the plates.
  for (int Row = 0; Row < 6; ++Row)
    for (int Col = 0; Col < 2; ++Col)
      for (int Side = 0; Side < 2; ++Side) {
        // Two columns per door, 100 and 480 pixels in from the outer edge, mirrored on the right
        // door.
        const float X = Side == 0 ? 100.0f + float(Col) * 380.0f : float(CanvasW) - 100.0f - float(Col) * 380.0f;
        // Y = 60 + 120 * Row puts each rivet in the middle of its plate, halfway between grooves;
        // six rows give 24 rivets.
        const float Y = 60.0f + float(Row) * 120.0f;
        // The mix factor runs diagonally across the rivet, from about 0 at its upper-left rim to 1
        // at its lower-right, shading it like a dome.
        ArtFill(I, ArtBoxAround(X - 5, Y - 5, X + 5, Y + 5), [&](float PX, float PY) { return SdCircle(PX, PY, X, Y, 3.5f); },
                [&](float PX, float PY) { return ArtMix(ArtHex(0x7d8aa3), ArtHex(0x161c28), ((PX - X) + (PY - Y)) / 7 + 0.5f); });
      }
  // The lit strips along both inner edges and the seam.
  for (float StripX : {Mid - 34.0f, Mid + 28.0f}) {
    const TArtMask Strip = ArtShapeMask(ArtBoxAround(StripX, 0, StripX + 6, float(CanvasH)), [&](float X, float Y) {
      return SdRoundBox(X, Y, StripX, -4, StripX + 6, float(CanvasH) + 4, 0);
    });
    ArtGlow(I, Strip, 12, Accent, 1.3f);
    ArtPaintMask(I, Strip, AccentHot);
  }
  // A 3-pixel near-black line at the exact centre: where the two halves part.
  ArtFill(I, ArtBoxAround(Mid - 2, 0, Mid + 2, float(CanvasH)),
          [&](float X, float Y) { return SdRoundBox(X, Y, Mid - 1.5f, -4, Mid + 1.5f, float(CanvasH) + 4, 0); },
          [](float, float) { return ArtHex(0x020307); });
  // The emblem over the seam, on a dark disc.
  const float CY = float(CanvasH) * 0.5f;
  // A dark disc of radius 112, shaded from its centre out to its rim, as the emblem's backing.
  ArtFill(I, ArtBoxAround(Mid - 120, CY - 120, Mid + 120, CY + 120),
          [&](float X, float Y) { return SdCircle(X, Y, Mid, CY, 112); },
          [&](float X, float Y) { return ArtMix(ArtHex(0x222c40), ArtHex(0x080c15), std::hypot(X - Mid, Y - CY) / 112); });
  // |distance| - 2 turns the disc's edge into a 4-pixel ring, shaded from top to bottom.
  ArtFill(I, ArtBoxAround(Mid - 120, CY - 120, Mid + 120, CY + 120),
          [&](float X, float Y) { return std::fabs(SdCircle(X, Y, Mid, CY, 112)) - 2.0f; },
          [&](float, float Y) { return ArtMix(ArtHex(0x9fb3d6), ArtHex(0x2b3650), (Y - CY + 112) / 224); });
  ArtPaintEmblem(I, Mid, CY, 82);
  return I;
}

// Drawing the source at -X0 puts its column X0 at the new image's column 0, and the width crops
// the rest. For the right door, X0 = CanvasW / 2.
TArtImage Half(const TArtImage& Source, int X0, int Width) {
  TArtImage I(Width, Source.Height);
  I.Draw(Source, -X0, 0);
  return I;
}

// A comet-like arc in white (the gate tints it orange); the head leads
// counter-clockwise, the way the gate turns it.
TArtImage LoadingCircle() {
  // Ring radius 17.5 with a 3-pixel half-width covers radii 14.5 to 20.5 from the centre at 24,
  // inside the 48-pixel image.
  TArtImage I(48, 48);
  const float C = 24.0f, R = 17.5f;
  const float Pi = 3.14159265f;
  ArtFill(I, I.Bounds(), [&](float X, float Y) { return std::fabs(SdCircle(X, Y, C, C, R)) - 3.0f; },
          [&](float X, float Y) {
            // Angle measured clockwise on screen from the head at the top.
            float A = std::atan2(Y - C, X - C) + Pi * 0.5f;
            // Keeps A in 0 to 2π, so the fade has no jump except at the head.
            if (A < 0) A += 2 * Pi;
            // Tail is 1 at the head and falls clockwise. Alpha = 0.08 + 0.92 * Tail²: 0.60 at the
            // right, 0.31 at the bottom, and near 0.08 just counter-clockwise of the head.
            const float Tail = 1.0f - A / (2 * Pi);
            return ArtWithAlpha(White, 0.08f + 0.92f * Tail * Tail);
          });
  // The head is a solid disc of radius 4.2 on the ring's top point, 0.6 right of centre.
  ArtFill(I, I.Bounds(), [&](float X, float Y) { return SdCircle(X, Y, C + 0.6f, C - R, 4.2f); },
          [](float, float) { return White; });
  return I;
}

TArtImage MouseCursor() {
  TArtImage I(32, 32);
  // A seven-corner arrow whose tip sits at (2.5, 2.5), near the image's top-left corner.
  const TArtPolygon Arrow = Polygon({2.5f, 2.5f, 2.5f, 24.5f, 8.0f, 19.5f, 12.0f, 28.5f, 16.0f, 26.5f, 12.2f, 18.0f,
                                     19.5f, 18.0f});
  // The arrow grown by 1.6 pixels forms the dark outline; the fill painted after covers all but
  // that border.
  const TArtMask Outline = ArtShapeMask(I.Bounds(), [&](float X, float Y) { return Arrow.Distance(X, Y) - 1.6f; });
  ArtGlow(I, Outline, 2, Accent, 0.8f);
  ArtPaintMask(I, Outline, Ink);
  // A white-to-grey fill from top to bottom, over the arrow's 28-pixel height.
  ArtFill(I, I.Bounds(), [&](float X, float Y) { return Arrow.Distance(X, Y); },
          [](float, float Y) { return ArtMix(White, ArtHex(0xc9d5ea), Y / 28.0f); });
  return I;
}

// ---------------------------------------------------------------------------
// Start splash

TArtImage SplashFramework(TArtFont& Font) {
  TArtImage I(CanvasW, CanvasH);
  ArtPaint(I, I.Bounds(), [](float X, float Y) {
    // An elliptical distance from (640, 330), scaled so the glow is wider than tall; colour
    // darkens as D * 1.6 grows.
    const float D = std::hypot((X - 640) / 900, (Y - 330) / 600);
    return ArtMix(ArtHex(0x0b1528), ArtHex(0x010206), D * 1.6f);
  });
  // An isometric block of three lit faces.
  const float CX = 640, CY = 290, S = 92;
  // H = S / 2 and V = S·cos 30°, the offsets of an isometric hexagon: top and bottom corners at CY
  // ∓ S, side corners at CX ± V.
  const float H = S * 0.5f, V = S * 0.866f;
  const TArtPolygon TopFace = Polygon({CX, CY - S, CX + V, CY - H, CX, CY, CX - V, CY - H});
  const TArtPolygon LeftFace = Polygon({CX - V, CY - H, CX, CY, CX, CY + S, CX - V, CY + H});
  const TArtPolygon RightFace = Polygon({CX, CY, CX + V, CY - H, CX + V, CY + H, CX, CY + S});
  const TArtMask Block = ArtShapeMask(ArtBoxAround(CX - V, CY - S, CX + V, CY + S), [&](float X, float Y) {
    // The minimum of the three face distances is the distance to their union, so the glow follows
    // the whole block.
    return std::min({TopFace.Distance(X, Y), LeftFace.Distance(X, Y), RightFace.Distance(X, Y)});
  });
  ArtGlow(I, Block, 28, Accent, 0.7f);
  // Adding 2 to each face's distance shrinks it by 2 pixels, leaving dark seams between the faces
  // where the glow shows through.
  ArtFill(I, TopFace.Box(), [&](float X, float Y) { return TopFace.Distance(X, Y) + 2; },
          [&](float, float Y) { return ArtMix(AccentHot, Accent, (Y - (CY - S)) / S); });
  ArtFill(I, LeftFace.Box(), [&](float X, float Y) { return LeftFace.Distance(X, Y) + 2; },
          [&](float, float Y) { return ArtMix(ArtHex(0xd6dded), ArtHex(0x6e7a93), (Y - CY + H) / (S * 1.5f)); });
  ArtFill(I, RightFace.Box(), [&](float X, float Y) { return RightFace.Distance(X, Y) + 2; },
          [&](float, float Y) { return ArtMix(ArtHex(0x4a5670), ArtHex(0x1a2133), (Y - CY + H) / (S * 1.5f)); });
  TArtTextStyle Title;
  Title.PixelsPerEm = 54;
  Title.Heavy = true;
  Title.LetterSpacing = 16;
  // Title, subtitle and the small line are all centred on X 640, at Y 470, 522 and 566.
  ArtShadowedText(I, Font.RenderCentred("BRIX", Title, 640, 470), White);
  TArtTextStyle Sub;
  Sub.PixelsPerEm = 20;
  Sub.Heavy = true;
  Sub.LetterSpacing = 7;
  ArtShadowedText(I, Font.RenderCentred("GAME FRAMEWORK", Sub, 640, 522), Accent);
  TArtTextStyle Small;
  Small.PixelsPerEm = 17;
  Small.LetterSpacing = 1.5f;
  ArtShadowedText(I, Font.RenderCentred("3D engine  \xc2\xb7  rigid-body physics  \xc2\xb7  software audio mixer", Small, 640, 566),
                  Muted);
  return I;
}

TArtImage SplashKeyArt(TArtFont& Font) {
  TArtImage I(CanvasW, CanvasH);
  TArtScene S;
  S.Seed = 5;
  S.HorizonY = 470;
  S.HorizonCurve = 0.00007f;
  S.EarthX = 0.73f;
  S.EarthY = 0.5f;
  S.EarthRadius = 150;
  S.GlowX = 0.3f;
  S.TrackBend = 1.2f;
  S.TrackPhase = 0.4f;
  S.TrackOffset = -1.0f;
  S.StarDensity = 1.4f;
  ArtPaintScene(I, S);
  ArtPaintRacer(I, 640, 600, 1.25f, Accent);
  // The same logo painter as mainmenu_logobig, centred horizontally 20 pixels from the top.
  const TArtImage Logo = ArtPaintLogo(Font, LogoW, LogoH);
  I.Draw(Logo, (CanvasW - LogoW) / 2, 20);
  return I;
}

// A key cap with its legend, for the controls splash.
void KeyCap(TArtImage& I, TArtFont& Font, float X, float Y, float W, const std::string& Legend) {
  // Every cap is 54 tall with corner radius 9; only its width varies per key.
  const float H = 54;
  ArtGlassPanel(I, ArtBoxAround(X, Y, X + W, Y + H), [&](float PX, float PY) { return SdRoundBox(PX, PY, X, Y, X + W, Y + H, 9); },
                0.95f, ArtHex(0x2b3d60), ArtHex(0x111a2c));
  TArtTextStyle Style;
  Style.PixelsPerEm = 22;
  Style.Heavy = true;
  // The legend is centred in the cap, drawn without shadow over the glass.
  ArtPaintMask(I, Font.RenderCentred(Legend, Style, X + W * 0.5f, Y + H * 0.5f), White);
}

TArtImage SplashControls(TArtFont& Font) {
  TArtImage I(CanvasW, CanvasH);
  ArtPaint(I, I.Bounds(), [](float X, float Y) {
    // A radial fade from the centre (640, 360) to near black at the edges.
    TArtColor C = ArtMix(ArtHex(0x08101f), ArtHex(0x010204), std::hypot((X - 640) / 800, (Y - 360) / 500));
    // A faint grid, as on a pilot's display.
    const float GX = std::fmod(X, 40.0f), GY = std::fmod(Y, 40.0f);
    if (GX < 1.0f || GY < 1.0f) C = ArtMix(C, ArtHex(0x1c2a48), 0.5f);
    return C;
  });
  TArtTextStyle Title;
  Title.PixelsPerEm = 30;
  Title.Heavy = true;
  Title.LetterSpacing = 9;
  ArtShadowedText(I, Font.RenderCentred("HOW TO RACE", Title, 640, 120), White);
  // A 240-pixel underline whose alpha falls from 1 at X 640 to 0 at 520 and 760.
  ArtFill(I, ArtBoxAround(520, 150, 760, 156), [](float X, float Y) { return SdRoundBox(X, Y, 520, 151, 760, 155, 2); },
          [](float X, float) { return ArtWithAlpha(Accent, 1.0f - std::fabs(X - 640) / 120); });
  struct TRow {
    std::vector<std::pair<float, std::string>> Keys;
    const char* Text;
  };
  // When the font lacks the arrow glyph, a short ASCII word is used, so the legend never renders
  // as missing glyphs.
  const std::string Up = Font.HasGlyph(0x2191) ? "\xe2\x86\x91" : "Up";
  const std::string Down = Font.HasGlyph(0x2193) ? "\xe2\x86\x93" : "Dn";
  const std::string Left = Font.HasGlyph(0x2190) ? "\xe2\x86\x90" : "Lt";
  const std::string Right = Font.HasGlyph(0x2192) ? "\xe2\x86\x92" : "Rt";
  // Each row lists its keys as (cap width, legend) pairs, then the text written to their right.
  const TRow Rows[] = {
      {{{54, Up}, {54, Down}, {54, "W"}, {54, "S"}}, "Thrust and reverse"},
      {{{54, Left}, {54, Right}, {54, "A"}, {54, "D"}}, "Steer"},
      {{{150, "Space"}}, "Boost"},
      {{{96, "Home"}, {96, "End"}}, "Air brakes"},
      {{{96, "Esc"}}, "Back to the menu"},
  };
  // Rows start at Y 200 and step 78, which leaves 24 pixels between 54-tall caps.
  float Y = 200;
  for (const TRow& Row : Rows) {
    // Keys are right-aligned to X 610, walked last to first. First row: S at 556–610, W at
    // 490–544, Down at 424–478, Up at 358–412, with 12-pixel gaps.
    float X = 610;
    for (auto It = Row.Keys.rbegin(); It != Row.Keys.rend(); ++It) {
      X -= It->first;
      KeyCap(I, Font, X, Y, It->first, It->second);
      X -= 12;
    }
    TArtTextStyle Text;
    Text.PixelsPerEm = 26;
    // Each description starts at X 660, 50 right of the key block, at the caps' mid-height (Y +
    // 27).
    ArtShadowedText(I, Font.RenderLeft(Row.Text, Text, 660, Y + 27), ArtHex(0xdfe6f3));
    Y += 78;
  }
  TArtTextStyle Note;
  Note.PixelsPerEm = 19;
  Note.LetterSpacing = 1;
  ArtShadowedText(I, Font.RenderCentred("Game pads and joysticks work in the menus and on the track", Note, 640, 636),
                  Muted);
  return I;
}

// ---------------------------------------------------------------------------
// Main menu

TArtImage MainMenuBackground() {
  // The main menu background is the plain scene; the panels and logo are separate images drawn
  // over it.
  TArtImage I(CanvasW, CanvasH);
  TArtScene S;
  S.Seed = 9;
  S.HorizonY = 520;
  S.HorizonCurve = 0.00006f;
  S.EarthX = 0.82f;
  S.EarthY = 0.66f;
  S.EarthRadius = 84;
  S.GlowX = 0.62f;
  S.TrackBend = 1.6f;
  S.TrackPhase = 1.2f;
  S.TrackOffset = 4.0f;
  ArtPaintScene(I, S);
  return I;
}

TArtImage MainMenuLines(TArtFont& Font) {
  TArtImage I(MainLinesW, MainLinesH);
  // The panel's place on the canvas when fully shown.
  const float OY = float(CanvasH - MainLinesH);
  // Gives the slanted right edge's X at image row Y by converting to canvas Y first. This is the
  // same line the entries are hit-tested against.
  auto EdgeAt = [&](float Y) { return float(L::EntriesEdgeX - (Y + OY - L::EntriesEdgeY) * L::EntriesSlope); };
  const float H = float(MainLinesH);
  // The plate starts 6 pixels down and ends 4 past the image bottom, so no bottom edge is drawn;
  // its right side follows EdgeAt.
  const TArtPolygon Plate = Polygon({0, 6, EdgeAt(6), 6, EdgeAt(H + 4), H + 4, 0, H + 4});
  ArtGlassPanel(I, Plate.Box(), [&](float X, float Y) { return Plate.Distance(X, Y); }, 0.7f, ArtHex(0x101a2e),
                ArtHex(0x050911));
  // The accent along the top edge.
  const TArtPolygon TopLine = Polygon({0, 6, EdgeAt(6), 6, EdgeAt(10), 10, 0, 10});
  const TArtMask TopMask = ArtShapeMask(TopLine.Box(), [&](float X, float Y) { return TopLine.Distance(X, Y); });
  ArtGlow(I, TopMask, 6, Accent, 0.9f);
  ArtPaintMask(I, TopMask, [&](float X, float) { return ArtMix(AccentHot, ArtWithAlpha(Accent, 0.5f), X / 900); });
  TArtTextStyle Label;
  Label.PixelsPerEm = 12;
  Label.Heavy = true;
  Label.LetterSpacing = 4;
  ArtPaintMask(I, Font.RenderLeft("MAIN MENU", Label, 16, 21), ArtWithAlpha(Muted, 0.9f));

  for (int Entry = 0; Entry < 4; ++Entry) {
    // Entry bands come from the layout in canvas Y and are shifted into image space by OY.
    const float Top = float(L::EntryTop[Entry]) - OY, Bottom = float(L::EntryBottom[Entry]) - OY;
    // The strip stops 2 pixels short of the slanted edge at each of its rows, so the lit edge
    // drawn last stays visible.
    const TArtPolygon Strip = Polygon({0, Top, EdgeAt(Top) - 2, Top, EdgeAt(Bottom) - 2, Bottom, 0, Bottom});
    ArtFill(I, Strip.Box(), [&](float X, float Y) { return Strip.Distance(X, Y); }, [&](float X, float Y) {
      TArtColor C = ArtMix(ArtHex(0x22355a), ArtHex(0x0d1527), (Y - Top) / (Bottom - Top));
      // Alpha is 0.95 at X 0 and falls by 0.45 per 900 pixels, so strips fade towards the slant.
      C.A = 0.95f - 0.45f * X / 900;
      return C;
    });
    // The max of both distances is their intersection: a 1.2-pixel line at Top + 1, clipped to the
    // strip.
    ArtFill(I, Strip.Box(), [&](float X, float Y) { return std::max(Strip.Distance(X, Y), std::fabs(Y - Top - 1.0f) - 0.6f); },
            [&](float X, float) { return ArtWithAlpha(PanelEdge, 0.55f - 0.4f * X / 900); });
    // The number box, lit orange, its right side leaning with the panel.
    const float NumberLeft = float(L::EntryNumberX) - 34, NumberRight = float(L::EntryNumberX) + 34;
    // 30% of the panel's slant over the strip's height; only the top-right corner is pushed out by
    // it.
    const float Lean = (Bottom - Top) * float(L::EntriesSlope) * 0.3f;
    const TArtPolygon Number = Polygon({NumberLeft, Top + 4, NumberRight + Lean, Top + 4, NumberRight, Bottom - 4,
                                        NumberLeft, Bottom - 4});
    const TArtMask NumberMask = ArtShapeMask(Number.Box(), [&](float X, float Y) { return Number.Distance(X, Y); });
    ArtGlow(I, NumberMask, 5, Accent, 0.7f);
    ArtPaintMask(I, NumberMask, [&](float, float Y) { return ArtMix(AccentHot, Accent, (Y - Top) / (Bottom - Top)); });
    // Chevrons at the strip's far end.
    for (int K = 0; K < 3; ++K) {
      // Three chevrons 14 pixels apart, starting 60 left of the edge at the strip's mid-height.
      const float CX = EdgeAt((Top + Bottom) * 0.5f) - 60 + float(K) * 14, CY = (Top + Bottom) * 0.5f;
      const TArtPolygon Chevron = Polygon({CX, CY - 10, CX + 5, CY - 10, CX + 12, CY, CX + 5, CY + 10, CX, CY + 10, CX + 7, CY});
      ArtFill(I, Chevron.Box(), [&](float X, float Y) { return Chevron.Distance(X, Y); },
              [&](float, float) { return ArtWithAlpha(Accent, 0.35f + 0.2f * float(K)); });
    }
  }
  // The lit slanted edge.
  ArtFill(I, Plate.Box(), [&](float X, float Y) { return SdSegment(X, Y, EdgeAt(6), 6, EdgeAt(H + 4), H + 4, 1.2f); },
          [&](float, float Y) { return ArtWithAlpha(ArtMix(AccentHot, PanelEdge, Y / H), 0.9f); });
  return I;
}

TArtImage MainMenuButtons() {
  TArtImage I(MainButtonsW, MainButtonsH);
  // Origin (0, 0) makes PaintBottomButtons shift the canvas-space layout into this 440×118 panel.
  PaintBottomButtons(I, 0, 0);
  return I;
}

TArtImage MainMenuScreen(TArtFont& Font) {
  TArtImage I(ScreenW, ScreenH);
  // Bezel edges, inset 18 to 22 pixels from the image sides.
  const float X0 = 22, Y0 = 18, X1 = float(ScreenW) - 18, Y1 = float(ScreenH) - 20;
  // Bezel.
  const TArtMask Frame = ArtShapeMask(I.Bounds(), [&](float X, float Y) { return SdRoundBox(X, Y, X0, Y0, X1, Y1, 18); });
  ArtGlow(I, Frame, 10, Ink, 0.8f, false);
  ArtPaintMask(I, Frame, [&](float X, float Y) {
    return ArtMix(ArtHex(0x2f3a52), ArtHex(0x0e131e), ((Y - Y0) / (Y1 - Y0)) * 0.7f + (X - X0) / (X1 - X0) * 0.3f);
  });
  // Offsetting the distance by 1.5 and taking |…| - 0.8 gives a thin rim just inside the bezel's
  // edge.
  ArtFill(I, I.Bounds(), [&](float X, float Y) { return std::fabs(SdRoundBox(X, Y, X0, Y0, X1, Y1, 18) + 1.5f) - 0.8f; },
          [&](float, float Y) { return ArtWithAlpha(PanelEdge, 0.7f - 0.5f * (Y - Y0) / (Y1 - Y0)); });
  // The picture: the race on the Moon, as a live feed.
  const int SX0 = 38, SY0 = 34, SX1 = ScreenW - 34, SY1 = ScreenH - 66;
  // The picture is rendered at the window's own size, so one picture pixel maps to one screen
  // pixel.
  TArtImage Picture(SX1 - SX0, SY1 - SY0);
  TArtScene S;
  S.Seed = 23;
  // HorizonY is set in the picture's own pixels: 52% of its height.
  S.HorizonY = float(Picture.Height) * 0.52f;
  S.HorizonCurve = 0.0002f;
  S.Earth = false;
  S.GlowX = 0.75f;
  S.TrackBend = -1.3f;
  S.TrackPhase = 0.3f;
  S.StarDensity = 1.6f;
  ArtPaintScene(Picture, S);
  // The racer sits 6 right of centre, 80% down the picture, at 0.62 scale.
  ArtPaintRacer(Picture, float(Picture.Width) * 0.5f + 6, float(Picture.Height) * 0.8f, 0.62f, Accent);
  // Scan lines and a glass sheen.
  ArtPaint(Picture, Picture.Bounds(), [&](float X, float Y) {
    // Every third row gets a dark line; the other rows take the sheen.
    const bool Line = int(Y) % 3 == 0;
    // The sheen is a diagonal band where X - 0.8Y is near 120, 60 pixels to either side, peaking
    // at 0.06 alpha.
    const float Sheen = std::clamp(1.0f - std::fabs((X - Y * 0.8f) - 120) / 60, 0.0f, 1.0f) * 0.06f;
    return Line ? ArtWithAlpha(Ink, 0.18f) : ArtWithAlpha(White, Sheen);
  });
  const TArtMask ScreenMask = ArtShapeMask(I.Bounds(), [&](float X, float Y) {
    return SdRoundBox(X, Y, float(SX0), float(SY0), float(SX1), float(SY1), 8);
  });
  ArtPaintMask(I, ScreenMask, [&](float X, float Y) {
    // Window coordinates are shifted into picture space and clamped, so edge pixels of the rounded
    // mask still sample inside the picture.
    const float* P = Picture.At(std::clamp(int(X) - SX0, 0, Picture.Width - 1), std::clamp(int(Y) - SY0, 0, Picture.Height - 1));
    return TArtColor{P[0], P[1], P[2], 1.0f};
  });
  // Vignette inside the screen.
  ArtPaintMask(I, ScreenMask, [&](float X, float Y) {
    // Distance from the window's centre, normalised by its width and height, so the vignette fits
    // the window's shape.
    const float D = std::hypot((X - float(SX0 + SX1) * 0.5f) / float(SX1 - SX0), (Y - float(SY0 + SY1) * 0.5f) / float(SY1 - SY0));
    // Alpha = D² · 1.6 - 0.1, clamped to 0–0.7: 0 at the centre, 0.3 at the middle of a side.
    return ArtWithAlpha(Ink, std::clamp(D * D * 1.6f - 0.1f, 0.0f, 0.7f));
  });
  // Corner brackets.
  for (int Corner = 0; Corner < 4; ++Corner) {
    // Corner % 2 picks the left or right side and Corner / 2 the top or bottom; each bracket sits
    // 10 pixels in from its corner.
    const float CX = Corner % 2 == 0 ? float(SX0) + 10 : float(SX1) - 10;
    const float CY = Corner / 2 == 0 ? float(SY0) + 10 : float(SY1) - 10;
    // DX and DY point each bracket's two 22-pixel arms inwards along the window edges.
    const float DX = Corner % 2 == 0 ? 1.0f : -1.0f, DY = Corner / 2 == 0 ? 1.0f : -1.0f;
    const TArtMask Bracket = ArtShapeMask(ArtBoxAround(CX - 30, CY - 30, CX + 30, CY + 30), [&](float X, float Y) {
      return std::min(SdSegment(X, Y, CX, CY, CX + DX * 22, CY, 1.4f), SdSegment(X, Y, CX, CY, CX, CY + DY * 22, 1.4f));
    });
    ArtGlow(I, Bracket, 3, Accent, 0.9f);
    ArtPaintMask(I, Bracket, AccentHot);
  }
  // Caption bar below the picture.
  TArtTextStyle Caption;
  Caption.PixelsPerEm = 17;
  Caption.Heavy = true;
  Caption.LetterSpacing = 4;
  ArtPaintMask(I, Font.RenderLeft("MOON TRACK", Caption, float(SX0) + 4, float(SY1) + 25), ArtHex(0xdbe4f3));
  // The red dot and the LIVE label sit 74 pixels left of the window's right edge, in the caption
  // bar's row.
  const float DotX = float(SX1) - 74, DotY = float(SY1) + 25;
  const TArtMask Dot = ArtShapeMask(ArtBoxAround(DotX - 8, DotY - 8, DotX + 8, DotY + 8),
                                    [&](float X, float Y) { return SdCircle(X, Y, DotX, DotY, 5); });
  ArtGlow(I, Dot, 4, ArtHex(0xff4a2a), 1.0f);
  ArtPaintMask(I, Dot, ArtHex(0xff5a3a));
  ArtPaintMask(I, Font.RenderLeft("LIVE", Caption, DotX + 14, DotY), ArtHex(0xff8a6a));
  return I;
}

// ---------------------------------------------------------------------------
// Generic pages and the level choice

TArtImage GenericButtons() {
  TArtImage I(CanvasW, CanvasH);
  // Passing the panel's canvas origin makes X0 0 in PaintBottomButtons, so the buttons land at
  // their layout positions on a full canvas.
  PaintBottomButtons(I, float(CanvasW - MainButtonsW), float(CanvasH - MainButtonsH));
  return I;
}

// What makes each level card distinct: its name, its scene settings and an accent tint used for
// the gates, base strip, label and bars.
struct TLevelLook {
  const char* Name;
  TArtScene Scene;
  TArtColor Tint;
};

TArtImage LevelPicture(TArtFont& Font, int Level) {
  TArtImage I(CanvasW, CanvasH);
  // Level indexes the layout's per-level columns and the four looks below, so it must be 0 to 3.
  const float X0 = float(L::LevelLeft[Level]), X1 = float(L::LevelRight[Level]);
  // The card starts a little below the top of its hit area, clear of the
  // page title that the page writes just above the pictures.
  const float Y0 = float(L::LevelTop) + 18.0f, Y1 = float(L::LevelBottom);
  const int W = int(X1 - X0), H = int(Y1 - Y0);
  // All four looks are set up on each call and only Looks[Level] is used; fields not set here keep
  // TArtScene's defaults.
  TLevelLook Looks[4];
  Looks[0].Name = "TUTORIAL";
  Looks[0].Scene.Seed = 31;
  // Horizons are set as fractions of the card's height, because the scene is painted into a
  // card-sized picture.
  Looks[0].Scene.HorizonY = float(H) * 0.42f;
  Looks[0].Scene.HorizonCurve = 0.0006f;
  Looks[0].Scene.EarthX = 0.62f;
  Looks[0].Scene.EarthY = 0.2f;
  Looks[0].Scene.EarthRadius = 42;
  Looks[0].Scene.TrackBend = 0.1f;
  Looks[0].Scene.TrackWidth = 9.0f;
  Looks[0].Scene.Brightness = 1.1f;
  Looks[0].Scene.Craters = 0.5f;
  Looks[0].Tint = ArtHex(0x5ec8ff);
  Looks[1].Name = "BEGINNER";
  Looks[1].Scene.Seed = 37;
  Looks[1].Scene.HorizonY = float(H) * 0.4f;
  Looks[1].Scene.HorizonCurve = 0.0008f;
  Looks[1].Scene.EarthX = 0.3f;
  Looks[1].Scene.EarthY = 0.22f;
  Looks[1].Scene.EarthRadius = 30;
  Looks[1].Scene.TrackBend = 0.9f;
  Looks[1].Scene.TrackPhase = 0.5f;
  Looks[1].Scene.Craters = 1.6f;
  Looks[1].Tint = ArtHex(0x7be08a);
  Looks[2].Name = "MEDIUM";
  Looks[2].Scene.Seed = 43;
  Looks[2].Scene.HorizonY = float(H) * 0.46f;
  Looks[2].Scene.HorizonCurve = 0.0004f;
  Looks[2].Scene.Earth = false;
  Looks[2].Scene.TrackBend = 1.8f;
  Looks[2].Scene.TrackPhase = -0.6f;
  Looks[2].Scene.Canyon = true;
  Looks[2].Scene.GlowX = 0.5f;
  Looks[2].Scene.Brightness = 0.9f;
  Looks[2].Tint = ArtHex(0xffc14a);
  Looks[3].Name = "HARDCORE";
  Looks[3].Scene.Seed = 47;
  Looks[3].Scene.HorizonY = float(H) * 0.38f;
  Looks[3].Scene.HorizonCurve = 0.0012f;
  Looks[3].Scene.Earth = false;
  Looks[3].Scene.NebulaTint = ArtHex(0x6a1020);
  Looks[3].Scene.GlowTint = ArtHex(0xff2a10);
  Looks[3].Scene.GlowX = 0.7f;
  Looks[3].Scene.TrackBend = 2.6f;
  Looks[3].Scene.TrackPhase = 1.9f;
  Looks[3].Scene.TrackLight = ArtHex(0xff3b1a);
  Looks[3].Scene.Brightness = 0.75f;
  Looks[3].Scene.StarDensity = 2.0f;
  Looks[3].Tint = ArtHex(0xff4a2a);
  const TLevelLook& Look = Looks[Level];

  TArtImage Picture(W, H);
  ArtPaintScene(Picture, Look.Scene);
  // Only the tutorial card gets the gate arches.
  if (Level == 0) {
    // Training gates over the straight.
    for (int Gate = 0; Gate < 3; ++Gate) {
      // D is the gate's distance below the horizon: 0.035H, 0.135H and 0.335H for gates 0, 1 and
      // 2.
      const float D = float(H) * (0.035f + 0.05f * float(Gate) * float(Gate + 1));
      // A depth that shrinks as the gate moves down the picture: 35.7, 9.26 and 3.73 for the three
      // gates.
      const float Z = 1.25f / (D / float(H));
      // Half width = 1.785 · W / Z: about 0.05W for the far gate and 0.48W for the near one. Each
      // gate is 0.8 times as tall as its half width.
      const float Half = 10.5f * 0.17f * float(W) / Z, GY = Look.Scene.HorizonY + D, Tall = Half * 0.8f;
      const float CX = float(W) * 0.5f;
      const TArtMask Arch = ArtShapeMask(Picture.Bounds(), [&](float X, float Y) {
        // A floor of 0.6 keeps the far gate's posts visible when its scaled thickness would be
        // thinner.
        const float Thick = std::max(0.6f, Half * 0.035f);
        return std::min({SdSegment(X, Y, CX - Half, GY, CX - Half, GY - Tall, Thick),
                         SdSegment(X, Y, CX + Half, GY, CX + Half, GY - Tall, Thick),
                         SdSegment(X, Y, CX - Half, GY - Tall, CX + Half, GY - Tall, Thick)});
      });
      ArtGlow(Picture, Arch, 3, Look.Tint, 1.0f);
      ArtPaintMask(Picture, Arch, ArtMix(Look.Tint, White, 0.5f));
    }
  }

  // The card: chamfered corners, the picture, a name band and a frame.
  const float C = 16;
  // Six corners: the top-right and bottom-left corners are cut by C = 16 pixels.
  const TArtPolygon Card = Polygon({X0, Y0, X1 - C, Y0, X1, Y0 + C, X1, Y1, X0 + C, Y1, X0, Y1 - C});
  const TArtMask CardMask = ArtShapeMask(Card.Box(), [&](float X, float Y) { return Card.Distance(X, Y); });
  ArtGlow(I, CardMask, 10, Ink, 0.9f, false);
  ArtPaintMask(I, CardMask, [&](float X, float Y) {
    // Card pixels are shifted into picture space and clamped to the picture, so the mask's edge
    // fringe stays in range.
    const float* P = Picture.At(std::clamp(int(X - X0), 0, W - 1), std::clamp(int(Y - Y0), 0, H - 1));
    return TArtColor{P[0], P[1], P[2], 1.0f};
  });
  // Dark bands at the top and bottom for the texts.
  ArtPaintMask(I, CardMask, [&](float, float Y) {
    // The top band fades out over the first 70 pixels; the bottom band rises between Y1 - 130 and
    // Y1 - 40. The darker of the two wins.
    const float Top = 1.0f - ArtSmooth(Y0, Y0 + 70, Y), Bottom = ArtSmooth(Y1 - 130, Y1 - 40, Y);
    return ArtWithAlpha(ArtHex(0x03060c), std::max(Top * 0.75f, Bottom * 0.88f));
  });
  // The distance offset by 1 gives a 2-pixel frame just inside the card edge, fading from top to
  // bottom.
  ArtFill(I, Card.Box(), [&](float X, float Y) { return std::fabs(Card.Distance(X, Y) + 1.0f) - 1.0f; },
          [&](float, float Y) { return ArtWithAlpha(PanelEdge, 0.75f - 0.4f * (Y - Y0) / (Y1 - Y0)); });
  // A 3-pixel strip on the bottom edge, starting past the bottom-left chamfer, lit in the level's
  // tint.
  const TArtPolygon Base = Polygon({X0 + C + 2, Y1 - 4, X1 - 2, Y1 - 4, X1 - 2, Y1 - 1, X0 + C + 2, Y1 - 1});
  const TArtMask BaseMask = ArtShapeMask(Base.Box(), [&](float X, float Y) { return Base.Distance(X, Y); });
  ArtGlow(I, BaseMask, 5, Look.Tint, 1.0f);
  ArtPaintMask(I, BaseMask, ArtMix(Look.Tint, White, 0.3f));

  const float CX = (X0 + X1) * 0.5f;
  TArtTextStyle Small;
  Small.PixelsPerEm = 14;
  Small.Heavy = true;
  Small.LetterSpacing = 4;
  char Number[16];
  // Produces "LEVEL 01" to "LEVEL 04", well within the 16-byte buffer.
  std::snprintf(Number, sizeof(Number), "LEVEL %02d", Level + 1);
  ArtShadowedText(I, Font.RenderCentred(Number, Small, CX, Y0 + 26), ArtMix(Look.Tint, White, 0.35f));
  TArtTextStyle Name;
  Name.PixelsPerEm = 25;
  Name.Heavy = true;
  Name.LetterSpacing = 2;
  ArtShadowedText(I, Font.RenderCentred(Look.Name, Name, CX, Y1 - 62), White);
  // Difficulty: one to four lit bars.
  for (int Bar = 0; Bar < 4; ++Bar) {
    // Four 20-wide bars on a 24-pixel pitch from CX - 46 to CX + 46, centred on the card.
    const float BX = CX - 46 + float(Bar) * 24, BY = Y1 - 30;
    // Bars up to the level index are lit: one for the tutorial, four for the hardest level.
    const bool Lit = Bar <= Level;
    const TArtMask BarMask = ArtShapeMask(ArtBoxAround(BX, BY - 5, BX + 20, BY + 5), [&](float X, float Y) {
      return SdRoundBox(X, Y, BX, BY - 3.5f, BX + 20, BY + 3.5f, 2);
    });
    if (Lit) ArtGlow(I, BarMask, 3, Look.Tint, 0.9f);
    ArtPaintMask(I, BarMask, Lit ? ArtMix(Look.Tint, White, 0.25f) : ArtWithAlpha(Muted, 0.35f));
  }
  return I;
}

TArtImage LevelLock() {
  TArtImage I(LockSize, LockSize);
  // C = 68 centres everything in the 136-pixel image.
  const float C = float(LockSize) * 0.5f;
  // A dark disc of radius 52 whose alpha drops from 0.62 at the centre to 0.42 at the rim.
  ArtFill(I, I.Bounds(), [&](float X, float Y) { return SdCircle(X, Y, C, C, 52); },
          [&](float X, float Y) { return ArtWithAlpha(ArtHex(0x04070d), 0.62f - 0.2f * std::hypot(X - C, Y - C) / 52); });
  ArtFill(I, I.Bounds(), [&](float X, float Y) { return std::fabs(SdCircle(X, Y, C, C, 52)) - 1.0f; },
          [](float, float) { return ArtWithAlpha(PanelEdge, 0.45f); });
  // Shackle: a thick arch over the body.
  const float BodyTop = C - 4, ShackleR = 19;
  const TArtMask Shackle = ArtShapeMask(I.Bounds(), [&](float X, float Y) {
    // Above the arc's centre the shape is a 10-pixel ring; below it, two vertical bars at X = C ±
    // 19, so the arch runs into straight legs.
    const float Arch = Y < BodyTop - 14 ? std::fabs(SdCircle(X, Y, C, BodyTop - 14, ShackleR)) - 5.0f
                                        : std::fabs(std::fabs(X - C) - ShackleR) - 5.0f;
    // The max cuts the legs off 2 pixels below the body's top, so the body painted next covers
    // their ends.
    return std::max(Arch, Y - BodyTop - 2);
  });
  // A horizontal ramp across the shackle, from X C - 24 to C + 24.
  ArtPaintMask(I, Shackle, [&](float X, float) { return ArtMix(ArtHex(0xe6ebf4), ArtHex(0x7c869b), (X - C + 24) / 48); });
  // Body.
  const TArtMask Body = ArtShapeMask(I.Bounds(), [&](float X, float Y) {
    // The body is 60×44 with corner radius 8.
    return SdRoundBox(X, Y, C - 30, BodyTop, C + 30, BodyTop + 44, 8);
  });
  ArtGlow(I, Body, 5, Accent, 0.8f);
  ArtPaintMask(I, Body, [&](float, float Y) { return ArtMix(AccentHot, AccentDeep, (Y - BodyTop) / 44); });
  ArtFill(I, I.Bounds(), [&](float X, float Y) { return std::fabs(SdRoundBox(X, Y, C - 30, BodyTop, C + 30, BodyTop + 44, 8) + 1) - 0.8f; },
          [](float, float) { return ArtWithAlpha(ArtHex(0xffe2b8), 0.7f); });
  // Key hole.
  ArtFill(I, I.Bounds(), [&](float X, float Y) {
    // A 6-pixel circle united with a 5-wide slot running down to BodyTop + 33 forms the key hole.
    return std::min(SdCircle(X, Y, C, BodyTop + 18, 6), SdRoundBox(X, Y, C - 2.5f, BodyTop + 18, C + 2.5f, BodyTop + 33, 1));
  }, [](float, float) { return ArtHex(0x2a1300); });
  return I;
}

// ---------------------------------------------------------------------------
// Option rows

TArtImage OptionBox(int W) {
  // One painter for both option widths; the height is always RowH.
  TArtImage I(W, RowH);
  const float X1 = float(W) - 2, Y1 = float(RowH) - 2;
  ArtGlassPanel(I, I.Bounds(), [&](float X, float Y) { return SdRoundBox(X, Y, 2, 2, X1, Y1, 7); }, 0.9f,
                ArtHex(0x213256), ArtHex(0x0c1526));
  // A 2-pixel underline near the bottom, inset 14 and 12 from the sides. Its alpha is 0.85 at the
  // centre and 0.6 at the ends.
  ArtFill(I, I.Bounds(), [&](float X, float Y) { return SdRoundBox(X, Y, 14, Y1 - 5, X1 - 12, Y1 - 3, 1); },
          [&](float X, float) { return ArtWithAlpha(Accent, 0.85f - 0.5f * std::fabs(X / float(W) - 0.5f)); });
  return I;
}

TArtImage TextLine() {
  TArtImage I(LineW, RowH);
  const float W = float(LineW), H = float(RowH);
  // The plate's right side slants: 14 pixels short of the edge at the top, reaching it at the
  // bottom.
  const TArtPolygon Plate = Polygon({0, 1, W - 14, 1, W, H - 1, 0, H - 1});
  ArtFill(I, Plate.Box(), [&](float X, float Y) { return Plate.Distance(X, Y); }, [&](float X, float Y) {
    TArtColor C = ArtMix(ArtHex(0x1a2a48), ArtHex(0x070c18), Y / H);
    // Alpha fades from 0.85 at the left to 0.35 at the right end.
    C.A = 0.85f - 0.5f * X / W;
    return C;
  });
  // The intersection with a band around Y = H - 2 draws a bottom edge line clipped to the plate.
  ArtFill(I, Plate.Box(), [&](float X, float Y) { return std::max(Plate.Distance(X, Y), std::fabs(Y - H + 2) - 0.6f); },
          [&](float X, float) { return ArtWithAlpha(PanelEdge, 0.5f - 0.35f * X / W); });
  // The same trick at Y = 2 gives a faint white top highlight, stronger at the left.
  ArtFill(I, Plate.Box(), [&](float X, float Y) { return std::max(Plate.Distance(X, Y), std::fabs(Y - 2.0f) - 0.5f); },
          [&](float X, float) { return ArtWithAlpha(White, 0.18f - 0.14f * X / W); });
  // A 5-pixel accent tick at the left end, 6 pixels short of the top and bottom.
  const TArtMask Tick = ArtShapeMask(ArtBoxAround(0, 0, 8, H), [&](float X, float Y) { return SdRoundBox(X, Y, 0, 6, 5, H - 6, 1); });
  ArtGlow(I, Tick, 3, Accent, 0.9f);
  ArtPaintMask(I, Tick, AccentHot);
  return I;
}

// ---------------------------------------------------------------------------
// On-screen keyboard

TArtImage KeyboardBackground(TArtFont& Font) {
  TArtImage I(KeyboardW, CanvasH);
  const float Right = float(KeyboardW) - 16, Top = float(KeyboardPanelTop);
  // The rounded panel starts 40 left of the image and ends 40 below it, so only its top and right
  // corners show. Its top is KeyboardPanelTop.
  ArtFill(I, I.Bounds(), [&](float X, float Y) { return SdRoundBox(X, Y, -40, Top, Right, float(CanvasH) + 40, 18); },
          [&](float, float Y) { return ArtWithAlpha(ArtMix(ArtHex(0x111c33), ArtHex(0x03060c), (Y - Top) / 570), 0.95f); });
  const TArtMask Edge = ArtShapeMask(I.Bounds(), [&](float X, float Y) {
    // |distance| - 1.2 turns the panel's outline into a 2.4-pixel edge for the glow and accent.
    return std::fabs(SdRoundBox(X, Y, -40, Top, Right, float(CanvasH) + 40, 18)) - 1.2f;
  });
  ArtGlow(I, Edge, 5, Accent, 1.0f);
  ArtPaintMask(I, Edge, AccentHot);
  TArtTextStyle Title;
  Title.PixelsPerEm = 17;
  Title.Heavy = true;
  Title.LetterSpacing = 5;
  ArtShadowedText(I, Font.RenderLeft("ENTER YOUR NAME", Title, 16, Top + 24), Accent);
  return I;
}

// Maps a layout caption to the text on its key. Shift and backspace use a symbol when the font has
// it, otherwise a word; every other caption is its own text with a to z uppercased, so "q" becomes
// "Q".
std::string KeyLegend(TArtFont& Font, const std::string& Caption) {
  if (Caption == "shift") return Font.HasGlyph(0x21e7) ? "\xe2\x87\xa7" : "Shift";
  if (Caption == "backspace") return Font.HasGlyph(0x232b) ? "\xe2\x8c\xab" : "Del";
  if (Caption == "space") return "Space";
  if (Caption == "done") return "Done";
  std::string Legend = Caption;
  // Subtracting 32 uppercases ASCII letters only; digits and punctuation pass through unchanged.
  for (char& C : Legend)
    if (C >= 'a' && C <= 'z') C = char(C - 32);
  return Legend;
}

TArtImage KeyboardKeys(TArtFont& Font, bool Pressed) {
  // Half the canvas width; key rectangles come straight from the keyboard layout, so they must fit
  // in it.
  TArtImage I(L::CanvasWidth / 2, CanvasH);
  for (const TComponentKeyboardKeyLayout& Key : ComponentKeyboardLayout) {
    // Each key is painted at its layout rectangle, so both key images line up with the keyboard's
    // hit-testing.
    const float X0 = float(Key.X), Y0 = float(Key.Y), X1 = X0 + float(Key.Width), Y1 = Y0 + float(Key.Height);
    const std::string Caption = Key.Caption;
    const bool Done = Caption == "done";
    // The cap is inset 1 pixel inside the key's rectangle, with radius 9, and is shared by the
    // fill, the rim and the inner light.
    auto Cap = [&](float X, float Y) { return SdRoundBox(X, Y, X0 + 1, Y0 + 1, X1 - 1, Y1 - 1, 9); };
    // The pressed sheet shows every key lit orange with a bright rim; the normal sheet uses glass,
    // with warmer colours for the Done key.
    if (Pressed) {
      ArtFill(I, ArtBoxAround(X0, Y0, X1, Y1), Cap, [&](float, float Y) { return ArtMix(AccentHot, AccentDeep, (Y - Y0) / (Y1 - Y0)); });
      ArtFill(I, ArtBoxAround(X0, Y0, X1, Y1), [&](float X, float Y) { return std::fabs(Cap(X, Y) + 1.2f) - 0.9f; },
              [](float, float) { return ArtWithAlpha(ArtHex(0xffe7c4), 0.95f); });
      // A light from inside the key.
      ArtFill(I, ArtBoxAround(X0, Y0, X1, Y1), Cap, [&](float X, float Y) {
        // A normalised distance from the key's centre; the inner light's alpha is 0.45 - D, so it
        // fades out towards the edges.
        const float D = std::hypot((X - (X0 + X1) * 0.5f) / (X1 - X0), (Y - (Y0 + Y1) * 0.5f) / (Y1 - Y0));
        return ArtWithAlpha(ArtHex(0xfff0d0), std::clamp(0.45f - D, 0.0f, 1.0f));
      });
    } else {
      ArtGlassPanel(I, ArtBoxAround(X0, Y0, X1, Y1), Cap, 0.96f, Done ? ArtHex(0x3a3424) : ArtHex(0x263859),
                    Done ? ArtHex(0x17140c) : ArtHex(0x0e1729));
      // The key's face, slightly raised.
      ArtFill(I, ArtBoxAround(X0, Y0, X1, Y1), [&](float X, float Y) { return SdRoundBox(X, Y, X0 + 6, Y0 + 5, X1 - 6, Y1 - 12, 6); },
              [&](float, float Y) { return ArtWithAlpha(White, 0.07f - 0.05f * (Y - Y0) / (Y1 - Y0)); });
    }
    TArtTextStyle Style;
    const std::string Legend = KeyLegend(Font, Caption);
    // The size is chosen by byte length: 30 for one byte, 32 for two or three, 22 for longer. A
    // three-byte encoded symbol takes the 32 size.
    Style.PixelsPerEm = Legend.size() == 1 ? 30.0f : (Legend.size() <= 3 ? 32.0f : 22.0f);
    Style.Heavy = true;
    // Legends are centred 3 pixels above the key's middle.
    const TArtMask Text = Font.RenderCentred(Legend, Style, (X0 + X1) * 0.5f, (Y0 + Y1) * 0.5f - 3);
    // Pressed keys get a dark legend on orange; normal keys get light text, with AccentHot for
    // Done.
    if (Pressed)
      ArtPaintMask(I, Text, ArtHex(0x1a0d00));
    else
      ArtPaintMask(I, Text, Done ? AccentHot : ArtHex(0xeef3fb));
  }
  return I;
}

// ---------------------------------------------------------------------------

using TPainter = std::function<TArtImage(TArtFont&)>;

// Maps each output name to its painter; main writes NAME.png from it. Because it is a std::map, a
// run without names writes the images in name order.
std::map<std::string, TPainter> Painters() {
  std::map<std::string, TPainter> P;
  P["letterbox_x"] = [](TArtFont&) { return Letterbox(64, 720); };
  P["letterbox_y"] = [](TArtFont&) { return Letterbox(1280, 64); };
  P["black"] = [](TArtFont&) { return Flat(ArtHex(0x000000)); };
  P["white"] = [](TArtFont&) { return Flat(ArtHex(0xffffff)); };
  P["openclose_both"] = [](TArtFont&) { return DoorsClosed(); };
  // Each half paints the whole closed-doors image again and then crops its side.
  P["openclose_left"] = [](TArtFont&) { return Half(DoorsClosed(), 0, CanvasW / 2); };
  P["openclose_right"] = [](TArtFont&) { return Half(DoorsClosed(), CanvasW / 2, CanvasW / 2); };
  P["loading_circle"] = [](TArtFont&) { return LoadingCircle(); };
  P["mousecursor"] = [](TArtFont&) { return MouseCursor(); };
  P["startsplash_0"] = [](TArtFont& F) { return SplashFramework(F); };
  P["startsplash_1"] = [](TArtFont& F) { return SplashKeyArt(F); };
  P["startsplash_2"] = [](TArtFont& F) { return SplashControls(F); };
  P["mainmenu_bg"] = [](TArtFont&) { return MainMenuBackground(); };
  P["mainmenu_bottom_buttons"] = [](TArtFont&) { return MainMenuButtons(); };
  // The same logo painter SplashKeyArt draws into the key-art splash.
  P["mainmenu_logobig"] = [](TArtFont& F) { return ArtPaintLogo(F, LogoW, LogoH); };
  P["mainmenu_menulines"] = [](TArtFont& F) { return MainMenuLines(F); };
  P["mainmenu_tvscreen"] = [](TArtFont& F) { return MainMenuScreen(F); };
  P["generic_bg"] = [](TArtFont& F) {
    TArtImage I(CanvasW, CanvasH);
    // Generic pages share one background: PaintPageBackground over the fixed PageScene.
    PaintPageBackground(I, F, PageScene());
    return I;
  };
  P["generic_bottom_buttons"] = [](TArtFont&) { return GenericButtons(); };
  P["startgame_level_tutorial"] = [](TArtFont& F) { return LevelPicture(F, 0); };
  P["startgame_level_beginner"] = [](TArtFont& F) { return LevelPicture(F, 1); };
  P["startgame_level_medium"] = [](TArtFont& F) { return LevelPicture(F, 2); };
  P["startgame_level_hardcore"] = [](TArtFont& F) { return LevelPicture(F, 3); };
  P["startgame_level_lock"] = [](TArtFont&) { return LevelLock(); };
  P["textoption_bg"] = [](TArtFont&) { return OptionBox(OptionW); };
  P["textlongoption_bg"] = [](TArtFont&) { return OptionBox(LongOptionW); };
  P["textline_bg"] = [](TArtFont&) { return TextLine(); };
  P["keyboard_bg"] = [](TArtFont& F) { return KeyboardBackground(F); };
  P["keyboard_keys"] = [](TArtFont& F) { return KeyboardKeys(F, false); };
  P["keyboard_keys_pressed"] = [](TArtFont& F) { return KeyboardKeys(F, true); };
  return P;
}

}  // namespace

int main(int argc, char** argv) {
  // The font and the output folder are required; image names are optional.
  if (argc < 3) {
    std::fprintf(stderr, "usage: menuart FONT_FILE ASSETS_FOLDER [IMAGE_NAME...]\n");
    return 2;
  }
  try {
    // The font is loaded once and shared by every painter in this run.
    TArtFont Font(argv[1]);
    const std::string Folder = argv[2];
    const std::map<std::string, TPainter> All = Painters();
    std::vector<std::string> Names;
    // Names are taken in the order given; a repeated name is painted and written again.
    for (int I = 3; I < argc; ++I) Names.push_back(argv[I]);
    // With no names given, every key of the map is written.
    if (Names.empty())
      for (const auto& Entry : All) Names.push_back(Entry.first);
    for (const std::string& Name : Names) {
      const auto It = All.find(Name);
      if (It == All.end()) {
        // An unknown name stops the run with status 1; images already written stay on disk.
        std::fprintf(stderr, "menuart: no image named %s\n", Name.c_str());
        return 1;
      }
      // Each image is painted only when its name comes up and saved as FOLDER/NAME.png. A failed
      // save ends the run with status 1.
      if (!It->second(Font).SavePNG(Folder + "/" + Name + ".png")) return 1;
    }
  } catch (const std::exception& Error) {
    // Exceptions thrown while loading the font, painting or saving are reported here and give
    // status 1.
    std::fprintf(stderr, "menuart: %s\n", Error.what());
    return 1;
  }
  return 0;
}
