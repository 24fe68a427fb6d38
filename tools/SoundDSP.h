#pragma once
// Signal-processing building blocks of the sound content tools: a seeded
// random generator, filters, oscillator helpers, a feedback-delay-network
// reverb, a ping-pong delay, a compressor, a look-ahead peak limiter, a
// loudness meter (ITU-R BS.1770 K-weighting and gating) and a windowed-sinc
// resampler.
//
// Samples are floats of nominal range [-1, 1]; rates are in Hz, times in
// seconds. Everything is deterministic: the same inputs and seeds give the
// same output bits on the same build. Stereo buffers are interleaved left,
// right.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr double Pi = 3.14159265358979323846;
constexpr double TwoPi = 2 * Pi;

inline double DecibelsToGain(double Decibels) { return std::pow(10.0, Decibels / 20.0); }
inline double GainToDecibels(double Gain) { return 20.0 * std::log10(Gain); }
// The frequency of a MIDI note number (69 = A4 = 440 Hz).
inline double NoteFrequency(double Note) { return 440.0 * std::pow(2.0, (Note - 69.0) / 12.0); }

// Permuted congruential generator (PCG-XSH-RR 64/32): small, fast and the
// same sequence on every platform for a seed.
class TRandom {
public:
  explicit TRandom(uint64_t Seed);
  uint32_t Next();
  // Uniform in [0, 1) and in [-1, 1).
  float Unit() { return float(Next() >> 8) * (1.0f / 16777216.0f); }
  float Signed() { return Unit() * 2.0f - 1.0f; }

private:
  uint64_t State = 0;
};

// A second-order section (transposed direct form II, double precision), with
// the usual audio-EQ designs. Frequencies must lie below half the rate.
struct TBiquad {
  double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
  double Z1 = 0, Z2 = 0;

  float Process(float Input) {
    const double x = Input;
    const double y = B0 * x + Z1;
    Z1 = B1 * x - A1 * y + Z2;
    Z2 = B2 * x - A2 * y;
    return float(y);
  }
  void Reset() { Z1 = Z2 = 0; }

  static TBiquad LowPass(double Rate, double Frequency, double Q);
  static TBiquad HighPass(double Rate, double Frequency, double Q);
  // Constant 0 dB peak gain.
  static TBiquad BandPass(double Rate, double Frequency, double Q);
  static TBiquad Peak(double Rate, double Frequency, double Q, double GainDecibels);
  static TBiquad LowShelf(double Rate, double Frequency, double Q, double GainDecibels);
  static TBiquad HighShelf(double Rate, double Frequency, double Q, double GainDecibels);
};

// One-pole low-pass smoother: y += a (x - y), a from the cut-off.
struct TOnePole {
  float A = 1, Y = 0;
  void SetCutoff(double Rate, double Frequency) { A = float(1.0 - std::exp(-TwoPi * Frequency / Rate)); }
  float Process(float x) { return Y += A * (x - Y); }
};

// Topology-preserving state-variable filter (trapezoidal integration), stable
// under fast cut-off changes; gives low-, band- and high-pass at once.
struct TStateVariableFilter {
  float G = 0, K = 1, A1 = 1, A2 = 0, A3 = 0;
  float IC1 = 0, IC2 = 0;
  float Low = 0, Band = 0, High = 0;

  // Cut-off is limited to just below half the rate; Resonance is 1/Q.
  void Set(double Rate, double Frequency, double Q);
  void Process(float Input) {
    const float v3 = Input - IC2;
    const float v1 = A1 * IC1 + A2 * v3;
    const float v2 = IC2 + A2 * IC1 + A3 * v3;
    IC1 = 2 * v1 - IC1;
    IC2 = 2 * v2 - IC2;
    Low = v2;
    Band = v1;
    High = Input - K * v1 - v2;
  }
};

// Correction of a naive saw or square step at phase t (0 .. 1) advancing by
// dt per sample: subtracting it removes most of the aliasing (PolyBLEP).
inline float PolyBlep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return float(t + t - t * t - 1.0);
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return float(t * t + t + t + 1.0);
  }
  return 0.0f;
}

// Band-limited sawtooth in [-1, 1] for phase t and increment dt.
inline float SawWave(double t, double dt) { return float(2.0 * t - 1.0) - PolyBlep(t, dt); }
// Band-limited square in [-1, 1].
inline float SquareWave(double t, double dt) {
  double t2 = t + 0.5;
  if (t2 >= 1.0) t2 -= 1.0;
  return (t < 0.5 ? 1.0f : -1.0f) + PolyBlep(t, dt) - PolyBlep(t2, dt);
}

// Stereo reverb: pre-delay, two input diffusers, then eight delay lines mixed
// through a Hadamard matrix with frequency-dependent decay (the high band
// decays faster above DampingFrequency). Size scales the line lengths
// (1 = a large hall); DecaySeconds is the time to fall by 60 dB.
class TReverb {
public:
  TReverb(double Rate, double DecaySeconds, double DampingFrequency, double PreDelaySeconds, double Size);
  void Process(float InLeft, float InRight, float& OutLeft, float& OutRight);

private:
  static constexpr int Lines = 8;
  std::vector<float> Line[Lines];
  size_t Position[Lines] = {};
  float Feedback[Lines] = {};
  TOnePole Damping[Lines];
  std::vector<float> PreDelay;
  size_t PreDelayPosition = 0;
  std::vector<float> Diffuser[4];
  size_t DiffuserPosition[4] = {};
};

// Ping-pong echo: the left input echoes left, then right, then left ...;
// Feedback is the gain of each repeat, a low-pass in the loop darkens them.
class TPingPongDelay {
public:
  TPingPongDelay(double Rate, double DelaySeconds, double Feedback, double LowPassFrequency);
  void Process(float InLeft, float InRight, float& OutLeft, float& OutRight);

private:
  std::vector<float> Left, Right;
  size_t Position = 0;
  float FeedbackGain;
  TOnePole ToneLeft, ToneRight;
};

// Feed-forward compressor with a smoothed peak detector on the louder
// channel; gains above the threshold are reduced by the ratio.
class TCompressor {
public:
  TCompressor(double Rate, double ThresholdDecibels, double Ratio, double AttackSeconds, double ReleaseSeconds,
              double MakeUpDecibels);
  // The gain for a frame whose louder channel has magnitude Level.
  float Gain(float Level);

private:
  float Threshold, Slope, Attack, Release, MakeUp;
  float Envelope = 0;
};

// Runs a stateful per-frame process over a buffer that is a seamless loop:
// the last Warmup frames are run first with their output thrown away, so
// that echoes and envelopes leaving the end of the loop arrive at its start.
// Step(Frame, Emit) is called for every frame; Emit is false during warm-up.
template <class TStep>
void RunLooped(size_t Frames, size_t Warmup, TStep&& Step) {
  if (Frames == 0) return;
  for (size_t k = 0; k < Warmup; ++k) {
    const size_t Back = Warmup - k;
    Step((Frames - Back % Frames) % Frames, false);
  }
  for (size_t i = 0; i < Frames; ++i) Step(i, true);
}

// Integrated loudness of an interleaved buffer in LUFS (BS.1770-4: K-weighted
// mean square over 400 ms blocks with 75 % overlap, absolute gate -70 LUFS,
// relative gate -10 LU). A buffer shorter than one block is measured whole.
// Returns -200 for silence.
double IntegratedLoudness(const std::vector<float>& Samples, int Channels, double Rate);

// Brings every sample of an interleaved buffer to at most Ceiling in
// magnitude without clipping: the gain follows the sample peaks ahead of time
// (look-ahead window) and recovers over ReleaseSeconds. With Looped the
// buffer is a seamless loop and the gain curve wraps around its end.
void LimitPeaks(std::vector<float>& Samples, int Channels, double Rate, float Ceiling, double ReleaseSeconds,
                bool Looped);

// The largest magnitude in a buffer.
float PeakLevel(const std::vector<float>& Samples);

// Mono resampling with a Blackman-windowed sinc of 32 zero crossings per side
// (low-pass at the lower of the two Nyquist frequencies).
std::vector<float> Resample(const std::vector<float>& Input, double InputRate, double OutputRate);
