#pragma once
// The platform-neutral core of the framework: the service base classes (every
// optional operation has a neutral default, so a back end overrides only what
// it supports), the global service references, the high-resolution timer and
// the screen and game classes the game derives from.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TAudio;
class TGame;
class TStream;

// ---------------------------------------------------------------------------
// High-resolution timer

class THighResolutionTimer {
public:
  explicit THighResolutionTimer(int32_t FrameRate);
  // For tests: a counter of the given raw frequency (0 = counter unreadable).
  THighResolutionTimer(int32_t FrameRate, int64_t CounterFrequency);

  int64_t GetTime() const;
  void Sleep(int64_t Ticks) const;
  double ToSeconds(int64_t Ticks) const;
  int64_t ToNanoseconds(int64_t Ticks) const;

  int64_t Frequency = 0;
  int32_t Shift = 0;
  int64_t FrameTicks = 0;
  int64_t MillisecondTicks = 0;
  int64_t TwoMillisecondTicks = 0;
  int64_t FourMillisecondTicks = 0;
  int64_t QuarterSecondTicks = 0;
  int64_t HourTicks = 0;

private:
  void Setup(int32_t FrameRate, int64_t CounterFrequency);
  bool MillisecondClock = false;
};

// ---------------------------------------------------------------------------
// Graphics service and resources

struct TGraphicsDisplayMode {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 0;
  int32_t RefreshRate = 0;
  bool operator==(const TGraphicsDisplayMode&) const = default;
};
using TGraphicsDisplayModes = std::vector<TGraphicsDisplayMode>;

struct TGraphicsContextAttributes {
  int32_t Red = 0, Green = 0, Blue = 0, Alpha = 0, Depth = 0, Stencil = 0, Samples = 0;
  bool Flag = false;
};

// Base of every object that owns GL objects. It registers with the graphics
// service for its whole life (construction may run on any thread) so the main
// loop can delete and re-create every GL object around a display-mode change.
class TGraphicsResource {
public:
  TGraphicsResource();
  virtual ~TGraphicsResource();
  TGraphicsResource(const TGraphicsResource&) = delete;
  TGraphicsResource& operator=(const TGraphicsResource&) = delete;

  virtual void Upload() {}
  virtual void Unload() {}
  virtual bool IsUploaded() { return false; }

  TGraphicsResource* Next = nullptr;
  TGraphicsResource* Previous = nullptr;
};

class TGraphics {
public:
  TGraphics() = default;
  virtual ~TGraphics();
  TGraphics(const TGraphics&) = delete;
  TGraphics& operator=(const TGraphics&) = delete;

  virtual void UploadAll();
  virtual void UnloadAll();
  virtual int32_t GetWidth() { return 0; }
  virtual int32_t GetHeight() { return 0; }
  virtual double GetDeltaTime() { return 0.0; }
  virtual double GetRawDeltaTime() { return 0.0; }
  virtual double GetFramesPerSecond() { return 0.0; }
  virtual double GetDotsPerInchX() { return 0.0; }
  virtual double GetDotsPerInchY() { return 0.0; }
  virtual double GetDotsPerCentimeterX() { return 0.0; }
  virtual double GetDotsPerCentimeterY() { return 0.0; }
  virtual double GetDensity() { return 0.0; }
  virtual bool CanChangeDisplayMode() { return false; }
  virtual void GetDisplayModes(TGraphicsDisplayModes& Modes) { Modes.clear(); }
  virtual void GetDesktopDisplayMode(TGraphicsDisplayMode& Mode) { Mode = TGraphicsDisplayMode(); }
  virtual bool SetDisplayMode(const TGraphicsDisplayMode&) { return false; }
  virtual bool SetWindowMode(int32_t, int32_t, bool) { return false; }
  virtual bool RequestDisplayMode(const TGraphicsDisplayMode&) { return false; }
  virtual bool RequestWindowMode(int32_t, int32_t, bool) { return false; }
  virtual void SetTitle(const std::string&) {}
  virtual void SetSwapInterval(bool) {}
  virtual void GetContextAttributes(TGraphicsContextAttributes& Attributes) { Attributes = TGraphicsContextAttributes(); }
  virtual bool IsExtensionSupported(const std::string&) { return false; }
  virtual void SetContinuousRendering(bool) {}
  virtual bool IsContinuousRendering() { return false; }
  virtual void RequestRendering() {}
  virtual bool IsFullscreen() { return false; }

  // The resource list; guarded by Lock.
  TGraphicsResource* First = nullptr;
  TGraphicsResource* Last = nullptr;
  std::recursive_mutex Lock;
};

// ---------------------------------------------------------------------------
// Input (the SDL back end fills in the rest)

class TInput {
public:
  TInput() = default;
  virtual ~TInput() = default;
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;
};

// ---------------------------------------------------------------------------
// Preferences: typed settings under string keys. The base class keeps
// nothing: every getter answers the caller's default.

class TPreferences {
public:
  TPreferences() = default;
  virtual ~TPreferences() = default;
  TPreferences(const TPreferences&) = delete;
  TPreferences& operator=(const TPreferences&) = delete;

  virtual void SetBoolean(const std::string&, bool) {}
  virtual void SetInteger(const std::string&, int32_t) {}
  virtual void SetInt64(const std::string&, int64_t) {}
  virtual void SetFloat(const std::string&, double) {}
  virtual void SetString(const std::string&, const std::string&) {}
  virtual bool GetBoolean(const std::string&, bool Default) { return Default; }
  virtual int32_t GetInteger(const std::string&, int32_t Default) { return Default; }
  virtual int64_t GetInt64(const std::string&, int64_t Default) { return Default; }
  virtual double GetFloat(const std::string&, double Default) { return Default; }
  virtual std::string GetString(const std::string&, const std::string& Default) { return Default; }
  virtual bool Exists(const std::string&) { return false; }
  virtual void Clear() {}
  virtual void Delete(const std::string&) {}
  virtual void Flush() {}
};

// ---------------------------------------------------------------------------
// Assets, files and network

class TAssets {
public:
  TAssets() = default;
  virtual ~TAssets() = default;
  TAssets(const TAssets&) = delete;
  TAssets& operator=(const TAssets&) = delete;

  virtual bool AssetExists(const std::string&) { return false; }
  virtual int64_t GetAssetSize(const std::string&) { return 0; }
  // A read-only stream owned by the caller, or null.
  virtual std::unique_ptr<TStream> GetAssetStream(const std::string&);
};

class TFiles {
public:
  TFiles() = default;
  virtual ~TFiles() = default;
  TFiles(const TFiles&) = delete;
  TFiles& operator=(const TFiles&) = delete;

  virtual std::string GetLocalStoragePath() { return std::string(); }
  virtual std::string GetExternalStoragePath() { return std::string(); }
  virtual bool IsLocalStorageAvailable() { return false; }
  virtual bool IsExternalStorageAvailable() { return false; }
};

class TNetwork {
public:
  TNetwork() = default;
  virtual ~TNetwork() = default;
  TNetwork(const TNetwork&) = delete;
  TNetwork& operator=(const TNetwork&) = delete;
};

// ---------------------------------------------------------------------------
// Application

// Work posted to run on the main thread in the next pass of the main loop.
using TApplicationRunnable = std::function<void()>;

class TLifecycleListener {
public:
  virtual ~TLifecycleListener() = default;
  virtual void Pause() {}
  virtual void Resume() {}
  virtual void Dispose() {}
};

class TApplication {
public:
  // The application owns the game.
  explicit TApplication(std::unique_ptr<TGame> Game);
  virtual ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  virtual TGraphics* GetGraphics();
  virtual TAudio* GetAudio();
  virtual TInput* GetInput();
  virtual TAssets* GetAssets();
  virtual TFiles* GetFiles();
  virtual TNetwork* GetNetwork();
  virtual void Log(const std::string& /*Tag*/, const std::string& /*Message*/) {}
  virtual void LogError(const std::string& /*Tag*/, const std::string& /*Message*/) {}
  virtual void SetLogLevel(int32_t) {}
  // A new preferences object owned by the caller, or null.
  virtual std::unique_ptr<TPreferences> CreatePreferences(const std::string&) { return nullptr; }
  virtual void PostRunnable(const TApplicationRunnable&) {}
  virtual void Exit() {}
  virtual void AddLifecycleListener(TLifecycleListener*) {}
  virtual void RemoveLifecycleListener(TLifecycleListener*) {}
  virtual void Run() {}

  std::unique_ptr<TGame> Game;
};

// ---------------------------------------------------------------------------
// Screens and the game

class TScreen {
public:
  explicit TScreen(bool AutoFree = false) : AutoFree(AutoFree) {}
  virtual ~TScreen();
  TScreen(const TScreen&) = delete;
  TScreen& operator=(const TScreen&) = delete;

  virtual void Update(double /*DeltaTime*/) {}
  virtual void UpdateAudio() {}
  virtual void Draw(double /*DeltaTime*/) {}
  virtual void Resize(int32_t /*Width*/, int32_t /*Height*/) {}
  virtual void Show() {}
  // Frees the screen when AutoFree is set: callers must not touch it after.
  virtual void Hide();
  virtual void Pause() {}
  virtual void Resume() {}

  bool AutoFree;
};

struct TSDLApplicationConfiguration;

class TGame {
public:
  TGame() = default;
  virtual ~TGame();
  TGame(const TGame&) = delete;
  TGame& operator=(const TGame&) = delete;

  virtual void Configure(TSDLApplicationConfiguration& /*Configuration*/) {}
  virtual void Load() {}
  virtual void Unload();
  virtual void Update(double DeltaTime);
  virtual void UpdateAudio();
  virtual bool ProcessNextScreen();
  virtual void Draw(double DeltaTime);
  virtual void Resize(int32_t Width, int32_t Height);
  virtual void Pause();
  virtual void Resume();
  virtual void SetScreen(TScreen* NewScreen);
  virtual TScreen* GetScreen();
  virtual void SetNextScreen(TScreen* NewScreen);
  virtual TScreen* GetNextScreen();

  // The mixer's per-pass hook: runs on the mixing thread under the mixer's
  // lock, so the lock order is always mixer, then game.
  void AudioHook();

  TScreen* Screen = nullptr;      // current screen, owned
  TScreen* NextScreen = nullptr;  // pending screen, not owned
  std::recursive_mutex Lock;
  int32_t Width = 0;
  int32_t Height = 0;
};

// ---------------------------------------------------------------------------
// Globals: set by the application's constructor, cleared by its destructor
// (the timer lives from the module's start-up to its shutdown).

extern THighResolutionTimer* HighResolutionTimer;
extern TApplication* Application;
extern TGraphics* Graphics;
extern TAudio* Audio;
extern TInput* Input;
extern TAssets* Assets;
extern TFiles* Files;
extern TNetwork* Network;

// Module start-up: prepares the main thread and creates the timer; runs
// before every other module's start-up. Shutdown frees what is still set.
void BrixStartup();
void BrixShutdown();

// Milliseconds of sleep through the operating system (0 gives up the time slice).
void BrixSleep(uint32_t Milliseconds);
