#pragma once
// Plays the real program as a player does, under the test's own Xvfb: the
// game runs on a thread of the test (its output and exit code collected by
// RunProcess), its window is found by its title, keys and mouse buttons go
// to it through xdotool, and the window's pixels come back through
// ImageMagick's import for the test to recognise pages by. They come as an
// uncompressed BMP: import took 0.7 s of a core to compress a 1280 x 720
// window into a PNG and 0.1 s to write the BMP, and the tests take
// screenshots one after another while they wait, beside the game.
//
// Everything waits for what the window shows, never for a fixed time: a
// busy machine only makes a run slower. A key press is one xdotool process
// that holds the key for a given time; a test checks its effect on the
// screen and presses again when a slow frame missed it (see the menu tests).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/screens/ScreenTestSupport.h"

struct TWindowPixel {
  int32_t R = 0, G = 0, B = 0;
};

// The colour at (X, Y) of a screenshot; black outside it.
inline TWindowPixel PixelAt(const TAssetImage& Shot, int32_t X, int32_t Y) {
  if (X < 0 || Y < 0 || X >= Shot.Width || Y >= Shot.Height) return TWindowPixel{};
  const uint8_t* P = &Shot.Pixels[(size_t(Y) * size_t(Shot.Width) + size_t(X)) * 4];
  return TWindowPixel{P[0], P[1], P[2]};
}

// The mean absolute difference per channel of two screenshots over the
// rectangle [X0, X1) x [Y0, Y1); 255 when either does not cover it.
inline double RegionDifference(const TAssetImage& A, const TAssetImage& B, int32_t X0, int32_t Y0, int32_t X1,
                               int32_t Y1) {
  if (A.Width < X1 || B.Width < X1 || A.Height < Y1 || B.Height < Y1 || X0 >= X1 || Y0 >= Y1) return 255.0;
  double Sum = 0.0;
  for (int32_t Y = Y0; Y < Y1; ++Y)
    for (int32_t X = X0; X < X1; ++X) {
      const TWindowPixel P = PixelAt(A, X, Y), Q = PixelAt(B, X, Y);
      Sum += std::abs(P.R - Q.R) + std::abs(P.G - Q.G) + std::abs(P.B - Q.B);
    }
  return Sum / (3.0 * double(X1 - X0) * double(Y1 - Y0));
}

// The number of pixels in [X0, X1) x [Y0, Y1) where two screenshots differ
// clearly (by more than 40 in a channel): one letter more or less in a text
// shows, where a mean difference over the area would hardly move.
inline int64_t ChangedPixels(const TAssetImage& A, const TAssetImage& B, int32_t X0, int32_t Y0, int32_t X1,
                             int32_t Y1) {
  int64_t Count = 0;
  for (int32_t Y = Y0; Y < Y1; ++Y)
    for (int32_t X = X0; X < X1; ++X) {
      const TWindowPixel P = PixelAt(A, X, Y), Q = PixelAt(B, X, Y);
      if (std::abs(P.R - Q.R) > 40 || std::abs(P.G - Q.G) > 40 || std::abs(P.B - Q.B) > 40) ++Count;
    }
  return Count;
}

// The share of pixels in [X0, X1) x [Y0, Y1) for which Test answers true.
inline double RegionShare(const TAssetImage& Shot, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1,
                          const std::function<bool(const TWindowPixel&)>& Test) {
  if (Shot.Width < X1 || Shot.Height < Y1 || X0 >= X1 || Y0 >= Y1) return 0.0;
  int64_t Count = 0;
  for (int32_t Y = Y0; Y < Y1; ++Y)
    for (int32_t X = X0; X < X1; ++X) Count += Test(PixelAt(Shot, X, Y)) ? 1 : 0;
  return double(Count) / (double(X1 - X0) * double(Y1 - Y0));
}

// How much of an artwork image of the built assets shows unchanged with its
// top-left corner at window pixel (X, Y): the share of its (nearly) opaque
// pixels, every third one in both directions, whose colour the screenshot
// holds within a few steps per channel, and within what shows through where
// the image lets a little of the page behind it through. Pages are told apart by the artwork they
// lay out, so the recognisers follow the art tool without numbers of their
// own; text and highlights drawn over the artwork lower the share a little.
inline double ArtworkShown(const TAssetImage& Shot, const std::string& Asset, int32_t X, int32_t Y) {
  static std::map<std::string, TAssetImage> Cache;
  auto Found = Cache.find(Asset);
  if (Found == Cache.end()) Found = Cache.emplace(Asset, LoadAssetImage(Asset)).first;
  const TAssetImage& Art = Found->second;
  int64_t Opaque = 0, Same = 0;
  for (int32_t AY = 1; AY < Art.Height; AY += 3)
    for (int32_t AX = 1; AX < Art.Width; AX += 3) {
      const int32_t Alpha = Art.Alpha(AX, AY);
      if (Alpha < 200 || X + AX < 0 || Y + AY < 0 || X + AX >= Shot.Width || Y + AY >= Shot.Height)
        continue;
      const uint8_t* A = &Art.Pixels[(size_t(AY) * size_t(Art.Width) + size_t(AX)) * 4];
      const TWindowPixel P = PixelAt(Shot, X + AX, Y + AY);
      const int32_t Tolerance = 10 + (255 - Alpha) / 4;
      ++Opaque;
      if (std::abs(P.R - A[0]) <= Tolerance && std::abs(P.G - A[1]) <= Tolerance && std::abs(P.B - A[2]) <= Tolerance)
        ++Same;
    }
  return Opaque > 0 ? double(Same) / double(Opaque) : 0.0;
}

// The pages once their fade-in has ended, each by the artwork it alone lays
// out at those places (the canvas fills the 1280 x 720 window).
inline bool IsSplashShown(const TAssetImage& Shot) {
  for (const char* Image : {"startsplash_0.png", "startsplash_1.png", "startsplash_2.png"})
    if (ArtworkShown(Shot, Image, 0, 0) > 0.9) return true;
  return false;
}
inline bool IsMainMenuShown(const TAssetImage& Shot) {
  return ArtworkShown(Shot, "mainmenu_logobig.png", 0, 0) > 0.9 &&
         ArtworkShown(Shot, "mainmenu_tvscreen.png", 760, 0) > 0.9 &&
         ArtworkShown(Shot, "mainmenu_menulines.png", 0, 406) > 0.6 &&
         ArtworkShown(Shot, "mainmenu_bottom_buttons.png", 840, 602) > 0.6;
}
// Three of the four pictures are enough: the selected one is dimmed.
inline bool IsLevelChoiceShown(const TAssetImage& Shot) {
  int32_t Pictures = 0;
  for (const char* Image : {"startgame_level_tutorial.png", "startgame_level_beginner.png", "startgame_level_medium.png",
                            "startgame_level_hardcore.png"})
    Pictures += ArtworkShown(Shot, Image, 0, 0) > 0.8 ? 1 : 0;
  return Pictures >= 3 && ArtworkShown(Shot, "generic_bottom_buttons.png", 0, 0) > 0.6;
}
inline bool IsOptionsShown(const TAssetImage& Shot) {
  if (IsMainMenuShown(Shot) || IsLevelChoiceShown(Shot)) return false;
  for (int32_t Row = 0; Row < 7; ++Row)
    if (ArtworkShown(Shot, "textline_bg.png", 64, 217 + 53 * Row) < 0.5) return false;
  return ArtworkShown(Shot, "generic_bottom_buttons.png", 0, 0) > 0.6;
}
// The keyboard fully slid in over the options page.
// (Its background lets the page through; the key caps do not.)
inline bool IsKeyboardShown(const TAssetImage& Shot) { return ArtworkShown(Shot, "keyboard_keys.png", 0, 0) > 0.9; }
inline bool IsExitConfirmationShown(const TAssetImage& Shot) {
  return ArtworkShown(Shot, "textoption_bg.png", 440, 334) > 0.5 &&
         ArtworkShown(Shot, "textoption_bg.png", 640, 334) > 0.5 &&
         ArtworkShown(Shot, "generic_bottom_buttons.png", 0, 0) < 0.3;
}
// The loading gate's closed doors (the loading circle turns in a corner).
inline bool IsGateShown(const TAssetImage& Shot) { return ArtworkShown(Shot, "openclose_both.png", 0, 0) > 0.9; }
// The race: a drawn window that shows none of the menus' artwork.
inline bool IsRaceShown(const TAssetImage& Shot) {
  if (Shot.Width < 1280 || Shot.Height < 720) return false;
  double Sum = 0.0;
  for (int32_t Y = 0; Y < 720; Y += 8)
    for (int32_t X = 0; X < 1280; X += 8) {
      const TWindowPixel P = PixelAt(Shot, X, Y);
      Sum += P.R + P.G + P.B;
    }
  return Sum / (3.0 * 160.0 * 90.0) > 8.0 && !IsGateShown(Shot) && !IsSplashShown(Shot) && !IsMainMenuShown(Shot) &&
         !IsLevelChoiceShown(Shot) && !IsOptionsShown(Shot) && !IsExitConfirmationShown(Shot) && ArtworkShown(Shot, "openclose_left.png", 0, 0) < 0.5 &&
         ArtworkShown(Shot, "openclose_right.png", 640, 0) < 0.5 && ArtworkShown(Shot, "generic_bg.png", 0, 0) < 0.5;
}

// An item's area on a page, in window pixels: where its highlight shows.
struct TItemArea {
  int32_t X0, Y0, X1, Y1;
};

// Entries (their texts stretch when highlighted), then "Back" and "Exit game".
inline const std::vector<TItemArea> MainMenuItems = {{85, 435, 430, 493},   {85, 502, 430, 560},
                                                     {85, 568, 430, 626},   {85, 634, 430, 692},
                                                     {900, 672, 1060, 716}, {1130, 672, 1275, 716}};
// The four pictures (dimmed when highlighted), then the bottom buttons.
inline const std::vector<TItemArea> LevelItems = {{65, 140, 270, 610},   {278, 140, 482, 610},
                                                  {488, 140, 692, 610},  {698, 140, 902, 610},
                                                  {900, 672, 1060, 716}, {1130, 672, 1275, 716}};
// The options' seven captions (turning orange; values are drawn from x 650
// on and change with the settings), then the bottom buttons.
inline const std::vector<TItemArea> OptionsItems = {
    {80, 217, 640, 270}, {80, 270, 640, 323}, {80, 323, 640, 376}, {80, 376, 640, 429},    {80, 429, 640, 482},
    {80, 482, 640, 535}, {80, 535, 640, 588}, {900, 672, 1060, 716}, {1130, 672, 1275, 716}};
// "Yes" and "No".
inline const std::vector<TItemArea> ExitItems = {{440, 334, 640, 386}, {640, 334, 840, 386}};

// The options' value column of row Row (sliders, switches, choices, name).
inline TItemArea OptionValue(int32_t Row) { return TItemArea{650, 217 + 53 * Row, 1240, 270 + 53 * Row}; }

inline bool AreaChanged(const TAssetImage& Before, const TAssetImage& Now, const TItemArea& A) {
  return ChangedPixels(Before, Now, A.X0, A.Y0, A.X1, A.Y1) > 20;
}

// The share of the music slider (options row 1, from x 700 to 1200) drawn in
// its bar's colour: white, turning orange while the row is highlighted.
inline double MusicBar(const TAssetImage& Shot) {
  return RegionShare(Shot, 700, 290, 1200, 300, [](const TWindowPixel& P) { return P.R > 200 && P.G > 100; });
}

// The settings file of a game run with HOME at Home.
inline std::filesystem::path Settings(const TTestTempDir& Home) {
  return Home.Path() / ".local" / "share" / "Tessivane" / "configuration.ini";
}

// A window (not full screen) and a known player name to start from.
inline void Windowed(const TTestTempDir& Home) {
  std::filesystem::create_directories(Settings(Home).parent_path());
  const std::string Text = "[preferences]\r\nscreenfullscreen=0\r\nplayername=Unnamed\r\n";
  WriteTestFile(Settings(Home), std::vector<uint8_t>(Text.begin(), Text.end()));
}

// The game's environment: its own home, dummy audio.
inline std::vector<std::string> Environment(const TTestTempDir& Home) {
  return {"HOME=" + Home.Path().string(), "XDG_DATA_HOME", "SDL_AUDIODRIVER=dummy"};
}

// The item whose area differs most from the page as it came up with nothing
// highlighted, or -1 when none differs clearly.
inline int32_t HighlightedItem(const TAssetImage& Baseline, const TAssetImage& Now, const std::vector<TItemArea>& Items) {
  int32_t Best = -1;
  double BestDifference = 3.0;
  for (size_t I = 0; I < Items.size(); ++I) {
    const TItemArea& A = Items[I];
    const double Difference = RegionDifference(Baseline, Now, A.X0, A.Y0, A.X1, A.Y1);
    if (Difference > BestDifference) {
      BestDifference = Difference;
      Best = int32_t(I);
    }
  }
  return Best;
}

class TGameWindowDriver {
public:
  using TPage = std::function<bool(const TAssetImage&)>;

  // Starts the game with the given extra environment (NAME=value) and waits
  // for its window (while the game runs; five minutes at most, a guard
  // against a hang: a sanitized program on a loaded machine can take more
  // than a minute to open it), then gives that window the keyboard
  // focus with the mouse parked outside it, so that keys reach the game and
  // no pointer wakes the menus' pointer mode. Screenshots kept by Keep go to
  // ShotFolder. A game still running after 14 minutes (just under CTest's
  // limit for a test program) or two minutes after SIGTERM hangs: its
  // threads' stacks are printed and it is killed. Program is the game to
  // start (another install of it, for instance).
  TGameWindowDriver(const std::vector<std::string>& Environment, std::filesystem::path ShotFolder,
                    const std::filesystem::path& Program = TestProgram())
      : Shots(std::move(ShotFolder)), Probe(Shots / (".probe-" + std::to_string(::getpid()) + ".bmp")) {
    std::filesystem::create_directories(Shots);
    Runner = std::thread([this, Environment, Program] {
      Result = RunProcess({Program.string()}, Environment, [this] { return Term.load(); }, 840, 120);
      Ended = true;
    });
    // The search is made again until the game's window is found: xdotool's
    // search ends with an X error (BadWindow) when a window it has listed is
    // gone before it reads the window's name, as the small window SDL makes
    // and drops while it probes the GL driver can be.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (Window.empty() && Running() && std::chrono::steady_clock::now() < Deadline) {
      const std::string Found = XCommandOutput("xdotool search --name '^Tessivane$' 2>/dev/null | head -n 1");
      Window = Found.substr(0, Found.find('\n'));
      if (Window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (!Window.empty()) XCommandOutput("xdotool mousemove 2 2 windowfocus --sync " + Window + " 2>/dev/null");
  }

  ~TGameWindowDriver() { Finish(); }
  TGameWindowDriver(const TGameWindowDriver&) = delete;
  TGameWindowDriver& operator=(const TGameWindowDriver&) = delete;

  const std::string& WindowId() const { return Window; }
  bool Running() const { return !Ended.load(); }

  // The window's pixels now (empty when it cannot be read).
  TAssetImage Shot() {
    std::filesystem::remove(Probe);
    if (Window.empty() || !Running()) return TAssetImage{};
    XCommandOutput("import -window " + Window + " '" + Probe.string() + "' 2>/dev/null");
    TAssetImage Image;
    if (!std::filesystem::exists(Probe)) return Image;
    const std::vector<uint8_t> Bytes = ReadTestFile(Probe);
    TImageBuffer Pixels;
    if (Bytes.empty() ||
        !LoadImage(Bytes.data(), uint32_t(Bytes.size()), Pixels, Image.Width, Image.Height, false, 0))
      return TAssetImage{};
    Image.Pixels.assign(Pixels.get(), Pixels.get() + size_t(Image.Width) * size_t(Image.Height) * 4);
    return Image;
  }

  // Takes screenshots until Page recognises one (which stays in Last), or
  // answers false after Seconds or when the game has ended.
  bool WaitFor(const TPage& Page, double Seconds = 90.0) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (Running()) {
      Last = Shot();
      if (Last.Width > 0 && Page(Last)) {
        // A copy of the recognised screenshot, for Keep.
        LastFile = Shots / ".last.bmp";
        std::filesystem::copy_file(Probe, LastFile, std::filesystem::copy_options::overwrite_existing);
        return true;
      }
      if (std::chrono::steady_clock::now() > Deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // As WaitFor, and the page stands still: two screenshots in a row agree
  // (fades, slides and highlight animations are over).
  bool WaitForStill(const TPage& Page, double Seconds = 90.0) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    TAssetImage Previous;
    while (WaitFor(Page, std::chrono::duration<double>(Deadline - std::chrono::steady_clock::now()).count())) {
      if (Previous.Width == Last.Width && Previous.Height == Last.Height &&
          RegionDifference(Previous, Last, 0, 0, Last.Width, Last.Height) < 0.2)
        return true;
      Previous = Last;
      if (std::chrono::steady_clock::now() > Deadline) return false;
    }
    return false;
  }

  // Presses Key until Done answers true for the screenshot before the press
  // and one after it. A press a slow frame missed is pressed again, held
  // half as long again (up to just under the menus' first repeat).
  using TDone = std::function<bool(const TAssetImage&, const TAssetImage&)>;
  bool PressUntil(const std::string& Key, const TDone& Done, double SecondsPerTry = 4.0, int32_t Tries = 10) {
    return ActUntil([&] { Press(Key, Hold); }, Done, SecondsPerTry, Tries);
  }
  // The same with shift held around the key.
  bool PressShiftedUntil(const std::string& Key, const TDone& Done, double SecondsPerTry = 4.0) {
    return ActUntil([&] { PressShifted(Key, Hold); }, Done, SecondsPerTry, 10);
  }
  // Clicks window pixel (X, Y) until Done answers true.
  bool ClickUntil(int32_t X, int32_t Y, const TDone& Done, double SecondsPerTry = 4.0) {
    return ActUntil([&] { Click(X, Y, Hold); }, Done, SecondsPerTry, 10);
  }
  // Acts until Done answers true for the screenshot before the act and one
  // after it (or the game has ended), holding longer after each miss.
  bool ActUntil(const std::function<void()>& Act, const TDone& Done, double SecondsPerTry, int32_t Tries) {
    for (int32_t Try = 0; Try < Tries && Running(); ++Try) {
      const TAssetImage Before = Last.Width > 0 ? Last : Shot();
      Act();
      const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(SecondsPerTry);
      while (std::chrono::steady_clock::now() < Deadline) {
        if (!Running()) return true;
        const TAssetImage Now = Shot();
        if (Now.Width > 0 && Done(Before, Now)) {
          Last = Now;
          return true;
        }
      }
      Hold = std::min(Hold * 1.5, 0.28);
    }
    return !Running();
  }

  // Moves the highlight of a page standing still to item Target with the
  // Next and Previous keys, one checked press at a time. Baseline is the
  // page as it came up with nothing highlighted. A press that a slow frame
  // saw twice is undone by the next one, and the hold gets shorter.
  bool Select(const TPage& Page, const TAssetImage& Baseline, const std::vector<TItemArea>& Items, int32_t Target,
              const std::string& Next = "Down", const std::string& Previous = "Up") {
    for (int32_t Try = 0; Try < 16; ++Try) {
      if (!WaitForStill(Page, 60)) return false;
      const int32_t Now = HighlightedItem(Baseline, Last, Items);
      if (Now == Target) return true;
      const bool Forward = Now < 0 || Now < Target;
      Press(Forward ? Next : Previous, Hold);
      if (!WaitForStill(Page, 60)) return false;
      const int32_t After = HighlightedItem(Baseline, Last, Items);
      if (After == Now)
        Hold = std::min(Hold * 1.5, 0.28);
      else if (Now >= 0 && std::abs(After - Now) > 1)
        Hold = std::max(Hold * 0.6, 0.02);
    }
    return false;
  }

  // Presses Key on a page until it starts to leave (Page no longer
  // recognised), then waits for the page Next.
  bool Leave(const std::string& Key, const TPage& Page, const TPage& NextPage, double Seconds = 120.0) {
    if (!PressUntil(Key, [&](const TAssetImage&, const TAssetImage& Now) { return !Page(Now); })) return false;
    return WaitForStill(NextPage, Seconds);
  }

  // Keeps the screenshot WaitFor recognised last as ShotFolder/Name.png.
  void Keep(const std::string& Name) {
    if (!LastFile.empty() && std::filesystem::exists(LastFile))
      XCommandOutput("convert " + ShellQuoted(LastFile.string()) + " " + ShellQuoted((Shots / (Name + ".png")).string()) +
                     " 2>/dev/null");
  }

  // Holds a key (an X key name) for Hold seconds, in one xdotool process so
  // that the hold does not depend on how fast processes start.
  void Press(const std::string& Key, double Hold) {
    XCommandOutput("xdotool keydown " + Key + " sleep " + std::to_string(Hold) + " keyup " + Key);
  }
  // The same with shift held around the key.
  void PressShifted(const std::string& Key, double Hold) {
    XCommandOutput("xdotool keydown shift keydown " + Key + " sleep " + std::to_string(Hold) + " keyup " + Key +
                   " keyup shift");
  }

  // Clicks window pixel (X, Y), holding the left button for Hold seconds.
  // The pointer is put there absolutely (as a tablet, a remote desktop or a
  // virtual machine's pointer moves: X warps it, no relative motion comes),
  // and a frame sees it there (the movement wakes the menus' pointer mode)
  // before the button goes down.
  void Click(int32_t X, int32_t Y, double Hold) {
    XCommandOutput("xdotool mousemove --window " + Window + " " + std::to_string(X) + " " + std::to_string(Y) +
                   " sleep 0.3 mousedown 1 sleep " + std::to_string(Hold) + " mouseup 1");
  }
  // Waits until the game ends by itself; false after Seconds.
  bool WaitForEnd(double Seconds) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (Running() && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !Running();
  }

  // Ends the game with SIGTERM when it still runs, and answers how it ended.
  const TProcessResult& Finish() {
    Term = true;
    if (Runner.joinable()) Runner.join();
    std::filesystem::remove(Probe);
    return Result;
  }

  TAssetImage Last;
  // How long a press holds its key, in seconds; adapted as presses are
  // missed or doubled.
  double Hold = 0.1;

private:
  // Text as one word of a shell command line.
  static std::string ShellQuoted(const std::string& Text) {
    std::string Quoted = "'";
    for (const char C : Text) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
    return Quoted + "'";
  }

  std::filesystem::path Shots, Probe, LastFile;
  std::string Window;
  std::atomic<bool> Term{false}, Ended{false};
  TProcessResult Result;
  std::thread Runner;
};

// Notes a step of the test with the seconds since the test program started:
// a run that CTest ends for taking too long shows where it waited.
inline void Progress(const std::string& Step) {
  static const auto Start = std::chrono::steady_clock::now();
  std::printf("[%6.1f s] %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(),
              Step.c_str());
  std::fflush(stdout);
}

// Plays the game from the start splash to the choice of the first level as a
// player does: Escape skips the splash, "Start game" and the first level are
// chosen with the arrow keys and Return; the loading gate then builds the
// race. LevelLeft runs once the level choice has begun to leave.
inline void ChooseFirstLevel(TGameWindowDriver& Game, const std::function<void()>& LevelLeft = [] {}) {
  ASSERT_FALSE(Game.WindowId().empty()) << "no game window";
  Progress("the game window is there");
  // The splash leaves for the main menu by itself after a few seconds, which
  // a busy machine's slow screenshots can miss: Escape only skips it where
  // it was seen.
  ASSERT_TRUE(Game.WaitFor([](const TAssetImage& Shot) { return IsSplashShown(Shot) || IsMainMenuShown(Shot); }, 180))
      << "the start splash or the main menu";
  if (IsSplashShown(Game.Last)) Game.Press("Escape", 0.2);
  ASSERT_TRUE(Game.WaitForStill(IsMainMenuShown, 180)) << "the main menu";
  Progress("the main menu");
  const TAssetImage Menu = Game.Last;
  ASSERT_TRUE(Game.Select(IsMainMenuShown, Menu, MainMenuItems, 0)) << "\"Start game\" highlighted";
  ASSERT_TRUE(Game.Leave("Return", IsMainMenuShown, IsLevelChoiceShown)) << "the level choice";
  Progress("the level choice");
  const TAssetImage Levels = Game.Last;
  ASSERT_TRUE(Game.Select(IsLevelChoiceShown, Levels, LevelItems, 0)) << "the first level highlighted";
  ASSERT_TRUE(Game.PressUntil("Return", [](const TAssetImage&, const TAssetImage& Now) { return !IsLevelChoiceShown(Now); }))
      << "leaving the level choice";
  LevelLeft();
  Progress("the level chosen");
}

// ChooseFirstLevel, then waits for the race.
inline void EnterRace(TGameWindowDriver& Game, const std::function<void()>& LevelLeft = [] {}) {
  ChooseFirstLevel(Game, LevelLeft);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(Game.WaitForStill(IsRaceShown, 180)) << "the race";
  Progress("the race");
}
