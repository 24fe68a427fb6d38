#pragma once
// A headless world for the menu screens: a scripted input service, a
// graphics service that records what it is asked, the built assets folder
// and a game object, installed as the framework's globals for the life of
// the fixture. No window and no GL: the tests drive Update and UpdateAudio.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "game/GameMain.h"
#include "graphics/BrixImage.h"
#include "tests/TestSupport.h"

class TScriptedInput : public TInput {
public:
  struct TPointer {
    float X = 0, Y = 0, DeltaX = 0, DeltaY = 0;
    bool Down = false;
  };
  std::set<int32_t> Keys;
  std::map<int32_t, TPointer> Pointers;
  bool JustTouched = false;

  bool IsKeyDown(int32_t Key) override { return Keys.count(Key) != 0; }
  int32_t GetMaxPointer() override { return Pointers.empty() ? -1 : Pointers.rbegin()->first; }
  float GetPointerX(int32_t P) override { return Pointers.count(P) ? Pointers[P].X : 0.0f; }
  float GetPointerY(int32_t P) override { return Pointers.count(P) ? Pointers[P].Y : 0.0f; }
  float GetPointerDeltaX(int32_t P) override { return Pointers.count(P) ? Pointers[P].DeltaX : 0.0f; }
  float GetPointerDeltaY(int32_t P) override { return Pointers.count(P) ? Pointers[P].DeltaY : 0.0f; }
  bool IsPointerDown(int32_t P) override { return Pointers.count(P) && Pointers[P].Down; }
  bool IsJustTouched() override { return JustTouched; }
  // The mouse at window pixel (X, Y), pressed or not, moved far enough this
  // frame to wake pointer mode.
  void Mouse(float X, float Y, bool Down) { Pointers[0] = TPointer{X, Y, 10, 10, Down}; }
};

class TRecordingGraphics : public TGraphics {
public:
  bool CanChange = true;
  TGraphicsDisplayModes Modes;
  std::vector<TGraphicsDisplayMode> DisplayRequests;
  std::vector<std::pair<int32_t, int32_t>> WindowRequests;
  std::vector<bool> SwapIntervals;

  int32_t GetWidth() override { return 1280; }
  int32_t GetHeight() override { return 720; }
  bool CanChangeDisplayMode() override { return CanChange; }
  void GetDisplayModes(TGraphicsDisplayModes& Out) override { Out = Modes; }
  bool RequestDisplayMode(const TGraphicsDisplayMode& Mode) override {
    DisplayRequests.push_back(Mode);
    return true;
  }
  bool RequestWindowMode(int32_t Width, int32_t Height, bool) override {
    WindowRequests.emplace_back(Width, Height);
    return true;
  }
  void SetSwapInterval(bool VSync) override { SwapIntervals.push_back(VSync); }
};

class TScreenWorld : public ::testing::Test {
protected:
  void SetUp() override {
    SavedInput = Input;
    SavedAssets = Assets;
    SavedGraphics = Graphics;
    AssetService = std::make_unique<TSDLAssets>((TestBinaryDir() / "assets").string());
    Input = &Keys;
    Assets = AssetService.get();
    Graphics = &Display;
    Game = std::make_unique<TGameMain>();
  }
  void TearDown() override {
    Game.reset();
    Input = SavedInput;
    Assets = SavedAssets;
    Graphics = SavedGraphics;
  }

  TScriptedInput Keys;
  TRecordingGraphics Display;
  std::unique_ptr<TSDLAssets> AssetService;
  std::unique_ptr<TGameMain> Game;

private:
  TInput* SavedInput = nullptr;
  TAssets* SavedAssets = nullptr;
  TGraphics* SavedGraphics = nullptr;
};

// An RGBA8 image of the built assets folder.
struct TAssetImage {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  uint8_t Alpha(int32_t X, int32_t Y) const { return Pixels[(size_t(Y) * size_t(Width) + size_t(X)) * 4 + 3]; }
};

inline TAssetImage LoadAssetImage(const std::string& Name) {
  const std::vector<uint8_t> Bytes = ReadTestFile(TestBinaryDir() / "assets" / Name);
  TAssetImage Image;
  TImageBuffer Pixels;
  if (Bytes.empty() || !LoadImage(Bytes.data(), uint32_t(Bytes.size()), Pixels, Image.Width, Image.Height, false, 0))
    return TAssetImage{};
  Image.Pixels.assign(Pixels.get(), Pixels.get() + size_t(Image.Width) * size_t(Image.Height) * 4);
  return Image;
}

// An application that keeps its error lines and counts requests to end.
class TEndingApplication : public TApplication {
public:
  TEndingApplication() : TApplication(nullptr) { Application = this; }
  ~TEndingApplication() override { Application = nullptr; }
  void LogError(const std::string& Tag, const std::string& Message) override { Lines.push_back(Tag + ": " + Message); }
  void Exit() override { ++Exits; }
  std::vector<std::string> Lines;
  int Exits = 0;
};
