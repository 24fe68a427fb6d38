// Positional audio: distance gain, pan law, interaural delay, head shadow,
// Doppler, ramp lengths, left and right at every heading of the listener in
// both spatial modes, and the head-related data set.
#include <numeric>

#include "tests/audio/AudioTestSupport.h"

namespace {

using namespace AudioTest;

// The listener's body transform for a heading (yaw about +Y) at a position.
TMatrix4x4 Heading(double Yaw, TVector3 Position = {0, 0, 0}) {
  const float c = static_cast<float>(std::cos(Yaw)), s = static_cast<float>(std::sin(Yaw));
  return TMatrix4x4{{c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, Position.X, Position.Y, Position.Z, 1}};
}

struct TPositionedVoice {
  TTestMixer M;
  TAudioSoundSample* Sample;
  int32_t Index;
  TAudioSoundSampleVoice* Voice;
  explicit TPositionedVoice(int32_t Mode, std::vector<int16_t> Wave = Sine(441, 30, 16000)) {
    Sample = M.Load(Wave16(Wave), 1, 2);
    M.Audio.SpatialMode = Mode;
    Index = Sample->Play(1.0f, 0.0f, 1.0f);
    Voice = Sample->Voices[static_cast<size_t>(Index)].get();
  }
  // Places the source (relative to the listener's position) and runs passes.
  std::vector<int32_t> Place(TVector3 Offset, int32_t Passes = 1, TVector3 Velocity = {0, 0, 0}) {
    const TVector3 At = Vector3Add(M.Audio.ListenerPosition, Offset);
    Sample->SetPosition(Index, true, At, Velocity);
    return M.Passes(Passes);
  }
};

TEST(AudioPositional, DistanceGain) {
  const double Far = 120.0 / 1928.0 * (1 - 30.0 / 256) * (1 - 30.0 / 256);
  const std::pair<float, double> Cases[] = {{0.5f, 1.0}, {120, 1.0}, {500, 120.0 / 880.0}, {1024, Far}, {1250, 0.0}, {5000, 0.0}};
  for (const auto& [Distance, Gain] : Cases) {
    SCOPED_TRACE(Distance);
    TPositionedVoice P(2);
    P.Place({0, 0, -Distance});
    EXPECT_EQ(std::lround(Gain * 32768), P.Voice->Gain3DLeft);
    EXPECT_EQ(P.Voice->Gain3DLeft, P.Voice->Gain3DRight);
  }
  EXPECT_NEAR(0.0485, Far, 0.0001);
}

TEST(AudioPositional, PanLawDelayAndHeadShadow) {
  TPositionedVoice P(1);
  // At the listener: centred, equal-power gains, no delay.
  P.Place({0, 0, 0});
  EXPECT_EQ(23170, P.Voice->Gain3DLeft);
  EXPECT_EQ(23170, P.Voice->Gain3DRight);
  EXPECT_EQ(0, P.Voice->DelayLeft);
  EXPECT_EQ(0, P.Voice->DelayRight);

  // Ahead and to the right at 45 degrees: h = 0.25, the left ear is later
  // and darker.
  P.Place({70.71f, 0, -70.71f});
  EXPECT_EQ(std::lround(std::sin(0.3828125 * M_PI / 2) * 32768), P.Voice->Gain3DLeft);
  EXPECT_EQ(std::lround(std::sin(0.6171875 * M_PI / 2) * 32768), P.Voice->Gain3DRight);
  EXPECT_EQ(std::lround(0.25 * P.M.Audio.MaxInterauralDelay * 65536), P.Voice->DelayLeft);
  EXPECT_EQ(0, P.Voice->DelayRight);
  EXPECT_NEAR(22.48, P.M.Audio.MaxInterauralDelay, 0.01);
  EXPECT_EQ(32, P.M.Audio.DelayLineSize);
  // The kernel's two one-pole stages of the stored coefficient have gain
  // 0.96875 at 3,300 Hz.
  const double k = P.Voice->LowPassLeft / 1073741824.0, w = 2 * M_PI * 3300 / 44100;
  EXPECT_NEAR(0.96875, (1 - k) * (1 - k) / (1 - 2 * k * std::cos(w) + k * k), 1e-4);
  EXPECT_EQ(0, P.Voice->LowPassRight);

  // Straight above: no horizontal share, silent in panning mode.
  P.Place({0, 50, 0});
  EXPECT_EQ(0, P.Voice->Gain3DLeft);
  EXPECT_EQ(0, P.Voice->Gain3DRight);
}

TEST(AudioPositional, PanningIsContinuousRoundTheListener) {
  TPositionedVoice P(1);
  int32_t PreviousLeft = -1, PreviousRight = -1;
  for (int Degrees = 0; Degrees <= 360; ++Degrees) {
    SCOPED_TRACE(Degrees);
    const double a = Degrees * M_PI / 180;
    P.Place({static_cast<float>(60 * std::sin(a)), 0, static_cast<float>(-60 * std::cos(a))});
    const int32_t L = P.Voice->Gain3DLeft, R = P.Voice->Gain3DRight;
    if (Degrees > 0 && Degrees < 180) {
      EXPECT_GT(R, L);
    }
    if (Degrees > 180 && Degrees < 360) {
      EXPECT_GT(L, R);
    }
    if (PreviousLeft >= 0) {
      EXPECT_LT(std::abs(L - PreviousLeft), 400);
      EXPECT_LT(std::abs(R - PreviousRight), 400);
    }
    PreviousLeft = L;
    PreviousRight = R;
  }
}

TEST(AudioPositional, ASourceOnTheShipsRightIsHeardOnTheRightAtEveryHeading) {
  for (int32_t Mode : {1, 2}) {
    for (int Step = 0; Step < 16; ++Step) {
      const double Yaw = Step * M_PI / 8;
      SCOPED_TRACE(testing::Message() << "mode " << Mode << ", heading " << Step * 22.5);
      for (int Side : {1, -1}) {
        TPositionedVoice P(Mode);
        P.M.Audio.ListenerPosition = {50, 2, -30};
        P.M.Audio.ListenerMatrix = Heading(Yaw, P.M.Audio.ListenerPosition);
        // The body's X axis (its right) in world space is the first column.
        const TMatrix4x4& B = P.M.Audio.ListenerMatrix;
        const std::vector<int32_t> Out = P.Place({Side * 100 * B[0], 0, Side * 100 * B[2]}, 3);
        const std::vector<int32_t> Last(Out.end() - 2048, Out.end());
        const double Left = Energy(Channel(Last, 0)), Right = Energy(Channel(Last, 1));
        if (Side > 0)
          EXPECT_GT(Right, 3 * Left) << "source on the right";
        else
          EXPECT_GT(Left, 3 * Right) << "source on the left";
      }
    }
  }
}

TEST(AudioPositional, DopplerFactor) {
  struct TCase {
    const char* Name;
    TVector3 Source, Listener;
    double Want;
  };
  const TCase Cases[] = {
      {"at rest", {0, 0, 0}, {0, 0, 0}, 1.0},
      {"source approaching", {0, 0, 34.33f}, {0, 0, 0}, 343.3 / 308.97},
      {"listener approaching", {0, 0, 0}, {0, 0, -34.33f}, 377.63 / 343.3},
      {"source receding", {0, 0, -34.33f}, {0, 0, 0}, 343.3 / 377.63},
      {"crossing, no radial speed", {50, 0, 0}, {0, 0, 0}, 1.0},
      // Faster than sound: each speed counts up to a third of the speed of
      // sound, so the factor stays within an octave either way.
      {"source approaching at 1,000", {0, 0, 1000}, {0, 0, 0}, 1.5},
      {"both approaching fast", {0, 0, 800}, {0, 0, -800}, 2.0},
      {"source receding at 1,000", {0, 0, -1000}, {0, 0, 0}, 0.75},
      {"both receding fast", {0, 0, -800}, {0, 0, 800}, 0.5},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPositionedVoice P(1);
    P.M.Audio.ListenerVelocity = C.Listener;
    P.Place({0, 0, -300}, 1, C.Source);
    EXPECT_NEAR(C.Want, P.Voice->Doppler, 1e-4);
    const int64_t Step = std::llround(C.Want * 4294967296.0);
    EXPECT_NEAR(double(Step), double(P.Voice->Step), 4294967296.0 * 1e-4);
  }
}

TEST(AudioPositional, RampLengthFollowsTheSizeOfTheChange) {
  TPositionedVoice P(1);
  P.Place({0, 0, -100});
  P.Place({0, 0, -100});
  EXPECT_EQ(441, P.Voice->RampFrames) << "no change: the ordinary 10 ms";
  P.Place({100, 0, 0});
  EXPECT_EQ(662, P.Voice->RampFrames) << "a quarter turn: the longest ramp, 15 ms";
  P.Place({100, 0, -1.0f});
  EXPECT_LT(P.Voice->RampFrames, 441) << "a small turn: a short ramp";
  EXPECT_GE(P.Voice->RampFrames, 1);
}

// The head-related kernel, for a source standing still within 120 units
// (full distance gain, no air absorption, no head shadow in this mode), is
// the pair of responses the lookup gives applied as a 32-tap filter to the
// sample delayed by their onsets: a brute-force convolution of the sample.
TEST(AudioPositional, HeadRelatedKernelFiltersTheDelayedSampleByTheResponses) {
  std::vector<int16_t> Noise(5000);
  uint32_t Seed = 12345;
  for (int16_t& v : Noise) {
    Seed = Seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int32_t>(Seed >> 16) % 12001 - 6000);
  }
  struct TCase {
    const char* Name;
    TVector3 Offset;
    float Azimuth;
  };
  const TCase Cases[] = {{"ahead", {0, 0, -50}, 0.0f},
                         {"right", {50, 0, 0}, static_cast<float>(M_PI / 2)},
                         {"left", {-50, 0, 0}, static_cast<float>(-M_PI / 2)}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPositionedVoice P(2, Noise);
    const std::vector<int32_t> Out = P.Place(C.Offset, 2);
    int32_t Response[2][32], Delay[2];
    P.M.Audio.GetHRTFCoefficients(0.0f, C.Azimuth, Response[0], Response[1], Delay[0], Delay[1]);
    for (int Ear = 0; Ear < 2; ++Ear) {
      // The onset in 16.16 frames: the sample read between the frames that
      // many and one more ago, with a 12-bit fraction.
      const int32_t Whole = Delay[Ear] >> 16, Fraction = (Delay[Ear] >> 4) & 4095;
      auto Sample = [&](int32_t m) { return m >= 0 ? int32_t(Noise[static_cast<size_t>(m)]) : 0; };
      for (int32_t n = 0; n < 2048; ++n) {
        int32_t Want = 0;
        for (int32_t t = 0; t < 32; ++t) {
          const int32_t a = Sample(n - t - Whole), b = Sample(n - t - Whole - 1);
          Want += ((a + ((Fraction * (b - a)) >> 12)) * (Response[Ear][t] >> 15)) >> 15;
        }
        ASSERT_LT(std::abs(Want), 32767) << "the reference stays inside the clamp";
        ASSERT_EQ(Want, Out[static_cast<size_t>(2 * n + Ear)]) << "ear " << Ear << ", frame " << n;
      }
    }
  }
}

TEST(AudioPositional, HeadRelatedDataSet) {
  const TAudioHRTFData& H = AudioHRTFData;
  EXPECT_EQ(44100, H.SampleRate);
  EXPECT_EQ(32, H.IRSize);
  EXPECT_EQ(19, H.ElevationCount);
  EXPECT_EQ(828, std::accumulate(H.AzimuthCounts, H.AzimuthCounts + 19, 0));
  for (int Row = 1; Row < 19; ++Row) EXPECT_EQ(H.ElevationOffsets[Row - 1] + H.AzimuthCounts[Row - 1], H.ElevationOffsets[Row]);
  for (int r = 0; r < 828; ++r) {
    ASSERT_GE(H.Delays[r], 0);
    ASSERT_LE(H.Delays[r], 30);
  }
  // The horizontal row: ahead 12 frames, growing as the source moves right.
  const int32_t* Row9 = H.Delays + H.ElevationOffsets[9];
  EXPECT_EQ((std::vector<int32_t>{12, 13, 14, 15, 16, 17}), std::vector<int32_t>(Row9, Row9 + 6));
  // Left ear: a source on the left (column 54 of 72) is early and bright, one
  // on the right (column 18) late and dark.
  EXPECT_LT(Row9[54], 3);
  EXPECT_GT(Row9[18], 27);
  auto HighFrequencyEnergy = [&](int32_t Response) {
    double E = 0;
    for (int t = 1; t < 32; ++t) {
      const double d = H.Coefficients[Response * 32 + t] - H.Coefficients[Response * 32 + t - 1];
      E += d * d;
    }
    return E;
  };
  EXPECT_GT(HighFrequencyEnergy(306 + 54), 4 * HighFrequencyEnergy(306 + 18));
}

TEST(AudioPositional, HeadRelatedLookupBlendsAndMirrors) {
  TTestMixer M;
  EXPECT_EQ(-1, M.Audio.HRTFAvailable);
  EXPECT_EQ(2, M.Audio.SpatialMode);
  int32_t L[32], R[32], DL, DR;
  // Straight ahead on the horizon: row 9, column 0 for both ears, unblended.
  M.Audio.GetHRTFCoefficients(0.0f, 0.0f, L, R, DL, DR);
  for (int t = 0; t < 32; ++t) {
    EXPECT_EQ(AudioHRTFData.Coefficients[306 * 32 + t] * 32768, L[t]);
    EXPECT_EQ(L[t], R[t]);
  }
  EXPECT_EQ(12 << 16, DL);
  EXPECT_EQ(12 << 16, DR);
  // Mirror symmetry: a source at +a gives the left ear what -a gives the right.
  for (float a : {0.3f, 1.2f, 2.9f, -2.0f}) {
    for (float e : {-0.7f, 0.0f, 0.45f}) {
      int32_t L2[32], R2[32], DL2, DR2;
      M.Audio.GetHRTFCoefficients(e, a, L, R, DL, DR);
      M.Audio.GetHRTFCoefficients(e, -a, L2, R2, DL2, DR2);
      // Equal up to the single-precision blend (8,192 is a quarter Q15 step).
      EXPECT_NEAR(DL, DR2, 64);
      for (int t = 0; t < 32; ++t) EXPECT_NEAR(L[t], R2[t], 8192) << a << " " << e << " tap " << t;
    }
  }
  // Half-way between two columns blends them equally.
  M.Audio.GetHRTFCoefficients(0.0f, static_cast<float>(2 * M_PI / 72 / 2), L, R, DL, DR);
  EXPECT_NEAR((12 + 13) / 2.0 * 65536, DL, 64);
  // Other rates pan instead.
  TTestMixer Other(48000);
  EXPECT_EQ(0, Other.Audio.HRTFAvailable);
  EXPECT_EQ(1, Other.Audio.SpatialMode);
}

}  // namespace
