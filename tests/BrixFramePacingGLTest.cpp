// The main loop's pace in a running application under this test's own Xvfb
// with Mesa's software renderer, whose buffer swap never waits for a display:
// whether the driver refuses vertical sync or accepts it and ignores it, and
// when vertical sync is switched off while the program runs, the loop draws
// at about the display's refresh rate instead of as fast as it can.
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/OpenGLBinding.h"
#include "tests/ApplicationTestFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

const char* const WindowTitle = "FramePacingTest";

// Counts the frames it draws; each is a clear of the small window.
class TCountingGame : public TGame {
public:
  void Draw(double) override {
    glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    Frames++;
  }
  std::atomic<int32_t> Frames{0};
};

std::string XDoTool(const std::string& Arguments) {
  return XCommandOutput("timeout 10 xdotool " + Arguments + " 2>&1");
}

// Waits (with a deadline) until the game has drawn Count more frames.
bool WaitFrames(const TCountingGame& Game, int32_t Count, double Seconds) {
  const int32_t Target = Game.Frames + Count;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (Game.Frames < Target) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct TPaceCase {
  const char* Name;
  bool VSync;               // the configuration's vertical sync
  int32_t FocusedFrameRate; // the configured rate (0: no limit of its own)
  // Run once on the main thread after the window has focus: changes the
  // swap interval in force as the case describes.
  void (*Change)();
};

void PrintTo(const TPaceCase& Case, std::ostream* Out) { *Out << Case.Name; }

TSDLApplication& App() { return *static_cast<TSDLApplication*>(Application); }

const TPaceCase PaceCases[] = {
    // Whatever the driver answered at start-up: a refusal, or an acceptance
    // that the frame rate then shows to be ignored.
    {"vsync_as_the_driver_answers", true, 0, [] {}},
    // The driver accepts swap interval 1, yet its swap does not wait.
    {"vsync_accepted_but_ignored", true, 0, [] { App().SwapPacing.SetInterval(true, 0); }},
    // The driver refuses swap interval 1.
    {"vsync_refused", true, 0, [] { App().SwapPacing.SetInterval(true, -1); }},
    // The options switch vertical sync off while the configuration still
    // says on: the configured 60 passes a second hold.
    {"vsync_switched_off_at_run_time", true, 60, [] { Graphics->SetSwapInterval(false); }},
};

class FramePacing : public TApplicationTestFixture<::testing::TestWithParam<TPaceCase>> {};

}  // namespace

TEST_P(FramePacing, DrawnFramesStayNearTheRefreshRate) {
  const TPaceCase& Case = GetParam();
  TSDLApplicationConfiguration Configuration;
  Configuration.Title = WindowTitle;
  Configuration.ApplicationName = "FramePacingTest";
  Configuration.Width = 320;
  Configuration.Height = 180;
  Configuration.Fullscreen = false;
  Configuration.VSync = Case.VSync;
  Configuration.FocusedFrameRate = Case.FocusedFrameRate;
  auto GameObject = std::make_unique<TCountingGame>();
  TCountingGame& Game = *GameObject;
  auto Application_ = std::make_unique<TSDLApplication>(std::move(GameObject), &Configuration);

  std::string Log;
  double FramesPerSecond = -1.0;
  std::atomic<bool> Finished{false};
  std::thread Driver([&] {
    if (!WaitFrames(Game, 1, 20)) Log += "no frame before focusing\n";
    std::string Window = XDoTool(std::string("search --sync --name '^") + WindowTitle + "$'");
    Window = Window.substr(0, Window.find('\n'));
    Log += "window " + Window + ": " + XDoTool("windowfocus --sync " + Window);
    if (!WaitFrames(Game, 5, 20)) Log += "no frames with focus\n";
    Application->PostRunnable(Case.Change);
    // Where vertical sync is asked for, the loop holds the pace itself once
    // the driver's answer, or a second of swaps that did not wait, shows
    // that the swap does not pace it; a loaded machine can take longer than
    // that second to show it, so the loop's own state is waited for (read on
    // its thread; a minute only guards against a hang). Then half a second
    // to settle, and two seconds measured.
    if (Case.VSync && Case.FocusedFrameRate == 0) {
      const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      bool Holds = false;
      while (!Holds && std::chrono::steady_clock::now() < Deadline) {
        auto Answer = std::make_shared<std::atomic<int32_t>>(-1);
        Application->PostRunnable([Answer] { *Answer = App().SwapPacing.Fallback() ? 1 : 0; });
        while (*Answer < 0 && std::chrono::steady_clock::now() < Deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Holds = *Answer == 1;
        if (!Holds) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!Holds) Log += "the loop never took over the pace\n";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto Start = std::chrono::steady_clock::now();
    const int32_t StartFrames = Game.Frames;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int32_t Frames = Game.Frames - StartFrames;
    FramesPerSecond = Frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    Application->PostRunnable([] { Application->Exit(); });
  });
  // Whatever happens to the driver thread, the loop ends.
  std::thread Watchdog([&] {
    for (int i = 0; i < 1800 && !Finished; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Finished) {
      ReportThreads("the frame-pacing test still runs after 180 s");
      Application->PostRunnable([] { Application->Exit(); });
    }
  });
  Application_->Run();
  Finished = true;
  Driver.join();
  Watchdog.join();
  const int32_t RefreshRate = Application_->RefreshRate;
  const TSDLSwapPacing Pacing = Application_->SwapPacing;
  Application_.reset();

  // An unlimited loop draws this small window hundreds of times a second;
  // held at the refresh rate it draws about that many, fewer on a busy machine.
  RecordProperty("FramesPerSecond", std::to_string(FramesPerSecond));
  RecordProperty("SwapIntervalAccepted", Pacing.Accepted ? "yes" : "no");
  RecordProperty("RefreshRate", std::to_string(RefreshRate));
  EXPECT_GT(FramesPerSecond, 0.1 * RefreshRate) << Log;
  EXPECT_LT(FramesPerSecond, 1.25 * RefreshRate) << Log << "refresh rate " << RefreshRate << ", swap interval "
                                                 << (Pacing.Accepted ? "accepted" : "refused");
}

INSTANTIATE_TEST_SUITE_P(Cases, FramePacing, ::testing::ValuesIn(PaceCases),
                         [](const ::testing::TestParamInfo<TPaceCase>& Info) { return std::string(Info.param.Name); });
