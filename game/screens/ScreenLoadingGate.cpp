/*
 * Carries out screen changes through a gate screen. ScreenChangeTo makes a gate holding the
 * target's create procedure. Show starts a worker that runs the procedure into a shared job
 * record. Update then polls the job's Done flag, and when it first sees -1 it hands the built
 * screen to the activate procedure or ends the program with the error. The job is shared, so a
 * worker still running after its gate is freed keeps the record alive.
 */
#include "game/screens/ScreenLoadingGate.h"

#include <cmath>
#include <exception>

#include "audio/BrixAudioMusic.h"
#include "framework/OpenGLBinding.h"
#include "game/GameMain.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixSpriteBatch.h"

void ScreenActivate(TScreen* Screen) {
  if (GameMainInstance) GameMainInstance->SetNextScreen(Screen);
}

void ScreenChangeTo(TScreenCreateProc Target, bool StopMusic) {
  if (!GameMainInstance) return;
  // The gate becomes the next screen at once; Target runs later, on the gate's worker.
  GameMainInstance->SetNextScreen(new TScreenLoadingGate(std::move(Target), ScreenActivate, StopMusic));
}

// ---------------------------------------------------------------------------
// The job and its thread

TScreenLoadingGateJob::~TScreenLoadingGateJob() { delete Built; }

void TScreenLoadingGateJob::Run() {
  try {
    if (CreateProc) Built = CreateProc();
    // An empty procedure, or one that returns null, still ends with Done at -1 and an error text.
    if (!Built && Error.empty()) Error = "no screen was built";
  } catch (const std::exception& Failure) {
    // On failure Built is reset, so the main thread sees a failed build and never a partial
    // screen.
    Built = nullptr;
    Error = Failure.what();
  } catch (...) {
    Built = nullptr;
    Error = "unknown failure";
  }
  // Publishes Built and Error to the main thread.
  Done.exchange(-1);
}

TScreenLoadingGateThread::TScreenLoadingGateThread(std::shared_ptr<TScreenLoadingGateJob> NewJob)
    : TThread(StackSize), Job(std::move(NewJob)) {}

// Waiting here means the thread object is never destroyed while Execute is running.
TScreenLoadingGateThread::~TScreenLoadingGateThread() { WaitFor(); }

void TScreenLoadingGateThread::Execute() {
  if (Job) Job->Run();
}

// ---------------------------------------------------------------------------
// The gate

TScreenLoadingGate::TScreenLoadingGate(TScreenCreateProc CreateProc, TScreenActivateProc NewActivateProc,
                                       bool NewStopMusic)
    : PageBatch(std::make_unique<TSpriteBatch>(1280, 720)),
      ActivateProc(std::move(NewActivateProc)),
      StopMusic(NewStopMusic),
      Job(std::make_shared<TScreenLoadingGateJob>()) {
  Job->CreateProc = std::move(CreateProc);
  // The thread holds its own reference to the job, so the worker can outlive the gate safely.
  Thread = std::make_unique<TScreenLoadingGateThread>(Job);
}

TScreenLoadingGate::~TScreenLoadingGate() { ReleaseThread(); }

void TScreenLoadingGate::ReleaseThread() {
  if (!Thread) return;
  // A nonzero Done is set only at the end of Run, so this wait returns almost at once.
  if (Job->Done.load() != 0) {
    Thread->WaitFor();
    Thread.reset();
    return;
  }
  // Still building: the program is ending. Joining here, under the game's
  // lock, could wait on a worker that waits for the mixer lock, whose holder
  // waits for the game's lock; the game object joins it later instead.
  std::shared_ptr<TScreenLoadingGateThread> Running(Thread.release());
  // A shared_ptr is used so the copyable lambda can keep the thread object alive until the game
  // object runs it.
  if (GameMainInstance)
    GameMainInstance->DeferFree([Running] { Running->WaitFor(); });
  else
    Running->WaitFor();
}

void TScreenLoadingGate::Show() {
  TScreenBorderBase::Show();
  PageBatch->Upload();
  Time = 0.0;
  // FirstFrame stops the first frame's delta, which may span the whole build, from jumping the
  // circle.
  FirstFrame = true;
  // When Start fails, Run executes here on the main thread; Done is then -1 and the hand-over
  // happens at the first Update.
  if (Thread && !Thread->Start()) {
    // No thread could be made: build here, the circle stands still meanwhile.
    Job->Run();
  }
}

void TScreenLoadingGate::Hide() {
  // The thread is released before the base Hide, which frees this gate.
  ReleaseThread();
  PageBatch->Unload();
  TScreenBorderBase::Hide();  // frees this screen
}

void TScreenLoadingGate::Update(double DeltaTime) {
  TScreenBorderBase::Update(DeltaTime);
  if (GameMainInstance) GameMainInstance->UpdateInputMode(DeltaTime);
  if (Input) Input->SetCursorCatched(true);
  if (FirstFrame)
    FirstFrame = false;
  else
    Time += DeltaTime;
  int32_t Expected = -1;
  // Only the swap from -1 to -2 succeeds, and only once. At 0 nothing happens, and after -2 the
  // swap never succeeds again.
  if (Job->Done.compare_exchange_strong(Expected, -2)) HandOver();
}

void TScreenLoadingGate::HandOver() {
  TScreen* Built = Job->Built;
  // Clearing the job's pointer stops the job's destructor from freeing the screen that has been
  // handed over.
  Job->Built = nullptr;
  if (Built) {
    // Without an activate procedure, the built screen is freed here.
    if (ActivateProc)
      ActivateProc(Built);
    else
      delete Built;
    return;
  }
  // The gate stays current (doors closed) until the loop ends.
  if (Application) Application->Fail(Job->Error);
}

void TScreenLoadingGate::UpdateAudio() {
  // This runs on the mixing thread every pass, so the music stays stopped for as long as the gate
  // is showing.
  if (StopMusic && GameMainInstance) {
    if (GameMainInstance->MenuMusic && GameMainInstance->MenuMusic->IsPlaying()) GameMainInstance->MenuMusic->Stop();
    if (GameMainInstance->RaceMusic && GameMainInstance->RaceMusic->IsPlaying()) GameMainInstance->RaceMusic->Stop();
  }
  TScreenBorderBase::UpdateAudio();
}

void TScreenLoadingGate::Draw(double DeltaTime) {
  TScreenBorderBase::Draw(DeltaTime);
  // The base Draw has left the whole-window viewport for the bars; the doors and the circle are
  // drawn in the 16:9 area.
  SetPageViewport();
  const TSprite* Doors = GameMainInstance ? GameMainInstance->OpenCloseBothSprite : nullptr;
  const TSprite* Circle = GameMainInstance ? GameMainInstance->LoadingCircleSprite : nullptr;
  const float W = float(PageBatch->Width), H = float(PageBatch->Height);
  PageBatch->BeginDraw();
  // The doors are drawn without blending, and blending is then turned on for the circle.
  PageBatch->SetBlending(false, false);
  if (Doors) PageBatch->DrawSprite(Doors, 0, 0);
  PageBatch->SetBlending(true, false);
  if (Circle) {
    // The circle makes one turn per unit of Time. At Time 2.25, Turn is 0.25 and the angle is
    // -pi/2.
    const double Turn = Time - std::floor(Time);
    // The circle is squeezed into a 48 x 48 square set 16 units in from the lower right corner,
    // and it turns about that square's centre (24, 24).
    PageBatch->DrawSpriteRotated(Circle, SpriteBatchRect(0, 0, float(Circle->Width), float(Circle->Height)),
                                 SpriteBatchRect(W - 64, H - 64, W - 16, H - 16), TVector2{24, 24},
                                 float(-2.0 * 3.14159265358979323846 * Turn),
                                 TSpriteBatchColor{252.0f / 255.0f, 133.0f / 255.0f, 0.0f, 1.0f});
  }
  PageBatch->EndDraw();
}
