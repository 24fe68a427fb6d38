// Sound samples: the load cache and reference counts, loop choices at load,
// guard frames, Ogg Vorbis decoding against the reference decoder, and the
// channel fold.
#include "audio/BrixAudioOGG.h"
#include "tests/audio/AudioTestSupport.h"

namespace {

using namespace AudioTest;

// Loads of the same name and loop mode (the third argument) share one sample, and each load adds
// one to its reference count; a different loop mode makes a separate cache entry under the same
// name.
TEST(AudioSamples, LoadsAreCachedByNameAndLoopModeAndCounted) {
  TTestMixer M;
  const std::vector<uint8_t> File = Wave16(Sine(100, 1, 1000));
  TAudioSoundSample* A = M.Load(File, 2, 1, "beep");
  ASSERT_NE(nullptr, A);
  EXPECT_EQ(A, M.Load(File, 2, 1, "beep"));
  EXPECT_EQ(2, A->RefCount);
  // Loop modes 0 and 2 with the name "beep" do not hit the mode-1 entry, so each creates its own
  // sample, giving the three entries counted below.
  TAudioSoundSample* OneShot = M.Load(File, 2, 0, "beep");
  TAudioSoundSample* Looped = M.Load(File, 2, 2, "beep");
  ASSERT_NE(nullptr, OneShot);
  ASSERT_NE(nullptr, Looped);
  EXPECT_NE(A, OneShot);
  EXPECT_NE(A, Looped);
  EXPECT_NE(OneShot, Looped);
  EXPECT_EQ(3, M.Audio.SoundSamples->Count());
  // A cached hit reads nothing: even a missing stream finds the sample.
  EXPECT_EQ(Looped, M.Audio.SoundSamples->Load("beep", nullptr, 2, 7));

  // The first release drops the count from 2 to 1, so the entry stays cached.
  A->Release();
  EXPECT_EQ(3, M.Audio.SoundSamples->Count());
  A->Release();  // the last user frees it and its cache entry
  EXPECT_EQ(2, M.Audio.SoundSamples->Count());
  EXPECT_EQ(nullptr, M.Audio.SoundSamples->NameIndex.Get("beep"));
  // After the entry is freed, the same load decodes again and starts a new sample at count 1.
  TAudioSoundSample* Again = M.Load(File, 2, 1, "beep");
  ASSERT_NE(nullptr, Again);
  EXPECT_EQ(1, Again->RefCount);
}

// Each malformed stream must fail without leaving a cache entry, which the final count of 0
// confirms.
TEST(AudioSamples, BrokenStreamsLoadNothing) {
  TTestMixer M;
  const std::pair<const char*, std::vector<uint8_t>> Cases[] = {
      {"four bytes", {'R', 'I', 'F', 'F'}},
      {"unknown signature", {'M', 'T', 'h', 'd', 0, 0, 0, 6}},
      {"broken WAVE", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a'}},
      {"broken Ogg", {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [Name, File] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(nullptr, M.Load(File, 2, 1, Name));
  }
  EXPECT_EQ(nullptr, M.Audio.SoundSamples->Load("missing", nullptr, 2, 1));
  EXPECT_EQ(0, M.Audio.SoundSamples->Count());
}

// Mode 1 keeps the file's loop, mode 0 removes it, and mode 2 keeps a loop the file has; for a
// file with none, it loops the whole sample, here frames 0 to 300.
TEST(AudioSamples, LoopModeAtLoadOverridesTheFile) {
  TTestMixer M;
  const std::vector<uint8_t> Plain = Wave16(Sine(300, 3, 1000));
  // The loop entry is {type, start, end}; by the guard test's cases type 0 is forward, 1 ping-pong
  // and 2 backward.
  const std::vector<uint8_t> WithLoop = Wave16(Sine(300, 3, 1000), 1, 44100, {{0, 100, 200}});
  TAudioSoundSample* AsFile = M.Load(WithLoop, 1, 1, "a");
  TAudioSoundSample* OneShot = M.Load(WithLoop, 1, 0, "a");
  TAudioSoundSample* LoopedKeepsItsLoop = M.Load(WithLoop, 1, 2, "a");
  TAudioSoundSample* LoopedWhole = M.Load(Plain, 1, 2, "b");
  ASSERT_TRUE(AsFile && OneShot && LoopedKeepsItsLoop && LoopedWhole);
  EXPECT_EQ(almForward, AsFile->LoopMode);
  EXPECT_EQ(almNone, OneShot->LoopMode);
  EXPECT_EQ(100, LoopedKeepsItsLoop->LoopStart);
  EXPECT_EQ(almForward, LoopedWhole->LoopMode);
  EXPECT_EQ(0, LoopedWhole->LoopStart);
  EXPECT_EQ(300, LoopedWhole->LoopEnd);
}

// Sample data is interleaved as two int32 values per frame, with guard frames stored before frame
// 0 and after the last frame.
TEST(AudioSamples, GuardFramesRepeatTheEndsAndCarryLoopStartsWithoutReplacingFrames) {
  TTestMixer M;
  std::vector<int16_t> Ramp(2000);
  // Each frame holds its own number plus one, so any replaced or shifted frame shows up in the
  // checks.
  for (int i = 0; i < 2000; ++i) Ramp[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
  struct TCase {
    const char* Name;
    std::vector<TWaveLoop> Loops;
    int32_t LoopStart;  // the frame the guard after the loop end continues with, or -1
  };
  const TCase Cases[] = {
      {"no loop", {}, -1},
      {"forward loop to the end", {{0, 500, 2000}}, 500},
      {"loop from frame 0", {{0, 0, 2000}}, 0},
      {"backward loop to the end", {{2, 700, 2000}}, 700},
      {"ping-pong loop", {{1, 500, 2000}}, -1},
      {"forward loop ending early", {{0, 500, 1500}}, -1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TAudioSoundSample* S = M.Load(Wave16(Ramp, 1, 44100, C.Loops), 1, 1, C.Name);
    ASSERT_NE(nullptr, S);
    const int32_t* D = S->Data;
    for (int32_t i = 0; i < 2000; ++i) ASSERT_EQ(i + 1, D[2 * i]) << "frame " << i << " was replaced";
    // The guard frames before the start repeat frame 0, whose value is 1.
    for (int32_t i = 1; i <= SampleGuardFrames; ++i) ASSERT_EQ(1, D[-2 * i + 1]) << "guard before, " << i;
    for (int32_t i = 0; i < SampleGuardFrames; ++i) {
      // For example, a forward loop from 500 to the end makes guard i hold frame 500 + i, whose
      // value is 501 + i. Ping-pong loops and loops that end early repeat the last frame instead.
      const int32_t Want = C.LoopStart < 0 ? 2000 : C.LoopStart + i + 1;
      ASSERT_EQ(Want, D[2 * (2000 + i)]) << "guard after, " << i;
    }
  }
}

TEST(AudioSamples, OggVorbisDecodesLikeTheReferenceDecoder) {
  struct TCase {
    int32_t Channels, Rate, Frames;
  };
  const TCase Cases[] = {{1, 44100, 5000}, {2, 22050, 7000}, {6, 48000, 3000}};
  TTestMixer M;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Channels << " channels at " << C.Rate);
    // Each channel gets its own frequency, 300 + 150 per channel index, so a channel that lands in
    // the wrong place changes the result.
    std::vector<int16_t> Pcm(static_cast<size_t>(C.Frames * C.Channels));
    for (int32_t i = 0; i < C.Frames; ++i)
      for (int32_t c = 0; c < C.Channels; ++c)
        Pcm[static_cast<size_t>(i * C.Channels + c)] =
            static_cast<int16_t>(8000 * std::sin(2 * M_PI * (300.0 + 150 * c) * i / C.Rate));
    const std::vector<uint8_t> Ogg = EncodeOgg(Pcm, C.Channels, C.Rate);
    const std::vector<int16_t> Reference = DecodeOggReference(Ogg);
    ASSERT_EQ(Pcm.size(), Reference.size());
    TAudioSoundSample* S = M.Load(Ogg, 1, 1, std::to_string(C.Channels));
    ASSERT_NE(nullptr, S);
    EXPECT_EQ(C.Frames, S->Length);
    EXPECT_EQ(C.Rate, S->SampleRate);
    EXPECT_EQ(almNone, S->LoopMode);
    // The reference decode goes through the same fold as the loader, so only the decoders'
    // rounding can differ.
    std::vector<int32_t> Folded(static_cast<size_t>(2 * C.Frames));
    AudioFoldToStereo(Reference.data(), C.Channels, C.Frames, Folded.data());
    int32_t Worst = 0;
    for (int32_t i = 0; i < 2 * C.Frames; ++i) Worst = std::max(Worst, std::abs(S->Data[i] - Folded[static_cast<size_t>(i)]));
    // The integer decoder rounds differently from the float one.
    EXPECT_LE(Worst, 4);
  }
}

// Rewrites the granule position (the running frame count) of an Ogg file's
// last page and its checksum, so the file states another length.
void SetLastGranule(std::vector<uint8_t>& Ogg, uint64_t Granule) {
  // The last "OggS" found in the data is taken as the start of the last page, which runs to the
  // end of the file.
  size_t Last = 0;
  for (size_t i = 0; i + 4 <= Ogg.size(); ++i)
    if (std::memcmp(&Ogg[i], "OggS", 4) == 0) Last = i;
  // The granule position is the eight little-endian bytes at page offset 6. The checksum field at
  // offset 22 must be zero while the checksum is computed.
  for (int b = 0; b < 8; ++b) Ogg[Last + 6 + static_cast<size_t>(b)] = static_cast<uint8_t>(Granule >> (8 * b));
  for (int b = 0; b < 4; ++b) Ogg[Last + 22 + static_cast<size_t>(b)] = 0;
  uint32_t Crc = 0;
  // Ogg's CRC-32 with polynomial 0x04C11DB7 is computed most significant bit first, with a
  // starting value of 0 and no final inversion. It covers the page from its start to the end of
  // the file.
  for (size_t i = Last; i < Ogg.size(); ++i) {
    Crc ^= static_cast<uint32_t>(Ogg[i]) << 24;
    for (int k = 0; k < 8; ++k) Crc = (Crc & 0x80000000u) ? (Crc << 1) ^ 0x04C11DB7u : Crc << 1;
  }
  for (int b = 0; b < 4; ++b) Ogg[Last + 22 + static_cast<size_t>(b)] = static_cast<uint8_t>(Crc >> (8 * b));
}

// The stream holds 60,000 frames. A stated length of 62,000 is accepted and padded with silence,
// while 2^40 frames is refused outright.
TEST(AudioSamples, AnOggLengthBeyondTheLimitIsRefused) {
  TTestMixer M;
  // Long enough for several pages, so only the last one states the length.
  std::vector<uint8_t> Ogg = EncodeOgg(Sine(60000, 150, 5000), 1, 44100);
  std::vector<uint8_t> Longer = Ogg;
  SetLastGranule(Longer, 62000);
  TAudioSoundSample* Padded = M.Load(Longer, 1, 1, "longer");
  ASSERT_NE(nullptr, Padded) << "the rewritten page is still a valid file";
  EXPECT_EQ(62000, Padded->Length);
  // Frames the stream does not hold stay silent.
  EXPECT_EQ(0, Padded->Data[2 * 61999]);

  SetLastGranule(Ogg, uint64_t(1) << 40);
  EXPECT_EQ(nullptr, M.Load(Ogg, 1, 1, "huge"));
}

TEST(AudioSamples, ChannelFoldFollowsTheVorbisOrder) {
  struct TCase {
    std::vector<int16_t> In;
    int32_t Left, Right;
  };
  // From these cases, four channels average front and rear on each side: (10 + 30) / 2 = 20 and
  // (20 + 41) >> 1 = 30. Six channels give (4 + 8 + 16 + 24) / 4 = 13 and (8 + 12 + 20 + 24) / 4 =
  // 16. Seven or more channels keep only the first two.
  const TCase Cases[] = {
      {{-7}, -7, -7},
      {{1, 2}, 1, 2},
      {{3, 4, -9}, 3, -3},  // (3 + 4) >> 1, (4 - 9) >> 1 rounds down
      {{10, 20, 30, 41}, 20, 30},
      {{-5, 0, 9, 1, 4}, -1, 4},  // (-5 + 0 + 1) / 3 truncates toward zero
      {{4, 8, 12, 16, 20, 24}, 13, 16},
      {{1, 2, 3, 4, 5, 6, 7}, 1, 2},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 1, 2},
  };
  for (const TCase& C : Cases) {
    const int32_t Channels = static_cast<int32_t>(C.In.size());
    SCOPED_TRACE(Channels);
    int32_t Out[2];
    // A single frame is folded, so Out holds exactly one left and one right value.
    AudioFoldToStereo(C.In.data(), Channels, 1, Out);
    EXPECT_EQ(C.Left, Out[0]);
    EXPECT_EQ(C.Right, Out[1]);
  }
}

}  // namespace
