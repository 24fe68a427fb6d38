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
#include <filesystem>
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
  TDamagedInstall(const std::string& File, TAssetsCopy::TDamage Kind) {
    Assets.Damage(File, Kind);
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

}  // namespace
