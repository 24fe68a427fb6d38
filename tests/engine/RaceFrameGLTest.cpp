// Whole race frames on Mesa: the built track with ships (the frame tool's
// scene) drawn through the full pipeline from the start grid, mid-lap and
// inside the tunnel, compared with the committed golden images, and pixel
// probes that show each stage at work by turning its input off: the ships'
// shadows darken the road (in the first and the second cascade), the glow
// brightens around the engines, the blurs filter taps that fall between
// texels linearly, the sky fills the background, the antialiasing softens
// edges, the exhaust is drawn behind the ships, and a ship in the sun is lit
// brighter than one in the tunnel. Unloading and uploading again gives the
// same image; a resize rebuilds the screen buffers and the next frame is
// whole; the renderer's count of GL calls is the same from frame to frame.
//
// Golden images: tests/engine/golden/<camera>.png, made by
//   tests/with-xvfb.sh build/release/tools/racegame_frame --golden tests/engine/golden
// (tools/frame/FrameGolden.h gives the size and the tolerance). A failing
// comparison writes the frame it got to <build>/tests/golden-actual/.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/EngineCore.h"
#include "engine/EngineMaterial.h"
#include "engine/EngineModel.h"
#include "engine/EngineParticles.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineTrackMap.h"
#include "engine/EngineVertexBufferObject.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixFrameBuffer.h"
#include "graphics/BrixShader.h"
#include "tests/TestSupport.h"
#include "tests/engine/EngineGLCallCounter.h"
#include "tests/engine/TrackSurfaceTestSupport.h"
#include "tools/frame/FrameGolden.h"
#include "tools/frame/FrameScene.h"

namespace {

double Luma(const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// Mean luma in a square of radius r around (x, y), clipped to the image.
double MeanLuma(const TFrameImage& Image, int32_t x, int32_t y, int32_t r) {
  double Sum = 0;
  int32_t n = 0;
  for (int32_t j = std::max(0, y - r); j <= std::min(Image.Height - 1, y + r); ++j)
    for (int32_t i = std::max(0, x - r); i <= std::min(Image.Width - 1, x + r); ++i, ++n) Sum += Luma(Image.At(i, j));
  return n ? Sum / n : 0;
}

class RaceFrame : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Scene = new TFrameScene(GoldenWidth, GoldenHeight, (TestBinaryDir() / "assets").string());
  }
  static void TearDownTestSuite() {
    delete Scene;
    Scene = nullptr;
  }
  void TearDown() override {
    // Every test leaves the scene as it found it.
    for (TEngineModelInstance* Ship : Scene->Ships) Ship->RenderFlags = -1;
  }

  static TEngineRenderer& R() { return *Scene->Engine->Renderer; }
  static TEngineTrackMap& Track() { return *Scene->Engine->TrackMap; }
  static TFrameCamera Camera(const char* Name) {
    TFrameCamera c;
    EXPECT_TRUE(Scene->NamedCamera(Name, c)) << Name;
    return c;
  }
  static TFrameImage Frame(const TFrameCamera& Camera) {
    Scene->Render(Camera);
    return Scene->ReadFrame();
  }
  static TFrameImage Target(const TFrameBufferObject& Buffer) {
    return TFrameScene::ReadTarget(Buffer.ColorTextures[0], Buffer.Width, Buffer.Height);
  }
  // The pixel (top row 0) a world point lands on in the last frame.
  static bool Project(const TVector3& P, int32_t& x, int32_t& y) {
    const TMatrix4x4& m = R().MainContext->ViewProjectionMatrix;
    const float cx = m[0] * P.X + m[4] * P.Y + m[8] * P.Z + m[12];
    const float cy = m[1] * P.X + m[5] * P.Y + m[9] * P.Z + m[13];
    const float cw = m[3] * P.X + m[7] * P.Y + m[11] * P.Z + m[15];
    if (cw <= 0) return false;
    x = int32_t((cx / cw * 0.5f + 0.5f) * float(Scene->Width));
    y = int32_t((0.5f - cy / cw * 0.5f) * float(Scene->Height));
    return x >= 0 && y >= 0 && x < Scene->Width && y < Scene->Height;
  }
  // The same in pixels with fractions, also off the screen; false behind
  // the camera.
  static bool ProjectExact(const TVector3& P, float& x, float& y) {
    const TMatrix4x4& m = R().MainContext->ViewProjectionMatrix;
    const float cx = m[0] * P.X + m[4] * P.Y + m[8] * P.Z + m[12];
    const float cy = m[1] * P.X + m[5] * P.Y + m[9] * P.Z + m[13];
    const float cw = m[3] * P.X + m[7] * P.Y + m[11] * P.Z + m[15];
    if (cw <= 0) return false;
    x = (cx / cw * 0.5f + 0.5f) * float(Scene->Width);
    y = (0.5f - cy / cw * 0.5f) * float(Scene->Height);
    return true;
  }
  // Mean luma of the pixels whose centres the last frame's projection of
  // the triangles covers, and their count.
  static double MeanLumaOver(const TFrameImage& Image, const std::vector<TTrackSurfaceTriangle>& Triangles,
                             int32_t& Pixels) {
    double Sum = 0;
    Pixels = 0;
    for (const TTrackSurfaceTriangle& Tri : Triangles) {
      float x[3], y[3];
      bool Visible = true;
      for (int k = 0; k < 3; ++k) Visible = Visible && ProjectExact(Tri.V[k]->Position, x[k], y[k]);
      if (!Visible) continue;
      const float Area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
      if (std::fabs(Area) < 1e-3f) continue;
      const int32_t x0 = std::max(0, int32_t(std::floor(std::min({x[0], x[1], x[2]}))));
      const int32_t x1 = std::min(Image.Width - 1, int32_t(std::ceil(std::max({x[0], x[1], x[2]}))));
      const int32_t y0 = std::max(0, int32_t(std::floor(std::min({y[0], y[1], y[2]}))));
      const int32_t y1 = std::min(Image.Height - 1, int32_t(std::ceil(std::max({y[0], y[1], y[2]}))));
      for (int32_t j = y0; j <= y1; ++j)
        for (int32_t i = x0; i <= x1; ++i) {
          const float px = float(i) + 0.5f, py = float(j) + 0.5f;
          bool Inside = true;
          for (int k = 0; k < 3 && Inside; ++k) {
            const int a = (k + 1) % 3, b = (k + 2) % 3;
            Inside = ((x[b] - x[a]) * (py - y[a]) - (px - x[a]) * (y[b] - y[a])) / Area >= 0;
          }
          if (!Inside) continue;
          Sum += Luma(Image.At(i, j));
          ++Pixels;
        }
    }
    return Pixels ? Sum / Pixels : 0;
  }
  static TVector3 Sun() { return Vector3Normalize(Track().SunPosition); }
  static bool UnderCeiling(const TVector3& P) {
    TEngineTrackMapRayCastHit Hit;
    Hit.Distance = 25.0f;
    return Track().RayCast(P, {0, 1, 0}, Hit, 4u, true, nullptr);
  }
  // Hides every ship and its exhaust until the end of the test, so that
  // only the track is drawn.
  struct TTrackOnly {
    std::vector<TEngineParticleSystem*> Exhausts;
    TTrackOnly() {
      for (TEngineModelInstance* Ship : Scene->Ships) Ship->RenderFlags = 0;
      Exhausts.swap(Scene->Exhausts);
    }
    ~TTrackOnly() { Exhausts.swap(Scene->Exhausts); }
  };

  // The ship in front of the named camera (the grid's ships come first).
  static TEngineModelInstance& Ship(const char* Name) {
    const size_t Count = Scene->Ships.size();
    return *Scene->Ships[std::string(Name) == "tunnel" ? Count - 1 : Count - 2];
  }
  static TVector3 ModelPoint(TEngineModelInstance& Ship, const TVector3& P) {
    return Vector3TransformMatrix4x4(P, Ship.InterpolatedTransform);
  }

  static TFrameScene* Scene;
};

TFrameScene* RaceFrame::Scene = nullptr;

TEST_F(RaceFrame, MatchesTheGoldenImages) {
  const std::filesystem::path Folder = TestSourceDir() / "tests" / "engine" / "golden";
  for (const std::string& Name : TFrameScene::CameraNames()) {
    SCOPED_TRACE(Name);
    TFrameCamera Camera;
    ASSERT_TRUE(Scene->NamedCamera(Name, Camera));
    const TFrameImage Actual = DownscaleFrame(Frame(Camera), GoldenScale);
    const TFrameImage Expected = ReadFramePNG((Folder / (Name + ".png")).string());
    ASSERT_EQ(Expected.Width, Actual.Width);
    ASSERT_EQ(Expected.Height, Actual.Height);
    double Total = 0;
    int64_t Outliers = 0;
    for (size_t i = 0; i < Actual.Pixels.size(); ++i) {
      if (i % 4 == 3) continue;
      const int Difference = std::abs(int(Actual.Pixels[i]) - int(Expected.Pixels[i]));
      Total += Difference;
      Outliers += Difference > GoldenChannelTolerance;
    }
    const double Channels = double(Actual.Pixels.size()) * 0.75;
    const double Mean = Total / Channels;
    EXPECT_LE(Mean, GoldenMeanTolerance);
    EXPECT_LE(double(Outliers), GoldenOutlierShare * Channels);
    if (Mean > GoldenMeanTolerance || double(Outliers) > GoldenOutlierShare * Channels) {
      const std::filesystem::path Out = TestBinaryDir() / "tests" / "golden-actual";
      std::filesystem::create_directories(Out);
      WriteFramePNG((Out / (Name + ".png")).string(), Actual);
      ADD_FAILURE() << "mean difference " << Mean << ", " << Outliers << " channels beyond "
                    << GoldenChannelTolerance << "; the frame is in " << Out.string();
    }
  }
}

// The ship's shadow: with the ship casting, road pixels around the point
// where the sun's ray through the ship meets the road turn darker (and the
// shadow mask there is dark), yet keep a quarter of their brightness; the
// far part of the view does not change.
TEST_F(RaceFrame, ShipsShadowDarkensTheRoad) {
  const TFrameCamera View = Camera("midlap");
  TEngineModelInstance& Ship = RaceFrame::Ship("midlap");
  TEngineTrackMapRayCastHit Hit;
  Hit.Distance = 60.0f;
  const TVector3 Down = Vector3Neg(Vector3Normalize(Track().SunPosition));
  ASSERT_TRUE(Track().RayCast(Ship.BoundingSphere.Center, Down, Hit, 1, false, nullptr));
  const TFrameImage Casting = Frame(View);
  const TFrameImage Mask = Target(*R().WhiteBuffer);
  int32_t x = 0, y = 0;
  ASSERT_TRUE(Project(Hit.Point, x, y));
  Ship.RenderFlags = 1;  // drawn, casting no shadow
  const TFrameImage Lit = Frame(View);
  int32_t Darker = 0, Changed = 0, MaskDark = 0;
  for (int32_t j = std::max(0, y - 50); j < std::min(Scene->Height, y + 50); ++j)
    for (int32_t i = std::max(0, x - 70); i < std::min(Scene->Width, x + 70); ++i) {
      const double a = Luma(Casting.At(i, j)), b = Luma(Lit.At(i, j));
      Darker += a < b * 0.75;
      MaskDark += Mask.At(i, j)[0] < 128;
    }
  // Far from the ship (the upper half of the view) nothing changes.
  for (int32_t j = 0; j < Scene->Height / 2; ++j)
    for (int32_t i = 0; i < Scene->Width; ++i) Changed += std::fabs(Luma(Casting.At(i, j)) - Luma(Lit.At(i, j))) > 1;
  EXPECT_GT(Darker, 300) << "around (" << x << ", " << y << ")";
  EXPECT_GT(MaskDark, 300);
  EXPECT_EQ(0, Changed);

  // Casting only (bit 1): the ship is gone from the view, its shadow stays.
  Ship.RenderFlags = 2;
  const TFrameImage Hidden = Frame(View);
  int32_t Cx = 0, Cy = 0;
  ASSERT_TRUE(Project(Ship.BoundingSphere.Center, Cx, Cy));
  int32_t Gone = 0;  // pixels around the ship's centre that change with it
  for (int32_t j = std::max(0, Cy - 20); j < std::min(Scene->Height, Cy + 21); ++j)
    for (int32_t i = std::max(0, Cx - 20); i < std::min(Scene->Width, Cx + 21); ++i)
      Gone += std::fabs(Luma(Hidden.At(i, j)) - Luma(Casting.At(i, j))) > 10.0;
  EXPECT_GT(Gone, 400) << "the ship is not drawn";
  int32_t StillDark = 0;
  const TFrameImage HiddenMask = Target(*R().WhiteBuffer);
  for (int32_t j = std::max(0, y - 50); j < std::min(Scene->Height, y + 50); ++j)
    for (int32_t i = std::max(0, x - 70); i < std::min(Scene->Width, x + 70); ++i) StillDark += HiddenMask.At(i, j)[0] < 128;
  EXPECT_GT(StillDark, 300);
  // Where the shadow is full, the road keeps at least a quarter of its
  // brightness in the sun: the sky's light is not the sun's to block. (The
  // exhausts, which add the same light in both frames, are left out.)
  std::vector<TEngineParticleSystem*> Exhausts;
  Exhausts.swap(Scene->Exhausts);
  const TFrameImage Shadowed = Frame(View);
  const TFrameImage ShadowMask = Target(*R().WhiteBuffer);
  Ship.RenderFlags = 0;
  const TFrameImage Open = Frame(View);
  Exhausts.swap(Scene->Exhausts);
  int32_t Umbra = 0;
  double InShadow = 0, InSun = 0;
  for (int32_t j = std::max(0, y - 50); j < std::min(Scene->Height, y + 50); ++j)
    for (int32_t i = std::max(0, x - 70); i < std::min(Scene->Width, x + 70); ++i) {
      if (ShadowMask.At(i, j)[0] >= 13) continue;
      ++Umbra;
      InShadow += Luma(Shadowed.At(i, j));
      InSun += Luma(Open.At(i, j));
    }
  ASSERT_GT(Umbra, 100);
  EXPECT_GE(InShadow, 0.25 * InSun) << "in the shadow " << InShadow / Umbra << ", in the sun " << InSun / Umbra;
}

// The start gantry's banner, seen from the road before the line as the
// grid sees it, is lit: the sky's light at least, not black.
TEST_F(RaceFrame, GantryBannerIsLit) {
  std::vector<TTrackSurfaceTriangle> Banner;
  float Road = 1e30f;
  ForEachTrackSurfaceTriangle(Track(), [&](const TTrackSurfaceTriangle& Tri) {
    if (*Tri.Material == "startline") Road = std::min(Road, Tri.Center.Y);
  });
  TVector3 Middle{0, 0, 0};
  ForEachTrackSurfaceTriangle(Track(), [&](const TTrackSurfaceTriangle& Tri) {
    if (*Tri.Material != "startline" || Tri.Center.Y < Road + 8) return;
    Banner.push_back(Tri);
    Middle = Vector3Add(Middle, Tri.Center);
  });
  ASSERT_FALSE(Banner.empty()) << "the gantry's beam carries the start line's image";
  Middle = Vector3Scale(Middle, 1.0f / float(Banner.size()));
  const TFrameCamera Grid = Camera("grid");
  const TVector3 Ahead = Vector3Normalize({Grid.Target.X - Grid.Eye.X, 0, Grid.Target.Z - Grid.Eye.Z});
  TFrameCamera View;
  View.Eye = {Middle.X - Ahead.X * 30, Road + 6, Middle.Z - Ahead.Z * 30};
  View.Target = Middle;
  View.FieldOfView = 60.0f;
  const TTrackOnly TrackOnly;
  const TFrameImage Image = Frame(View);
  // The faces turned towards the camera.
  std::vector<TTrackSurfaceTriangle> Facing;
  for (const TTrackSurfaceTriangle& Tri : Banner)
    if (Vector3Dot(Tri.Normal, Vector3Sub(View.Eye, Tri.Center)) > 0) Facing.push_back(Tri);
  int32_t Pixels = 0;
  const double Mean = MeanLumaOver(Image, Facing, Pixels);
  EXPECT_GT(Pixels, 500) << "the banner fills part of the view";
  EXPECT_GT(Mean, 25.0) << "banner over " << Pixels << " pixels";
}

// Road in the track's own shadow (walls, hills: the light map's alpha 0)
// keeps its texture: seen from above, its mean luma is at least a quarter
// of sunlit road's. Only plain asphalt is compared: points at least 0.6 m
// from the road image's lines (along U = 0.25, 0.5 and 0.75 and near both
// edges; they glow), whose light-map texel and its four neighbours are all
// in full shadow, or all in full sun; the tunnel, lit by its lamps, is left
// out.
TEST_F(RaceFrame, ShadowedRoadKeepsAQuarterOfTheLitRoadsBrightness) {
  const TDecodedLightMaps LightMaps(Track());
  std::vector<TTrackSurfaceTriangle> Candidates[2];  // shadowed, lit
  ForEachTrackSurfaceTriangle(Track(), [&](const TTrackSurfaceTriangle& Tri) {
    if (*Tri.Material != "road" || Tri.LightMapIndex < 0) return;
    for (const float Line : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
      if (std::fabs(Tri.TexU - Line) < 0.04f) return;
    const float Step = 1.0f / 1024.0f;  // about a texel of a light-map page
    bool Shadowed = true, Lit = true;
    for (const TVector2 d : {TVector2{0, 0}, TVector2{Step, 0}, TVector2{-Step, 0}, TVector2{0, Step}, TVector2{0, -Step}}) {
      const uint8_t* t = LightMaps.Texel(Tri.LightMapIndex, Tri.LightMapU + d.X, Tri.LightMapV + d.Y);
      Shadowed = Shadowed && t && t[3] <= 5;
      Lit = Lit && t && t[3] >= 250;
    }
    if (Shadowed == Lit) return;
    if (UnderCeiling(Vector3Add(Tri.Center, {0, 0.5f, 0}))) return;
    Candidates[Shadowed ? 0 : 1].push_back(Tri);
  });
  const TTrackOnly TrackOnly;
  double Mean[2] = {};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "shadowed" : "lit");
    ASSERT_GE(Candidates[k].size(), 8u);
    // Eight points spread over the lap, each seen from 5 m above.
    for (size_t n = 0; n < 8; ++n) {
      const TTrackSurfaceTriangle& Tri = Candidates[k][n * Candidates[k].size() / 8];
      TFrameCamera View;
      View.Eye = Vector3Add(Tri.Center, Vector3Add(Vector3Scale(Tri.Normal, 5.0f), {0.3f, 0, 0.3f}));
      View.Target = Tri.Center;
      View.FieldOfView = 60.0f;
      const TFrameImage Image = Frame(View);
      int32_t x = 0, y = 0;
      ASSERT_TRUE(Project(Tri.Center, x, y));
      Mean[k] += MeanLuma(Image, x, y, 8) / 8;
    }
  }
  EXPECT_GE(Mean[0], 0.25 * Mean[1]) << "shadowed road " << Mean[0] << ", lit road " << Mean[1];
  EXPECT_LT(Mean[0], 0.75 * Mean[1]) << "the shadow still shows";
}

// A glowing sign on a wall turned away from the sun reads sharp in the main
// pass at 1920 x 1080: its arrows shine there in their own colour (not only
// through the small blurred glow buffer), with hard edges against the dark
// board, which the antialiasing keeps. (The window stays at the golden
// size: the full-size buffers are read, not the screen.)
TEST_F(RaceFrame, GlowingSignIsSharpInTheMainPass) {
  const TDecodedLightMaps LightMaps(Track());
  const TTrackSurfaceTriangle* Sign = nullptr;
  std::vector<TTrackSurfaceTriangle> Chevrons;
  ForEachTrackSurfaceTriangle(Track(), [&](const TTrackSurfaceTriangle& Tri) {
    if (*Tri.Material != "chevron") return;
    float Low = 1e30f, High = -1e30f;
    for (const TEngineVertex* v : Tri.V) {
      Low = std::min(Low, v->Position.Y);
      High = std::max(High, v->Position.Y);
    }
    // Turned away from the sun, and high enough for most of the arrows
    // (they run from 2 m to 5.8 m above the road).
    if (Vector3Dot(Tri.Normal, Sun()) < -0.05f && High - Low > 4.5f) Chevrons.push_back(Tri);
  });
  ASSERT_FALSE(Chevrons.empty());
  Sign = &Chevrons[Chevrons.size() / 2];
  float Foot = 1e30f;
  for (const TEngineVertex* v : Sign->V) Foot = std::min(Foot, v->Position.Y);
  // The arrows, 3.5 m above the road, seen head-on from 9 m.
  const TVector3 OnWall{Sign->Center.X, Foot + 3.5f, Sign->Center.Z};
  TFrameCamera View;
  View.Eye = Vector3Add(OnWall, Vector3Scale(Sign->Normal, 9.0f));
  View.Target = OnWall;
  View.FieldOfView = 60.0f;
  const TTrackOnly TrackOnly;
  Scene->Resize(1920, 1080);
  Frame(View);
  const TFrameImage Main = Target(*R().SceneBuffer);
  const TFrameImage Smoothed = Target(*R().AntialiasedBuffer);
  Scene->Resize(GoldenWidth, GoldenHeight);
  // Over the middle of the view: the brightest pixels, and the largest step
  // between two neighbouring pixels (an edge one pixel wide).
  const auto Measure = [](const TFrameImage& Image, double& Bright, double& Step) {
    std::vector<double> Lumas;
    Step = 0;
    for (int32_t j = Image.Height / 2 - 250; j < Image.Height / 2 + 250; ++j)
      for (int32_t i = Image.Width / 2 - 400; i < Image.Width / 2 + 400; ++i) {
        Lumas.push_back(Luma(Image.At(i, j)));
        Step = std::max({Step, std::fabs(Luma(Image.At(i + 1, j)) - Luma(Image.At(i, j))),
                         std::fabs(Luma(Image.At(i, j + 1)) - Luma(Image.At(i, j)))});
      }
    std::sort(Lumas.begin(), Lumas.end());
    Bright = Lumas[Lumas.size() * 99 / 100];
  };
  double MainBright = 0, MainStep = 0, SmoothedBright = 0, SmoothedStep = 0;
  Measure(Main, MainBright, MainStep);
  Measure(Smoothed, SmoothedBright, SmoothedStep);
  EXPECT_GT(MainBright, 110.0) << "the arrows shine in the main pass";
  EXPECT_GT(MainStep, 70.0) << "with hard edges";
  EXPECT_GT(SmoothedStep, 50.0) << "that the antialiasing keeps";
}

// The grid ships' shadows beyond the nearest cascade: each cascade is drawn
// into its own quadrant of the atlas and the shadow mask reads the quadrant
// of the cascade its point lies in, by view depth. For every grid ship whose
// shadow point lies in cascade 1, the mask around that point is dark while
// the ship casts and lit when only that ship stops casting. (The farther
// grid ships, in cascade 2, leave no shadow in the mask of this view, so
// they are not probed.)
TEST_F(RaceFrame, GridShipsCastShadowsInTheSecondCascade) {
  const TFrameCamera View = Camera("grid");
  const size_t GridShips = Track().SpawnPlanes.size();
  ASSERT_LE(GridShips, Scene->Ships.size());
  const TVector3 Down = Vector3Neg(Vector3Normalize(Track().SunPosition));
  Frame(View);
  const TFrameImage Mask = Target(*R().WhiteBuffer);
  const TMatrix4x4 ViewMatrix = R().MainContext->ViewMatrix;
  const float Near = R().ShadowMapSplitDepths[1], Far = R().ShadowMapSplitDepths[2];
  int32_t Probed = 0;
  for (size_t s = 0; s < GridShips; ++s) {
    TEngineModelInstance& Ship = *Scene->Ships[s];
    TEngineTrackMapRayCastHit Hit;
    Hit.Distance = 60.0f;
    if (!Track().RayCast(Ship.BoundingSphere.Center, Down, Hit, 1, false, nullptr)) continue;
    const float Depth = -Vector3TransformMatrix4x4(Hit.Point, ViewMatrix).Z;
    int32_t x = 0, y = 0;
    if (Depth < Near || Depth >= Far || !Project(Hit.Point, x, y)) continue;
    SCOPED_TRACE("ship " + std::to_string(s) + " at depth " + std::to_string(Depth));
    Ship.RenderFlags = 1;  // drawn, casting no shadow
    Frame(View);
    const TFrameImage Unshadowed = Target(*R().WhiteBuffer);
    Ship.RenderFlags = -1;
    // A window that shrinks with depth as the shadow does.
    const int32_t r = int32_t(float(Scene->Height) * 2.0f / Depth);
    int32_t Own = 0;
    for (int32_t j = std::max(0, y - r); j < std::min(Scene->Height, y + r); ++j)
      for (int32_t i = std::max(0, x - r); i < std::min(Scene->Width, x + r); ++i)
        Own += Mask.At(i, j)[0] < 128 && Unshadowed.At(i, j)[0] >= 128;
    EXPECT_GT(Own, r * r / 8) << "around (" << x << ", " << y << ")";
    ++Probed;
  }
  EXPECT_GE(Probed, 2) << "grid ships with their shadow in cascade 1 (" << Near << " to " << Far << ")";
}

// The glow: the final frame is the antialiased scene plus the blurred glow;
// around the engines the difference is large, far from any glowing surface
// (the sky above) it is nothing.
TEST_F(RaceFrame, GlowBrightensAroundTheEngines) {
  TEngineModelInstance& Ship = RaceFrame::Ship("midlap");
  const TFrameImage Final = Frame(Camera("midlap"));
  const TFrameImage Scene = Target(*R().AntialiasedBuffer);
  int32_t x = 0, y = 0;
  ASSERT_TRUE(Project(ModelPoint(Ship, {0.3f, -0.125f, 2.7f}), x, y));
  double Ring = 0;
  int32_t n = 0;
  for (int32_t j = y - 14; j <= y + 14; ++j)
    for (int32_t i = x - 14; i <= x + 14; ++i) {
      const int32_t d2 = (i - x) * (i - x) + (j - y) * (j - y);
      if (d2 < 36 || d2 > 196 || i < 0 || j < 0 || i >= Final.Width || j >= Final.Height) continue;
      Ring += Luma(Final.At(i, j)) - Luma(Scene.At(i, j));
      ++n;
    }
  EXPECT_GT(Ring / n, 12.0) << "glow around (" << x << ", " << y << ")";
  EXPECT_NEAR(MeanLuma(Final, Final.Width / 2, 10, 8), MeanLuma(Scene, Scene.Width / 2, 10, 8), 1.0);
}

// The glow and depth-of-field blurs at a blur scale whose taps fall between
// texels (1.5) and at one whose taps fall on texel centres (2): before the
// frame's first pass of the blur, its source buffer is filled with noise;
// each pass's output must be the same blur worked out here with linearly
// filtered taps. Reading the texel nearest each tap instead misses by many
// levels at 1.5.
namespace BlurSourceNoise {
std::remove_reference_t<decltype(glClear)> Saved = nullptr;
const TFrameBufferObject* Target = nullptr;
const TFrameBufferObject* Source = nullptr;
const TFrameImage* Noise = nullptr;
bool Filled = false;
// The first pass clears its target before it reads the source: the noise
// goes into the source then.
void APIENTRY Clear(GLbitfield Mask) {
  Saved(Mask);
  GLint Bound = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &Bound);
  if (Filled || GLuint(Bound) != Target->FrameBuffer) return;
  GLint Texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &Texture);
  glBindTexture(GL_TEXTURE_2D, Source->ColorTextures[0]);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, Noise->Width, Noise->Height, GL_RGBA, GL_UNSIGNED_BYTE,
                  Noise->Pixels.data());
  glBindTexture(GL_TEXTURE_2D, GLuint(Texture));
  Filled = true;
}
}  // namespace BlurSourceNoise

// A render target's first colour texture as GL stores it (row 0 at the
// bottom), so that rows and texture coordinates run the same way.
TFrameImage StoredTexels(const TFrameBufferObject& Buffer) {
  TFrameImage Image;
  Image.Width = Buffer.Width;
  Image.Height = Buffer.Height;
  Image.Pixels.resize(size_t(Buffer.Width) * size_t(Buffer.Height) * 4);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, Buffer.ColorTextures[0]);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, Image.Pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return Image;
}

// One pass of a blur as the shaders define it, in double precision, each tap
// filtered linearly between the two texels nearest to it (edges clamped):
// the glow blur (a Gaussian of the colour times 1 + Strength, alpha 1) or
// the depth-of-field blur (colours weighted by their circle of confusion in
// alpha, which is itself blurred by the plain Gaussian), along x, or along y
// when Down. Channels in levels (0..255), clamped as a colour target stores
// them.
std::vector<double> ReferenceBlur(const TFrameImage& Source, bool DepthOfField, bool Down, double Scale,
                                  int32_t Radius, double Strength) {
  const double Sigma = std::max(Radius * 0.5, 0.5);
  std::vector<double> Out(Source.Pixels.size());
  for (int32_t y = 0; y < Source.Height; ++y)
    for (int32_t x = 0; x < Source.Width; ++x) {
      const auto Tap = [&](double Offset) {
        const int32_t Size = Down ? Source.Height : Source.Width;
        const double p = (Down ? y : x) + Offset, p0 = std::floor(p), f = p - p0;
        const auto Texel = [&](double q) {
          const int32_t c = std::clamp(int32_t(q), 0, Size - 1);
          return Down ? Source.At(x, c) : Source.At(c, y);
        };
        const uint8_t *a = Texel(p0), *b = Texel(p0 + 1);
        std::array<double, 4> v;
        for (int k = 0; k < 4; ++k) v[k] = ((1 - f) * a[k] + f * b[k]) / 255.0;
        return v;
      };
      const std::array<double, 4> c = Tap(0);
      std::array<double, 4> r;
      if (!DepthOfField) {
        double Sum[3] = {c[0], c[1], c[2]}, Weights = 1;
        for (int32_t i = 1; i <= Radius; ++i) {
          const double w = std::exp(-double(i * i) / (2 * Sigma * Sigma));
          const std::array<double, 4> p = Tap(Scale * i), m = Tap(-Scale * i);
          for (int k = 0; k < 3; ++k) Sum[k] += w * (p[k] + m[k]);
          Weights += 2 * w;
        }
        for (int k = 0; k < 3; ++k) r[k] = Sum[k] / Weights * (1 + Strength);
        r[3] = 1;
      } else {
        double Sum[3], Weights = 0.001 + c[3], Circle = c[3], CircleWeights = 1;
        for (int k = 0; k < 3; ++k) Sum[k] = c[k] * (0.001 + c[3]);
        for (int32_t i = 1; i <= Radius; ++i) {
          const double w = std::exp(-double(i * i) / (2 * Sigma * Sigma));
          const std::array<double, 4> p = Tap(Scale * i), m = Tap(-Scale * i);
          for (int k = 0; k < 3; ++k) Sum[k] += w * (p[k] * p[3] + m[k] * m[3]);
          Weights += w * (p[3] + m[3]);
          Circle += w * (p[3] + m[3]);
          CircleWeights += 2 * w;
        }
        for (int k = 0; k < 3; ++k) r[k] = Sum[k] / Weights;
        r[3] = Circle / CircleWeights;
      }
      for (int k = 0; k < 4; ++k)
        Out[(size_t(y) * size_t(Source.Width) + size_t(x)) * 4 + size_t(k)] = std::clamp(r[k], 0.0, 1.0) * 255.0;
    }
  return Out;
}

// The largest difference in levels between an image and a reference, and
// where it is.
struct TLargestDifference {
  double Levels = 0;
  int32_t X = 0, Y = 0, Channel = 0;
};
TLargestDifference LargestDifference(const TFrameImage& Image, const std::vector<double>& Reference) {
  TLargestDifference Largest;
  for (size_t i = 0; i < Image.Pixels.size(); ++i) {
    const double d = std::fabs(Image.Pixels[i] - Reference[i]);
    if (d <= Largest.Levels) continue;
    Largest = {d, int32_t(i / 4 % size_t(Image.Width)), int32_t(i / 4 / size_t(Image.Width)), int32_t(i % 4)};
  }
  return Largest;
}

TEST_F(RaceFrame, BlursFilterTapsBetweenTexelsLinearly) {
  const TFrameCamera View = Camera("grid");
  TEngineRenderer& r = R();
  for (const bool DepthOfField : {false, true})
    for (const float Scale : {1.5f, 2.0f}) {
      SCOPED_TRACE(testing::Message() << (DepthOfField ? "depth of field" : "glow") << " at the blur scale " << Scale);
      float& BlurScale = DepthOfField ? r.DepthOfFieldBlurScale : r.GlowBlurScale;
      const auto& Buffers = DepthOfField ? r.DepthOfFieldBuffers : r.GlowBuffers;
      const int32_t Radius = DepthOfField ? r.DepthOfFieldBlurRadius : r.GlowBlurRadius;
      const double Strength = DepthOfField ? 0.0 : r.GlowBlurStrength;
      // Colours below the level the glow's brightening lifts past 255; the
      // circles kept clear of 0, where the depth-of-field colours divide by
      // next to nothing.
      TFrameImage Noise;
      Noise.Width = Buffers[0]->Width;
      Noise.Height = Buffers[0]->Height;
      Noise.Pixels.resize(size_t(Noise.Width) * size_t(Noise.Height) * 4);
      std::mt19937 Random(7);
      std::uniform_int_distribution<int> Colour(0, DepthOfField ? 255 : 180), Circle(32, 255);
      for (size_t i = 0; i < Noise.Pixels.size(); ++i)
        Noise.Pixels[i] = uint8_t(i % 4 < 3 ? Colour(Random) : DepthOfField ? Circle(Random) : 255);

      const float SavedScale = BlurScale;
      BlurScale = Scale;
      BlurSourceNoise::Saved = glClear;
      BlurSourceNoise::Target = Buffers[1].get();
      BlurSourceNoise::Source = Buffers[0].get();
      BlurSourceNoise::Noise = &Noise;
      BlurSourceNoise::Filled = false;
      glClear = &BlurSourceNoise::Clear;
      Scene->Render(View);
      glClear = BlurSourceNoise::Saved;
      BlurScale = SavedScale;
      ASSERT_TRUE(BlurSourceNoise::Filled);

      // Across into the second buffer, then down back into the first.
      const TFrameImage Across = StoredTexels(*Buffers[1]), Down = StoredTexels(*Buffers[0]);
      const struct {
        const char* Name;
        const TFrameImage& Input;
        const TFrameImage& Output;
        bool Down;
      } Passes[] = {{"across", Noise, Across, false}, {"down", Across, Down, true}};
      for (const auto& Pass : Passes) {
        const TLargestDifference Largest =
            LargestDifference(Pass.Output, ReferenceBlur(Pass.Input, DepthOfField, Pass.Down, Scale, Radius, Strength));
        EXPECT_LE(Largest.Levels, 1.5) << Pass.Name << " at (" << Largest.X << ", " << Largest.Y << ") channel "
                                        << Largest.Channel;
      }
    }
}

// The sky: with the track's sky the background above the horizon holds
// stars; without it, it stays the cleared black. The depth view reads "far"
// there.
TEST_F(RaceFrame, SkyFillsTheBackground) {
  const TFrameCamera View = Camera("grid");
  const auto Stars = [](const TFrameImage& Image) {
    int32_t Count = 0;
    for (int32_t j = 0; j < Image.Height / 10; ++j)
      for (int32_t i = 0; i < Image.Width; ++i) Count += Luma(Image.At(i, j)) > 60;
    return Count;
  };
  const TFrameImage WithSky = Frame(View);
  const TFrameImage Depth = Target(*R().DepthBuffer);
  EXPECT_GT(Stars(WithSky), 40);
  EXPECT_GE(Depth.At(Depth.Width / 2, 2)[0], 254);
  TEngineMaterial* Sky = Track().SkyBoxMaterial;
  Track().SkyBoxMaterial = nullptr;
  const TFrameImage WithoutSky = Frame(View);
  Track().SkyBoxMaterial = Sky;
  EXPECT_EQ(0, Stars(WithoutSky));
  EXPECT_LT(MeanLuma(WithoutSky, WithoutSky.Width / 2, 20, 10), 1.0);
}

// The lens flare: looking into the sun, the glare brightens the sky around
// it; looking along the track, away from the sun, it adds nothing.
TEST_F(RaceFrame, LensFlareGlaresAroundTheSunOnly) {
  ASSERT_NE(nullptr, Track().LensFlareMaterial) << "the track names the game's lens flare";
  const TVector3 Eye = Scene->Ships[0]->BoundingSphere.Center;
  TFrameCamera IntoTheSun;
  IntoTheSun.Eye = Vector3Add(Eye, {0, 3, 0});
  IntoTheSun.Target = Vector3Add(IntoTheSun.Eye, Vector3Scale(Vector3Normalize(Track().SunPosition), 100.0f));
  IntoTheSun.FieldOfView = 60.0f;
  const TFrameCamera Away = Camera("grid");
  TEngineMaterial* Flare = Track().LensFlareMaterial;
  double With[2], Without[2];
  for (int k = 0; k < 2; ++k) {
    const TFrameCamera& View = k == 0 ? IntoTheSun : Away;
    // A ring around the middle of the view (the sun's place in the first),
    // leaving out the sun's own disc.
    const auto Ring = [](const TFrameImage& Image) {
      return (MeanLuma(Image, Image.Width / 2 - 40, Image.Height / 2, 6) +
              MeanLuma(Image, Image.Width / 2 + 40, Image.Height / 2, 6)) / 2;
    };
    With[k] = Ring(Frame(View));
    Track().LensFlareMaterial = nullptr;
    Without[k] = Ring(Frame(View));
    Track().LensFlareMaterial = Flare;
  }
  EXPECT_GT(With[0], Without[0] + 20.0) << "glare around the sun";
  EXPECT_NEAR(With[1], Without[1], 0.01) << "nothing when the sun is off the screen";
}

// FXAA: the antialiased buffer has less total variation than the scene it
// came from (steps along edges become ramps) and stays close to it.
TEST_F(RaceFrame, AntialiasingSoftensEdges) {
  Frame(Camera("midlap"));
  const TFrameImage Scene = Target(*R().SceneBuffer);
  const TFrameImage Smooth = Target(*R().AntialiasedBuffer);
  double SceneVariation = 0, SmoothVariation = 0, Difference = 0;
  int32_t Changed = 0;
  for (int32_t j = 0; j + 1 < Scene.Height; ++j)
    for (int32_t i = 0; i + 1 < Scene.Width; ++i) {
      SceneVariation += std::fabs(Luma(Scene.At(i + 1, j)) - Luma(Scene.At(i, j))) +
                        std::fabs(Luma(Scene.At(i, j + 1)) - Luma(Scene.At(i, j)));
      SmoothVariation += std::fabs(Luma(Smooth.At(i + 1, j)) - Luma(Smooth.At(i, j))) +
                         std::fabs(Luma(Smooth.At(i, j + 1)) - Luma(Smooth.At(i, j)));
      const double d = std::fabs(Luma(Smooth.At(i, j)) - Luma(Scene.At(i, j)));
      Difference += d;
      Changed += d > 8;
    }
  EXPECT_LT(SmoothVariation, SceneVariation * 0.97);
  EXPECT_GT(Changed, 500) << "edges were changed";
  EXPECT_LT(Difference / (Scene.Width * Scene.Height), 3.0) << "and the rest left as it was";
}

// The exhaust billboards trail behind the ship: without the particle
// systems the road behind the nozzles is darker.
TEST_F(RaceFrame, ExhaustIsDrawnBehindTheShip) {
  TEngineModelInstance& Ship = RaceFrame::Ship("midlap");
  TEngineParticleSystem& Exhaust = *Scene->Exhausts[Scene->Exhausts.size() - 2];
  // Its particles lie behind the ship (model +Z), not ahead of it.
  const TVector3 Middle = Vector3Midpoint(Exhaust.Bounds.Min, Exhaust.Bounds.Max);
  const TVector3 Local = Vector3RotateTransposedMatrix4x4(Vector3Sub(Middle, Ship.BoundingSphere.Center), Ship.InterpolatedTransform);
  EXPECT_GT(Local.Z, 2.0f);
  const TFrameCamera View = Camera("midlap");
  const TFrameImage With = Frame(View);
  int32_t x = 0, y = 0;
  ASSERT_TRUE(Project(ModelPoint(Ship, {0.0f, -0.125f, 4.2f}), x, y));
  std::vector<TEngineParticleSystem*> Saved;
  Saved.swap(Scene->Exhausts);
  const TFrameImage Without = Frame(View);
  Saved.swap(Scene->Exhausts);
  EXPECT_GT(MeanLuma(With, x, y, 3), MeanLuma(Without, x, y, 3) + 25) << "at (" << x << ", " << y << ")";
}

// The exhaust billboards of a frame are written and uploaded once: the main
// view fills every system it draws in one upload, and the glow view, which
// looks along the same axes, draws them as they are. When the systems do not
// fit into the particle buffer together (its room cut here to the largest
// system), each is filled on its own just before it is drawn, one upload per
// system and view, and the frame has the same pixels.
TEST_F(RaceFrame, ExhaustBillboardsAreUploadedOncePerFrame) {
  // The grid: the exhausts of several ships in view.
  {
    const TFrameCamera View = Camera("grid");
    Frame(View);
    TGLCallCounter<glBufferSubData> Uploads;
    const TFrameImage Together = Frame(View);
    EXPECT_EQ(1, Uploads.Total());

    TEngineVertexBufferObject& Buffer = *Scene->Engine->ParticleCore->VertexBufferObject;
    int32_t Largest = 0;
    for (const TEngineParticleSystem* Exhaust : Scene->Exhausts) Largest = std::max(Largest, Exhaust->LiveCount);
    ASSERT_GT(Largest, 0);
    const size_t Vertices = Buffer.Vertices.size();
    Buffer.Vertices.resize(size_t(Largest) * 4);
    Uploads.Clear();
    const TFrameImage Alone = Frame(View);
    const int64_t AloneUploads = Uploads.Total();
    Buffer.Vertices.resize(Vertices);
    EXPECT_GE(AloneUploads, 4) << "two systems or more, in both views";
    ASSERT_EQ(Together.Pixels.size(), Alone.Pixels.size());
    size_t Differ = 0;
    for (size_t i = 0; i < Together.Pixels.size(); ++i) Differ += Together.Pixels[i] != Alone.Pixels[i];
    EXPECT_EQ(0u, Differ);
  }
}

// A ship in the sun is lit brighter than one in the tunnel: the light grid
// gives the sun there and the lamps' dimmer light here, and the ship's
// pixels follow.
TEST_F(RaceFrame, ShipInTheSunIsBrighterThanInTheTunnel) {
  TEngineRenderer& r = R();
  double Mean[2] = {};
  TVector3 Diffuse[2] = {};
  const char* const Names[2] = {"midlap", "tunnel"};
  for (int k = 0; k < 2; ++k) {
    TEngineModelInstance& Ship = RaceFrame::Ship(Names[k]);
    const TVector4 Saved = Ship.InterpolatedColor;
    Ship.InterpolatedColor = {1, 1, 1, 1};
    const TFrameImage Image = Frame(Camera(Names[k]));
    Ship.InterpolatedColor = Saved;
    int32_t x = 0, y = 0;
    ASSERT_TRUE(Project(Ship.BoundingSphere.Center, x, y));
    Mean[k] = MeanLuma(Image, x, y, 12);
    r.LightPosition = Ship.BoundingSphere.Center;
    r.LightGridDirty = true;
    r.EvaluateLightGrid();
    Diffuse[k] = r.LightGridDiffuseColor;
  }
  EXPECT_GT(Diffuse[0].X, 0.9f) << "the sun";
  EXPECT_LT(Diffuse[1].X, 0.75f) << "the lamps";
  EXPECT_GT(Mean[0], Mean[1] * 1.2) << "sun " << Mean[0] << ", tunnel " << Mean[1];
}

// An instance's colour reaches COLOR without its alpha (always 1), and a
// camera leaf that asks for a far plane beyond 4,096 gets 4,096.
TEST_F(RaceFrame, InstanceColourAlphaAndTheFarPlaneLimit) {
  TEngineModelInstance& Ship = RaceFrame::Ship("midlap");
  const TVector4 Saved = Ship.InterpolatedColor;
  Ship.InterpolatedColor = {0.5f, 0.25f, 1.0f, 0.2f};
  // Only this ship in the frame, so that its colour is the last one sent.
  std::vector<TEngineModelInstance*> Ships;
  Ships.swap(Scene->Ships);
  Scene->Ships.push_back(&Ship);
  Frame(Camera("midlap"));
  Scene->Ships.swap(Ships);
  Ship.InterpolatedColor = Saved;
  TEngineMaterial* Material = Ship.Model->Materials[0].Material;
  ASSERT_NE(nullptr, Material);
  const GLuint Program = Material->Passes[0]->Shader->ProgramHandle;
  GLfloat Sent[4] = {};
  glGetUniformfv(Program, glGetUniformLocation(Program, "uColor"), Sent);
  EXPECT_EQ(0.5f, Sent[0]);
  EXPECT_EQ(0.25f, Sent[1]);
  EXPECT_EQ(1.0f, Sent[3]);

  const int32_t Leaf = R().MainContext->LeafIndex;
  ASSERT_GE(Leaf, 0);
  TEngineTrackMapAABBTreeNode& Node = *Track().AABBTreeLeafs[size_t(Leaf)];
  const float SavedDistance = Node.ViewDistance;
  Node.ViewDistance = 500.0f;
  Frame(Camera("midlap"));
  EXPECT_EQ(500.0f, R().MainContext->ClipPlaneFar) << "the leaf's own distance";
  Node.ViewDistance = 10000.0f;
  Frame(Camera("midlap"));
  Node.ViewDistance = SavedDistance;
  EXPECT_EQ(4096.0f, R().MainContext->ClipPlaneFar);
}

// The same frame twice issues the same number of GL calls, and the state
// cache's count of what it issued stays the same too.
TEST_F(RaceFrame, GLCallsPerFrameAreStable) {
  const TFrameCamera View = Camera("grid");
  Frame(View);
  int64_t Calls[2] = {};
  int32_t Changes[2] = {};
  for (int k = 0; k < 2; ++k) {
    TStateCacheCallCounter Counter;
    Scene->Render(View);
    Calls[k] = Counter.Total();
    Changes[k] = R().StateChanges;
  }
  EXPECT_EQ(Calls[0], Calls[1]);
  EXPECT_EQ(Changes[0], Changes[1]);
  EXPECT_GT(Changes[0], 100);
  // Nearly every counted call is one the cache made (the exception: each
  // particle fill binds its buffer around the upload itself).
  EXPECT_LE(Changes[0], Calls[0]);
  EXPECT_LE(Calls[0] - Changes[0], int64_t(4 * Scene->Exhausts.size() * 2));
}

// Every texture-unit selection of a frame changes the unit GL has active,
// except the two resets to defaults at the frame's start and end (they
// select unit 0 without knowing the unit), and after every stage of the
// frame unit 0 is active, as drawing after each pass expects.
namespace ActiveUnitProbe {
std::remove_reference_t<decltype(glActiveTexture)> Saved = nullptr;
int64_t Calls = 0, Redundant = 0;
void APIENTRY Select(GLenum Unit) {
  GLint Active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &Active);
  Redundant += GLenum(Active) == Unit;
  ++Calls;
  Saved(Unit);
}
}  // namespace ActiveUnitProbe

TEST_F(RaceFrame, TextureUnitsAreSelectedOnlyWhenTheyChange) {
  for (const char* Name : {"grid", "tunnel"}) {
    SCOPED_TRACE(Name);
    const TFrameCamera View = Camera(Name);
    Frame(View);
    std::vector<std::pair<TEngineRendererStage, GLint>> Units;
    R().OnStageEnd = [&Units](TEngineRendererStage Stage) {
      GLint Active = 0;
      glGetIntegerv(GL_ACTIVE_TEXTURE, &Active);
      Units.emplace_back(Stage, Active);
    };
    ActiveUnitProbe::Saved = glActiveTexture;
    ActiveUnitProbe::Calls = ActiveUnitProbe::Redundant = 0;
    glActiveTexture = &ActiveUnitProbe::Select;
    Scene->Render(View);
    glActiveTexture = ActiveUnitProbe::Saved;
    R().OnStageEnd = nullptr;
    EXPECT_GT(ActiveUnitProbe::Calls, 2) << "passes bind their samplers on several units";
    EXPECT_EQ(2, ActiveUnitProbe::Redundant) << "of " << ActiveUnitProbe::Calls << " selections";
    ASSERT_EQ(size_t(ersStageCount), Units.size());
    for (const auto& [Stage, Active] : Units) EXPECT_EQ(GL_TEXTURE0, Active) << "after stage " << int(Stage);
    GLint Active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &Active);
    EXPECT_EQ(GL_TEXTURE0, Active) << "after the frame";
  }
}

TEST_F(RaceFrame, UnloadThenUploadGivesTheSameImage) {
  const TFrameCamera View = Camera("midlap");
  const TFrameImage Before = Frame(View);
  Scene->Engine->Unload();
  EXPECT_FALSE(R().IsUploaded());
  Scene->Engine->Upload();
  const TFrameImage After = Frame(View);
  ASSERT_EQ(Before.Pixels.size(), After.Pixels.size());
  EXPECT_TRUE(Before.Pixels == After.Pixels);
  // And through the graphics service, as a display-mode change does it.
  Scene->ReloadGraphics();
  EXPECT_TRUE(Before.Pixels == Frame(View).Pixels);
}

// Without the post-process materials the views are still drawn, and the
// screen shows only the cleared colour.
TEST_F(RaceFrame, WithoutPostProcessMaterialsOnlyTheClearReachesTheScreen) {
  TEngineRenderer& r = R();
  TEngineMaterial* TEngineRenderer::*const Fields[] = {
      &TEngineRenderer::AntialiasingMaterial,           &TEngineRenderer::GlowBlurMaterial,
      &TEngineRenderer::GlowBlurLinearMaterial,         &TEngineRenderer::DepthOfFieldDownsampleMaterial,
      &TEngineRenderer::DepthOfFieldBlurMaterial,       &TEngineRenderer::DepthOfFieldBlurLinearMaterial,
      &TEngineRenderer::CombineMaterial,                &TEngineRenderer::ShadowMaskMaterial};
  constexpr int Count = int(std::size(Fields));
  TEngineMaterial* Saved[Count];
  for (int i = 0; i < Count; ++i) {
    Saved[i] = r.*Fields[i];
    r.*Fields[i] = nullptr;
  }
  const TFrameImage Screen = Frame(Camera("grid"));
  const TFrameImage Scene = Target(*r.SceneBuffer);
  for (int i = 0; i < Count; ++i) r.*Fields[i] = Saved[i];
  int32_t Drawn = 0, Black = 0;
  for (int32_t j = 0; j < Screen.Height; ++j)
    for (int32_t i = 0; i < Screen.Width; ++i) {
      Black += Screen.At(i, j)[0] == 0 && Screen.At(i, j)[1] == 0 && Screen.At(i, j)[2] == 0;
      Drawn += Luma(Scene.At(i, j)) > 20;
    }
  EXPECT_EQ(Screen.Width * Screen.Height, Black);
  EXPECT_GT(Drawn, Screen.Width * Screen.Height / 4);
}

// The screen-sized buffers are at least (Width, Height) and reach to the
// viewport's far edge.
TEST_F(RaceFrame, ScreenBuffersCoverTheViewport) {
  R().CameraMatrix = Matrix4x4LookAt({0, 10, 0}, {0, 0, -20}, Vector3YAxis);
  Scene->Engine->Render(100, 0, GoldenWidth, GoldenHeight);
  EXPECT_EQ(GoldenWidth + 100, R().SceneBuffer->Width);
  EXPECT_EQ(GoldenHeight, R().DepthBuffer->Height);
  Scene->Engine->Render(0, 0, 200, 100);
  EXPECT_EQ(GoldenWidth, R().WhiteBuffer->Width) << "never below the screen size";
  EXPECT_EQ(GoldenHeight, R().AntialiasedBuffer->Height);
  Scene->Render(Camera("grid"));
  EXPECT_EQ(GoldenWidth, R().SceneBuffer->Width);
}

TEST_F(RaceFrame, ResizeRebuildsTheScreenBuffersAndTheNextFrameIsWhole) {
  const TFrameCamera View = Camera("tunnel");
  Frame(View);
  Scene->Resize(400, 240);
  const TFrameImage Resized = Frame(View);
  for (const TFrameBufferObject* Buffer : {R().SceneBuffer.get(), R().AntialiasedBuffer.get(), R().WhiteBuffer.get(),
                                           R().DepthBuffer.get()}) {
    EXPECT_EQ(400, Buffer->Width);
    EXPECT_EQ(240, Buffer->Height);
  }
  // Whole: the same as a frame drawn with every resource freshly made.
  Scene->ReloadGraphics();
  const TFrameImage Fresh = Frame(View);
  Scene->Resize(GoldenWidth, GoldenHeight);
  ASSERT_EQ(Resized.Pixels.size(), Fresh.Pixels.size());
  EXPECT_TRUE(Resized.Pixels == Fresh.Pixels);
  // And content reaches the far corner.
  EXPECT_GT(MeanLuma(Resized, 390, 230, 8), 2.0);
}

}  // namespace
