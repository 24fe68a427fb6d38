// Asset files by relative name, the per-user folder and the files service.
#include "framework/BrixBackendSDL.h"
#include "framework/BrixPaths.h"
#include "framework/BrixStream.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& Path, const std::string& Text) {
  WriteTestFile(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

// Sets or removes environment variables for one test and puts them back.
class TEnvironment {
public:
  // Only the first Set of a name records its earlier value, so several Sets in one test still put
  // back what was there before the test; nullopt removes the variable.
  void Set(const std::string& Name, const std::optional<std::string>& Value) {
    if (!Saved.count(Name)) {
      const char* Old = std::getenv(Name.c_str());
      Saved[Name] = Old ? std::optional<std::string>(Old) : std::nullopt;
    }
    if (Value) setenv(Name.c_str(), Value->c_str(), 1);
    else unsetenv(Name.c_str());
  }
  // Restores each recorded name, unsetting those that had no value before.
  ~TEnvironment() {
    for (const auto& [Name, Value] : Saved) {
      if (Value) setenv(Name.c_str(), Value->c_str(), 1);
      else unsetenv(Name.c_str());
    }
  }

private:
  // Value before the first Set; nullopt when the variable was not set.
  std::map<std::string, std::optional<std::string>> Saved;
};

}  // namespace

// Backslashes become slashes and "." or empty segments pass. Any ".." segment is refused, even one
// that stays inside. A colon as second character is refused as a drive letter, while "ab:c.png"
// passes. The 14-byte name with an embedded NUL is refused too.
TEST(AssetNames, OnlyNamesInsideTheFolderAreAccepted) {
  struct Case {
    std::string Name;
    const char* Path;  // nullptr: rejected
  } Cases[] = {
      {"a.png", "a.png"},
      {"textures/a.png", "textures/a.png"},
      {"textures\\menu\\a.png", "textures/menu/a.png"},
      {"a/./b", "a/./b"},
      {"a//b", "a//b"},
      {"...", "..."},
      {"a/..b/c..", "a/..b/c.."},
      {"", nullptr},
      {"..", nullptr},
      {"../secret", nullptr},
      {"..\\secret", nullptr},
      {"a/../../secret", nullptr},
      {"a/../b", nullptr},  // stays inside, but no name needs to climb
      {"a/..", nullptr},
      {"/etc/passwd", nullptr},
      {"\\etc\\passwd", nullptr},
      {"C:\\Windows\\win.ini", nullptr},  // a drive letter is never inside the assets
      {"c:x.png", nullptr},
      {"a:b/c.png", nullptr},
      {"ab:c.png", "ab:c.png"},
      {std::string("a.png\0/../../x", 14), nullptr},
  };
  for (const Case& C : Cases) {
    // Seeded with a non-empty value to show that a refused name leaves Path empty rather than
    // untouched.
    std::string Path = "unchanged";
    bool Accepted = AssetNameToRelativePath(C.Name, Path);
    EXPECT_EQ(C.Path != nullptr, Accepted) << C.Name;
    if (C.Path) EXPECT_EQ(C.Path, Path) << C.Name;
    else EXPECT_EQ("", Path) << C.Name;
  }
}

class SDLAssets : public ::testing::Test {
protected:
  // Builds assets/textures/menu/logo.txt, an empty file, and secret.txt beside the assets folder
  // so that names escaping the folder have a real target.
  SDLAssets() {
    fs::create_directories(Dir.Path() / "assets" / "textures" / "menu");
    WriteText(Dir.Path() / "assets" / "textures" / "menu" / "logo.txt", "logo bytes");
    WriteText(Dir.Path() / "assets" / "empty.txt", "");
    WriteText(Dir.Path() / "secret.txt", "outside the assets folder");
  }
  TTestTempDir Dir;
};

TEST_F(SDLAssets, OpensFilesByRelativeName) {
  TSDLAssets Assets((Dir.Path() / "assets").string());
  // The root keeps the given folder with one trailing slash added.
  EXPECT_EQ((Dir.Path() / "assets").string() + "/", Assets.Root);
  for (const char* Name : {"textures/menu/logo.txt", "textures\\menu\\logo.txt"}) {
    EXPECT_TRUE(Assets.AssetExists(Name)) << Name;
    // 10 is the length of "logo bytes"; both slash styles reach the same file.
    EXPECT_EQ(10, Assets.GetAssetSize(Name)) << Name;
    std::unique_ptr<TStream> Stream = Assets.GetAssetStream(Name);
    ASSERT_NE(nullptr, Stream) << Name;
    std::vector<uint8_t> Bytes = Stream->ReadAll();
    EXPECT_EQ("logo bytes", std::string(Bytes.begin(), Bytes.end()));
  }
  EXPECT_TRUE(Assets.AssetExists("empty.txt"));
  EXPECT_EQ(0, Assets.GetAssetSize("empty.txt"));
  // An empty file exists, has size 0 and still opens, unlike a missing one.
  ASSERT_NE(nullptr, Assets.GetAssetStream("empty.txt"));
}

TEST_F(SDLAssets, MissingFoldersAndEscapingNamesAreMissingFiles) {
  TSDLAssets Assets((Dir.Path() / "assets").string());
  const std::string OutsideAbsolute = (Dir.Path() / "secret.txt").string();
  // Folders count as missing, as do names climbing out and the absolute path of a real file
  // outside the assets.
  for (const std::string& Name : {std::string("missing.txt"), std::string("textures"), std::string("textures/menu"),
                                  std::string(""), std::string("../secret.txt"), std::string("..\\secret.txt"),
                                  std::string("textures/../../secret.txt"), OutsideAbsolute}) {
    EXPECT_FALSE(Assets.AssetExists(Name)) << Name;
    EXPECT_EQ(0, Assets.GetAssetSize(Name)) << Name;
    EXPECT_EQ(nullptr, Assets.GetAssetStream(Name)) << Name;
  }
}

// Only the last folder level is created: with its parents absent nothing is made and lookups fail.
TEST_F(SDLAssets, TheFolderIsCreatedOneLevelDeep) {
  TSDLAssets Fresh((Dir.Path() / "fresh").string());
  EXPECT_TRUE(fs::is_directory(Dir.Path() / "fresh"));
  EXPECT_TRUE(fs::is_empty(Dir.Path() / "fresh"));
  TSDLAssets Deep((Dir.Path() / "no" / "such" / "assets").string());
  EXPECT_FALSE(fs::exists(Dir.Path() / "no"));
  EXPECT_FALSE(Deep.AssetExists("x"));
}

// The executable folder ends in '/' and holds this test binary; the default root is its assets/
// subfolder, which must exist.
TEST(SDLAssetsBesideTheProgram, RootIsTheAssetsFolderBesideTheExecutable) {
  const std::string Folder = GetExecutableFolder();
  ASSERT_FALSE(Folder.empty());
  EXPECT_EQ('/', Folder.back());
  // The link is read rather than followed: a user-mode emulator answers
  // readlink of it with the emulated program, stat with itself.
  EXPECT_TRUE(fs::equivalent(fs::path(Folder) / "BrixAssetsTest", fs::read_symlink("/proc/self/exe")));
  TSDLAssets Assets;
  EXPECT_EQ(Folder + "assets/", Assets.Root);
  EXPECT_TRUE(fs::is_directory(Assets.Root));
}

// An empty data folder gives an empty path and no local storage. A trailing slash is added only
// when missing. External storage is empty and unavailable in every case.
TEST(SDLFiles, LocalStorageIsTheDataFolder) {
  struct Case {
    const char* DataFolder;
    const char* Path;
    bool Available;
  } Cases[] = {
      {"", "", false},
      {"/home/u/.local/share/Tessivane", "/home/u/.local/share/Tessivane/", true},
      {"/home/u/.local/share/Tessivane/", "/home/u/.local/share/Tessivane/", true},
  };
  for (const Case& C : Cases) {
    TSDLFiles Files(C.DataFolder);
    EXPECT_EQ(C.Path, Files.GetLocalStoragePath());
    EXPECT_EQ(C.Available, Files.IsLocalStorageAvailable());
    EXPECT_EQ("", Files.GetExternalStoragePath());
    EXPECT_FALSE(Files.IsExternalStorageAvailable());
  }
}

// An absolute XDG_DATA_HOME wins; empty or relative values fall back to HOME/.local/share; an
// empty subfolder ends at .local/share/. Each expected folder must exist afterwards, and a fresh
// TEnvironment per case restores both variables.
TEST(ApplicationDataFolder, SourcesInOrderAndFoldersCreated) {
  TTestTempDir Dir;
  const std::string D = Dir.Path().string();
  struct Case {
    std::optional<std::string> DataHome, Home;
    std::string SubFolder;
    std::string Expected;
  } Cases[] = {
      {D + "/xdg", D + "/home", "Tessivane", D + "/xdg/Tessivane/"},
      {D + "/xdg/", D + "/home", "Tessivane", D + "/xdg/Tessivane/"},           // no second delimiter
      {std::nullopt, D + "/home", "Tessivane", D + "/home/.local/share/Tessivane/"},
      {std::string(""), D + "/home2/", "Tessivane", D + "/home2/.local/share/Tessivane/"},
      {std::string("relative/xdg"), D + "/home3", "Game", D + "/home3/.local/share/Game/"},  // relative: ignored
      {std::nullopt, D + "/home4", "", D + "/home4/.local/share/"},
  };
  for (const Case& C : Cases) {
    TEnvironment Environment;
    Environment.Set("XDG_DATA_HOME", C.DataHome);
    Environment.Set("HOME", C.Home);
    EXPECT_EQ(C.Expected, GetApplicationDataFolder(C.SubFolder)) << C.Expected;
    EXPECT_TRUE(fs::is_directory(C.Expected)) << C.Expected;
  }
  // The relative XDG value must not have created a folder under the working directory.
  EXPECT_FALSE(fs::exists("relative"));
}

// With neither variable set, the folder goes beside the executable.
TEST(ApplicationDataFolder, WithoutHomeTheExecutablesFolder) {
  TEnvironment Environment;
  Environment.Set("XDG_DATA_HOME", std::nullopt);
  Environment.Set("HOME", std::nullopt);
  // The process id keeps the folder name to this run; it is removed at the end.
  const std::string Sub = "data-folder-test-" + std::to_string(getpid());
  EXPECT_EQ(GetExecutableFolder() + Sub + "/", GetApplicationDataFolder(Sub));
  EXPECT_TRUE(fs::is_directory(GetExecutableFolder() + Sub));
  fs::remove(GetExecutableFolder() + Sub);
}

// XDG_DATA_HOME names a regular file, so the folder cannot be made, yet its path is still
// returned.
TEST(ApplicationDataFolder, AFolderThatCannotBeCreatedIsStillNamed) {
  TTestTempDir Dir;
  WriteText(Dir.Path() / "file", "x");
  TEnvironment Environment;
  Environment.Set("XDG_DATA_HOME", (Dir.Path() / "file").string());
  EXPECT_EQ((Dir.Path() / "file" / "Tessivane").string() + "/", GetApplicationDataFolder("Tessivane"));
}

// Blanks in a value survive, and an unset variable reads as an empty string.
TEST(Environment, ReadsVariables) {
  TEnvironment Environment;
  Environment.Set("BRIX_TEST_VARIABLE", std::string("value with blanks"));
  EXPECT_EQ("value with blanks", ReadEnvironmentVariable("BRIX_TEST_VARIABLE"));
  Environment.Set("BRIX_TEST_VARIABLE", std::nullopt);
  EXPECT_EQ("", ReadEnvironmentVariable("BRIX_TEST_VARIABLE"));
}
