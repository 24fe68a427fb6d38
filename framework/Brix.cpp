#include "framework/Brix.h"

#include "framework/BrixStream.h"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

THighResolutionTimer* HighResolutionTimer = nullptr;
TApplication* Application = nullptr;
TGraphics* Graphics = nullptr;
TAudio* Audio = nullptr;
TInput* Input = nullptr;
TAssets* Assets = nullptr;
TFiles* Files = nullptr;
TNetwork* Network = nullptr;

// ---------------------------------------------------------------------------
// Platform clock: the monotonic clock in nanoseconds stands in for the
// performance counter; a millisecond clock is the fallback.

static constexpr int64_t MonotonicFrequency = 1000000000;

static bool ReadMonotonic(int64_t& Value) {
  timespec Now;
  if (clock_gettime(CLOCK_MONOTONIC, &Now) != 0) return false;
  Value = static_cast<int64_t>(Now.tv_sec) * MonotonicFrequency + Now.tv_nsec;
  return true;
}

void BrixSleep(uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec Wait{static_cast<time_t>(Milliseconds / 1000), static_cast<long>(Milliseconds % 1000) * 1000000L};
  while (nanosleep(&Wait, &Wait) != 0) {
  }
}

THighResolutionTimer::THighResolutionTimer(int32_t FrameRate) {
  int64_t Probe;
  Setup(FrameRate, ReadMonotonic(Probe) ? MonotonicFrequency : 0);
}

THighResolutionTimer::THighResolutionTimer(int32_t FrameRate, int64_t CounterFrequency) {
  Setup(FrameRate, CounterFrequency);
}

void THighResolutionTimer::Setup(int32_t FrameRate, int64_t CounterFrequency) {
  Shift = 0;
  if (CounterFrequency > 0) {
    // Halved until it fits in 29 bits, so tick products stay small.
    Frequency = CounterFrequency;
    while (Frequency > 0x1FFFFFFF) {
      Frequency /= 2;
      Shift++;
    }
  } else {
    Frequency = 1000;
  }
  MillisecondClock = CounterFrequency <= 0;
  const int64_t F = Frequency;
  const int64_t R = FrameRate < 0 ? -static_cast<int64_t>(FrameRate) : FrameRate;
  FrameTicks = R != 0 ? (F + (R + 1) / 2) / R : 0;
  MillisecondTicks = (F + 500) / 1000;
  TwoMillisecondTicks = (F + 250) / 500;
  FourMillisecondTicks = (F + 125) / 250;
  QuarterSecondTicks = (F + 2) / 4;
  HourTicks = F * 3600;
}

int64_t THighResolutionTimer::GetTime() const {
  int64_t Value;
  if (!ReadMonotonic(Value)) return 0;
  // The millisecond fallback wraps like a 32-bit millisecond counter.
  if (MillisecondClock) return static_cast<int64_t>(static_cast<uint32_t>(Value / 1000000));
  return static_cast<int64_t>(static_cast<uint64_t>(Value) >> Shift);
}

void THighResolutionTimer::Sleep(int64_t Ticks) const {
  if (Ticks <= 0) return;
  const int64_t Target = GetTime() + Ticks;
  while (GetTime() + TwoMillisecondTicks < Target) BrixSleep(1);
  while (GetTime() + MillisecondTicks < Target) BrixSleep(0);
  while (GetTime() < Target) {
  }
}

double THighResolutionTimer::ToSeconds(int64_t Ticks) const {
  return Frequency != 0 ? static_cast<double>(Ticks) / static_cast<double>(Frequency) : 0.0;
}

int64_t THighResolutionTimer::ToNanoseconds(int64_t Ticks) const {
  if (Frequency == 1000000000) return Ticks;
  if (Frequency <= 0) return 0;
  // Whole seconds and the remainder apart, so Ticks * 1e9 never overflows;
  // the remainder product is below Frequency * 1e9 < 2^59. Rounds half up like
  // (Ticks * 1e9 + (F + 1) / 2) / F with floor division.
  int64_t Seconds = Ticks / Frequency;
  int64_t Rest = Ticks % Frequency;
  if (Rest < 0) {
    Rest += Frequency;
    Seconds--;
  }
  int64_t Fraction = (Rest * 1000000000 + (Frequency + 1) / 2);
  int64_t FractionNs = Fraction / Frequency;
  return Seconds * 1000000000 + FractionNs;
}

// ---------------------------------------------------------------------------
// Graphics resources

TGraphicsResource::TGraphicsResource() {
  std::lock_guard<std::recursive_mutex> Guard(Graphics->Lock);
  if (Graphics->Last) {
    Graphics->Last->Next = this;
    Previous = Graphics->Last;
  } else {
    Graphics->First = this;
  }
  Next = nullptr;
  Graphics->Last = this;
  SkipServiceUpload = Graphics->Unloaded;
}

TGraphicsResource::~TGraphicsResource() {
  std::lock_guard<std::recursive_mutex> Guard(Graphics->Lock);
  if (Previous) Previous->Next = Next;
  else if (Graphics->First == this) Graphics->First = Next;
  if (Next) Next->Previous = Previous;
  else if (Graphics->Last == this) Graphics->Last = Previous;
}

TGraphics::~TGraphics() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Freeing one resource may free others (an owner frees what it holds), so
  // always start again from the head instead of keeping a Next pointer.
  while (First) delete First;
}

void TGraphics::UploadAll() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  for (TGraphicsResource* Resource = First; Resource; Resource = Resource->Next) {
    if (!Resource->SkipServiceUpload) Resource->Upload();
    Resource->SkipServiceUpload = false;
  }
  Unloaded = false;
}

void TGraphics::UnloadAll() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Every state is taken before anything unloads: an owner unloads what it
  // holds, and a held resource that was on the GPU must still come back.
  for (TGraphicsResource* Resource = First; Resource; Resource = Resource->Next)
    Resource->SkipServiceUpload = !Resource->IsUploaded();
  for (TGraphicsResource* Resource = First; Resource; Resource = Resource->Next) Resource->Unload();
  Unloaded = true;
}

// ---------------------------------------------------------------------------
// Assets

std::unique_ptr<TStream> TAssets::GetAssetStream(const std::string&) { return nullptr; }

// ---------------------------------------------------------------------------
// Application

TApplication::TApplication(std::unique_ptr<TGame> Game_) : Game(std::move(Game_)) {}

TApplication::~TApplication() = default;

namespace {
// The message on one line: a GL info log, say, comes as several lines with
// a line break after the last; inner breaks become "; ", the last goes.
std::string OneLine(const std::string& Message) {
  std::string Line;
  size_t Start = 0;
  while (Start < Message.size()) {
    const size_t Break = Message.find_first_of("\r\n", Start);
    const size_t End = Break == std::string::npos ? Message.size() : Break;
    if (End > Start) {
      if (!Line.empty()) Line += "; ";
      Line.append(Message, Start, End - Start);
    }
    Start = Break == std::string::npos ? Message.size() : Break + 1;
  }
  return Line;
}
}  // namespace

void TApplication::Fail(const std::string& Message) {
  if (Failed.exchange(-1) == 0) LogError("Main", OneLine(Message));
  Exit();
}

TGraphics* TApplication::GetGraphics() { return Graphics; }
TAudio* TApplication::GetAudio() { return Audio; }
TInput* TApplication::GetInput() { return Input; }
TAssets* TApplication::GetAssets() { return Assets; }
TFiles* TApplication::GetFiles() { return Files; }
TNetwork* TApplication::GetNetwork() { return Network; }

// ---------------------------------------------------------------------------
// Input service base

namespace {
struct TKeyNameEntry {
  int32_t Code;
  const char* Name;
};
// In code order; a later entry of the same code replaces the earlier one.
constexpr TKeyNameEntry KeyNameEntries[] = {
#define BRIX_KEY(Name, Code) {Code, #Name},
#include "framework/BrixKeyCodes.inc"
#undef BRIX_KEY
};
}  // namespace

TInput::TInput() {
  for (std::string& Name : KeyNames) Name.clear();
  for (const TKeyNameEntry& Entry : KeyNameEntries) KeyNames[static_cast<size_t>(Entry.Code - KeyCodeMin)] = Entry.Name;
}

std::string TInput::GetKeyName(int32_t Key) {
  if (Key < KeyCodeMin || Key > KeyCodeMax) return std::string();
  return KeyNames[static_cast<size_t>(Key - KeyCodeMin)];
}

// ---------------------------------------------------------------------------
// Screens

TScreen::~TScreen() {
  // The game forgets a screen that dies while current or pending.
  if (Application && Application->Game) {
    TGame* Game = Application->Game.get();
    if (Game->Screen == this) Game->Screen = nullptr;
    if (Game->NextScreen == this) Game->NextScreen = nullptr;
  }
}

void TScreen::Hide() {
  if (AutoFree) delete this;
}

// ---------------------------------------------------------------------------
// Game

TGame::~TGame() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  TScreen* Current = Screen;
  Screen = nullptr;
  delete Current;
}

void TGame::Unload() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  SetScreen(nullptr);
  SetNextScreen(nullptr);
}

void TGame::Update(double DeltaTime) {
  if (Screen) Screen->Update(DeltaTime);
}

void TGame::UpdateAudio() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (Screen) Screen->UpdateAudio();
}

bool TGame::ProcessNextScreen() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (NextScreen) {
    TScreen* Taken = NextScreen;
    NextScreen = nullptr;
    if (Taken != Screen) {
      SetScreen(Taken);
      return true;
    }
  }
  return false;
}

void TGame::Draw(double DeltaTime) {
  if (Screen) Screen->Draw(DeltaTime);
}

void TGame::Resize(int32_t NewWidth, int32_t NewHeight) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (Screen) {
    Width = NewWidth;
    Height = NewHeight;
    Screen->Resize(NewWidth, NewHeight);
  }
}

void TGame::Pause() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (Screen) Screen->Pause();
}

void TGame::Resume() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (Screen) Screen->Resume();
}

void TGame::SetScreen(TScreen* NewScreen) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (Screen) {
    TScreen* Old = Screen;
    Old->Hide();  // an auto-free screen is gone after this
    Screen = nullptr;
  }
  Screen = NewScreen;
  if (NewScreen) {
    NewScreen->Show();
    NewScreen->Resize(Graphics ? Graphics->GetWidth() : 0, Graphics ? Graphics->GetHeight() : 0);
  }
}

TScreen* TGame::GetScreen() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return Screen;
}

void TGame::SetNextScreen(TScreen* NewScreen) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  NextScreen = NewScreen;
}

TScreen* TGame::GetNextScreen() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return NextScreen;
}

void TGame::AudioHook() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  UpdateAudio();
}

// ---------------------------------------------------------------------------
// Module start-up and shutdown

void BrixStartup() {
  if (HighResolutionTimer) return;
  // The main thread is not pinned to one processor: on Linux every thread it
  // creates afterwards (mixer, loading worker, the GL driver's own) would
  // inherit the pin. A higher priority is asked for and a refusal ignored.
  errno = 0;
  int Nice = getpriority(PRIO_PROCESS, 0);
  if (errno == 0) setpriority(PRIO_PROCESS, 0, Nice - 1);
  HighResolutionTimer = new THighResolutionTimer(60);
  Application = nullptr;
  Graphics = nullptr;
  Audio = nullptr;
  Input = nullptr;
  Assets = nullptr;
  Files = nullptr;
  Network = nullptr;
}

void BrixShutdown() {
  // The application's destructor normally has freed the services already;
  // an application still alive here takes its services with it.
  delete Application;
  Application = nullptr;
  delete HighResolutionTimer;
  HighResolutionTimer = nullptr;
}
