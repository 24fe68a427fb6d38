#include "game/screens/ScreenRaceStart.h"

#include <atomic>
#include <memory>
#include <string>

#include "framework/BrixRingBuffer.h"
#include "framework/BrixThread.h"
#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "game/screens/ScreenGame.h"

namespace {

class TScreenRaceStart;

class TRaceBuilder : public TThread {
public:
  static constexpr size_t StackSize = 4u << 20;
  TRaceBuilder() : TThread(StackSize) {}
  ~TRaceBuilder() override { WaitFor(); }

  // Written by the worker before it raises Done.
  TScreenGame* Built = nullptr;
  std::string Error;
  // 0 building, -1 finished (built or failed).
  std::atomic<int32_t> Done{0};

protected:
  void Execute() override {
    try {
      Built = new TScreenGame();
    } catch (const std::exception& Failure) {
      Error = Failure.what();
    }
    AtomicExchange(Done, -1);
  }
};

class TScreenRaceStart : public TScreen {
public:
  TScreenRaceStart() : TScreen(true) {}
  ~TScreenRaceStart() override {
    if (Builder) {
      Builder->WaitFor();
      // Built but never handed over (the program ended meanwhile).
      delete Builder->Built;
    }
  }

  // The worker starts at the first update, not in Show: as the first screen
  // this one is shown inside the game's load, and the main loop then walks
  // every graphics resource (UploadAll) before its first pass. A race being
  // built meanwhile has resources registered but not yet constructed (the
  // renderer without its frame buffers, say), and the walk would upload them
  // half-built on the main thread.
  void Update(double) override {
    if (!Builder) {
      Builder = std::make_unique<TRaceBuilder>();
      if (!Builder->Start()) Fail("Unable to start the loading thread");
      return;
    }
    if (!AtomicFlagIsSet(Builder->Done) || HandedOver) return;
    HandedOver = true;
    Builder->WaitFor();
    if (TScreenGame* Screen = Builder->Built) {
      Builder->Built = nullptr;
      if (Application && Application->Game) Application->Game->SetNextScreen(Screen);
      else delete Screen;
    } else {
      Fail(Builder->Error);
    }
  }

  void Draw(double) override {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

private:
  void Fail(const std::string& Reason) {
    if (Application) Application->Fail("The race cannot start: " + Reason);
  }

  std::unique_ptr<TRaceBuilder> Builder;
  bool HandedOver = false;
};

}  // namespace

TScreen* CreateScreenRaceStart() { return new TScreenRaceStart(); }
