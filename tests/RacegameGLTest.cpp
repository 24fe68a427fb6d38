// The program as a player starts it: under this test's own Xvfb, with the
// dummy audio driver and a private home folder.
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string Racegame() { return TestProgram().string(); }

// Output of a shell command.
// Asks the X server about the game window until the answer holds Expected
// or the deadline passes, and returns the last answer. A busy machine may
// start the program slowly, and the window's size and hints are set after
// it appears: one early look can see none of them.
std::string WaitForWindowState(const std::string& Command, const std::string& Expected,
                               std::chrono::steady_clock::time_point Deadline) {
  std::string Text;
  do {
    Text = XCommandOutput(Command);
    if (Text.find(Expected) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < Deadline);
  return Text;
}

// The game window's geometry, and the size hints the program gave it: for a
// window (not full screen) they hold the position start-up centred it at.
const char* const GeometryCommand = "timeout 5 xdotool search --sync --name '^Tessivane$' getwindowgeometry 2>/dev/null";
const char* const HintsCommand =
    "xprop -id \"$(timeout 5 xdotool search --sync --name '^Tessivane$' | head -n 1)\" WM_NORMAL_HINTS 2>/dev/null";

// Time a start may take on a loaded machine before the window state counts
// as wrong: a guard against a start that never shows it, generous because
// two busy cores can stretch a start to many seconds.
constexpr auto WindowDeadline = std::chrono::seconds(120);

std::string ReadText(const std::filesystem::path& Path) {
  std::vector<uint8_t> Bytes = ReadTestFile(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

// The game's settings file under a home folder.
std::filesystem::path ConfigurationFile(const TTestTempDir& Home) {
  return Home.Path() / ".local" / "share" / "Tessivane" / "configuration.ini";
}

void WriteConfiguration(const TTestTempDir& Home, const std::string& Text) {
  std::filesystem::create_directories(ConfigurationFile(Home).parent_path());
  WriteTestFile(ConfigurationFile(Home), std::vector<uint8_t>(Text.begin(), Text.end()));
}

// The settings a player's run of the game uses: a private home folder and
// the dummy audio driver. As root the program runs without the capabilities
// that ignore file permissions, as a player would.
std::vector<std::string> GameCommand() {
  std::vector<std::string> Command = {Racegame()};
  if (geteuid() == 0)
    Command.insert(Command.begin(),
                   {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"});
  return Command;
}

std::vector<std::string> GameEnvironment(const TTestTempDir& Home) {
  return {"HOME=" + Home.Path().string(), "XDG_DATA_HOME", "SDL_AUDIODRIVER=dummy"};
}

// Runs the game until the window shows the expected geometry (and, when
// ExpectedHints is not empty, size hints), or until the deadline, then ends
// it with SIGTERM as a desktop would; returns what it wrote, with the window
// state last seen.
TProcessResult RunGameUntilWindowSeen(const TTestTempDir& Home, const std::string& ExpectedGeometry,
                                      const std::string& ExpectedHints, std::string& Geometry, std::string& Hints) {
  std::atomic<bool> Seen{false};
  std::thread Probe([&] {
    const auto Deadline = std::chrono::steady_clock::now() + WindowDeadline;
    Geometry = WaitForWindowState(GeometryCommand, ExpectedGeometry, Deadline);
    if (!ExpectedHints.empty()) Hints = WaitForWindowState(HintsCommand, ExpectedHints, Deadline);
    Seen = true;
  });
  TProcessResult Result = RunProcess(GameCommand(), GameEnvironment(Home), [&] { return Seen.load(); }, 600, 60);
  Probe.join();
  return Result;
}

}  // namespace

TEST(Racegame, StartsFullScreenRunsAndEndsCleanlyOnSigterm) {
  TTestTempDir Home;
  std::string Geometry, Hints;
  // A first start is full screen at the default 1280 x 720.
  TProcessResult Result = RunGameUntilWindowSeen(Home, "Geometry: 1280x720", "", Geometry, Hints);
  EXPECT_EQ(0, Result.ExitCode) << Result.ErrorOutput;
  EXPECT_EQ("", Result.Output);
  EXPECT_NE(std::string::npos, Geometry.find("Geometry: 1280x720")) << Geometry;
}

// The start switches to the full-screen mode a moment after the window
// shows; SIGTERM at any point of that, before, during or after the switch,
// ends the program by itself and cleanly: a lost request would leave it
// running until it is killed a minute later (with its threads' stacks
// printed), a time no busy machine needs to end the program. Each start is
// ended at another delay after its window appeared, so that some land
// inside the switch.
TEST(Racegame, FullScreenStartsEndPromptlyWheneverSigtermArrives) {
  for (const int DelayMs : {0, 250, 500, 750, 1000, 1250, 1500}) {
    SCOPED_TRACE("SIGTERM " + std::to_string(DelayMs) + " ms after the window showed");
    TTestTempDir Home;
    std::atomic<bool> Seen{false};
    std::chrono::steady_clock::time_point TermTime;
    std::thread Probe([&] {
      WaitForWindowState(GeometryCommand, "Geometry: 1280x720", std::chrono::steady_clock::now() + WindowDeadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
      TermTime = std::chrono::steady_clock::now();
      Seen = true;
    });
    TProcessResult Result = RunProcess(GameCommand(), GameEnvironment(Home), [&] { return Seen.load(); }, 600, 60);
    const double Ending = std::chrono::duration<double>(std::chrono::steady_clock::now() - TermTime).count();
    Probe.join();
    EXPECT_EQ(0, Result.Signal) << "still running " << Ending << " s after SIGTERM";
    EXPECT_EQ(0, Result.ExitCode) << Result.ErrorOutput;
    EXPECT_EQ("", Result.Output);
  }
}

TEST(Racegame, WithoutADisplayReportsOneLineAndFails) {
  TTestTempDir Home;
  TProcessResult Result = RunProcess(
      {Racegame()}, {"HOME=" + Home.Path().string(), "DISPLAY", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy"}, 0, 120);
  EXPECT_NE(0, Result.ExitCode);
  const bool KnownStart = Result.Output.rfind("Main: Could not initialize SDL : ", 0) == 0 ||
                          Result.Output.rfind("Main: Unable to create window : ", 0) == 0;
  EXPECT_TRUE(KnownStart) << Result.Output;
  ASSERT_FALSE(Result.Output.empty());
  EXPECT_EQ(Result.Output.find('\n'), Result.Output.size() - 1) << "exactly one line: " << Result.Output;
}

TEST(Racegame, AnAudioDeviceThatCannotOpenIsFatal) {
  TTestTempDir Home;
  // The disk driver cannot create its output file in a missing folder.
  TProcessResult Result = RunProcess({Racegame()},
                                     {"HOME=" + Home.Path().string(), "SDL_AUDIODRIVER=disk",
                                      "SDL_DISKAUDIOFILE=" + (Home.Path() / "missing" / "out.raw").string()},
                                     0, 120);
  EXPECT_NE(0, Result.ExitCode);
  EXPECT_EQ(0u, Result.Output.rfind("Main: Unable to initialize SDL audio : ", 0)) << Result.Output;
  EXPECT_EQ(Result.Output.find('\n'), Result.Output.size() - 1) << Result.Output;
}

TEST(Racegame, ASavedWindowedSettingStartsA1280x720WindowAndEverySettingIsSaved) {
  TTestTempDir Home;
  WriteConfiguration(Home, "[preferences]\r\nscreenfullscreen=0\r\nscreenwidth=1920\r\nscreenheight=1080\r\n");
  std::string Geometry, Hints;
  TProcessResult Result =
      RunGameUntilWindowSeen(Home, "Geometry: 1280x720", "user specified location: 320, 180", Geometry, Hints);
  EXPECT_EQ(0, Result.ExitCode) << Result.ErrorOutput;
  EXPECT_EQ("", Result.Output);
  // A window is always 1280 x 720 whatever full-screen size is saved, centred
  // on the 1920 x 1080 screen.
  EXPECT_NE(std::string::npos, Geometry.find("Geometry: 1280x720")) << Geometry;
  EXPECT_NE(std::string::npos, Hints.find("user specified location: 320, 180")) << Hints;

  // Shutdown wrote all ten settings, CR LF after each line, keeping the saved ones.
  const std::string Text = ReadText(ConfigurationFile(Home));
  EXPECT_EQ(0u, Text.rfind("[preferences]\r\n", 0)) << Text;
  for (const char* Line : {"screenfullscreen=0", "screenwidth=1920", "screenheight=1080", "screenbitsperrate=32",
                           "screenrefreshrate=60", "screenvsync=1", "soundeffectsvolume=1", "soundmusicvolume=0.375",
                           "playername=Unnamed", "controlstype=0"})
    EXPECT_NE(std::string::npos, Text.find(std::string("\r\n") + Line + "\r\n")) << Line << " in " << Text;
  size_t Lines = 0;
  for (size_t i = 0; i < Text.size(); i++)
    if (Text[i] == '\n') {
      Lines++;
      EXPECT_TRUE(i > 0 && Text[i - 1] == '\r') << i;
    }
  EXPECT_EQ(11u, Lines) << Text;
}

TEST(Racegame, AReadOnlyDataFolderLosesNothingAndDoesNotCrash) {
  TTestTempDir Home;
  const std::string Saved = "[preferences]\r\nscreenfullscreen=0\r\nplayername=Ada\r\n";
  WriteConfiguration(Home, Saved);
  std::filesystem::permissions(ConfigurationFile(Home).parent_path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::string Geometry, Hints;
  TProcessResult Result =
      RunGameUntilWindowSeen(Home, "Geometry: 1280x720", "user specified location: 320, 180", Geometry, Hints);
  EXPECT_EQ(0, Result.ExitCode) << Result.ErrorOutput;
  EXPECT_EQ(0, Result.Signal);
  // The saved settings were read (a window), the failed save was reported
  // once on the log, and the file is as it was.
  EXPECT_NE(std::string::npos, Hints.find("user specified location: 320, 180")) << Hints;
  EXPECT_EQ("Preferences: Unable to create file \"" + ConfigurationFile(Home).string() + "\"\n", Result.Output);
  EXPECT_EQ(Saved, ReadText(ConfigurationFile(Home)));
}

TEST(Racegame, AnUnreadableSettingsFileIsReportedAndLeftAlone) {
  TTestTempDir Home;
  // A folder where the settings file should be cannot be read as one.
  std::filesystem::create_directories(ConfigurationFile(Home) / "inside");
  std::string Geometry, Hints;
  TProcessResult Result = RunGameUntilWindowSeen(Home, "Geometry: 1280x720", "", Geometry, Hints);
  EXPECT_EQ(0, Result.ExitCode) << Result.ErrorOutput;
  EXPECT_EQ(0, Result.Signal);
  EXPECT_EQ("Preferences: Unable to open file \"" + ConfigurationFile(Home).string() + "\"\n", Result.Output);
  EXPECT_NE(std::string::npos, Geometry.find("Geometry: 1280x720")) << Geometry;  // the defaults
  EXPECT_TRUE(std::filesystem::is_directory(ConfigurationFile(Home) / "inside"));
}
