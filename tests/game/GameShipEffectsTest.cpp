// The ships' sound, exhaust and drawing on a race of the built track: the
// audio states crossing to the mixing thread through each ship's ring, the
// engine voices, their loudness, pitch and place, the countdown heard at its
// marks, an engine panning from left to right as its ship passes the
// listener, the exhaust streaks and the render flags. The mixer's passes are
// run by the test, interleaved with the race's frames as in real time (a
// pass of 1,024 frames every 23.2 ms), and what they mix is the output the
// audio device receives.
#include "tests/game/GameRaceTestSupport.h"

#include <array>
#include <cmath>
#include <set>

#include "engine/EngineParticles.h"
#include "engine/EngineRenderer.h"
#include "framework/BrixRingBuffer.h"
#include "game/GameShipMath.h"
#include "physics/EnginePhysics.h"

using namespace RaceTest;

namespace {

class GameShipEffects : public ::testing::Test {
protected:
  void SetUp() override {
    Mixer().SetAutoGainControl(false);
    Race = std::make_unique<GameCore::TGame>(&Services.GameMain);
    std::lock_guard<std::recursive_mutex> Guard(Mixer().CriticalSection);
    Mixer().OnMix = [this] { Race->UpdateAudio(); };
  }
  void TearDown() override {
    {
      std::lock_guard<std::recursive_mutex> Guard(Mixer().CriticalSection);
      Mixer().OnMix = nullptr;
    }
    Race.reset();
  }
  TAudio& Mixer() { return *Services.Mixer; }
  // One pass of the mixer (with the race's audio hook), its stereo frames.
  std::vector<int32_t> Pass() {
    std::lock_guard<std::recursive_mutex> Guard(Mixer().CriticalSection);
    Mixer().Mix();
    Passes++;
    return std::vector<int32_t>(Mixer().DryBuffer.get(), Mixer().DryBuffer.get() + Mixer().BufferValues);
  }
  // Frames at 60 a second with the passes due in between; the output goes
  // to Out (stereo frames).
  void Run(double Seconds, std::vector<int32_t>* Out = nullptr) {
    for (int i = 0; i < int(Seconds * 60.0 + 0.5); i++) {
      Frame(*Race);
      FrameTime += 1.0 / 60.0;
      while (double(Passes) * 1024.0 / 44100.0 < FrameTime) {
        const std::vector<int32_t> P = Pass();
        if (Out) Out->insert(Out->end(), P.begin(), P.end());
      }
    }
  }
  TRaceServices Services;
  std::unique_ptr<GameCore::TGame> Race;
  int64_t Passes = 0;
  double FrameTime = 0.0;
};

// Energy of a stretch of stereo frames, one channel (0 left, 1 right) or both (-1).
double Energy(const std::vector<int32_t>& Frames, size_t First, size_t Count, int Side = -1) {
  double Sum = 0.0;
  for (size_t f = First; f < std::min(First + Count, Frames.size() / 2); f++)
    for (int c = 0; c < 2; c++)
      if (Side < 0 || Side == c) Sum += double(Frames[2 * f + size_t(c)]) * Frames[2 * f + size_t(c)];
  return Sum / double(std::max<size_t>(Count, 1));
}

// Sign changes per second of the left channel's first difference: rises
// with the pitch of what sounds.
double ChangesPerSecond(const std::vector<int32_t>& Frames, size_t First, size_t Count) {
  int32_t Changes = 0;
  double Previous = 0.0;
  for (size_t f = First + 1; f < std::min(First + Count, Frames.size() / 2); f++) {
    const double Slope = double(Frames[2 * f]) - double(Frames[2 * f - 2]);
    if (Slope * Previous < 0.0) Changes++;
    if (Slope != 0.0) Previous = Slope;
  }
  return Changes * 44100.0 / double(Count);
}

TEST_F(GameShipEffects, AtMostTwoStatesWaitInAShipsRing) {
  TGameShip& Ship = *Race->Ships[0];
  for (int i = 0; i < 5; i++) Ship.SendAudioState();
  EXPECT_EQ(184, Ship.AudioStateBuffer->AvailableForRead());
  {
    std::lock_guard<std::recursive_mutex> Guard(Mixer().CriticalSection);
    Ship.UpdateAudio();
  }
  EXPECT_EQ(92, Ship.AudioStateBuffer->AvailableForRead());
  EXPECT_LT(Vector3Distance(Ship.RigidBody->Position, Ship.AudioState.Position), 1e-6f);
}

TEST_F(GameShipEffects, EnginesHumFromTheirWarmUpCountdownAtItsMarksPitchRisesWithSpeed) {
  std::vector<int32_t> Out;
  // The countdown: each sound starts in the first pass after its mark.
  std::array<double, 5> Heard{-1, -1, -1, -1, -1};
  while (FrameTime < 5.5) {
    Run(1.0 / 60.0, &Out);
    for (size_t k = 0; k < 5; k++)
      if (Heard[k] < 0 && Race->CountdownSounds[k]->IsPlaying()) Heard[k] = double(Passes) * 1024.0 / 44100.0;
  }
  for (size_t k = 0; k < 5; k++) {
    EXPECT_GE(Heard[k], 1.0 + double(k)) << k;
    EXPECT_LT(Heard[k], 1.0 + double(k) + 2.0 / 60.0 + 1024.0 / 44100.0) << k;
  }
  // The player drives from "go" on.
  for (int i = 0; i < 6 * 60; i++) {
    SteerByKeys(Services.Keys, *Race->PlayerShip);
    Run(1.0 / 60.0, &Out);
  }
  const size_t Second = 44100;
  // Silence until the engines have taken 31 states (about 0.7 s), then
  // their hum.
  EXPECT_EQ(0.0, Energy(Out, 0, Second / 2));
  EXPECT_GT(Energy(Out, Second, Second / 4), 0.0);
  // Each engine has a voice of its own; the player's is half as loud.
  std::set<int32_t> Voices;
  for (const TGameShip* Ship : Race->Ships) {
    ASSERT_GE(Ship->EngineVoice, 0);
    Voices.insert(Ship->EngineVoice);
    const TAudioSoundSampleVoice& Voice = *Ship->EngineSound->Voices[size_t(Ship->EngineVoice)];
    EXPECT_EQ(Ship == Race->PlayerShip ? 2048 : 4096, Voice.Volume);
    EXPECT_TRUE(Voice.Positioned);
  }
  EXPECT_EQ(Race->Ships.size(), Voices.size());
  // On the grid every engine idles at the lowest rate; after "go" the rates
  // follow the speeds (speed / 400), and the hum's pitch rises.
  const TGameShip& Player = *Race->PlayerShip;
  const TAudioSoundSampleVoice& Voice = *Player.EngineSound->Voices[size_t(Player.EngineVoice)];
  EXPECT_NEAR(std::clamp(Player.AudioState.Speed / 400.0f, 0.1f, 1.0f), Voice.Rate, 1e-6f);
  EXPECT_GT(Voice.Rate, 0.25f);
  const double Idle = ChangesPerSecond(Out, size_t(4.2 * Second), Second / 2);
  const double Racing = ChangesPerSecond(Out, size_t(10.8 * Second), Second / 2);
  EXPECT_GT(Racing, 1.5 * Idle) << Idle << " -> " << Racing;
}

// The listener is the player's ship; another ship passes 10 units ahead of
// it from left to right at 40 units a second while every other ship is far
// away: its engine moves from the left channel to the right one.
TEST_F(GameShipEffects, AShipPassingTheListenerPansFromLeftToRight) {
  Run(1.0);  // the engines warm up
  TGameShip& Listener = *Race->PlayerShip;
  TGameShip& Passer = *Race->Ships[0];
  auto Place = [](TGameShip& Ship, const TVector3& P, const TVector3& V) {
    Ship.RigidBody->SetTransform(Matrix4x4LookAtInverse(P, Vector3Add(P, TVector3{0, 0, -1}), TVector3{0, 1, 0}));
    Ship.RigidBody->LinearVelocity = V;
    Ship.SendAudioState();
  };
  std::vector<double> Left, Right;
  for (int Step = 0; Step <= 120; Step++) {
    const float x = -40.0f + float(Step) * 40.0f / 60.0f;
    for (size_t i = 0; i < Race->Ships.size(); i++) {
      TGameShip& Ship = *Race->Ships[i];
      if (&Ship == &Listener) Place(Ship, TVector3{0, 0, 0}, TVector3{0, 0, 0});
      else if (&Ship == &Passer) Place(Ship, TVector3{x, 0, -10}, TVector3{40, 0, 0});
      else Place(Ship, TVector3{1e5f + float(i), 0, 1e5f}, TVector3{0, 0, 0});
    }
    const std::vector<int32_t> P = Pass();
    Left.push_back(Energy(P, 0, 1024, 0));
    Right.push_back(Energy(P, 0, 1024, 1));
  }
  // Summed over half-second stretches (the engine pulses): well to the left,
  // then well to the right; the listener's own engine sounds in the middle
  // and is half as loud.
  auto Sum = [](const std::vector<double>& Values, size_t First, size_t Last) {
    double Total = 0.0;
    for (size_t i = First; i <= Last; i++) Total += Values[i];
    return Total;
  };
  EXPECT_GT(Sum(Left, 5, 30), 1.5 * Sum(Right, 5, 30));
  EXPECT_GT(Sum(Right, 90, 115), 1.5 * Sum(Left, 90, 115));
  EXPECT_GT(Sum(Left, 35, 50), Sum(Right, 35, 50));
  EXPECT_GT(Sum(Right, 70, 85), Sum(Left, 70, 85));
}

TEST_F(GameShipEffects, ExhaustStreaksLengthenWithSpeed) {
  TGameShip& Ship = *Race->Ships[2];
  // Standing still: the shortest exhaust, two rows of two particles.
  Ship.RigidBody->LinearVelocity = TVector3{0, 0, 0};
  Ship.ExhaustLength = 0.0f;
  Ship.UpdateExhaust(1.0 / 60.0);
  EXPECT_EQ(4, Ship.ExhaustParticles->LiveCount);
  // Both streaks start 2.875 behind the ship, 0.3 to each side, 0.125 below.
  const TMatrix4x4& M = Ship.Instance->InterpolatedTransform;
  const TVector3 X = MatrixColumn(M, 0), Y = MatrixColumn(M, 1), Z = MatrixColumn(M, 2), T = MatrixColumn(M, 3);
  const TVector3 Start = Vector3Sub(Vector3Add(T, Vector3Scale(Z, 2.875f)), Vector3Scale(Y, 0.125f));
  int Near = 0;
  for (const TEngineParticle* P = Ship.ExhaustParticles->Live.First; P; P = P->Next) {
    if (Vector3Distance(P->Position, Vector3Add(Start, Vector3Scale(X, 0.3f))) < 1e-4f ||
        Vector3Distance(P->Position, Vector3Sub(Start, Vector3Scale(X, 0.3f))) < 1e-4f)
      Near++;
    EXPECT_FLOAT_EQ(0.125f, P->InterpolatedColor.X);
    EXPECT_FLOAT_EQ(1.0f, P->InterpolatedColor.Z);
  }
  EXPECT_EQ(4, Near);  // at rest the streak has no length: both rows start there
  // At full speed ahead the streak grows to one unit, 33 rows a side, tapering.
  Ship.RigidBody->LinearVelocity = Vector3Scale(Z, -400.0f);
  for (int i = 0; i < 120; i++) Ship.UpdateExhaust(1.0 / 60.0);
  EXPECT_NEAR(1.0f, Ship.ExhaustLength, 1e-3f);
  EXPECT_EQ(66, Ship.ExhaustParticles->LiveCount);
  float Largest = 0.0f, Smallest = 1.0f;
  for (const TEngineParticle* P = Ship.ExhaustParticles->Live.First; P; P = P->Next) {
    Largest = std::max(Largest, P->InterpolatedSize);
    Smallest = std::min(Smallest, P->InterpolatedSize);
  }
  EXPECT_FLOAT_EQ(0.3275f, Largest);
  EXPECT_FLOAT_EQ(0.16375f, Smallest);
  // It shrinks slowly when the ship stops.
  Ship.RigidBody->LinearVelocity = TVector3{0, 0, 0};
  Ship.UpdateExhaust(1.0 / 60.0);
  EXPECT_NEAR(std::exp(-2.0 / 60.0), Ship.ExhaustLength, 1e-3f);
}

TEST_F(GameShipEffects, ThePlayersShipInTheCockpitCastsOnlyItsShadow) {
  TEngineRenderer& Renderer = *Race->Engine->Renderer;
  struct TCase {
    bool Player;
    int32_t CameraMode;
    int32_t Flags;
  };
  const TCase Cases[] = {{true, gcmCockpit, 2}, {true, gcmChase, 3}, {false, gcmCockpit, 3}, {false, gcmChase, 3}};
  for (const TCase& Case : Cases) {
    TGameShip& Ship = Case.Player ? *Race->PlayerShip : *Race->Ships[0];
    Ship.CameraMode = Case.CameraMode;
    Renderer.ResetFrame();
    Ship.Render();
    EXPECT_EQ(Case.Flags, Ship.Instance->RenderFlags) << Case.Player << " " << Case.CameraMode;
    ASSERT_EQ(1u, Renderer.ModelInstances.size());
    EXPECT_EQ(Ship.Instance.get(), Renderer.ModelInstances[0]);
    ASSERT_EQ(1u, Renderer.ParticleSystems.size());
    EXPECT_EQ(Ship.ExhaustParticles.get(), Renderer.ParticleSystems[0]);
  }
}

}  // namespace
