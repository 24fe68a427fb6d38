// Streamed music: every resampler path against the ideal tone, the linear
// pan law, glides, seamless loops, the end of a track, and loading.
#include "tests/audio/AudioTestSupport.h"

namespace {

using namespace AudioTest;

std::vector<int16_t> Tone(int32_t Frames, int32_t Rate, double Frequency, double Amplitude, int32_t Channels = 1) {
  std::vector<int16_t> S(static_cast<size_t>(Frames * Channels));
  for (int32_t i = 0; i < Frames; ++i)
    for (int32_t c = 0; c < Channels; ++c)
      S[static_cast<size_t>(i * Channels + c)] =
          static_cast<int16_t>(std::lround(Amplitude * std::sin(2 * M_PI * Frequency * i / Rate)));
  return S;
}

// Least-squares fit of a sinusoid of a known frequency: its amplitude and the
// RMS of what is left over.
struct TFit {
  double Amplitude, Residual;
};
TFit FitSine(const std::vector<int32_t>& x, double Frequency, double Rate) {
  double S = 0, C = 0;
  const size_t N = x.size();
  for (size_t i = 0; i < N; ++i) {
    S += x[i] * std::sin(2 * M_PI * Frequency * i / Rate);
    C += x[i] * std::cos(2 * M_PI * Frequency * i / Rate);
  }
  S *= 2.0 / N;
  C *= 2.0 / N;
  double Rest = 0;
  for (size_t i = 0; i < N; ++i) {
    const double r = x[i] - S * std::sin(2 * M_PI * Frequency * i / Rate) - C * std::cos(2 * M_PI * Frequency * i / Rate);
    Rest += r * r;
  }
  return {std::sqrt(S * S + C * C), std::sqrt(Rest / N)};
}

TEST(AudioMusic, EveryResamplerPathReproducesTheTone) {
  struct TCase {
    int32_t FileRate;
    float Rate;
    TAudioSoundOGG::TResamplePath Path;
    double Level;  // of the file's amplitude, at the centre's half gain
  };
  const TCase Cases[] = {
      {44100, 1.0f, TAudioSoundOGG::TResamplePath::Copy, 0.5},
      // A faster-rate file at its own speed: the windowed sinc, which comes
      // out at half the level of the other paths.
      {48000, 1.0f, TAudioSoundOGG::TResamplePath::Sinc, 0.25},
      {48000, 0.5f, TAudioSoundOGG::TResamplePath::Cubic, 0.5},
      {22050, 1.0f, TAudioSoundOGG::TResamplePath::Cubic, 0.5},
      {44100, 1.5f, TAudioSoundOGG::TResamplePath::Cubic, 0.5},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.FileRate << " Hz at rate " << C.Rate);
    TTestMixer M;
    TAudioSoundOGG* Track = M.Audio.SoundOGGs->Load("tone", Bytes(EncodeOgg(Tone(C.FileRate, C.FileRate, 1000, 16000), 1, C.FileRate)));
    ASSERT_NE(nullptr, Track);
    EXPECT_EQ(C.FileRate, Track->SampleRate);
    Track->Play(1.0f, 0.0f, C.Rate, true);
    EXPECT_EQ(C.Path, Track->ResamplePath());
    if (C.FileRate == 22050) {
      EXPECT_EQ(int64_t(1) << 31, Track->RateRatio);
      EXPECT_EQ(int64_t(1) << 31, Track->Step);
    }
    if (C.Path == TAudioSoundOGG::TResamplePath::Sinc) {
      EXPECT_NEAR(0.91875 * 32768, Track->SincTable[2048 * 8 + 4], 1.0) << "centre tap of the middle phase";
    }
    M.Pass();
    const std::vector<int32_t> Out = M.Passes(8);
    for (int32_t Side = 0; Side < 2; ++Side) {
      const TFit Fit = FitSine(Channel(Out, Side), 1000.0 * C.Rate, 44100);
      EXPECT_NEAR(16000 * C.Level, Fit.Amplitude, 16000 * C.Level * 0.03);
      EXPECT_LT(Fit.Residual, 16000 * C.Level * 0.02);
    }
  }
}

TEST(AudioMusic, LinearPanLawAndVolumes) {
  TTestMixer M;
  TAudioSoundOGG* Track = M.Audio.SoundOGGs->Load("t", Bytes(EncodeOgg(Tone(4410, 44100, 441, 8000), 1, 44100)));
  ASSERT_NE(nullptr, Track);
  struct TCase {
    float Volume, Panning, MusicVolume;
    int32_t Left, Right;
  };
  const TCase Cases[] = {
      {1.0f, 0.0f, 1.0f, 2048, 2048},
      {1.0f, -1.0f, 1.0f, 4095, 0},
      {1.0f, 1.0f, 1.0f, 0, 4095},
      {0.5f, 0.5f, 1.0f, 512, 1536},
      {1.0f, 0.0f, 0.375f, 768, 768},
      {1.0f, -1.0f, 4.0f, 4095, 0},  // loud volumes saturate at 1.0
      {1.0f, 5.0f, 1.0f, 0, 4095},   // panning past the edge is clamped
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Volume << " " << C.Panning << " " << C.MusicVolume);
    M.Audio.SetMusicVolume(C.MusicVolume);
    Track->Play(C.Volume, C.Panning, 1.0f, true);
    EXPECT_EQ(C.Left, Track->TargetLeft >> 12);
    EXPECT_EQ(C.Right, Track->TargetRight >> 12);
  }
}

TEST(AudioMusic, SetVolumeGlidesWhileTheMusicVolumeAppliesAtOnce) {
  TTestMixer M;
  const std::vector<int16_t> Flat(44100, 16000);
  TAudioSoundOGG* Track = M.Audio.SoundOGGs->Load("flat", Bytes(EncodeOgg(Flat, 1, 44100, 0.9)));
  ASSERT_NE(nullptr, Track);
  Track->Play(1.0f, -1.0f, 1.0f, true);
  M.Passes(2);
  const double Before = Channel(M.Pass(), 0)[1000];
  EXPECT_NEAR(16000, Before, 400);
  Track->SetVolume(0.0f);
  const std::vector<int32_t> Glide = Channel(M.Pass(), 0);
  EXPECT_NEAR(Before / 2, Glide[220], 600);
  EXPECT_LT(std::abs(Glide[445]), 10);
  EXPECT_GT(Glide[100], Glide[300]);

  Track->SetVolume(1.0f);
  M.Pass();
  M.Audio.SetMusicVolume(0.25f);
  const std::vector<int32_t> Quiet = Channel(M.Pass(), 0);
  EXPECT_NEAR(Before / 4, Quiet[0], 200);
}

TEST(AudioMusic, ALoopedTrackWrapsSeamlesslyAndAPlainOneEndsAfterItsLastFrame) {
  const int32_t Frames = 10000;
  const std::vector<uint8_t> Ogg = EncodeOgg(Tone(Frames, 44100, 441, 12000, 2), 2, 44100);
  const std::vector<int16_t> Reference = DecodeOggReference(Ogg);
  ASSERT_EQ(size_t(2 * Frames), Reference.size());
  for (bool Loop : {true, false}) {
    SCOPED_TRACE(Loop ? "looped" : "not looped");
    TTestMixer M;
    TAudioSoundOGG* Track = M.Audio.SoundOGGs->Load("m", Bytes(Ogg));
    ASSERT_NE(nullptr, Track);
    Track->Play(1.0f, 0.0f, 1.0f, Loop);
    const std::vector<int32_t> Out = M.Passes(30);  // 30,720 frames: three wraps
    int32_t Worst = 0;
    for (size_t i = 0; i < Out.size() / 2; ++i) {
      const size_t Source = i % Frames;
      const int32_t Want = (!Loop && i >= size_t(Frames)) ? 0 : (Reference[2 * Source] * 2048) >> 12;
      Worst = std::max(Worst, std::abs(Out[2 * i] - Want));
    }
    EXPECT_LE(Worst, 4);
    EXPECT_EQ(Loop, Track->IsPlaying());
  }
}

// Ogg pages: the offset of each page of a file, and the end of the last.
std::vector<size_t> OggPages(const std::vector<uint8_t>& File) {
  std::vector<size_t> Pages;
  size_t At = 0;
  while (At + 27 <= File.size() && std::memcmp(&File[At], "OggS", 4) == 0) {
    Pages.push_back(At);
    const size_t Segments = File[At + 26];
    size_t Length = 27 + Segments;
    for (size_t i = 0; i < Segments && At + 27 + i < File.size(); ++i) Length += File[At + 27 + i];
    At += Length;
  }
  Pages.push_back(At);
  return Pages;
}

// Sets the granule position of the page at [Begin, End) and seals the page
// again with its checksum (CRC-32, polynomial 0x04C11DB7, over the page with
// the checksum field zeroed), so the damage passes the page layer.
void SetGranule(std::vector<uint8_t>& File, size_t Begin, size_t End, int64_t Granule) {
  for (int i = 0; i < 8; ++i) File[Begin + 6 + size_t(i)] = uint8_t(uint64_t(Granule) >> (8 * i));
  for (int i = 0; i < 4; ++i) File[Begin + 22 + size_t(i)] = 0;
  uint32_t Crc = 0;
  for (size_t i = Begin; i < End; ++i) {
    Crc ^= uint32_t(File[i]) << 24;
    for (int b = 0; b < 8; ++b) Crc = (Crc & 0x80000000u) ? (Crc << 1) ^ 0x04C11DB7u : Crc << 1;
  }
  for (int i = 0; i < 4; ++i) File[Begin + 22 + size_t(i)] = uint8_t(Crc >> (8 * i));
}

// A track plays a file as the whole-sample loader decodes it, damaged files
// included: a first audio page whose granule position is wrong makes a seek
// to frame 0 land elsewhere than the decode from the open. A track that
// cannot be rewound does not start again.
TEST(AudioMusic, ATrackPlaysWhatTheSampleLoaderDecodesAndAFailedRewindKeepsItStopped) {
  std::vector<int16_t> Noise(60000);
  uint32_t Seed = 1;
  for (int16_t& v : Noise) {
    Seed = Seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>((static_cast<int32_t>(Seed >> 16) - 32768) / 3);
  }
  const std::vector<uint8_t> Ogg = EncodeOgg(Noise, 1, 44100);
  const std::vector<size_t> Pages = OggPages(Ogg);
  // Two header pages (identification, then comments and setup), then audio.
  ASSERT_GE(Pages.size(), 5u);
  ASSERT_EQ(Ogg.size(), Pages.back());
  auto Granule = [&](size_t Page) {
    int64_t g = 0;
    for (int i = 7; i >= 0; --i) g = (g << 8) | Ogg[Pages[Page] + 6 + size_t(i)];
    return g;
  };
  auto WithGranule = [&](size_t Page, int64_t Value) {
    std::vector<uint8_t> File = Ogg;
    SetGranule(File, Pages[Page], Pages[Page + 1], Value);
    return File;
  };
  const std::pair<const char*, std::vector<uint8_t>> Cases[] = {
      {"undamaged", Ogg},
      {"first audio page's granule position 30,000 too low", WithGranule(2, Granule(2) - 30000)},
      {"first audio page's granule position unknown", WithGranule(2, -1)},
  };
  for (const auto& [What, File] : Cases) {
    SCOPED_TRACE(What);
    TTestMixer M;
    TAudioSoundSample* Sample = M.Load(File, 1, 0);
    TAudioSoundOGG* Track = M.Audio.SoundOGGs->Load("m", Bytes(File));
    ASSERT_TRUE(Sample && Track);
    Track->Play(1.0f, 0.0f, 1.0f, false);
    const std::vector<int32_t> Out = M.Passes(Sample->Length / M.Audio.BufferFrames + 1);
    int32_t Differing = 0;
    for (int32_t i = 0; i < 2 * Sample->Length; ++i)
      Differing += Out[size_t(i)] != (Sample->Data[i] * 2048) >> 12;
    EXPECT_EQ(0, Differing) << "of " << Sample->Length << " frames";
  }

  // Cut inside its first audio page: the track opens, finds nothing to play
  // and ends; the library cannot seek back in it, so it does not start again.
  TTestMixer M;
  TAudioSoundOGG* Cut = M.Audio.SoundOGGs->Load("cut", Bytes(std::vector<uint8_t>(Ogg.begin(), Ogg.begin() + std::ptrdiff_t(Pages[2] + 30))));
  ASSERT_NE(nullptr, Cut);
  Cut->Play(1.0f, 0.0f, 1.0f, false);
  M.Passes(8);
  EXPECT_FALSE(Cut->IsPlaying());
  for (bool Loop : {false, true}) {
    Cut->Play(1.0f, 0.0f, 1.0f, Loop);
    EXPECT_FALSE(Cut->IsPlaying()) << (Loop ? "looped" : "not looped");
  }
  EXPECT_EQ(0, Energy(Channel(M.Pass(), 0)));
}

TEST(AudioMusic, StopFadesOutInsteadOfClicking) {
  TTestMixer M;
  TAudioSoundOGG* Track = M.Audio.SoundOGGs->Load("d", Bytes(EncodeOgg(std::vector<int16_t>(44100, 20000), 1, 44100, 0.9)));
  ASSERT_NE(nullptr, Track);
  Track->Play(1.0f, -1.0f, 1.0f, true);
  const int32_t Last = M.Passes(2).end()[-2];
  Track->Stop();
  EXPECT_FALSE(Track->IsPlaying());
  const std::vector<int32_t> Tail = Channel(M.Passes(8), 0);
  EXPECT_LT(std::abs(Tail[0] - Last), 300);
  EXPECT_LT(std::abs(Tail.back()), 2);
  EXPECT_EQ(0, Track->DeclickStartLeft);
}

TEST(AudioMusic, LoadingRefusesWhatItCannotPlay) {
  TTestMixer M;
  TAudioSoundOGGs& Music = *M.Audio.SoundOGGs;
  EXPECT_EQ(nullptr, Music.Load("missing", nullptr));
  EXPECT_EQ(nullptr, Music.Load("riff", Bytes(Wave16({1, 2, 3}))));
  EXPECT_EQ(nullptr, Music.Load("garbage", Bytes(std::vector<uint8_t>(5000, 0x4F))));
  // Up to 16 channels fit the decode buffer; more are refused.
  EXPECT_NE(nullptr, Music.Load("16", Bytes(EncodeOgg(Tone(2000, 44100, 500, 3000, 16), 16, 44100))));
  EXPECT_EQ(nullptr, Music.Load("17", Bytes(EncodeOgg(Tone(2000, 44100, 500, 3000, 17), 17, 44100))));
  // Tracks are cached by name and leave the list when freed.
  TAudioSoundOGG* Track = Music.Load("16", nullptr);
  ASSERT_NE(nullptr, Track);
  EXPECT_EQ(1, Music.Count());
  EXPECT_EQ(Track, Music.Get(0));
  EXPECT_EQ(nullptr, Music.Get(1));
  delete Track;
  EXPECT_EQ(0, Music.Count());
  EXPECT_EQ(nullptr, Music.Load("16", nullptr));
}

}  // namespace
