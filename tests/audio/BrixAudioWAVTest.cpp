// The RIFF WAVE reader: every accepted encoding, loops, the format fallback,
// and the answer false for every malformed file.
#include <limits>

#include "tests/audio/AudioTestSupport.h"

namespace {

using namespace AudioTest;

struct TReadResult {
  bool Ok;
  std::vector<int32_t> Frames;  // left, right
  TAudioSoundSample Sample{nullptr, nullptr};
};

std::unique_ptr<TReadResult> Read(const std::vector<uint8_t>& File) {
  auto R = std::make_unique<TReadResult>();
  TMemoryStream Stream(File);
  R->Ok = TAudioSoundSamples::LoadWAV(Stream, R->Sample);
  if (R->Ok) R->Frames.assign(R->Sample.Data, R->Sample.Data + 2 * R->Sample.Length);
  return R;
}

std::vector<uint8_t> FloatBytes(std::initializer_list<float> Values) {
  std::vector<uint8_t> Out;
  for (float v : Values) {
    uint32_t Bits;
    std::memcpy(&Bits, &v, 4);
    Put32(Out, Bits);
  }
  return Out;
}

struct TEncodingCase {
  const char* Name;
  uint16_t Tag, Channels, Bits;
  std::vector<uint8_t> Data;
  std::vector<int32_t> Want;  // stereo frames
};

TEST(AudioWAV, ConvertsEveryAcceptedEncodingToStereo16BitRange) {
  const float NaN = std::numeric_limits<float>::quiet_NaN(), Inf = std::numeric_limits<float>::infinity();
  const TEncodingCase Cases[] = {
      {"8-bit mono", 1, 1, 8, {0, 128, 255}, {-32768, -32768, 0, 0, 32512, 32512}},
      {"8-bit stereo", 1, 2, 8, {0, 255, 129, 127}, {-32768, 32512, 256, -256}},
      {"16-bit stereo", 1, 2, 16, {0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF}, {0x1234, -32768, 32767, -1}},
      // 24 bits keep their upper 16 bits.
      {"24-bit mono", 1, 1, 24, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00},
       {32767, 32767, -32768, -32768, -1, -1, 1, 1}},
      {"32-bit mono", 1, 1, 32, {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80}, {32767, 32767, -32768, -32768}},
      {"extensible 16-bit", 0xFFFE, 1, 16, {0x10, 0x00}, {16, 16}},
      {"float stereo", 3, 2, 32, FloatBytes({0.5f, -1.0f, 1.0f, 0.0f}), {16384, -32767, 32767, 0}},
      // Values past full scale, infinities and NaN are clamped, never wrapped.
      {"float out of range", 3, 1, 32, FloatBytes({2.0f, -3.0f, NaN, Inf, -Inf}),
       {32767, 32767, -32768, -32768, 0, 0, 32767, 32767, -32768, -32768}},
      {"tag 3 with 16 bits reads as PCM", 3, 1, 16, {0x00, 0x40}, {16384, 16384}},
      // A trailing partial frame is dropped.
      {"16-bit stereo, odd tail", 1, 2, 16, {1, 0, 2, 0, 3}, {1, 2}},
  };
  for (const TEncodingCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto R = Read(Wave(C.Tag, C.Channels, 22050, C.Bits, C.Data));
    ASSERT_TRUE(R->Ok);
    EXPECT_EQ(C.Want, R->Frames);
    EXPECT_EQ(22050, R->Sample.SampleRate);
    EXPECT_EQ(almNone, R->Sample.LoopMode);
  }
}

TEST(AudioWAV, DecodesIMAADPCMBlocks) {
  // Predictor 100, step index 0; nibbles 7 (+11, index 8), 0 (+2 at step 16,
  // index 7), 8 (-1 at step 14, index 6), 15 (-23 at step 13, index 14).
  auto Mono = Read(Wave(17, 1, 8000, 4, {100, 0, 0, 0, 0x07, 0xF8}));
  ASSERT_TRUE(Mono->Ok);
  EXPECT_EQ((std::vector<int32_t>{100, 100, 111, 111, 113, 113, 112, 112, 89, 89}), Mono->Frames);

  // A four-byte chunk is the predictor alone.
  auto One = Read(Wave(17, 1, 8000, 4, {0x00, 0x80, 10, 0}));
  ASSERT_TRUE(One->Ok);
  EXPECT_EQ((std::vector<int32_t>{-32768, -32768}), One->Frames);

  // A step index past the table is clamped before it is used: index 88's step
  // 32,767 with nibble 1 adds 4,095 + 8,191; then index 87's step 29,794
  // with nibble 0 adds 3,724.
  auto Clamped = Read(Wave(17, 1, 8000, 4, {0, 0, 200, 0, 0x01}));
  ASSERT_TRUE(Clamped->Ok);
  EXPECT_EQ((std::vector<int32_t>{0, 0, 12286, 12286, 16010, 16010}), Clamped->Frames);

  // Stereo: a header per channel, then four bytes of each channel in turn.
  std::vector<uint8_t> Stereo = {10, 0, 0, 0, 0xF6, 0xFF, 0, 0};  // left 10, right -10
  for (int i = 0; i < 4; ++i) Stereo.push_back(0x77);               // left: +7 steps
  for (int i = 0; i < 4; ++i) Stereo.push_back(0xFF);               // right: -7 steps
  auto S = Read(Wave(17, 2, 8000, 4, Stereo));
  ASSERT_TRUE(S->Ok);
  ASSERT_EQ(2u * 9, S->Frames.size());
  EXPECT_EQ(10, S->Frames[0]);
  EXPECT_EQ(-10, S->Frames[1]);
  EXPECT_EQ(21, S->Frames[2]);   // 10 + 11
  EXPECT_EQ(-21, S->Frames[3]);  // -10 - 11
  for (size_t f = 2; f < 9; ++f) {
    EXPECT_GT(S->Frames[2 * f], S->Frames[2 * f - 2]) << f;
    EXPECT_LT(S->Frames[2 * f + 1], S->Frames[2 * f - 1]) << f;
  }

  // Several blocks by the format's block align: each restarts from its header.
  std::vector<uint8_t> Blocks = {0, 0, 0, 0, 0x77, 0x77, 0xE8, 0x03, 0, 0, 0x00, 0x00, 0x10, 0x00, 0, 0};
  auto B = Read(Riff({{"fmt ", FormatChunk(17, 1, 8000, 4, 6)}, {"data", Blocks}}));
  ASSERT_TRUE(B->Ok);
  ASSERT_EQ(2u * (5 + 5 + 1), B->Frames.size());  // two blocks of 6 bytes, then one of 4
  EXPECT_EQ(1000, B->Frames[2 * 5]);
  EXPECT_EQ(16, B->Frames[2 * 10]);
}

TEST(AudioWAV, ReadsLoopsFromTheSamplerChunk) {
  const std::vector<int16_t> Frames(6000, 0);
  auto One = Read(Wave16(Frames, 2, 44100, {{0, 1000, 5000}}));
  ASSERT_TRUE(One->Ok);
  EXPECT_EQ(3000, One->Sample.Length);
  EXPECT_EQ(almForward, One->Sample.LoopMode);
  EXPECT_EQ(1000, One->Sample.LoopStart);
  // The stereo file holds 3,000 frames, so the end is limited to the sample.
  EXPECT_EQ(3000, One->Sample.LoopEnd);
  EXPECT_EQ(almNone, One->Sample.SustainLoopMode);

  struct TCase {
    std::vector<TWaveLoop> Loops;
    int32_t Mode, Start, End, SustainMode, SustainStart, SustainEnd;
  };
  const TCase Cases[] = {
      {{{0, 1000, 5000}}, almForward, 1000, 5000, almNone, 0, 0},
      {{{1, 10, 20}}, almPingPong, 10, 20, almNone, 0, 0},
      {{{2, 10, 20}}, almBackward, 10, 20, almNone, 0, 0},
      {{{77, 10, 20}}, almForward, 10, 20, almNone, 0, 0},
      // The first of two records is the sustain loop.
      {{{0, 100, 200}, {1, 300, 400}}, almPingPong, 300, 400, almForward, 100, 200},
      // Start at or after the end: dropped.
      {{{0, 500, 500}}, almNone, 0, 0, almNone, 0, 0},
      {{{0, 0xFFFFFFF0, 10}}, almNone, 0, 0, almNone, 0, 0},
      // An end past the sample is limited to it; a start past it drops the loop.
      {{{0, 10, 0xFFFFFFFF}}, almForward, 10, 6000, almNone, 0, 0},
      {{{0, 7000, 8000}}, almNone, 0, 0, almNone, 0, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "first loop " << C.Loops[0].Type << " " << C.Loops[0].Start);
    auto R = Read(Wave16(Frames, 1, 44100, C.Loops));
    ASSERT_TRUE(R->Ok);
    EXPECT_EQ(C.Mode, R->Sample.LoopMode);
    EXPECT_EQ(C.Start, R->Sample.LoopStart);
    EXPECT_EQ(C.End, R->Sample.LoopEnd);
    EXPECT_EQ(C.SustainMode, R->Sample.SustainLoopMode);
    EXPECT_EQ(C.SustainStart, R->Sample.SustainLoopStart);
    EXPECT_EQ(C.SustainEnd, R->Sample.SustainLoopEnd);
  }
}

TEST(AudioWAV, ChunkOrderFallbackAndPadding) {
  // "fmt " says ADPCM-like tag 2, the "pcm " record says PCM: read as PCM.
  auto Fallback = Read(Riff({{"fmt ", FormatChunk(2, 1, 8000, 16)}, {"pcm ", FormatChunk(1, 1, 11025, 16)},
                             {"data", {0x01, 0x00}}}));
  ASSERT_TRUE(Fallback->Ok);
  EXPECT_EQ(11025, Fallback->Sample.SampleRate);
  EXPECT_EQ((std::vector<int32_t>{1, 1}), Fallback->Frames);

  // Unknown chunks (also before the format), the first of each kind counts,
  // and an odd-sized chunk's pad byte is honoured.
  auto Mixed = Read(Riff({{"junk", {1, 2, 3}},
                          {"fmt ", FormatChunk(1, 1, 8000, 8)},
                          {"data", {128, 129, 130}},
                          {"fmt ", FormatChunk(1, 2, 8000, 16)},
                          {"data", {0, 0}},
                          {"list", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0}},
                          {"smpl", SamplerChunk({{0, 1, 3}})}}));
  ASSERT_TRUE(Mixed->Ok);
  EXPECT_EQ((std::vector<int32_t>{0, 0, 256, 256, 512, 512}), Mixed->Frames);
  EXPECT_EQ(almForward, Mixed->Sample.LoopMode);
  EXPECT_EQ(1, Mixed->Sample.LoopStart);
  EXPECT_EQ(3, Mixed->Sample.LoopEnd);

  // Up to eight bytes after the last chunk are too short to be one (eight
  // are a header only, here one whose size runs past the end): they are left
  // unread and the file reads.
  for (size_t Trailing = 1; Trailing <= 8; ++Trailing) {
    SCOPED_TRACE(Trailing);
    std::vector<uint8_t> File = Wave16({5, -5});
    const uint8_t Junk[8] = {'j', 'u', 'n', 'k', 0x40, 0, 0, 0};
    File.insert(File.end(), Junk, Junk + Trailing);
    auto Trailed = Read(File);
    ASSERT_TRUE(Trailed->Ok);
    EXPECT_EQ((std::vector<int32_t>{5, 5, -5, -5}), Trailed->Frames);
  }
  // An empty chunk in the last eight bytes is a chunk: an empty "data" chunk
  // there gives a file without frames.
  auto Empty = Read(Wave16({}));
  ASSERT_TRUE(Empty->Ok);
  EXPECT_EQ(0, Empty->Sample.Length);
}

TEST(AudioWAV, MalformedFilesAnswerFalse) {
  const std::vector<uint8_t> Good = Wave16({1, 2, 3, 4});
  auto With = [&](size_t Offset, std::vector<uint8_t> Bytes) {
    std::vector<uint8_t> F = Good;
    std::copy(Bytes.begin(), Bytes.end(), F.begin() + static_cast<std::ptrdiff_t>(Offset));
    return F;
  };
  // Good: "RIFF" size "WAVE" | "fmt " 16 (tag ch rate bytes align bits) | "data" 8 ...
  std::vector<uint8_t> Truncated = Good;
  Truncated.resize(Good.size() - 1);
  std::vector<uint8_t> OneLoopNoRecord(36, 0);
  OneLoopNoRecord[28] = 1;
  const std::pair<const char*, std::vector<uint8_t>> Cases[] = {
      {"empty", {}},
      {"container id", With(0, {'R', 'I', 'F', 'X'})},
      {"form", With(8, {'A', 'V', 'I', ' '})},
      {"no format", Riff({{"data", {0, 0}}})},
      {"no data", Riff({{"fmt ", FormatChunk(1, 1, 8000, 16)}})},
      {"short format chunk", Riff({{"fmt ", {1, 0, 1, 0}}, {"data", {0, 0}}})},
      {"data larger than the file", With(40, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"data cut short", Truncated},
      {"rate 0", With(24, {0, 0, 0, 0})},
      {"rate past Int32", With(24, {0, 0, 0, 0x80})},
      {"three channels", With(22, {3, 0})},
      {"12 bits", With(34, {12, 0})},
      {"tag 2", With(20, {2, 0})},
      {"float of 64 bits", Wave(3, 1, 8000, 64, std::vector<uint8_t>(16, 0))},
      {"ADPCM of 8 bits", Wave(17, 1, 8000, 8, {0, 0, 0, 0})},
      {"ADPCM shorter than its header", Wave(17, 1, 8000, 4, {0, 0, 0})},
      {"stereo ADPCM shorter than its headers", Wave(17, 2, 8000, 4, {0, 0, 0, 0, 0, 0})},
      {"loop record outside the sampler chunk",
       Riff({{"fmt ", FormatChunk(1, 1, 8000, 16)}, {"data", {0, 0}}, {"smpl", OneLoopNoRecord}})},
      {"sampler chunk too short", Riff({{"fmt ", FormatChunk(1, 1, 8000, 16)}, {"data", {0, 0}}, {"smpl", {0, 0}}})},
      {"list sub-chunk past the end",
       Riff({{"fmt ", FormatChunk(1, 1, 8000, 16)}, {"data", {0, 0}}, {"list", {'I', 'N', 'F', 'O', 'I', 'N'}}})},
      {"list sub-chunk whose data run past the stream",
       Riff({{"fmt ", FormatChunk(1, 1, 8000, 16)},
             {"data", {0, 0}},
             {"list", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 100, 0, 0, 0, 'x', 0}}})},
      {"xtra too short", Riff({{"fmt ", FormatChunk(1, 1, 8000, 16)}, {"data", {0, 0}}, {"xtra", {0, 0}}})},
  };
  for (const auto& [Name, File] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_FALSE(Read(File)->Ok);
  }
  // The unmodified file reads, so each case fails for its own reason.
  EXPECT_TRUE(Read(Good)->Ok);
}

}  // namespace
