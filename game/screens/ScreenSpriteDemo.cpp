/*
 * Draws a demonstration scene on a 1280 x 720 sprite batch from one atlas holding single images,
 * 32 x 32 cells of a sheet and XML-described regions of a separate badge texture. The constructor
 * reads everything. Show uploads the atlas, badge texture, batch and font, and Hide unloads them
 * in reverse order. Update only advances the clock from which Draw animates scaling, rotation,
 * tint, pulsing and blending.
 */
#include "game/screens/ScreenSpriteDemo.h"

#include <cmath>
#include <memory>
#include <string>

#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixFontTTF.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixSpriteBatch.h"
#include "graphics/BrixTextureCache.h"

namespace {

// The sprites come packed into an atlas from single images, cut from a sheet
// and described by an XML atlas over a texture of their own.
class TScreenSpriteDemo : public TScreen {
public:
  TScreenSpriteDemo() : TScreen(true), Batch(1280, 720) {
    // Loading stops at the first Exception. Sprites read before it keep their pointers and the
    // rest stay null or empty, which Draw tests before each use.
    try {
      Ship = Atlas.LoadSpriteFromStream("ship", OpenAsset("demo/ship.png"), true);
      Ring = Atlas.LoadSpriteFromStream("ring", OpenAsset("demo/ring.png"), true);
      Star = Atlas.LoadSpriteFromStream("star", OpenAsset("demo/star.png"), true);
      Panel = Atlas.LoadSpriteFromStream("panel", OpenAsset("demo/panel.png"), true);
      Arrow = Atlas.LoadSpriteFromStream("arrow", OpenAsset("demo/arrow.png"), true);
      Orb = Atlas.LoadSpriteFromStream("orb", OpenAsset("demo/orb.png"), true);
      Tiles = Atlas.LoadSpriteSheetFromStream("tile", OpenAsset("demo/tiles.png"), true, 32, 32);
      // Created before LoadFromXML, whose entries are regions of this texture; Badges keeps it for
      // the screen's life.
      Badges = std::make_unique<TTextureImage>(OpenAsset("demo/badges.png"), true, false, false, false, false,
                                               GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
      Atlas.LoadFromXML(Badges.get(), OpenAsset("demo/badges.xml"), true);
      Font = std::make_unique<TFontTTF>(OpenAsset("font1.ttf"), true, 1.0, 96, false, 3, 1, 0x409, 0);
    } catch (const Exception& Error) {
      // Whatever loaded is still drawn.
      if (Application) Application->LogError("Game", std::string("Demonstration sprites: ") + Error.what());
    }
  }

  void Show() override {
    Atlas.Upload();
    if (Badges) Badges->Upload();
    Batch.Upload();
    if (Font) Font->Upload();
  }

  void Hide() override {
    if (Font) Font->Unload();
    Batch.Unload();
    if (Badges) Badges->Unload();
    Atlas.Unload();
    TScreen::Hide();  // frees this screen
  }

  void Update(double DeltaTime) override { Time += DeltaTime; }

  void Draw(double) override {
    glClearColor(0.04f, 0.06f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const float t = float(Time);
    const TSpriteBatchColor White{1, 1, 1, 1};
    Batch.BeginDraw();
    Batch.SetBlending(true, false);
    if (Panel) {
      Batch.DrawSprite(Panel, 40, 40);
      Batch.DrawSpriteRect(Panel, SpriteBatchRect(0, 0, float(Panel->Width), float(Panel->Height)),
                           SpriteBatchRect(300, 40, 1240, 130), TSpriteBatchColor{0.8f, 1.0f, 0.9f, 0.8f});
    }
    // Each cell is drawn at 32 x 32 on a 40-pixel pitch and again doubled to 64 x 64 on a 70-pixel
    // pitch: cell 2 sits at x = 140 and stretches over 560 to 624.
    for (size_t i = 0; i < Tiles.size(); ++i) {
      Batch.DrawSprite(Tiles[i], 60.0f + float(i) * 40, 180);
      Batch.DrawSpriteRect(Tiles[i], SpriteBatchRect(0, 0, 32, 32),
                           SpriteBatchRect(420.0f + float(i) * 70, 170, 484.0f + float(i) * 70, 234), White);
    }
    if (Ship) {
      // Sways 60 pixels either side of x = 120; the tinted copy runs 1.5 radians ahead.
      Batch.DrawSprite(Ship, 120 + 60 * std::sin(t), 300);
      Batch.DrawSpriteColored(Ship, 120 + 60 * std::sin(t + 1.5f), 400, TSpriteBatchColor{0.5f, 1.0f, 0.6f, 1});
    }
    if (Arrow)
      Batch.DrawSpriteRotated(Arrow, SpriteBatchRect(0, 0, float(Arrow->Width), float(Arrow->Height)),
                              SpriteBatchRect(360, 330, 360.0f + Arrow->Width, 330.0f + Arrow->Height),
                              TVector2{float(Arrow->Width) / 2, float(Arrow->Height) / 2}, t, White);
    if (Star)
      for (int i = 0; i < 3; ++i) {
        // Stars of 80, 120 and 160 pixels at left edges 480, 650 and 820, each turning about its
        // box's middle at 0.5, 1 and 1.5 times the clock.
        const float Size = 80.0f + 40.0f * float(i);
        const float Left = 480.0f + 170.0f * float(i);
        Batch.DrawSpriteRotated(Star, SpriteBatchRect(0, 0, float(Star->Width), float(Star->Height)),
                                SpriteBatchRect(Left, 300, Left + Size, 300 + Size), TVector2{Size / 2, Size / 2},
                                t * (0.5f + 0.5f * float(i)), White);
      }
    // Five rings pulse between 0.35 and full opacity, staggered by 0.6 radians.
    if (Ring)
      for (int i = 0; i < 5; ++i)
        Batch.DrawSpriteColored(Ring, 100.0f + 90.0f * float(i), 520,
                                TSpriteBatchColor{1, 1, 1, 0.35f + 0.65f * std::fabs(std::sin(t + float(i) * 0.6f))});
    const char* const BadgeNames[3] = {"badge_red", "badge_green", "badge_blue"};
    // Looked up by name each frame, so a badge the XML lacks is skipped.
    for (int i = 0; i < 3; ++i)
      if (const TSprite* Badge = Atlas.FindSprite(BadgeNames[i])) Batch.DrawSprite(Badge, 620.0f + 80.0f * float(i), 540);
    if (Orb) {
      // Only the orbs draw with the second blending flag set; it is cleared before the text.
      Batch.SetBlending(true, true);
      for (int i = 0; i < 8; ++i) {
        // Eight steps of about pi/4 spread the orbs evenly round a circle of radius 120 about
        // (1040, 440).
        const float Angle = t + float(i) * 0.785398f;
        Batch.DrawSprite(Orb, 1040 + 120 * std::cos(Angle), 440 + 120 * std::sin(Angle));
      }
      Batch.SetBlending(true, false);
    }
    if (Font) {
      Font->Size = -48;
      Font->Heavy = true;
      Font->Color = TSpriteBatchColor{1.0f, 0.85f, 0.3f, 1.0f};
      const char* const Title = "Start game";
      // Centred on the 1280-wide canvas: 640 minus half the measured width.
      Font->DrawText(&Batch, 640.0f - Font->TextWidth(Title, &Batch) / 2.0f, 632.0f, Title);
    }
    Batch.EndDraw();
  }

private:
  // release passes the stream out of its unique_ptr; without an asset store the loader gets null.
  static TStream* OpenAsset(const char* Name) { return Assets ? Assets->GetAssetStream(Name).release() : nullptr; }

  // Declared first, so that the sprites' texture outlives the atlas.
  std::unique_ptr<TTextureImage> Badges;
  TSpriteAtlas Atlas;
  TSpriteBatch Batch;
  std::unique_ptr<TFontTTF> Font;
  TSprite* Ship = nullptr;
  TSprite* Ring = nullptr;
  TSprite* Star = nullptr;
  TSprite* Panel = nullptr;
  TSprite* Arrow = nullptr;
  TSprite* Orb = nullptr;
  TSprites Tiles;
  double Time = 0.0;
};

}  // namespace

TScreen* CreateScreenSpriteDemo() { return new TScreenSpriteDemo(); }
