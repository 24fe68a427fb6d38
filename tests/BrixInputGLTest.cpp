// Real key presses through the X server: an application with a test game runs
// the real main loop under this test's own Xvfb while xdotool presses keys
// on its window; the current screen records what the input service tells it.
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/OpenGLBinding.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const WindowTitle = "InputKeyTest";

// Runs an xdotool command line and answers its standard output.
std::string XDoTool(const std::string& Arguments) {
  return XCommandOutput("xdotool " + Arguments + " 2>&1");
}

// What the screen saw, frame by frame, and what reached the processor.
struct TObserved {
  std::atomic<int32_t> Frames{0};
  std::atomic<bool> Focused{false};
  int32_t FramesWithXDown = 0;
  int32_t FramesWithAnyKey = 0;
  bool AnyKeyAtLastFrame = true;
  bool XDownAtLastFrame = true;
  std::vector<std::string> Calls;
};

class TRecordingProcessor : public TInputProcessor {
public:
  explicit TRecordingProcessor(TObserved& Seen) : Seen(Seen) {}
  void KeyDown(int32_t Key, int32_t) override { Seen.Calls.push_back("KeyDown " + std::to_string(Key)); }
  void KeyUp(int32_t Key, int32_t) override { Seen.Calls.push_back("KeyUp " + std::to_string(Key)); }
  void KeyTyped(int32_t Key, int32_t) override { Seen.Calls.push_back("KeyTyped " + std::to_string(Key)); }
  TObserved& Seen;
};

class TKeyScreen : public TScreen {
public:
  explicit TKeyScreen(TObserved& Seen) : Seen(Seen), Processor(Seen) {}
  void Show() override { Input->SetInputProcessor(&Processor); }
  void Hide() override { Input->SetInputProcessor(nullptr); }
  void Update(double) override {
    const bool X = Input->IsKeyDown(KEYCODE_x);
    const bool Any = Input->IsKeyDown(KEYCODE_ANYKEY);
    if (X) Seen.FramesWithXDown++;
    if (Any) Seen.FramesWithAnyKey++;
    Seen.XDownAtLastFrame = X;
    Seen.AnyKeyAtLastFrame = Any;
    Seen.Frames++;
  }
  TObserved& Seen;
  TRecordingProcessor Processor;
};

class TKeyGame : public TGame {
public:
  explicit TKeyGame(TKeyScreen& Screen) : KeyScreen(Screen) {}
  void Load() override { SetScreen(&KeyScreen); }
  TKeyScreen& KeyScreen;
};

// Waits until the screen has drawn Count more frames (or a few seconds pass).
void WaitFrames(const TObserved& Seen, int32_t Count) {
  const int32_t Target = Seen.Frames + Count;
  for (int i = 0; i < 500 && Seen.Frames < Target; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int32_t CountCalls(const std::vector<std::string>& Calls, const std::string& Call) {
  int32_t Count = 0;
  for (const std::string& Each : Calls) Count += Each == Call ? 1 : 0;
  return Count;
}

// Runs the application with the test game until Drive, on its own thread,
// is done with the focused window; answers xdotool's output for failures.
std::string RunApplication(TObserved& Seen, const std::function<void(const std::string& Window, std::string& Log)>& Drive) {
  TKeyScreen Screen(Seen);
  TSDLApplicationConfiguration Configuration;
  Configuration.Title = WindowTitle;
  Configuration.Width = 320;
  Configuration.Height = 240;
  Configuration.Fullscreen = false;
  Configuration.VSync = false;
  auto App = std::make_unique<TSDLApplication>(std::make_unique<TKeyGame>(Screen), &Configuration);
  std::string Log;
  std::thread Driver([&] {
    WaitFrames(Seen, 2);
    std::string Window = XDoTool(std::string("search --sync --name '^") + WindowTitle + "$'");
    Window = Window.substr(0, Window.find('\n'));
    Log += "window: " + Window + "\n";
    Log += XDoTool("windowfocus --sync " + Window);
    WaitFrames(Seen, 5);
    Drive(Window, Log);
    WaitFrames(Seen, 10);
    Application->PostRunnable([] { Application->Exit(); });
  });
  // Whatever happens to the driver, the loop ends.
  std::atomic<bool> Finished{false};
  std::thread Watchdog([&] {
    for (int i = 0; i < 300 && !Finished; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Finished) {
      ReportThreads("the input test still runs after 30 s");
      Application->PostRunnable([] { Application->Exit(); });
    }
  });
  App->Run();
  Finished = true;
  Driver.join();
  Watchdog.join();
  App.reset();
  return Log;
}

class InputThroughX : public ::testing::Test {
protected:
  void SetUp() override {
    BrixStartup();
    OpenGLBindingStartup();
  }
  void TearDown() override {
    OpenGLBindingShutdown();
    BrixShutdown();
  }
  TObserved Seen;
};

}  // namespace

TEST_F(InputThroughX, HeldKeyReachesTheScreenWithTypedRepeatsAndIsReleased) {
  const std::string Log = RunApplication(Seen, [](const std::string&, std::string& Log) {
    // Held for 700 ms: the software repeat types the key again at 400, 500
    // and 600 ms (the server's own repeat may add key-downs).
    Log += XDoTool("keydown x");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Log += XDoTool("keyup x");
  });
  SCOPED_TRACE(Log);
  EXPECT_GT(Seen.FramesWithXDown, 0);
  EXPECT_GE(Seen.FramesWithAnyKey, Seen.FramesWithXDown);
  EXPECT_FALSE(Seen.XDownAtLastFrame);
  // However many key-downs the server's repeat sent, the release clears the
  // any-key state.
  EXPECT_FALSE(Seen.AnyKeyAtLastFrame);
  ASSERT_FALSE(Seen.Calls.empty());
  EXPECT_EQ("KeyDown 120", Seen.Calls.front());
  EXPECT_EQ("KeyUp 120", Seen.Calls.back());
  EXPECT_EQ(1, CountCalls(Seen.Calls, "KeyUp 120"));
  const int32_t Downs = CountCalls(Seen.Calls, "KeyDown 120");
  const int32_t Typed = CountCalls(Seen.Calls, "KeyTyped 120");
  // One typed event with every key-down, and at least one repeat of the
  // software repeat within the 700 ms hold.
  EXPECT_GE(Typed, Downs + 1);
  EXPECT_LE(Typed, Downs + 4);
  EXPECT_EQ(static_cast<size_t>(Downs + Typed + 1), Seen.Calls.size());
}

TEST_F(InputThroughX, KeyReleasedWhileUnfocusedIsNotLeftDown) {
  const std::string Log = RunApplication(Seen, [this](const std::string& Window, std::string& Log) {
    Log += XDoTool("keydown x");
    WaitFrames(Seen, 5);
    // Focus goes to the root window while the key is held, the key comes up
    // there, and focus comes back.
    std::string Root = XDoTool("search --maxdepth 0 --name ''");
    Root = Root.substr(0, Root.find('\n'));
    Log += "root: " + Root + "\n";
    Log += XDoTool("windowfocus " + Root);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Log += XDoTool("keyup x");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Log += XDoTool("windowfocus --sync " + Window);
  });
  SCOPED_TRACE(Log);
  EXPECT_GT(Seen.FramesWithXDown, 0);
  EXPECT_FALSE(Seen.XDownAtLastFrame);
  EXPECT_FALSE(Seen.AnyKeyAtLastFrame);
}
