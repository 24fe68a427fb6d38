// The game's own sound and music files, made by the content tools at build
// time, through the game's mixer as the game uses them: the ship's engine
// loop at every rate a ship plays it, the music tracks looping end to start,
// the one-shots, stealing among the engine's voices, the automatic gain on a
// loud mix, and the engine's pitch and level around a listener.
#include <algorithm>
#include <filesystem>

#include "tests/audio/AudioTestSupport.h"
#include "tests/audio/SoundFileProbe.h"

namespace {

using namespace AudioTest;

std::filesystem::path AssetPath(const char* Name) { return TestBinaryDir() / "assets" / Name; }

TAudioSoundSample* LoadAsset(TTestMixer& M, const char* File, int32_t Polyphony, int32_t LoopMode) {
  return M.Audio.SoundSamples->Load(File, Bytes(ReadTestFile(AssetPath(File))), Polyphony, LoopMode);
}

// The ship plays its engine at speed / 400 of the recorded rate, clamped:
// standing, slow, cruising, fast and at top speed.
const float ShipRates[] = {0.1f, 0.25f, 0.5575f, 0.9f, 1.0f};

// The engine file's frames and its loop, read by the test's own parser.
struct TEngineFile {
  SoundFileProbe::TWave Wave = SoundFileProbe::ReadWave(AssetPath("engine.wav"));
  int32_t LoopStart() const { return static_cast<int32_t>(Wave.Loops.at(0).Start); }
  int32_t LoopEnd() const { return static_cast<int32_t>(Wave.Loops.at(0).End); }
  // What an endless recording of the engine would hold: the frames up to the
  // loop's end, then the loop again, Loops times in all.
  std::vector<uint8_t> Unrolled(int32_t Loops) const {
    std::vector<int16_t> Frames(Wave.Samples.begin(), Wave.Samples.begin() + LoopEnd());
    for (int32_t k = 1; k < Loops; ++k)
      Frames.insert(Frames.end(), Wave.Samples.begin() + LoopStart(), Wave.Samples.begin() + LoopEnd());
    return Wave16(Frames);
  }
};

// Two mixers side by side: the engine as the ship loads it (16 voices, the
// file's own loop) and the endless recording played once, each with one voice
// started alike, positioned in the same place when Mode is 1 or 2.
struct TEngineBesideRecording {
  TTestMixer Looped, Endless;
  TAudioSoundSample *LoopedSound, *EndlessSound;
  int32_t LoopedVoice = -1, EndlessVoice = -1;
  TEngineBesideRecording(const TEngineFile& File, int32_t Loops, int32_t Mode, float Rate) {
    LoopedSound = LoadAsset(Looped, "engine.wav", 16, 1);
    EndlessSound = Endless.Load(File.Unrolled(Loops), 16, 1, "endless");
    for (TTestMixer* M : {&Looped, &Endless}) M->Audio.SpatialMode = Mode == 0 ? 1 : Mode;
    if (!LoopedSound || !EndlessSound) return;
    LoopedVoice = LoopedSound->Play(1.0f, 0.0f, Rate);
    EndlessVoice = EndlessSound->Play(1.0f, 0.0f, Rate);
    if (Mode != 0) {
      LoopedSound->SetPosition(LoopedVoice, true, {30, 0, -40}, {0, 0, 0});
      EndlessSound->SetPosition(EndlessVoice, true, {30, 0, -40}, {0, 0, 0});
    }
  }
  TAudioSoundSampleVoice& LoopedState() { return *LoopedSound->Voices[static_cast<size_t>(LoopedVoice)]; }
  TAudioSoundSampleVoice& EndlessState() { return *EndlessSound->Voices[static_cast<size_t>(EndlessVoice)]; }
};

// ---------------------------------------------------------------------------
// The engine loop

TEST(GameSoundsMix, EngineLoadsWithItsLoopFromFrameOneToTheEnd) {
  const TEngineFile File;
  ASSERT_EQ("", File.Wave.Error);
  TTestMixer M;
  TAudioSoundSample* Engine = LoadAsset(M, "engine.wav", 16, 1);
  ASSERT_NE(nullptr, Engine);
  EXPECT_EQ(16, static_cast<int32_t>(Engine->Voices.size()));
  EXPECT_EQ(44100, Engine->SampleRate);
  ASSERT_EQ(static_cast<int32_t>(File.Wave.Frames()), Engine->Length);
  EXPECT_EQ(almForward, Engine->LoopMode);
  EXPECT_EQ(1, Engine->LoopStart);
  EXPECT_EQ(Engine->Length, Engine->LoopEnd);
  EXPECT_EQ(almNone, Engine->SustainLoopMode);
  for (int32_t i = 0; i < Engine->Length; ++i) {
    ASSERT_EQ(File.Wave.Samples[static_cast<size_t>(i)], Engine->Data[2 * i]) << i;
    ASSERT_EQ(Engine->Data[2 * i], Engine->Data[2 * i + 1]) << i;
  }
}

// At a steady rate the looped engine is bit for bit the endless recording:
// the wrap from the loop's last frame to frame 1 neither drops, repeats nor
// blends a wrong frame, at every rate a ship plays it, plain and in the
// race's panning mode (and at two rates in the head-related mode, whose
// kernel reads the sample the same way).
TEST(GameSoundsMix, EngineLoopSoundsLikeAnEndlessRecordingAtEveryShipRate) {
  const TEngineFile File;
  ASSERT_EQ("", File.Wave.Error);
  const int64_t LoopFrames = File.LoopEnd() - File.LoopStart();
  const std::vector<float> AllRates(std::begin(ShipRates), std::end(ShipRates));
  const std::pair<int32_t, std::vector<float>> Modes[] = {{0, AllRates}, {1, AllRates}, {2, {0.5575f, 1.0f}}};
  for (const auto& [Mode, Rates] : Modes) {
    for (float Rate : Rates) {
      SCOPED_TRACE(testing::Message() << "mode " << Mode << ", rate " << Rate);
      TEngineBesideRecording Pair(File, 4, Mode, Rate);
      ASSERT_TRUE(Pair.LoopedSound && Pair.EndlessSound);
      // Two wraps and a little.
      const int64_t Frames = static_cast<int64_t>((File.LoopEnd() + 1.1 * LoopFrames) / Rate);
      int32_t Wraps = 0;
      int64_t Before = Pair.LoopedState().Position;
      for (int64_t Done = 0; Done < Frames; Done += 1024) {
        const std::vector<int32_t> A = Pair.Looped.Pass(), B = Pair.Endless.Pass();
        ASSERT_TRUE(A == B) << "differs in the pass from frame " << Done;
        if (Pair.LoopedState().Position < Before) ++Wraps;
        Before = Pair.LoopedState().Position;
      }
      EXPECT_EQ(2, Wraps);
      EXPECT_TRUE(Pair.LoopedSound->IsPlaying());
    }
  }
}

// The race sets a new rate every pass as the ship speeds up; each change
// glides, so the wraps fall inside rate ramps. The looped voice keeps the
// endless recording's place within a small fraction of a frame (a seam that
// dropped or repeated a frame would put it a whole frame off) and sounds the
// same but for that fraction.
TEST(GameSoundsMix, EngineLoopFollowsASpeedingShipWithoutASeam) {
  const TEngineFile File;
  ASSERT_EQ("", File.Wave.Error);
  const int64_t LoopFrames = File.LoopEnd() - File.LoopStart();
  TEngineBesideRecording Pair(File, 8, 1, ShipRates[0]);
  ASSERT_TRUE(Pair.LoopedSound && Pair.EndlessSound);
  int32_t Wraps = 0;
  int64_t Before = Pair.LoopedState().Position;
  double WorstDrift = 0, WorstDifference = 0;
  for (int32_t Pass = 0; Pass < 800; ++Pass) {
    // 0 to top speed in 12 s, then held there.
    const float Rate = std::clamp(static_cast<float>(Pass) / 520.0f, 0.1f, 1.0f);
    Pair.LoopedSound->SetRate(Pair.LoopedVoice, Rate);
    Pair.EndlessSound->SetRate(Pair.EndlessVoice, Rate);
    const std::vector<int32_t> A = Pair.Looped.Pass(), B = Pair.Endless.Pass();
    for (size_t i = 0; i < A.size(); ++i) WorstDifference = std::max(WorstDifference, std::fabs(double(A[i]) - B[i]));
    const int64_t Looped = Pair.LoopedState().Position, Endless = Pair.EndlessState().Position;
    if (Looped < Before) ++Wraps;
    Before = Looped;
    // Both positions on the loop, in frames.
    const double Lag = (double(Endless) - double(Looped)) / 4294967296.0;
    const double Drift = std::fabs(std::remainder(Lag, double(LoopFrames)));
    WorstDrift = std::max(WorstDrift, Drift);
  }
  EXPECT_GE(Wraps, 4);
  EXPECT_TRUE(Pair.LoopedSound->IsPlaying());
  EXPECT_LT(WorstDrift, 1.0 / 64) << "frames";
  // A drift of d frames changes a sample by at most d times the file's
  // steepest step; a wrongly blended frame at a wrap would show far above.
  int32_t Steepest = 0;
  for (size_t i = 1; i < File.Wave.Samples.size(); ++i)
    Steepest = std::max(Steepest, std::abs(File.Wave.Samples[i] - File.Wave.Samples[i - 1]));
  EXPECT_LE(WorstDifference, 2.0 * Steepest * WorstDrift + 2.0);
}

// ---------------------------------------------------------------------------
// Music

const char* const MusicFiles[] = {"musicmenu.ogg", "music0.ogg"};

// Both tracks as the menus and the race play them (volume 1, centre, rate 1,
// looped) stream through the player frame for frame as the decoder gives
// the file, at the centre's half gain, and carry on from the first frame
// right after the last: no gap, no repeat, no silent block at the wrap.
TEST(GameSoundsMix, MusicTracksStreamAndLoopEndToStart) {
  for (const char* Name : MusicFiles) {
    SCOPED_TRACE(Name);
    const SoundFileProbe::TOgg Reference = SoundFileProbe::ReadOgg(AssetPath(Name));
    ASSERT_EQ("", Reference.Error);
    ASSERT_EQ(2, Reference.Channels);
    const int64_t Frames = static_cast<int64_t>(Reference.Frames());
    TTestMixer M;
    TAudioSoundOGG* Track = M.Audio.SoundOGGs->Load(Name, Bytes(ReadTestFile(AssetPath(Name))));
    ASSERT_NE(nullptr, Track);
    EXPECT_EQ(44100, Track->SampleRate);
    Track->Play(1.0f, 0.0f, 1.0f, true);
    EXPECT_EQ(TAudioSoundOGG::TResamplePath::Copy, Track->ResamplePath());
    // Up to three seconds past the wrap.
    int64_t Frame = 0, Mismatches = 0, FirstMismatch = -1;
    while (Frame < Frames + 3 * 44100) {
      const std::vector<int32_t> Out = M.Pass();
      for (size_t i = 0; i < Out.size(); ++i) {
        const int64_t At = Frame + static_cast<int64_t>(i / 2);
        const int32_t Want = (Reference.Samples[static_cast<size_t>(2 * (At % Frames)) + i % 2] * 2048) >> 12;
        if (Out[i] != Want && Mismatches++ == 0) FirstMismatch = At;
      }
      Frame += static_cast<int64_t>(Out.size() / 2);
    }
    EXPECT_EQ(0, Mismatches) << "first at frame " << FirstMismatch << " of " << Frames;
    EXPECT_TRUE(Track->IsPlaying());
  }
}

// The race music through each of the player's resamplers (the mixer at other
// rates, or the track played at another speed) against a double-precision
// resampling of the decoded file by the same kernels: a Catmull-Rom cubic on
// the frames before, at, after and two after each position, or an eight-tap
// Blackman-windowed sinc cut off at the lower rate (which comes out at half
// level); all at the centre's half gain. Only the weights' and the phase's
// 12-bit rounding stays, over block boundaries of the decoder and resampler.
TEST(GameSoundsMix, MusicThroughEveryResamplerMatchesADoublePrecisionResampling) {
  const SoundFileProbe::TOgg Reference = SoundFileProbe::ReadOgg(AssetPath("music0.ogg"));
  ASSERT_EQ("", Reference.Error);
  ASSERT_EQ(2, Reference.Channels);
  auto Source = [&](int64_t Frame, int Side) {
    return Frame < 0 ? 0.0 : double(Reference.Samples[static_cast<size_t>(2 * Frame + Side)]);
  };
  struct TCase {
    int32_t MixerRate;
    float Rate;
    TAudioSoundOGG::TResamplePath Path;
  };
  const TCase Cases[] = {
      {32000, 1.0f, TAudioSoundOGG::TResamplePath::Sinc},   // down to a slower device
      {48000, 1.0f, TAudioSoundOGG::TResamplePath::Cubic},  // up to a faster device
      {44100, 0.8f, TAudioSoundOGG::TResamplePath::Cubic},  // slowed down
      {44100, 1.5f, TAudioSoundOGG::TResamplePath::Cubic},  // sped up
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.MixerRate << " Hz at rate " << C.Rate);
    TTestMixer M(C.MixerRate);
    TAudioSoundOGG* Track = M.Audio.SoundOGGs->Load("music0", Bytes(ReadTestFile(AssetPath("music0.ogg"))));
    ASSERT_NE(nullptr, Track);
    Track->Play(1.0f, 0.0f, C.Rate, true);
    ASSERT_EQ(C.Path, Track->ResamplePath());
    const double Cutoff = std::min(1.0, double(C.MixerRate) / 44100.0);
    int64_t Phase = 0, Pushed = 0;
    double Worst = 0, Energy = 0;
    for (int32_t Pass = 0; Pass < 3 * C.MixerRate / 1024; ++Pass) {
      const std::vector<int32_t> Out = M.Pass();
      for (size_t k = 0; k < Out.size() / 2; ++k) {
        Phase += Track->Step;
        Pushed += Phase >> 32;
        Phase &= 0xFFFFFFFFll;
        const double x = double(Phase) / 4294967296.0, Newest = double(Pushed - 1);
        for (int Side = 0; Side < 2; ++Side) {
          double Want = 0;
          if (C.Path == TAudioSoundOGG::TResamplePath::Cubic) {
            const double w[4] = {-0.5 * x * x * x + x * x - 0.5 * x, 1.5 * x * x * x - 2.5 * x * x + 1.0,
                                 -1.5 * x * x * x + 2.0 * x * x + 0.5 * x, 0.5 * x * x * x - 0.5 * x * x};
            for (int j = 0; j < 4; ++j) Want += w[j] * Source(static_cast<int64_t>(Newest) - 3 + j, Side);
          } else {
            for (int j = 0; j < 8; ++j) {
              const double c = j - (x - 0.5), d = c - 4.0;
              const double Tap = std::fabs(d) < 1e-12 ? Cutoff
                                                      : std::sin(Cutoff * d * M_PI) / (d * M_PI) *
                                                            (0.42 - 0.5 * std::cos(c * M_PI / 4) + 0.08 * std::cos(c * M_PI / 2));
              Want += Tap * Source(static_cast<int64_t>(Newest) - 7 + j, Side);
            }
            Want *= 0.5;
          }
          Want *= 0.5;  // the centre's gain
          Worst = std::max(Worst, std::fabs(Out[2 * k + Side] - Want));
          Energy += Want * Want;
        }
      }
    }
    EXPECT_GT(Energy, 1e6 * 3 * C.MixerRate) << "the music is heard";
    EXPECT_LT(Worst, 8.0);
  }
}

// ---------------------------------------------------------------------------
// One-shots

// The file's frames per side, read by the test's own parsers (the click is
// decoded by the same decoder the game uses).
std::vector<int16_t> SideOfFile(const char* Name, int Side) {
  std::vector<int16_t> Frames;
  if (std::string(Name).ends_with(".ogg")) {
    const SoundFileProbe::TOgg o = SoundFileProbe::ReadOgg(AssetPath(Name));
    for (size_t i = 0; i < o.Frames(); ++i)
      Frames.push_back(o.Samples[i * size_t(o.Channels) + (o.Channels > 1 ? size_t(Side) : 0)]);
  } else {
    Frames = SoundFileProbe::ReadWave(AssetPath(Name)).Samples;  // mono
  }
  return Frames;
}

// The countdown words (one voice, the file's own loop setting) and the menu's
// select click (three voices, one-shot) as the game plays them (volume 1,
// centre, rate 1), and the engine loaded as a one-shot: each sounds once at
// the equal-power centre gain (sin 45 degrees on each side), then only its
// de-click tail fades out, the voice ends and goes back to its sample's free
// voices.
TEST(GameSoundsMix, OneShotsPlayOnceAtTheCentreGainAndEnd) {
  struct TCase {
    const char* File;
    int32_t Polyphony, LoopMode;
  };
  const TCase Cases[] = {{"countdownready.wav", 1, 1}, {"countdownthree.wav", 1, 1}, {"countdowntwo.wav", 1, 1},
                         {"countdownone.wav", 1, 1},   {"countdowngo.wav", 1, 1},    {"menu_select.ogg", 3, 0},
                         {"engine.wav", 16, 0}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.File);
    const std::vector<int16_t> Side[2] = {SideOfFile(C.File, 0), SideOfFile(C.File, 1)};
    const int32_t Length = static_cast<int32_t>(Side[0].size());
    ASSERT_GT(Length, 1000);
    TTestMixer M;
    TAudioSoundSample* Sound = LoadAsset(M, C.File, C.Polyphony, C.LoopMode);
    ASSERT_NE(nullptr, Sound);
    ASSERT_EQ(Length, Sound->Length);
    Sound->Play(1.0f, 0.0f, 1.0f);
    const int32_t Passes = (Length + 4096) / 1024 + 1;
    const std::vector<int32_t> Out = M.Passes(Passes);
    for (int32_t i = 0; i < Length; ++i)
      for (int s = 0; s < 2; ++s)
        ASSERT_EQ((23170 * Side[s][static_cast<size_t>(i)]) >> 15, Out[static_cast<size_t>(2 * i + s)])
            << "frame " << i << ", side " << s;
    for (int s = 0; s < 2; ++s) {
      // The tail starts from the last output and only ever shrinks to 0.
      int32_t Previous = Out[static_cast<size_t>(2 * (Length - 1) + s)];
      for (size_t i = static_cast<size_t>(2 * Length + s); i < Out.size(); i += 2) {
        ASSERT_LE(std::abs(Out[i]), std::abs(Previous)) << "frame " << i / 2;
        ASSERT_TRUE(Out[i] == 0 || (Out[i] < 0) == (Previous < 0)) << "frame " << i / 2;
        Previous = Out[i];
      }
      EXPECT_EQ(0, Previous) << "the tail has died away";
    }
    EXPECT_FALSE(Sound->IsPlaying());
    M.Pass();
    EXPECT_EQ(nullptr, M.Audio.FirstVoice) << "the voice left the chain";
    EXPECT_NE(nullptr, Sound->FreeVoices);
  }
}

// ---------------------------------------------------------------------------
// Voice stealing

// Sixteen ships' engines take all sixteen voices; a seventeenth start steals
// the voice that has played longest. Mixer A does exactly that; mixer B makes
// the same starts but never starts that first voice, so A - B is the stolen
// voice alone: its old sound until the steal, then only the fading tail of
// its last output (the fresh start sounds in both), and nothing at all once
// the tail has died away, as every other voice played on untouched.
TEST(GameSoundsMix, AStolenEngineVoiceFadesItsOldSoundAndLeavesTheOthersAlone) {
  TTestMixer A, B;
  TAudioSoundSample* EngineA = LoadAsset(A, "engine.wav", 16, 1);
  TAudioSoundSample* EngineB = LoadAsset(B, "engine.wav", 16, 1);
  ASSERT_TRUE(EngineA && EngineB);
  std::vector<int32_t> Difference;
  auto Pass = [&] {
    const std::vector<int32_t> a = A.Pass(), b = B.Pass();
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_LT(std::abs(a[i]), 32767) << "no clamping, so the voices add up exactly";
      Difference.push_back(a[i] - b[i]);
    }
  };
  int32_t Oldest = -1;
  for (int32_t Ship = 0; Ship < 16; ++Ship) {
    const float Pan = -1.0f + Ship / 8.0f, Rate = 0.3f + Ship * 0.04f;
    const int32_t Voice = EngineA->Play(0.0625f, Pan, Rate);
    if (Ship == 0)
      Oldest = Voice;
    else
      EngineB->Play(0.0625f, Pan, Rate);
    Pass();
  }
  EXPECT_EQ(nullptr, EngineA->FreeVoices);
  const size_t Steal = Difference.size();
  EXPECT_EQ(Oldest, EngineA->Play(0.0625f, 0.5f, 0.8f));
  EngineB->Play(0.0625f, 0.5f, 0.8f);
  EXPECT_EQ(EngineA->Voices[static_cast<size_t>(Oldest)].get(), A.Audio.FirstVoice) << "keeps its place in the chain";
  for (int32_t i = 0; i < 6; ++i) Pass();

  ASSERT_GT(Energy(std::vector<int32_t>(Difference.begin() + Steal - 2048, Difference.begin() + Steal)), 0.0);
  for (size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE(s == 0 ? "left" : "right");
    const int32_t Last = Difference[Steal - 2 + s];
    // One step of the tail's decay (1/256) from the old sound's last output.
    EXPECT_NEAR(Last * 255.0 / 256.0, Difference[Steal + s], 1.5);
    for (size_t i = Steal + 2 + s; i < Difference.size(); i += 2) {
      ASSERT_LE(std::abs(Difference[i]), std::abs(Difference[i - 2])) << "frame " << (i - Steal) / 2;
    }
    for (size_t i = Steal + 2 * 4096 + s; i < Difference.size(); i += 2) ASSERT_EQ(0, Difference[i]) << "frame " << (i - Steal) / 2;
  }
}

// ---------------------------------------------------------------------------
// Automatic gain

// The loudest the game can get: the engine, two countdown words and the
// select click at full volume on the left, over the race music. Mixer A runs
// the game's passes with automatic gain on; mixer B makes the same sounds and
// only sums its sources, which is what A's gain stage starts from. The sum
// clips, and the gain stage brings it into range without ever wrapping a
// value round to the other sign; the gain falls only in passes that clip and,
// once nothing clips, climbs back by 1/256 every 25 ms (1,102 frames) of
// unclipped output, to exactly unity and no further.
TEST(GameSoundsMix, AutomaticGainTamesALoudMixAndRecoversAtItsRate) {
  TTestMixer A, B;
  A.Audio.SetAutoGainControl(true);
  for (TTestMixer* M : {&A, &B}) {
    for (const char* File : {"engine.wav", "countdownready.wav", "countdowngo.wav", "menu_select.ogg"}) {
      TAudioSoundSample* Sound = LoadAsset(*M, File, 1, 0);
      ASSERT_NE(nullptr, Sound) << File;
      Sound->Play(1.0f, -1.0f, 1.0f);
    }
    TAudioSoundOGG* Music = M->Audio.SoundOGGs->Load("music0", Bytes(ReadTestFile(AssetPath("music0.ogg"))));
    ASSERT_NE(nullptr, Music);
    Music->Play(1.0f, 0.0f, 1.0f, true);
  }
  auto SumSources = [&B] {
    TAudio& Audio = B.Audio;
    std::fill_n(Audio.DryBuffer.get(), Audio.BufferValues, 0);
    for (TAudioSoundSampleVoice* Voice = Audio.FirstVoice; Voice;) {
      TAudioSoundSampleVoice* Next = Voice->Next;
      Voice->Mix(Audio.DryBuffer.get(), Audio.SampleVolume);
      Voice = Next;
    }
    for (int32_t i = 0; i < Audio.SoundOGGs->Count(); ++i) Audio.SoundOGGs->Get(i)->Mix(Audio.DryBuffer.get(), Audio.MusicVolume);
    return std::vector<int32_t>(Audio.DryBuffer.get(), Audio.DryBuffer.get() + Audio.BufferValues);
  };
  int32_t Loudest = 0, LowestGain = 256, LastClipPass = -1, LastClipFrame = 0, GainAfterLastClip = 256;
  std::vector<int32_t> Gains;
  for (int32_t Pass = 0; Pass < 400; ++Pass) {
    const int32_t GainBefore = A.Audio.AutoGain;
    const std::vector<int32_t> Out = A.Pass(), Sum = SumSources();
    bool Clipped = false;
    for (size_t i = 0; i < Out.size(); ++i) {
      Loudest = std::max(Loudest, std::abs(Sum[i]));
      ASSERT_TRUE(Out[i] == 0 || (Out[i] < 0) == (Sum[i] < 0)) << "pass " << Pass << ", value " << i;
      ASSERT_LE(std::abs(Out[i]), std::abs(Sum[i])) << "pass " << Pass << ", value " << i;
      if (Out[i] == 32767 || Out[i] == -32768) {
        Clipped = true;
        LastClipFrame = static_cast<int32_t>(i / 2);
      }
    }
    const int32_t Gain = A.Audio.AutoGain;
    ASSERT_LE(Gain, 256);
    ASSERT_GT(Gain, 0);
    if (!Clipped) {
      ASSERT_GE(Gain, GainBefore) << "pass " << Pass << " fell without clipping";
    }
    if (Clipped) {
      LastClipPass = Pass;
      GainAfterLastClip = Gain;
      Gains.clear();
    } else {
      Gains.push_back(Gain);
    }
    LowestGain = std::min(LowestGain, Gain);
  }
  EXPECT_GT(Loudest, 40000) << "the mix really clips";
  EXPECT_LT(LowestGain, 256) << "the gain fell";
  ASSERT_GE(LastClipPass, 0);
  ASSERT_FALSE(Gains.empty()) << "the loud sounds ended";
  // The frames after the last clip in its pass count toward the first step.
  const int32_t Unclipped = 1023 - LastClipFrame;
  for (size_t j = 0; j < Gains.size(); ++j)
    ASSERT_EQ(std::min(256, GainAfterLastClip + (Unclipped + 1024 * int32_t(j + 1)) / 1102), Gains[j])
        << (j + 1) << " passes after the last clip";
  EXPECT_EQ(256, Gains.back()) << "back at unity";
}

// ---------------------------------------------------------------------------
// The engine around the listener

// The frequency and amplitude of the strongest partial between Low and High
// Hz: a Hann-windowed Fourier sum, searched on a 0.5 Hz grid and then on a
// 0.01 Hz grid around the best point (the window's main lobe is wider than
// the coarse step, so the coarse search lands on the right partial).
struct TPartial {
  double Frequency = 0, Amplitude = 0;
};
TPartial StrongestPartial(const std::vector<int32_t>& x, double Low, double High) {
  const size_t N = x.size();
  std::vector<double> Windowed(N);
  for (size_t n = 0; n < N; ++n) Windowed[n] = x[n] * (0.5 - 0.5 * std::cos(2 * M_PI * double(n) / double(N)));
  auto AmplitudeAt = [&](double f) {
    // The sum as a rotation, refreshed every 4,096 frames against drift.
    double Re = 0, Im = 0, c = 1, s = 0;
    const double dc = std::cos(2 * M_PI * f / 44100), ds = -std::sin(2 * M_PI * f / 44100);
    for (size_t n = 0; n < N; ++n) {
      if ((n & 4095) == 0) {
        c = std::cos(2 * M_PI * f * double(n) / 44100);
        s = -std::sin(2 * M_PI * f * double(n) / 44100);
      }
      Re += Windowed[n] * c;
      Im += Windowed[n] * s;
      const double cn = c * dc - s * ds;
      s = c * ds + s * dc;
      c = cn;
    }
    return 4.0 * std::hypot(Re, Im) / double(N);  // the Hann window's coherent gain is 1/2
  };
  TPartial Best;
  for (double f = Low; f <= High; f += 0.5)
    if (const double a = AmplitudeAt(f); a > Best.Amplitude) Best = {f, a};
  const double Coarse = Best.Frequency;
  for (double f = Coarse - 0.5; f <= Coarse + 0.5; f += 0.01)
    if (const double a = AmplitudeAt(f); a > Best.Amplitude) Best = {f, a};
  return Best;
}

// A ship's engine as the race renders it (panning mode, at the speed's rate,
// positioned straight ahead of the listener): the fundamental follows the
// rate and the Doppler factor (343.3 / (343.3 - 34.33) = 1.111 for a ship
// closing at 34.33 units a second, the listener's own speed counting the
// other way), and its level the distance gain (120 / 880 at 500 units).
TEST(GameSoundsMix, EnginePitchFollowsRateAndDopplerAndItsLevelTheDistance) {
  struct TCase {
    const char* Name;
    float Rate, Distance, SourceSpeed, ListenerSpeed;  // speeds toward the other
    double Pitch, Level;                               // against the first case, level 0: not compared
  };
  const TCase Cases[] = {
      {"top speed, near", 1.0f, 60, 0, 0, 1.0, 1.0},
      // An octave down, the slow throb of the tone falls within the partial's
      // own bandwidth of this window, so its level is not compared.
      {"half speed", 0.5f, 60, 0, 0, 0.5, 0.0},
      {"closing in", 1.0f, 60, 34.33f, 0, 343.3 / 308.97, 1.0},
      {"falling behind", 1.0f, 60, -34.33f, 0, 343.3 / 377.63, 1.0},
      {"listener closing in", 1.0f, 60, 0, 34.33f, 377.63 / 343.3, 1.0},
      {"500 units away", 1.0f, 500, 0, 0, 1.0, 120.0 / 880.0},
  };
  TPartial Reference;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTestMixer M;
    M.Audio.SpatialMode = 1;
    TAudioSoundSample* Engine = LoadAsset(M, "engine.wav", 16, 1);
    ASSERT_NE(nullptr, Engine);
    const int32_t Voice = Engine->Play(1.0f, 0.0f, C.Rate);
    // Ahead is -Z; the ship's velocity points toward the listener.
    Engine->SetPosition(Voice, true, {0, 0, -C.Distance}, {0, 0, C.SourceSpeed});
    M.Audio.ListenerVelocity = {0, 0, -C.ListenerSpeed};
    M.Pass();
    const std::vector<int32_t> Left = Channel(M.Passes(48), 0);
    // The engine's tone is built on 150 Hz at its recorded (top-speed) rate.
    const double Expected = 150.0 * C.Pitch;
    const TPartial Partial = StrongestPartial(Left, Expected * 0.92, Expected * 1.08);
    if (&C == &Cases[0]) {
      EXPECT_NEAR(150.0, Partial.Frequency, 0.1);
      Reference = Partial;
    }
    EXPECT_NEAR(C.Pitch, Partial.Frequency / Reference.Frequency, 0.002);
    if (C.Level > 0) {
      EXPECT_NEAR(C.Level, Partial.Amplitude / Reference.Amplitude, C.Level * 0.01);
    }
  }
}

// A ship beside the player, in either spatial mode and at every heading of
// the player's ship, is heard on its side: louder there (the engine's tone is
// mostly low, where a head shadows little, so the head-related mode differs
// less than the pan law) and earlier there (the far ear's onset lags).
TEST(GameSoundsMix, AShipOnTheRightIsHeardOnTheRightAtEveryHeading) {
  for (int32_t Mode : {1, 2}) {
    for (int32_t Step = 0; Step < 8; ++Step) {
      const double Yaw = Step * M_PI / 4;
      for (int Side : {1, -1}) {
        SCOPED_TRACE(testing::Message() << "mode " << Mode << ", heading " << Step * 45 << ", side " << Side);
        TTestMixer M;
        M.Audio.SpatialMode = Mode;
        TAudioSoundSample* Engine = LoadAsset(M, "engine.wav", 16, 1);
        ASSERT_NE(nullptr, Engine);
        const int32_t Voice = Engine->Play(0.0625f, 0.0f, 0.8f);
        // The player's body transform: its X axis (its right) is column 0.
        const float c = static_cast<float>(std::cos(Yaw)), s = static_cast<float>(std::sin(Yaw));
        const TVector3 At{200, 1, -50};
        M.Audio.ListenerPosition = At;
        M.Audio.ListenerMatrix = TMatrix4x4{{c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, At.X, At.Y, At.Z, 1}};
        Engine->SetPosition(Voice, true, {At.X + Side * 40 * c, At.Y, At.Z - Side * 40 * s}, {0, 0, 0});
        const std::vector<int32_t> Out = M.Passes(3);
        const std::vector<int32_t> Left = Channel(Out, 0), Right = Channel(Out, 1);
        const double Near = Energy(Side > 0 ? Right : Left), Far = Energy(Side > 0 ? Left : Right);
        EXPECT_GT(Near, (Mode == 1 ? 3.0 : 1.3) * Far) << "louder on its side";
        // How many frames the left ear hears the sound after the right one:
        // the lag of the channels' strongest correlation.
        int32_t Lag = 0;
        double Best = -1e300;
        for (int32_t k = -40; k <= 40; ++k) {
          double Sum = 0;
          for (size_t n = 100; n + 100 < Left.size(); ++n) Sum += double(Left[n + static_cast<size_t>(k)]) * Right[n];
          if (Sum > Best) Best = Sum, Lag = k;
        }
        EXPECT_GT(Side * Lag, 5) << "earlier on its side";
      }
    }
  }
}

}  // namespace
