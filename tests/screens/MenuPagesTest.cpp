// The menu pages with their real artwork: where the main menu, the level
// choice and the exit confirmation are hit, what leads where, and the music
// fades of the level choice and of "Yes" (as the mixing thread reads them).
#include <cmath>
#include <functional>

#include "audio/BrixAudio.h"
#include "audio/BrixAudioMusic.h"
#include "game/screens/ScreenExitGame.h"
#include "game/screens/ScreenHighScore.h"
#include "game/screens/ScreenMainMenu.h"
#include "game/screens/ScreenStartGameLevel.h"
#include "game/screens/ScreenStartSplash.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

class MenuPages : public TScreenWorld {
protected:
  // A page built, resized and fully faded in.
  template <class TPage>
  TPage* Open() {
    auto* Page = new TPage();
    Page->Resize(1280, 720);
    Page->Update(0.01);
    for (int I = 0; I < 110; ++I) Page->Update(0.01);
    Pages.emplace_back(Page);
    return Page;
  }
  void Click(TScreenMenuPage* Page, float X, float Y) {
    Game->PointerMode = -1;
    Keys.Mouse(X, Y, true);
    Page->Update(0.01);
    Keys.Pointers.clear();
  }
  void TearDown() override {
    if (Game->NextScreen) delete Game->NextScreen;
    Pages.clear();
    TScreenWorld::TearDown();
  }
  struct TFree {
    void operator()(TScreen* S) const { delete S; }
  };
  std::vector<std::unique_ptr<TScreen, TFree>> Pages;
};

// The menu music of the built assets in a mixer of its own (never switched
// on), installed as the framework's mixer for the life of the object.
class TMenuMusic {
public:
  TMenuMusic() : Saved(Audio) {
    Audio = &Mixer;
    if (std::unique_ptr<TStream> Stream = Assets->GetAssetStream("musicmenu.ogg"))
      Music = Mixer.SoundOGGs->Load("musicmenu", std::move(Stream));
  }
  ~TMenuMusic() {
    delete Music;
    Audio = Saved;
  }
  TAudio Mixer{44100, 2, 16, 1024};
  TAudio* Saved;
  TAudioSoundOGG* Music = nullptr;
};

TEST_F(MenuPages, MainMenuEntriesAreHitInsideTheSlantedPanel) {
  struct TCase {
    float X, Y;
    int32_t Chosen;
  };
  const TCase Cases[] = {{100, 450, 0}, {900, 450, -1}, {890, 450, 0}, {100, 497, -1}, {300, 530, 1},
                         {300, 600, 2}, {300, 660, 3},  {700, 660, -1}, {980, 690, 4}};
  for (const TCase& C : Cases) {
    TScreenMainMenu* Page = Open<TScreenMainMenu>();
    Click(Page, C.X, C.Y);
    // "Back" clears its choice at once: look at the sound request instead.
    if (C.Chosen == 4)
      EXPECT_EQ(-1, Page->SelectSoundRequest.load()) << C.X << ", " << C.Y;
    else
      EXPECT_EQ(C.Chosen, Page->ChosenItem) << C.X << ", " << C.Y;
    EXPECT_EQ(nullptr, Game->NextScreen);
  }
}

TEST_F(MenuPages, MainMenuEscapeLeadsToTheExitConfirmationAfterTheFade) {
  TScreenMainMenu* Page = Open<TScreenMainMenu>();
  Keys.Keys = {KEYCODE_ESCAPE};
  Page->Update(0.01);
  EXPECT_EQ(5, Page->ChosenItem);
  Keys.Keys.clear();
  for (int I = 0; I < 120; ++I) Page->Update(0.01);
  EXPECT_NE(nullptr, dynamic_cast<TScreenLoadingGate*>(Game->NextScreen));
}

TEST_F(MenuPages, LockedLevelsRefuseAndTheFirstFadesTheMusicOut) {
  TScreenStartGameLevel* Page = Open<TScreenStartGameLevel>();
  for (float X : {380.0f, 590.0f, 800.0f}) {
    Page->SelectSoundRequest = 0;
    Click(Page, X, 300);
    Page->Update(0.01);
    EXPECT_EQ(-1, Page->ChosenItem) << X;
    EXPECT_EQ(-1, Page->SelectSoundRequest.load()) << X;
  }
  Click(Page, 274, 300);  // between the first two pictures
  EXPECT_EQ(-1, Page->ChosenItem);
  for (int I = 0; I < 50; ++I) Page->Update(0.01);
  EXPECT_EQ(nullptr, Game->NextScreen);

  TMenuMusic Menu;
  TAudioSoundOGG* Music = Menu.Music;
  Page->MenuMusic = Music;
  Click(Page, 150, 300);
  EXPECT_EQ(0, Page->ChosenItem);
  for (int I = 0; I < 50; ++I) Page->Update(0.01);
  EXPECT_NEAR(0.5, Page->FadeTime, 0.011);
  if (Music) {
    std::lock_guard<std::recursive_mutex> Guard(Menu.Mixer.CriticalSection);
    Page->UpdateAudio();
    EXPECT_NEAR(32768, Music->Volume, 720);  // 65,536 = 1.0
  }
  for (int I = 0; I < 60; ++I) Page->Update(0.01);
  auto* Gate = dynamic_cast<TScreenLoadingGate*>(Game->NextScreen);
  ASSERT_NE(nullptr, Gate);
  EXPECT_TRUE(Gate->StopMusic);
  Page->MenuMusic = nullptr;
}

// Update runs outside the game's lock, so the mixing thread may come between
// any two of its writes; it reads the choice and the fade as the last Update
// published them. Here the fields are changed behind the page's back, as an
// Update halfway through would leave them, and the music must not follow.
TEST_F(MenuPages, LevelChoiceAndExitMusicFollowTheChoiceAndFadeTheLastUpdatePublished) {
  struct TCase {
    const char* Name;
    std::function<TScreenMenuPage*()> Open;
    float X, Y;  // a click that chooses item 0: the first level, "Yes"
  };
  const TCase Cases[] = {
      {"level choice", [this] { return Open<TScreenStartGameLevel>(); }, 150, 300},
      {"exit", [this] { return Open<TScreenExitGame>(); }, 640, 360},
  };
  for (const TCase& Case : Cases) {
    TMenuMusic Menu;
    TAudioSoundOGG* Music = Menu.Music;
    ASSERT_NE(nullptr, Music);
    TScreenMenuPage* Page = Case.Open();
    Page->MenuMusic = Music;
    auto MixerPass = [&] {
      std::lock_guard<std::recursive_mutex> Guard(Menu.Mixer.CriticalSection);
      Page->UpdateAudio();
    };

    // Nothing chosen as far as the mixer knows: the music plays on at full
    // volume, not faded out for a choice still being made.
    Page->ChosenItem = 0;
    Page->FadeTime = 0.0;
    MixerPass();
    EXPECT_TRUE(Music->IsPlaying()) << Case.Name;
    EXPECT_EQ(65536, Music->Volume) << Case.Name;
    Page->ChosenItem = -1;
    Page->FadeTime = 1.0;

    // Item 0 chosen and half faded out; the music stopped meanwhile. The
    // published choice keeps it stopped, at the published fade's volume.
    Click(Page, Case.X, Case.Y);
    for (int I = 0; I < 50; ++I) Page->Update(0.01);
    ASSERT_EQ(0, Page->AudioChosenItem.load()) << Case.Name;
    const double Fade = Page->AudioFadeTime.load();
    ASSERT_NEAR(0.5, Fade, 0.011) << Case.Name;
    {
      std::lock_guard<std::recursive_mutex> Guard(Menu.Mixer.CriticalSection);
      Music->Stop();
    }
    Page->ChosenItem = -1;
    Page->FadeTime = 0.2;
    MixerPass();
    EXPECT_FALSE(Music->IsPlaying()) << Case.Name;
    EXPECT_EQ(std::lround(double(float(Fade)) * 65536.0), Music->Volume) << Case.Name;
    Page->MenuMusic = nullptr;
  }
}

TEST_F(MenuPages, ExitConfirmationBoxesMeetAtTheCentreWhichAnswersYes) {
  struct TCase {
    float X, Y;
    int32_t Chosen;
  };
  const TCase Cases[] = {{640, 360, 0}, {641, 360, 1}, {441, 360, 0}, {839, 384, 1}, {640, 390, -1}, {400, 360, -1}};
  for (const TCase& C : Cases) {
    TScreenExitGame* Page = Open<TScreenExitGame>();
    Click(Page, C.X, C.Y);
    EXPECT_EQ(C.Chosen, Page->ChosenItem) << C.X << ", " << C.Y;
  }
  // DOWN moves from "Yes" to "No" and wraps back.
  TScreenExitGame* Page = Open<TScreenExitGame>();
  Keys.Keys = {KEYCODE_DOWN};
  Page->Update(0.01);
  Keys.Keys.clear();
  Page->Update(0.01);
  Keys.Keys = {KEYCODE_DOWN};
  Page->Update(0.01);
  EXPECT_EQ(1, Page->SelectedItem);
  Keys.Keys.clear();
  Page->Update(0.01);
  Keys.Keys = {KEYCODE_DOWN};
  Page->Update(0.01);
  EXPECT_EQ(0, Page->SelectedItem);
}

TEST_F(MenuPages, HighScorePositionsThatShowNothingOnlyPlayTheSound) {
  TScreenHighScore* Page = Open<TScreenHighScore>();
  for (int I = 0; I < 3; ++I) {
    Keys.Keys = {KEYCODE_DOWN};
    Page->Update(0.01);
    Keys.Keys.clear();
    Page->Update(0.01);
  }
  EXPECT_EQ(2, Page->SelectedItem);
  Keys.Keys = {KEYCODE_RETURN};
  Page->Update(0.01);
  EXPECT_EQ(-1, Page->ChosenItem);
  Keys.Keys.clear();
  for (int I = 0; I < 120; ++I) Page->Update(0.01);
  EXPECT_EQ(nullptr, Game->NextScreen);
}

TEST_F(MenuPages, TheSplashLeadsToTheMainMenuEvenWithOneSecondUpdates) {
  // A machine so slow that every update is the longest the main loop
  // passes (1 s): the images run, the doors close and the gate follows.
  auto* Splash = new TScreenStartSplash();
  Pages.emplace_back(Splash);
  Splash->Resize(1280, 720);
  for (int I = 0; I < 30 && !Game->NextScreen; ++I) {
    Splash->Update(1.0);
    Splash->Time += 1.0;  // the draw's advance of the splash clock
  }
  EXPECT_NE(nullptr, dynamic_cast<TScreenLoadingGate*>(Game->NextScreen));
}

TEST_F(MenuPages, SplashSkipKeysJumpWithinTheTimeline) {
  struct TCase {
    double Time;
    int32_t Key;
    double After;
    int32_t Image;
  };
  const TCase Cases[] = {
      {5.5, KEYCODE_RETURN, 7.0, 1},  // fully shown: to its fade-out
      {4.5, KEYCODE_RETURN, 7.5, 1},  // fading in at p = 0.125: out at the same opacity
      {1.0, KEYCODE_ESCAPE, 11.0, 2}, // skip all: the last image's fade-out
      {9.0, KEYCODE_ESCAPE, 9.0, 2},  // too late to skip: nothing changes
  };
  for (const TCase& C : Cases) {
    auto* Splash = new TScreenStartSplash();
    Pages.emplace_back(Splash);
    Splash->Time = C.Time;
    Splash->ImageIndex = int32_t(C.Time / 4.0);  // as the updates before left it
    Keys.Keys = {C.Key};
    Splash->Update(0.01);
    EXPECT_DOUBLE_EQ(C.After, Splash->Time) << C.Time;
    EXPECT_EQ(C.Image, Splash->ImageIndex) << C.Time;
    Keys.Keys.clear();
  }
}

}  // namespace
