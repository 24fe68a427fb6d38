// The main loop's display-mode switch under this test's own Xvfb. A request
// to end the program that arrives while the window switches to a full-screen
// mode: the switch drains the events the change itself causes, and the quit
// must survive that, or a program asked to end during its start would run on
// for ever. A mode asked for under the game's lock from another thread while
// the loop carries one out: the loop must not hold the request's lock then.
#include "audio/BrixAudio.h"
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/OpenGLBinding.h"
#include "tests/ApplicationTestFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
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

// The tests' start-up record: a small window.
TSDLApplicationConfiguration SmallWindow() {
  TSDLApplicationConfiguration Configuration;
  Configuration.Title = "ModeSwitchTest";
  Configuration.ApplicationName = "ModeSwitchTest";
  Configuration.Width = 320;
  Configuration.Height = 180;
  Configuration.Fullscreen = false;
  return Configuration;
}

class QuitDuringModeSwitch : public TApplicationTestFixture<::testing::TestWithParam<TQuitCase>> {};

}  // namespace

TEST_P(QuitDuringModeSwitch, EndsTheLoop) {
  const TSDLApplicationConfiguration Configuration = SmallWindow();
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

// ---------------------------------------------------------------------------
// A mode asked for under the game's lock while the loop carries one out

namespace {

// A one-way signal between two threads.
class TSignal {
public:
  void Set() {
    {
      std::lock_guard<std::mutex> Guard(Mutex);
      On = true;
    }
    Changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> Guard(Mutex);
    Changed.wait(Guard, [this] { return On; });
  }

private:
  std::mutex Mutex;
  std::condition_variable Changed;
  bool On = false;
};

constexpr int32_t AskedWidth = 400, AskedHeight = 240;

// A screen's audio step runs on the mixing thread under the game's lock.
// Once armed, this screen asks for a window mode from there, as any screen
// may from the steps that run under that lock.
class TModeAskingScreen : public TScreen {
public:
  TModeAskingScreen() : TScreen(true) {}
  void UpdateAudio() override {
    if (!Armed.exchange(false)) return;
    HoldsGameLock.Set();
    Graphics->RequestWindowMode(AskedWidth, AskedHeight, false);
    Asked = true;
  }
  std::atomic<bool> Armed{false}, Asked{false};
  TSignal HoldsGameLock;
};

// Ends the loop once the screen's mode has been carried out.
class TModeAskingGame : public TGame {
public:
  void Load() override {
    Asking = new TModeAskingScreen();
    SetScreen(Asking);
  }
  // The screen frees itself as it is hidden.
  void Unload() override {
    TGame::Unload();
    Asking = nullptr;
  }
  void Draw(double) override {
    glClearColor(0.3f, 0.2f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void Resize(int32_t NewWidth, int32_t NewHeight) override {
    TGame::Resize(NewWidth, NewHeight);
    if (Asking && Asking->Asked && NewWidth == AskedWidth && NewHeight == AskedHeight) {
      CarriedOut = true;
      Application->Exit();
    }
  }
  TModeAskingScreen* Asking = nullptr;
  std::atomic<bool> CarriedOut{false};
};

// The mode switch pauses the listeners before it pauses the game. Once
// armed, this one has a mixing pass run the screen's audio step and returns
// only when that pass holds the game's lock: the switch's pause of the game
// then waits for the pass, which asks for its mode meanwhile.
class TPassDuringModeSwitch : public TLifecycleListener {
public:
  explicit TPassDuringModeSwitch(TModeAskingGame& Game_) : Game(Game_) {}
  void Pause() override {
    if (!Armed.exchange(false)) return;
    Game.Asking->Armed = true;
    StartPass.Set();
    Game.Asking->HoldsGameLock.Wait();
    PassRan = true;
  }
  std::atomic<bool> Armed{false}, PassRan{false};
  TSignal StartPass;

private:
  TModeAskingGame& Game;
};

class ModeAskedDuringModeSwitch : public TApplicationTestFixture<> {};

}  // namespace

TEST_F(ModeAskedDuringModeSwitch, IsCarriedOutAfterIt) {
  const TSDLApplicationConfiguration Configuration = SmallWindow();
  auto GameObject = std::make_unique<TModeAskingGame>();
  TModeAskingGame& Game = *GameObject;
  auto Application_ = std::make_unique<TSDLApplication>(std::move(GameObject), &Configuration);

  TPassDuringModeSwitch Listener(Game);
  Application_->AddLifecycleListener(&Listener);
  // A mixing pass as the mixing thread runs it: under the mixer's lock,
  // through the game's hook. Whichever pass comes first after the arming,
  // this one or the mixing thread's own, asks for the mode.
  std::atomic<bool> Stop{false};
  std::thread Pass([&] {
    Listener.StartPass.Wait();
    if (Stop) return;
    std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
    if (Audio->OnMix) Audio->OnMix();
  });
  // The loop carries this request out on its next pass.
  Application_->PostRunnable([&Listener] {
    Graphics->RequestWindowMode(480, 270, false);
    Listener.Armed = true;
  });

  // Taking the game's lock while holding the request's lock, against the
  // pass's order, deadlocks both threads: the watchdog ends the program.
  std::atomic<bool> Finished{false};
  std::thread Watchdog([&] {
    for (int i = 0; i < 1200 && !Finished; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Finished) ReportHangAndExit("the loop still runs 120 s after the mode was asked for (deadlock?)");
  });
  Application_->Run();
  Finished = true;
  Watchdog.join();
  Stop = true;
  Listener.StartPass.Set();
  Pass.join();
  Application_->RemoveLifecycleListener(&Listener);
  const bool CarriedOut = Game.CarriedOut;
  Application_.reset();

  EXPECT_TRUE(Listener.PassRan) << "no mode switch paused the listeners";
  EXPECT_TRUE(CarriedOut) << "the mode asked for during the switch was not carried out";
}
