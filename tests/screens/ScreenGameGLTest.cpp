// The race as a player drives it: the real application and game object run
// their main loop under this test's own Xvfb with the dummy audio driver
// (the mixing thread runs), and xdotool presses keys on the window. The race
// starts, the throttle moves the ship along the road, the steering keys turn
// it, F1 and F2 switch cameras, and Escape leaves the race for another screen
// while the mixer runs, without hanging. Screenshots of the start grid and of
// the race go to test-output/race in the build folder.
#include "game/screens/ScreenGame.h"

#include "audio/BrixAudio.h"
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/OpenGLBinding.h"
#include "game/GameCore.h"
#include "game/GameMain.h"
#include "game/GameShip.h"
#include "game/screens/ScreenRaceStart.h"
#include "physics/EnginePhysicsRigidBody.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& Command) {
  std::string Text;
  if (FILE* Pipe = popen((Command + " 2>&1").c_str(), "r")) {
    char Buffer[256];
    while (fgets(Buffer, sizeof(Buffer), Pipe)) Text += Buffer;
    pclose(Pipe);
  }
  return Text;
}

// The screen Escape leads to in this test, in place of the main menu.
class TStandInScreen : public TScreen {
public:
  TStandInScreen() : TScreen(true) {}
  void Update(double) override { Frames++; }
  void Draw(double) override {
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  static std::atomic<int32_t> Frames;
};
std::atomic<int32_t> TStandInScreen::Frames{0};

// What the driver reads of the race, taken on the main thread.
struct TRaceView {
  bool InRace = false;
  bool InStandIn = false;
  bool Started = false;
  double Progress = 0.0;
  TVector3 Heading{};
  int32_t CameraMode = -1;
  int32_t Samples = -1;
};

TRaceView Look() {
  auto Promise = std::make_shared<std::promise<TRaceView>>();
  std::future<TRaceView> Result = Promise->get_future();
  Application->PostRunnable([Promise] {
    TRaceView View;
    TScreen* Current = Application->Game->Screen;
    View.InStandIn = dynamic_cast<TStandInScreen*>(Current) != nullptr;
    if (auto* Race = dynamic_cast<TScreenGame*>(Current)) {
      const TGameShip& Player = *Race->Race->PlayerShip;
      View.InRace = true;
      View.Started = Race->Race->Started;
      View.Progress = Player.RaceProgress;
      const float* M = Player.RigidBody->Transform.M;
      View.Heading = Vector3Normalize(TVector3{-M[8], 0.0f, -M[10]});
      View.CameraMode = Player.CameraMode;
    }
    {
      std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
      View.Samples = Audio->SoundSamples->Count();
    }
    Promise->set_value(View);
  });
  if (Result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return TRaceView();
  return Result.get();
}

// Waits until the view satisfies a condition (at most Seconds).
TRaceView WaitFor(const std::function<bool(const TRaceView&)>& Condition, double Seconds) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  TRaceView View = Look();
  while (!Condition(View) && std::chrono::steady_clock::now() < End) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    View = Look();
  }
  return View;
}

// The game window; keys go to it, and it gets the focus back before each
// press (a screenshot may take it away, and an unfocused game is paused).
std::string GameWindow;

void Focus() { Shell("xdotool windowfocus --sync " + GameWindow + " && sleep 0.2"); }

void Hold(const std::string& Key, double Seconds) {
  Focus();
  Shell("xdotool keydown " + Key);
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  Shell("xdotool keyup " + Key);
}

void Screenshot(const std::string& Window, const fs::path& File) {
  fs::create_directories(File.parent_path());
  Shell("import -window " + Window + " '" + File.string() + "'");
}

TEST(ScreenGameThroughX, ThrottleSteeringCamerasAndEscapeWhileTheMixerRuns) {
  BrixStartup();
  OpenGLBindingStartup();
  TTestTempDir Home;
  fs::create_directories(Home.Path() / "Tessivane");
  WriteTestFile(Home.Path() / "Tessivane" / "configuration.ini",
                std::vector<uint8_t>{'[', 'p', 'r', 'e', 'f', 'e', 'r', 'e', 'n', 'c', 'e', 's', ']', '\n', 's', 'c', 'r',
                                     'e', 'e', 'n', 'f', 'u', 'l', 'l', 's', 'c', 'r', 'e', 'e', 'n', '=', '0', '\n'});
  setenv("XDG_DATA_HOME", Home.Path().c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const fs::path Shots = TestBinaryDir() / "test-output" / "race";

  TSDLApplicationConfiguration Configuration;
  Configuration.Title = "RaceScreenTest";
  Configuration.ApplicationName = "Tessivane";
  auto Game = std::make_unique<TGameMain>();
  Game->CreateFirstScreen = CreateScreenRaceStart;
  auto App = std::make_unique<TSDLApplication>(std::move(Game), &Configuration);
  // The game reads the build's assets.
  TSDLAssets BuiltAssets((TestBinaryDir() / "assets").string());
  TAssets* const AppAssets = Assets;
  Assets = &BuiltAssets;
  const std::function<void()> SavedLeave = ScreenGameLeave;
  ScreenGameLeave = [] { Application->Game->SetNextScreen(new TStandInScreen()); };

  std::string Failures;
  std::atomic<bool> Finished{false};
  std::thread Driver([&] {
    auto Check = [&](bool Condition, const std::string& What) {
      if (!Condition) Failures += What + "\n";
      return Condition;
    };
    TRaceView View = WaitFor([](const TRaceView& V) { return V.InRace; }, 60);
    if (Check(View.InRace, "the race screen never came")) {
      std::string Window = Shell("xdotool search --sync --name '^RaceScreenTest$' | head -n 1");
      Window = Window.substr(0, Window.find('\n'));
      GameWindow = Window;
      Focus();
      Check(!View.Started, "the race had started before the first look");
      Screenshot(Window, Shots / "start-grid.png");
      View = WaitFor([](const TRaceView& V) { return V.Started; }, 30);
      Check(View.Started, "the countdown never ended");
      // Steering on the straight after the grid, with the throttle down.
      const double Before = View.Progress;
      Focus();
      Shell("xdotool keydown Up");
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      View = Look();
      const TVector3 Straight = View.Heading;
      Hold("Left", 0.4);
      View = Look();
      const float LeftTurn = Vector3Cross(Straight, View.Heading).Y;
      Check(LeftTurn > 0.02f, "the left key did not turn the ship left: " + std::to_string(LeftTurn));
      const TVector3 AfterLeft = View.Heading;
      Hold("Right", 0.4);
      View = Look();
      const float RightTurn = Vector3Cross(AfterLeft, View.Heading).Y;
      Check(RightTurn < -0.02f, "the right key did not turn the ship right: " + std::to_string(RightTurn));
      std::this_thread::sleep_for(std::chrono::seconds(2));
      View = Look();
      Check(View.Progress > Before + 0.01,
            "the throttle did not move the ship along the road: " + std::to_string(Before) + " -> " +
                std::to_string(View.Progress));
      Screenshot(Window, Shots / "mid-race.png");
      Shell("xdotool keyup Up");
      Hold("F1", 0.3);
      View = Look();
      Check(View.CameraMode == gcmCockpit, "F1 did not switch to the cockpit camera");
      Screenshot(Window, Shots / "cockpit.png");
      Hold("F2", 0.3);
      View = Look();
      Check(View.CameraMode == gcmChase, "F2 did not switch back to the chase camera");
      const int32_t SamplesInRace = View.Samples;
      Hold("Escape", 0.3);
      View = WaitFor([](const TRaceView& V) { return V.InStandIn; }, 20);
      Check(View.InStandIn, "Escape did not leave the race");
      const int32_t Frames = TStandInScreen::Frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Check(TStandInScreen::Frames > Frames, "the loop stopped after leaving the race");
      // The race and its sounds were freed; the menu's own sound stays.
      View = Look();
      Check(View.Samples < SamplesInRace && View.Samples <= 1,
            "the race's sounds are still loaded: " + std::to_string(View.Samples));
    }
    Application->PostRunnable([] { Application->Exit(); });
  });
  std::thread Watchdog([&] {
    for (int i = 0; i < 1800 && !Finished; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Finished) {
      std::fprintf(stderr, "the game hangs\n");
      std::_Exit(1);
    }
  });
  App->Run();
  Finished = true;
  Driver.join();
  Watchdog.join();
  Assets = AppAssets;
  App.reset();
  ScreenGameLeave = SavedLeave;
  OpenGLBindingShutdown();
  BrixShutdown();
  EXPECT_EQ("", Failures);
  EXPECT_TRUE(fs::exists(Shots / "start-grid.png"));
  EXPECT_TRUE(fs::exists(Shots / "mid-race.png"));
}

}  // namespace
