#include "game/GameHud.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "game/GameCore.h"
#include "game/GameShip.h"
#include "graphics/BrixFontTTF.h"

namespace {

std::string TwoDigits(int64_t Value) {
  std::string Text = std::to_string(Value);
  return Text.size() < 2 ? "0" + Text : Text;
}

// The scale that keeps a text of Width within MaxWidth (never enlarging).
float FitScale(float Width, float MaxWidth) {
  if (!(Width > MaxWidth) || !(MaxWidth > 0.0f)) return MaxWidth > 0.0f ? 1.0f : 0.0f;
  return MaxWidth / Width;
}

// Fade of a message: sqrt(1 - elapsed / duration); false once it has run
// out (or the value is not a number), and the message is then cleared.
bool MessageAlpha(std::string& Message, double Now, double Time, double Duration, float& Alpha) {
  const double a = std::sqrt(1.0 - (Now - Time) / Duration);
  if (!(a >= 0.0)) {
    Message.clear();
    Alpha = 0.0f;
    return false;
  }
  Alpha = static_cast<float>(a);
  return true;
}

}  // namespace

TGameHud::TGameHud(GameCore::TGame* Race) : Game(Race) {
  ShipTimes.assign(Race ? Race->Ships.size() : 0, TShipTimeInfo());
  BestLapTime = 0.0;
}

void TGameHud::SetLapMessage(const std::string& Text, double Duration) {
  LapMessage = Text;
  LapMessageTime = Game->RaceClock;
  LapMessageDuration = Duration;
}

void TGameHud::SetCenterMessage(const std::string& Text, double Duration) {
  if (Text == CenterMessage) return;
  CenterMessage = Text;
  CenterMessageTime = Game->RaceClock;
  CenterMessageDuration = Duration;
}

std::string TGameHud::FormatRaceTime(double ClockUnits) {
  // Tenths of a second; the clock counts two units a second. A value that is
  // negative or not a number reads as 0, a huge one stops at 10^12 tenths.
  double Tenths = std::nearbyint(ClockUnits * 10.0 / 2.0);
  if (!(Tenths >= 0.0)) Tenths = 0.0;
  const int64_t b = static_cast<int64_t>(std::min(Tenths, 1e12));
  const int64_t s = ((b - b % 10) / 10) % 60;
  const int64_t m = (b - b % 10 - 10 * s) / 600;
  return TwoDigits(m) + ":" + TwoDigits(s) + "." + std::to_string(b % 10);
}

void TGameHud::UpdateShipLap(TShipTimeInfo& Entry, const TGameShip& Ship, bool IsPlayer) {
  if (Entry.Finished) return;
  const double Now = Game->RaceClock;
  if (!Entry.Started) {
    if (Game->Started) {
      Entry.Started = true;
      Entry.LastLap = Ship.Lap;
    }
    // The times count from the moment the countdown ends.
    Entry.StartTime = Now;
    Entry.LapStartTime = Now;
  }
  if (Entry.LastLap < Ship.Lap) {
    Entry.Finished = Game->Laps < Ship.Lap;
    // The race's fixed step times the finish (a frame may run several steps);
    // a ship without a finish place is timed by the frame.
    if (Entry.Finished) Entry.FinishTime = Ship.FinishPosition >= 0 ? Ship.FinishClock : Now;
    if (IsPlayer && Entry.LastLap > 0) {
      const double LapTime = Now - Entry.LapStartTime;
      if (LapTime < BestLapTime || BestLapTime == 0.0) {
        BestLapTime = LapTime;
        SetLapMessage("New lap record!", 2.0);
      } else {
        SetLapMessage("Lap Time: " + FormatRaceTime(LapTime), 2.0);
      }
    }
    Entry.LastLap = Ship.Lap;
    Entry.LapStartTime = Now;
  } else if (Entry.LastLap == 0) {
    // The first lap is timed from the first crossing of the start line.
    Entry.LapStartTime = Now;
  }
}

void TGameHud::SortStandings() {
  auto Total = [&](int32_t Ship) {
    const TShipTimeInfo& Entry = ShipTimes[static_cast<size_t>(Ship)];
    return Entry.FinishTime - Entry.StartTime;
  };
  // Ships that finished in the same step go by their finish places.
  auto Place = [&](int32_t Ship) {
    const std::vector<TGameShip*>& Ships = Game->Ships;
    return static_cast<size_t>(Ship) < Ships.size() ? Ships[static_cast<size_t>(Ship)]->FinishPosition : -1;
  };
  auto Before = [&](int32_t a, int32_t b) {
    if (Total(a) != Total(b)) return Total(a) < Total(b);
    return Place(a) >= 0 && Place(b) >= 0 && Place(a) < Place(b);
  };
  bool Swapped = true;
  while (Swapped) {
    Swapped = false;
    for (size_t i = 0; i + 1 < Standings.size(); i++) {
      const int32_t a = Standings[i], b = Standings[i + 1];
      const bool FinishedA = ShipTimes[static_cast<size_t>(a)].Finished;
      const bool FinishedB = ShipTimes[static_cast<size_t>(b)].Finished;
      if ((FinishedB && !FinishedA) || (FinishedA && FinishedB && Before(b, a))) {
        std::swap(Standings[i], Standings[i + 1]);
        Swapped = true;
      }
    }
  }
}

void TGameHud::Layout(int32_t Width, int32_t Height, const TGameHudMetrics& Metrics,
                      std::vector<TGameHudText>& Out) {
  Out.clear();
  const std::vector<TGameShip*>& Ships = Game->Ships;
  const double Now = Game->RaceClock;
  const float W = static_cast<float>(Width), H = static_cast<float>(Height);

  // 1, 2: timing of every ship.
  if (ShipTimes.size() != Ships.size()) ShipTimes.assign(Ships.size(), TShipTimeInfo());
  int32_t Player = -1;
  for (size_t i = 0; i < Ships.size(); i++) {
    const bool IsPlayer = Ships[i] == Game->PlayerShip;
    if (IsPlayer) Player = static_cast<int32_t>(i);
    UpdateShipLap(ShipTimes[i], *Ships[i], IsPlayer);
  }

  // 3: the player's finish brings up the results.
  if (!ResultsShown && Player >= 0 && ShipTimes[static_cast<size_t>(Player)].Finished) {
    ResultsShown = true;
    ResultsTime = Now;
    SetCenterMessage("Finished!", 2.0);
    Standings.resize(Ships.size());
    for (size_t i = 0; i < Standings.size(); i++) Standings[i] = static_cast<int32_t>(i);
    SortStandings();
  }

  // Puts a text's corner at (X, Y), its ink with it.
  auto Place = [](TGameHudText& Item, float X, float Y) {
    const TSpriteBatchRect Ink = Item.Ink;
    Item.Ink = SpriteBatchRect(Ink.Left - Item.X + X, Ink.Top - Item.Y + Y, Ink.Right - Item.X + X,
                               Ink.Bottom - Item.Y + Y);
    Item.X = X;
    Item.Y = Y;
  };
  // A text of the list, fitted into MaxWidth.
  auto Add = [&](const std::string& Text, float X, float Y, int32_t Size, bool Heavy, bool Additive,
                 const TSpriteBatchColor& Color, float MaxWidth) -> TGameHudText& {
    TGameHudText Item;
    Item.Text = Text;
    Item.Size = Size;
    Item.Heavy = Heavy;
    Item.Additive = Additive;
    Item.Color = Color;
    const float TextW = Metrics.Width(Text, Size, Heavy);
    Item.Scale = FitScale(TextW, MaxWidth);
    Item.Width = TextW * Item.Scale;
    const float TextH = Metrics.Height(Text, Size, Heavy);
    Item.Height = TextH * Item.Scale;
    // The ink with the corner at (0, 0), scaled; Place moves it along.
    const TSpriteBatchRect Ink = Metrics.Ink ? Metrics.Ink(Text, Size, Heavy) : SpriteBatchRect(0.0f, 0.0f, TextW, TextH);
    Item.Ink = SpriteBatchRect(Ink.Left * Item.Scale, Ink.Top * Item.Scale, Ink.Right * Item.Scale,
                               Ink.Bottom * Item.Scale);
    Out.push_back(Item);
    Place(Out.back(), X, Y);
    return Out.back();
  };
  // Right-aligned 16 from the right edge, in at most half the canvas.
  auto AddRight = [&](const std::string& Text, float Y, int32_t Size, bool Heavy) -> TGameHudText& {
    TGameHudText& Item = Add(Text, 0.0f, Y, Size, Heavy, true, TSpriteBatchColor{1, 1, 1, 1}, W / 2.0f - 16.0f);
    Place(Item, W - (Item.Width + 16.0f), Y);
    return Item;
  };
  const TSpriteBatchColor White{1, 1, 1, 1};

  if (ResultsShown) {
    // 5: the results list, fading in between 2 and 4 clock units after the finish.
    const double Elapsed = Now - ResultsTime;
    SortStandings();
    if (Elapsed > 2.0) {
      const float Alpha = Elapsed <= 4.0 ? static_cast<float>((Elapsed - 2.0) / 2.0) : 1.0f;
      const TSpriteBatchColor Faded{1, 1, 1, Alpha};
      const float TimeX = W - (Metrics.Width("00:00,00", -36, false) + 130.0f);
      const float TimeBox = W - 130.0f - TimeX;
      for (size_t j = 0; j < Standings.size(); j++) {
        const int32_t Ship = Standings[j];
        if (!ShipTimes[static_cast<size_t>(Ship)].Finished) break;
        const float Y = 170.0f + 38.0f * static_cast<float>(j);
        const std::string Name =
            std::to_string(j + 1) + ". " + (Ships[static_cast<size_t>(Ship)] == Game->PlayerShip ? " Player" : " Computer");
        Add(Name, 130.0f, Y, -36, false, true, Faded, TimeX - 8.0f - 130.0f);
        const TShipTimeInfo& Entry = ShipTimes[static_cast<size_t>(Ship)];
        Add(FormatRaceTime(Entry.FinishTime - Entry.StartTime), TimeX, Y, -36, false, true, Faded,
            std::max(TimeBox, 0.0f));
      }
    }
  } else if (Player >= 0) {
    // 6: the overlay. The large lap time and position come first; the
    // second line (the total time and the lap) stands at y 150 unless their
    // ink reaches within LineGap of its ink, and then lower.
    constexpr float LineGap = 8.0f;
    const TShipTimeInfo& Entry = ShipTimes[static_cast<size_t>(Player)];
    const TGameShip& Ship = *Ships[static_cast<size_t>(Player)];
    const TGameHudText& Position =
        AddRight(std::to_string(Ship.RacePosition + 1) + "/" + std::to_string(Game->ShipCount), 80.0f, -75, true);
    const float PositionBottom = Position.Ink.Bottom;
    const float W75 = Metrics.Width("00:00.0", -75, false);
    const float LapTimeBottom =
        Add(FormatRaceTime(Now - Entry.LapStartTime), 16.0f, 75.0f, -75, false, true, White, W75).Ink.Bottom;
    AddRight("POSITION", 40.0f, -36, false);
    const float W36 = Metrics.Width("00:00.0", -36, false);
    const float TimeX = 13.0f + W75 - W36;
    Add(FormatRaceTime(BestLapTime), TimeX, 40.0f, -36, false, true, White, W36);
    Add("BEST", 16.0f, 40.0f, -36, false, true, White, std::max(TimeX - 16.0f - 4.0f, 0.0f));
    const size_t SecondLine = Out.size();
    AddRight("Lap " + std::to_string(Ship.Lap) + "/" + std::to_string(Game->Laps), 150.0f, -36, false);
    Add(FormatRaceTime(Now - Entry.StartTime), TimeX, 150.0f, -36, false, true, White, W36);
    Add("TOTAL", 16.0f, 150.0f, -36, false, true, White, std::max(TimeX - 16.0f - 4.0f, 0.0f));
    // Left and right move together, so the line stays one line.
    float Down = 0.0f;
    for (size_t i = SecondLine; i < Out.size(); i++) {
      const float Above = Out[i].X < W / 2.0f ? LapTimeBottom : PositionBottom;
      Down = std::max(Down, Above + LineGap - Out[i].Ink.Top);
    }
    if (Down > 0.0f)
      for (size_t i = SecondLine; i < Out.size(); i++) Place(Out[i], Out[i].X, Out[i].Y + Down);
    const double Kmh = std::nearbyint(static_cast<double>(Ship.ForwardSpeed) * 3.6);
    AddRight(std::to_string(static_cast<int64_t>(std::clamp(Kmh, -1e9, 1e9))), H - 110.0f, -75, true);
  }

  // 7: the centre message, centred, with its shadow.
  float Alpha = 0.0f;
  if (!CenterMessage.empty() &&
      MessageAlpha(CenterMessage, Now, CenterMessageTime, CenterMessageDuration, Alpha)) {
    for (int Shadow = 1; Shadow >= 0; Shadow--) {
      const float Offset = Shadow ? 4.0f : 0.0f;
      const TSpriteBatchColor Color = Shadow ? TSpriteBatchColor{0.5f, 0.5f, 0.5f, Alpha} : TSpriteBatchColor{1, 1, 1, Alpha};
      TGameHudText& Item = Add(CenterMessage, 0.0f, 0.0f, -128, false, false, Color, W - 32.0f);
      Place(Item, (W - Item.Width) / 2.0f + Offset, (H - Item.Height) / 2.0f + Offset);
    }
  }

  // 8: the lap message, or "WRONG DIRECTION" while there is none.
  const bool WrongWay = Player >= 0 && Ships[static_cast<size_t>(Player)]->WrongWay;
  if (!LapMessage.empty() || WrongWay) {
    std::string Text;
    TSpriteBatchColor Color{1, 0, 0, 1};
    if (!LapMessage.empty()) {
      if (MessageAlpha(LapMessage, Now, LapMessageTime, LapMessageDuration, Alpha)) Text = LapMessage;
      Color = TSpriteBatchColor{1, 1, 1, Alpha};
    } else {
      Text = "WRONG DIRECTION";
      Alpha = 1.0f;
    }
    if (!Text.empty())
      for (int Shadow = 1; Shadow >= 0; Shadow--) {
        TGameHudText& Item = Add(Text, 0.0f, Shadow ? 154.0f : 150.0f, -48, false, false,
                                 Shadow ? TSpriteBatchColor{0, 0, 0, Alpha} : Color, W - 32.0f);
        Place(Item, (W - Item.Width) / 2.0f + (Shadow ? 4.0f : 0.0f), Item.Y);
      }
  }
}

void TGameHud::Draw(int32_t Width, int32_t Height, TSpriteBatch* SpriteBatch, TFontTTF* Font) {
  TGameHudMetrics Metrics;
  if (Font) {
    Font->Bold = Font->Heavy = Font->Italic = Font->Hinting = Font->PixelSnapping = false;
    auto Style = [Font](int32_t Size, bool Heavy) {
      Font->Size = Size;
      Font->Heavy = Heavy;
    };
    Metrics.Width = [=](const std::string& Text, int32_t Size, bool Heavy) {
      Style(Size, Heavy);
      return Font->TextWidth(Text, SpriteBatch);
    };
    Metrics.Height = [=](const std::string& Text, int32_t Size, bool Heavy) {
      Style(Size, Heavy);
      return Font->TextHeight(Text, SpriteBatch);
    };
    Metrics.Ink = [=](const std::string& Text, int32_t Size, bool Heavy) {
      Style(Size, Heavy);
      TSpriteBatchRect Ink;
      Font->TextInk(Text, Ink, SpriteBatch);
      return Ink;
    };
  } else {
    Metrics.Width = Metrics.Height = [](const std::string&, int32_t, bool) { return 0.0f; };
  }
  Layout(Width, Height, Metrics, Texts);
  if (!Font || !SpriteBatch) return;
  for (const TGameHudText& Item : Texts) {
    SpriteBatch->SetBlending(true, Item.Additive);
    Font->Size = Item.Size;
    Font->Heavy = Item.Heavy;
    Font->Color = Item.Color;
    Font->DrawText(SpriteBatch, Item.X, Item.Y, Item.Text, Item.Scale, Item.Scale);
  }
  Font->Bold = Font->Heavy = Font->Italic = Font->Hinting = Font->PixelSnapping = false;
}
