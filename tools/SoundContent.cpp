// Build-time content tool: synthesises the ship's engine sound and the menu's
// select click.
//
//   soundcontent ASSETS_FOLDER
//
// "engine.wav": a hover-engine tone (a buzzy harmonic core with two formants,
// a turbine whine and pulsing turbine and air noise), 44,100 Hz mono 16-bit,
// two seconds that repeat without a seam. The ship plays it at a rate of
// speed / 400 clamped to 0.1 .. 1, so the file holds the engine at top speed
// and everything slower is a slower playback. Every part of the tone is
// periodic in the loop: sine partials make a whole number of cycles in two
// seconds and the noise is filtered around the loop. The file's "smpl" loop
// runs from frame 1 to the end; frame 0 holds the loop's last frame, so that
// playing from the start or wrapping at the end are both continuous.
//
// "menu_select.ogg": a short glassy select click (a noise tick, a pitched
// body with its fifth and a soft low thump in a small room), Ogg Vorbis mono.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/SoundDSP.h"
#include "tools/SoundFileWriter.h"

namespace {

constexpr int Rate = 44100;

// ---------------------------------------------------------------------------
// Engine
// ---------------------------------------------------------------------------

constexpr size_t EnginePeriod = 2 * Rate;  // frames; partials are multiples of 0.5 Hz
constexpr double EngineFundamental = 150.0;

// Noise filtered as a loop: the filter runs once around the loop to settle
// before the kept pass, so the result has no seam.
std::vector<float> LoopedNoise(uint64_t Seed, std::vector<TBiquad> Filters) {
  std::vector<float> White(EnginePeriod);
  TRandom Random(Seed);
  for (float& s : White) s = Random.Signed();
  std::vector<float> Out(EnginePeriod);
  RunLooped(EnginePeriod, EnginePeriod, [&](size_t i, bool Emit) {
    float x = White[i];
    for (TBiquad& f : Filters) x = f.Process(x);
    if (Emit) Out[i] = x;
  });
  return Out;
}

void Normalize(std::vector<float>& Samples, float Peak) {
  const float Scale = Peak / std::max(PeakLevel(Samples), 1e-9f);
  for (float& s : Samples) s *= Scale;
}

std::vector<float> EngineLoop() {
  std::vector<float> Core(EnginePeriod, 0.0f);
  TRandom Phases(0x5eed0001);
  // Harmonics up to 8.7 kHz with a falling slope, odd ones stronger (a hollow
  // buzz) and two formant bumps around 650 Hz and 1.9 kHz.
  for (int k = 1; k <= 58; ++k) {
    const double f = EngineFundamental * k;
    const double Formants = 1.0 + 1.5 * std::exp(-std::pow((f - 650.0) / 250.0, 2)) +
                            0.8 * std::exp(-std::pow((f - 1900.0) / 500.0, 2));
    const double Amplitude = std::pow(double(k), -0.85) * Formants * (k % 2 ? 1.3 : 1.0);
    const double Phase = TwoPi * Phases.Unit();
    for (size_t i = 0; i < EnginePeriod; ++i)
      Core[i] += float(Amplitude * std::sin(TwoPi * f * double(i) / Rate + Phase));
  }
  Normalize(Core, 1.0f);

  const std::vector<float> Turbine = LoopedNoise(0x5eed0002, {TBiquad::BandPass(Rate, 3500, 0.8),
                                                              TBiquad::LowPass(Rate, 7000, 0.7)});
  const std::vector<float> Air = LoopedNoise(0x5eed0003, {TBiquad::LowPass(Rate, 180, 0.7),
                                                          TBiquad::LowPass(Rate, 180, 0.7)});
  std::vector<float> Engine(EnginePeriod);
  const float TurbineScale = 1.0f / std::max(PeakLevel(Turbine), 1e-9f);
  const float AirScale = 1.0f / std::max(PeakLevel(Air), 1e-9f);
  for (size_t i = 0; i < EnginePeriod; ++i) {
    const double t = double(i) / Rate;
    // Throb: slow amplitude wobbles of 7.5 and 3 Hz (15 and 6 cycles a loop).
    const double Throb = 1.0 + 0.10 * std::sin(TwoPi * 7.5 * t) + 0.05 * std::sin(TwoPi * 3.0 * t + 1.0);
    const double Sub = 0.25 * std::sin(TwoPi * 0.5 * EngineFundamental * t);
    // Turbine whine: two inharmonic partials with a slight 4 Hz vibrato
    // (0.3 % deviation) and a swell once per loop.
    const double Swell = 0.75 + 0.25 * std::sin(TwoPi * 0.5 * t);
    const double Whine = Swell * (0.10 * std::sin(TwoPi * 3187.5 * t + 3187.5 * 0.003 / 4.0 * std::sin(TwoPi * 4.0 * t)) +
                                  0.05 * std::sin(TwoPi * 4781.0 * t + 4781.0 * 0.003 / 4.0 * std::sin(TwoPi * 4.0 * t + 2.0)));
    // The turbine noise pulses with the fundamental, like air chopped by blades.
    const double Pulse = 0.7 + 0.3 * std::sin(TwoPi * EngineFundamental * t);
    Engine[i] = float(0.55 * Throb * (Core[i] + Sub) + Whine + 0.22 * Pulse * Turbine[i] * TurbineScale +
                      0.30 * (1.0 + 0.2 * std::sin(TwoPi * 7.5 * t)) * Air[i] * AirScale);
  }
  // Remove any DC and infrasound, around the loop like the noise.
  std::vector<TBiquad> HighPass = {TBiquad::HighPass(Rate, 25, 0.7071)};
  std::vector<float> Clean(EnginePeriod);
  RunLooped(EnginePeriod, EnginePeriod, [&](size_t i, bool Emit) {
    const float y = HighPass[0].Process(Engine[i]);
    if (Emit) Clean[i] = y;
  });
  // Near full scale: the ship plays it quietly (volume 1/32 or 1/16).
  Normalize(Clean, float(DecibelsToGain(-0.5)));
  return Clean;
}

bool WriteEngine(const std::filesystem::path& Folder) {
  const std::vector<int16_t> Loop = QuantizeTo16Bit(EngineLoop(), 0x5eed0004);
  // Frame 0 is the loop's last frame; the loop is frames 1 .. Period.
  std::vector<int16_t> File;
  File.reserve(Loop.size() + 1);
  File.push_back(Loop.back());
  File.insert(File.end(), Loop.begin(), Loop.end());
  const TWaveLoop Range = {1, uint32_t(File.size())};
  return WriteWaveFile(Folder / "engine.wav", File, 1, Rate, &Range);
}

// ---------------------------------------------------------------------------
// Menu select click
// ---------------------------------------------------------------------------

std::vector<float> SelectClick() {
  const size_t Lead = size_t(0.0015 * Rate);  // a little silence ahead keeps the codec's onset clean
  const size_t Length = size_t(0.17 * Rate);
  std::vector<float> Dry(Length, 0.0f);
  TRandom Random(0x5eed0101);
  TBiquad TickFilter = TBiquad::BandPass(Rate, 4200, 1.2);
  double BodyPhase = 0, FifthPhase = 0;
  for (size_t i = Lead; i < Length; ++i) {
    const double t = double(i - Lead) / Rate;
    const double Onset = 1.0 - std::exp(-t / 0.0004);
    // Body: G6 gliding down 4 % into pitch over the first milliseconds.
    BodyPhase += 1568.0 * (1.0 + 0.04 * std::exp(-t / 0.006)) / Rate;
    FifthPhase += 2349.3 / Rate;
    const double Body = std::sin(TwoPi * BodyPhase) * std::exp(-t / 0.028);
    const double Fifth = 0.35 * std::sin(TwoPi * FifthPhase) * std::exp(-t / 0.016);
    const double Thump = 0.30 * std::sin(TwoPi * 260.0 * t) * std::exp(-t / 0.012);
    const double Tick = 0.6 * TickFilter.Process(Random.Signed()) * std::exp(-t / 0.0012);
    Dry[i] = float(Onset * (Body + Fifth + Thump) + Tick);
  }
  TReverb Room(Rate, 0.3, 6000, 0.004, 0.3);
  std::vector<float> Out(Length);
  for (size_t i = 0; i < Length; ++i) {
    float l, r;
    Room.Process(Dry[i], Dry[i], l, r);
    Out[i] = Dry[i] + 0.12f * 0.5f * (l + r);
  }
  // Fade out over the last 25 ms so the file ends at silence.
  const size_t Fade = size_t(0.025 * Rate);
  for (size_t k = 0; k < Fade; ++k) Out[Length - 1 - k] *= float(0.5 - 0.5 * std::cos(Pi * double(k) / double(Fade)));
  Normalize(Out, float(DecibelsToGain(-3.0)));
  return Out;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  if (ArgumentCount != 2) {
    std::fprintf(stderr, "usage: soundcontent ASSETS_FOLDER\n");
    return 2;
  }
  const std::filesystem::path Folder = Arguments[1];
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  const bool Ok = WriteEngine(Folder) && WriteOggVorbisFile(Folder / "menu_select.ogg", SelectClick(), 1, Rate, 0.5f, 0x53454c31);
  return Ok ? 0 : 1;
}
