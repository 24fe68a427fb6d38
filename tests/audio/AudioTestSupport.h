#pragma once
// Shared fixtures of the audio tests: a mixer whose passes the test runs
// itself, a RIFF WAVE writer, and the reference Ogg Vorbis codec (the
// "oggfixture" tool, run as its own process).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/BrixAudio.h"
#include "framework/BrixStream.h"
#include "tests/TestSupport.h"

namespace AudioTest {

// ---------------------------------------------------------------- WAVE files

inline void Put16(std::vector<uint8_t>& Out, uint32_t v) {
  Out.push_back(static_cast<uint8_t>(v));
  Out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& Out, uint32_t v) {
  Put16(Out, v & 0xFFFF);
  Put16(Out, v >> 16);
}
inline void PutChunk(std::vector<uint8_t>& Out, const char* Id, const std::vector<uint8_t>& Body, bool Pad = true) {
  // Byte by byte: gcc 12 misreads range inserts into a growing vector.
  Out.reserve(Out.size() + 9 + Body.size());
  for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(Id[i]));
  Put32(Out, static_cast<uint32_t>(Body.size()));
  for (uint8_t b : Body) Out.push_back(b);
  if (Pad && (Body.size() & 1)) Out.push_back(0);
}

struct TWaveLoop {
  uint32_t Type, Start, End;
};

inline std::vector<uint8_t> FormatChunk(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits,
                                        uint16_t BlockAlign = 0) {
  std::vector<uint8_t> F;
  Put16(F, Tag);
  Put16(F, Channels);
  Put32(F, Rate);
  Put32(F, Rate * Channels * Bits / 8);
  Put16(F, BlockAlign ? BlockAlign : static_cast<uint16_t>(Channels * Bits / 8));
  Put16(F, Bits);
  return F;
}

inline std::vector<uint8_t> SamplerChunk(const std::vector<TWaveLoop>& Loops) {
  std::vector<uint8_t> S(28, 0);
  Put32(S, static_cast<uint32_t>(Loops.size()));
  Put32(S, 0);
  for (size_t i = 0; i < Loops.size(); ++i) {
    Put32(S, static_cast<uint32_t>(i));
    Put32(S, Loops[i].Type);
    Put32(S, Loops[i].Start);
    Put32(S, Loops[i].End);
    Put32(S, 0);
    Put32(S, 0);
  }
  return S;
}

// A whole file: "RIFF", "WAVE", then the chunks in order.
inline std::vector<uint8_t> Riff(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Chunks) {
  std::vector<uint8_t> Body = {'W', 'A', 'V', 'E'};
  for (const auto& [Id, Data] : Chunks) PutChunk(Body, Id.c_str(), Data);
  std::vector<uint8_t> File;
  PutChunk(File, "RIFF", Body);
  return File;
}

inline std::vector<uint8_t> Wave(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits,
                                 const std::vector<uint8_t>& Data, const std::vector<TWaveLoop>& Loops = {}) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Chunks = {{"fmt ", FormatChunk(Tag, Channels, Rate, Bits)},
                                                                      {"data", Data}};
  if (!Loops.empty()) Chunks.push_back({"smpl", SamplerChunk(Loops)});
  return Riff(Chunks);
}

// 16-bit PCM from interleaved samples.
inline std::vector<uint8_t> Wave16(const std::vector<int16_t>& Samples, uint16_t Channels = 1, uint32_t Rate = 44100,
                                   const std::vector<TWaveLoop>& Loops = {}) {
  std::vector<uint8_t> Data;
  for (int16_t v : Samples) Put16(Data, static_cast<uint16_t>(v));
  return Wave(1, Channels, Rate, 16, Data, Loops);
}

// A mono sine of Frames frames: Amplitude * sin(2 pi Cycles i / Frames), so
// it holds a whole number of periods and loops seamlessly.
inline std::vector<int16_t> Sine(int32_t Frames, double Cycles, double Amplitude) {
  std::vector<int16_t> S(static_cast<size_t>(Frames));
  for (int32_t i = 0; i < Frames; ++i)
    S[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(Amplitude * std::sin(2.0 * M_PI * Cycles * i / Frames)));
  return S;
}

inline std::unique_ptr<TStream> Bytes(const std::vector<uint8_t>& Data) { return std::make_unique<TMemoryStream>(Data); }

// ---------------------------------------------------------------- the mixer

// A mixer whose own thread idles, so that the test runs every pass; the
// automatic gain is off, so DryBuffer holds the clamped sum after a pass.
struct TTestMixer {
  TAudio Audio;
  explicit TTestMixer(int32_t SampleRate = 44100, int32_t BufferFrames = 1024) : Audio(SampleRate, 2, 16, BufferFrames) {
    {
      std::lock_guard<std::recursive_mutex> Lock(Audio.CriticalSection);
      AtomicExchange(Audio.Active, 0);
    }
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Audio.Thread->Waiting.load() != -1 && std::chrono::steady_clock::now() < Limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Audio.SetAutoGainControl(false);
  }
  // One pass; returns its stereo frames (left, right interleaved).
  std::vector<int32_t> Pass() {
    Audio.Mix();
    return std::vector<int32_t>(Audio.DryBuffer.get(), Audio.DryBuffer.get() + Audio.BufferValues);
  }
  // Several passes back to back.
  std::vector<int32_t> Passes(int32_t Count) {
    std::vector<int32_t> All;
    for (int32_t i = 0; i < Count; ++i) {
      const std::vector<int32_t> P = Pass();
      All.insert(All.end(), P.begin(), P.end());
    }
    return All;
  }
  TAudioSoundSample* Load(const std::vector<uint8_t>& File, int32_t Polyphony = 4, int32_t LoopMode = 1,
                          const std::string& Name = "sound") {
    return Audio.SoundSamples->Load(Name, Bytes(File), Polyphony, LoopMode);
  }
};

// One channel of interleaved stereo frames.
inline std::vector<int32_t> Channel(const std::vector<int32_t>& Frames, int32_t Side) {
  std::vector<int32_t> C;
  for (size_t i = static_cast<size_t>(Side); i < Frames.size(); i += 2) C.push_back(Frames[i]);
  return C;
}

inline double Energy(const std::vector<int32_t>& Values) {
  double Sum = 0;
  for (int32_t v : Values) Sum += double(v) * v;
  return Sum;
}

// ---------------------------------------------------------------- Ogg Vorbis

inline std::filesystem::path OggFixtureTool() { return TestToolsDir() / "oggfixture"; }

// Encodes interleaved 16-bit samples with the reference encoder.
inline std::vector<uint8_t> EncodeOgg(const std::vector<int16_t>& Samples, int32_t Channels, int32_t Rate,
                                      double Quality = 0.6) {
  TTestTempDir Dir;
  std::vector<uint8_t> Raw;
  for (int16_t v : Samples) Put16(Raw, static_cast<uint16_t>(v));
  WriteTestFile(Dir.Path() / "in.raw", Raw);
  const TProcessResult R = RunProcess({OggFixtureTool().string(), "encode", (Dir.Path() / "in.raw").string(),
                                       (Dir.Path() / "out.ogg").string(), std::to_string(Channels), std::to_string(Rate),
                                       std::to_string(Quality)},
                                      {}, 0, 120);
  EXPECT_EQ(0, R.ExitCode) << R.ErrorOutput;
  return R.ExitCode == 0 ? ReadTestFile(Dir.Path() / "out.ogg") : std::vector<uint8_t>();
}

// Decodes with the reference (floating-point) decoder.
inline std::vector<int16_t> DecodeOggReference(const std::vector<uint8_t>& Ogg) {
  TTestTempDir Dir;
  WriteTestFile(Dir.Path() / "in.ogg", Ogg);
  const TProcessResult R = RunProcess(
      {OggFixtureTool().string(), "decode", (Dir.Path() / "in.ogg").string(), (Dir.Path() / "out.raw").string()}, {}, 0,
      120);
  EXPECT_EQ(0, R.ExitCode) << R.ErrorOutput;
  const std::vector<uint8_t> Raw = R.ExitCode == 0 ? ReadTestFile(Dir.Path() / "out.raw") : std::vector<uint8_t>();
  std::vector<int16_t> Samples(Raw.size() / 2);
  for (size_t i = 0; i < Samples.size(); ++i) Samples[i] = static_cast<int16_t>(Raw[2 * i] | (Raw[2 * i + 1] << 8));
  return Samples;
}

}  // namespace AudioTest
