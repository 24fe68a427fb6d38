#pragma once
// The SDL2 back end of the framework: the application with its start-up,
// main loop and shutdown, and the SDL implementations of the services.
#include "framework/Brix.h"
#include "framework/Exception.h"

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct TSDLApplicationConfiguration {
  std::string Title = "Brix";
  std::string ApplicationName = "Brix";
  int32_t X = -1, Y = -1;  // negative: centred on the desktop
  int32_t Width = 1280, Height = 720;
  bool Fullscreen = false;
  // Swap interval 1; the frame limiter is then off for drawn passes while the
  // swap really waits for the display (see TSDLSwapPacing).
  bool VSync = true;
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

// Whether the buffer swap paces the main loop. Vertical sync is trusted only
// while the driver accepted swap interval 1 and the frames it lets through
// stay near the display's refresh rate: a driver that refuses the interval,
// or accepts it and never waits (software renderers, virtual displays), would
// otherwise leave the loop without any limit, spinning a whole core.
struct TSDLSwapPacing {
  // Swaps per second above this many times the refresh rate mean the
  // driver does not wait for the display.
  static constexpr int32_t IgnoredRateNumerator = 3, IgnoredRateDenominator = 2;

  bool Wanted = false;    // swap interval 1 asked for
  bool Accepted = false;  // the last interval asked for was accepted
  bool Ignored = false;   // accepted, yet frames came well above the refresh rate
  // The window of swaps being measured: start time (ticks) of its first swap
  // and the swaps since then; Counting is false before the first.
  bool Counting = false;
  int64_t WindowStart = 0;
  int32_t WindowSwaps = 0;

  // After SDL_GL_SetSwapInterval: whether interval 1 was asked for and SDL's
  // answer (0 when accepted). Starts the measuring afresh.
  void SetInterval(bool VSync, int SDLResult);
  // After every swap, Now in ticks of a clock with Frequency ticks per
  // second. Once a window of at least one second holds more swaps than
  // IgnoredRateNumerator / IgnoredRateDenominator times the refresh rate, the
  // swap counts as not waiting, until the interval is set again.
  void Swapped(int64_t Now, int64_t Frequency, int32_t RefreshRate);
  bool Paces() const { return Wanted && Accepted && !Ignored; }
  // Vertical sync was asked for but does not pace: the loop limits itself
  // to the refresh rate instead.
  bool Fallback() const { return Wanted && !Paces(); }
};

// Passes per second the loop aims at: focused, the configured rate (the
// display's refresh rate when negative); unfocused, the configured rate (-1
// when negative). A pass that draws nothing turns -1 into 10 and 0 into 30.
// With VSyncFallback (vertical sync asked for, but the swap does not pace) a
// pass that draws runs at the refresh rate, as a working vertical sync would
// hold it.
int32_t SDLPassRate(const TSDLApplicationConfiguration& Configuration, bool Focused, bool Draws, int32_t RefreshRate,
                    bool VSyncFallback = false);
// Ticks the frame limiter waits after a pass (0 or less: no wait), keeping a
// margin of four times the last update's duration.
int64_t SDLFrameLimiterWait(int64_t Frequency, int32_t Rate, int64_t SpentSinceFrameStart, int64_t UpdateTime);
// Whether the limiter runs: a swap that waits for the display (SwapPaces)
// paces only the passes that swap.
inline bool SDLFrameLimiterActive(int32_t Rate, bool SwapPaces, bool Draws) {
  return Rate > 0 && (!SwapPaces || !Draws);
}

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

// ---------------------------------------------------------------------------
// Input service, joysticks and the software key repeat

class TSDLJoystick;

// The SDL input service. The main loop queues SDL's input events under Lock
// (AddEvent); once per drawn frame ProcessEvents applies them in order to the
// key and pointer state, hands each to the input processor and empties the
// queue, so between two frames every query answers from one snapshot.
class TSDLInput : public TInput {
public:
  // Pointer 0 is the mouse; finger pointers are 1..PointerCount, a finger
  // being 1 + the low 16 bits of SDL's finger id.
  static constexpr int32_t PointerCount = 65536;
  static constexpr int32_t KeyTableSize = 65536;

  TSDLInput();
  ~TSDLInput() override;

  // Appends a copy of the event and the current time (nanoseconds) to the
  // queue; the caller holds Lock.
  void AddEvent(const SDL_Event& Event);
  // Start of a main-loop pass; the caller holds Lock. Events left from a pass
  // that did not draw still change what is held and where the pointers are
  // (without reaching the processor or marking presses), so a key or button
  // released meanwhile is not left down; then the queue and the movement of
  // the last frame are cleared.
  void ClearPass();
  // Applies the queued events to the state, calls the processor for each,
  // requests rendering when there were any and empties the queue (also when
  // the processor raises).
  void ProcessEvents();
  static int32_t TranslateKey(int32_t Sym, int32_t ScanCode);
  static uint16_t TranslateModifiers(uint16_t ModState);

  float GetAccelerometerX() override { return 0.0f; }
  float GetAccelerometerY() override { return 0.0f; }
  float GetAccelerometerZ() override { return 0.0f; }
  float GetSensorValue1() override { return 0.0f; }
  float GetSensorValue2() override { return 0.0f; }
  float GetSensorValue3() override { return 0.0f; }
  int32_t GetMaxPointer() override;
  float GetPointerX(int32_t Pointer) override;
  float GetPointerDeltaX(int32_t Pointer) override;
  float GetPointerY(int32_t Pointer) override;
  float GetPointerDeltaY(int32_t Pointer) override;
  float GetPointerPressure(int32_t Pointer) override;
  bool IsPointerDown(int32_t Pointer) override;
  bool WasPointerPressed(int32_t Pointer) override;
  bool IsTouched() override;
  bool IsJustTouched() override;
  bool IsMouseButtonDown(int32_t Button) override;
  bool IsKeyDown(int32_t Key) override;
  uint16_t GetModifiers() override;
  int64_t GetCurrentEventTime() override { return CurrentEventTime; }
  void SetInputProcessor(TInputProcessor* Processor) override;
  TInputProcessor* GetInputProcessor() override;
  bool IsPeripheralAvailable(int32_t Kind) override;
  int32_t IsLandscape() override;
  void SetCursorCatched(bool Value) override;
  bool IsCursorCatched() override;
  void SetCursorPosition(int32_t X, int32_t Y) override;
  int32_t GetJoystickCount() override;
  TJoystick* GetJoystick(int32_t Index) override;

  std::recursive_mutex Lock;
  TInputProcessor* InputProcessor = nullptr;  // not owned
  std::vector<SDL_Event> Events;
  std::vector<int64_t> EventTimes;
  int32_t EventCount = 0;
  int64_t CurrentEventTime = 0;
  // 1 while the key whose code has these low 16 bits is down.
  std::array<uint8_t, KeyTableSize> KeyDownTable{};
  // Keys down, counted from real changes of KeyDownTable (a key-down of a
  // key already down, as the system's auto-repeat sends, is no change).
  int32_t KeysDownCount = 0;
  // The press latch. A key pressed and released between two frames would
  // never read as held, so a short tap at a low frame rate went unseen:
  // every key-down stamps its key with the frame that first sees it
  // (FrameSerial counts the calls of ProcessEvents), and a key reads as
  // held during that frame even when it is already up again. 64 bits, so
  // the count never wraps.
  std::array<uint64_t, KeyTableSize> KeyPressFrame{};
  uint64_t AnyKeyPressFrame = 0;
  uint64_t FrameSerial = 0;
  // The pointers' press latch, as the keys': a press and release between two
  // frames (a touchpad's tap, a quick click at a low frame rate) would never
  // read as down, and the menus, which read pointers once a frame, chose
  // nothing. Every press stamps its pointer with the frame that first sees it
  // and where it went down; during that frame the pointer reads as down, at
  // the press's position, even when it is already up again. Entry 0 is the
  // mouse (any of its three buttons), entry p finger pointer p.
  struct TPointerPress {
    uint64_t Frame = 0;
    float X = 0.0f, Y = 0.0f;
  };
  std::array<TPointerPress, PointerCount + 1> PointerPresses{};
  // Finger tables: entry p - 1 belongs to pointer p; positions and movement
  // in window pixels.
  std::array<float, PointerCount> PointerX{}, PointerY{};
  std::array<uint8_t, PointerCount> PointerDown{}, PointerPressed{};
  std::array<float, PointerCount> PointerPressure{}, PointerDeltaX{}, PointerDeltaY{};
  int32_t FingersDown = 0;
  int32_t MouseX = 0, MouseY = 0;
  // Button bits: 1 left, 2 right, 4 middle.
  int32_t MouseButtons = 0, MousePressed = 0;
  int32_t MouseDeltaX = 0, MouseDeltaY = 0;
  int32_t JustTouched = 0;  // 0 / -1: a press in the current batch
  int32_t MaxPointer = -1;
  std::atomic<int32_t> CursorCatched{-1};
  // Opened joysticks, owned: each removes itself from this list when deleted.
  std::vector<TSDLJoystick*> Joysticks;

private:
  // One event applied to the state; Deliver false for events of a pass that
  // did not draw: no processor call and no pointer press marks (a key press
  // is latched for the next frame all the same).
  void ApplyEvent(const SDL_Event& Event, bool Deliver);
  // A key's or pointer's press latch holds for the frame being processed.
  bool Latched(uint64_t PressFrame) const { return FrameSerial != 0 && PressFrame == FrameSerial; }
  bool PointerLatched(int32_t Pointer) const { return Latched(PointerPresses[static_cast<size_t>(Pointer)].Frame); }
};

class TSDLJoystick : public TJoystick {
public:
  TSDLJoystick() = default;
  // Closes the device and leaves Owner's list.
  ~TSDLJoystick() override;

  bool IsGameController() override { return ControllerHandle != nullptr; }
  int32_t GetIndex() override { return DeviceIndex; }
  int32_t GetInstanceID() override;
  std::string GetName() override;
  TJoystickGUID GetGUID() override;
  TJoystickGUID GetDeviceGUID() override;
  int32_t GetAxisCount() override { return AxisCount; }
  int32_t GetBallCount() override { return BallCount; }
  int32_t GetHatCount() override { return HatCount; }
  int32_t GetButtonCount() override { return ButtonCount; }
  void Update() override;
  int32_t GetAxis(int32_t Axis) override;
  bool GetBall(int32_t Ball, int32_t& DX, int32_t& DY) override;
  int32_t GetHat(int32_t Hat) override;
  bool GetButton(int32_t Button) override;
  bool IsAttached() override;
  int32_t GetControllerAxis(int32_t Axis) override;
  bool GetControllerButton(int32_t Button) override;
  std::string GetControllerName() override;
  std::string GetControllerMapping() override;

  // Reads the axis, ball, hat and button counts of JoystickHandle.
  void ReadCounts();
  // SDL's hat bits (up 1, right 2, down 4, left 8) as a position 1..9.
  static int32_t HatPosition(uint8_t SDLHat);

  TSDLInput* Owner = nullptr;  // not owned
  int32_t DeviceIndex = 0;
  SDL_Joystick* JoystickHandle = nullptr;
  SDL_GameController* ControllerHandle = nullptr;
  int32_t AxisCount = 0, BallCount = 0, HatCount = 0, ButtonCount = 0;
};

// The main loop's software key repeat. A key press queues the key-down event
// and a typed-key copy of it; the copy is queued again 400 ms after the press
// and then every 100 ms until a key is released. The system's own repeated
// key-downs go the same way, each one starting the 400 ms again.
class TSDLKeyRepeat {
public:
  // Nothing repeats; the delays in timer ticks.
  void Reset(int64_t MillisecondTicks);
  void KeyDown(const SDL_Event& Event, TSDLInput& Input);
  void KeyUp(const SDL_Event& Event, TSDLInput& Input);
  // Start of a pass: counts the last pass's duration (ticks) off the timer
  // and queues the typed-key event once for every interval that has run out.
  void Step(int64_t PassDuration, TSDLInput& Input);

  SDL_Event RepeatEvent{};  // the typed-key event; type 0: nothing repeats
  int64_t RepeatTimer = 0;
  int64_t DelayTicks = 0, IntervalTicks = 0;
};

// ---------------------------------------------------------------------------
// Assets, files and network

// Read-only access to the program's data files in the folder "assets" beside
// the executable, by relative name ("/" or a backslash between folders). A
// name that could reach outside the folder counts as a missing file. Safe on
// any thread.
class TSDLAssets : public TAssets {
public:
  // The folder "assets" beside the executable, created (one level) when missing.
  TSDLAssets();
  // The given folder instead (created the same way).
  explicit TSDLAssets(const std::string& Folder);

  bool AssetExists(const std::string& Name) override;
  int64_t GetAssetSize(const std::string& Name) override;
  std::unique_ptr<TStream> GetAssetStream(const std::string& Name) override;

  // Full path of the assets folder with a trailing delimiter; fixed at construction.
  std::string Root;

private:
  bool FullName(const std::string& Name, std::string& Path) const;
};

// The writable per-user folder (the application's DataFolder).
class TSDLFiles : public TFiles {
public:
  explicit TSDLFiles(const std::string& DataFolder) : DataFolder(DataFolder) {}

  std::string GetLocalStoragePath() override;
  std::string GetExternalStoragePath() override { return std::string(); }
  bool IsLocalStorageAvailable() override { return !DataFolder.empty(); }
  bool IsExternalStorageAvailable() override { return false; }

private:
  const std::string DataFolder;
};

class TSDLNetwork : public TNetwork {};

// ---------------------------------------------------------------------------
// Preferences

// A small INI-style store: the whole file as lines in memory, "[section]"
// headers and key=value lines, written back whole after every write. Line ends
// on disk are CR LF; CR LF, LF and CR are all read. Saving writes a temporary
// file beside the old one and renames it over it, so a failed or interrupted
// save leaves the old file whole.
class TSDLPreferencesINIFile {
public:
  // Loads the file when it exists; raises Exception ("Unable to open file
  // ...") when it exists but cannot be read. An empty name keeps everything
  // in memory.
  explicit TSDLPreferencesINIFile(const std::string& FileName);
  // Saves once more; a failure is reported through the application's log.
  ~TSDLPreferencesINIFile();
  TSDLPreferencesINIFile(const TSDLPreferencesINIFile&) = delete;
  TSDLPreferencesINIFile& operator=(const TSDLPreferencesINIFile&) = delete;

  void Load();
  // Raises Exception ("Unable to create file ...") when the file cannot be
  // written; Lines keep their content either way.
  void Save();

  std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const;
  int32_t ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const;
  int64_t ReadInt64(const std::string& Section, const std::string& Key, int64_t Default) const;
  bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;
  bool ValueExists(const std::string& Section, const std::string& Key) const;

  // Every write ends with Save (and raises what Save raises).
  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Key, int32_t Value);
  void WriteInt64(const std::string& Section, const std::string& Key, int64_t Value);
  void WriteBool(const std::string& Section, const std::string& Key, bool Value);

  // These change Lines only; the next write or Save puts them on disk.
  void DeleteKey(const std::string& Section, const std::string& Key);
  void EraseSection(const std::string& Section);

  // Index of the first line that is "[Section]" (letter case ignored), or -1.
  int32_t FindSection(const std::string& Section) const;
  static bool IsSectionLine(std::string_view Line);
  // The trimmed text before the first "=", or empty for a line without one.
  static std::string GetKeyOfLine(std::string_view Line);
  static std::string GetValueOfLine(std::string_view Line, std::string_view Key);
  // The integer syntax of stored values: optional blanks, sign, then decimal
  // digits, or hexadecimal after "$", "x", "X", "0x" or "0X", binary after
  // "%", octal after "&", and nothing after the digits. Decimal values must
  // fit 64 signed bits, the others 64 bits (read as two's complement).
  static bool ParseInteger(std::string_view Text, int64_t& Value);

  // The lines from a text / the text that Save writes.
  void SetText(std::string_view Text);
  std::string GetText() const;

  // Reports a save error through the application's log, once until the next
  // successful save (the game writes ten settings in a row).
  void ReportSaveError(const std::string& Message);

  std::string FileName;
  std::vector<std::string> Lines;

private:
  // Index of the first key line of the section's body with that key, or -1.
  int32_t FindKey(const std::string& Section, const std::string& Key) const;
  std::string LastReportedError;
};

// Typed settings in "<data folder>/<name>.ini", section "preferences". Every
// Set writes the file at once; a write that fails is reported through the
// application's log and the game goes on with the value changed in memory.
// Each operation holds Lock, so one object may be used from several threads.
class TSDLPreferences : public TPreferences {
public:
  // An empty Folder keeps the settings in memory only. Raises Exception when
  // the file exists but cannot be read.
  TSDLPreferences(const std::string& Folder, const std::string& Name);
  ~TSDLPreferences() override;

  void SetBoolean(const std::string& Key, bool Value) override;
  void SetInteger(const std::string& Key, int32_t Value) override;
  void SetInt64(const std::string& Key, int64_t Value) override;
  void SetFloat(const std::string& Key, double Value) override;
  void SetString(const std::string& Key, const std::string& Value) override;
  bool GetBoolean(const std::string& Key, bool Default) override;
  int32_t GetInteger(const std::string& Key, int32_t Default) override;
  int64_t GetInt64(const std::string& Key, int64_t Default) override;
  double GetFloat(const std::string& Key, double Default) override;
  std::string GetString(const std::string& Key, const std::string& Default) override;
  bool Exists(const std::string& Key) override;
  void Clear() override;
  void Delete(const std::string& Key) override;
  void Flush() override;

  std::unique_ptr<TSDLPreferencesINIFile> IniFile;
  std::recursive_mutex Lock;

private:
  template <class TWrite> void Write(TWrite&& Operation);
};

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
  TSDLKeyRepeat KeyRepeat;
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
  // Whether the swap interval in force paces the loop; set at start-up and by
  // TSDLGraphics::SetSwapInterval (the configuration's VSync keeps its value).
  TSDLSwapPacing SwapPacing;

  // Refresh rate of the window's display mode; 60 when SDL cannot tell.
  void RefreshRefreshRate();
  // Polls and discards events for up to 10 ms (after a mode switch); a quit
  // request among them still ends the loop (sets Terminated).
  void DrainEvents();

private:
  [[noreturn]] void Fatal(const std::string& Message);
  void ReleaseAll();
  void DisplayModeChange(const TGraphicsDisplayMode& Requested, bool Fullscreen);
  // The game's load and the main loop's passes until Terminated; Run adds
  // the shutdown, also after an error this raises.
  void RunLoop();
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
