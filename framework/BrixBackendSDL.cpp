/*
 * The SDL back end: window, GL context, audio device, input, joysticks, assets, files and INI-file
 * preferences, with the application object whose RunLoop drives the game. Each pass of RunLoop
 * polls SDL events into TSDLInput's queue (key presses pass through TSDLKeyRepeat), carries out
 * display-mode requests that other threads stored under ModeRequestLock, handles resizes and focus
 * changes, runs posted runnables, then, when it draws, applies the queued events before the game's
 * Update and Draw. TSDLGraphics holds a reference to the application and reads and writes its
 * size, configuration and flags, so both share that state. The constructor installs the global
 * services and Run tears them down in a fixed order. Preferences are lines of text held in memory,
 * and each Set call rewrites the whole file through a temporary file.
 */
#include "framework/BrixBackendSDL.h"

#include "audio/BrixAudio.h"
#include "framework/BrixPaths.h"
#include "framework/BrixRingBuffer.h"
#include "framework/BrixStream.h"
#include "framework/NumberConversion.h"
#include "framework/OpenGLBinding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Window size and pixel-format rules

void SDLComputeWindowSize(bool Fullscreen, int32_t DesktopWidth, int32_t DesktopHeight, int32_t& Width,
                          int32_t& Height) {
  // 64-bit products; division truncates toward zero.
  int64_t W = Width, H = Height;
  // Full screen: shrink to the desktop, keeping the aspect ratio. For 1920 x 1080 on a 1280 x 720
  // desktop, the first step gives H = 1080 * 1280 / 1920 = 720 and W = 1280. The second step then
  // leaves W = 1280 * 720 / 720 = 1280 and H = 720. A zero side skips its step, which avoids a
  // division by zero.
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
    // Window: no side may reach 90 % of the desktop. For 1920 x 1080 on a 1920 x 1080 desktop, M =
    // 1728 gives 1728 x 972. M is then 972, which is <= 972, so the recompute keeps 1728 x 972.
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

// Negative when the window is larger than the desktop; the division truncates toward zero, so
// (1280 - 1921) / 2 = -320.
int32_t SDLCenteredPosition(int32_t DesktopSize, int32_t WindowSize) { return (DesktopSize - WindowSize) / 2; }

// Bit count that reports a display mode to the game. Any format not listed, including the 32-bit
// ones, counts as 32, and the packed 8888 RGB and BGR formats count as 24.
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

// Formats tried in order when a full-screen mode asks for a bit count. The lists are static, so
// the returned reference stays valid. Any count other than 8, 16, 24 or 32 gets the empty list,
// and callers then keep the desktop's own format.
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
// Both delta times answer the same value: the last pass's duration, capped at one second by
// TSDLFrameStatistics::RecordPass.
double TSDLGraphics::GetDeltaTime() { return App.Frames.DeltaTime; }
double TSDLGraphics::GetRawDeltaTime() { return App.Frames.DeltaTime; }
double TSDLGraphics::GetFramesPerSecond() { return App.Frames.FramesPerSecond; }

double TSDLGraphics::GetDotsPerInchX() {
  // The display's real density (0 when SDL cannot tell).
  float Horizontal = 0.0f;
  // A negative display index means SDL could not tell which display holds the window; display 0 is
  // asked instead.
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

// 2.54 cm to the inch; a density SDL cannot read stays 0.
double TSDLGraphics::GetDotsPerCentimeterX() { return GetDotsPerInchX() / 2.54; }
double TSDLGraphics::GetDotsPerCentimeterY() { return GetDotsPerInchY() / 2.54; }
// Relative to 160 dots per inch: a 240 dpi display answers 1.5.
double TSDLGraphics::GetDensity() { return GetDotsPerInchX() / 160.0; }

// Several SDL modes can collapse to one entry, for example two formats with the same bit count at
// the same size and rate.
void TSDLGraphics::GetDisplayModes(TGraphicsDisplayModes& Modes) {
  Modes.clear();
  int Display = App.Window ? SDL_GetWindowDisplayIndex(App.Window) : 0;
  int Count = SDL_GetNumDisplayModes(Display);
  for (int Index = 0; Index < Count; Index++) {
    SDL_DisplayMode Mode;
    if (SDL_GetDisplayMode(Display, Index, &Mode) != 0) continue;
    // The entry holds the mode's bit count, not its exact format, so SwitchFullscreen later picks
    // the format again from SDLCandidateFormats.
    TGraphicsDisplayMode Entry{Mode.w, Mode.h, SDLBitsPerPixelOfFormat(Mode.format), Mode.refresh_rate};
    // SDL's order, with the first of each group of equal modes kept.
    if (std::find(Modes.begin(), Modes.end(), Entry) == Modes.end()) Modes.push_back(Entry);
  }
}

void TSDLGraphics::GetDesktopDisplayMode(TGraphicsDisplayMode& Mode) {
  Mode = TGraphicsDisplayMode();
  SDL_DisplayMode Desktop;
  int Display = App.Window ? SDL_GetWindowDisplayIndex(App.Window) : 0;
  // On failure the caller gets the all-zero mode set above.
  if (SDL_GetDesktopDisplayMode(Display, &Desktop) != 0) return;
  Mode = TGraphicsDisplayMode{Desktop.w, Desktop.h, SDLBitsPerPixelOfFormat(Desktop.format), Desktop.refresh_rate};
}

// The desktop mode of the window's display is the template for every full-screen switch, so fields
// the switch does not set (format, refresh rate, driver data) keep the desktop's values. It fails
// when there is no window yet.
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
  // 16 bits with ModeFormats tries nine formats; without ModeFormats, or with an unknown bit
  // count, there is one try with the desktop's format.
  size_t Tries = ModeFormats && !Candidates.empty() ? Candidates.size() : 1;
  for (size_t j = 0; j < Tries; j++) {
    SDL_DisplayMode Mode = Template;
    Mode.w = Width;
    Mode.h = Height;
    if (ModeFormats && !Candidates.empty()) Mode.format = Candidates[j];
    // Only a mode request carries a refresh rate; a window-size request keeps the desktop's.
    if (ModeFormats) Mode.refresh_rate = RefreshRate;
    // On success the pending size is set as well; RunLoop compares it with Width and Height on its
    // next pass and runs the resize path from there.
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

// Two attempts: between them the window leaves full screen, since a switch from one full-screen
// mode straight to another can fail where a switch from the desktop succeeds.
bool TSDLGraphics::SetDisplayMode(const TGraphicsDisplayMode& Mode) {
  for (int Attempt = 0; Attempt < 2; Attempt++) {
    if (SwitchFullscreen(Mode.Width, Mode.Height, Mode.BitsPerPixel, Mode.RefreshRate, true)) return true;
    if (App.Window) SDL_SetWindowFullscreen(App.Window, 0);
  }
  return false;
}

// The windowed branch stores the size in the configuration and the pending size before it checks
// for a window, so a call made before the window exists still fixes the size used later.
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
  // Centred on the desktop of the window's display, not on display 0.
  SDL_SetWindowPosition(App.Window, SDLCenteredPosition(Template.w, Width), SDLCenteredPosition(Template.h, Height));
  App.RefreshRefreshRate();
  return true;
}

// Records the request only; RunLoop takes it under the same lock on its next pass and calls
// DisplayModeChange. A later request before that pass replaces this one.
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
  // -1 for the bit count and refresh rate sends DisplayModeChange down its desktop-format branch,
  // which tests for values above 0.
  App.RequestedMode = TGraphicsDisplayMode{Width, Height, -1, -1};
  App.ModeRequested = -1;
  return true;
}

void TSDLGraphics::SetTitle(const std::string& Title) {
  if (App.Window) SDL_SetWindowTitle(App.Window, Title.c_str());
}

// The configuration's VSync keeps its start-up value; the loop's limiter
// follows the interval in force instead, so turning vertical sync off here
// does not leave the loop unlimited.
void TSDLGraphics::SetSwapInterval(bool VSync) {
  // SDL answers 0 when it accepts the interval; SwapPacing keeps that result and starts its
  // measurement again.
  App.SwapPacing.SetInterval(VSync, SDL_GL_SetSwapInterval(VSync ? 1 : 0));
}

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
  // Samples is read only when the context has multisample buffers, so a context without them
  // reports 0 samples.
  if (Buffers > 0) SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &Attributes.Samples);
  Attributes.Flag = false;
}

// Whole extension names only: "GL_ARB_sync" does not match "GL_ARB_sync_foo".
bool TSDLGraphics::IsExtensionSupported(const std::string& Name) { return IsGLExtensionSupported(Name); }

// The flag is read by RunLoop each pass, possibly from another thread than the caller's, hence the
// atomic exchange.
void TSDLGraphics::SetContinuousRendering(bool Enabled) { AtomicExchange(App.ContinuousRendering, AtomicFlag(Enabled)); }

bool TSDLGraphics::IsContinuousRendering() { return AtomicFlagIsSet(App.ContinuousRendering); }

// RunLoop consumes this with a compare-exchange, so one request draws one frame.
void TSDLGraphics::RequestRendering() { AtomicExchange(App.RenderingRequested, -1); }

// Follows the configuration, which the mode switches update; a failed switch leaves it unchanged.
bool TSDLGraphics::IsFullscreen() { return App.Configuration.Fullscreen; }

// ---------------------------------------------------------------------------
// Input service

namespace {

// SDL key codes are either a character below 128 or a scan code with bit 30
// set; one table for each half, filled at compile time.
constexpr int32_t SDLScanCodeKeyMask = 1 << 30;
// Upper bound of the scan-code half of the translation table.
constexpr int32_t SDLScanCodeLimit = SDL_NUM_SCANCODES;

// One table row: an SDL key code and the framework code it becomes.
struct TSDLKeyPair {
  int32_t Sym;
  int32_t Code;
};

// Every key code of SDL 2.0 that has a framework code: the code whose name is
// the SDL name without "SDLK_", where four names differ.
#define KEY(Name) {SDLK_##Name, KEYCODE_##Name}
#define RENAMED(SDLName, Name) {SDLK_##SDLName, KEYCODE_##Name}
// The table is only read by MakeSDLKeyTables, at compile time.
constexpr TSDLKeyPair SDLKeyPairs[] = {
    KEY(RETURN), KEY(ESCAPE), KEY(BACKSPACE), KEY(TAB), KEY(SPACE), KEY(EXCLAIM), KEY(QUOTEDBL), KEY(HASH),
    KEY(DOLLAR), KEY(AMPERSAND), KEY(QUOTE), KEY(LEFTPAREN), KEY(RIGHTPAREN), KEY(ASTERISK), KEY(PLUS),
    KEY(COMMA), KEY(MINUS), KEY(PERIOD), KEY(SLASH), KEY(0), KEY(1), KEY(2), KEY(3), KEY(4), KEY(5), KEY(6),
    KEY(7), KEY(8), KEY(9), KEY(COLON), KEY(SEMICOLON), KEY(LESS), KEY(EQUALS), KEY(GREATER), KEY(QUESTION),
    KEY(AT), KEY(LEFTBRACKET), KEY(BACKSLASH), KEY(RIGHTBRACKET), KEY(CARET), KEY(UNDERSCORE), KEY(BACKQUOTE),
    KEY(a), KEY(b), KEY(c), KEY(d), KEY(e), KEY(f), KEY(g), KEY(h), KEY(i), KEY(j), KEY(k), KEY(l), KEY(m),
    KEY(n), KEY(o), KEY(p), KEY(q), KEY(r), KEY(s), KEY(t), KEY(u), KEY(v), KEY(w), KEY(x), KEY(y), KEY(z),
    KEY(CAPSLOCK), KEY(F1), KEY(F2), KEY(F3), KEY(F4), KEY(F5), KEY(F6), KEY(F7), KEY(F8), KEY(F9), KEY(F10),
    KEY(F11), KEY(F12), KEY(PRINTSCREEN), RENAMED(SCROLLLOCK, SCROLLOCK), KEY(PAUSE), KEY(INSERT), KEY(HOME),
    KEY(PAGEUP), KEY(DELETE), KEY(END), KEY(PAGEDOWN), KEY(RIGHT), KEY(LEFT), KEY(DOWN), KEY(UP),
    RENAMED(NUMLOCKCLEAR, NUMLOCK), KEY(KP_DIVIDE), KEY(KP_MULTIPLY), KEY(KP_MINUS), KEY(KP_PLUS), KEY(KP_ENTER),
    RENAMED(KP_1, KP1), RENAMED(KP_2, KP2), RENAMED(KP_3, KP3), RENAMED(KP_4, KP4), RENAMED(KP_5, KP5),
    RENAMED(KP_6, KP6), RENAMED(KP_7, KP7), RENAMED(KP_8, KP8), RENAMED(KP_9, KP9), RENAMED(KP_0, KP0),
    KEY(KP_PERIOD), KEY(APPLICATION), KEY(POWER), KEY(KP_EQUALS), KEY(F13), KEY(F14), KEY(F15), KEY(F16),
    KEY(F17), KEY(F18), KEY(F19), KEY(F20), KEY(F21), KEY(F22), KEY(F23), KEY(F24), KEY(HELP), KEY(MENU),
    KEY(SELECT), KEY(STOP), KEY(AGAIN), KEY(UNDO), KEY(CUT), KEY(COPY), KEY(PASTE), KEY(FIND), KEY(MUTE),
    KEY(VOLUMEUP), KEY(VOLUMEDOWN), KEY(KP_EQUALSAS400), KEY(ALTERASE), KEY(SYSREQ), KEY(CANCEL), KEY(CLEAR),
    KEY(PRIOR), KEY(RETURN2), KEY(SEPARATOR), KEY(OUT), KEY(OPER), KEY(CLEARAGAIN), KEY(CRSEL), KEY(EXSEL),
    KEY(KP_00), KEY(KP_000), KEY(THOUSANDSSEPARATOR), KEY(DECIMALSEPARATOR), KEY(CURRENCYUNIT),
    KEY(CURRENCYSUBUNIT), KEY(KP_LEFTPAREN), KEY(KP_RIGHTPAREN), KEY(KP_LEFTBRACE), KEY(KP_RIGHTBRACE),
    KEY(KP_TAB), KEY(KP_BACKSPACE), KEY(KP_A), KEY(KP_B), KEY(KP_C), KEY(KP_D), KEY(KP_E), KEY(KP_F),
    KEY(KP_XOR), KEY(KP_POWER), KEY(KP_PERCENT), KEY(KP_LESS), KEY(KP_GREATER), KEY(KP_AMPERSAND),
    KEY(KP_DBLAMPERSAND), KEY(KP_VERTICALBAR), KEY(KP_DBLVERTICALBAR), KEY(KP_COLON), KEY(KP_HASH),
    KEY(KP_SPACE), KEY(KP_AT), KEY(KP_EXCLAM), KEY(KP_MEMSTORE), KEY(KP_MEMRECALL), KEY(KP_MEMCLEAR),
    KEY(KP_MEMADD), KEY(KP_MEMSUBTRACT), KEY(KP_MEMMULTIPLY), KEY(KP_MEMDIVIDE), KEY(KP_PLUSMINUS),
    KEY(KP_CLEAR), KEY(KP_CLEARENTRY), KEY(KP_BINARY), KEY(KP_OCTAL), KEY(KP_DECIMAL), KEY(KP_HEXADECIMAL),
    KEY(LCTRL), KEY(LSHIFT), KEY(LALT), KEY(LGUI), KEY(RCTRL), KEY(RSHIFT), KEY(RALT), KEY(RGUI), KEY(MODE),
    KEY(AUDIONEXT), KEY(AUDIOPREV), KEY(AUDIOSTOP), KEY(AUDIOPLAY), KEY(AUDIOMUTE), KEY(MEDIASELECT), KEY(WWW),
    KEY(MAIL), KEY(CALCULATOR), KEY(COMPUTER), KEY(AC_SEARCH), KEY(AC_HOME), KEY(AC_BACK), KEY(AC_FORWARD),
    KEY(AC_STOP), KEY(AC_REFRESH), KEY(AC_BOOKMARKS), KEY(BRIGHTNESSDOWN), KEY(BRIGHTNESSUP), KEY(DISPLAYSWITCH),
    KEY(KBDILLUMTOGGLE), KEY(KBDILLUMDOWN), KEY(KBDILLUMUP), KEY(EJECT), KEY(SLEEP),
};
#undef KEY
#undef RENAMED

// A zero entry means no framework code, and TranslateKey then falls back to the scan code.
struct TSDLKeyTables {
  std::array<int16_t, 128> Characters{};
  std::array<int16_t, SDLScanCodeLimit> ScanCodes{};
};

// Splits the pairs into the two halves. Because SDLKeyTables is constexpr, the throw below cannot
// be evaluated at compile time, so an out-of-range pair stops the build instead of running.
constexpr TSDLKeyTables MakeSDLKeyTables() {
  TSDLKeyTables Tables;
  for (const TSDLKeyPair& Pair : SDLKeyPairs) {
    if (Pair.Sym >= 0 && Pair.Sym < 128) {
      Tables.Characters[static_cast<size_t>(Pair.Sym)] = static_cast<int16_t>(Pair.Code);
    } else {
      const int32_t ScanCode = Pair.Sym & ~SDLScanCodeKeyMask;
      // A key code outside both halves would not fit the tables: stop the build.
      if ((Pair.Sym & SDLScanCodeKeyMask) == 0 || ScanCode >= SDLScanCodeLimit) throw "SDL key code out of range";
      Tables.ScanCodes[static_cast<size_t>(ScanCode)] = static_cast<int16_t>(Pair.Code);
    }
  }
  return Tables;
}

constexpr TSDLKeyTables SDLKeyTables = MakeSDLKeyTables();

// The window of the running SDL application, if there is one.
SDL_Window* ApplicationWindow() {
  // The dynamic cast yields null for an application of another type, so these helpers work
  // whichever application is installed.
  TSDLApplication* App = dynamic_cast<TSDLApplication*>(Application);
  return App ? App->Window : nullptr;
}

// Mouse button number (1 left, 2 middle, 3 right) to its bit; 0 for others.
int32_t MouseButtonBit(int32_t Button) {
  switch (Button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_MIDDLE: return 4;
    case SDL_BUTTON_RIGHT: return 2;
    default: return 0;
  }
}

// Finger pointers are numbered from 1; pointer 0 is the mouse and is handled apart by each caller.
bool IsFingerPointer(int32_t Pointer) { return Pointer >= 1 && Pointer <= TSDLInput::PointerCount; }

}  // namespace

// The key-code tables are tried first. Keys that SDL gives no code of their own are then mapped by
// scan code. Any key left over gets 0.
int32_t TSDLInput::TranslateKey(int32_t Sym, int32_t ScanCode) {
  int32_t Code = 0;
  if (Sym >= 0 && Sym < 128) {
    Code = SDLKeyTables.Characters[static_cast<size_t>(Sym)];
  } else if ((Sym & SDLScanCodeKeyMask) != 0) {
    const int32_t Index = Sym & ~SDLScanCodeKeyMask;
    if (Index >= 0 && Index < SDLScanCodeLimit) Code = SDLKeyTables.ScanCodes[static_cast<size_t>(Index)];
  }
  if (Code != 0) return Code;
  // Keys without a code of their own are told apart by where they sit.
  if (ScanCode == SDL_SCANCODE_NONUSHASH) return KEYCODE_NONUSHASH;
  if (ScanCode == SDL_SCANCODE_NONUSBACKSLASH) return KEYCODE_NONUSBACKSLASH;
  // The locking Caps, Num and Scroll Lock keys (USB usages 130..132); SDL's
  // header leaves their names commented out.
  constexpr int32_t LockingCapsLockScanCode = 130, LockingScrollLockScanCode = 132;
  // Scan code 131, the middle of the three locking keys, gives KEYCODE_LOCKINGCAPSLOCK + 1. That
  // arithmetic needs the framework codes of the three to be consecutive, as it does for the
  // INTERNATIONAL and LANG runs below.
  if (ScanCode >= LockingCapsLockScanCode && ScanCode <= LockingScrollLockScanCode)
    return KEYCODE_LOCKINGCAPSLOCK + (ScanCode - LockingCapsLockScanCode);
  if (ScanCode >= SDL_SCANCODE_INTERNATIONAL1 && ScanCode <= SDL_SCANCODE_INTERNATIONAL9)
    return KEYCODE_INTERNATIONAL1 + (ScanCode - SDL_SCANCODE_INTERNATIONAL1);
  if (ScanCode >= SDL_SCANCODE_LANG1 && ScanCode <= SDL_SCANCODE_LANG9)
    return KEYCODE_LANG1 + (ScanCode - SDL_SCANCODE_LANG1);
  return 0;
}

// The static_assert proves the bit values are equal, so the loop only masks: bits outside the
// twelve listed, such as 0x0004, are dropped. An input of 0x0041 (left shift and left control)
// gives 0x0041.
uint16_t TSDLInput::TranslateModifiers(uint16_t ModState) {
  static constexpr uint16_t Bits[] = {KMOD_LSHIFT, KMOD_RSHIFT, KMOD_LCTRL, KMOD_RCTRL, KMOD_LALT, KMOD_RALT,
                                      KMOD_LGUI,   KMOD_RGUI,   KMOD_NUM,   KMOD_CAPS,  KMOD_MODE, KMOD_RESERVED};
  static_assert(KMOD_LSHIFT == KEYMOD_LSHIFT && KMOD_RSHIFT == KEYMOD_RSHIFT && KMOD_LCTRL == KEYMOD_LCTRL &&
                KMOD_RCTRL == KEYMOD_RCTRL && KMOD_LALT == KEYMOD_LALT && KMOD_RALT == KEYMOD_RALT &&
                KMOD_LGUI == KEYMOD_LGUI && KMOD_RGUI == KEYMOD_RGUI && KMOD_NUM == KEYMOD_NUM &&
                KMOD_CAPS == KEYMOD_CAPS && KMOD_MODE == KEYMOD_MODE && KMOD_RESERVED == KEYMOD_RESERVED);
  uint16_t Result = 0;
  for (uint16_t Bit : Bits)
    if ((ModState & Bit) != 0) Result = static_cast<uint16_t>(Result | Bit);
  return Result;
}

// Room for 1024 events before the first growth.
TSDLInput::TSDLInput() : Events(1024), EventTimes(1024) {}

// A joystick's destructor erases it from Joysticks, so deleting the last entry shrinks the list
// and the loop ends.
TSDLInput::~TSDLInput() {
  // Each joystick leaves the list as it goes.
  while (!Joysticks.empty()) delete Joysticks.back();
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  EventCount = 0;
}

// Called by RunLoop and TSDLKeyRepeat while they hold Lock. A full queue of 1024 grows to 2 * 1025
// = 2050, and the time array grows with it so the two stay in step.
void TSDLInput::AddEvent(const SDL_Event& Event) {
  if (EventCount >= static_cast<int32_t>(Events.size())) {
    const size_t Size = 2 * (static_cast<size_t>(EventCount) + 1);
    Events.resize(Size);
    EventTimes.resize(Size);
  }
  Events[static_cast<size_t>(EventCount)] = Event;
  // The stamp is in nanoseconds of the high-resolution timer, or 0 before the timer exists;
  // ProcessEvents hands it out through CurrentEventTime.
  EventTimes[static_cast<size_t>(EventCount)] =
      HighResolutionTimer ? HighResolutionTimer->ToNanoseconds(HighResolutionTimer->GetTime()) : 0;
  EventCount++;
}

// Events left from a pass that did not draw are applied to the key and pointer state without
// reaching the processor. This keeps IsKeyDown and the pointer queries true to the device, even
// while the window is unfocused or idle.
void TSDLInput::ClearPass() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  for (int32_t Index = 0; Index < EventCount; Index++) ApplyEvent(Events[static_cast<size_t>(Index)], false);
  EventCount = 0;
  MouseDeltaX = 0;
  MouseDeltaY = 0;
  PointerDeltaX.fill(0.0f);
  PointerDeltaY.fill(0.0f);
}

// Deliver is false when called from ClearPass: state only, no processor calls, and no JustTouched
// or pressed flags.
void TSDLInput::ApplyEvent(const SDL_Event& Event, bool Deliver) {
  TInputProcessor* Processor = Deliver ? InputProcessor : nullptr;
  switch (Event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_KEYTYPED_EVENT: {
      const int32_t Key = TranslateKey(Event.key.keysym.sym, Event.key.keysym.scancode);
      const int32_t Mods = TranslateModifiers(Event.key.keysym.mod);
      // The table is indexed by the code's low bits; IsKeyDown uses the same mask.
      uint8_t& Down = KeyDownTable[static_cast<size_t>(Key & (KeyTableSize - 1))];
      if (Event.type == SDL_KEYDOWN) {
        if (Down == 0) KeysDownCount++;
        Down = 1;
        // Seen by this frame, or by the next one when no frame is drawn now.
        const uint64_t SeenBy = Deliver ? FrameSerial : FrameSerial + 1;
        KeyPressFrame[static_cast<size_t>(Key & (KeyTableSize - 1))] = SeenBy;
        AnyKeyPressFrame = SeenBy;
        if (Processor) Processor->KeyDown(Key, Mods);
      } else if (Event.type == SDL_KEYUP) {
        // A release without a matching press does not bring the count below zero.
        if (Down != 0 && KeysDownCount > 0) KeysDownCount--;
        Down = 0;
        if (Processor) Processor->KeyUp(Key, Mods);
      } else if (Processor) {
        Processor->KeyTyped(Key, Mods);
      }
      break;
    }
    case SDL_MOUSEMOTION:
      MouseX = Event.motion.x;
      MouseY = Event.motion.y;
      MouseDeltaX = Event.motion.xrel;
      MouseDeltaY = Event.motion.yrel;
      if (Processor) {
        // With a button held, motion counts as a drag of pointer 0 at full pressure.
        if (MouseButtons != 0) Processor->TouchDragged(static_cast<float>(MouseX), static_cast<float>(MouseY), 1.0f, 0);
        else Processor->MouseMoved(MouseX, MouseY);
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // Any mouse button marks pointer 0 as used, so GetMaxPointer answers at least 0 from then
      // on.
      MaxPointer = std::max(MaxPointer, 0);
      MouseX = Event.button.x;
      MouseY = Event.button.y;
      const int32_t Bit = MouseButtonBit(Event.button.button);
      // Buttons other than left, middle and right update the position only.
      if (Bit == 0) break;
      const float X = static_cast<float>(MouseX), Y = static_cast<float>(MouseY);
      if (Event.type == SDL_MOUSEBUTTONDOWN) {
        MouseButtons |= Bit;
        // Entry 0 of PointerPresses is the mouse's last press; GetPointerX and GetPointerY read it
        // while the press is latched but already released.
        PointerPresses[0] = {Deliver ? FrameSerial : FrameSerial + 1, X, Y};
        if (Deliver) {
          MousePressed |= Bit;
          // JustTouched is cleared at the start of each ProcessEvents, so IsJustTouched reports
          // presses of the current frame only.
          JustTouched = -1;
        }
        if (Processor) Processor->TouchDown(X, Y, 1.0f, 0, Event.button.button);
      } else {
        MouseButtons &= ~Bit;
        MousePressed &= ~Bit;
        if (Processor) Processor->TouchUp(X, Y, 1.0f, 0, Event.button.button);
      }
      break;
    }
    case SDL_MOUSEWHEEL:
      if (Processor) {
        // SDL counts toward the screen's top as positive, unless flipped.
        const int32_t Up = Event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -Event.wheel.y : Event.wheel.y;
        Processor->Scrolled(-Up);
      }
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      // Finger IDs are folded into pointers 1..65536 by their low 16 bits.
      const int32_t Pointer = 1 + static_cast<int32_t>(Event.tfinger.fingerId & 65535);
      const size_t Slot = static_cast<size_t>(Pointer - 1);
      MaxPointer = std::max(MaxPointer, Pointer);
      // SDL gives finger positions as fractions of the window; these become pixels. Without a
      // graphics service they become 0.
      const float Width = Graphics ? static_cast<float>(Graphics->GetWidth()) : 0.0f;
      const float Height = Graphics ? static_cast<float>(Graphics->GetHeight()) : 0.0f;
      PointerX[Slot] = Event.tfinger.x * Width;
      PointerY[Slot] = Event.tfinger.y * Height;
      PointerPressure[Slot] = Event.tfinger.pressure;
      PointerDeltaX[Slot] = Event.tfinger.dx * Width;
      PointerDeltaY[Slot] = Event.tfinger.dy * Height;
      if (Event.type == SDL_FINGERDOWN) {
        FingersDown++;
        PointerDown[Slot] = 1;
        // PointerPresses is indexed by pointer number (slot + 1), since entry 0 belongs to the
        // mouse.
        PointerPresses[static_cast<size_t>(Pointer)] = {Deliver ? FrameSerial : FrameSerial + 1, PointerX[Slot],
                                                        PointerY[Slot]};
        if (Deliver) {
          PointerPressed[Slot] = 1;
          JustTouched = -1;
        }
        if (Processor) Processor->TouchDown(PointerX[Slot], PointerY[Slot], PointerPressure[Slot], Pointer, 0);
      } else if (Event.type == SDL_FINGERUP) {
        if (FingersDown > 0) FingersDown--;
        PointerDown[Slot] = 0;
        PointerPressed[Slot] = 0;
        if (Processor) Processor->TouchUp(PointerX[Slot], PointerY[Slot], PointerPressure[Slot], Pointer, 0);
      } else if (Processor) {
        Processor->TouchDragged(PointerX[Slot], PointerY[Slot], PointerPressure[Slot], Pointer);
      }
      break;
    }
    default:
      break;
  }
}

// Applies and delivers the queued events of one drawn pass. The loop reads EventCount on every
// turn, so events the processor queues during delivery are applied in this same pass. The guard
// empties the queue even if the processor throws.
void TSDLInput::ProcessEvents() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // The queue is emptied also when the processor raises.
  struct TEmptyQueue {
    int32_t& Count;
    ~TEmptyQueue() { Count = 0; }
  } EmptyQueue{EventCount};
  JustTouched = 0;
  // Raised before applying, so presses delivered now carry the new serial (see ApplyEvent).
  FrameSerial++;
  const int32_t Count = EventCount;
  for (int32_t Index = 0; Index < EventCount; Index++) {
    CurrentEventTime = EventTimes[static_cast<size_t>(Index)];
    // A copy: the processor may queue further events, which can move the queue.
    const SDL_Event Event = Events[static_cast<size_t>(Index)];
    ApplyEvent(Event, true);
  }
  // Count is taken before delivery: only events that were waiting ask for another frame.
  if (Count > 0 && Graphics) Graphics->RequestRendering();
}

int32_t TSDLInput::GetMaxPointer() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return MaxPointer;
}

float TSDLInput::GetPointerX(int32_t Pointer) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // A press already released reads where it went down.
  if (Pointer == 0) return MouseButtons == 0 && PointerLatched(0) ? PointerPresses[0].X : static_cast<float>(MouseX);
  if (!IsFingerPointer(Pointer)) return 0.0f;
  const size_t Slot = static_cast<size_t>(Pointer - 1);
  return PointerDown[Slot] == 0 && PointerLatched(Pointer) ? PointerPresses[Slot + 1].X : PointerX[Slot];
}

float TSDLInput::GetPointerDeltaX(int32_t Pointer) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (Pointer == 0) return static_cast<float>(MouseDeltaX);
  return IsFingerPointer(Pointer) ? PointerDeltaX[static_cast<size_t>(Pointer - 1)] : 0.0f;
}

float TSDLInput::GetPointerY(int32_t Pointer) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (Pointer == 0) return MouseButtons == 0 && PointerLatched(0) ? PointerPresses[0].Y : static_cast<float>(MouseY);
  if (!IsFingerPointer(Pointer)) return 0.0f;
  const size_t Slot = static_cast<size_t>(Pointer - 1);
  return PointerDown[Slot] == 0 && PointerLatched(Pointer) ? PointerPresses[Slot + 1].Y : PointerY[Slot];
}

float TSDLInput::GetPointerDeltaY(int32_t Pointer) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (Pointer == 0) return static_cast<float>(MouseDeltaY);
  return IsFingerPointer(Pointer) ? PointerDeltaY[static_cast<size_t>(Pointer - 1)] : 0.0f;
}

float TSDLInput::GetPointerPressure(int32_t Pointer) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (Pointer == 0) return MouseButtons != 0 ? 1.0f : 0.0f;
  return IsFingerPointer(Pointer) ? PointerPressure[static_cast<size_t>(Pointer - 1)] : 0.0f;
}

bool TSDLInput::IsPointerDown(int32_t Pointer) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Down, or pressed and released within the latched frame.
  if (Pointer == 0) return MouseButtons != 0 || PointerLatched(0);
  return IsFingerPointer(Pointer) && (PointerDown[static_cast<size_t>(Pointer - 1)] != 0 || PointerLatched(Pointer));
}

// Read and clear. For the mouse, a press of any button counts and the whole mask is cleared.
bool TSDLInput::WasPointerPressed(int32_t Pointer) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (Pointer == 0) {
    const bool Pressed = MousePressed != 0;
    MousePressed = 0;
    return Pressed;
  }
  if (!IsFingerPointer(Pointer)) return false;
  uint8_t& Pressed = PointerPressed[static_cast<size_t>(Pointer - 1)];
  const bool Result = Pressed != 0;
  Pressed = 0;
  return Result;
}

bool TSDLInput::IsTouched() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return MouseButtons != 0 || FingersDown != 0;
}

bool TSDLInput::IsJustTouched() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return JustTouched != 0;
}

bool TSDLInput::IsMouseButtonDown(int32_t Button) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Only buttons 1..3 map to a bit; any other number tests bit 0 and answers false.
  const int32_t Bit = Button >= 1 && Button <= 3 ? MouseButtonBit(Button) : 0;
  return (MouseButtons & Bit) != 0;
}

bool TSDLInput::IsKeyDown(int32_t Key) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // KEYCODE_ANYKEY asks whether any key is down or a press is still latched.
  if (Key == KEYCODE_ANYKEY) return KeysDownCount > 0 || Latched(AnyKeyPressFrame);
  // Codes outside 0..1048575 answer false before the mask folds the code into the table.
  if (Key < 0 || Key > 1048575) return false;
  const size_t Slot = static_cast<size_t>(Key & (KeyTableSize - 1));
  return KeyDownTable[Slot] != 0 || Latched(KeyPressFrame[Slot]);
}

// SDL's modifier state right now, not the one of the event being processed.
uint16_t TSDLInput::GetModifiers() { return TranslateModifiers(static_cast<uint16_t>(SDL_GetModState())); }

void TSDLInput::SetInputProcessor(TInputProcessor* Processor) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  InputProcessor = Processor;
}

TInputProcessor* TSDLInput::GetInputProcessor() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return InputProcessor;
}

bool TSDLInput::IsPeripheralAvailable(int32_t Kind) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Kinds 0 and 2 answer true, every other kind false.
  return Kind == 0 || Kind == 2;
}

// Compares the desktop mode of the window's display, not the window's own size; 0 without a window
// or a readable mode.
int32_t TSDLInput::IsLandscape() {
  SDL_Window* Window = ApplicationWindow();
  if (!Window) return 0;
  const int Display = SDL_GetWindowDisplayIndex(Window);
  SDL_DisplayMode Mode;
  if (Display < 0 || SDL_GetDesktopDisplayMode(Display, &Mode) != 0) return 0;
  return Mode.w >= Mode.h ? 1 : 0;
}

// RunLoop reads this flag each pass and sets or clears relative mouse mode to match.
void TSDLInput::SetCursorCatched(bool Value) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  AtomicExchange(CursorCatched, AtomicFlag(Value));
}

bool TSDLInput::IsCursorCatched() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return AtomicFlagIsSet(CursorCatched);
}

void TSDLInput::SetCursorPosition(int32_t X, int32_t Y) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (SDL_Window* Window = ApplicationWindow()) SDL_WarpMouseInWindow(Window, X, Y);
}

int32_t TSDLInput::GetJoystickCount() { return SDL_NumJoysticks(); }

// Devices are cached by index: a second call for the same index returns the same object. The input
// service keeps a raw pointer in Joysticks, the caller gets the released pointer and may delete
// it, and the input destructor deletes those still listed.
TJoystick* TSDLInput::GetJoystick(int32_t Index) {
  if (Index < 0 || Index >= SDL_NumJoysticks()) return nullptr;
  for (TSDLJoystick* Joystick : Joysticks)
    if (Joystick->DeviceIndex == Index) return Joystick;
  SDL_GameController* Controller = nullptr;
  SDL_Joystick* Handle = nullptr;
  // A device SDL knows as a game controller is opened as one, and its joystick handle is borrowed
  // from the controller.
  if (SDL_IsGameController(Index)) {
    Controller = SDL_GameControllerOpen(Index);
    if (!Controller) return nullptr;
    Handle = SDL_GameControllerGetJoystick(Controller);
  } else {
    Handle = SDL_JoystickOpen(Index);
    if (!Handle) return nullptr;
  }
  auto Joystick = std::make_unique<TSDLJoystick>();
  Joystick->Owner = this;
  Joystick->DeviceIndex = Index;
  Joystick->JoystickHandle = Handle;
  Joystick->ControllerHandle = Controller;
  Joysticks.push_back(Joystick.get());
  // The counts are read once, at opening.
  Joystick->ReadCounts();
  return Joystick.release();
}

// ---------------------------------------------------------------------------
// Joysticks and game controllers

namespace {
// SDL answers null for names it does not know; that becomes the empty string.
std::string CopySDLString(const char* Text) { return Text ? std::string(Text) : std::string(); }

// Both are 16 plain bytes, which the static_assert checks, so a byte copy carries the identity
// over unchanged.
TJoystickGUID ToJoystickGUID(const SDL_JoystickGUID& GUID) {
  static_assert(sizeof(SDL_JoystickGUID) == sizeof(TJoystickGUID));
  TJoystickGUID Result;
  std::memcpy(&Result, GUID.data, sizeof(Result));
  return Result;
}
}  // namespace

// Removing itself from the owner's list keeps TSDLInput from deleting it a second time.
TSDLJoystick::~TSDLJoystick() {
  // Closing the controller also releases its joystick.
  if (ControllerHandle) SDL_GameControllerClose(ControllerHandle);
  else if (JoystickHandle) SDL_JoystickClose(JoystickHandle);
  ControllerHandle = nullptr;
  JoystickHandle = nullptr;
  if (Owner) {
    auto Found = std::find(Owner->Joysticks.begin(), Owner->Joysticks.end(), this);
    if (Found != Owner->Joysticks.end()) Owner->Joysticks.erase(Found);
  }
}

void TSDLJoystick::ReadCounts() {
  AxisCount = SDL_JoystickNumAxes(JoystickHandle);
  BallCount = SDL_JoystickNumBalls(JoystickHandle);
  HatCount = SDL_JoystickNumHats(JoystickHandle);
  ButtonCount = SDL_JoystickNumButtons(JoystickHandle);
}

int32_t TSDLJoystick::GetInstanceID() { return SDL_JoystickInstanceID(JoystickHandle); }

std::string TSDLJoystick::GetName() { return CopySDLString(SDL_JoystickName(JoystickHandle)); }

TJoystickGUID TSDLJoystick::GetGUID() { return ToJoystickGUID(SDL_JoystickGetGUID(JoystickHandle)); }

TJoystickGUID TSDLJoystick::GetDeviceGUID() { return ToJoystickGUID(SDL_JoystickGetDeviceGUID(DeviceIndex)); }

// SDL refreshes the state of every opened joystick at once, not only this one.
void TSDLJoystick::Update() { SDL_JoystickUpdate(); }

// SDL axis values are signed 16-bit, -32768..32767.
int32_t TSDLJoystick::GetAxis(int32_t Axis) { return static_cast<int16_t>(SDL_JoystickGetAxis(JoystickHandle, Axis)); }

bool TSDLJoystick::GetBall(int32_t Ball, int32_t& DX, int32_t& DY) {
  int X = 0, Y = 0;
  // SDL answers 0 on success.
  const bool Read = SDL_JoystickGetBall(JoystickHandle, Ball, &X, &Y) == 0;
  DX = Read ? X : 0;
  DY = Read ? Y : 0;
  return Read;
}

// SDL's hat bit masks mapped to the grid numbering of the framework. A value outside the nine
// listed gives 0.
int32_t TSDLJoystick::HatPosition(uint8_t SDLHat) {
  switch (SDLHat) {
    case SDL_HAT_CENTERED: return JoystickHatCentered;
    case SDL_HAT_UP: return JoystickHatUp;
    case SDL_HAT_RIGHTUP: return JoystickHatUpRight;
    case SDL_HAT_RIGHT: return JoystickHatRight;
    case SDL_HAT_RIGHTDOWN: return JoystickHatDownRight;
    case SDL_HAT_DOWN: return JoystickHatDown;
    case SDL_HAT_LEFTDOWN: return JoystickHatDownLeft;
    case SDL_HAT_LEFT: return JoystickHatLeft;
    case SDL_HAT_LEFTUP: return JoystickHatUpLeft;
    default: return 0;
  }
}

int32_t TSDLJoystick::GetHat(int32_t Hat) { return HatPosition(SDL_JoystickGetHat(JoystickHandle, Hat)); }

bool TSDLJoystick::GetButton(int32_t Button) { return SDL_JoystickGetButton(JoystickHandle, Button) != 0; }

// A plain joystick, opened without a controller handle, always reports false here.
bool TSDLJoystick::IsAttached() {
  return ControllerHandle != nullptr && SDL_GameControllerGetAttached(ControllerHandle) != SDL_FALSE;
}

int32_t TSDLJoystick::GetControllerAxis(int32_t Axis) {
  // Axes outside 0..5 and buttons outside 0..14 (below) answer 0 or false without asking SDL.
  if (!ControllerHandle || Axis < 0 || Axis > 5) return 0;
  return static_cast<int16_t>(SDL_GameControllerGetAxis(ControllerHandle, static_cast<SDL_GameControllerAxis>(Axis)));
}

bool TSDLJoystick::GetControllerButton(int32_t Button) {
  if (!ControllerHandle || Button < 0 || Button > 14) return false;
  return SDL_GameControllerGetButton(ControllerHandle, static_cast<SDL_GameControllerButton>(Button)) != 0;
}

std::string TSDLJoystick::GetControllerName() {
  return ControllerHandle ? CopySDLString(SDL_GameControllerName(ControllerHandle)) : std::string();
}

std::string TSDLJoystick::GetControllerMapping() {
  if (!ControllerHandle) return std::string();
  // SDL allocates the mapping text; it is copied and then freed with SDL_free. A null result gives
  // the empty string.
  char* Mapping = SDL_GameControllerMapping(ControllerHandle);
  std::string Result = CopySDLString(Mapping);
  SDL_free(Mapping);
  return Result;
}

// ---------------------------------------------------------------------------
// Software key repeat

void TSDLKeyRepeat::Reset(int64_t MillisecondTicks) {
  // 400 ms until the first repeat, then one every 100 ms, measured in timer ticks.
  RepeatEvent.type = 0;
  RepeatTimer = 0;
  DelayTicks = 400 * MillisecondTicks;
  IntervalTicks = 100 * MillisecondTicks;
}

// The real key-down is queued, followed at once by a typed event of the same key, so the first
// character appears without waiting for the delay.
void TSDLKeyRepeat::KeyDown(const SDL_Event& Event, TSDLInput& Input) {
  Input.AddEvent(Event);
  RepeatEvent = Event;
  RepeatEvent.type = SDL_KEYTYPED_EVENT;
  Input.AddEvent(RepeatEvent);
  RepeatTimer = DelayTicks;
}

// Any key's release ends the repeat, not only the repeating key's.
void TSDLKeyRepeat::KeyUp(const SDL_Event& Event, TSDLInput& Input) {
  Input.AddEvent(Event);
  RepeatEvent.type = 0;
}

// The timer counts down by each pass's duration and emits one typed event per interval passed.
// With a 400 ms delay and a 500 ms pass, the timer goes to -100, one event is added, and the timer
// is back at 0. A following 100 ms pass brings it to -100 again and adds one more.
void TSDLKeyRepeat::Step(int64_t PassDuration, TSDLInput& Input) {
  if (RepeatEvent.type == 0) return;
  RepeatTimer -= PassDuration;
  // A zero interval would never catch up.
  if (IntervalTicks <= 0) return;
  while (RepeatTimer < 0) {
    RepeatTimer += IntervalTicks;
    Input.AddEvent(RepeatEvent);
  }
}

// ---------------------------------------------------------------------------
// Application: start-up and shutdown

TSDLApplication::TSDLApplication(std::unique_ptr<TGame> GameObject, const TSDLApplicationConfiguration* Config)
    : TApplication(std::move(GameObject)) {
  // Remembered so the destructor restores the screen saver only if it was on before.
  ScreenSaverWasEnabled = SDL_IsScreenSaverEnabled();
  // The global is set first: LogError, ReportPreferencesError and Fatal rely on it during the rest
  // of start-up.
  Application = this;
  Terminated = 0;
  LogLevel = 0;
  RunnableCount = 0;
  ContinuousRendering = -1;
  RenderingRequested = 0;
  RefreshRate = 60;
  Configuration = Config ? *Config : TSDLApplicationConfiguration();
  DataFolder = GetApplicationDataFolder(Configuration.ApplicationName);

  // The game may change the configuration before any of it is used, including the size and the GL
  // attributes.
  if (Game) Game->Configure(Configuration);
  Width = Configuration.Width;
  Height = Configuration.Height;

  Log("Main", "Initializing SDL...");
  // Each failure from here on goes through Fatal, which frees what exists so far and throws, so
  // the constructor does not complete.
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

  // Without a readable mode for display 0, the window size is fitted to 640 x 360.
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

  // GL attributes only take effect for windows and contexts created after they are set, hence
  // before SDL_CreateWindow.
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
  // A negative position means centred on the desktop.
  if (Configuration.X < 0) Configuration.X = SDLCenteredPosition(DesktopWidth, Width);
  if (Configuration.Y < 0) Configuration.Y = SDLCenteredPosition(DesktopHeight, Height);

  Window = SDL_CreateWindow(Configuration.Title.c_str(), Configuration.X, Configuration.Y, Width, Height,
                            WindowFlags | SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!Window) Fatal(std::string("Unable to create window : ") + SDL_GetError());

  Context = SDL_GL_CreateContext(Window);
  if (!Context) {
    std::string Error = SDL_GetError();
    // The window is destroyed and cleared here, so ReleaseAll inside Fatal finds nothing left to
    // destroy.
    SDL_DestroyWindow(Window);
    Window = nullptr;
    Fatal("Unable to create GL context : " + Error);
  }
  // The interval can only be set once a context is current.
  SwapPacing.SetInterval(Configuration.VSync, SDL_GL_SetSwapInterval(Configuration.VSync ? 1 : 0));

  Log("Main", "Initializing OpenGL...");
  if (!LoadGLVersionForConfiguration(static_cast<unsigned>(Configuration.GLVersion)))
    Fatal("Too old OpenGL version");

  Log("Main", "Initializing audio engine...");
  SDL_AudioSpec Spec;
  SDL_zero(Spec);
  // Stereo, signed 16-bit little-endian at 44100 Hz, 1024 frames per callback. The mixer is made
  // with the same rate, channel count, bit depth and frame count.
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
  // The callback receives the mixer as its user data.
  Spec.userdata = SDLAudio.get();
  Audio = SDLAudio.get();

  Log("Main", "Initializing input...");
  SDLInput = std::make_unique<TSDLInput>();
  Input = SDLInput.get();
  Log("Main", "Initializing assets...");
  SDLAssets = std::make_unique<TSDLAssets>();
  Assets = SDLAssets.get();
  Log("Main", "Initializing files...");
  SDLFiles = std::make_unique<TSDLFiles>(DataFolder);
  Files = SDLFiles.get();
  Log("Main", "Initializing network...");
  SDLNetwork = std::make_unique<TSDLNetwork>();
  Network = SDLNetwork.get();

  Log("Main", "Initializing audio...");
  // The device opens paused; RunLoop unpauses it once the game is loaded, and Run pauses it again
  // at shutdown.
  if (SDL_OpenAudio(&Spec, nullptr) < 0) Fatal(std::string("Unable to initialize SDL audio : ") + SDL_GetError());
  AudioOpened = true;
  SDL_PauseAudio(1);

  // SDL_KEYTYPED_EVENT is not in this list: it is made by TSDLKeyRepeat and put straight into the
  // input queue.
  for (Uint32 Type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL, SDL_KEYDOWN, SDL_KEYUP,
                      SDL_QUIT, SDL_FINGERUP, SDL_FINGERDOWN, SDL_FINGERMOTION, SDL_WINDOWEVENT})
    SDL_EventState(Type, SDL_ENABLE);
  SDL_GameControllerEventState(SDL_ENABLE);
  SDL_JoystickEventState(SDL_ENABLE);

  SDL_SetWindowTitle(Window, Configuration.Title.c_str());
  SDL_DisableScreenSaver();
  // Hidden from the start; the screens draw their own pointer.
  SDL_ShowCursor(0);
}

// Because the constructor does not complete, the destructor will not run: Fatal itself undoes the
// start-up before throwing.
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
  // The audio device closes first, so the callback can no longer run when the mixer it reads is
  // freed.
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
  // The context goes before the window it was made for.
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

// Every error line goes to standard output, flushed at once so it is not lost if the process ends
// soon after.
void TSDLApplication::LogError(const std::string& Tag, const std::string& Message) {
  std::printf("%s: %s\n", Tag.c_str(), Message.c_str());
  std::fflush(stdout);
}

std::unique_ptr<TPreferences> TSDLApplication::CreatePreferences(const std::string& Name) {
  try {
    return std::make_unique<TSDLPreferences>(DataFolder, Name);
  } catch (const Exception& Error) {
    // A settings file that exists but cannot be read: the run goes on with
    // the defaults kept in memory, and the file is left as it is.
    LogError("Preferences", Error.what());
    // An empty folder gives TSDLPreferences an empty file name, which keeps every value in memory
    // only.
    return std::make_unique<TSDLPreferences>(std::string(), Name);
  }
}

// The array grows to (count + 1) * 2 when full. Entries past RunnableCount stay allocated and are
// overwritten by later posts.
void TSDLApplication::PostRunnable(const TApplicationRunnable& Runnable) {
  std::lock_guard<std::recursive_mutex> Guard(RunnablesLock);
  if (RunnableCount >= static_cast<int32_t>(Runnables.size())) Runnables.resize((RunnableCount + 1) * 2);
  Runnables[RunnableCount++] = Runnable;
}

// RunLoop checks the flag at the top of each pass and again before drawing.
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

// The listener lock is held during the calls, so a listener that adds or removes listeners from
// another thread waits until the calls are done.
void TSDLApplication::NotifyListeners(void (TLifecycleListener::*Operation)()) {
  std::lock_guard<std::recursive_mutex> Guard(LifecycleListenersLock);
  for (TLifecycleListener* Listener : LifecycleListeners) (Listener->*Operation)();
}

// A display that reports a rate of 0 (unknown) counts as 60 Hz.
void TSDLApplication::RefreshRefreshRate() {
  SDL_DisplayMode Mode;
  if (Window && SDL_GetWindowDisplayMode(Window, &Mode) == 0 && Mode.refresh_rate != 0) RefreshRate = Mode.refresh_rate;
  else RefreshRate = 60;
}

// A quit request is the one event a mode switch must not lose: SIGTERM and
// the window's close button arrive as SDL_QUIT, and a start that switches to
// full screen just as the desktop asks the program to end would otherwise run
// on for ever.
void TSDLApplication::DrainEvents() {
  // Polls for at most about 10 ms but always at least once; every event except SDL_QUIT is
  // dropped, including the resize events the switch itself causes.
  Uint32 Start = SDL_GetTicks();
  bool First = true;
  SDL_Event Discarded;
  for (;;) {
    if (!First && SDL_GetTicks() - Start >= 10) break;
    First = false;
    if (!SDL_PollEvent(&Discarded)) break;
    if (Discarded.type == SDL_QUIT) AtomicExchange(Terminated, -1);
  }
}

// ---------------------------------------------------------------------------
// Audio callback

void SDLAudioCallback(void* UserData, Uint8* Stream, int Length) {
  // Runs on SDL's audio thread. It waits for the mixer's ring buffer to hold a whole block, waking
  // the mixing thread if that thread is waiting and sleeping 1 ms between checks. It gives up once
  // the mixer is inactive, paused or terminated, and then fills the block with silence; 0 is
  // silence for signed 16-bit samples.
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
  // With a frequency of 1000 ticks per second and passes of 16 ticks, DeltaTime is 0.016. After 63
  // passes the 1008 accumulated ticks exceed 1000, so the 63 stored passes (1.008 s) give 62.5
  // frames per second.
  const int64_t Capped = std::min(PassDuration, Frequency);
  DeltaTime = Frequency > 0 ? static_cast<double>(Capped) / static_cast<double>(Frequency) : 0.0;
  // A ring of the last 128 pass durations.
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

// Called whenever the swap interval is set; it forgets any earlier finding that the driver ignores
// the interval.
void TSDLSwapPacing::SetInterval(bool VSync, int SDLResult) {
  Wanted = VSync;
  Accepted = SDLResult == 0;
  Ignored = false;
  Counting = false;
  WindowSwaps = 0;
}

// Returns at once unless Paces() holds. The first swap opens a measuring window of at least one
// second. A window with more swaps than the ratio times the refresh rate marks vertical sync as
// ignored, and Ignored stays set until SetInterval.
void TSDLSwapPacing::Swapped(int64_t Now, int64_t Frequency, int32_t RefreshRate) {
  if (!Paces() || Frequency <= 0) return;
  if (!Counting) {
    Counting = true;
    WindowStart = Now;
    WindowSwaps = 0;
    return;
  }
  WindowSwaps++;
  const int64_t Elapsed = Now - WindowStart;
  if (Elapsed < Frequency) return;
  // Swaps / seconds > ratio x refresh rate, in integers (the products stay
  // far below 2^63: swaps per window and the 29-bit frequency are small).
  const int64_t Refresh = RefreshRate > 0 ? RefreshRate : 60;
  if (int64_t(WindowSwaps) * Frequency * IgnoredRateDenominator > Refresh * IgnoredRateNumerator * Elapsed)
    Ignored = true;
  WindowStart = Now;
  WindowSwaps = 0;
}

// Passes per second the limiter aims for. A drawn pass under the vertical-sync fallback runs at
// the refresh rate. Otherwise a negative configured rate means the refresh rate when focused or
// unlimited when not. A pass that does not draw gets 10 for unlimited and 30 for a configured 0.
// For example, unfocused with UnfocusedFrameRate -1 gives 10.
int32_t SDLPassRate(const TSDLApplicationConfiguration& Configuration, bool Focused, bool Draws, int32_t RefreshRate,
                    bool VSyncFallback) {
  if (VSyncFallback && Draws) return RefreshRate;
  int32_t Rate = Focused ? (Configuration.FocusedFrameRate >= 0 ? Configuration.FocusedFrameRate : RefreshRate)
                         : (Configuration.UnfocusedFrameRate >= 0 ? Configuration.UnfocusedFrameRate : -1);
  if (!Draws) {
    if (Rate < 0) Rate = 10;
    else if (Rate == 0) Rate = 30;
  }
  return Rate;
}

// Ticks left to sleep, keeping four times the last update's duration in reserve. With 1,000,000
// ticks per second at 60 passes, the budget is 16,666; after 5,000 ticks spent with a 1,000-tick
// update, the wait is 16,666 - 9,000 = 7,666. A rate of 0 or less gives no wait.
int64_t SDLFrameLimiterWait(int64_t Frequency, int32_t Rate, int64_t SpentSinceFrameStart, int64_t UpdateTime) {
  if (Rate <= 0) return 0;
  const int64_t Budget = Frequency / Rate;
  return Budget - (SpentSinceFrameStart + 4 * UpdateTime);
}

// Pauses the listeners and the game, takes every GL resource off the GPU, switches, adopts the
// pending size, puts the resources back and resumes. A switch that fails at every try leaves the
// configuration unchanged but still runs the whole unload and upload sequence.
void TSDLApplication::DisplayModeChange(const TGraphicsDisplayMode& Requested, bool Fullscreen) {
  NotifyListeners(&TLifecycleListener::Pause);
  Game->Pause();
  Graphics->UnloadAll();

  SDL_DisplayMode Template;
  int Display = SDL_GetWindowDisplayIndex(Window);
  bool HaveTemplate = Display >= 0 && SDL_GetDesktopDisplayMode(Display, &Template) == 0;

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

  // Only RequestDisplayMode supplies a bit count and a refresh rate; it gets the format
  // candidates, as SwitchFullscreen does.
  if (Fullscreen && Requested.BitsPerPixel > 0 && Requested.RefreshRate > 0) {
    if (HaveTemplate) {
      const std::vector<uint32_t>& Candidates = SDLCandidateFormats(Requested.BitsPerPixel);
      size_t Tries = Candidates.empty() ? 1 : Candidates.size();
      for (size_t j = 0; j < Tries; j++) {
        SDL_DisplayMode Mode = Template;
        Mode.w = Requested.Width;
        Mode.h = Requested.Height;
        if (!Candidates.empty()) Mode.format = Candidates[j];
        Mode.refresh_rate = Requested.RefreshRate;
        // Each try starts from a window out of full screen, and the events this causes are drained
        // so a quit among them is not lost.
        SDL_SetWindowFullscreen(Window, 0);
        DrainEvents();
        if (SDL_SetWindowDisplayMode(Window, &Mode) == 0) {
          Succeeded();
          break;
        }
      }
    }
  } else if (Fullscreen) {
    if (HaveTemplate) {
      SDL_DisplayMode Mode = Template;
      Mode.w = Requested.Width;
      Mode.h = Requested.Height;
      // The same mode is tried twice, with full screen left between the tries.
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

  // After this drain PendingWidth and PendingHeight still hold the requested size, since the
  // resize events of the switch were dropped.
  DrainEvents();
  Width = PendingWidth;
  Height = PendingHeight;
  Graphics->UploadAll();
  Game->Resize(Width, Height);
  NotifyListeners(&TLifecycleListener::Resume);
  Game->Resume();
  Graphics->RequestRendering();
}

// Runs the passes until Terminated is set. Any exception leaves through Run, which handles the
// shutdown.
void TSDLApplication::RunLoop() {
  TGame& TheGame = *Game;
  const THighResolutionTimer& Timer = *HighResolutionTimer;

  NotifyListeners(&TLifecycleListener::Resume);
  // The game loads before its first Resize, and both run before the first upload of resources.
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
  KeyRepeat.Reset(Timer.MillisecondTicks);
  // Audio starts only now, so the game hook does not mix before Load.
  SDL_PauseAudio(0);
  {
    std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
    AtomicExchange(Audio->Active, -1);
  }
  bool TimingReset = false;

  while (!AtomicFlagIsSet(Terminated)) {
    // A screen change can take long; the reset keeps that time out of the next pass's DeltaTime.
    if (TheGame.ProcessNextScreen()) TimingReset = true;

    {
      // The input lock is held while the queue is cleared, the repeat emits events and SDL is
      // polled, so another thread's queries never see a half-built queue.
      std::lock_guard<std::recursive_mutex> InputGuard(SDLInput->Lock);
      SDLInput->ClearPass();
      KeyRepeat.Step(PassDuration, *SDLInput);
      Uint32 PollStart = SDL_GetTicks();
      bool FirstPoll = true;
      for (;;) {
        // At most about 10 ms of polling per pass, so a flood of events cannot starve the game.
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
            // 0x0F00 covers both Alt and both GUI modifier bits: Alt+F4 or GUI+F4 ends the program
            // and is never queued as a key.
            if (Event.key.keysym.sym == SDLK_F4 && (Event.key.keysym.mod & 0x0F00) != 0) {
              AtomicExchange(Terminated, -1);
              StopPolling = true;
              break;
            }
            KeyRepeat.KeyDown(Event, *SDLInput);
            break;
          case SDL_KEYUP:
            KeyRepeat.KeyUp(Event, *SDLInput);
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
      // The request is taken under its lock and carried out outside it: the
      // change pauses and resizes the game, which takes the game's lock, and a
      // screen shown under the game's lock may itself ask for a mode. Holding
      // both in opposite orders would deadlock once a request came from
      // another thread. A request made during the change is kept for the next
      // pass.
      bool ModeChange = false, Fullscreen = false;
      TGraphicsDisplayMode Requested;
      {
        std::lock_guard<std::recursive_mutex> ModeGuard(ModeRequestLock);
        if (AtomicFlagIsSet(ModeRequested)) {
          ModeChange = true;
          Fullscreen = AtomicFlagIsSet(RequestFullscreen);
          Requested = RequestedMode;
          // The request is cleared while the lock is held; one made later is kept for the next
          // pass.
          ModeRequested = 0;
        }
      }
      if (ModeChange) {
        DisplayModeChange(Requested, Fullscreen);
        TimingReset = true;
      }
      // Catches sizes from window resize events, from SwitchFullscreen and from SetWindowMode,
      // which only set the pending size.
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

    // Losing focus pauses the audio, the listeners and the game, and shows the system cursor;
    // regaining it undoes each of these.
    bool HasFocus = (SDL_GetWindowFlags(Window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    bool Catched = SDLInput->IsCursorCatched();
    if (HasFocus != Focused) {
      Focused = HasFocus;
      Audio->SetResumed(HasFocus);
      if (HasFocus) {
        SDL_SetRelativeMouseMode(Catched ? SDL_TRUE : SDL_FALSE);
        SDL_ShowCursor(0);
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

    // The system cursor stays hidden over the focused window, caught or not:
    // the screens draw their own pointer.
    if ((Catched ? 1 : 0) != LastRelativeMouse) {
      // LastRelativeMouse starts at 2, so the first pass always sets the mode.
      LastRelativeMouse = Catched ? 1 : 0;
      SDL_SetRelativeMouseMode(Catched ? SDL_TRUE : SDL_FALSE);
      SDL_ShowCursor(HasFocus ? 0 : 1);
    }
    // If SDL could not enter relative mode, the cursor is kept in the window by warping it to the
    // centre each pass: 1280 x 720 gives (640, 360), and an odd 801 gives 401. Motion events are
    // switched off around the warp so the jump does not show up as movement.
    if (Catched && HasFocus && !SDL_GetRelativeMouseMode()) {
      SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
      SDL_WarpMouseInWindow(Window, (Configuration.Width + 1) / 2, (Configuration.Height + 1) / 2);
      SDL_EventState(SDL_MOUSEMOTION, SDL_ENABLE);
    }

    bool Draw = false;
    // The viewport follows the size adopted above; a changed size always draws a frame.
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
      // Each runnable is copied and run with the lock released, so it can post further runnables.
      // Runnables posted during the run are moved to the front for the next pass: with 3 run and 2
      // new, entries 3 and 4 become 0 and 1 and the count becomes 2.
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

    // A runnable or the polling may have ended the program; nothing is drawn then.
    if (AtomicFlagIsSet(Terminated)) break;

    if (!Draw) Draw = AtomicFlagIsSet(ContinuousRendering);
    // Exchanges -1 for 0, so the request that produced this frame is consumed.
    if (!Draw) Draw = AtomicCompareExchange(RenderingRequested, 0, -1) == -1;
    // An unfocused window does not draw; its events wait for ClearPass.
    if (!HasFocus) Draw = false;

    int64_t Now = Timer.GetTime();
    // After a reset the pass measures 0 ticks, so the game does not see the time spent in a
    // switch, resize or focus change as one long frame.
    if (TimingReset) {
      LastTime = Now;
      TimingReset = false;
    }
    PassDuration = std::max<int64_t>(Now - LastTime, 0);
    LastTime = Now;
    FrameStart = Now;
    Frames.RecordPass(PassDuration, Timer.Frequency);

    const int32_t Rate = SDLPassRate(Configuration, HasFocus, Draw, RefreshRate, SwapPacing.Fallback());
    if (Draw) {
      int64_t T0 = Timer.GetTime();
      // Events reach the processor only on drawn passes, just before the update that should see
      // them.
      SDLInput->ProcessEvents();
      TheGame.Update(Graphics->GetDeltaTime());
      // Measured for the limiter's reserve; the absolute value guards against a timer that appears
      // to run backwards.
      UpdateTime = std::abs(Timer.GetTime() - T0);
      TheGame.Draw(Graphics->GetDeltaTime());
      SDL_GL_SwapWindow(Window);
      SwapPacing.Swapped(Timer.GetTime(), Timer.Frequency, RefreshRate);
    }

    // A swap that waits for the display paces only the passes that swap;
    // every other pass is limited here, or an unfocused window would spin a
    // core at 100 %. Vertical sync that the driver refused or ignores paces
    // nothing: then the limiter holds drawn passes at the refresh rate.
    if (SDLFrameLimiterActive(Rate, SwapPacing.Paces(), Draw)) {
      // Measured from the start of the pass, so the time taken by update, draw and swap counts
      // against the budget.
      const int64_t Wait = SDLFrameLimiterWait(Timer.Frequency, Rate, Timer.GetTime() - FrameStart, UpdateTime);
      if (Wait > 0) Timer.Sleep(Wait);
    }
  }
}

// Shutdown order: the mixer is made inactive and the device paused first, so no mix runs the game
// hook. Then the cursor is restored, GL resources are unloaded, listeners are paused and disposed,
// and finally the game is paused, unloaded and left without screens.
void TSDLApplication::Run() {
  // An error raised on the main thread while the game runs (a shader that
  // does not compile, a texture or buffer that cannot be uploaded, a file a
  // screen cannot do without) ends the program as Fail does: one "Main: "
  // line, the shutdown below, exit code 1.
  try {
    RunLoop();
  } catch (const std::exception& Error) {
    Fail(Error.what());
  }

  TGame& TheGame = *Game;
  {
    // Active is changed under the mixer's lock, so a mix already running finishes before the
    // device is paused.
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

// ---------------------------------------------------------------------------
// Assets, files and network

TSDLAssets::TSDLAssets() : TSDLAssets(GetExecutableFolder() + "assets") {}

// The root always ends with a path delimiter. A missing folder is created; mkdir's mode is reduced
// by the process umask.
TSDLAssets::TSDLAssets(const std::string& Folder) {
  Root = IncludeTrailingPathDelimiter(Folder);
  if (!Root.empty() && !FolderExists(Root)) mkdir(Root.c_str(), 0777);
}

// A name that AssetNameToRelativePath rejects has no path, and every query on it answers false, 0
// or null.
bool TSDLAssets::FullName(const std::string& Name, std::string& Path) const {
  std::string Relative;
  if (!AssetNameToRelativePath(Name, Relative)) return false;
  Path = Root + Relative;
  return true;
}

bool TSDLAssets::AssetExists(const std::string& Name) {
  std::string Path;
  return FullName(Name, Path) && RegularFileExists(Path);
}

// The size comes from opening the asset, so a folder or an unreadable file gives 0.
int64_t TSDLAssets::GetAssetSize(const std::string& Name) {
  std::unique_ptr<TStream> Stream = GetAssetStream(Name);
  return Stream ? Stream->GetSize() : 0;
}

std::unique_ptr<TStream> TSDLAssets::GetAssetStream(const std::string& Name) {
  std::string Path;
  // Only files count: a folder opens as a stream on Linux but reads nothing.
  if (!FullName(Name, Path) || !RegularFileExists(Path)) return nullptr;
  auto Stream = std::make_unique<TFileStream>();
  if (!Stream->Open(Path, TFileMode::Read)) return nullptr;
  return Stream;
}

std::string TSDLFiles::GetLocalStoragePath() { return IncludeTrailingPathDelimiter(DataFolder); }

// ---------------------------------------------------------------------------
// Preferences INI file

namespace {

// Every byte up to space counts, read as unsigned, so the high bytes of UTF-8 text are never
// trimmed.
bool IsTrimmed(char C) { return static_cast<unsigned char>(C) <= 32; }

std::string_view TrimText(std::string_view Text) {
  size_t Start = 0, End = Text.size();
  while (Start < End && IsTrimmed(Text[Start])) Start++;
  while (End > Start && IsTrimmed(Text[End - 1])) End--;
  return Text.substr(Start, End - Start);
}

// Only ASCII letters are folded; other bytes must match exactly.
bool SameTextIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); i++) {
    unsigned char X = static_cast<unsigned char>(A[i]), Y = static_cast<unsigned char>(B[i]);
    if (X >= 'A' && X <= 'Z') X = static_cast<unsigned char>(X + 32);
    if (Y >= 'A' && Y <= 'Z') Y = static_cast<unsigned char>(Y + 32);
    if (X != Y) return false;
  }
  return true;
}

// The whole file, or false when it cannot be read.
bool ReadWholeFile(const std::string& FileName, std::string& Text) {
  // Reads in 16 KB pieces, retrying reads cut short by a signal. Any other error gives up and
  // returns false.
  int Handle = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Handle < 0) return false;
  Text.clear();
  char Buffer[16384];
  for (;;) {
    ssize_t Got = read(Handle, Buffer, sizeof(Buffer));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) {
      close(Handle);
      return false;
    }
    if (Got == 0) break;
    Text.append(Buffer, static_cast<size_t>(Got));
  }
  close(Handle);
  return true;
}

// A write that returns 0 counts as a failure, so a device that accepts nothing cannot loop here
// for ever.
bool WriteAll(int Handle, const std::string& Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    ssize_t Written = write(Handle, Text.data() + Done, Text.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return false;
    Done += static_cast<size_t>(Written);
  }
  return true;
}

// Writes the text to a new file beside FileName and renames it over the old
// one: a full disk or a crash midway leaves the old file as it was.
bool ReplaceFileContents(const std::string& FileName, const std::string& Text) {
  // mkstemp replaces the six X characters with a unique suffix and opens the new file in the same
  // folder, so the rename stays within one file system.
  std::string Temporary = FileName + ".XXXXXX";
  int Handle = mkstemp(Temporary.data());
  if (Handle < 0) return false;
  struct stat Old;
  // The new file keeps the old file's permission bits, or takes 0644 when there is no old file.
  fchmod(Handle, stat(FileName.c_str(), &Old) == 0 ? (Old.st_mode & 07777) : 0644);
  // The data reaches the disk before the rename, so the name never points at a half-written file.
  bool Written = WriteAll(Handle, Text) && fsync(Handle) == 0;
  if (close(Handle) != 0) Written = false;
  if (Written && rename(Temporary.c_str(), FileName.c_str()) == 0) return true;
  unlink(Temporary.c_str());
  return false;
}

// Falls back to standard error when no application is installed.
void ReportPreferencesError(const std::string& Message) {
  if (Application) Application->LogError("Preferences", Message);
  else std::fprintf(stderr, "Preferences: %s\n", Message.c_str());
}

}  // namespace

// A file that does not exist yet is not an error: the preferences start empty. A file that exists
// but cannot be read makes Load throw, and CreatePreferences catches that.
TSDLPreferencesINIFile::TSDLPreferencesINIFile(const std::string& Name) : FileName(Name) {
  struct stat Info;
  if (!FileName.empty() && stat(FileName.c_str(), &Info) == 0) Load();
}

// A destructor may not throw: a failed final save is reported and then dropped.
TSDLPreferencesINIFile::~TSDLPreferencesINIFile() {
  try {
    Save();
  } catch (const std::exception& Error) {
    ReportSaveError(Error.what());
  } catch (...) {
  }
}

void TSDLPreferencesINIFile::Load() {
  if (FileName.empty()) return;
  std::string Text;
  if (!ReadWholeFile(FileName, Text)) throw Exception("Unable to open file \"" + FileName + "\"");
  SetText(Text);
}

// An empty file name (preferences in memory only) saves nothing. A successful save clears the
// remembered error, so the same error is reported again if it comes back.
void TSDLPreferencesINIFile::Save() {
  if (FileName.empty()) return;
  if (!ReplaceFileContents(FileName, GetText())) throw Exception("Unable to create file \"" + FileName + "\"");
  LastReportedError.clear();
}

// Repeats of the last reported message are not logged again, so every write to a full disk reports
// once.
void TSDLPreferencesINIFile::ReportSaveError(const std::string& Message) {
  if (Message == LastReportedError) return;
  LastReportedError = Message;
  ReportPreferencesError(Message);
}

// Line ends are CR, LF or CR LF, and each counts as one break. "a\r\nb\n\nc" gives "a", "b", ""
// and "c"; a final line end adds no empty line.
void TSDLPreferencesINIFile::SetText(std::string_view Text) {
  Lines.clear();
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find_first_of("\r\n", Start);
    if (End == std::string_view::npos) {
      Lines.emplace_back(Text.substr(Start));
      break;
    }
    Lines.emplace_back(Text.substr(Start, End - Start));
    Start = End + (Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n' ? 2 : 1);
  }
}

// Each line, the last included, ends with CR LF.
std::string TSDLPreferencesINIFile::GetText() const {
  std::string Text;
  for (const std::string& Line : Lines) {
    Text += Line;
    Text += "\r\n";
  }
  return Text;
}

bool TSDLPreferencesINIFile::IsSectionLine(std::string_view Line) {
  std::string_view Trimmed = TrimText(Line);
  return !Trimmed.empty() && Trimmed.front() == '[' && Trimmed.back() == ']' && Trimmed.size() >= 2;
}

// The key is the trimmed text before the first '='; a line without '=' has the empty key.
std::string TSDLPreferencesINIFile::GetKeyOfLine(std::string_view Line) {
  size_t Equals = Line.find('=');
  if (Equals == std::string_view::npos) return std::string();
  return std::string(TrimText(Line.substr(0, Equals)));
}

// Returns the trimmed text after the first '=' once Key and an '=' after it are found: "Volume =
// 0.5" with the key "Volume" gives "0.5".
std::string TSDLPreferencesINIFile::GetValueOfLine(std::string_view Line, std::string_view Key) {
  if (Line.empty() || Key.empty()) return std::string();
  size_t KeyAt = Line.find(Key);
  if (KeyAt == std::string_view::npos || Line.find('=', KeyAt + Key.size()) == std::string_view::npos)
    return std::string();
  return std::string(TrimText(Line.substr(Line.find('=') + 1)));
}

// The header is compared with the whole line, untrimmed but ignoring case, so "[Preferences]"
// matches and " [preferences]" does not.
int32_t TSDLPreferencesINIFile::FindSection(const std::string& Section) const {
  const std::string Header = "[" + Section + "]";
  for (size_t i = 0; i < Lines.size(); i++)
    if (SameTextIgnoringCase(Lines[i], Header)) return static_cast<int32_t>(i);
  return -1;
}

// The key must match exactly after trimming, and the search stops at the next section header.
int32_t TSDLPreferencesINIFile::FindKey(const std::string& Section, const std::string& Key) const {
  int32_t Header = FindSection(Section);
  if (Header < 0) return -1;
  for (size_t i = static_cast<size_t>(Header) + 1; i < Lines.size() && !IsSectionLine(Lines[i]); i++)
    if (Lines[i].find('=') != std::string::npos && GetKeyOfLine(Lines[i]) == Key) return static_cast<int32_t>(i);
  return -1;
}

std::string TSDLPreferencesINIFile::ReadString(const std::string& Section, const std::string& Key,
                                               const std::string& Default) const {
  int32_t Index = FindKey(Section, Key);
  if (Index < 0) return Default;
  std::string Value = GetValueOfLine(Lines[static_cast<size_t>(Index)], Key);
  // An empty value reads as the default, as a missing key does.
  return Value.empty() ? Default : Value;
}

// Leading spaces and tabs are skipped, then an optional sign. A prefix of "$", "x" or "0x" means
// hex, "%" binary and "&" octal. Every remaining character must be a digit of that radix, so
// trailing blanks fail. Examples: "%101" is 5, "&17" is 15, "-$1" is -1. A bare prefix or sign
// with no digits fails.
bool TSDLPreferencesINIFile::ParseInteger(std::string_view Text, int64_t& Value) {
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && (Text[i] == ' ' || Text[i] == '\t')) i++;
  bool Negative = false;
  if (i < n && (Text[i] == '+' || Text[i] == '-')) Negative = Text[i++] == '-';
  uint64_t Radix = 10;
  if (i < n && (Text[i] == '$' || Text[i] == 'x' || Text[i] == 'X')) {
    Radix = 16;
    i++;
  } else if (i + 1 < n && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
    Radix = 16;
    i += 2;
  } else if (i < n && Text[i] == '%') {
    Radix = 2;
    i++;
  } else if (i < n && Text[i] == '&') {
    Radix = 8;
    i++;
  }
  if (i >= n) return false;
  uint64_t Magnitude = 0;
  for (; i < n; i++) {
    const char C = Text[i];
    uint64_t Digit = C >= '0' && C <= '9'   ? static_cast<uint64_t>(C - '0')
                     : C >= 'a' && C <= 'f' ? static_cast<uint64_t>(C - 'a' + 10)
                     : C >= 'A' && C <= 'F' ? static_cast<uint64_t>(C - 'A' + 10)
                                            : 99;
    // Stops before the magnitude passes 2^64 - 1.
    if (Digit >= Radix || Magnitude > (UINT64_MAX - Digit) / Radix) return false;
    Magnitude = Magnitude * Radix + Digit;
  }
  // Only decimal text is range-checked: "9223372036854775808" fails, while "-9223372036854775808"
  // gives the smallest int64. Prefixed text wraps instead.
  if (Radix == 10 && Magnitude > (Negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1)) return false;
  // Two's complement: "$FFFFFFFFFFFFFFFF" is -1.
  Value = static_cast<int64_t>(Negative ? uint64_t(0) - Magnitude : Magnitude);
  return true;
}

int64_t TSDLPreferencesINIFile::ReadInt64(const std::string& Section, const std::string& Key, int64_t Default) const {
  std::string Text = ReadString(Section, Key, std::string());
  // "0x1F" becomes "$1F", which reads 31.
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) Text.replace(0, 2, "$");
  int64_t Value;
  return ParseInteger(Text, Value) ? Value : Default;
}

int32_t TSDLPreferencesINIFile::ReadInteger(const std::string& Section, const std::string& Key,
                                            int32_t Default) const {
  std::string Text = ReadString(Section, Key, std::string());
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) Text.replace(0, 2, "$");
  int64_t Value;
  // Out of the 32-bit range the low 32 bits are kept.
  return ParseInteger(Text, Value) ? static_cast<int32_t>(static_cast<uint32_t>(Value)) : Default;
}

bool TSDLPreferencesINIFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
  // Any nonzero integer reads as true. Text that does not parse as an integer, such as "true",
  // gives the default.
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

bool TSDLPreferencesINIFile::ValueExists(const std::string& Section, const std::string& Key) const {
  int32_t Index = FindKey(Section, Key);
  // A key with an empty value counts as absent.
  return Index >= 0 && !GetValueOfLine(Lines[static_cast<size_t>(Index)], Key).empty();
}

void TSDLPreferencesINIFile::WriteString(const std::string& Section, const std::string& Key,
                                         const std::string& Value) {
  // Writes "Key=Value" with no spaces around the '='.
  const std::string Line = Key + "=" + Value;
  int32_t Header = FindSection(Section);
  // A new section goes at the end of the file, after a blank line unless the file is empty. An
  // empty key creates the header alone.
  if (Header < 0) {
    if (!Lines.empty()) Lines.emplace_back();
    Lines.push_back("[" + Section + "]");
    if (!Key.empty()) Lines.push_back(Line);
  } else {
    size_t i = static_cast<size_t>(Header) + 1;
    while (i < Lines.size() && !IsSectionLine(Lines[i]) && GetKeyOfLine(Lines[i]) != Key) i++;
    // An existing key is replaced in place. Otherwise the line is added at the end of the section.
    if (i < Lines.size() && !IsSectionLine(Lines[i])) {
      if (!Key.empty()) Lines[i] = Line;
    } else if (!Key.empty()) {
      // A blank line before the next section stays in front of it.
      size_t At = TrimText(Lines[i - 1]).empty() ? i - 1 : i;
      Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(At), Line);
    }
  }
  // Each write saves the whole file at once. A failure throws from Save, and
  // TSDLPreferences::Write reports it.
  Save();
}

void TSDLPreferencesINIFile::WriteInteger(const std::string& Section, const std::string& Key, int32_t Value) {
  WriteString(Section, Key, std::to_string(Value));
}

void TSDLPreferencesINIFile::WriteInt64(const std::string& Section, const std::string& Key, int64_t Value) {
  WriteString(Section, Key, std::to_string(Value));
}

void TSDLPreferencesINIFile::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}

// DeleteKey and EraseSection change only the lines in memory. The file follows at the next save: a
// write, Flush or the destructor.
void TSDLPreferencesINIFile::DeleteKey(const std::string& Section, const std::string& Key) {
  int32_t Index = FindKey(Section, Key);
  if (Index >= 0) Lines.erase(Lines.begin() + Index);
}

// Removes the header and every line up to the next section. A blank line takes its place unless it
// was the first line, which keeps the neighbouring sections apart.
void TSDLPreferencesINIFile::EraseSection(const std::string& Section) {
  int32_t Header = FindSection(Section);
  if (Header < 0) return;
  size_t End = static_cast<size_t>(Header) + 1;
  while (End < Lines.size() && !IsSectionLine(Lines[End])) End++;
  Lines.erase(Lines.begin() + Header, Lines.begin() + static_cast<std::ptrdiff_t>(End));
  if (Header > 0) Lines.insert(Lines.begin() + Header, std::string());
}

// ---------------------------------------------------------------------------
// Preferences service

namespace {
// The one section that every preference lives in.
const std::string PreferencesSection = "preferences";
}

// The file is "<Folder>/<Name>.ini"; an empty folder gives an empty file name, and the values then
// live only in memory.
TSDLPreferences::TSDLPreferences(const std::string& Folder, const std::string& Name) {
  std::string FileName = Folder.empty() ? std::string() : IncludeTrailingPathDelimiter(Folder) + Name + ".ini";
  IniFile = std::make_unique<TSDLPreferencesINIFile>(FileName);
}

TSDLPreferences::~TSDLPreferences() = default;

// Runs one write; a file that cannot be written is reported, not raised: the
// value stays changed in memory and the next save tries again.
template <class TWrite> void TSDLPreferences::Write(TWrite&& Operation) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  try {
    Operation();
  } catch (const Exception& Error) {
    IniFile->ReportSaveError(Error.what());
  }
}

void TSDLPreferences::SetBoolean(const std::string& Key, bool Value) {
  Write([&] { IniFile->WriteBool(PreferencesSection, Key, Value); });
}

void TSDLPreferences::SetInteger(const std::string& Key, int32_t Value) {
  Write([&] { IniFile->WriteInteger(PreferencesSection, Key, Value); });
}

void TSDLPreferences::SetInt64(const std::string& Key, int64_t Value) {
  Write([&] { IniFile->WriteInt64(PreferencesSection, Key, Value); });
}

void TSDLPreferences::SetFloat(const std::string& Key, double Value) {
  // Stored as text by DoubleToString and read back by StringToDouble in GetFloat.
  Write([&] { IniFile->WriteString(PreferencesSection, Key, DoubleToString(Value)); });
}

void TSDLPreferences::SetString(const std::string& Key, const std::string& Value) {
  Write([&] { IniFile->WriteString(PreferencesSection, Key, Value); });
}

bool TSDLPreferences::GetBoolean(const std::string& Key, bool Default) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return IniFile->ReadBool(PreferencesSection, Key, Default);
}

int32_t TSDLPreferences::GetInteger(const std::string& Key, int32_t Default) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return IniFile->ReadInteger(PreferencesSection, Key, Default);
}

int64_t TSDLPreferences::GetInt64(const std::string& Key, int64_t Default) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return IniFile->ReadInt64(PreferencesSection, Key, Default);
}

double TSDLPreferences::GetFloat(const std::string& Key, double Default) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // A missing key reads the default's own shortest text, which gives it back.
  std::string Text = IniFile->ReadString(PreferencesSection, Key, DoubleToString(Default));
  int32_t OK = 0;
  // Text that StringToDouble cannot read, as reported through OK, gives the default.
  double Value = StringToDouble(Text, stdNearest, &OK);
  return OK != 0 ? Value : Default;
}

std::string TSDLPreferences::GetString(const std::string& Key, const std::string& Default) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return IniFile->ReadString(PreferencesSection, Key, Default);
}

bool TSDLPreferences::Exists(const std::string& Key) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return IniFile->ValueExists(PreferencesSection, Key);
}

// Clears the section in memory only. The file changes at the next save.
void TSDLPreferences::Clear() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  IniFile->EraseSection(PreferencesSection);
}

void TSDLPreferences::Delete(const std::string& Key) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  IniFile->DeleteKey(PreferencesSection, Key);
}

void TSDLPreferences::Flush() {
  // Saves now; a failure is reported through the same path as a failed write, not raised.
  Write([&] { IniFile->Save(); });
}
