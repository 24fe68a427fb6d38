#pragma once
// Shared set-up of the headless race tests: the services a race needs without
// a window (a graphics service for resources to register with, the build's
// assets or a copy of them with changes, an idle mixer, scripted keys and
// joysticks, an application that records its log, the game object), a race
// driven in fixed steps as the race screen drives it, and a scripted player
// who keeps the throttle down and steers toward the path ahead.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/BrixAudio.h"
#include "engine/EngineCore.h"
#include "engine/EngineTrackPath.h"
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "game/GameCore.h"
#include "game/GameHud.h"
#include "game/GameMain.h"
#include "game/GameShip.h"
#include "tests/TestSupport.h"
#include "tests/game/ScriptedJoystick.h"

namespace RaceTest {

// Keys, pointers and joysticks as the test sets them.
class TScriptedInput : public TInput {
public:
  bool IsKeyDown(int32_t Key) override { return Keys.count(Key) != 0; }
  bool IsMouseButtonDown(int32_t Button) override { return Buttons.count(Button) != 0; }
  float GetPointerX(int32_t) override { return PointerX; }
  float GetPointerY(int32_t) override { return PointerY; }
  float GetAccelerometerX() override { return AccelerometerX; }
  float GetAccelerometerY() override { return AccelerometerY; }
  bool IsJustTouched() override { return JustTouched; }
  void Press(int32_t Key) { Keys.insert(Key); }
  void Release(int32_t Key) { Keys.erase(Key); }
  std::set<int32_t> Keys;
  std::set<int32_t> Buttons;
  float PointerX = 0.0f, PointerY = 0.0f;
  float AccelerometerX = 0.0f, AccelerometerY = 0.0f;
  bool JustTouched = false;
};

// An application that keeps what is logged.
class TRecordingApplication : public TApplication {
public:
  TRecordingApplication() : TApplication(nullptr) {}
  void Log(const std::string& Tag, const std::string& Message) override { Messages.push_back(Tag + ": " + Message); }
  void LogError(const std::string& Tag, const std::string& Message) override { Errors.push_back(Tag + ": " + Message); }
  std::vector<std::string> Messages;  // the quiet log
  std::vector<std::string> Errors;
};

class TFixedSizeGraphics : public TGraphics {
public:
  int32_t GetWidth() override { return 1280; }
  int32_t GetHeight() override { return 720; }
};

// The build's assets folder.
inline std::filesystem::path BuiltAssets() { return TestBinaryDir() / "assets"; }

// A copy of the build's assets (links to the files) in a temporary folder,
// for a test that removes or replaces some of them.
class TAssetsCopy {
public:
  // Folders (the shaders) are made anew with links to their files, so that
  // a file in one is replaced in the copy, never through a link to the build.
  TAssetsCopy() {
    namespace fs = std::filesystem;
    for (const auto& Entry : fs::directory_iterator(BuiltAssets())) {
      const fs::path Target = Folder.Path() / Entry.path().filename();
      if (!Entry.is_directory()) {
        fs::create_symlink(Entry.path(), Target);
        continue;
      }
      fs::create_directory(Target);
      for (const auto& File : fs::directory_iterator(Entry.path()))
        fs::create_symlink(File.path(), Target / File.path().filename());
    }
  }
  void Remove(const std::string& Name) { std::filesystem::remove(Folder.Path() / Name); }
  void Replace(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    Remove(Name);
    WriteTestFile(Folder.Path() / Name, Bytes);
  }
  // Damages a file as installs get damaged: deleted, cut to its first half,
  // or overwritten by as many random bytes (the same bytes on every run).
  enum TDamage { Missing, Truncated, RandomBytes };
  void Damage(const std::string& Name, TDamage Kind) {
    if (Kind == Missing) return Remove(Name);
    std::vector<uint8_t> Bytes = ReadTestFile(BuiltAssets() / Name);
    if (Kind == Truncated) {
      Bytes.resize(Bytes.size() / 2);
    } else {
      uint32_t State = 0x2545f491u;
      for (uint8_t& Byte : Bytes) {
        State = State * 1664525u + 1013904223u;
        Byte = uint8_t(State >> 24);
      }
    }
    Replace(Name, Bytes);
  }
  // The material library cut short between two materials, at the last end of
  // a material in its first half: a library that still parses, without the
  // materials of its second half.
  void CutMaterialLibrary() {
    const std::vector<uint8_t> Bytes = ReadTestFile(BuiltAssets() / "materials.mtl");
    const std::string Text(Bytes.begin(), Bytes.end());
    const size_t End = Text.rfind("\n}\n", Text.size() / 2);
    ASSERT_NE(std::string::npos, End) << "no material in the library's first half";
    Replace("materials.mtl", std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + long(End + 3)));
  }
  // The material library without the block of one material.
  void RemoveMaterial(const std::string& Material) {
    const std::vector<uint8_t> Bytes = ReadTestFile(BuiltAssets() / "materials.mtl");
    std::string Text(Bytes.begin(), Bytes.end());
    const size_t Start = Text.find("material \"" + Material + "\" ");
    const size_t End = Text.find("\n}\n", Start);
    ASSERT_NE(std::string::npos, End) << "no material \"" << Material << "\" in the library";
    Text.erase(Start, End + 3 - Start);
    Replace("materials.mtl", std::vector<uint8_t>(Text.begin(), Text.end()));
  }
  static const char* DamageName(TDamage Kind) {
    return Kind == Missing ? "missing" : Kind == Truncated ? "truncated" : "random bytes";
  }
  std::string Path() const { return Folder.Path().string(); }

private:
  TTestTempDir Folder;
};

// The services of one headless race, installed in the globals for the life
// of the object.
class TRaceServices {
public:
  explicit TRaceServices(bool WithMixer = true, const std::string& AssetsFolder = BuiltAssets().string())
      : AssetService(AssetsFolder) {
    Application = &App;
    Graphics = &GraphicsService;
    Assets = &AssetService;
    Input = &Keys;
    // The mixer's thread stays idle: mixing is never switched on here.
    if (WithMixer) {
      Mixer = std::make_unique<TAudio>(44100, 2, 16, 1024);
      Audio = Mixer.get();
    }
  }
  ~TRaceServices() {
    Audio = nullptr;
    Mixer.reset();
    Input = nullptr;
    Assets = nullptr;
    while (GraphicsService.First) delete GraphicsService.First;
    Graphics = nullptr;
    Application = nullptr;
  }
  TRaceServices(const TRaceServices&) = delete;
  TRaceServices& operator=(const TRaceServices&) = delete;

  TRecordingApplication App;
  TFixedSizeGraphics GraphicsService;
  TSDLAssets AssetService;
  TScriptedInput Keys;
  std::unique_ptr<TAudio> Mixer;
  TGameMain GameMain;
};

// Metrics of a made-up font: every character is 0.5 em wide and 1 em high.
// A test suite whose tests share one race on the built track: made before
// the suite's first test, freed after its last. WithMixer as TRaceServices.
template <bool WithMixer = true>
class TSharedRaceTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Services = new TRaceServices(WithMixer);
    Race = new GameCore::TGame(&Services->GameMain);
  }
  static void TearDownTestSuite() {
    delete Race;
    Race = nullptr;
    delete Services;
    Services = nullptr;
  }
  static inline TRaceServices* Services = nullptr;
  static inline GameCore::TGame* Race = nullptr;
};

inline TGameHudMetrics PlainMetrics() {
  TGameHudMetrics M;
  M.Width = [](const std::string& Text, int32_t Size, bool) { return 0.5f * float(-Size) * float(Text.size()); };
  M.Height = [](const std::string&, int32_t Size, bool) { return float(-Size); };
  return M;
}

// One frame as the race screen runs it at a steady frame rate, without the
// 3D draw: the fixed steps, the countdown text and the head-up display's
// timing, then the screen's second clock advance.
inline void Frame(GameCore::TGame& Race, double DeltaTime = GameCore::StepTime,
                  std::vector<TGameHudText>* Texts = nullptr) {
  Race.FixedUpdate(DeltaTime);
  const std::string Countdown = GameCore::TGame::CountdownText(Race.InterpolatedRaceClock);
  if (!Countdown.empty()) Race.Hud->SetCenterMessage(Countdown, 2.0);
  std::vector<TGameHudText> Local;
  Race.Hud->Layout(1280, 720, PlainMetrics(), Texts ? *Texts : Local);
  Race.RaceClock += DeltaTime;
}

// The game seeds each ship's path walker (the rule driver's boosts and the
// path's branches) from the clock, so that no two races are alike; a test
// that judges whole races seeds them itself, so that every run races the same
// race and a failure can be run again.
inline void SeedRace(GameCore::TGame& Race, uint64_t Seed) {
  for (size_t i = 0; i < Race.Ships.size(); i++) {
    uint32_t* State = Race.Ships[i]->TrackPath->State.RandomState;
    State[0] = 0x9E3779B9u, State[1] = 0x243F6A88u, State[2] = 0xB7E15162u, State[3] = 0x6A09E667u;
    Race.Ships[i]->TrackPath->Seed(Seed * 1000003u + i);
  }
}

// Frames until the countdown has ended.
inline void RunCountdown(GameCore::TGame& Race) {
  while (!Race.Started) Frame(Race);
}

// Keyboard driving of the player's ship toward the path ahead (the ship's
// own sensor 0): full throttle, left or right outside a small dead band, and
// off the throttle in a bend sharper than about 30 degrees.
inline void SteerByKeys(TScriptedInput& Keys, const TGameShip& Ship) {
  const float e = 2.0f * Ship.SensorInputs[0] - 1.0f;
  Keys.Release(KEYCODE_LEFT);
  Keys.Release(KEYCODE_RIGHT);
  Keys.Release(KEYCODE_UP);
  if (e < -0.02f) Keys.Press(KEYCODE_LEFT);
  if (e > 0.02f) Keys.Press(KEYCODE_RIGHT);
  if (std::fabs(e) < 0.5f) Keys.Press(KEYCODE_UP);
}

}  // namespace RaceTest
