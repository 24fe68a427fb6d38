// A request to end the program that arrives while the window switches to a
// full-screen mode, under this test's own Xvfb: the switch drains the events
// the change itself causes, and the quit must survive that, or a program
// asked to end during its start would run on for ever.
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/OpenGLBinding.h"
#include "tests/ApplicationTestFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

// Draws a plain frame; the test asks for the full-screen mode from the
// loop, as a start-up splash does when it shows.
class TModeRequestingGame : public TGame {
public:
  void Draw(double) override {
    glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void RequestFullScreen() {
    TGraphicsDisplayMode Mode;
    Mode.Width = 640;
    Mode.Height = 360;
    Mode.BitsPerPixel = 32;
    Mode.RefreshRate = 60;
    Graphics->RequestDisplayMode(Mode);
    Requested = true;
    Armed = true;
  }
  std::atomic<bool> Requested{false};
  std::atomic<bool> Armed{false};
};

// The mode switch pauses every listener before it touches the window: this
// one ends the program from there, as a desktop's SIGTERM or the window's
// close button would at that moment.
class TQuitDuringSwitch : public TLifecycleListener {
public:
  explicit TQuitDuringSwitch(TModeRequestingGame& Game_) : Game(Game_) {}
  void Pause() override {
    if (!Game.Armed.exchange(false)) return;
    Quit();
    QuitSent = true;
  }
  void (*Quit)() = nullptr;
  std::atomic<bool> QuitSent{false};

private:
  TModeRequestingGame& Game;
};

struct TQuitCase {
  const char* Name;
  void (*Quit)();
};

void PrintTo(const TQuitCase& Case, std::ostream* Out) { *Out << Case.Name; }

const TQuitCase QuitCases[] = {
    // SDL turns the signal into a quit event the next time events are polled.
    {"sigterm", [] { std::raise(SIGTERM); }},
    // The window's close button, or any other source of a quit event.
    {"quit_event",
     [] {
       SDL_Event Event{};
       Event.type = SDL_QUIT;
       SDL_PushEvent(&Event);
     }},
};

class QuitDuringModeSwitch : public TApplicationTestFixture<::testing::TestWithParam<TQuitCase>> {};

}  // namespace

TEST_P(QuitDuringModeSwitch, EndsTheLoop) {
  TSDLApplicationConfiguration Configuration;
  Configuration.Title = "ModeSwitchTest";
  Configuration.ApplicationName = "ModeSwitchTest";
  Configuration.Width = 320;
  Configuration.Height = 180;
  Configuration.Fullscreen = false;
  auto GameObject = std::make_unique<TModeRequestingGame>();
  TModeRequestingGame& Game = *GameObject;
  auto Application_ = std::make_unique<TSDLApplication>(std::move(GameObject), &Configuration);

  // SDL catches SIGTERM once its video part runs; without that the raise
  // below would end this test program instead.
  struct sigaction Current {};
  ASSERT_EQ(0, sigaction(SIGTERM, nullptr, &Current));
  ASSERT_NE(reinterpret_cast<void*>(SIG_DFL), reinterpret_cast<void*>(Current.sa_handler));

  TQuitDuringSwitch Listener(Game);
  Listener.Quit = GetParam().Quit;
  Application_->AddLifecycleListener(&Listener);

  Application_->PostRunnable([&Game] { Game.RequestFullScreen(); });

  // A lost quit leaves the loop running: the watchdog ends it and says so.
  std::atomic<bool> Finished{false}, WatchdogEnded{false};
  std::thread Watchdog([&] {
    for (int i = 0; i < 200 && !Finished; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Finished) {
      WatchdogEnded = true;
      ReportThreads("the loop still runs 20 s after the quit");
      Application->Exit();
    }
  });
  const auto Start = std::chrono::steady_clock::now();
  Application_->Run();
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  Finished = true;
  Watchdog.join();
  Application_->RemoveLifecycleListener(&Listener);
  // The application owns the game and frees it with itself.
  const bool Requested = Game.Requested;
  Application_.reset();

  EXPECT_TRUE(Requested);
  EXPECT_TRUE(Listener.QuitSent) << "no mode switch paused the listeners";
  EXPECT_FALSE(WatchdogEnded) << "the quit was lost; the loop ran " << Seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitDuringModeSwitch, ::testing::ValuesIn(QuitCases),
                         [](const ::testing::TestParamInfo<TQuitCase>& Info) { return std::string(Info.param.Name); });
