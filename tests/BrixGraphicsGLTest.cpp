// The graphics service inside a running application: every display-mode
// change and every window-size change unloads and uploads again each
// registered graphics resource, and the game is told its new size.
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "tests/ApplicationTestFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the resources, the game and the application saw, kept outside them so
// it outlives them.
struct TRecord {
  std::vector<std::pair<char, int>> Calls;  // ('U' upload | 'L' unload, resource)
  std::vector<std::pair<int32_t, int32_t>> Resizes;
  std::vector<std::string> Failures;
  std::vector<std::string> ErrorLines;  // what the application wrote as errors
  int32_t ExitCode = -1;
  // The next upload raises this, as a shader that does not compile raises
  // the driver's log (empty: uploads succeed).
  std::string UploadError;
};

class TCountingResource : public TGraphicsResource {
public:
  TCountingResource(TRecord& Record, int Id) : Record(Record), Id(Id) {}
  void Upload() override {
    Record.Calls.push_back({'U', Id});
    if (!Record.UploadError.empty()) throw Exception(std::exchange(Record.UploadError, std::string()));
    Uploaded = true;
  }
  void Unload() override {
    Record.Calls.push_back({'L', Id});
    Uploaded = false;
  }
  bool IsUploaded() override { return Uploaded; }

private:
  TRecord& Record;
  int Id;
  bool Uploaded = false;
};

constexpr int ResourceCount = 3;
const char* const WindowTitle = "GraphicsServiceTest";

// A game that runs a script of steps, one per pass of the main loop (posted
// runnables run on every pass, with or without input focus). A step returns
// true when it is done; each has a few seconds before the run gives up.
class TScriptGame : public TGame {
public:
  using TStep = std::function<bool()>;
  TScriptGame(TRecord& Record, std::vector<TStep> Steps) : Record(Record), Steps(std::move(Steps)) {}

  void Load() override {
    for (int i = 0; i < ResourceCount; i++) new TCountingResource(Record, i);  // owned by the graphics service
    Application->PostRunnable([this] { Pass(); });
  }
  void Resize(int32_t Width, int32_t Height) override {
    TGame::Resize(Width, Height);
    Record.Resizes.push_back({Width, Height});
  }

private:
  void Pass() {
    if (StepStart == 0) StepStart = SDL_GetTicks();
    if (Current < Steps.size() && Steps[Current]()) {
      Current++;
      StepStart = SDL_GetTicks();
    } else if (SDL_GetTicks() - StepStart > 10000) {
      Record.Failures.push_back("step " + std::to_string(Current) + " did not finish");
      Current = Steps.size();
    }
    if (Current >= Steps.size()) Application->Exit();
    else Application->PostRunnable([this] { Pass(); });
  }

  TRecord& Record;
  std::vector<TStep> Steps;
  size_t Current = 0;
  Uint32 StepStart = 0;
};

// The calls since Mark must be whole rounds of "unload every resource, then
// upload every resource", each in registration order, and at least one.
void ExpectReloadRounds(const TRecord& Record, size_t Mark, const std::string& What) {
  ASSERT_LE(Mark, Record.Calls.size()) << What;
  std::vector<std::pair<char, int>> Calls(Record.Calls.begin() + static_cast<std::ptrdiff_t>(Mark), Record.Calls.end());
  ASSERT_FALSE(Calls.empty()) << What << ": nothing was unloaded or uploaded";
  ASSERT_EQ(0u, Calls.size() % (2 * ResourceCount)) << What;
  for (size_t i = 0; i < Calls.size(); i++) {
    const size_t InRound = i % (2 * ResourceCount);
    const char Expected = InRound < ResourceCount ? 'L' : 'U';
    EXPECT_EQ(Expected, Calls[i].first) << What << " call " << i;
    EXPECT_EQ(static_cast<int>(InRound % ResourceCount), Calls[i].second) << What << " call " << i;
  }
}

// The application with its error lines kept instead of written out.
class TRecordingApplication : public TSDLApplication {
public:
  TRecordingApplication(TRecord& Record, std::unique_ptr<TGame> Game, const TSDLApplicationConfiguration* Configuration)
      : TSDLApplication(std::move(Game), Configuration), Record(Record) {}
  void LogError(const std::string& Tag, const std::string& Message) override {
    Record.ErrorLines.push_back(Tag + ": " + Message);
  }

private:
  TRecord& Record;
};

class GraphicsService : public TApplicationTestFixture<> {
protected:
  // Runs the application around the script; the configuration is windowed.
  void RunScript(std::vector<TScriptGame::TStep> Steps) {
    TSDLApplicationConfiguration Configuration;
    Configuration.Title = WindowTitle;
    Configuration.ApplicationName = "GraphicsServiceTest";
    Configuration.Width = 1280;
    Configuration.Height = 720;
    Configuration.Fullscreen = false;
    auto App = std::make_unique<TRecordingApplication>(
        Record, std::make_unique<TScriptGame>(Record, std::move(Steps)), &Configuration);
    App->Run();
    Record.ExitCode = App->ExitCode();
    for (const std::string& Failure : Record.Failures) ADD_FAILURE() << Failure;
  }

  TRecord Record;
};

std::string LastResize(const TRecord& Record) {
  if (Record.Resizes.empty()) return "none";
  return std::to_string(Record.Resizes.back().first) + "x" + std::to_string(Record.Resizes.back().second);
}

}  // namespace

TEST_F(GraphicsService, ModeChangesAndWindowResizesReloadEveryResource) {
  size_t Mark = 0, ResizeMark = 0;
  bool WasFullscreen = false;
  auto StartChange = [&] {
    Mark = Record.Calls.size();
    ResizeMark = Record.Resizes.size();
  };
  std::vector<TScriptGame::TStep> Steps = {
      // The loop uploads every resource once before its first pass.
      [&] {
        EXPECT_EQ(static_cast<size_t>(ResourceCount), Record.Calls.size());
        for (int i = 0; i < ResourceCount && i < static_cast<int>(Record.Calls.size()); i++)
          EXPECT_EQ(std::make_pair('U', i), Record.Calls[static_cast<size_t>(i)]);
        EXPECT_EQ("1280x720", LastResize(Record));
        StartChange();
        EXPECT_TRUE(Graphics->RequestWindowMode(1024, 576, false));
        return true;
      },
      [&] { return Record.Resizes.size() > ResizeMark && LastResize(Record) == "1024x576"; },
      [&] {
        ExpectReloadRounds(Record, Mark, "windowed mode 1024x576");
        EXPECT_EQ(1024, Graphics->GetWidth());
        EXPECT_EQ(576, Graphics->GetHeight());
        EXPECT_FALSE(Graphics->IsFullscreen());
        // A size change from outside, as a window manager makes it.
        StartChange();
        const std::string Command =
            std::string("unset LD_PRELOAD; timeout 5 xdotool search --sync --name '^") + WindowTitle + "$' windowsize 900 500 >/dev/null 2>&1";
        EXPECT_EQ(0, std::system(Command.c_str()));
        return true;
      },
      [&] { return Record.Resizes.size() > ResizeMark && LastResize(Record) == "900x500"; },
      [&] {
        ExpectReloadRounds(Record, Mark, "window resized to 900x500");
        EXPECT_EQ(900, Graphics->GetWidth());
        StartChange();
        EXPECT_TRUE(Graphics->RequestWindowMode(1280, 720, true));
        return true;
      },
      [&] { return Record.Resizes.size() > ResizeMark; },
      [&] {
        ExpectReloadRounds(Record, Mark, "full-screen mode 1280x720");
        WasFullscreen = Graphics->IsFullscreen();
        EXPECT_EQ("1280x720", LastResize(Record));
        return true;
      },
  };
  RunScript(std::move(Steps));
  EXPECT_TRUE(WasFullscreen);
  // The loop's end unloads everything once more.
  ASSERT_GE(Record.Calls.size(), static_cast<size_t>(ResourceCount));
  for (int i = 0; i < ResourceCount; i++)
    EXPECT_EQ(std::make_pair('L', i), Record.Calls[Record.Calls.size() - ResourceCount + static_cast<size_t>(i)]);
}

// An error raised on the main thread while the loop runs (here a resource's
// upload after a mode change, as a shader that does not compile raises the
// driver's log of several lines) ends the run as a file the game cannot do
// without ends it: one "Main: " line, the loop's own shutdown, exit code 1;
// the program does not abort.
TEST_F(GraphicsService, AnErrorRaisedOnTheMainThreadEndsTheRunWithOneMainLine) {
  size_t Mark = 0;
  std::vector<TScriptGame::TStep> Steps = {
      [&] {
        Mark = Record.Calls.size();
        Record.UploadError = "Unable to compile vertex shader program: 0:4(1): error: one\n0:9(2): error: two\n";
        EXPECT_TRUE(Graphics->RequestWindowMode(1024, 576, false));
        return true;
      },
      // The loop ends before this step's time runs out.
      [] { return false; },
  };
  RunScript(std::move(Steps));
  EXPECT_EQ(1, Record.ExitCode);
  EXPECT_EQ(std::vector<std::string>{"Main: Unable to compile vertex shader program: 0:4(1): error: one; "
                                     "0:9(2): error: two"},
            Record.ErrorLines);
  // The change unloaded every resource and raised at the first upload; the
  // shutdown then unloaded every resource again.
  ASSERT_GE(Record.Calls.size(), Mark + ResourceCount + 1 + ResourceCount);
  EXPECT_EQ(std::make_pair('U', 0), Record.Calls[Mark + ResourceCount]);
  for (int i = 0; i < ResourceCount; i++)
    EXPECT_EQ(std::make_pair('L', i), Record.Calls[Record.Calls.size() - ResourceCount + static_cast<size_t>(i)]);
}
