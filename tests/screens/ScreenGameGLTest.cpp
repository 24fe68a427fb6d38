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
#include "game/GameHud.h"
#include "game/GameMain.h"
#include "game/GameShip.h"
#include "game/screens/ScreenRaceStart.h"
#include "physics/EnginePhysicsRigidBody.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& Command) { return XCommandOutput(Command + " 2>&1"); }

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
  bool WrongWay = false;
  bool ResultsShown = false;
  double BestLapTime = 0.0;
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
      View.WrongWay = Player.WrongWay;
      View.ResultsShown = Race->Race->Hud->ResultsShown;
      View.BestLapTime = Race->Race->Hud->BestLapTime;
    }
    {
      std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
      View.Samples = Audio->SoundSamples->Count();
    }
    Promise->set_value(View);
  });
  // The main thread runs the look between two frames; a minute only guards
  // against a hang (an empty view fails the checks that follow).
  if (Result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return TRaceView();
  return Result.get();
}

// Waits until the view satisfies a condition, or at most Seconds: the
// deadlines below only guard against a hang and are generous, since a busy
// machine draws a race frame in a second or more.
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

// Holds a key until the race shows its effect (or for a minute), so that a
// slow frame cannot miss the press; answers the view seen last.
TRaceView HoldUntil(const std::string& Key, const std::function<bool(const TRaceView&)>& Effect) {
  Focus();
  Shell("xdotool keydown " + Key);
  const TRaceView View = WaitFor(Effect, 60);
  Shell("xdotool keyup " + Key);
  return View;
}

// Holds a steering key until the ship's heading has turned from From by more
// than 0.02 (the sine of the angle) in the direction Sign (+1 left, -1
// right), or for a minute; answers the turn seen at the key's release.
float HoldUntilTurned(const std::string& Key, const TVector3& From, int Sign) {
  const TRaceView View =
      HoldUntil(Key, [&](const TRaceView& V) { return Vector3Cross(From, V.Heading).Y * float(Sign) > 0.02f; });
  return Vector3Cross(From, View.Heading).Y;
}

void Screenshot(const std::string& Window, const fs::path& File) {
  fs::create_directories(File.parent_path());
  Shell("import -window " + Window + " '" + File.string() + "'");
}

// Runs the real application and game object with the race as its first
// screen until Drive (on its own thread, given the focused game window and
// a check to report failures with) is done; the game reads the build's
// assets and keeps its settings in a temporary folder (a window, no music).
std::string RunGame(const std::function<void(const std::function<bool(bool, const std::string&)>& Check)>& Drive) {
  BrixStartup();
  OpenGLBindingStartup();
  TTestTempDir Home;
  fs::create_directories(Home.Path() / "Tessivane");
  const std::string Settings = "[preferences]\nscreenfullscreen=0\nsoundmusicvolume=0\n";
  WriteTestFile(Home.Path() / "Tessivane" / "configuration.ini", std::vector<uint8_t>(Settings.begin(), Settings.end()));
  setenv("XDG_DATA_HOME", Home.Path().c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  TSDLApplicationConfiguration Configuration;
  Configuration.Title = "RaceScreenTest";
  Configuration.ApplicationName = "Tessivane";
  auto Game = std::make_unique<TGameMain>();
  Game->CreateFirstScreen = CreateScreenRaceStart;
  auto App = std::make_unique<TSDLApplication>(std::move(Game), &Configuration);
  TSDLAssets BuiltAssets((TestBinaryDir() / "assets").string());
  TAssets* const AppAssets = Assets;
  Assets = &BuiltAssets;

  std::string Failures;
  std::atomic<bool> Finished{false};
  std::thread Driver([&] {
    auto Check = [&](bool Condition, const std::string& What) {
      if (!Condition) Failures += What + "\n";
      return Condition;
    };
    const TRaceView View = WaitFor([](const TRaceView& V) { return V.InRace; }, 180);
    if (Check(View.InRace, "the race screen never came")) {
      std::string Window = Shell("xdotool search --sync --name '^RaceScreenTest$' | head -n 1");
      GameWindow = Window.substr(0, Window.find('\n'));
      Focus();
      Drive(Check);
    }
    Application->PostRunnable([] { Application->Exit(); });
  });
  // Guards against a hang only: every wait above ends by itself well within
  // ten minutes, however slow the machine.
  std::thread Watchdog([&] {
    for (int i = 0; i < 6000 && !Finished; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Finished) ReportHangAndExit("the game still runs after ten minutes");
  });
  App->Run();
  Finished = true;
  Driver.join();
  Watchdog.join();
  Assets = AppAssets;
  App.reset();
  OpenGLBindingShutdown();
  BrixShutdown();
  return Failures;
}

// Runs Change on the main thread, on the race of the current race screen.
void ChangeRace(const std::function<void(GameCore::TGame&)>& Change) {
  auto Done = std::make_shared<std::promise<void>>();
  std::future<void> Result = Done->get_future();
  Application->PostRunnable([Change, Done] {
    if (auto* Screen = dynamic_cast<TScreenGame*>(Application->Game->Screen)) Change(*Screen->Race);
    Done->set_value();
  });
  Result.wait_for(std::chrono::seconds(20));
}

const fs::path Shots() { return TestBinaryDir() / "test-output" / "race"; }

TEST(ScreenGameThroughX, ThrottleSteeringCamerasAndEscapeWhileTheMixerRuns) {
  const std::function<void()> SavedLeave = ScreenGameLeave;
  ScreenGameLeave = [] { Application->Game->SetNextScreen(new TStandInScreen()); };
  const std::string Failures = RunGame([](const std::function<bool(bool, const std::string&)>& Check) {
    TRaceView View = Look();
    Check(!View.Started, "the race had started before the first look");
    Screenshot(GameWindow, Shots() / "start-grid.png");
    View = WaitFor([](const TRaceView& V) { return V.Started; }, 120);
    Check(View.Started, "the countdown never ended");
    // Steering on the straight after the grid, with the throttle down.
    const double Before = View.Progress;
    Focus();
    Shell("xdotool keydown Up");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    View = Look();
    // Each steering key is held until the heading shows the turn (a busy
    // machine draws a race frame in a tenth of a second or more, and the race
    // clock follows the frames), or for 20 s at most.
    const TVector3 Straight = View.Heading;
    const float LeftTurn = HoldUntilTurned("Left", Straight, +1);
    Check(LeftTurn > 0.02f, "the left key did not turn the ship left: " + std::to_string(LeftTurn));
    const TVector3 AfterLeft = Look().Heading;
    const float RightTurn = HoldUntilTurned("Right", AfterLeft, -1);
    Check(RightTurn < -0.02f, "the right key did not turn the ship right: " + std::to_string(RightTurn));
    View = Look();
    View = WaitFor([Before](const TRaceView& V) { return V.Progress > Before + 0.01; }, 120);
    Check(View.Progress > Before + 0.01,
          "the throttle did not move the ship along the road: " + std::to_string(Before) + " -> " +
              std::to_string(View.Progress));
    Screenshot(GameWindow, Shots() / "mid-race.png");
    Shell("xdotool keyup Up");
    View = HoldUntil("F1", [](const TRaceView& V) { return V.CameraMode == gcmCockpit; });
    Check(View.CameraMode == gcmCockpit, "F1 did not switch to the cockpit camera");
    Screenshot(GameWindow, Shots() / "cockpit.png");
    View = HoldUntil("F2", [](const TRaceView& V) { return V.CameraMode == gcmChase; });
    Check(View.CameraMode == gcmChase, "F2 did not switch back to the chase camera");
    const int32_t SamplesInRace = View.Samples;
    View = HoldUntil("Escape", [](const TRaceView& V) { return V.InStandIn; });
    Check(View.InStandIn, "Escape did not leave the race");
    const int32_t Frames = TStandInScreen::Frames;
    for (int i = 0; i < 600 && TStandInScreen::Frames <= Frames; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Check(TStandInScreen::Frames > Frames, "the loop stopped after leaving the race");
    // The race and its sounds were freed; the menu's own sound stays.
    View = Look();
    Check(View.Samples < SamplesInRace && View.Samples <= 1,
          "the race's sounds are still loaded: " + std::to_string(View.Samples));
  });
  ScreenGameLeave = SavedLeave;
  EXPECT_EQ("", Failures);
  EXPECT_TRUE(fs::exists(Shots() / "start-grid.png"));
  EXPECT_TRUE(fs::exists(Shots() / "mid-race.png"));
}

// The head-up display in the states a player meets: driving the wrong way
// (the ship turned round on the grid), a lap record with the best lap
// shown, and the results after the finish (laps counted forward here, so the
// screenshots need not wait for three real laps).
TEST(ScreenGameThroughX, HeadUpDisplayWrongWayBestLapAndResults) {
  const std::string Failures = RunGame([](const std::function<bool(bool, const std::string&)>& Check) {
    TRaceView View = WaitFor([](const TRaceView& V) { return V.Started; }, 120);
    Check(View.Started, "the countdown never ended");
    // Turn round on the spot, then drive away from the start line.
    const TVector3 Start = View.Heading;
    Focus();
    // The race runs in fixed steps that a busy machine (or a sanitizer build)
    // reaches late: each turn is held until the race shows the ship facing
    // back. The key's release reaches the race a frame or two late and the
    // ship goes on turning, so a slow machine overshoots by tens of degrees:
    // the turn is then taken back by the other key, a shorter turn each time.
    for (int Turn = 0; Turn < 6 && Vector3Dot(Start, Look().Heading) > -0.8f; Turn++) {
      const std::string Key = Vector3Cross(Start, Look().Heading).Y >= 0.0f ? "Left" : "Right";
      Shell("xdotool keydown " + Key);
      for (int i = 0; i < 1200 && Vector3Dot(Start, Look().Heading) > -0.9f; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Shell("xdotool keyup " + Key);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Throttle back along the road, steering toward the way back (a turn
    // left short or overshot would otherwise end against a side wall; a ship
    // still facing forward goes on turning left), until the race shows the
    // wrong way; several minutes only guard against a hang.
    const TVector3 Back = Vector3Scale(Start, -1.0f);
    Shell("xdotool keydown Up");
    std::string Steering;
    for (int i = 0; i < 2400 && !(View = Look()).WrongWay; i++) {
      const float Side = Vector3Cross(Back, View.Heading).Y;
      const bool Forward = Vector3Dot(Back, View.Heading) < 0.0f;
      const std::string Want = Forward ? "Left" : Side > 0.1f ? "Right" : Side < -0.1f ? "Left" : "";
      if (Want != Steering) {
        if (!Steering.empty()) Shell("xdotool keyup " + Steering);
        if (!Want.empty()) Shell("xdotool keydown " + Want);
        Steering = Want;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!Steering.empty()) Shell("xdotool keyup " + Steering);
    Shell("xdotool keyup Up");
    Check(View.WrongWay, "driving backwards is not the wrong way");
    Screenshot(GameWindow, Shots() / "hud-wrong-direction.png");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Two crossings of the line: the first timed lap is a record.
    ChangeRace([](GameCore::TGame& Race) { Race.PlayerShip->Lap = 1; });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ChangeRace([](GameCore::TGame& Race) { Race.PlayerShip->Lap = 2; });
    View = WaitFor([](const TRaceView& V) { return V.BestLapTime > 0.0; }, 120);
    Check(View.BestLapTime > 0.0, "no best lap after a timed lap");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot(GameWindow, Shots() / "hud-lap-record.png");
    // The finish: four ships before the player, the others still racing.
    ChangeRace([](GameCore::TGame& Race) {
      for (size_t i = 0; i < 4; i++) Race.Ships[i]->Lap = Race.Laps + 1;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ChangeRace([](GameCore::TGame& Race) { Race.PlayerShip->Lap = Race.Laps + 1; });
    View = WaitFor([](const TRaceView& V) { return V.ResultsShown; }, 120);
    Check(View.ResultsShown, "no results after the finish");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Screenshot(GameWindow, Shots() / "hud-results.png");
  });
  EXPECT_EQ("", Failures);
  for (const char* Shot : {"hud-wrong-direction.png", "hud-lap-record.png", "hud-results.png"})
    EXPECT_TRUE(fs::exists(Shots() / Shot)) << Shot;
}

}  // namespace
