// Positional audio: the per-pass 3D update of a positioned voice (distance
// gain, direction in listener space, Doppler, and either a pan law with an
// interaural delay and a head-shadow low-pass per ear, or head-related
// impulse responses), the ramps that make every change glide, the two
// positioned kernels, and the lookup into the built-in data set.
//
// World units; listener space is +X right, +Y up, -Z ahead. The listener's
// matrix is its body transform (columns = its axes in world space), so world
// directions enter listener space through the transpose of its rotation.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "audio/BrixAudio.h"
#include "audio/BrixAudioFixedPoint.h"

using namespace AudioFixedPoint;

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double SpeedOfSound = 343.3;  // world units per second
// Line-of-sight speeds of the listener and the source are limited to a third
// of the speed of sound, which bounds the Doppler factor to [0.5, 2] (an
// octave either way) however fast the ships go.
constexpr double MaxDopplerSpeed = SpeedOfSound / 3.0;

// One-pole coefficient whose low-pass has gain g at 3,300 Hz (w is the
// mixer's head-shadow reference); 0 = no filtering.
double LowPassCoefficient(double g, double w) {
  g = std::max(g, 0.01);
  if (g >= 0.9999) return 0.0;
  const double Root = std::sqrt(std::max(0.0, 2.0 * g * (1.0 - w) - g * g * (1.0 - w * w)));
  return std::clamp((1.0 - g * w - Root) / (1.0 - g), -1.0, 1.0);
}

double Finite(double Value) { return std::isfinite(Value) ? Value : 0.0; }

}  // namespace

// ---------------------------------------------------------------------------
// Head-related data lookup

void TAudio::GetHRTFCoefficients(float Elevation, float Azimuth, int32_t* IRLeft, int32_t* IRRight, int32_t& DelayLeft_,
                                 int32_t& DelayRight_) const {
  const TAudioHRTFData& H = *HRTF;
  const float PiF = static_cast<float>(Pi);
  const float E = std::isfinite(Elevation) ? Elevation : 0.0f;
  const float A = std::isfinite(Azimuth) ? std::remainder(Azimuth, 2.0f * PiF) : 0.0f;
  const float X = std::clamp((E + PiF / 2) * static_cast<float>(H.ElevationCount - 1) / PiF, 0.0f,
                             static_cast<float>(H.ElevationCount - 1));
  const int32_t Row0 = static_cast<int32_t>(std::floor(X));
  const int32_t Row1 = std::min(Row0 + 1, H.ElevationCount - 1);
  const float Fe = X - std::floor(X);

  int32_t Left[4], Right[4];
  float Weight[4];
  const int32_t RowOf[2] = {Row0, Row1};
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t Row = RowOf[k];
    const int32_t N = H.AzimuthCounts[Row];
    const float Y = (A + 2.0f * PiF) * static_cast<float>(N) / (2.0f * PiF);
    const int32_t Col0 = ((static_cast<int32_t>(std::floor(Y)) % N) + N) % N;
    const int32_t Col1 = (Col0 + 1) % N;
    const float Fa = Y - std::floor(Y);
    const float RowWeight = k == 0 ? 1.0f - Fe : Fe;
    Weight[2 * k] = RowWeight * (1.0f - Fa);
    Weight[2 * k + 1] = RowWeight * Fa;
    Left[2 * k] = H.ElevationOffsets[Row] + Col0;
    Left[2 * k + 1] = H.ElevationOffsets[Row] + Col1;
    // The right ear hears the mirrored azimuth.
    Right[2 * k] = H.ElevationOffsets[Row] + (N - Col0) % N;
    Right[2 * k + 1] = H.ElevationOffsets[Row] + (N - Col1) % N;
  }
  const int32_t Taps = std::min(H.IRSize, TAudioSoundSampleVoice::MaxIRSize);
  for (int32_t t = 0; t < Taps; ++t) {
    float SumLeft = 0.0f, SumRight = 0.0f;
    for (int32_t k = 0; k < 4; ++k) {
      SumLeft += Weight[k] * static_cast<float>(H.Coefficients[Left[k] * H.IRSize + t]);
      SumRight += Weight[k] * static_cast<float>(H.Coefficients[Right[k] * H.IRSize + t]);
    }
    IRLeft[t] = TruncToInt32(SumLeft * 32768.0f);
    IRRight[t] = TruncToInt32(SumRight * 32768.0f);
  }
  float DelaySumLeft = 0.0f, DelaySumRight = 0.0f;
  for (int32_t k = 0; k < 4; ++k) {
    DelaySumLeft += Weight[k] * static_cast<float>(H.Delays[Left[k]]);
    DelaySumRight += Weight[k] * static_cast<float>(H.Delays[Right[k]]);
  }
  DelayLeft_ = TruncToInt32(DelaySumLeft * 65536.0f);
  DelayRight_ = TruncToInt32(DelaySumRight * 65536.0f);
}

// ---------------------------------------------------------------------------
// Per-pass update

void TAudioSoundSampleVoice::Reset3D() {
  DelayLeft = DelayRight = LastDelayLeft = LastDelayRight = 0;
  CurrentDelayLeft = CurrentDelayRight = DelayIncrementLeft = DelayIncrementRight = 0;
  DelayRampRemaining = 0;
  LowPassLeft = LowPassRight = LastLowPassLeft = LastLowPassRight = 0;
  CurrentLowPassLeft = CurrentLowPassRight = LowPassIncrementLeft = LowPassIncrementRight = 0;
  LowPassStateLeft[0] = LowPassStateLeft[1] = LowPassStateRight[0] = LowPassStateRight[1] = 0;
  LowPassRampRemaining = 0;
  std::fill_n(IRTargetLeft, MaxIRSize, 0);
  std::fill_n(IRTargetRight, MaxIRSize, 0);
  std::fill_n(IRCurrentLeft, MaxIRSize, 0);
  std::fill_n(IRCurrentRight, MaxIRSize, 0);
  std::fill_n(IRIncrementLeft, MaxIRSize, 0);
  std::fill_n(IRIncrementRight, MaxIRSize, 0);
  std::fill_n(IRAccumulatorLeft, 2 * MaxIRSize, 0);
  std::fill_n(IRAccumulatorRight, 2 * MaxIRSize, 0);
  IRPosition = 0;
  IRRampRemaining = 0;
  IRSize = (Audio && Audio->HRTF) ? std::min(Audio->HRTF->IRSize, MaxIRSize) : MaxIRSize;
  IRMask = MaxIRSize - 1;
  Significant3DChange = false;
}

void TAudioSoundSampleVoice::Update3D() {
  TAudio& A = *Audio;
  const TVector3 D = Vector3Sub(Position3D, A.ListenerPosition);
  double R = std::sqrt(double(D.X) * D.X + double(D.Y) * D.Y + double(D.Z) * D.Z);
  const bool AtListener = std::fabs(Position3D.X - A.ListenerPosition.X) < 1e-12 &&
                          std::fabs(Position3D.Y - A.ListenerPosition.Y) < 1e-12 &&
                          std::fabs(Position3D.Z - A.ListenerPosition.Z) < 1e-12;
  if (!std::isfinite(R)) R = 1e30;  // nowhere: silent

  // Distance gain: 1 up to 120 units, 120 / (2r - 120) up to 1,024 units,
  // then a quadratic fade to silence at 1,250 units.
  const double T = std::clamp(R, 120.0, 1024.0);
  const double Base = 120.0 / (120.0 + 2.0 * (T - 120.0));
  const double U = std::clamp(R - 994.0, 0.0, 256.0) / 256.0;
  const double G = std::clamp(Base * (1.0 - U) * (1.0 - U), 0.0, 1.0);

  // Direction in listener space (world to listener: the transposed rotation).
  TVector3 N{0.0f, 0.0f, 0.0f};
  if (!AtListener) N = Vector3Normalize(Vector3RotateTransposedMatrix4x4(Vector3Normalize(D), A.ListenerMatrix));
  const double Horizontal = AtListener ? 1.0 : std::sqrt(double(N.X) * N.X + double(N.Z) * N.Z);
  // Azimuth: 0 ahead, positive to the right, continuous over the circle.
  double Azimuth;
  if (std::fabs(N.X) <= 1e-12)
    Azimuth = N.Z > 1e-12 ? -Pi : 0.0;
  else
    Azimuth = std::atan2(double(N.X), -double(N.Z));

  // How far the parameters moved since the last ramp sets the ramp length.
  RampFrames = A.RampFrames;
  Significant3DChange = false;
  if (Age > 0) {
    const double G0 = std::max<double>(LastDistanceGain, 0.0001), G1 = std::max(G, 0.0001);
    const double GainChange = std::fabs(std::log10(G1 / G0) / std::log10(0.0001));
    double AngleChange = 0.0;
    const bool Turned = std::fabs(N.X - LastDirection.X) > 1e-6 || std::fabs(N.Y - LastDirection.Y) > 1e-6 ||
                        std::fabs(N.Z - LastDirection.Z) > 1e-6;
    if ((GainChange > 0.0001 || G1 > 0.0001) && Turned)
      AngleChange = std::acos(std::clamp(double(Vector3Dot(LastDirection, N)), 0.0, 1.0)) / Pi;
    const double Change = std::min(1.0, 2.0 * std::max(GainChange, 25.0 * AngleChange));
    if (Change > 0.001) {
      RampFrames = std::max(1, static_cast<int32_t>(std::floor(A.SampleRate * 0.015 * Change + 0.5)));
      LastDistanceGain = static_cast<float>(G);
      LastDirection = N;
      Significant3DChange = true;
    }
  } else {
    LastDistanceGain = static_cast<float>(G);
    LastDirection = N;
  }

  // Pan position: the front half maps the azimuth linearly to [-0.5, 0.5];
  // the rear half mirrors the front, so a source moving round the listener
  // pans continuously and one straight behind is centred (and darkened by
  // the rear low-pass below).
  double H = 0.0;
  if (!AtListener) {
    if (Azimuth >= -Pi / 2 && Azimuth < Pi / 2)
      H = Azimuth / Pi;
    else
      H = Azimuth > 0 ? 1.0 - Azimuth / Pi : -1.0 - Azimuth / Pi;
  }
  H = std::clamp(H, -1.0, 1.0);

  if (A.SpatialMode == 2) {
    Gain3DLeft = Gain3DRight = RoundToInt32(std::clamp(G, -1.0, 1.0) * 32768.0);
  } else {
    const double L = G * Horizontal * std::sin(std::clamp((1.0 - 0.9375 * H) / 2.0, 0.0, 1.0) * Pi / 2);
    const double Rr = G * Horizontal * std::sin(std::clamp((1.0 + 0.9375 * H) / 2.0, 0.0, 1.0) * Pi / 2);
    Gain3DLeft = RoundToInt32(std::clamp(L, -1.0, 1.0) * 32768.0);
    Gain3DRight = RoundToInt32(std::clamp(Rr, -1.0, 1.0) * 32768.0);
  }

  double FactorLeft = 1.0, FactorRight = 1.0;
  if (A.SpatialMode == 1) {
    // The far ear hears the source later and darker.
    DelayLeft = DelayRight = 0;
    if (H < 0) {
      DelayRight = RoundToInt32(-H * A.MaxInterauralDelay * 65536.0);
      FactorRight = 1.0 + H / 8.0;
    } else if (H > 0) {
      DelayLeft = RoundToInt32(H * A.MaxInterauralDelay * 65536.0);
      FactorLeft = 1.0 - H / 8.0;
    }
    if (N.Z > 0) {
      FactorLeft *= 1.0 - N.Z / 4.0;
      FactorRight *= 1.0 - N.Z / 4.0;
    }
  } else if (A.SpatialMode == 2 && A.HRTF) {
    const double Elevation = R <= 0 ? 0.0 : std::asin(std::clamp(double(N.Y), -1.0, 1.0));
    const double Az = R <= 0 ? 0.0 : Azimuth;
    if (Age == 0) {
      A.GetHRTFCoefficients(static_cast<float>(Elevation), static_cast<float>(Az), IRTargetLeft, IRTargetRight,
                            DelayLeft, DelayRight);
      IRRampRemaining = 0;
      std::copy_n(IRTargetLeft, MaxIRSize, IRCurrentLeft);
      std::copy_n(IRTargetRight, MaxIRSize, IRCurrentRight);
      std::fill_n(IRIncrementLeft, MaxIRSize, 0);
      std::fill_n(IRIncrementRight, MaxIRSize, 0);
    } else if (Significant3DChange) {
      IRRampRemaining = RampFrames;
      A.GetHRTFCoefficients(static_cast<float>(Elevation), static_cast<float>(Az), IRTargetLeft, IRTargetRight,
                            DelayLeft, DelayRight);
      for (int32_t t = 0; t < MaxIRSize; ++t) {
        IRIncrementLeft[t] = static_cast<int32_t>((int64_t(IRTargetLeft[t]) - IRCurrentLeft[t]) / IRRampRemaining);
        IRIncrementRight[t] = static_cast<int32_t>((int64_t(IRTargetRight[t]) - IRCurrentRight[t]) / IRRampRemaining);
      }
    }
  }

  if (A.SpatialMode == 1 || A.SpatialMode == 2) {
    // Air absorbs high frequencies with distance.
    if (R > 120.0) {
      const double Air = std::pow(0.99426, (std::min(R, 1250.0) - 120.0) * 0.1);
      FactorLeft *= Air;
      FactorRight *= Air;
    }
    LowPassLeft = RoundToInt32(LowPassCoefficient(FactorLeft, A.HeadShadowReference) * 1073741824.0);
    LowPassRight = RoundToInt32(LowPassCoefficient(FactorRight, A.HeadShadowReference) * 1073741824.0);
  }

  // Doppler: the listener moving toward the source or the source toward the
  // listener raises the pitch.
  double Factor = 1.0;
  if (!AtListener) {
    const TVector3 Unit = Vector3Normalize(D);
    const double ListenerSpeed = std::clamp(Finite(Vector3Dot(A.ListenerVelocity, Unit)), -MaxDopplerSpeed, MaxDopplerSpeed);
    const double SourceSpeed = std::clamp(Finite(Vector3Dot(Velocity3D, Unit)), -MaxDopplerSpeed, MaxDopplerSpeed);
    Factor = std::clamp(SpeedOfSound + ListenerSpeed, 1.0, 2.0 * SpeedOfSound - 1.0) /
             std::clamp(SpeedOfSound + SourceSpeed, 1.0, 2.0 * SpeedOfSound - 1.0);
  }
  Doppler = static_cast<float>(Factor);
  UpdateStep();
}

void TAudioSoundSampleVoice::Update3DRamps() {
  if (Age == 0) {
    CurrentDelayLeft = LastDelayLeft = DelayLeft;
    CurrentDelayRight = LastDelayRight = DelayRight;
    CurrentLowPassLeft = LastLowPassLeft = LowPassLeft;
    CurrentLowPassRight = LastLowPassRight = LowPassRight;
    DelayIncrementLeft = DelayIncrementRight = LowPassIncrementLeft = LowPassIncrementRight = 0;
    DelayRampRemaining = LowPassRampRemaining = 0;
    std::fill(DelayLineLeft.begin(), DelayLineLeft.end(), 0);
    std::fill(DelayLineRight.begin(), DelayLineRight.end(), 0);
    LowPassStateLeft[0] = LowPassStateLeft[1] = LowPassStateRight[0] = LowPassStateRight[1] = 0;
    return;
  }
  if (DelayLeft != LastDelayLeft || DelayRight != LastDelayRight) {
    DelayRampRemaining = RampFrames;
    LastDelayLeft = DelayLeft;
    LastDelayRight = DelayRight;
    DelayIncrementLeft = static_cast<int32_t>((int64_t(DelayLeft) - CurrentDelayLeft) / RampFrames);
    DelayIncrementRight = static_cast<int32_t>((int64_t(DelayRight) - CurrentDelayRight) / RampFrames);
  }
  if (LowPassLeft != LastLowPassLeft || LowPassRight != LastLowPassRight) {
    LowPassRampRemaining = RampFrames;
    LastLowPassLeft = LowPassLeft;
    LastLowPassRight = LowPassRight;
    LowPassIncrementLeft = static_cast<int32_t>((int64_t(LowPassLeft) - CurrentLowPassLeft) / RampFrames);
    LowPassIncrementRight = static_cast<int32_t>((int64_t(LowPassRight) - CurrentLowPassRight) / RampFrames);
  }
}

// ---------------------------------------------------------------------------
// Positioned kernels

namespace {

// Two cascaded one-pole low-pass stages (k: 14-bit pole), then the delay
// line read at a 16.16 delay with linear interpolation.
struct TEar {
  int32_t* State;
  int32_t* Line;
  int32_t Mask;
  int32_t& Write;
  inline int32_t Process(int32_t x, int32_t Coefficient, int32_t Delay) {
    const int32_t k = Coefficient >> 16;
    const int32_t y1 = x + (((State[0] - x) * k) >> 14);
    const int32_t y2 = y1 + (((State[1] - y1) * k) >> 14);
    State[0] = y1;
    State[1] = y2;
    Line[Write] = y2;
    const int32_t j = Write - (Delay >> 16);
    const int32_t a = Line[j & Mask], b = Line[(j - 1) & Mask];
    Write = (Write + 1) & Mask;
    return a + ((((Delay >> 4) & 4095) * (b - a)) >> 12);
  }
};

// One input's weighted copies into 32 slots of a convolution ring:
// Slots[t] += z * (Response[t] >> 15) >> 15. Its own function with a fixed
// count and unaliased pointers, so that the compiler vectorises it; this is
// most of the cost of the head-related mode.
void AccumulateResponse(int32_t* __restrict Slots, const int32_t* __restrict Response, int32_t z) {
  for (int32_t t = 0; t < TAudioSoundSampleVoice::MaxIRSize; ++t) Slots[t] += (z * (Response[t] >> 15)) >> 15;
}

}  // namespace

void TAudioSoundSampleVoice::Mix3DChunk(int32_t* Buffer, int32_t Frames, const int32_t* Source) {
  const int32_t* Data = Source;
  const int32_t Mask = static_cast<int32_t>(DelayLineLeft.size()) - 1;
  TEar Left{LowPassStateLeft, DelayLineLeft.data(), Mask, DelayWriteLeft};
  TEar Right{LowPassStateRight, DelayLineRight.data(), Mask, DelayWriteRight};
  const bool HeadRelated = Audio->SpatialMode == 2;
  const bool IRRamp = IRRampRemaining > 0;
  // The halved ring holds every run of 32 slots from any position.
  assert(IRMask == MaxIRSize - 1);
  int64_t P = Position;
  const int64_t St = StepNow;
  for (int32_t k = 0; k < Frames; ++k) {
    const int32_t* s = Data + 2 * (P >> 32);
    const int32_t f = static_cast<int32_t>((P >> 20) & 4095);
    int32_t xl = s[0] + ((f * (s[2] - s[0])) >> 12);
    int32_t xr = s[1] + ((f * (s[3] - s[1])) >> 12);
    if (!HeadRelated) {
      xl = ((CurrentLeft >> 15) * xl) >> 15;
      xr = ((CurrentRight >> 15) * xr) >> 15;
      Buffer[2 * k] += Left.Process(xl, CurrentLowPassLeft, CurrentDelayLeft);
      Buffer[2 * k + 1] += Right.Process(xr, CurrentLowPassRight, CurrentDelayRight);
    } else {
      const int32_t zl = ((CurrentLeft >> 15) * Left.Process(xl, CurrentLowPassLeft, CurrentDelayLeft)) >> 15;
      const int32_t zr = ((CurrentRight >> 15) * Right.Process(xr, CurrentLowPassRight, CurrentDelayRight)) >> 15;
      // Each output frame sums the last 32 delayed inputs, each weighted by
      // the response tap of its age (taps past IRSize hold 0): add this
      // input's copies into the 32 slots from the next one on, then read the
      // next slot and clear it for the sum it starts 32 frames on. (Clearing
      // a slot right after it is read, rather than just before it is
      // written, keeps the small store away from the wide loads that follow.)
      const int32_t o = IRPosition;
      AccumulateResponse(IRAccumulatorLeft + o + 1, IRCurrentLeft, zl);
      AccumulateResponse(IRAccumulatorRight + o + 1, IRCurrentRight, zr);
      if (IRRamp)
        for (int32_t t = 0; t < MaxIRSize; ++t) {
          IRCurrentLeft[t] += IRIncrementLeft[t];
          IRCurrentRight[t] += IRIncrementRight[t];
        }
      const int32_t Read = (o + 1) & IRMask;
      IRPosition = Read;
      Buffer[2 * k] += IRAccumulatorLeft[Read] + IRAccumulatorLeft[Read + MaxIRSize];
      Buffer[2 * k + 1] += IRAccumulatorRight[Read] + IRAccumulatorRight[Read + MaxIRSize];
      IRAccumulatorLeft[Read] = IRAccumulatorLeft[Read + MaxIRSize] = 0;
      IRAccumulatorRight[Read] = IRAccumulatorRight[Read + MaxIRSize] = 0;
    }
    CurrentLeft += IncrementLeft;
    CurrentRight += IncrementRight;
    CurrentLowPassLeft += LowPassIncrementLeft;
    CurrentLowPassRight += LowPassIncrementRight;
    CurrentDelayLeft += DelayIncrementLeft;
    CurrentDelayRight += DelayIncrementRight;
    P += St;
  }
  Position = P;
}

void TAudioSoundSampleVoice::Advance3DSilent(int32_t Frames) {
  CurrentLowPassLeft += LowPassIncrementLeft * Frames;
  CurrentLowPassRight += LowPassIncrementRight * Frames;
  CurrentDelayLeft += DelayIncrementLeft * Frames;
  CurrentDelayRight += DelayIncrementRight * Frames;
  if (IRRampRemaining > 0)
    for (int32_t t = 0; t < MaxIRSize; ++t) {
      IRCurrentLeft[t] += IRIncrementLeft[t] * Frames;
      IRCurrentRight[t] += IRIncrementRight[t] * Frames;
    }
  LowPassStateLeft[0] = LowPassStateLeft[1] = LowPassStateRight[0] = LowPassStateRight[1] = 0;
  const int32_t Mask = static_cast<int32_t>(DelayLineLeft.size()) - 1;
  const int32_t Clear = std::min(Frames, Mask + 1);
  for (int32_t i = 0; i < Clear; ++i) {
    DelayLineLeft[static_cast<size_t>((DelayWriteLeft + i) & Mask)] = 0;
    DelayLineRight[static_cast<size_t>((DelayWriteRight + i) & Mask)] = 0;
  }
  DelayWriteLeft = (DelayWriteLeft + Frames) & Mask;
  DelayWriteRight = (DelayWriteRight + Frames) & Mask;
  // Nothing pending in the response ring is heard once the voice fell silent.
  std::fill_n(IRAccumulatorLeft, 2 * MaxIRSize, 0);
  std::fill_n(IRAccumulatorRight, 2 * MaxIRSize, 0);
}
