// The race's set-up over damaged files, headless: the track, the ship
// model, the material library and the shaders and images they name fail it
// with a message that names the file (and the file that asked for it, where
// it is read as that file loads); a
// material that the library lacks fails it naming the material, unless
// "default" stands in; a damaged sound is reported once and the race runs
// without it.
#include "tests/game/GameRaceTestSupport.h"

#include <atomic>
#include <mutex>

#include "engine/EngineMaterial.h"
#include "engine/EngineModel.h"
#include "framework/Exception.h"

using namespace RaceTest;

namespace {

// A track file whose spawn-plane chunk says there are none: the container's
// directory (count at byte 8, offset at byte 12, 16-byte entries of name,
// offset and size) leads to the chunk, whose first Int32 is the count.
std::vector<uint8_t> TrackWithoutSpawnPlanes() {
  std::vector<uint8_t> Bytes = ReadTestFile(BuiltAssets() / "moon_track.trk");
  auto Int32At = [&](size_t At) {
    uint32_t Value = 0;
    for (int b = 0; b < 4; b++) Value |= uint32_t(Bytes.at(At + size_t(b))) << (8 * b);
    return Value;
  };
  const uint32_t Count = Int32At(8), Directory = Int32At(12);
  for (uint32_t i = 0; i < Count; i++) {
    const size_t Entry = Directory + 16 * size_t(i);
    if (std::string(reinterpret_cast<const char*>(&Bytes.at(Entry)), 4) != "SPPL") continue;
    const uint32_t Offset = Int32At(Entry + 4);
    for (int b = 0; b < 4; b++) Bytes.at(Offset + size_t(b)) = 0;
    return Bytes;
  }
  ADD_FAILURE() << "no spawn-plane chunk";
  return Bytes;
}

// A race set up over Copy's assets: the set-up's error ("" when it did not
// fail) and whether anything it built was left registered after the failure.
struct TFailedSetUp {
  std::string Message;
  bool LeftRegistered = false;
};

TFailedSetUp SetUpRaceExpectingFailure(const TAssetsCopy& Copy) {
  TRaceServices Services(true, Copy.Path());
  TFailedSetUp Result;
  try {
    GameCore::TGame Race(&Services.GameMain);
  } catch (const Exception& Error) {
    Result.Message = Error.what();
  }
  Result.LeftRegistered = Services.GraphicsService.First != nullptr;
  return Result;
}

// The files a race cannot run without: missing, cut short or overwritten,
// each fails the set-up with a message that names the file, and a file
// that another asked for names that one too.
TEST(GameRaceSetUp, ADamagedTrackModelShaderOrMaterialLibraryFailsNamingTheFile) {
  using D = TAssetsCopy;
  const struct {
    const char* File;
    D::TDamage Kind;
    std::vector<std::string> Named;  // besides File
  } Cases[] = {
      {"moon_track.trk", D::Missing, {}},
      {"moon_track.trk", D::Truncated, {}},
      {"moon_track.trk", D::RandomBytes, {}},
      {"ship2.mdl", D::Missing, {}},
      {"ship2.mdl", D::Truncated, {}},
      {"ship2.mdl", D::RandomBytes, {}},
      {"materials.mtl", D::Missing, {}},
      {"materials.mtl", D::Truncated, {}},
      {"materials.mtl", D::RandomBytes, {}},
      // The shader of the ship's material: read as the model loads.
      {"shaders/model_default.shader", D::RandomBytes, {"ship2.mdl"}},
      // A shader that a material in use names, missing: its passes would
      // draw nothing.
      {"shaders/model_default.shader", D::Missing, {}},
      {"shaders/trackmap_default.shader", D::Missing, {}},
      // The ship's image: decoded as the model loads.
      {"ship2.png", D::RandomBytes, {"ship2.mdl"}},
  };
  for (const auto& Case : Cases) {
    const std::string Name = std::string(Case.File) + " " + TAssetsCopy::DamageName(Case.Kind);
    TAssetsCopy Copy;
    Copy.Damage(Case.File, Case.Kind);
    const TFailedSetUp Failed = SetUpRaceExpectingFailure(Copy);
    EXPECT_NE(std::string::npos, Failed.Message.find(std::string("\"") + Case.File + "\""))
        << Name << ": \"" << Failed.Message << "\"";
    for (const std::string& Other : Case.Named)
      EXPECT_NE(std::string::npos, Failed.Message.find("\"" + Other + "\"")) << Name << ": \"" << Failed.Message << "\"";
    EXPECT_FALSE(Failed.LeftRegistered) << Name;
  }
}

// A material that the track, the ship or the renderer asks for by name and
// the library lacks: the set-up fails naming the library and the material,
// unless it is a base that "default" stands in for, which the race draws
// with and says so in one line.
TEST(GameRaceSetUp, AMaterialTheLibraryLacksFailsTheSetUpOrIsDrawnWithItsStandIn) {
  {
    TAssetsCopy Copy;
    Copy.CutMaterialLibrary();
    const std::string Message = SetUpRaceExpectingFailure(Copy).Message;
    EXPECT_EQ(0u, Message.rfind("\"materials.mtl\" has no material \"", 0)) << Message;
  }
  for (const char* Material : {"combine_default", "shadow_default", "particle_engine", "lensflare"}) {
    TAssetsCopy Copy;
    Copy.RemoveMaterial(Material);
    const TFailedSetUp Failed = SetUpRaceExpectingFailure(Copy);
    EXPECT_EQ(std::string("\"materials.mtl\" has no material \"") + Material + "\"", Failed.Message);
    EXPECT_FALSE(Failed.LeftRegistered) << Material;
  }
  // Neither the base nor its stand-in: the base is named.
  {
    TAssetsCopy Copy;
    Copy.RemoveMaterial("model_default");
    std::vector<uint8_t> Bytes = ReadTestFile(std::filesystem::path(Copy.Path()) / "materials.mtl");
    std::string Text(Bytes.begin(), Bytes.end());
    Text.replace(Text.find("material \"default\""), 18, "material \"unused\"");
    Copy.Replace("materials.mtl", std::vector<uint8_t>(Text.begin(), Text.end()));
    EXPECT_EQ("\"materials.mtl\" has no material \"model_default\"", SetUpRaceExpectingFailure(Copy).Message);
  }
  for (const char* Base : {"trackmap_default", "model_default"}) {
    TAssetsCopy Copy;
    Copy.RemoveMaterial(Base);
    TRaceServices Services(true, Copy.Path());
    GameCore::TGame Race(&Services.GameMain);
    EXPECT_EQ(std::vector<std::string>{std::string("Game: \"materials.mtl\" has no material \"") + Base +
                                       "\"; \"default\" is drawn in its place"},
              Services.App.Errors);
    if (std::string(Base) == "model_default") {
      const TEngineMaterial* Material = Race.ShipModel->Materials.at(0).Material;
      ASSERT_NE(nullptr, Material);
      ASSERT_NE(nullptr, Material->BaseMaterial);
      EXPECT_EQ("default", Material->BaseMaterial->Name);
    }
  }
}

TEST(GameRaceSetUp, ATrackWithoutSpawnPlanesFailsWithItsReason) {
  TAssetsCopy Copy;
  Copy.Replace("moon_track.trk", TrackWithoutSpawnPlanes());
  const TFailedSetUp Failed = SetUpRaceExpectingFailure(Copy);
  EXPECT_NE(std::string::npos, Failed.Message.find("no spawn planes")) << Failed.Message;
  EXPECT_FALSE(Failed.LeftRegistered);
}

// A countdown word or the engine loop that is missing, cut short or
// overwritten is reported once, naming its file, and the race runs without
// it: through the countdown, with the mixing thread's hook every frame.
TEST(GameRaceSetUp, ADamagedRaceSoundIsReportedOnceAndTheRaceRunsWithoutIt) {
  for (const char* File : {"countdownready.wav", "countdowngo.wav", "engine.wav"})
    for (const TAssetsCopy::TDamage Kind : {TAssetsCopy::Missing, TAssetsCopy::Truncated, TAssetsCopy::RandomBytes}) {
      const std::string Case = std::string(File) + " " + TAssetsCopy::DamageName(Kind);
      TAssetsCopy Copy;
      Copy.Damage(File, Kind);
      TRaceServices Services(true, Copy.Path());
      GameCore::TGame Race(&Services.GameMain);
      const bool Engine = std::string(File) == "engine.wav";
      for (size_t i = 0; i < Race.CountdownSounds.size(); i++) {
        const bool Damaged = (i == 0 && std::string(File) == "countdownready.wav") ||
                             (i == 4 && std::string(File) == "countdowngo.wav");
        EXPECT_EQ(Damaged, Race.CountdownSounds[i] == nullptr) << Case << ": countdown sound " << i;
      }
      for (const TGameShip* Ship : Race.Ships) EXPECT_EQ(Engine, Ship->EngineSound == nullptr) << Case;
      ASSERT_EQ(1u, Services.App.Errors.size()) << Case;
      EXPECT_EQ("Game: \"" + std::string(File) + "\" is missing or cannot be decoded; the game goes on without it",
                Services.App.Errors[0]);
      for (int i = 0; i < 700 && !Race.Started; i++) {
        Frame(Race);
        std::lock_guard<std::recursive_mutex> Guard(Services.Mixer->CriticalSection);
        Race.UpdateAudio();
      }
      EXPECT_TRUE(Race.Started) << Case;
      // The words that loaded were played; none is due any more.
      for (const std::atomic<int32_t>& Flag : Race.CountdownFlags) EXPECT_EQ(2, Flag.load()) << Case;
      if (Kind == TAssetsCopy::Missing) {
        // A second race reports nothing new.
        GameCore::TGame Again(&Services.GameMain);
        EXPECT_EQ(1u, Services.App.Errors.size()) << Case;
      }
    }
}

TEST(GameRaceSetUp, WithoutAMixerTheRaceRunsSilently) {
  TRaceServices Services(false);
  GameCore::TGame Race(&Services.GameMain);
  for (const TAudioSoundSample* Sound : Race.CountdownSounds) EXPECT_EQ(nullptr, Sound);
  for (int i = 0; i < 700; i++) Frame(Race);
  EXPECT_TRUE(Race.Started);
  Race.UpdateAudio();
}

}  // namespace
