#pragma once
// The platform-neutral core of the framework: the service base classes (every
// optional operation has a neutral default, so a back end overrides only what
// it supports), the global service references, the high-resolution timer and
// the screen and game classes the game derives from.
#include <array>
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
  // Set by TGraphics::UnloadAll for a resource that was not on the GPU then
  // (or that was registered before the matching UploadAll): UploadAll leaves
  // it to its owner. Guarded by the service's Lock.
  bool SkipServiceUpload = false;
};

class TGraphics {
public:
  TGraphics() = default;
  virtual ~TGraphics();
  TGraphics(const TGraphics&) = delete;
  TGraphics& operator=(const TGraphics&) = delete;

  // UnloadAll takes every resource off the GPU and remembers which ones were
  // on it; the UploadAll that follows puts back exactly those. A resource
  // that was never uploaded (one an owner is still building on the loading
  // thread, a page not shown yet) is left to its owner, whose own Upload
  // then sees it complete. Without an UnloadAll before it, UploadAll uploads
  // every resource.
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
  // Between UnloadAll and UploadAll: resources registered then are left to
  // their owners too.
  bool Unloaded = false;
  std::recursive_mutex Lock;
};

// ---------------------------------------------------------------------------
// Input: key codes, the event receiver, joysticks and the input service

// The framework's key numbering: -1 is any key, 0 a key without a code of its
// own, printable keys keep the ASCII code of the unshifted character (letters
// in lower case), other keys count from 256. KEYCODE_<Name> for every name of
// the key-name table.
#define BRIX_KEY(Name, Code) constexpr int32_t KEYCODE_##Name = Code;
#include "framework/BrixKeyCodes.inc"
#undef BRIX_KEY

// The key-name table covers the codes KeyCodeMin..KeyCodeMax.
constexpr int32_t KeyCodeMin = -1;
constexpr int32_t KeyCodeMax = 1023;
constexpr int32_t KeyNameCount = KeyCodeMax - KeyCodeMin + 1;

// Modifier bits: the values of SDL's keyboard modifier state (0x4..0x20 are
// never set).
constexpr uint16_t KEYMOD_LSHIFT = 0x0001;
constexpr uint16_t KEYMOD_RSHIFT = 0x0002;
constexpr uint16_t KEYMOD_LCTRL = 0x0040;
constexpr uint16_t KEYMOD_RCTRL = 0x0080;
constexpr uint16_t KEYMOD_LALT = 0x0100;
constexpr uint16_t KEYMOD_RALT = 0x0200;
constexpr uint16_t KEYMOD_LGUI = 0x0400;
constexpr uint16_t KEYMOD_RGUI = 0x0800;
constexpr uint16_t KEYMOD_NUM = 0x1000;
constexpr uint16_t KEYMOD_CAPS = 0x2000;
constexpr uint16_t KEYMOD_MODE = 0x4000;
constexpr uint16_t KEYMOD_RESERVED = 0x8000;

// Receives input as events while the input service applies its queue.
// Pointer 0 is the mouse, 1..65536 are fingers; mouse buttons are 1 left,
// 2 middle, 3 right (0 for fingers).
class TInputProcessor {
public:
  virtual ~TInputProcessor() = default;
  virtual void KeyDown(int32_t /*Key*/, int32_t /*Modifiers*/) {}
  virtual void KeyUp(int32_t /*Key*/, int32_t /*Modifiers*/) {}
  virtual void KeyTyped(int32_t /*Key*/, int32_t /*Modifiers*/) {}
  virtual void TouchDown(float /*X*/, float /*Y*/, float /*Pressure*/, int32_t /*Pointer*/, int32_t /*Button*/) {}
  virtual void TouchUp(float /*X*/, float /*Y*/, float /*Pressure*/, int32_t /*Pointer*/, int32_t /*Button*/) {}
  virtual void TouchDragged(float /*X*/, float /*Y*/, float /*Pressure*/, int32_t /*Pointer*/) {}
  virtual void MouseMoved(int32_t /*X*/, int32_t /*Y*/) {}
  // Positive amounts scroll down (the wheel turned toward the user).
  virtual void Scrolled(int32_t /*Amount*/) {}
};

// A device identity as the joystick layer reports it.
struct TJoystickGUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const TJoystickGUID&) const = default;
};
// The same 16 bytes as the platform's GUID record, copied byte for byte.
static_assert(sizeof(TJoystickGUID) == 16);

// Hat positions, in the reading order of a 3 x 3 grid; 0 is a value the
// device should not report.
constexpr int32_t JoystickHatUpLeft = 1, JoystickHatUp = 2, JoystickHatUpRight = 3, JoystickHatLeft = 4,
                  JoystickHatCentered = 5, JoystickHatRight = 6, JoystickHatDownLeft = 7, JoystickHatDown = 8,
                  JoystickHatDownRight = 9;

// One opened joystick or game controller, handed out and cached by
// TInput::GetJoystick. Its holder may delete it at any time; the input service
// deletes the ones still open when it goes. Controller axes are 0..5 (left X,
// left Y, right X, right Y, left trigger, right trigger), controller buttons
// 0..14 (A, B, X, Y, back, guide, start, left stick, right stick, left
// shoulder, right shoulder, pad up, down, left, right); axis values are signed
// 16-bit.
class TJoystick {
public:
  TJoystick() = default;
  virtual ~TJoystick() = default;
  TJoystick(const TJoystick&) = delete;
  TJoystick& operator=(const TJoystick&) = delete;

  virtual bool IsGameController() { return false; }
  virtual int32_t GetIndex() { return 0; }
  virtual int32_t GetInstanceID() { return 0; }
  virtual std::string GetName() { return std::string(); }
  virtual TJoystickGUID GetGUID() { return TJoystickGUID(); }
  virtual TJoystickGUID GetDeviceGUID() { return TJoystickGUID(); }
  virtual int32_t GetAxisCount() { return 0; }
  virtual int32_t GetBallCount() { return 0; }
  virtual int32_t GetHatCount() { return 0; }
  virtual int32_t GetButtonCount() { return 0; }
  virtual void Update() {}
  virtual int32_t GetAxis(int32_t /*Axis*/) { return 0; }
  // The ball's movement since the last call; false (and no movement) when
  // it cannot be read.
  virtual bool GetBall(int32_t /*Ball*/, int32_t& DX, int32_t& DY) {
    DX = 0;
    DY = 0;
    return false;
  }
  virtual int32_t GetHat(int32_t /*Hat*/) { return 0; }
  virtual bool GetButton(int32_t /*Button*/) { return false; }
  virtual bool IsAttached() { return false; }
  virtual int32_t GetControllerAxis(int32_t /*Axis*/) { return 0; }
  virtual bool GetControllerButton(int32_t /*Button*/) { return false; }
  virtual std::string GetControllerName() { return std::string(); }
  virtual std::string GetControllerMapping() { return std::string(); }
};

// The input service: polling questions about keys, pointers and sensors, an
// optional event receiver, cursor catching and joysticks. Every operation
// has a neutral answer here; a back end overrides what it supports.
class TInput {
public:
  // Fills the key-name table.
  TInput();
  virtual ~TInput() = default;
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;

  virtual float GetAccelerometerX() { return 0.0f; }
  virtual float GetAccelerometerY() { return 0.0f; }
  virtual float GetAccelerometerZ() { return 0.0f; }
  virtual float GetSensorValue1() { return 0.0f; }
  virtual float GetSensorValue2() { return 0.0f; }
  virtual float GetSensorValue3() { return 0.0f; }
  // The highest pointer number in use, -1 while none is.
  virtual int32_t GetMaxPointer() { return -1; }
  virtual float GetPointerX(int32_t /*Pointer*/) { return 0.0f; }
  // Movement in the current frame.
  virtual float GetPointerDeltaX(int32_t /*Pointer*/) { return 0.0f; }
  virtual float GetPointerY(int32_t /*Pointer*/) { return 0.0f; }
  virtual float GetPointerDeltaY(int32_t /*Pointer*/) { return 0.0f; }
  virtual float GetPointerPressure(int32_t /*Pointer*/) { return 0.0f; }
  virtual bool IsPointerDown(int32_t /*Pointer*/) { return false; }
  // Read and clear: the pointer went down since it was last released or asked.
  virtual bool WasPointerPressed(int32_t /*Pointer*/) { return false; }
  // A mouse button or a finger is down.
  virtual bool IsTouched() { return false; }
  // A press arrived among the current frame's events.
  virtual bool IsJustTouched() { return false; }
  virtual bool IsMouseButtonDown(int32_t /*Button*/) { return false; }
  virtual bool IsKeyDown(int32_t /*Key*/) { return false; }
  // The table's name for -1..1023 (possibly empty), else the empty string.
  virtual std::string GetKeyName(int32_t Key);
  virtual uint16_t GetModifiers() { return 0; }
  // Time stamp of the event being processed, in nanoseconds.
  virtual int64_t GetCurrentEventTime() { return 0; }
  virtual void SetInputProcessor(TInputProcessor* /*Processor*/) {}
  virtual TInputProcessor* GetInputProcessor() { return nullptr; }
  virtual bool IsPeripheralAvailable(int32_t /*Kind*/) { return false; }
  // 1 when the display is at least as wide as high, else 0.
  virtual int32_t IsLandscape() { return 0; }
  virtual void SetCursorCatched(bool /*Value*/) {}
  virtual bool IsCursorCatched() { return false; }
  // Moves the cursor to window coordinates.
  virtual void SetCursorPosition(int32_t /*X*/, int32_t /*Y*/) {}
  virtual int32_t GetJoystickCount() { return 0; }
  // The joystick of a device index, opened once and cached; null for an
  // index out of range or a device that cannot be opened.
  virtual TJoystick* GetJoystick(int32_t /*Index*/) { return nullptr; }

protected:
  // Entry Key - KeyCodeMin belongs to Key.
  std::array<std::string, KeyNameCount> KeyNames;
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

  // Ends the program after an error it cannot run on, found at any point of
  // its run (a file it needs is missing or cannot be decoded): the first such
  // error writes one line, "Main: " and the message, through LogError; later
  // ones write nothing. Then the main loop ends (Exit) and ExitCode answers 1.
  // Any thread may call it.
  void Fail(const std::string& Message);
  // 0, or 1 once Fail was called: what the program returns.
  int32_t ExitCode() const { return Failed.load() != 0 ? 1 : 0; }

  std::unique_ptr<TGame> Game;

private:
  std::atomic<int32_t> Failed{0};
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
