/*
 * Wraps a GameCore::TGame as a full-window screen. The constructor swaps the race music and builds
 * the race. Show and Hide upload and unload it, Update steps it and watches for Escape, and Draw
 * renders it and advances its clock. The destructor hands the race to the game object so that it
 * is freed later.
 */
#include "game/screens/ScreenGame.h"

#include <mutex>

#include "audio/BrixAudio.h"
#include "framework/BrixStream.h"
#include "game/GameCore.h"
#include "game/GameMain.h"

// The menus can replace this; when it is left empty, Escape only sets the Leaving flag.
std::function<void()> ScreenGameLeave = [] {
  if (Application) Application->Exit();
};

TScreenGame::TScreenGame() : TScreen(true) {
  TGameMain* Main = GameMainInstance;
  if (Main && Audio) {
    // The mixing thread reads the race music only inside its pass.
    std::unique_ptr<TStream> Stream = Assets ? Assets->GetAssetStream("music0.ogg") : nullptr;
    bool Loaded = false;
    {
      std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
      // The pointer is cleared before Load, so if Load raises, the mixing thread never sees freed
      // music.
      delete Main->RaceMusic;
      Main->RaceMusic = nullptr;
      Main->RaceMusic = Audio->SoundOGGs->Load("music0", std::move(Stream));
      Loaded = Main->RaceMusic != nullptr;
    }
    // The damage is reported after the mixer lock has been released.
    if (!Loaded) Main->ReportDamagedSound("music0.ogg");
  }
  Width = 1280;
  Height = 720;
  Race = std::make_unique<GameCore::TGame>(Main);
}

TScreenGame::~TScreenGame() {
  if (!Race) return;
  if (GameMainInstance) {
    // The race is released from the unique_ptr so that its destructor does not run here; the
    // lambda deletes it later.
    GameCore::TGame* Taken = Race.release();
    GameMainInstance->DeferFree([Taken] { delete Taken; });
  } else {
    Race.reset();
  }
}

void TScreenGame::Update(double DeltaTime) {
  Race->FixedUpdate(DeltaTime);
  // Leaving makes a held Escape key trigger the leave procedure only once.
  if (Input && Input->IsKeyDown(KEYCODE_ESCAPE) && !Leaving) {
    Leaving = true;
    if (ScreenGameLeave) ScreenGameLeave();
  }
}

void TScreenGame::UpdateAudio() {
  if (TGameMain* Main = GameMainInstance) {
    if (Main->MenuMusic && Main->MenuMusic->IsPlaying()) Main->MenuMusic->Stop();
    if (Main->RaceMusic && !Main->RaceMusic->IsPlaying()) Main->RaceMusic->Play(1.0f, 0.0f, 1.0f, true);
  }
  Race->UpdateAudio();
}

void TScreenGame::Draw(double DeltaTime) {
  // The race always draws over the whole window, with no letterbox.
  Race->DrawFrame(0, 0, Width, Height);
  // The second advance per frame: the clock counts about two units a second.
  Race->RaceClock += DeltaTime;
}

void TScreenGame::Resize(int32_t NewWidth, int32_t NewHeight) {
  Width = NewWidth;
  Height = NewHeight;
  Race->Resize(NewWidth, NewHeight);
}

void TScreenGame::Show() { Race->Upload(); }

void TScreenGame::Hide() {
  Race->Unload();
  TScreen::Hide();  // frees this screen
}
