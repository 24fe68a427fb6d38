#include "framework/BrixBackendSDL.h"

#include "audio/BrixAudio.h"
#include "framework/BrixRingBuffer.h"
#include "framework/OpenGLBinding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// ---------------------------------------------------------------------------
// Window size and pixel-format rules

void SDLComputeWindowSize(bool Fullscreen, int32_t DesktopWidth, int32_t DesktopHeight, int32_t& Width,
                          int32_t& Height) {
  // 64-bit products; division truncates toward zero.
  int64_t W = Width, H = Height;
  if (Fullscreen) {
    if (W >= DesktopWidth && W != 0) {
      H = H * DesktopWidth / W;
      W = DesktopWidth;
    }
    if (H >= DesktopHeight && H != 0) {
      W = W * DesktopHeight / H;
      H = DesktopHeight;
    }
  } else {
    int64_t M = static_cast<int64_t>(DesktopWidth) * 90 / 100;
    if (M <= W && W != 0) {
      H = M * H / W;
      W = M;
    }
    M = static_cast<int64_t>(DesktopHeight) * 90 / 100;
    if (M <= H && H != 0) {
      W = M * W / H;
      H = M;
    }
  }
  Width = static_cast<int32_t>(W);
  Height = static_cast<int32_t>(H);
}

int32_t SDLCenteredPosition(int32_t DesktopSize, int32_t WindowSize) { return (DesktopSize - WindowSize) / 2; }

int32_t SDLBitsPerPixelOfFormat(uint32_t Format) {
  switch (Format) {
    case SDL_PIXELFORMAT_INDEX1LSB:
    case SDL_PIXELFORMAT_INDEX1MSB:
    case SDL_PIXELFORMAT_INDEX8:
    case SDL_PIXELFORMAT_RGB332:
      return 8;
    case SDL_PIXELFORMAT_RGB444:
      return 12;
    case SDL_PIXELFORMAT_RGB555:
    case SDL_PIXELFORMAT_BGR555:
      return 15;
    case SDL_PIXELFORMAT_ARGB4444:
    case SDL_PIXELFORMAT_RGBA4444:
    case SDL_PIXELFORMAT_ABGR4444:
    case SDL_PIXELFORMAT_BGRA4444:
    case SDL_PIXELFORMAT_ARGB1555:
    case SDL_PIXELFORMAT_RGBA5551:
    case SDL_PIXELFORMAT_ABGR1555:
    case SDL_PIXELFORMAT_BGRA5551:
    case SDL_PIXELFORMAT_RGB565:
    case SDL_PIXELFORMAT_BGR565:
      return 16;
    case SDL_PIXELFORMAT_RGB24:
    case SDL_PIXELFORMAT_BGR24:
    case SDL_PIXELFORMAT_RGB888:
    case SDL_PIXELFORMAT_BGR888:
      return 24;
    default:
      return 32;
  }
}

const std::vector<uint32_t>& SDLCandidateFormats(int32_t BitsPerPixel) {
  static const std::vector<uint32_t> Bits8 = {SDL_PIXELFORMAT_RGB332};
  static const std::vector<uint32_t> Bits16 = {
      SDL_PIXELFORMAT_RGB565,   SDL_PIXELFORMAT_BGR565,   SDL_PIXELFORMAT_RGBA4444,
      SDL_PIXELFORMAT_ABGR4444, SDL_PIXELFORMAT_BGRA4444, SDL_PIXELFORMAT_ARGB1555,
      SDL_PIXELFORMAT_RGBA5551, SDL_PIXELFORMAT_ABGR1555, SDL_PIXELFORMAT_BGRA5551};
  static const std::vector<uint32_t> Bits24 = {SDL_PIXELFORMAT_RGB888,   SDL_PIXELFORMAT_BGR888,
                                               SDL_PIXELFORMAT_RGB24,    SDL_PIXELFORMAT_BGR24,
                                               SDL_PIXELFORMAT_RGBX8888, SDL_PIXELFORMAT_BGRX8888};
  static const std::vector<uint32_t> Bits32 = {SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_ARGB8888,
                                               SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_BGRA8888,
                                               SDL_PIXELFORMAT_RGBX8888, SDL_PIXELFORMAT_BGRX8888};
  static const std::vector<uint32_t> Other;
  switch (BitsPerPixel) {
    case 8: return Bits8;
    case 16: return Bits16;
    case 24: return Bits24;
    case 32: return Bits32;
    default: return Other;
  }
}

// ---------------------------------------------------------------------------
// Graphics service

int32_t TSDLGraphics::GetWidth() { return App.Width; }
int32_t TSDLGraphics::GetHeight() { return App.Height; }
double TSDLGraphics::GetDeltaTime() { return App.Frames.DeltaTime; }
double TSDLGraphics::GetRawDeltaTime() { return App.Frames.DeltaTime; }
double TSDLGraphics::GetFramesPerSecond() { return App.Frames.FramesPerSecond; }

double TSDLGraphics::GetDotsPerInchX() {
  // The display's real density (0 when SDL cannot tell).
  float Horizontal = 0.0f;
  int Display = App.Window ? SDL_GetWindowDisplayIndex(App.Window) : 0;
  if (SDL_GetDisplayDPI(Display < 0 ? 0 : Display, nullptr, &Horizontal, nullptr) != 0) return 0.0;
  return Horizontal;
}

double TSDLGraphics::GetDotsPerInchY() {
  float Vertical = 0.0f;
  int Display = App.Window ? SDL_GetWindowDisplayIndex(App.Window) : 0;
  if (SDL_GetDisplayDPI(Display < 0 ? 0 : Display, nullptr, nullptr, &Vertical) != 0) return 0.0;
  return Vertical;
}

double TSDLGraphics::GetDotsPerCentimeterX() { return GetDotsPerInchX() / 2.54; }
double TSDLGraphics::GetDotsPerCentimeterY() { return GetDotsPerInchY() / 2.54; }
double TSDLGraphics::GetDensity() { return GetDotsPerInchX() / 160.0; }

void TSDLGraphics::GetDisplayModes(TGraphicsDisplayModes& Modes) {
  Modes.clear();
  int Display = App.Window ? SDL_GetWindowDisplayIndex(App.Window) : 0;
  int Count = SDL_GetNumDisplayModes(Display);
  for (int Index = 0; Index < Count; Index++) {
    SDL_DisplayMode Mode;
    if (SDL_GetDisplayMode(Display, Index, &Mode) != 0) continue;
    TGraphicsDisplayMode Entry{Mode.w, Mode.h, SDLBitsPerPixelOfFormat(Mode.format), Mode.refresh_rate};
    // SDL's order, with the first of each group of equal modes kept.
    if (std::find(Modes.begin(), Modes.end(), Entry) == Modes.end()) Modes.push_back(Entry);
  }
}

void TSDLGraphics::GetDesktopDisplayMode(TGraphicsDisplayMode& Mode) {
  Mode = TGraphicsDisplayMode();
  SDL_DisplayMode Desktop;
  int Display = App.Window ? SDL_GetWindowDisplayIndex(App.Window) : 0;
  if (SDL_GetDesktopDisplayMode(Display, &Desktop) != 0) return;
  Mode = TGraphicsDisplayMode{Desktop.w, Desktop.h, SDLBitsPerPixelOfFormat(Desktop.format), Desktop.refresh_rate};
}

bool TSDLGraphics::DesktopTemplate(SDL_DisplayMode& Template) {
  if (!App.Window) return false;
  int Display = SDL_GetWindowDisplayIndex(App.Window);
  return Display >= 0 && SDL_GetDesktopDisplayMode(Display, &Template) == 0;
}

// One attempt at a full-screen mode: with ModeFormats the candidate formats
// of the bit count are tried in turn, otherwise the desktop's own format.
bool TSDLGraphics::SwitchFullscreen(int32_t Width, int32_t Height, int32_t BitsPerPixel, int32_t RefreshRate,
                                    bool ModeFormats) {
  SDL_DisplayMode Template;
  if (!DesktopTemplate(Template)) return false;
  const std::vector<uint32_t>& Candidates = SDLCandidateFormats(BitsPerPixel);
  size_t Tries = ModeFormats && !Candidates.empty() ? Candidates.size() : 1;
  for (size_t j = 0; j < Tries; j++) {
    SDL_DisplayMode Mode = Template;
    Mode.w = Width;
    Mode.h = Height;
    if (ModeFormats && !Candidates.empty()) Mode.format = Candidates[j];
    if (ModeFormats) Mode.refresh_rate = RefreshRate;
    if (SDL_SetWindowDisplayMode(App.Window, &Mode) == 0) {
      App.Configuration.Width = Width;
      App.Configuration.Height = Height;
      App.PendingWidth = Width;
      App.PendingHeight = Height;
      App.Configuration.Fullscreen = true;
      SDL_SetWindowFullscreen(App.Window, SDL_WINDOW_FULLSCREEN);
      App.RefreshRefreshRate();
      return true;
    }
  }
  return false;
}

bool TSDLGraphics::SetDisplayMode(const TGraphicsDisplayMode& Mode) {
  for (int Attempt = 0; Attempt < 2; Attempt++) {
    if (SwitchFullscreen(Mode.Width, Mode.Height, Mode.BitsPerPixel, Mode.RefreshRate, true)) return true;
    if (App.Window) SDL_SetWindowFullscreen(App.Window, 0);
  }
  return false;
}

bool TSDLGraphics::SetWindowMode(int32_t Width, int32_t Height, bool Fullscreen) {
  if (Fullscreen) {
    for (int Attempt = 0; Attempt < 2; Attempt++) {
      if (SwitchFullscreen(Width, Height, 0, 0, false)) return true;
      if (App.Window) SDL_SetWindowFullscreen(App.Window, 0);
    }
    return false;
  }
  App.Configuration.Width = Width;
  App.Configuration.Height = Height;
  App.PendingWidth = Width;
  App.PendingHeight = Height;
  App.Configuration.Fullscreen = false;
  if (!App.Window) return false;
  SDL_SetWindowFullscreen(App.Window, 0);
  SDL_DisplayMode Template;
  if (!DesktopTemplate(Template)) return false;
  SDL_SetWindowSize(App.Window, Width, Height);
  SDL_SetWindowPosition(App.Window, SDLCenteredPosition(Template.w, Width), SDLCenteredPosition(Template.h, Height));
  App.RefreshRefreshRate();
  return true;
}

bool TSDLGraphics::RequestDisplayMode(const TGraphicsDisplayMode& Mode) {
  std::lock_guard<std::recursive_mutex> Guard(App.ModeRequestLock);
  App.RequestFullscreen = -1;
  App.RequestedMode = Mode;
  App.ModeRequested = -1;
  return true;
}

bool TSDLGraphics::RequestWindowMode(int32_t Width, int32_t Height, bool Fullscreen) {
  std::lock_guard<std::recursive_mutex> Guard(App.ModeRequestLock);
  App.RequestFullscreen = AtomicFlag(Fullscreen);
  App.RequestedMode = TGraphicsDisplayMode{Width, Height, -1, -1};
  App.ModeRequested = -1;
  return true;
}

void TSDLGraphics::SetTitle(const std::string& Title) {
  if (App.Window) SDL_SetWindowTitle(App.Window, Title.c_str());
}

void TSDLGraphics::SetSwapInterval(bool VSync) { SDL_GL_SetSwapInterval(VSync ? 1 : 0); }

void TSDLGraphics::GetContextAttributes(TGraphicsContextAttributes& Attributes) {
  Attributes = TGraphicsContextAttributes();
  SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &Attributes.Red);
  SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &Attributes.Green);
  SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &Attributes.Blue);
  SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &Attributes.Alpha);
  SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &Attributes.Depth);
  SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &Attributes.Stencil);
  int Buffers = 0;
  SDL_GL_GetAttribute(SDL_GL_MULTISAMPLEBUFFERS, &Buffers);
  if (Buffers > 0) SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &Attributes.Samples);
  Attributes.Flag = false;
}

// Whole extension names only: "GL_ARB_sync" does not match "GL_ARB_sync_foo".
bool TSDLGraphics::IsExtensionSupported(const std::string& Name) { return IsGLExtensionSupported(Name); }

void TSDLGraphics::SetContinuousRendering(bool Enabled) { AtomicExchange(App.ContinuousRendering, AtomicFlag(Enabled)); }

bool TSDLGraphics::IsContinuousRendering() { return AtomicFlagIsSet(App.ContinuousRendering); }

void TSDLGraphics::RequestRendering() { AtomicExchange(App.RenderingRequested, -1); }

bool TSDLGraphics::IsFullscreen() { return App.Configuration.Fullscreen; }

// ---------------------------------------------------------------------------
// Input service

TSDLInput::TSDLInput() : Events(1024), EventTimes(1024) {}

TSDLInput::~TSDLInput() = default;

void TSDLInput::AddEvent(const SDL_Event& Event) {
  if (EventCount >= static_cast<int32_t>(Events.size())) {
    Events.resize(Events.size() * 2);
    EventTimes.resize(Events.size());
  }
  Events[EventCount] = Event;
  EventTimes[EventCount] = HighResolutionTimer ? HighResolutionTimer->ToNanoseconds(HighResolutionTimer->GetTime()) : 0;
  EventCount++;
}

void TSDLInput::ClearPass() {
  EventCount = 0;
  MouseDeltaX = 0;
  MouseDeltaY = 0;
}

void TSDLInput::ProcessEvents() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  EventCount = 0;
}

bool TSDLInput::IsCursorCatched() { return AtomicFlagIsSet(CursorCatched); }

void TSDLInput::SetCursorCatched(bool Catched) { AtomicExchange(CursorCatched, AtomicFlag(Catched)); }

// ---------------------------------------------------------------------------
// Application: start-up and shutdown

TSDLApplication::TSDLApplication(std::unique_ptr<TGame> GameObject, const TSDLApplicationConfiguration* Config)
    : TApplication(std::move(GameObject)) {
  ScreenSaverWasEnabled = SDL_IsScreenSaverEnabled();
  Application = this;
  Terminated = 0;
  LogLevel = 0;
  RunnableCount = 0;
  ContinuousRendering = -1;
  RenderingRequested = 0;
  RefreshRate = 60;
  Configuration = Config ? *Config : TSDLApplicationConfiguration();

  if (Game) Game->Configure(Configuration);
  Width = Configuration.Width;
  Height = Configuration.Height;

  Log("Main", "Initializing SDL...");
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC |
               SDL_INIT_GAMECONTROLLER | SDL_INIT_NOPARACHUTE) < 0)
    Fatal(std::string("Could not initialize SDL : ") + SDL_GetError());
  SDLStarted = true;
  // Without a display SDL falls back to its off-screen driver, which would
  // run the game unseen: unless asked for by name, that counts as no device.
  const char* Driver = SDL_GetCurrentVideoDriver();
  const char* Wanted = SDL_getenv("SDL_VIDEODRIVER");
  if (Driver && (!Wanted || !*Wanted) && (SDL_strcmp(Driver, "offscreen") == 0 || SDL_strcmp(Driver, "dummy") == 0))
    Fatal("Could not initialize SDL : No available video device");

  Log("Main", "Initializing graphics...");
  SDLGraphics = std::make_unique<TSDLGraphics>(*this);
  Graphics = SDLGraphics.get();

  if (SDL_GetCurrentDisplayMode(0, &DesktopMode) == 0) {
    DesktopWidth = DesktopMode.w;
    DesktopHeight = DesktopMode.h;
  } else {
    DesktopWidth = 640;
    DesktopHeight = 360;
  }
  SDLComputeWindowSize(Configuration.Fullscreen, DesktopWidth, DesktopHeight, Width, Height);
  Configuration.Width = Width;
  Configuration.Height = Height;
  PendingWidth = Width;
  PendingHeight = Height;
  ModeRequested = 0;

  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, Configuration.Red);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, Configuration.Green);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, Configuration.Blue);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, Configuration.Alpha);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, Configuration.Depth);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, Configuration.Stencil);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, Configuration.Samples > 0 ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, Configuration.Samples > 0 ? Configuration.Samples : 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, Configuration.DoubleBuffer ? 1 : 0);

  WindowFlags = (Configuration.Fullscreen ? static_cast<uint32_t>(SDL_WINDOW_FULLSCREEN) : 0u) |
                (Configuration.Resizable ? static_cast<uint32_t>(SDL_WINDOW_RESIZABLE) : 0u);
  if (Configuration.X < 0) Configuration.X = SDLCenteredPosition(DesktopWidth, Width);
  if (Configuration.Y < 0) Configuration.Y = SDLCenteredPosition(DesktopHeight, Height);

  Window = SDL_CreateWindow(Configuration.Title.c_str(), Configuration.X, Configuration.Y, Width, Height,
                            WindowFlags | SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!Window) Fatal(std::string("Unable to create window : ") + SDL_GetError());

  Context = SDL_GL_CreateContext(Window);
  if (!Context) {
    std::string Error = SDL_GetError();
    SDL_DestroyWindow(Window);
    Window = nullptr;
    Fatal("Unable to create GL context : " + Error);
  }
  SDL_GL_SetSwapInterval(Configuration.VSync ? 1 : 0);

  Log("Main", "Initializing OpenGL...");
  if (!LoadGLVersionForConfiguration(static_cast<unsigned>(Configuration.GLVersion)))
    Fatal("Too old OpenGL version");

  Log("Main", "Initializing audio engine...");
  SDL_AudioSpec Spec;
  SDL_zero(Spec);
  Spec.freq = 44100;
  Spec.format = AUDIO_S16LSB;
  Spec.channels = 2;
  Spec.silence = 0;
  Spec.samples = 1024;
  Spec.size = 4096;
  Spec.callback = SDLAudioCallback;
  SDLAudio = std::make_unique<TAudio>(44100, 2, 16, 1024);
  SDLAudio->SetAutoGainControl(true);
  if (TGame* GameObject_ = Game.get()) {
    // The mixing thread already runs: install the hook under its lock.
    std::lock_guard<std::recursive_mutex> Guard(SDLAudio->CriticalSection);
    SDLAudio->OnMix = [GameObject_] { GameObject_->AudioHook(); };
  }
  Spec.userdata = SDLAudio.get();
  Audio = SDLAudio.get();

  Log("Main", "Initializing input...");
  SDLInput = std::make_unique<TSDLInput>();
  Input = SDLInput.get();
  Log("Main", "Initializing assets...");
  SDLAssets = std::make_unique<TSDLAssets>();
  Assets = SDLAssets.get();
  Log("Main", "Initializing files...");
  SDLFiles = std::make_unique<TSDLFiles>();
  Files = SDLFiles.get();
  Log("Main", "Initializing network...");
  SDLNetwork = std::make_unique<TSDLNetwork>();
  Network = SDLNetwork.get();

  Log("Main", "Initializing audio...");
  if (SDL_OpenAudio(&Spec, nullptr) < 0) Fatal(std::string("Unable to initialize SDL audio : ") + SDL_GetError());
  AudioOpened = true;
  SDL_PauseAudio(1);

  for (Uint32 Type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL, SDL_KEYDOWN, SDL_KEYUP,
                      SDL_QUIT, SDL_FINGERUP, SDL_FINGERDOWN, SDL_FINGERMOTION, SDL_WINDOWEVENT})
    SDL_EventState(Type, SDL_ENABLE);
  SDL_GameControllerEventState(SDL_ENABLE);
  SDL_JoystickEventState(SDL_ENABLE);

  SDL_SetWindowTitle(Window, Configuration.Title.c_str());
  SDL_DisableScreenSaver();
  SDL_ShowCursor(0);
}

void TSDLApplication::Fatal(const std::string& Message) {
  ReleaseAll();
  LogError("Main", Message);
  if (SDLStarted) SDL_Quit();
  SDLStarted = false;
  Application = nullptr;
  throw EApplicationStartup(Message);
}

// Frees the services, the context and the window in shutdown order.
void TSDLApplication::ReleaseAll() {
  if (AudioOpened) SDL_CloseAudio();
  AudioOpened = false;
  SDLGraphics.reset();
  Graphics = nullptr;
  SDLAudio.reset();
  Audio = nullptr;
  SDLInput.reset();
  Input = nullptr;
  SDLAssets.reset();
  Assets = nullptr;
  SDLFiles.reset();
  Files = nullptr;
  SDLNetwork.reset();
  Network = nullptr;
  if (Context) SDL_GL_DeleteContext(Context);
  Context = nullptr;
  if (Window) SDL_DestroyWindow(Window);
  Window = nullptr;
}

TSDLApplication::~TSDLApplication() {
  if (ScreenSaverWasEnabled) SDL_EnableScreenSaver();
  SDL_ShowCursor(1);
  ReleaseAll();
  {
    std::lock_guard<std::recursive_mutex> Guard(RunnablesLock);
    Runnables.clear();
    RunnableCount = 0;
  }
  LifecycleListeners.clear();
  // The game goes before SDL does: its screens may still own SDL objects.
  Game.reset();
  if (SDLStarted) SDL_Quit();
  Application = nullptr;
}

void TSDLApplication::LogError(const std::string& Tag, const std::string& Message) {
  std::printf("%s: %s\n", Tag.c_str(), Message.c_str());
  std::fflush(stdout);
}

std::unique_ptr<TPreferences> TSDLApplication::CreatePreferences(const std::string&) {
  return std::make_unique<TPreferences>();
}

void TSDLApplication::PostRunnable(const TApplicationRunnable& Runnable) {
  std::lock_guard<std::recursive_mutex> Guard(RunnablesLock);
  if (RunnableCount >= static_cast<int32_t>(Runnables.size())) Runnables.resize((RunnableCount + 1) * 2);
  Runnables[RunnableCount++] = Runnable;
}

void TSDLApplication::Exit() { AtomicExchange(Terminated, -1); }

void TSDLApplication::AddLifecycleListener(TLifecycleListener* Listener) {
  std::lock_guard<std::recursive_mutex> Guard(LifecycleListenersLock);
  LifecycleListeners.push_back(Listener);
}

void TSDLApplication::RemoveLifecycleListener(TLifecycleListener* Listener) {
  std::lock_guard<std::recursive_mutex> Guard(LifecycleListenersLock);
  auto Found = std::find(LifecycleListeners.begin(), LifecycleListeners.end(), Listener);
  if (Found != LifecycleListeners.end()) LifecycleListeners.erase(Found);
}

void TSDLApplication::NotifyListeners(void (TLifecycleListener::*Operation)()) {
  std::lock_guard<std::recursive_mutex> Guard(LifecycleListenersLock);
  for (TLifecycleListener* Listener : LifecycleListeners) (Listener->*Operation)();
}

void TSDLApplication::RefreshRefreshRate() {
  SDL_DisplayMode Mode;
  if (Window && SDL_GetWindowDisplayMode(Window, &Mode) == 0 && Mode.refresh_rate != 0) RefreshRate = Mode.refresh_rate;
  else RefreshRate = 60;
}

void TSDLApplication::DrainEvents() {
  Uint32 Start = SDL_GetTicks();
  bool First = true;
  SDL_Event Discarded;
  for (;;) {
    if (!First && SDL_GetTicks() - Start >= 10) break;
    First = false;
    if (!SDL_PollEvent(&Discarded)) break;
  }
}

// ---------------------------------------------------------------------------
// Audio callback

void SDLAudioCallback(void* UserData, Uint8* Stream, int Length) {
  TAudio* Mixer = static_cast<TAudio*>(UserData);
  while (AtomicFlagIsSet(Mixer->Active) && AtomicFlagIsSet(Mixer->Resumed) && Mixer->Thread &&
         !Mixer->Thread->Terminated) {
    if (Mixer->RingBuffer->AvailableForRead() >= Length) {
      Mixer->RingBuffer->Read(Stream, Length);
      return;
    }
    if (AtomicFlagIsSet(Mixer->Thread->Waiting)) Mixer->Thread->WakeEvent.SetEvent();
    BrixSleep(1);
  }
  std::fill(Stream, Stream + Length, Uint8(0));
}

// ---------------------------------------------------------------------------
// Main loop

void TSDLFrameStatistics::RecordPass(int64_t PassDuration, int64_t Frequency) {
  // The ring keeps the uncapped duration; DeltaTime is capped at one second.
  FrameTimes[FrameTimeIndex] = PassDuration;
  const int64_t Capped = std::min(PassDuration, Frequency);
  DeltaTime = Frequency > 0 ? static_cast<double>(Capped) / static_cast<double>(Frequency) : 0.0;
  FrameTimeIndex = (FrameTimeIndex + 1) % 128;
  if (FrameTimeCount < 128) FrameTimeCount++;
  AccumulatedTicks += Capped;
  if (AccumulatedTicks > Frequency) {
    int64_t Sum = 0;
    for (int32_t i = 0; i < FrameTimeCount; i++) Sum += FrameTimes[i];
    const double Seconds = Frequency > 0 ? static_cast<double>(Sum) / static_cast<double>(Frequency) : 0.0;
    FramesPerSecond = FrameTimeCount > 0 && Seconds > 0 ? FrameTimeCount / Seconds : 0.0;
    AccumulatedTicks = 0;
  }
}

int32_t SDLPassRate(const TSDLApplicationConfiguration& Configuration, bool Focused, bool Draws, int32_t RefreshRate) {
  int32_t Rate = Focused ? (Configuration.FocusedFrameRate >= 0 ? Configuration.FocusedFrameRate : RefreshRate)
                         : (Configuration.UnfocusedFrameRate >= 0 ? Configuration.UnfocusedFrameRate : -1);
  if (!Draws) {
    if (Rate < 0) Rate = 10;
    else if (Rate == 0) Rate = 30;
  }
  return Rate;
}

int64_t SDLFrameLimiterWait(int64_t Frequency, int32_t Rate, int64_t SpentSinceFrameStart, int64_t UpdateTime) {
  if (Rate <= 0) return 0;
  const int64_t Budget = Frequency / Rate;
  return Budget - (SpentSinceFrameStart + 4 * UpdateTime);
}

void TSDLApplication::DisplayModeChange() {
  ModeRequested = 0;
  NotifyListeners(&TLifecycleListener::Pause);
  Game->Pause();
  Graphics->UnloadAll();

  SDL_DisplayMode Template;
  int Display = SDL_GetWindowDisplayIndex(Window);
  bool HaveTemplate = Display >= 0 && SDL_GetDesktopDisplayMode(Display, &Template) == 0;
  const TGraphicsDisplayMode Requested = RequestedMode;

  auto Succeeded = [&] {
    Configuration.Width = Requested.Width;
    Configuration.Height = Requested.Height;
    PendingWidth = Requested.Width;
    PendingHeight = Requested.Height;
    Configuration.Fullscreen = true;
    SDL_SetWindowFullscreen(Window, SDL_WINDOW_FULLSCREEN);
    DrainEvents();
    RefreshRefreshRate();
  };

  if (AtomicFlagIsSet(RequestFullscreen) && Requested.BitsPerPixel > 0 && Requested.RefreshRate > 0) {
    if (HaveTemplate) {
      const std::vector<uint32_t>& Candidates = SDLCandidateFormats(Requested.BitsPerPixel);
      size_t Tries = Candidates.empty() ? 1 : Candidates.size();
      for (size_t j = 0; j < Tries; j++) {
        SDL_DisplayMode Mode = Template;
        Mode.w = Requested.Width;
        Mode.h = Requested.Height;
        if (!Candidates.empty()) Mode.format = Candidates[j];
        Mode.refresh_rate = Requested.RefreshRate;
        SDL_SetWindowFullscreen(Window, 0);
        DrainEvents();
        if (SDL_SetWindowDisplayMode(Window, &Mode) == 0) {
          Succeeded();
          break;
        }
      }
    }
  } else if (AtomicFlagIsSet(RequestFullscreen)) {
    if (HaveTemplate) {
      SDL_DisplayMode Mode = Template;
      Mode.w = Requested.Width;
      Mode.h = Requested.Height;
      for (int Attempt = 0; Attempt < 2; Attempt++) {
        SDL_SetWindowFullscreen(Window, 0);
        DrainEvents();
        if (SDL_SetWindowDisplayMode(Window, &Mode) == 0) {
          Succeeded();
          break;
        }
      }
    }
  } else {
    Configuration.Width = Requested.Width;
    Configuration.Height = Requested.Height;
    PendingWidth = Requested.Width;
    PendingHeight = Requested.Height;
    Configuration.Fullscreen = false;
    SDL_SetWindowFullscreen(Window, 0);
    if (HaveTemplate) {
      int32_t X = SDLCenteredPosition(Template.w, Requested.Width);
      int32_t Y = SDLCenteredPosition(Template.h, Requested.Height);
      SDL_SetWindowSize(Window, Requested.Width, Requested.Height);
      SDL_SetWindowPosition(Window, X, Y);
      DrainEvents();
      // Some window managers only honour the size once the switch out of
      // full screen has settled.
      SDL_SetWindowFullscreen(Window, 0);
      SDL_SetWindowSize(Window, Requested.Width, Requested.Height);
      SDL_SetWindowPosition(Window, X, Y);
      RefreshRefreshRate();
    }
  }

  DrainEvents();
  Width = PendingWidth;
  Height = PendingHeight;
  Graphics->UploadAll();
  Game->Resize(Width, Height);
  NotifyListeners(&TLifecycleListener::Resume);
  Game->Resume();
  Graphics->RequestRendering();
}

void TSDLApplication::Run() {
  TGame& TheGame = *Game;
  const THighResolutionTimer& Timer = *HighResolutionTimer;

  NotifyListeners(&TLifecycleListener::Resume);
  TheGame.Load();
  TheGame.Resize(Width, Height);

  int32_t ViewportWidth = Width, ViewportHeight = Height;
  bool Focused = true;
  int64_t LastTime = Timer.GetTime();
  RefreshRefreshRate();
  Frames.Reset();
  int64_t PassDuration = 0, UpdateTime = 0, FrameStart = LastTime;
  Graphics->UploadAll();
  int LastRelativeMouse = 2;  // neither 0 nor 1: the first pass sets the mode
  RepeatEvent.type = 0;
  int64_t RepeatTimer = 0;
  const int64_t Ticks100ms = 100 * Timer.MillisecondTicks;
  const int64_t Ticks400ms = 400 * Timer.MillisecondTicks;
  SDL_PauseAudio(0);
  {
    std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
    AtomicExchange(Audio->Active, -1);
  }
  bool TimingReset = false;

  while (!AtomicFlagIsSet(Terminated)) {
    if (TheGame.ProcessNextScreen()) TimingReset = true;

    {
      std::lock_guard<std::recursive_mutex> InputGuard(SDLInput->Lock);
      SDLInput->ClearPass();
      if (RepeatEvent.type != 0) {
        RepeatTimer -= PassDuration;
        while (RepeatTimer < 0) {
          RepeatTimer += Ticks100ms;
          SDLInput->AddEvent(RepeatEvent);
        }
      }
      Uint32 PollStart = SDL_GetTicks();
      bool FirstPoll = true;
      for (;;) {
        if (!FirstPoll && SDL_GetTicks() - PollStart >= 10) break;
        FirstPoll = false;
        if (!SDL_PollEvent(&Event)) break;
        bool StopPolling = false;
        switch (Event.type) {
          case SDL_QUIT:
            AtomicExchange(Terminated, -1);
            StopPolling = true;
            break;
          case SDL_WINDOWEVENT:
            if (Event.window.event == SDL_WINDOWEVENT_RESIZED) {
              PendingWidth = Event.window.data1;
              PendingHeight = Event.window.data2;
            }
            break;
          case SDL_KEYDOWN:
            if (Event.key.keysym.sym == SDLK_F4 && (Event.key.keysym.mod & 0x0F00) != 0) {
              AtomicExchange(Terminated, -1);
              StopPolling = true;
              break;
            }
            SDLInput->AddEvent(Event);
            Event.type = SDL_KEYTYPED_EVENT;
            SDLInput->AddEvent(Event);
            RepeatEvent = Event;
            RepeatTimer = Ticks400ms;
            break;
          case SDL_KEYUP:
            SDLInput->AddEvent(Event);
            RepeatEvent.type = 0;
            break;
          case SDL_MOUSEMOTION:
          case SDL_MOUSEBUTTONDOWN:
          case SDL_MOUSEBUTTONUP:
          case SDL_MOUSEWHEEL:
          case SDL_FINGERDOWN:
          case SDL_FINGERUP:
          case SDL_FINGERMOTION:
            SDLInput->AddEvent(Event);
            break;
          default:
            break;
        }
        if (StopPolling) break;
      }
    }

    {
      std::lock_guard<std::recursive_mutex> ModeGuard(ModeRequestLock);
      if (AtomicFlagIsSet(ModeRequested)) {
        DisplayModeChange();
        TimingReset = true;
      }
      if (Width != PendingWidth || Height != PendingHeight) {
        NotifyListeners(&TLifecycleListener::Pause);
        TheGame.Pause();
        Graphics->UnloadAll();
        Width = PendingWidth;
        Height = PendingHeight;
        Configuration.Width = Width;
        Configuration.Height = Height;
        Graphics->UploadAll();
        TheGame.Resize(Width, Height);
        NotifyListeners(&TLifecycleListener::Resume);
        TheGame.Resume();
        Graphics->RequestRendering();
        RefreshRefreshRate();
        TimingReset = true;
      }
    }

    bool HasFocus = (SDL_GetWindowFlags(Window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    bool Catched = SDLInput->IsCursorCatched();
    if (HasFocus != Focused) {
      Focused = HasFocus;
      Audio->SetResumed(HasFocus);
      if (HasFocus) {
        SDL_SetRelativeMouseMode(Catched ? SDL_TRUE : SDL_FALSE);
        SDL_ShowCursor(Catched ? 0 : 1);
        NotifyListeners(&TLifecycleListener::Resume);
        TheGame.Resume();
      } else {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_ShowCursor(1);
        NotifyListeners(&TLifecycleListener::Pause);
        TheGame.Pause();
      }
      TimingReset = true;
    }

    if ((Catched ? 1 : 0) != LastRelativeMouse) {
      LastRelativeMouse = Catched ? 1 : 0;
      SDL_SetRelativeMouseMode(Catched ? SDL_TRUE : SDL_FALSE);
      SDL_ShowCursor(Catched ? 0 : 1);
    }
    if (Catched && HasFocus && !SDL_GetRelativeMouseMode()) {
      SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
      SDL_WarpMouseInWindow(Window, (Configuration.Width + 1) / 2, (Configuration.Height + 1) / 2);
      SDL_EventState(SDL_MOUSEMOTION, SDL_ENABLE);
    }

    bool Draw = false;
    if (Width != ViewportWidth || Height != ViewportHeight) {
      Configuration.Width = Width;
      Configuration.Height = Height;
      glViewport(0, 0, Width, Height);
      TheGame.Resize(Width, Height);
      ViewportWidth = Width;
      ViewportHeight = Height;
      Draw = true;
      TimingReset = true;
    }

    {
      std::unique_lock<std::recursive_mutex> RunGuard(RunnablesLock);
      if (RunnableCount > 0) {
        Draw = true;
        const int32_t N = RunnableCount;
        for (int32_t Index = 0; Index < N; Index++) {
          TApplicationRunnable Runnable = Runnables[Index];
          if (Runnable) {
            RunGuard.unlock();
            Runnable();
            RunGuard.lock();
          }
        }
        if (RunnableCount > N) {
          std::move(Runnables.begin() + N, Runnables.begin() + RunnableCount, Runnables.begin());
          RunnableCount -= N;
        } else {
          RunnableCount = 0;
        }
      }
    }

    if (AtomicFlagIsSet(Terminated)) break;

    if (!Draw) Draw = AtomicFlagIsSet(ContinuousRendering);
    if (!Draw) Draw = AtomicCompareExchange(RenderingRequested, 0, -1) == -1;
    if (!HasFocus) Draw = false;

    int64_t Now = Timer.GetTime();
    if (TimingReset) {
      LastTime = Now;
      TimingReset = false;
    }
    PassDuration = std::max<int64_t>(Now - LastTime, 0);
    LastTime = Now;
    FrameStart = Now;
    Frames.RecordPass(PassDuration, Timer.Frequency);

    const int32_t Rate = SDLPassRate(Configuration, HasFocus, Draw, RefreshRate);
    if (Draw) {
      int64_t T0 = Timer.GetTime();
      SDLInput->ProcessEvents();
      TheGame.Update(Graphics->GetDeltaTime());
      UpdateTime = std::abs(Timer.GetTime() - T0);
      TheGame.Draw(Graphics->GetDeltaTime());
      SDL_GL_SwapWindow(Window);
    }

    // Vertical sync paces only the passes that swap; every other pass is
    // limited here, or an unfocused window would spin a core at 100 %.
    if (SDLFrameLimiterActive(Rate, Configuration.VSync, Draw)) {
      const int64_t Wait = SDLFrameLimiterWait(Timer.Frequency, Rate, Timer.GetTime() - FrameStart, UpdateTime);
      if (Wait > 0) Timer.Sleep(Wait);
    }
  }

  {
    std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
    AtomicExchange(Audio->Active, 0);
  }
  SDL_PauseAudio(1);
  SDL_SetRelativeMouseMode(SDL_FALSE);
  SDL_ShowCursor(1);
  Graphics->UnloadAll();
  {
    std::lock_guard<std::recursive_mutex> Guard(LifecycleListenersLock);
    for (TLifecycleListener* Listener : LifecycleListeners) {
      Listener->Pause();
      Listener->Dispose();
    }
  }
  TheGame.Pause();
  TheGame.Unload();
  TheGame.SetScreen(nullptr);
  TheGame.SetNextScreen(nullptr);
}
