// The SDL back end's rules that need no window: start-up window sizes, pixel
// formats, the audio callback's hand-off and the main loop's pacing rules.
#include "framework/BrixBackendSDL.h"

#include "audio/BrixAudio.h"
#include "framework/BrixRingBuffer.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SDLWindowSize, StartUpRules) {
  struct Case {
    bool Fullscreen;
    int32_t DesktopWidth, DesktopHeight, Width, Height, ExpectedWidth, ExpectedHeight;
  } Cases[] = {
      {false, 1920, 1080, 1280, 720, 1280, 720},  // below 90 %: unchanged
      {false, 1366, 768, 1280, 720, 1229, 691},
      {false, 1280, 1024, 1280, 720, 1152, 648},
      {true, 1280, 1024, 1920, 1080, 1280, 720},
      {true, 1920, 1080, 1280, 720, 1280, 720},   // smaller: SDL picks the mode
      {true, 1920, 1080, 1920, 1080, 1920, 1080},
      {true, 640, 360, 1280, 720, 640, 360},      // the fallback desktop
      {true, 1024, 768, 1280, 720, 1024, 576},
      {true, 1280, 1024, 1280, 1200, 1092, 1024}, // too tall after the width step
  };
  for (const Case& C : Cases) {
    int32_t W = C.Width, H = C.Height;
    SDLComputeWindowSize(C.Fullscreen, C.DesktopWidth, C.DesktopHeight, W, H);
    EXPECT_EQ(C.ExpectedWidth, W) << C.Width << "x" << C.Height << " on " << C.DesktopWidth << "x" << C.DesktopHeight;
    EXPECT_EQ(C.ExpectedHeight, H) << C.Width << "x" << C.Height << " on " << C.DesktopWidth << "x" << C.DesktopHeight;
  }
  // Large sizes need 64-bit products.
  int32_t W = 200000, H = 150000;
  SDLComputeWindowSize(true, 100000, 100000, W, H);
  EXPECT_EQ(100000, W);
  EXPECT_EQ(75000, H);
}

TEST(SDLWindowSize, CentredPosition) {
  EXPECT_EQ(43, SDLCenteredPosition(1366, 1280));
  EXPECT_EQ(68, SDLCenteredPosition(1366, 1229));
  EXPECT_EQ(320, SDLCenteredPosition(1920, 1280));
  EXPECT_EQ(180, SDLCenteredPosition(1080, 720));
  EXPECT_EQ(0, SDLCenteredPosition(1280, 1281));  // truncates toward zero
}

TEST(SDLPixelFormats, BitsAndCandidates) {
  EXPECT_EQ(24, SDLBitsPerPixelOfFormat(SDL_PIXELFORMAT_RGB888));
  EXPECT_EQ(32, SDLBitsPerPixelOfFormat(SDL_PIXELFORMAT_ARGB8888));
  EXPECT_EQ(16, SDLBitsPerPixelOfFormat(SDL_PIXELFORMAT_RGB565));
  EXPECT_EQ(15, SDLBitsPerPixelOfFormat(SDL_PIXELFORMAT_BGR555));
  EXPECT_EQ(12, SDLBitsPerPixelOfFormat(SDL_PIXELFORMAT_RGB444));
  EXPECT_EQ(8, SDLBitsPerPixelOfFormat(SDL_PIXELFORMAT_INDEX8));
  EXPECT_EQ(32, SDLBitsPerPixelOfFormat(SDL_PIXELFORMAT_YV12));
  EXPECT_EQ(32, SDLBitsPerPixelOfFormat(0xDEADBEEF));
  EXPECT_EQ(1u, SDLCandidateFormats(8).size());
  EXPECT_EQ(9u, SDLCandidateFormats(16).size());
  EXPECT_EQ(6u, SDLCandidateFormats(24).size());
  EXPECT_EQ(6u, SDLCandidateFormats(32).size());
  EXPECT_TRUE(SDLCandidateFormats(15).empty());
  for (int Bits : {8, 16, 24, 32})
    for (uint32_t Format : SDLCandidateFormats(Bits)) {
      // Every candidate reports the bit count it was chosen for, except the
      // padded 32-bit layouts offered for 24 bits.
      if (Bits == 24 && SDLBitsPerPixelOfFormat(Format) == 32) continue;
      EXPECT_EQ(Bits, SDLBitsPerPixelOfFormat(Format)) << Format;
    }
}

namespace {

// A mixer whose thread is idle and whose ring is empty: the tests fill the
// ring themselves.
struct MixerFixture {
  MixerFixture() : Mixer(44100, 2, 16, 1024) {
    {
      std::lock_guard<std::recursive_mutex> Guard(Mixer.CriticalSection);
      AtomicExchange(Mixer.Active, 0);
    }
    // A pass mixed before the flag changed may still be written; once the
    // thread waits, nothing more comes.
    while (!AtomicFlagIsSet(Mixer.Thread->Waiting)) SDL_Delay(1);
    std::vector<uint8_t> Drain(8192);
    Mixer.RingBuffer->Read(Drain.data(), 8192);
  }
  TAudio Mixer;
};

}  // namespace

TEST(SDLAudioCallback, InactiveMixerGivesSilence) {
  MixerFixture F;
  std::vector<Uint8> Out(4096, 0xAA);
  SDLAudioCallback(&F.Mixer, Out.data(), static_cast<int>(Out.size()));
  EXPECT_EQ(std::vector<Uint8>(4096, 0), Out);
}

TEST(SDLAudioCallback, HandsOverOneWholePeriodFromTheRing) {
  MixerFixture F;
  std::vector<Uint8> Period(4096);
  for (size_t i = 0; i < Period.size(); i++) Period[i] = static_cast<Uint8>(i * 7 + 3);
  ASSERT_NE(0, F.Mixer.RingBuffer->Write(Period.data(), 4096));
  ASSERT_NE(0, F.Mixer.RingBuffer->Write(Period.data(), 100));
  {
    std::lock_guard<std::recursive_mutex> Guard(F.Mixer.CriticalSection);
    AtomicExchange(F.Mixer.Active, -1);
    // Paused: silence, and the ring keeps its data.
    AtomicExchange(F.Mixer.Resumed, 0);
  }
  std::vector<Uint8> Out(4096, 0xAA);
  SDLAudioCallback(&F.Mixer, Out.data(), 4096);
  EXPECT_EQ(std::vector<Uint8>(4096, 0), Out);
  EXPECT_EQ(4196, F.Mixer.RingBuffer->AvailableForRead());

  AtomicExchange(F.Mixer.Resumed, -1);
  SDLAudioCallback(&F.Mixer, Out.data(), 4096);
  EXPECT_EQ(Period, Out);
}

TEST(SDLAudioCallback, FullPassThroughTheDiskDriverIsSilentWhileNothingPlays) {
  TTestTempDir Dir;
  const std::string Output = (Dir.Path() / "audio.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", Output.c_str(), 1);
  ASSERT_EQ(0, SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
  {
    TAudio Mixer(44100, 2, 16, 1024);
    std::atomic<int> Passes{0};
    {
      std::lock_guard<std::recursive_mutex> Guard(Mixer.CriticalSection);
      Mixer.OnMix = [&] { Passes++; };
    }
    SDL_AudioSpec Spec;
    SDL_zero(Spec);
    Spec.freq = 44100;
    Spec.format = AUDIO_S16LSB;
    Spec.channels = 2;
    Spec.samples = 1024;
    Spec.size = 4096;
    Spec.callback = SDLAudioCallback;
    Spec.userdata = &Mixer;
    ASSERT_EQ(0, SDL_OpenAudio(&Spec, nullptr)) << SDL_GetError();
    SDL_PauseAudio(0);
    Mixer.Thread->WakeEvent.SetEvent();
    // The ring holds two passes: more than that means the device drained it.
    for (int i = 0; i < 5000 && Passes < 8; i++) SDL_Delay(1);
    SDL_CloseAudio();
    std::lock_guard<std::recursive_mutex> Guard(Mixer.CriticalSection);
    AtomicExchange(Mixer.Active, 0);
    EXPECT_GE(Passes.load(), 8);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::vector<uint8_t> Written = ReadTestFile(Output);
  ASSERT_GE(Written.size(), 4096u * 4);
  EXPECT_EQ(std::vector<uint8_t>(Written.size(), 0), Written);
}

TEST(SDLMainLoopTiming, PassesLongerThanASecondAreCappedButCountedInFramesPerSecond) {
  TSDLFrameStatistics Frames;
  const int64_t F = 10000000;
  Frames.RecordPass(F / 2, F);
  EXPECT_DOUBLE_EQ(0.5, Frames.DeltaTime);
  EXPECT_DOUBLE_EQ(0.0, Frames.FramesPerSecond);  // less than a second seen
  Frames.RecordPass(3 * F, F);
  EXPECT_DOUBLE_EQ(1.0, Frames.DeltaTime);
  // Two passes took 3.5 s in all: the uncapped durations make the figure.
  EXPECT_DOUBLE_EQ(2 / 3.5, Frames.FramesPerSecond);
  EXPECT_EQ(0, Frames.AccumulatedTicks);
  // The ring keeps the last 128 durations.
  for (int i = 0; i < 300; i++) Frames.RecordPass(F / 100, F);
  EXPECT_EQ(128, Frames.FrameTimeCount);
  EXPECT_NEAR(100.0, Frames.FramesPerSecond, 1e-9);
}

TEST(SDLMainLoopTiming, RateAndLimiter) {
  TSDLApplicationConfiguration Config;
  struct Case {
    int32_t Focused, Unfocused;
    bool HasFocus, Draws;
    int32_t Rate;
  } Cases[] = {
      {60, 60, true, true, 60},   {-1, 60, true, true, 75},  // refresh rate
      {0, 60, true, true, 0},     {0, 60, true, false, 30},  // no limit while drawing
      {60, -1, false, false, 10}, {60, 0, false, false, 30}, {60, 15, false, false, 15},
  };
  for (const Case& C : Cases) {
    Config.FocusedFrameRate = C.Focused;
    Config.UnfocusedFrameRate = C.Unfocused;
    EXPECT_EQ(C.Rate, SDLPassRate(Config, C.HasFocus, C.Draws, 75)) << C.Focused << " " << C.Unfocused;
  }
  const int64_t F = 10000000;
  EXPECT_EQ(76666, SDLFrameLimiterWait(F, 60, 50000, 10000));
  EXPECT_LT(SDLFrameLimiterWait(F, 60, 100000, 20000), 0);
  // Vertical sync paces the passes that swap; passes that draw nothing are
  // still limited, so an unfocused window does not spin.
  EXPECT_FALSE(SDLFrameLimiterActive(60, true, true));
  EXPECT_TRUE(SDLFrameLimiterActive(10, true, false));
  EXPECT_TRUE(SDLFrameLimiterActive(60, false, true));
  EXPECT_FALSE(SDLFrameLimiterActive(0, false, true));
  // Vertical sync asked for but not pacing: drawn passes run at the refresh
  // rate whatever the configured rate (even 0, no limit); passes that draw
  // nothing keep their own rate.
  for (int32_t Focused : {60, -1, 0, 200}) {
    Config.FocusedFrameRate = Focused;
    Config.UnfocusedFrameRate = -1;
    EXPECT_EQ(75, SDLPassRate(Config, true, true, 75, true)) << Focused;
    EXPECT_EQ(SDLPassRate(Config, true, false, 75), SDLPassRate(Config, true, false, 75, true)) << Focused;
    EXPECT_EQ(10, SDLPassRate(Config, false, false, 75, true)) << Focused;
  }
}

// Swaps at a steady interval for Seconds; returns the pacing state after.
TSDLSwapPacing SwapsAt(TSDLSwapPacing Pacing, double SwapsPerSecond, double Seconds, int32_t RefreshRate,
                       int64_t& Clock) {
  const int64_t F = 10000000;
  const int64_t Step = static_cast<int64_t>(static_cast<double>(F) / SwapsPerSecond);
  for (int64_t Swaps = static_cast<int64_t>(SwapsPerSecond * Seconds); Swaps > 0; Swaps--) {
    Clock += Step;
    Pacing.Swapped(Clock, F, RefreshRate);
  }
  return Pacing;
}

TEST(SDLSwapPacing, VerticalSyncPacesOnlyWhenAcceptedAndFramesStayNearTheRefreshRate) {
  struct Case {
    const char* Name;
    bool VSync;
    int SDLAnswer;
    double SwapsPerSecond;
    int32_t RefreshRate;
    bool Paces, Fallback;
  } Cases[] = {
      {"accepted and waiting", true, 0, 60, 60, true, false},
      {"accepted, a little fast", true, 0, 80, 60, true, false},
      {"accepted on a fast display", true, 0, 144, 144, true, false},
      {"accepted but never waiting", true, 0, 427, 60, false, true},
      {"just above one and a half times", true, 0, 95, 60, false, true},
      {"refused", true, -1, 60, 60, false, true},
      {"not asked for", false, 0, 427, 60, false, false},
      {"not asked for, refused", false, -1, 427, 60, false, false},
  };
  for (const Case& C : Cases) {
    TSDLSwapPacing Pacing;
    Pacing.SetInterval(C.VSync, C.SDLAnswer);
    int64_t Clock = 123456789;
    Pacing = SwapsAt(Pacing, C.SwapsPerSecond, 2.5, C.RefreshRate, Clock);
    EXPECT_EQ(C.Paces, Pacing.Paces()) << C.Name;
    EXPECT_EQ(C.Fallback, Pacing.Fallback()) << C.Name;
  }
}

TEST(SDLSwapPacing, ShortBurstsAndGapsAreNotJudgedAndSettingTheIntervalStartsAfresh) {
  TSDLSwapPacing Pacing;
  Pacing.SetInterval(true, 0);
  int64_t Clock = 0;
  // Less than a second of fast swaps decides nothing yet.
  Pacing = SwapsAt(Pacing, 1000, 0.9, 60, Clock);
  EXPECT_TRUE(Pacing.Paces());
  // A long pause (a hidden window) spreads the window's swaps thin.
  Clock += 10 * 10000000LL;
  Pacing = SwapsAt(Pacing, 60, 1.5, 60, Clock);
  EXPECT_TRUE(Pacing.Paces());
  // Fast swaps for a full second: the swap does not wait.
  Pacing = SwapsAt(Pacing, 500, 2.5, 60, Clock);
  EXPECT_FALSE(Pacing.Paces());
  EXPECT_TRUE(Pacing.Fallback());
  // It stays so at any rate (the limiter itself now holds the rate) ...
  Pacing = SwapsAt(Pacing, 60, 3, 60, Clock);
  EXPECT_TRUE(Pacing.Fallback());
  // ... until the swap interval is set again.
  Pacing.SetInterval(true, 0);
  EXPECT_TRUE(Pacing.Paces());
  Pacing.SetInterval(false, 0);
  EXPECT_FALSE(Pacing.Paces());
  EXPECT_FALSE(Pacing.Fallback());
}
