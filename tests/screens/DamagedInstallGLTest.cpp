// The program in a damaged install, as a player starts it under this test's
// own Xvfb with the default (full-screen) settings: a copy of the program
// beside an assets folder in which one file is deleted, cut to its first
// half or overwritten with random bytes.
// - The main menu's background: the splash is skipped with Escape, and the
//   program ends with exactly one line, "Main: " naming the file, and exit
//   code 1.
// - The first splash image: the splash goes on without it and the main menu
//   after it is drawn one to one in the 1280 x 720 window (the drawing size
//   does not depend on which images loaded); the file is named in one line,
//   and SIGTERM ends the program with exit code 0. (Which images the splash
//   shows is checked without a window, in DamagedAssetsTest: on a busy
//   machine a screenshot may fall between an image's few frames.)
// - A shader or the material library, met on the way into the race: the
//   player chooses the first level, and the program either ends with one
//   "Main: " line naming the damaged file and exit code 1 (a shader that
//   does not compile as the race is shown, one that does not parse as the
//   ship's model loads, a library cut in half, one cut between two materials
//   so that it parses without those of its second half), or, for a base
//   material that "default" stands in for, runs the race, says so in one
//   line, and ends with exit code 0 at SIGTERM.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/game/GameRaceTestSupport.h"
#include "tests/screens/GameWindowDriver.h"

namespace {

namespace fs = std::filesystem;
using RaceTest::TAssetsCopy;

const TAssetsCopy::TDamage Damages[] = {TAssetsCopy::Missing, TAssetsCopy::Truncated, TAssetsCopy::RandomBytes};

// A copy of the program with the assets folder beside it (the program finds
// its assets next to itself), one file damaged.
class TDamagedInstall {
public:
  TDamagedInstall(const std::string& File, TAssetsCopy::TDamage Kind)
      : TDamagedInstall([&](TAssetsCopy& Copy) { Copy.Damage(File, Kind); }) {}
  explicit TDamagedInstall(const std::function<void(TAssetsCopy&)>& Damage) {
    Damage(Assets);
    fs::copy_file(TestProgram(), Folder.Path() / TestProgram().filename());
    fs::create_directory_symlink(Assets.Path(), Folder.Path() / "assets");
    fs::create_directories(Home());
  }
  fs::path Program() const { return Folder.Path() / TestProgram().filename(); }
  fs::path Home() const { return Folder.Path() / "home"; }
  std::vector<std::string> Environment() const {
    return {"HOME=" + Home().string(), "XDG_DATA_HOME", "SDL_AUDIODRIVER=dummy"};
  }

private:
  TTestTempDir Folder;
  TAssetsCopy Assets;
};

fs::path ShotFolder() { return TestBinaryDir() / "damaged-install"; }

// The first line of the output (the whole output when it has one line).
std::string FirstLine(const std::string& Output) { return Output.substr(0, Output.find('\n')); }

TEST(DamagedInstall, ADamagedMainMenuImageEndsTheProgramWithOneMainLine) {
  for (const TAssetsCopy::TDamage Kind : Damages) {
    SCOPED_TRACE(TAssetsCopy::DamageName(Kind));
    TDamagedInstall Install("mainmenu_bg.png", Kind);
    TGameWindowDriver Game(Install.Environment(), ShotFolder(), Install.Program());
    ASSERT_FALSE(Game.WindowId().empty()) << "no game window";
    // Escape skips the splash; the main menu's gate then meets the file.
    for (int Try = 0; Try < 60 && Game.Running(); ++Try) {
      Game.Press("Escape", 0.2);
      Game.WaitForEnd(2.0);
    }
    EXPECT_TRUE(Game.WaitForEnd(120)) << "the program still runs";
    const TProcessResult& Result = Game.Finish();
    EXPECT_EQ(1, Result.ExitCode) << Result.ErrorOutput;
    EXPECT_EQ(0u, Result.Output.rfind("Main: \"mainmenu_bg.png\": ", 0)) << Result.Output;
    EXPECT_EQ(Result.Output.size() - 1, Result.Output.find('\n')) << "one line: " << Result.Output;
  }
}

TEST(DamagedInstall, ADamagedSplashImageIsSkippedAndTheDrawingSizeStays) {
  for (const TAssetsCopy::TDamage Kind : Damages) {
    SCOPED_TRACE(TAssetsCopy::DamageName(Kind));
    TDamagedInstall Install("startsplash_0.png", Kind);
    TGameWindowDriver Game(Install.Environment(), ShotFolder(), Install.Program());
    ASSERT_FALSE(Game.WindowId().empty()) << "no game window";
    // No key: the splash runs its two images, then the main menu follows.
    ASSERT_TRUE(Game.WaitForStill(IsMainMenuShown, 240)) << "the main menu, one to one";
    EXPECT_EQ(1280, Game.Last.Width);
    EXPECT_EQ(720, Game.Last.Height);
    Game.Keep(std::string("menu-after-splash-") + (Kind == TAssetsCopy::Missing     ? "missing"
                                                   : Kind == TAssetsCopy::Truncated ? "truncated"
                                                                                    : "random"));
    const TProcessResult& Result = Game.Finish();
    EXPECT_EQ(0, Result.ExitCode) << Result.ErrorOutput;
    EXPECT_EQ(0u, Result.Output.rfind("Game: \"startsplash_0.png\": ", 0)) << Result.Output;
    EXPECT_EQ(Result.Output.size() - 1, Result.Output.find('\n')) << "one line: " << Result.Output;
  }
}

// A damaged file met on the way into the race, and what the program says of
// it: the output's only line begins with Line, and the exit code.
struct TRaceDamage {
  const char* Name;
  std::function<void(TAssetsCopy&)> Damage;
  std::string Line;
  int32_t ExitCode;
};

// Chooses the first level in an install so damaged; a program that goes on
// must show the race, and ends at SIGTERM.
void ExpectNamedOnTheWayIntoTheRace(const TRaceDamage& Case) {
  SCOPED_TRACE(Case.Name);
  TDamagedInstall Install(Case.Damage);
  TGameWindowDriver Game(Install.Environment(), ShotFolder(), Install.Program());
  ChooseFirstLevel(Game);
  if (::testing::Test::HasFatalFailure()) return;
  if (Case.ExitCode == 0) {
    EXPECT_TRUE(Game.WaitForStill(IsRaceShown, 180)) << "the race";
    Game.Keep(std::string("race-") + Case.Name);
  } else {
    EXPECT_TRUE(Game.WaitForEnd(240)) << "the program still runs";
  }
  const TProcessResult& Result = Game.Finish();
  EXPECT_EQ(Case.ExitCode, Result.ExitCode) << Result.Output << Result.ErrorOutput;
  EXPECT_EQ(0u, Result.Output.rfind(Case.Line, 0)) << Result.Output;
  EXPECT_EQ(Result.Output.size() - 1, Result.Output.find('\n')) << "one line: " << Result.Output;
  std::printf("%-44s exit %d  %s\n", Case.Name, Result.ExitCode, FirstLine(Result.Output).c_str());
}

// The track's shader does not compile: the error is raised in the main loop
// as the race screen is shown and uploads its programs, and must end the
// program as any file it cannot do without does, not abort it.
TEST(DamagedInstall, AShaderThatDoesNotCompileEndsTheProgramOnTheWayIntoTheRace) {
  ExpectNamedOnTheWayIntoTheRace(
      {"the track's shader cut", [](TAssetsCopy& A) { A.Damage("shaders/trackmap_default.shader", TAssetsCopy::Truncated); },
       "Main: \"shaders/trackmap_default.shader\": Unable to compile ", 1});
}

// The rest of the table: damage the race's set-up meets as it loads the
// material library and the ship's model. The set-up's checks run under the
// sanitizers headless (GameRaceSetUpTest); this suite, four games played up
// to the race, runs in the normal build only (scripts/test.sh), as its own
// test (tests/CMakeLists.txt).
TEST(DamagedInstallRace, AShaderOrTheMaterialLibraryDamagedIsNamedOnTheWayIntoTheRace) {
  using D = TAssetsCopy;
  const TRaceDamage Cases[] = {
      {"the ship's shader overwritten",
       [](TAssetsCopy& A) { A.Damage("shaders/model_default.shader", D::RandomBytes); },
       "Main: \"ship2.mdl\": \"shaders/model_default.shader\": ", 1},
      {"the material library cut", [](TAssetsCopy& A) { A.Damage("materials.mtl", D::Truncated); },
       "Main: \"materials.mtl\"", 1},
      {"the material library cut between materials", [](TAssetsCopy& A) { A.CutMaterialLibrary(); },
       "Main: \"materials.mtl\" has no material \"", 1},
      {"a base material missing", [](TAssetsCopy& A) { A.RemoveMaterial("model_default"); },
       "Game: \"materials.mtl\" has no material \"model_default\"; \"default\" is drawn in its place", 0},
  };
  for (const TRaceDamage& Case : Cases) {
    ExpectNamedOnTheWayIntoTheRace(Case);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
