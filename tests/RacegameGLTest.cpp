// The program as a player starts it: under this test's own Xvfb, with the
// dummy audio driver and a private home folder.
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string Racegame() { return (TestBinaryDir() / "racegame").string(); }

// Asks the X server for the game window's geometry while the game runs.
std::string WindowGeometry() {
  FILE* Pipe = popen("xdotool search --sync --name '^Test$' getwindowgeometry 2>/dev/null", "r");
  std::string Text;
  char Buffer[256];
  while (Pipe && fgets(Buffer, sizeof(Buffer), Pipe)) Text += Buffer;
  if (Pipe) pclose(Pipe);
  return Text;
}

}  // namespace

TEST(Racegame, StartsFullScreenRunsAndEndsCleanlyOnSigterm) {
  TTestTempDir Home;
  std::string Geometry;
  std::thread Probe([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Geometry = WindowGeometry();
  });
  TProcessResult Result =
      RunProcess({Racegame()}, {"HOME=" + Home.Path().string(), "XDG_DATA_HOME", "SDL_AUDIODRIVER=dummy"}, 4, 30);
  Probe.join();
  EXPECT_EQ(0, Result.ExitCode) << Result.ErrorOutput;
  EXPECT_EQ("", Result.Output);
  // A first start is full screen at the default 1280 x 720.
  EXPECT_NE(std::string::npos, Geometry.find("Geometry: 1280x720")) << Geometry;
}

TEST(Racegame, WithoutADisplayReportsOneLineAndFails) {
  TTestTempDir Home;
  TProcessResult Result = RunProcess(
      {Racegame()}, {"HOME=" + Home.Path().string(), "DISPLAY", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy"}, 0, 30);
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
                                     0, 30);
  EXPECT_NE(0, Result.ExitCode);
  EXPECT_EQ(0u, Result.Output.rfind("Main: Unable to initialize SDL audio : ", 0)) << Result.Output;
  EXPECT_EQ(Result.Output.find('\n'), Result.Output.size() - 1) << Result.Output;
}
