// The race screen without a window: it is built as the loading thread builds
// it, and leaving it never deadlocks with the mixing thread. The mixing
// thread holds the mixer lock for its whole pass and takes the framework
// game's lock in its per-pass hook; the screen is freed under the game's
// lock, so the race (whose sounds are released under the mixer lock) must
// not be freed there.
#include "game/screens/ScreenGame.h"
#include "game/screens/ScreenRaceStart.h"

#include "tests/game/GameRaceTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <thread>

using namespace RaceTest;

namespace {

// The services of a race with an application whose game is the game object.
class TScreenServices {
public:
  TScreenServices() : App(std::make_unique<TGameMain>()), AssetService(BuiltAssets().string()) {
    Application = &App;
    Graphics = &GraphicsService;
    Assets = &AssetService;
    Input = &Keys;
    Audio = &Mixer;
  }
  ~TScreenServices() {
    App.Game.reset();
    Audio = nullptr;
    Input = nullptr;
    Assets = nullptr;
    while (GraphicsService.First) delete GraphicsService.First;
    Graphics = nullptr;
    Application = nullptr;
  }
  TGameMain& Game() { return *static_cast<TGameMain*>(App.Game.get()); }
  TApplication App;
  TFixedSizeGraphics GraphicsService;
  TSDLAssets AssetService;
  TScriptedInput Keys;
  TAudio Mixer{44100, 2, 16, 1024};
};

TEST(ScreenGame, BuildsTheRaceAndReplacesTheRaceMusic) {
  TScreenServices Services;
  auto First = std::make_unique<TScreenGame>();
  ASSERT_TRUE(First->Race);
  EXPECT_TRUE(First->AutoFree);
  TAudioSoundOGG* FirstMusic = Services.Game().RaceMusic;
  ASSERT_NE(nullptr, FirstMusic);
  EXPECT_EQ(1, Services.Mixer.SoundOGGs->Count());
  // A second race frees the first one's music before loading its own.
  auto Second = std::make_unique<TScreenGame>();
  EXPECT_EQ(1, Services.Mixer.SoundOGGs->Count());
  EXPECT_NE(nullptr, Services.Game().RaceMusic);
  First.reset();
  Second.reset();
  Services.Game().FreeDeferred();
}

TEST(ScreenGame, AudioHookStopsTheMenuMusicAndPlaysTheRaceMusic) {
  TScreenServices Services;
  TGameMain& Game = Services.Game();
  Game.MenuMusic = Services.Mixer.SoundOGGs->Load("musicmenu", Assets->GetAssetStream("musicmenu.ogg"));
  ASSERT_NE(nullptr, Game.MenuMusic);
  auto Screen = std::make_unique<TScreenGame>();
  std::lock_guard<std::recursive_mutex> Guard(Services.Mixer.CriticalSection);
  Game.MenuMusic->Play(1.0f, 0.0f, 1.0f, true);
  Screen->UpdateAudio();
  EXPECT_FALSE(Game.MenuMusic->IsPlaying());
  EXPECT_TRUE(Game.RaceMusic->IsPlaying());
  EXPECT_TRUE(Game.RaceMusic->Loop);
  Screen.reset();
  Game.FreeDeferred();
}

// The interleaving that deadlocked: the mixing thread is inside its pass
// (mixer lock held) and waits for the game's lock, while the main thread,
// holding the game's lock, frees the race screen.
TEST(ScreenGame, FreeingTheScreenUnderTheGamesLockWhileTheMixerWaitsDoesNotDeadlock) {
  TScreenServices Services;
  TGameMain& Game = Services.Game();
  Game.Screen = new TScreenGame();
  const int32_t SamplesBefore = Services.Mixer.SoundSamples->Count();
  ASSERT_GT(SamplesBefore, 0);

  std::mutex Step;
  std::condition_variable Changed;
  bool MainHoldsGameLock = false, MixerInPass = false;
  std::atomic<bool> Done{false};
  auto WaitFor = [&](bool& Flag) {
    std::unique_lock<std::mutex> Guard(Step);
    Changed.wait(Guard, [&] { return Flag; });
  };
  auto Set = [&](bool& Flag) {
    {
      std::lock_guard<std::mutex> Guard(Step);
      Flag = true;
    }
    Changed.notify_all();
  };
  // The main thread hides and frees the screen under the game's lock ...
  std::thread Main([&] {
    std::lock_guard<std::recursive_mutex> GameGuard(Game.Lock);
    Set(MainHoldsGameLock);
    WaitFor(MixerInPass);
    delete Game.Screen;
    Done = true;
  });
  // ... while the mixing thread, inside its pass, waits for that lock.
  std::thread Mixer([&] {
    WaitFor(MainHoldsGameLock);
    std::lock_guard<std::recursive_mutex> MixerGuard(Services.Mixer.CriticalSection);
    Set(MixerInPass);
    Game.AudioHook();
  });
  for (int i = 0; i < 200 && !Done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!Done) ReportHangAndExit("deadlock: freeing the race screen waits for the mixer lock");
  Main.join();
  Mixer.join();
  EXPECT_EQ(nullptr, Game.Screen);
  // The race went to the game object and goes at its next update.
  EXPECT_EQ(SamplesBefore, Services.Mixer.SoundSamples->Count());
  Game.Update(1.0 / 60.0);
  EXPECT_EQ(0, Services.Mixer.SoundSamples->Count());
}

// The starting screen is shown inside the game's load, and the main loop
// walks every graphics resource (uploading them) before its first pass: a
// race built on the worker meanwhile would be reached half-constructed (the
// renderer registered, its frame buffers not yet made). So showing the screen
// builds nothing; the first update starts the worker, and the built race
// screen becomes the next screen.
TEST(ScreenGame, TheStartingScreenBuildsTheRaceOnlyOnceUpdated) {
  TScreenServices Services;
  TGameMain& Game = Services.Game();
  auto CountResources = [&] {
    std::lock_guard<std::recursive_mutex> Guard(Services.GraphicsService.Lock);
    int32_t Count = 0;
    for (TGraphicsResource* Resource = Services.GraphicsService.First; Resource; Resource = Resource->Next) Count++;
    return Count;
  };
  const int32_t ResourcesBefore = CountResources();

  // Shown and hidden again without an update: no race was built (a worker
  // started by Show would be waited for here and would have loaded the race
  // music).
  Game.SetScreen(CreateScreenRaceStart());
  Game.SetScreen(nullptr);
  EXPECT_EQ(nullptr, Game.RaceMusic);
  EXPECT_EQ(0, Services.Mixer.SoundOGGs->Count());
  EXPECT_EQ(ResourcesBefore, CountResources());

  // Updated, it builds the race and hands the race screen over.
  Game.SetScreen(CreateScreenRaceStart());
  for (int i = 0; i < 12000 && !Game.GetNextScreen(); i++) {
    Game.Update(1.0 / 60.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!Game.GetNextScreen()) ReportHangAndExit("the race was not built within two minutes");
  auto* Race = dynamic_cast<TScreenGame*>(Game.GetNextScreen());
  ASSERT_NE(nullptr, Race);
  EXPECT_TRUE(Race->Race);
  EXPECT_NE(nullptr, Game.RaceMusic);
  EXPECT_GT(CountResources(), ResourcesBefore);
  delete Race;
  Game.SetScreen(nullptr);
  Game.FreeDeferred();
}

}  // namespace
