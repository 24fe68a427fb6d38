#pragma once
// The screen during a race. Its constructor runs on the loading thread (the
// loading gate's worker): it replaces the game object's race music with
// "music0" and builds the race (no GPU work). Show uploads the race, Hide
// unloads it and frees the screen. Every frame the screen runs the race's
// fixed steps, draws it into the whole window and advances the race clock
// once more; on the mixing thread it stops the menu music, keeps the race
// music playing and lets the race play its sounds. Escape leaves the race.
//
// The race itself is freed outside the framework game's lock: the screen
// is hidden and freed under that lock, and the race's destructor releases
// sounds under the mixer lock, which the mixing thread holds while it waits
// for the game's lock; so the destructor hands the race to the game object,
// which frees it at its next update (TGameMain::DeferFree).
#include <functional>
#include <memory>

#include "framework/Brix.h"

namespace GameCore {
class TGame;
}

// What Escape does during a race: the menus set it to the loading gate to
// the main menu. By default the program ends.
extern std::function<void()> ScreenGameLeave;

class TScreenGame : public TScreen {
public:
  // Loading thread. Raises Exception with the reason when the race cannot
  // be built; a missing or undecodable "music0.ogg" is reported and only
  // leaves the race without music.
  TScreenGame();
  ~TScreenGame() override;

  void Update(double DeltaTime) override;
  void UpdateAudio() override;
  void Draw(double DeltaTime) override;
  void Resize(int32_t NewWidth, int32_t NewHeight) override;
  void Show() override;
  void Hide() override;

  int32_t Width = 1280;
  int32_t Height = 720;
  std::unique_ptr<GameCore::TGame> Race;

private:
  bool Leaving = false;  // Escape acts once
};
