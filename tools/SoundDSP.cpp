/*
 * Implements the sound tools' signal processing: a PCG random generator, biquad and state-variable
 * filter designs, a reverb, a ping-pong delay, a compressor gain computer, an integrated-loudness
 * meter, a look-ahead peak limiter and a windowed-sinc resampler. The effect classes keep state
 * between calls and handle one stereo frame per call, so frames must arrive in order, with one
 * object per stream. The buffer functions take interleaved samples and a channel count, and ignore
 * samples left over after the last whole frame. The loudness meter chains the HighShelf and
 * HighPass designs, and LimitPeaks drives its gain curve through RunLooped when the buffer is a
 * loop.
 */
#include "tools/SoundDSP.h"

#include <algorithm>
#include <cassert>
#include <deque>

// ---------------------------------------------------------------------------
// Random generator
// ---------------------------------------------------------------------------

TRandom::TRandom(uint64_t Seed) {
  // The seed is mixed into State between two steps, so the first value Next returns already
  // depends on it through a full multiply.
  State = 0;
  Next();
  State += Seed + 0x853C49E6748FEA9Bull;
  Next();
}

uint32_t TRandom::Next() {
  const uint64_t Old = State;
  // State advances by a 64-bit linear congruential step, but the output is computed from the old
  // state.
  State = Old * 6364136223846793005ull + 1442695040888963407ull;
  const uint32_t Shifted = uint32_t(((Old >> 18u) ^ Old) >> 27u);
  const uint32_t Rotation = uint32_t(Old >> 59u);
  // Masking with 31 turns a rotation of 0 into a shift by 0 instead of 32, which would be
  // undefined for a 32-bit value.
  return (Shifted >> Rotation) | (Shifted << ((32u - Rotation) & 31u));
}

// ---------------------------------------------------------------------------
// Filters (the designs of the audio-EQ cookbook)
// ---------------------------------------------------------------------------

namespace {

// Every coefficient is divided by a0, so TBiquad::Process can treat the leading denominator term
// as 1.
TBiquad Normalized(double b0, double b1, double b2, double a0, double a1, double a2) {
  TBiquad f;
  f.B0 = b0 / a0;
  f.B1 = b1 / a0;
  f.B2 = b2 / a0;
  f.A1 = a1 / a0;
  f.A2 = a2 / a0;
  return f;
}

}  // namespace

TBiquad TBiquad::LowPass(double Rate, double Frequency, double Q) {
  // w is the frequency as an angle per sample: 1 kHz at 48 kHz gives about 0.131 rad, and Alpha
  // sets the bandwidth through Q.
  const double w = TwoPi * Frequency / Rate, c = std::cos(w), Alpha = std::sin(w) / (2 * Q);
  return Normalized((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + Alpha, -2 * c, 1 - Alpha);
}

TBiquad TBiquad::HighPass(double Rate, double Frequency, double Q) {
  const double w = TwoPi * Frequency / Rate, c = std::cos(w), Alpha = std::sin(w) / (2 * Q);
  return Normalized((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + Alpha, -2 * c, 1 - Alpha);
}

TBiquad TBiquad::BandPass(double Rate, double Frequency, double Q) {
  const double w = TwoPi * Frequency / Rate, c = std::cos(w), Alpha = std::sin(w) / (2 * Q);
  return Normalized(Alpha, 0, -Alpha, 1 + Alpha, -2 * c, 1 - Alpha);
}

TBiquad TBiquad::Peak(double Rate, double Frequency, double Q, double GainDecibels) {
  // A is the square root of the linear gain: +6 dB gives A ≈ 1.41 and a centre gain of A² ≈ 2,
  // while 0 dB makes numerator and denominator equal.
  const double A = std::pow(10.0, GainDecibels / 40), w = TwoPi * Frequency / Rate, c = std::cos(w),
               Alpha = std::sin(w) / (2 * Q);
  return Normalized(1 + Alpha * A, -2 * c, 1 - Alpha * A, 1 + Alpha / A, -2 * c, 1 - Alpha / A);
}

TBiquad TBiquad::LowShelf(double Rate, double Frequency, double Q, double GainDecibels) {
  const double A = std::pow(10.0, GainDecibels / 40), w = TwoPi * Frequency / Rate, c = std::cos(w),
               Alpha = std::sin(w) / (2 * Q), s = 2 * std::sqrt(A) * Alpha;
  return Normalized(A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s),
                    (A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s);
}

TBiquad TBiquad::HighShelf(double Rate, double Frequency, double Q, double GainDecibels) {
  const double A = std::pow(10.0, GainDecibels / 40), w = TwoPi * Frequency / Rate, c = std::cos(w),
               Alpha = std::sin(w) / (2 * Q), s = 2 * std::sqrt(A) * Alpha;
  return Normalized(A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s),
                    (A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s);
}

void TStateVariableFilter::Set(double Rate, double Frequency, double Q) {
  // tan(π f / Rate) grows without bound as f nears half the rate, so the cut-off is held between
  // 10 Hz and 0.49 of the rate, which is 23.52 kHz at 48 kHz.
  Frequency = std::clamp(Frequency, 10.0, Rate * 0.49);
  G = float(std::tan(Pi * Frequency / Rate));
  // Flooring Q at 0.05 keeps K at most 20, and a zero or negative Q cannot divide by zero.
  K = float(1.0 / std::max(Q, 0.05));
  A1 = 1.0f / (1.0f + G * (G + K));
  A2 = G * A1;
  A3 = G * A2;
}

// ---------------------------------------------------------------------------
// Reverb
// ---------------------------------------------------------------------------

TReverb::TReverb(double Rate, double DecaySeconds, double DampingFrequency, double PreDelaySeconds, double Size) {
  // Line lengths in milliseconds, chosen so that no two share a small common
  // factor: their echoes do not pile up on the same instants.
  static const double LineMilliseconds[Lines] = {29.7, 37.1, 41.1, 43.7, 53.1, 59.3, 67.9, 73.3};
  static const double DiffuserMilliseconds[4] = {3.2, 2.4, 8.6, 6.3};
  for (int i = 0; i < Lines; ++i) {
    // At 48 kHz and Size 1 the first line holds 1425 samples; each length is at least 1, so the
    // modulo updates in Process never divide by zero.
    const size_t Length = std::max<size_t>(1, size_t(LineMilliseconds[i] * 0.001 * Size * Rate));
    Line[i].assign(Length, 0.0f);
    // Gain per trip through the line for a 60 dB fall over DecaySeconds.
    Feedback[i] = float(std::pow(10.0, -3.0 * double(Length) / (DecaySeconds * Rate)));
    Damping[i].SetCutoff(Rate, DampingFrequency);
  }
  for (int i = 0; i < 4; ++i)
    Diffuser[i].assign(std::max<size_t>(1, size_t(DiffuserMilliseconds[i] * 0.001 * Rate)), 0.0f);
  PreDelay.assign(std::max<size_t>(1, size_t(PreDelaySeconds * Rate)), 0.0f);
}

void TReverb::Process(float InLeft, float InRight, float& OutLeft, float& OutRight) {
  float x = PreDelay[PreDelayPosition];
  PreDelay[PreDelayPosition] = 0.5f * (InLeft + InRight);
  PreDelayPosition = (PreDelayPosition + 1) % PreDelay.size();
  // Schroeder all-passes smear the input into a dense onset.
  for (int i = 0; i < 4; ++i) {
    const float Gain = i < 2 ? 0.75f : 0.625f;
    const float Delayed = Diffuser[i][DiffuserPosition[i]];
    const float v = x + Gain * Delayed;
    Diffuser[i][DiffuserPosition[i]] = v;
    DiffuserPosition[i] = (DiffuserPosition[i] + 1) % Diffuser[i].size();
    x = Delayed - Gain * v;
  }
  float Out[Lines];
  for (int i = 0; i < Lines; ++i) Out[i] = Damping[i].Process(Line[i][Position[i]]) * Feedback[i];
  // Stereo taps with different sign patterns keep the two sides uncorrelated.
  OutLeft = 0.35f * (Out[0] - Out[1] + Out[2] - Out[3] + Out[4] - Out[5] + Out[6] - Out[7]);
  OutRight = 0.35f * (Out[0] + Out[1] - Out[2] - Out[3] + Out[4] + Out[5] - Out[6] - Out[7]);
  // Energy-preserving mix of the eight lines (fast Walsh-Hadamard transform).
  for (int Half = 1; Half < Lines; Half *= 2)
    for (int i = 0; i < Lines; i += 2 * Half)
      for (int j = i; j < i + Half; ++j) {
        // With eight lines the butterflies run for Half = 1, 2 and 4, producing the unnormalized
        // Hadamard transform of Out, whose gain is √8.
        const float a = Out[j], b = Out[j + Half];
        Out[j] = a + b;
        Out[j + Half] = a - b;
      }
  // Dividing by √8 makes the mix orthonormal, so the loss per trip comes only from Feedback and
  // Damping.
  const float Scale = 0.35355339f;  // 1 / sqrt(8)
  for (int i = 0; i < Lines; ++i) {
    Line[i][Position[i]] = Out[i] * Scale + x;
    Position[i] = (Position[i] + 1) % Line[i].size();
  }
}

// ---------------------------------------------------------------------------
// Echo and dynamics
// ---------------------------------------------------------------------------

TPingPongDelay::TPingPongDelay(double Rate, double DelaySeconds, double Feedback, double LowPassFrequency)
    : FeedbackGain(float(Feedback)) {
  // Rounding to the nearest sample: 0.25 s at 44.1 kHz gives 11025 frames.
  const size_t Length = std::max<size_t>(1, size_t(DelaySeconds * Rate + 0.5));
  Left.assign(Length, 0.0f);
  Right.assign(Length, 0.0f);
  ToneLeft.SetCutoff(Rate, LowPassFrequency);
  ToneRight.SetCutoff(Rate, LowPassFrequency);
}

void TPingPongDelay::Process(float InLeft, float InRight, float& OutLeft, float& OutRight) {
  const float l = ToneLeft.Process(Left[Position]), r = ToneRight.Process(Right[Position]);
  // Both lines are read before either is written, so a sound entering left leaves left after one
  // delay, right after two, then left again, each repeat scaled by FeedbackGain and darkened by
  // the tone filter.
  Left[Position] = InLeft + FeedbackGain * r;
  Right[Position] = InRight + FeedbackGain * l;
  Position = (Position + 1) % Left.size();
  OutLeft = l;
  OutRight = r;
}

// Slope is the share of the excess above the threshold that is removed: ratio 4 gives 0.75, ratio
// 1 gives 0. A 10 ms attack at 48 kHz gives a coefficient of about 0.00208.
TCompressor::TCompressor(double Rate, double ThresholdDecibels, double Ratio, double AttackSeconds,
                         double ReleaseSeconds, double MakeUpDecibels)
    : Threshold(float(ThresholdDecibels)),
      Slope(float(1.0 - 1.0 / Ratio)),
      Attack(float(1.0 - std::exp(-1.0 / (AttackSeconds * Rate)))),
      Release(float(1.0 - std::exp(-1.0 / (ReleaseSeconds * Rate)))),
      MakeUp(float(MakeUpDecibels)) {}

float TCompressor::Gain(float Level) {
  Envelope += (Level > Envelope ? Attack : Release) * (Level - Envelope);
  const float Decibels = 20.0f * std::log10(std::max(Envelope, 1e-9f));
  // Example: threshold -20 dB, ratio 4 and an envelope at -8 dB give 9 dB of reduction; with 3 dB
  // make-up the result is 10^(-6/20) ≈ 0.50.
  const float Reduction = Decibels > Threshold ? (Decibels - Threshold) * Slope : 0.0f;
  return std::pow(10.0f, (MakeUp - Reduction) / 20.0f);
}

// ---------------------------------------------------------------------------
// Loudness and peaks
// ---------------------------------------------------------------------------

double IntegratedLoudness(const std::vector<float>& Samples, int Channels, double Rate) {
  assert(Channels > 0);
  const size_t Frames = Samples.size() / size_t(Channels);
  if (Frames == 0) return -200.0;
  // K-weighting: the BS.1770 head-shelf and high-pass, designed for this rate.
  std::vector<TBiquad> Shelf(size_t(Channels), TBiquad::HighShelf(Rate, 1681.974450955533, 0.7071752369554196,
                                                                  3.999843853973347)),
      HighPass(size_t(Channels), TBiquad::HighPass(Rate, 38.13547087602444, 0.5003270373238773));
  // Mean squares over 100 ms steps; a block is four consecutive steps.
  const size_t StepFrames = std::max<size_t>(1, size_t(Rate * 0.1 + 0.5));
  // One mean square per step, summed over channels with unit weight; at 48 kHz a step is 4800
  // frames.
  std::vector<double> Steps;
  double Sum = 0;
  size_t InStep = 0;
  for (size_t i = 0; i < Frames; ++i) {
    for (int c = 0; c < Channels; ++c) {
      const double y = HighPass[size_t(c)].Process(Shelf[size_t(c)].Process(Samples[i * size_t(Channels) + size_t(c)]));
      Sum += y * y;
    }
    // Frames after the last full step stay in Sum and are counted only when there are fewer than
    // four steps.
    if (++InStep == StepFrames) {
      Steps.push_back(Sum / double(StepFrames));
      Sum = 0;
      InStep = 0;
    }
  }
  std::vector<double> Blocks;
  // With fewer than four steps the whole buffer, partial step included, forms a single block.
  if (Steps.size() < 4) {
    double Total = Sum;
    for (double s : Steps) Total += s * double(StepFrames);
    Blocks.push_back(Total / double(Frames));
  } else {
    // Four consecutive steps give 400 ms blocks that advance by 100 ms; ten steps give seven
    // blocks.
    for (size_t i = 0; i + 4 <= Steps.size(); ++i) Blocks.push_back((Steps[i] + Steps[i + 1] + Steps[i + 2] + Steps[i + 3]) / 4);
  }
  auto Loudness = [](double MeanSquare) { return MeanSquare > 0 ? -0.691 + 10 * std::log10(MeanSquare) : -200.0; };
  auto GatedMean = [&](double Gate) {
    double Total = 0;
    size_t Count = 0;
    for (double b : Blocks)
      if (Loudness(b) > Gate) {
        Total += b;
        ++Count;
      }
    return Count ? Total / double(Count) : 0.0;
  };
  const double Absolute = GatedMean(-70.0);
  if (Absolute <= 0) return -200.0;
  // The relative gate lies 10 LU below the absolutely gated mean: blocks averaging -20 LUFS set it
  // at -30.
  return Loudness(GatedMean(Loudness(Absolute) - 10.0));
}

float PeakLevel(const std::vector<float>& Samples) {
  float Peak = 0;
  for (float s : Samples) Peak = std::max(Peak, std::fabs(s));
  return Peak;
}

namespace {

// Sliding minimum over [i - Half, i + Half] of a sequence (monotonic queue).
std::vector<float> SlidingMinimum(const std::vector<float>& Values, size_t Half) {
  const size_t n = Values.size();
  std::vector<float> Out(n);
  std::deque<size_t> Queue;
  size_t Next = 0;
  // The queue holds indices whose values rise from front to back, so the front is the window
  // minimum. Each index is pushed and popped at most once, so the pass is linear in n.
  for (size_t i = 0; i < n; ++i) {
    const size_t Last = std::min(n - 1, i + Half);
    while (Next <= Last) {
      while (!Queue.empty() && Values[Queue.back()] >= Values[Next]) Queue.pop_back();
      Queue.push_back(Next++);
    }
    while (Queue.front() + Half < i) Queue.pop_front();
    // The most recently pushed index is never popped from the front here, so the queue is not
    // empty.
    Out[i] = Values[Queue.front()];
  }
  return Out;
}

}  // namespace

void LimitPeaks(std::vector<float>& Samples, int Channels, double Rate, float Ceiling, double ReleaseSeconds,
                bool Looped) {
  assert(Channels > 0);
  const size_t Frames = Samples.size() / size_t(Channels);
  if (Frames == 0) return;
  const size_t Half = std::max<size_t>(1, size_t(Rate * 0.002));  // 2 ms look-ahead each way
  // Gain each frame needs on its own, padded by Half frames at both ends with
  // the wrapped-around (looped) or unity (one-shot) values.
  std::vector<float> Needed(Frames + 2 * Half, 1.0f);
  for (size_t i = 0; i < Frames + 2 * Half; ++i) {
    if (!Looped && (i < Half || i >= Frames + Half)) continue;
    // Padded index i maps to frame (i - Half) modulo Frames; taking Half % Frames first stops the
    // unsigned subtraction from wrapping when Half exceeds Frames.
    const size_t f = (i + Frames - Half % Frames) % Frames;
    float Peak = 0;
    for (int c = 0; c < Channels; ++c) Peak = std::max(Peak, std::fabs(Samples[f * size_t(Channels) + size_t(c)]));
    // A peak of 1.25 with Ceiling 1 needs a gain of 0.8.
    Needed[i] = Peak > Ceiling ? Ceiling / Peak : 1.0f;
  }
  // A minimum over the window, then a box average of the same half width:
  // every value averaged is at most the need of the centre frame, so the
  // average never lets a peak through, and the gain changes smoothly.
  const std::vector<float> Minimum = SlidingMinimum(Needed, Half);
  std::vector<float>& Smooth = Needed;  // reused: frame i's average lands at index i
  double Sum = 0;
  // The window for frame i is Minimum[i .. i + 2·Half], centred on padded index i + Half; it reads
  // only Minimum, so writing into Needed as Smooth does not disturb it.
  for (size_t i = 0; i < 2 * Half; ++i) Sum += Minimum[i];
  for (size_t i = 0; i < Frames; ++i) {  // frame i sits at padded index i + Half
    Sum += Minimum[i + 2 * Half];
    Smooth[i] = float(Sum / double(2 * Half + 1));
    Sum -= Minimum[i];
  }
  // Release: the gain falls at once and recovers with a time constant.
  const float Recover = float(1.0 - std::exp(-1.0 / (ReleaseSeconds * Rate)));
  float Gain = 1.0f;
  auto Step = [&](size_t i, bool Emit) {
    Gain = Smooth[i] < Gain ? Smooth[i] : Gain + (Smooth[i] - Gain) * Recover;
    if (Emit)
      for (int c = 0; c < Channels; ++c) Samples[i * size_t(Channels) + size_t(c)] *= Gain;
  };
  // Warm-up lasts 12 release time constants, leaving about e^-12 ≈ 6e-6 of the initial gain error,
  // and never more than one loop length.
  if (Looped)
    RunLooped(Frames, std::min(Frames, size_t(ReleaseSeconds * Rate * 12)), Step);
  else
    for (size_t i = 0; i < Frames; ++i) Step(i, true);
}

// ---------------------------------------------------------------------------
// Resampling
// ---------------------------------------------------------------------------

std::vector<float> Resample(const std::vector<float>& Input, double InputRate, double OutputRate) {
  // ceil keeps a final partial period: 1000 samples from 44.1 to 48 kHz give 1089 outputs.
  const size_t OutputLength = size_t(std::ceil(double(Input.size()) * OutputRate / InputRate));
  std::vector<float> Output(OutputLength, 0.0f);
  // When downsampling, the cut-off follows the output Nyquist frequency: 48 to 24 kHz gives 0.485
  // of the input Nyquist frequency.
  const double Cutoff = std::min(1.0, OutputRate / InputRate) * 0.97;  // of the input's Nyquist frequency
  // The kernel widens as the cut-off falls, so 32 zero crossings fit on each side: 0.485 gives
  // about 66 input samples.
  const double HalfWidth = 32.0 / Cutoff;                              // input samples each side
  for (size_t n = 0; n < OutputLength; ++n) {
    // Taps are clipped to the input, so positions beyond either end contribute nothing.
    const double Centre = double(n) * InputRate / OutputRate;
    const long long First = std::max(0LL, (long long)std::ceil(Centre - HalfWidth));
    const long long Last = std::min((long long)Input.size() - 1, (long long)std::floor(Centre + HalfWidth));
    double Sum = 0;
    for (long long k = First; k <= Last; ++k) {
      const double x = double(k) - Centre;
      // At x = 0 the limit of the sinc is Cutoff. This scaling makes the taps sum to about 1,
      // giving unity gain at low frequencies.
      const double Sinc = std::fabs(x) < 1e-9 ? Cutoff : std::sin(Pi * Cutoff * x) / (Pi * x);
      const double u = x / HalfWidth;  // -1 .. 1
      const double Window = 0.42 + 0.5 * std::cos(Pi * u) + 0.08 * std::cos(2 * Pi * u);
      Sum += double(Input[size_t(k)]) * Sinc * Window;
    }
    Output[n] = float(Sum);
  }
  return Output;
}
