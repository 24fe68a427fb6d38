#pragma once
// The loading gate: the screen between any two screens after the start
// splash. Its worker thread (4 MiB stack) builds the next screen, which reads
// its files but makes no GL call, while the gate draws the closed doors and a
// spinning loading circle; once the worker is done the gate hands the new
// screen to the game, and the new screen uploads its GPU data in its own Show.
//
// Screen hand-overs. A change of screen names the target by its create
// procedure (run on the worker; it returns the new screen or raises). The
// built screen belongs to the gate until the activate procedure hands it to
// the game, so a gate never hands over a screen it did not build in its own
// transition. A screen fails to build only when a file it cannot do without
// is missing or cannot be decoded (its message names the file), so a failed
// build ends the program through TApplication::Fail: one "Main: " line and a
// non-zero exit code, never a page that silently leads back.
//
// Threads: the main thread creates, shows, updates, draws and hides the
// gate; the worker runs the create procedure; the mixing thread runs
// UpdateAudio under the game's lock. They share the job record, whose Done
// flag changes only by interlocked operations: 0 building, -1 built (set by
// the worker, also when the procedure fails), -2 handed over (main thread).
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "framework/BrixThread.h"
#include "game/screens/ScreenBorderBase.h"

class TSpriteBatch;

// Builds a screen (worker thread; no GL calls). Raises when it cannot.
using TScreenCreateProc = std::function<TScreen*()>;
// Hands a built screen to the game (main thread).
using TScreenActivateProc = std::function<void(TScreen*)>;

// The activate procedure of every change of screen: TGame::SetNextScreen of
// the game object.
void ScreenActivate(TScreen* Screen);

// Starts a change of screen: a new gate for Target handed at once to
// TGame::SetNextScreen.
void ScreenChangeTo(TScreenCreateProc Target, bool StopMusic);

// What the worker and the main thread share; it outlives the gate when the
// gate is freed while its worker still runs (the program is ending).
struct TScreenLoadingGateJob {
  TScreenCreateProc CreateProc;
  std::atomic<int32_t> Done{0};
  // Written by the worker before Done becomes -1; read after.
  TScreen* Built = nullptr;
  std::string Error;
  // Frees a screen built but never handed over.
  ~TScreenLoadingGateJob();
  void Run();
};

class TScreenLoadingGateThread : public TThread {
public:
  static constexpr size_t StackSize = 4194304;
  explicit TScreenLoadingGateThread(std::shared_ptr<TScreenLoadingGateJob> Job);
  ~TScreenLoadingGateThread() override;

protected:
  void Execute() override;

private:
  std::shared_ptr<TScreenLoadingGateJob> Job;
};

class TScreenLoadingGate : public TScreenBorderBase {
public:
  TScreenLoadingGate(TScreenCreateProc CreateProc, TScreenActivateProc ActivateProc, bool StopMusic);
  ~TScreenLoadingGate() override;

  // Uploads the batch, resets the clock and starts the worker.
  void Show() override;
  // Waits for the worker when it has finished building (at once, then);
  // a worker still building is left to end on its own and freed later
  // outside the game's lock.
  void Hide() override;
  // Turns the circle and hands the built screen over, once.
  void Update(double DeltaTime) override;
  // With StopMusic, stops the menu and race music.
  void UpdateAudio() override;
  void Draw(double DeltaTime) override;

  std::unique_ptr<TSpriteBatch> PageBatch;
  double Time = 0.0;
  bool FirstFrame = true;
  std::unique_ptr<TScreenLoadingGateThread> Thread;
  TScreenActivateProc ActivateProc;
  bool StopMusic = false;
  std::shared_ptr<TScreenLoadingGateJob> Job;

private:
  void HandOver();
  void ReleaseThread();
};
