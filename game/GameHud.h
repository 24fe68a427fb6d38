#pragma once
// The race's head-up display: the player's position, lap, lap time, best
// lap and total time, speed in km/h, the centre message (countdown,
// "Finished!"), the lap message ("New lap record!" or the lap time),
// "WRONG DIRECTION", and after the player's finish the results list. It also
// keeps every ship's lap timing.
//
// Units: a virtual canvas whose height is 720 (or width 1280 in portrait),
// y downward; font sizes negative (pixels per em). Times come from the race
// clock, which counts two units a second; the texts show seconds.
//
// Layout and drawing are apart: Layout does everything a frame's draw does
// (timing, messages, results) and lists the texts with their places; Draw
// draws that list with the sprite batch and the font. Every text is kept
// inside its box: one that would be wider (a huge time, a long message) is
// drawn smaller, never past its neighbour or the canvas edge. The overlay's
// second line (the total time and the lap) keeps its place below the large
// lap time and position unless their ink would reach it; then it moves down
// until a gap separates them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "graphics/BrixSpriteBatch.h"

class TFontTTF;
class TGameShip;
namespace GameCore {
class TGame;
}

struct TShipTimeInfo {
  bool Started = false;
  double StartTime = 0.0;  // race clock when the race started for the ship
  int32_t LastLap = 0;     // the ship's lap counter at the last update
  double LapStartTime = 0.0;
  bool Finished = false;
  double FinishTime = 0.0;
};

// One text of a frame's display list.
struct TGameHudText {
  std::string Text;
  float X = 0.0f, Y = 0.0f;  // top-left corner
  int32_t Size = 0;          // negative: pixels per em
  bool Heavy = false;
  bool Additive = true;      // blended additively (the overlay) or normally
  TSpriteBatchColor Color{1, 1, 1, 1};
  float Scale = 1.0f;        // below 1 when the text was fitted into its box
  float Width = 0.0f;        // drawn extent, scale included
  float Height = 0.0f;
  TSpriteBatchRect Ink{};    // what the glyphs cover on the canvas
};

// Text extents at a size and weight, unscaled: the font's, or a test's own.
// Ink is the rectangle the glyphs cover for the text drawn at (0, 0); without
// it a text inks its whole box (0, 0, Width, Height).
struct TGameHudMetrics {
  std::function<float(const std::string& Text, int32_t Size, bool Heavy)> Width;
  std::function<float(const std::string& Text, int32_t Size, bool Heavy)> Height;
  std::function<TSpriteBatchRect(const std::string& Text, int32_t Size, bool Heavy)> Ink;
};

class TGameHud {
public:
  explicit TGameHud(GameCore::TGame* Race);

  void SetLapMessage(const std::string& Text, double Duration);
  // Replaces the centre message only when Text differs, so a repeated text
  // keeps the time at which it was first set.
  void SetCenterMessage(const std::string& Text, double Duration);

  // One frame: timing, messages and results, then the display list.
  void Layout(int32_t Width, int32_t Height, const TGameHudMetrics& Metrics, std::vector<TGameHudText>& Texts);
  // Layout with the font's metrics, then the texts through the batch (which
  // is between BeginDraw and EndDraw). Without a font only the timing runs.
  void Draw(int32_t Width, int32_t Height, TSpriteBatch* SpriteBatch, TFontTTF* Font);

  void UpdateShipLap(TShipTimeInfo& Entry, const TGameShip& Ship, bool IsPlayer);
  // Finished ships first, by total time (equal times by finish place);
  // unfinished ships keep their order.
  void SortStandings();
  // A clock difference as "mm:ss.t" (minutes not cut at two digits).
  static std::string FormatRaceTime(double ClockUnits);

  GameCore::TGame* Game;
  std::vector<TShipTimeInfo> ShipTimes;
  std::vector<int32_t> Standings;
  double BestLapTime = 0.0;  // clock units, 0 = none yet
  std::string LapMessage;
  double LapMessageTime = 0.0, LapMessageDuration = 0.0;
  std::string CenterMessage;
  double CenterMessageTime = 0.0, CenterMessageDuration = 0.0;
  bool ResultsShown = false;
  double ResultsTime = 0.0;

private:
  std::vector<TGameHudText> Texts;
};
