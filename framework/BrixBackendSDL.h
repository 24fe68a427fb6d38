#pragma once
// The SDL2 back end of the framework: the application with its start-up,
// main loop and shutdown, and the SDL implementations of the services.
#include "framework/Brix.h"
#include "framework/Exception.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TJoystick;

struct TSDLApplicationConfiguration {
  std::string Title = "Brix";
  std::string ApplicationName = "Brix";
  int32_t X = -1, Y = -1;  // negative: centred on the desktop
  int32_t Width = 1280, Height = 720;
  bool Fullscreen = false;
  bool VSync = true;  // swap interval 1; also switches the frame limiter off
  bool Resizable = true;
  int32_t GLVersion = 0x300;
  bool DoubleBuffer = true;
  int32_t Red = 8, Green = 8, Blue = 8, Alpha = 8;
  int32_t Depth = 24, Stencil = 0;
  int32_t Samples = 0;
  // Passes per second while focused: negative = the display's refresh rate,
  // 0 = no limit while drawing (30 when a pass draws nothing).
  int32_t FocusedFrameRate = 60;
  // Passes per second while unfocused: negative = 10, 0 = 30.
  int32_t UnfocusedFrameRate = 60;
};

// A fatal start-up error. Its message has already been written to standard
// output as "Main: " + message and SDL has been shut down; the program ends
// with a non-zero exit code.
class EApplicationStartup : public Exception {
public:
  using Exception::Exception;
};

// The framework's own event type for a typed key: a copy of a key-down event
// with this type (queued with every key-down and repeated while it is held).
constexpr uint32_t SDL_KEYTYPED_EVENT = 0x30000;

// Window size rules of start-up: a full-screen size is scaled down (aspect
// kept) only where it reaches the desktop; a window is at most 90 % of it.
void SDLComputeWindowSize(bool Fullscreen, int32_t DesktopWidth, int32_t DesktopHeight, int32_t& Width,
                          int32_t& Height);
// The position that centres a window of that size on the desktop.
int32_t SDLCenteredPosition(int32_t DesktopSize, int32_t WindowSize);

// Bits per pixel reported for an SDL pixel format, and the formats tried for
// a full-screen mode of a bit count (empty: one try with the desktop's own).
int32_t SDLBitsPerPixelOfFormat(uint32_t Format);
const std::vector<uint32_t>& SDLCandidateFormats(int32_t BitsPerPixel);

// Frame statistics of the main loop: records one pass's duration (ticks) in
// the ring of the last 128, sets the capped DeltaTime (at most one second)
// and recomputes FramesPerSecond about once a second.
struct TSDLFrameStatistics {
  int64_t FrameTimes[128] = {};
  int32_t FrameTimeCount = 0;
  int32_t FrameTimeIndex = 0;
  int64_t AccumulatedTicks = 0;
  double DeltaTime = 0.0;
  double FramesPerSecond = 0.0;
  void Reset() { *this = TSDLFrameStatistics(); }
  void RecordPass(int64_t PassDuration, int64_t Frequency);
};

// Passes per second the loop aims at: focused, the configured rate (the
// display's refresh rate when negative); unfocused, the configured rate (-1
// when negative). A pass that draws nothing turns -1 into 10 and 0 into 30.
int32_t SDLPassRate(const TSDLApplicationConfiguration& Configuration, bool Focused, bool Draws, int32_t RefreshRate);
// Ticks the frame limiter waits after a pass (0 or less: no wait), keeping a
// margin of four times the last update's duration.
int64_t SDLFrameLimiterWait(int64_t Frequency, int32_t Rate, int64_t SpentSinceFrameStart, int64_t UpdateTime);
// Whether the limiter runs: vertical sync paces only passes that swap.
inline bool SDLFrameLimiterActive(int32_t Rate, bool VSync, bool Draws) { return Rate > 0 && (!VSync || !Draws); }

class TSDLApplication;

class TSDLGraphics : public TGraphics {
public:
  explicit TSDLGraphics(TSDLApplication& Owner) : App(Owner) {}

  int32_t GetWidth() override;
  int32_t GetHeight() override;
  double GetDeltaTime() override;
  double GetRawDeltaTime() override;
  double GetFramesPerSecond() override;
  double GetDotsPerInchX() override;
  double GetDotsPerInchY() override;
  double GetDotsPerCentimeterX() override;
  double GetDotsPerCentimeterY() override;
  double GetDensity() override;
  bool CanChangeDisplayMode() override { return true; }
  void GetDisplayModes(TGraphicsDisplayModes& Modes) override;
  void GetDesktopDisplayMode(TGraphicsDisplayMode& Mode) override;
  bool SetDisplayMode(const TGraphicsDisplayMode& Mode) override;
  bool SetWindowMode(int32_t Width, int32_t Height, bool Fullscreen) override;
  bool RequestDisplayMode(const TGraphicsDisplayMode& Mode) override;
  bool RequestWindowMode(int32_t Width, int32_t Height, bool Fullscreen) override;
  void SetTitle(const std::string& Title) override;
  void SetSwapInterval(bool VSync) override;
  void GetContextAttributes(TGraphicsContextAttributes& Attributes) override;
  bool IsExtensionSupported(const std::string& Name) override;
  void SetContinuousRendering(bool Enabled) override;
  bool IsContinuousRendering() override;
  void RequestRendering() override;
  bool IsFullscreen() override;

private:
  bool DesktopTemplate(SDL_DisplayMode& Template);
  bool SwitchFullscreen(int32_t Width, int32_t Height, int32_t BitsPerPixel, int32_t RefreshRate, bool ModeFormats);
  TSDLApplication& App;
};

class TSDLInput : public TInput {
public:
  TSDLInput();
  ~TSDLInput() override;

  // Appends a copy of the event and the current time; the caller holds Lock.
  void AddEvent(const SDL_Event& Event);
  // Empties the queue and the per-pass movement; the caller holds Lock.
  void ClearPass();
  // Applies the queued events to the key and pointer state and empties the queue.
  void ProcessEvents();
  bool IsCursorCatched();
  void SetCursorCatched(bool Catched);

  std::recursive_mutex Lock;
  std::vector<SDL_Event> Events;
  std::vector<int64_t> EventTimes;
  int32_t EventCount = 0;
  int32_t MouseDeltaX = 0, MouseDeltaY = 0;
  std::atomic<int32_t> CursorCatched{-1};
};

class TSDLAssets : public TAssets {};
class TSDLFiles : public TFiles {};
class TSDLNetwork : public TNetwork {};

class TSDLApplication : public TApplication {
public:
  // Runs the whole start-up; raises EApplicationStartup on a fatal error
  // after reporting it. Configuration null means the class default.
  TSDLApplication(std::unique_ptr<TGame> Game, const TSDLApplicationConfiguration* Configuration);
  ~TSDLApplication() override;

  TGraphics* GetGraphics() override { return SDLGraphics.get(); }
  TAudio* GetAudio() override { return SDLAudio.get(); }
  TInput* GetInput() override { return SDLInput.get(); }
  TAssets* GetAssets() override { return SDLAssets.get(); }
  TFiles* GetFiles() override { return SDLFiles.get(); }
  TNetwork* GetNetwork() override { return SDLNetwork.get(); }
  void LogError(const std::string& Tag, const std::string& Message) override;
  void SetLogLevel(int32_t Level) override { LogLevel = Level; }
  std::unique_ptr<TPreferences> CreatePreferences(const std::string& Name) override;
  void PostRunnable(const TApplicationRunnable& Runnable) override;
  void Exit() override;
  void AddLifecycleListener(TLifecycleListener* Listener) override;
  void RemoveLifecycleListener(TLifecycleListener* Listener) override;
  void Run() override;

  std::string DataFolder;
  int32_t LogLevel = 0;
  SDL_bool ScreenSaverWasEnabled = SDL_FALSE;
  TSDLApplicationConfiguration Configuration;
  int32_t Width = 0, Height = 0;
  int32_t PendingWidth = 0, PendingHeight = 0;
  // Display-mode request, guarded by ModeRequestLock.
  std::atomic<int32_t> ModeRequested{0};
  std::atomic<int32_t> RequestFullscreen{0};
  TGraphicsDisplayMode RequestedMode;
  std::recursive_mutex ModeRequestLock;
  SDL_Event Event{};
  SDL_Event RepeatEvent{};
  SDL_Window* Window = nullptr;
  SDL_GLContext Context = nullptr;
  SDL_DisplayMode DesktopMode{};
  int32_t DesktopWidth = 0, DesktopHeight = 0;
  uint32_t WindowFlags = 0;
  std::atomic<int32_t> Terminated{0};
  std::vector<TApplicationRunnable> Runnables;
  int32_t RunnableCount = 0;
  std::recursive_mutex RunnablesLock;
  std::vector<TLifecycleListener*> LifecycleListeners;
  std::recursive_mutex LifecycleListenersLock;
  std::atomic<int32_t> ContinuousRendering{-1};
  std::atomic<int32_t> RenderingRequested{0};
  int32_t RefreshRate = 60;
  // DeltaTime, FramesPerSecond and the ring of the last pass durations.
  TSDLFrameStatistics Frames;

  // Refresh rate of the window's display mode; 60 when SDL cannot tell.
  void RefreshRefreshRate();
  // Polls and discards events for up to 10 ms (after a mode switch).
  void DrainEvents();

private:
  [[noreturn]] void Fatal(const std::string& Message);
  void ReleaseAll();
  void DisplayModeChange();
  void NotifyListeners(void (TLifecycleListener::*Operation)());

  std::unique_ptr<TSDLGraphics> SDLGraphics;
  std::unique_ptr<TAudio> SDLAudio;
  std::unique_ptr<TSDLInput> SDLInput;
  std::unique_ptr<TSDLAssets> SDLAssets;
  std::unique_ptr<TSDLFiles> SDLFiles;
  std::unique_ptr<TSDLNetwork> SDLNetwork;
  bool AudioOpened = false;
  bool SDLStarted = false;
};

// The audio device's callback: hands the mixer's ring to the device, or
// silence while the mixer is inactive, paused or stopping.
void SDLAudioCallback(void* UserData, Uint8* Stream, int Length);
