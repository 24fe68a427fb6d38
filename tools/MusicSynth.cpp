/*
 * Turns a TSong score into one interleaved stereo float buffer that loops without a seam. The
 * score helpers parse note names, bar-checked melodies, step patterns and chords into the notes of
 * a TTrack. RenderSong sizes the loop with SongFrames and builds the side-chain curve with
 * DuckCurve. PlaceTrack then renders each distinct sound once through PlayNote and adds it into
 * the mix, delay and reverb buses, wrapping modulo the loop length so that tails past the end land
 * at the start. The delay, reverb and master high-pass run around the loop in that order, and
 * alternating loudness and limiter passes finish the output.
 */
#include "tools/MusicSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

#include "tools/SoundDSP.h"

// ---------------------------------------------------------------------------
// Score helpers
// ---------------------------------------------------------------------------

namespace {

// Score mistakes are errors in the tool's own data, so it prints the message and aborts instead of
// throwing; no caller continues after it.
[[noreturn]] void ScoreError(const std::string& What) {
  std::fprintf(stderr, "musiccontent: score error: %s\n", What.c_str());
  std::abort();
}

}  // namespace

// Parses a name such as "C#5" into a semitone number: letter offset from C, plus or minus one for
// '#' or 'b', plus 12 x (octave + 1). "A4" gives 9 + 60 = 69, "D2" gives 2 + 36 = 38 and "Cb4"
// gives -1 + 60 = 59.
int NoteNumber(const std::string& Name) {
  // Indexed by letter - 'A', so the table runs A to G while the values count up from C.
  static const int Semitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (Name.size() < 2 || Name[0] < 'A' || Name[0] > 'G') ScoreError("bad note name '" + Name + "'");
  int Note = Semitones[Name[0] - 'A'];
  size_t i = 1;
  // Reading Name[1] is in range because the check above requires at least two characters.
  if (Name[i] == '#') Note += 1, ++i;
  else if (Name[i] == 'b') Note -= 1, ++i;
  // Exactly one character must remain, and it must be an octave digit from 0 to 8; "C10" or "C#"
  // is rejected here.
  if (i + 1 != Name.size() || Name[i] < '0' || Name[i] > '8') ScoreError("bad note name '" + Name + "'");
  return Note + 12 * (Name[i] - '0' + 1);
}

// Tokens are "NAME:LENGTH" with the length in sixteenths, and the name "." is a rest that only
// advances time. Each "|" checks that the bar sums to 16. "F#5:8 E5:4 D5:4 |" places notes at
// Beat, Beat + 2 and Beat + 3 lasting 2, 1 and 1 beats. Returns the beat after the last token.
double AddMelody(TTrack& Track, double Beat, const std::string& Text, float Velocity) {
  std::istringstream Tokens(Text);
  std::string Token;
  int InBar = 0;
  while (Tokens >> Token) {
    if (Token == "|") {
      if (InBar != 16) ScoreError("a bar of " + std::to_string(InBar) + " sixteenths in '" + Text + "'");
      InBar = 0;
      continue;
    }
    const size_t Colon = Token.find(':');
    if (Colon == std::string::npos) ScoreError("no length in '" + Token + "'");
    // atoi reads the digits after the colon; a length with no digits gives 0 and is rejected just
    // below.
    const int Sixteenths = std::atoi(Token.c_str() + Colon + 1);
    if (Sixteenths <= 0) ScoreError("bad length in '" + Token + "'");
    const std::string Name = Token.substr(0, Colon);
    if (Name != ".") Track.Notes.push_back({Beat, Sixteenths / 4.0, double(NoteNumber(Name)), Velocity});
    Beat += Sixteenths / 4.0;
    InBar += Sixteenths;
  }
  // The last bar need not end with "|", but it must be either complete or empty.
  if (InBar != 0 && InBar != 16) ScoreError("a bar of " + std::to_string(InBar) + " sixteenths in '" + Text + "'");
  return Beat;
}

// Each character other than a space is one sixteenth step: 'X' gives velocity 1.0, 'x' 0.7, 'o'
// 0.4 and '.' a rest. Every hit lasts a quarter beat, so "X... X..." places hits at Beat and Beat
// + 1.
void AddPattern(TTrack& Track, double Beat, const std::string& Pattern, double Pitch) {
  for (char c : Pattern) {
    if (c == ' ') continue;
    float Velocity = 0;
    if (c == 'X') Velocity = 1.0f;
    else if (c == 'x') Velocity = 0.7f;
    else if (c == 'o') Velocity = 0.4f;
    else if (c != '.') ScoreError(std::string("bad pattern step '") + c + "'");
    if (Velocity > 0) Track.Notes.push_back({Beat, 0.25, Pitch, Velocity});
    Beat += 0.25;
  }
}

// Every name becomes a note with the same start, length and velocity.
void AddChord(TTrack& Track, double Beat, double Length, const std::string& Notes, float Velocity) {
  std::istringstream Names(Notes);
  std::string Name;
  while (Names >> Name) Track.Notes.push_back({Beat, Length, double(NoteNumber(Name)), Velocity});
}

// A sixteenth is a quarter of a beat, so it spans Rate x 15 / Tempo frames. At 44,100 Hz, 90 BPM
// gives 7,350 and 140 BPM gives 4,725, whereas 120 BPM gives 5,512.5 and aborts. Whole steps keep
// every pattern step and the loop end on exact frames; 7,350 x 16 x 24 bars gives 2,822,400 frames
// (64 s).
size_t SongFrames(const TSong& Song, int Rate) {
  const double FramesPerSixteenth = double(Rate) * 15.0 / Song.Tempo;
  if (std::fabs(FramesPerSixteenth - std::round(FramesPerSixteenth)) > 1e-9)
    ScoreError("a tempo of " + std::to_string(Song.Tempo) + " gives no whole number of frames per sixteenth");
  return size_t(std::round(FramesPerSixteenth)) * 16 * size_t(Song.Bars);
}

// ---------------------------------------------------------------------------
// Instruments
// ---------------------------------------------------------------------------

namespace {

// Sine of a phase in cycles from a 4,096-entry table with linear
// interpolation (error below 3e-7, far under the 16-bit floor).
class TSine {
public:
  // Size + 1 entries let Table[i + 1] stay in range at i = Size - 1, and the last entry repeats
  // the start of the cycle.
  TSine() {
    for (int i = 0; i <= Size; ++i) Table[i] = float(std::sin(TwoPi * i / Size));
  }
  float operator()(double Cycles) const {
    // floor keeps only the fractional cycle, so negative or large phases wrap into [0, 1); the min
    // below guards against x rounding up to Size.
    const double x = (Cycles - std::floor(Cycles)) * Size;
    const int i = std::min(int(x), Size - 1);
    const float f = float(x - i);
    return Table[i] + f * (Table[i + 1] - Table[i]);
  }

private:
  static constexpr int Size = 4096;
  float Table[Size + 1];
};

// One shared table, built once before main runs and used by every instrument.
const TSine Sine;

// Attack, decay to a sustain level while held, exponential release after.
// Decay and Release are time constants in seconds.
struct TEnvelope {
  // Attack is a linear ramp in seconds. A Decay of 0 means there is no decay stage, and the
  // generator then ignores Sustain and holds at 1.
  double Attack = 0.002, Decay = 0, Sustain = 1, Release = 0.05;

  // Five time constants: the release has fallen by 43 dB, and the end fade
  // of each instrument takes it the rest of the way.
  double Length(double Gate) const { return Gate + 5.0 * Release; }
};

// Steps an envelope frame by frame with one multiply-add per frame (the
// exponential segments are first-order recursions).
class TEnvelopeGenerator {
public:
  // The attack rises by AttackStep per frame over at least one frame: 0.002 s at 44,100 Hz gives
  // 88.2 frames, or 0.0113 per frame. Each exponential factor is e^(-1 / (constant x Rate)).
  // GateFrames truncates the held time.
  TEnvelopeGenerator(const TEnvelope& Shape, double Rate, double Gate)
      : AttackStep(1.0 / std::max(1.0, Shape.Attack * Rate)),
        DecayFactor(Shape.Decay > 0 ? std::exp(-1.0 / (Shape.Decay * Rate)) : 1.0),
        ReleaseFactor(std::exp(-1.0 / (Shape.Release * Rate))),
        Sustain(Shape.Decay > 0 ? Shape.Sustain : 1.0),
        GateFrames(size_t(Gate * Rate)) {}

  // Returns the level before stepping, so the first frame is always 0. If the gate ends during the
  // attack, the release starts from the partial level that was reached.
  double Next() {
    const double Out = Value;
    if (Frame < GateFrames) {
      if (Attacking) {
        Value += AttackStep;
        if (Value >= 1.0) Value = 1.0, Attacking = false;
      } else {
        // Moves a fixed fraction of the remaining distance toward Sustain on each frame; with
        // DecayFactor 1 the level does not change.
        Value = Sustain + (Value - Sustain) * DecayFactor;
      }
    } else {
      Value *= ReleaseFactor;
    }
    ++Frame;
    return Out;
  }

private:
  double AttackStep, DecayFactor, ReleaseFactor, Sustain;
  size_t GateFrames, Frame = 0;
  double Value = 0;
  bool Attacking = true;
};

// A fade over the last Fade seconds of a sound of Length seconds, so that
// the cut where a tail is dropped is silent.
inline double EndFade(double t, double Length, double Fade) { return std::clamp((Length - t) / Fade, 0.0, 1.0); }

// A rendered note: Count frames of Left, and of Right when it is stereo.
struct TVoice {
  std::vector<float> Left, Right;
  size_t Count = 0;
  bool Stereo = false;

  // The buffers only grow, so after Prepare the sound's length is Count, not the size of the
  // vectors. Right is sized only for stereo sounds.
  void Prepare(size_t Frames, bool IsStereo) {
    Count = Frames;
    Stereo = IsStereo;
    if (Left.size() < Frames) Left.resize(Frames);
    if (IsStereo && Right.size() < Frames) Right.resize(Frames);
  }
};

// The arguments of one rendering. Gate is the note's length in beats times seconds per beat, and
// Out is the voice the instrument fills.
struct TPlay {
  const TTrack& Track;
  const TNote& Note;
  double Rate;
  double Gate;  // held time in seconds
  TRandom& Random;
  TVoice& Out;
};

// All noise comes from the note's own generator, so a sound depends on the seed that PlaceTrack
// gives it.
float Noise(TRandom& Random) { return Random.Signed(); }

// A sine that sweeps down from 114 Hz to 44 Hz (soft) or from 176 Hz to 46 Hz, plus a 1.5 ms burst
// of high-passed noise, saturated by tanh.
void Kick(const TPlay& p, bool Soft) {
  const double Length = Soft ? 0.7 : 0.5;
  const size_t n = size_t(Length * p.Rate);
  TVoice& v = p.Out;
  v.Prepare(n, false);
  TBiquad ClickFilter = TBiquad::HighPass(p.Rate, 1500, 0.7071);
  const double Drive = Soft ? 1.2 : 1.6;
  double Phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    const double Frequency = Soft ? 44.0 + 70.0 * std::exp(-t / 0.045) : 46.0 + 130.0 * std::exp(-t / 0.032);
    // The phase accumulates the changing frequency, so the sweep stays continuous instead of
    // jumping as it would with frequency x t.
    Phase += Frequency / p.Rate;
    const double Amplitude = std::min(1.0, t / 0.0005) * std::exp(-t / (Soft ? 0.25 : 0.18)) * EndFade(t, Length, 0.08);
    const double Click = (Soft ? 0.1 : 0.35) * ClickFilter.Process(Noise(p.Random)) * std::exp(-t / 0.0015);
    // Dividing by tanh(Drive) maps a full-scale input back to 1 after saturation.
    v.Left[i] = float(std::tanh(Drive * (Sine(Phase) * Amplitude + Click)) / std::tanh(Drive));
  }
}

// Three noise bursts 11 ms apart, each fading with a 6 ms constant, followed from 30 ms by a 120
// ms tail at 0.7. Taking the maximum means overlapping bursts do not add up.
void Clap(const TPlay& p) {
  const double Length = 0.4;
  const size_t n = size_t(Length * p.Rate);
  TVoice& v = p.Out;
  v.Prepare(n, false);
  TBiquad Body = TBiquad::BandPass(p.Rate, 1200, 0.9);
  TBiquad Air = TBiquad::HighPass(p.Rate, 600, 0.7071);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    double Envelope = 0;
    for (double Burst : {0.0, 0.011, 0.022})
      if (t >= Burst) Envelope = std::max(Envelope, std::exp(-(t - Burst) / 0.006));
    if (t >= 0.03) Envelope = std::max(Envelope, 0.7 * std::exp(-(t - 0.03) / 0.12));
    v.Left[i] = float(2.2 * Air.Process(Body.Process(Noise(p.Random))) * Envelope * EndFade(t, Length, 0.05));
  }
}

// Two sine tones at 185 and 330 Hz fading over 60 ms, plus noise kept between 1.2 and 9 kHz fading
// over 110 ms, with a 0.7 ms fade-in.
void Snare(const TPlay& p) {
  const double Length = 0.3;
  const size_t n = size_t(Length * p.Rate);
  TVoice& v = p.Out;
  v.Prepare(n, false);
  TBiquad Bright = TBiquad::HighPass(p.Rate, 1200, 0.7071);
  TBiquad Top = TBiquad::LowPass(p.Rate, 9000, 0.7071);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    const double Tone = 0.5 * (Sine(185.0 * t) + 0.5 * Sine(330.0 * t)) * std::exp(-t / 0.06);
    const double Rattle = 0.9 * Top.Process(Bright.Process(Noise(p.Random))) * std::exp(-t / 0.11);
    v.Left[i] = float((Tone + Rattle) * std::min(1.0, t / 0.0007) * EndFade(t, Length, 0.05));
  }
}

// Noise through two 7 kHz high-passes in series for a steeper slope, then a 10 kHz peak. PlayNote
// passes a 30 ms decay and 0.12 s length for the closed hat, and 220 ms and 0.6 s for the open
// one.
void Hat(const TPlay& p, double Decay, double Length) {
  const size_t n = size_t(Length * p.Rate);
  TVoice& v = p.Out;
  v.Prepare(n, false);
  TBiquad High1 = TBiquad::HighPass(p.Rate, 7000, 0.7071), High2 = TBiquad::HighPass(p.Rate, 7000, 0.7071);
  TBiquad Sizzle = TBiquad::Peak(p.Rate, 10000, 1.0, 6.0);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    v.Left[i] = float(1.5 * Sizzle.Process(High2.Process(High1.Process(Noise(p.Random)))) * std::min(1.0, t / 0.0005) *
                      std::exp(-t / Decay) * EndFade(t, Length, 0.03));
  }
}

// A stereo hit whose two sides have their own filters and separate noise draws, so they differ;
// the metal tones are shared. It lasts 3 s with a 1.1 s decay and a 0.3 s end fade.
void Crash(const TPlay& p) {
  const double Length = 3.0;
  const size_t n = size_t(Length * p.Rate);
  TVoice& v = p.Out;
  v.Prepare(n, true);
  TBiquad HighL = TBiquad::HighPass(p.Rate, 3500, 0.7071), HighR = TBiquad::HighPass(p.Rate, 3500, 0.7071);
  TBiquad ShineL = TBiquad::Peak(p.Rate, 6500, 0.8, 5.0), ShineR = TBiquad::Peak(p.Rate, 6500, 0.8, 5.0);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    // Slightly detuned squares give the metallic ring under the wash.
    double Metal = 0;
    // The sign of each sine gives a square wave of amplitude 0.1, and the three are summed.
    for (double f : {3210.0, 4705.0, 5890.0}) Metal += Sine(f * t) > 0 ? 0.1 : -0.1;
    const double Envelope = std::min(1.0, t / 0.001) * std::exp(-t / 1.1) * EndFade(t, Length, 0.3);
    v.Left[i] = float(Envelope * ShineL.Process(HighL.Process(float(Noise(p.Random) + Metal))));
    v.Right[i] = float(Envelope * ShineR.Process(HighR.Process(float(Noise(p.Random) + Metal))));
  }
}

// A 10 ms knock of noise through a narrow 2.2 kHz band-pass, with an 820 Hz tone fading over 25
// ms.
void Rim(const TPlay& p) {
  const double Length = 0.12;
  const size_t n = size_t(Length * p.Rate);
  TVoice& v = p.Out;
  v.Prepare(n, false);
  TBiquad Wood = TBiquad::BandPass(p.Rate, 2200, 4.0);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    const double Knock = 2.5 * Wood.Process(Noise(p.Random)) * std::exp(-t / 0.01);
    const double Tone = 0.6 * Sine(820.0 * t) * std::exp(-t / 0.025);
    v.Left[i] = float((Knock + Tone) * std::min(1.0, t / 0.0005) * EndFade(t, Length, 0.03));
  }
}

// A 12 ms linear rise, then a 35 ms exponential fall, over noise band-passed at 7 kHz.
void Shaker(const TPlay& p) {
  const double Length = 0.15;
  const size_t n = size_t(Length * p.Rate);
  TVoice& v = p.Out;
  v.Prepare(n, false);
  TBiquad Beads = TBiquad::BandPass(p.Rate, 7000, 0.9);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    const double Envelope = t < 0.012 ? t / 0.012 : std::exp(-(t - 0.012) / 0.035);
    v.Left[i] = float(1.8 * Beads.Process(Noise(p.Random)) * Envelope * EndFade(t, Length, 0.03));
  }
}

// Lasts exactly the gate and uses no envelope generator. The band output of a resonant filter
// sweeps over noise while the level rises as u squared. The 16-beat riser at 140 BPM lasts 6.86 s.
void Riser(const TPlay& p) {
  const double Length = p.Gate;
  const size_t n = size_t(Length * p.Rate);
  TVoice& v = p.Out;
  v.Prepare(n, true);
  TStateVariableFilter FilterL, FilterR;
  for (size_t i = 0; i < n; ++i) {
    const double u = double(i) / double(n);  // 0 .. 1 over the rise
    // The coefficients are updated every 16 frames, and the cutoff holds its value in between.
    if (i % 16 == 0) {
      // An exponential sweep from 300 Hz to 9 kHz; at u = 0.5 it is 300 x sqrt(30), about 1,643
      // Hz. The right side sits 5 % higher.
      const double Cutoff = 300.0 * std::pow(9000.0 / 300.0, u);
      FilterL.Set(p.Rate, Cutoff, 2.0);
      FilterR.Set(p.Rate, Cutoff * 1.05, 2.0);
    }
    FilterL.Process(Noise(p.Random));
    FilterR.Process(Noise(p.Random));
    // The fade is given in terms of u x Length, which is the time in seconds, so the last 5 ms go
    // silent.
    const double Envelope = u * u * EndFade(u * Length, Length, 0.005);
    v.Left[i] = float(Envelope * FilterL.Band);
    v.Right[i] = float(Envelope * FilterR.Band);
  }
}

// A saw plus a sine at the fundamental through a low-pass whose cutoff falls from 200 + Brightness
// x Velocity x 2,200 Hz with a 90 ms constant. Brightness 1 and velocity 0.9 start it at 2,180 Hz.
// The level decays to 0.8 over 150 ms, then tanh saturates the sound.
void DriveBass(const TPlay& p) {
  const TEnvelope Envelope{0.002, 0.15, 0.8, 0.025};
  TEnvelopeGenerator Level(Envelope, p.Rate, p.Gate);
  const double Length = Envelope.Length(p.Gate);
  const size_t n = size_t(Length * p.Rate);
  const double f = NoteFrequency(p.Note.Pitch), dt = f / p.Rate;
  TVoice& v = p.Out;
  v.Prepare(n, false);
  TStateVariableFilter Filter;
  double Phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    if (i % 16 == 0)
      Filter.Set(p.Rate, 200.0 + p.Track.Brightness * p.Note.Velocity * 2200.0 * std::exp(-t / 0.09), 1.6);
    Phase += dt;
    // The phase stays in [0, 1), as the saw and sine expect.
    if (Phase >= 1.0) Phase -= 1.0;
    Filter.Process(SawWave(Phase, dt) + 0.6f * Sine(Phase));
    v.Left[i] = float(std::tanh(1.5 * Filter.Low * Level.Next()) / std::tanh(1.5) * EndFade(t, Length, 0.01));
  }
}

// A sine with 15 % and 5 % of the second and third harmonics and a 15 ms attack. The pitch is
// constant, so f x t serves as the phase.
void SoftBass(const TPlay& p) {
  const TEnvelope Envelope{0.015, 0, 1, 0.08};
  TEnvelopeGenerator Level(Envelope, p.Rate, p.Gate);
  const double Length = Envelope.Length(p.Gate);
  const size_t n = size_t(Length * p.Rate);
  const double f = NoteFrequency(p.Note.Pitch);
  TVoice& v = p.Out;
  v.Prepare(n, false);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    const double x = Sine(f * t) + 0.15 * Sine(2 * f * t) + 0.05 * Sine(3 * f * t);
    v.Left[i] = float(x * Level.Next() * EndFade(t, Length, 0.02));
  }
}

// Four saws detuned by -10, -3.5, +3.5 and +10 cents, each starting at a random phase and set
// across the stereo field. They go through a slowly moving low-pass, and a one-pole low-pass at
// 150 Hz is subtracted from the result. The attack takes 350 ms and the release 550 ms.
void Pad(const TPlay& p) {
  const TEnvelope Envelope{0.35, 0, 1, 0.55};
  TEnvelopeGenerator Level(Envelope, p.Rate, p.Gate);
  const double Length = Envelope.Length(p.Gate);
  const size_t n = size_t(Length * p.Rate);
  const double f = NoteFrequency(p.Note.Pitch);
  static const double Detune[4] = {-10.0, -3.5, 3.5, 10.0};  // cents
  static const double Spread[4] = {-0.7, -0.25, 0.25, 0.7};
  double Phase[4], Step[4];
  float GainLeft[4], GainRight[4];
  for (int k = 0; k < 4; ++k) {
    Phase[k] = p.Random.Unit();
    Step[k] = f * std::pow(2.0, Detune[k] / 1200.0) / p.Rate;
    // Constant-power gains at half level: Spread -0.7 gives the angle 0.3 x pi/4, so the left gain
    // is 0.5 x 0.972 and the right gain is 0.5 x 0.233.
    GainLeft[k] = float(std::cos((Spread[k] + 1) * Pi / 4) * 0.5);
    GainRight[k] = float(std::sin((Spread[k] + 1) * Pi / 4) * 0.5);
  }
  const double LfoPhase = p.Random.Unit();
  TVoice& v = p.Out;
  v.Prepare(n, true);
  TStateVariableFilter FilterL, FilterR;
  TOnePole LowL, LowR;  // subtracted: a gentle high-pass keeps the pads out of the bass
  LowL.SetCutoff(p.Rate, 150);
  LowR.SetCutoff(p.Rate, 150);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    if (i % 16 == 0) {
      // Brightness 2.4 gives 300 + 2,160 = 2,460 Hz, moved by plus or minus 540 Hz by an LFO at
      // 0.13 Hz whose phase is random for each rendering.
      const double Cutoff = 300.0 + 900.0 * p.Track.Brightness * (1.0 + 0.25 * Sine(0.13 * t + LfoPhase));
      FilterL.Set(p.Rate, Cutoff, 0.8);
      FilterR.Set(p.Rate, Cutoff, 0.8);
    }
    float l = 0, r = 0;
    for (int k = 0; k < 4; ++k) {
      Phase[k] += Step[k];
      if (Phase[k] >= 1.0) Phase[k] -= 1.0;
      const float s = SawWave(Phase[k], Step[k]);
      l += GainLeft[k] * s;
      r += GainRight[k] * s;
    }
    FilterL.Process(l);
    FilterR.Process(r);
    const float Gain = float(Level.Next() * EndFade(t, Length, 0.05));
    // The signal minus its own low-pass output leaves only the content above about 150 Hz.
    v.Left[i] = Gain * (FilterL.Low - LowL.Process(FilterL.Low));
    v.Right[i] = Gain * (FilterR.Low - LowR.Process(FilterR.Low));
  }
}

// Saw plus half a square through a low-pass falling from 500 + 4,500 x Brightness Hz with a 60 ms
// constant. Sustain is 0, so the note fades over a 200 ms constant even while it is held.
void Pluck(const TPlay& p) {
  const TEnvelope Envelope{0.001, 0.2, 0.0, 0.12};
  TEnvelopeGenerator Level(Envelope, p.Rate, p.Gate);
  const double Length = Envelope.Length(p.Gate);
  const size_t n = size_t(Length * p.Rate);
  const double f = NoteFrequency(p.Note.Pitch), dt = f / p.Rate;
  TVoice& v = p.Out;
  v.Prepare(n, false);
  TStateVariableFilter Filter;
  double Phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    if (i % 16 == 0) Filter.Set(p.Rate, 500.0 + 4500.0 * p.Track.Brightness * std::exp(-t / 0.06), 1.3);
    Phase += dt;
    if (Phase >= 1.0) Phase -= 1.0;
    Filter.Process(SawWave(Phase, dt) + 0.5f * SquareWave(Phase, dt));
    v.Left[i] = float(Filter.Low * Level.Next() * EndFade(t, Length, 0.01));
  }
}

// Two-operator FM at a 1:1 ratio. The index starts at 2.1 x velocity and settles toward 0.3 x
// velocity, and Sustain 0 lets each note die away over a 1.2 s constant while held.
void Keys(const TPlay& p) {
  const TEnvelope Envelope{0.002, 1.2, 0.0, 0.3};
  TEnvelopeGenerator Level(Envelope, p.Rate, p.Gate);
  const double Length = Envelope.Length(p.Gate);
  const size_t n = size_t(Length * p.Rate);
  const double f = NoteFrequency(p.Note.Pitch);
  // The 14:1 tine is added only while it stays below 18 kHz, that is for notes below about 1,286
  // Hz.
  const bool Tine = 14.0 * f < 18000.0;
  TVoice& v = p.Out;
  v.Prepare(n, false);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    // Two operators at 1:1 with a falling index give the bell-like attack
    // that mellows into a sine; a quick 14:1 partial adds the tine.
    const double Index = (1.8 * std::exp(-t / 0.35) + 0.3) * p.Note.Velocity;
    // Sine takes its phase in cycles, so the modulation in radians is divided by 2 pi.
    double x = Sine(f * t + Index / TwoPi * Sine(f * t));
    if (Tine) x += 0.08 * Sine(14.0 * f * t) * std::exp(-t / 0.03);
    v.Left[i] = float(x * Level.Next() * EndFade(t, Length, 0.02));
  }
}

// Three saws at -8, 0 and +8 cents spread by plus or minus 0.35, under a low-pass that starts at
// 1,800 + 3,000 x Brightness Hz and settles at 40 % of that added amount: 4,800 Hz falling to
// 3,000 Hz at Brightness 1.
void Lead(const TPlay& p) {
  const TEnvelope Envelope{0.006, 0.3, 0.75, 0.09};
  TEnvelopeGenerator Level(Envelope, p.Rate, p.Gate);
  const double Length = Envelope.Length(p.Gate);
  const size_t n = size_t(Length * p.Rate);
  const double f = NoteFrequency(p.Note.Pitch);
  static const double Detune[3] = {-8.0, 0.0, 8.0};
  static const double Spread[3] = {-0.35, 0.0, 0.35};
  double Phase[3], Ratio[3];
  float GainLeft[3], GainRight[3];
  for (int k = 0; k < 3; ++k) {
    Phase[k] = p.Random.Unit();
    Ratio[k] = std::pow(2.0, Detune[k] / 1200.0) * f / p.Rate;
    GainLeft[k] = float(std::cos((Spread[k] + 1) * Pi / 4) * 0.6);
    GainRight[k] = float(std::sin((Spread[k] + 1) * Pi / 4) * 0.6);
  }
  TVoice& v = p.Out;
  v.Prepare(n, true);
  TStateVariableFilter FilterL, FilterR;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    if (i % 16 == 0) {
      const double Cutoff = 1800.0 + 3000.0 * p.Track.Brightness * (0.4 + 0.6 * std::exp(-t / 0.25));
      FilterL.Set(p.Rate, Cutoff, 0.9);
      FilterR.Set(p.Rate, Cutoff, 0.9);
    }
    // Vibrato of 0.12 semitones at 5.6 Hz fading in after 180 ms.
    const double Depth = 0.12 * std::clamp((t - 0.18) / 0.3, 0.0, 1.0);
    // Bend multiplies each oscillator's phase step, so the vibrato moves all three saws together.
    const double Bend = std::pow(2.0, Depth * Sine(5.6 * t) / 12.0);
    float l = 0, r = 0;
    for (int k = 0; k < 3; ++k) {
      const double dt = Ratio[k] * Bend;
      Phase[k] += dt;
      if (Phase[k] >= 1.0) Phase[k] -= 1.0;
      const float s = SawWave(Phase[k], dt);
      l += GainLeft[k] * s;
      r += GainRight[k] * s;
    }
    FilterL.Process(l);
    FilterR.Process(r);
    const float Gain = float(Level.Next() * EndFade(t, Length, 0.01));
    v.Left[i] = Gain * FilterL.Low;
    v.Right[i] = Gain * FilterR.Low;
  }
}

// A sine with soft second and third harmonics plus breath noise band-passed at twice the pitch,
// capped at 8 kHz. Vibrato of 0.15 semitones at 5 Hz fades in from 250 ms over 400 ms.
void SoftLead(const TPlay& p) {
  const TEnvelope Envelope{0.04, 0, 1, 0.2};
  TEnvelopeGenerator Level(Envelope, p.Rate, p.Gate);
  const double Length = Envelope.Length(p.Gate);
  const size_t n = size_t(Length * p.Rate);
  const double f = NoteFrequency(p.Note.Pitch);
  TVoice& v = p.Out;
  v.Prepare(n, false);
  TBiquad Breath = TBiquad::BandPass(p.Rate, std::min(2.0 * f, 8000.0), 2.0);
  double Phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / p.Rate;
    const double Depth = 0.15 * std::clamp((t - 0.25) / 0.4, 0.0, 1.0);
    // The phase accumulates because the vibrato changes the frequency; f x t would not follow the
    // bend.
    Phase += f * std::pow(2.0, Depth * Sine(5.0 * t) / 12.0) / p.Rate;
    const double Tone = Sine(Phase) + 0.25 * Sine(2 * Phase) + 0.08 * Sine(3 * Phase);
    const double Air = 0.35 * Breath.Process(Noise(p.Random));
    v.Left[i] = float((Tone + Air) * Level.Next() * EndFade(t, Length, 0.02));
  }
}

// Each instrument sizes and fills p.Out itself. The two hats differ only in decay and length, and
// the two kicks only in the Soft flag.
void PlayNote(const TPlay& p) {
  switch (p.Track.Instrument) {
    case TInstrument::Kick: return Kick(p, false);
    case TInstrument::SoftKick: return Kick(p, true);
    case TInstrument::Clap: return Clap(p);
    case TInstrument::Snare: return Snare(p);
    case TInstrument::ClosedHat: return Hat(p, 0.03, 0.12);
    case TInstrument::OpenHat: return Hat(p, 0.22, 0.6);
    case TInstrument::Crash: return Crash(p);
    case TInstrument::Rim: return Rim(p);
    case TInstrument::Shaker: return Shaker(p);
    case TInstrument::Riser: return Riser(p);
    case TInstrument::DriveBass: return DriveBass(p);
    case TInstrument::SoftBass: return SoftBass(p);
    case TInstrument::Pad: return Pad(p);
    case TInstrument::Pluck: return Pluck(p);
    case TInstrument::Keys: return Keys(p);
    case TInstrument::Lead: return Lead(p);
    case TInstrument::SoftLead: return SoftLead(p);
  }
}

// Hand-played hits: each gets a little life (timing within +-1.5 ms, level
// within +-8 %) and one of four takes of its sound, so that rolls and hat
// patterns do not sound like one sample repeated. Kicks, crashes and risers
// stay exact.
bool IsHandPlayed(TInstrument Instrument) {
  switch (Instrument) {
    case TInstrument::Clap:
    case TInstrument::Snare:
    case TInstrument::ClosedHat:
    case TInstrument::OpenHat:
    case TInstrument::Shaker:
    case TInstrument::Rim: return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Mixing and mastering
// ---------------------------------------------------------------------------

// The mix and the two effect sends. Delay is interleaved left, right; once
// the echo has run, its memory becomes the master output.
struct TBuses {
  // Every bus spans the whole loop and starts at zero. Delay holds two floats per frame.
  explicit TBuses(size_t Frames) : MixLeft(Frames), MixRight(Frames), Delay(2 * Frames), Reverb(Frames) {}
  std::vector<float> MixLeft, MixRight, Delay, Reverb;
};

// Side-chain dip per frame (0 none .. 1 full), from the duck beats: a 4 ms
// fall and a 90 ms recovery, around the loop.
std::vector<float> DuckCurve(const TSong& Song, int Rate, size_t Frames) {
  // Each duck beat adds a 0.4 s dip; overlapping dips keep the maximum. At 140 BPM a beat is
  // 18,900 frames, so beat 1 starts its dip at frame 18,900. A song without duck beats gets a
  // curve of zeros.
  std::vector<float> Curve(Frames, 0.0f);
  const double FramesPerBeat = double(Rate) * 60.0 / Song.Tempo;
  const size_t Span = size_t(0.4 * Rate);
  for (double Beat : Song.DuckBeats) {
    const size_t Start = size_t(std::llround(Beat * FramesPerBeat));
    for (size_t i = 0; i < Span; ++i) {
      const double t = double(i) / Rate;
      const float Dip = float(t < 0.004 ? t / 0.004 : std::exp(-(t - 0.004) / 0.09));
      // The index wraps modulo the loop, so a dip that starts near the end continues at frame 0.
      float& c = Curve[(Start + i) % Frames];
      c = std::max(c, Dip);
    }
  }
  return Curve;
}

// A track's notes are rendered once per distinct sound, like a sampler's:
// notes of the same pitch, length and velocity share one rendering (hand-
// played hits have four takes), which keeps the tool fast.
struct TSoundKey {
  // Ordered field by field, so notes that match in all four fields find the same rendering in the
  // map.
  double Pitch, Length;
  float Velocity;
  int Take;
  bool operator<(const TSoundKey& o) const {
    if (Pitch != o.Pitch) return Pitch < o.Pitch;
    if (Length != o.Length) return Length < o.Length;
    if (Velocity != o.Velocity) return Velocity < o.Velocity;
    return Take < o.Take;
  }
};

// Renders and places every note of one track. A sound is rendered only the first time its key
// appears. Each note then adds its voice, frame by frame, into the mix and the two sends, scaled
// by velocity, pan, track gain and the duck curve at the frame it lands on.
void PlaceTrack(const TSong& Song, size_t TrackIndex, int Rate, const std::vector<float>& Duck, TBuses& Buses) {
  const TTrack& Track = Song.Tracks[TrackIndex];
  const size_t Frames = Buses.MixLeft.size();
  const double SecondsPerBeat = 60.0 / Song.Tempo;
  const float Gain = float(DecibelsToGain(Track.GainDecibels));
  // Constant-power pan, scaled so that the centre keeps unity on each side.
  const float PanLeft = float(std::cos((Track.Pan + 1) * Pi / 4) * std::sqrt(2.0)) * Gain;
  const float PanRight = float(std::sin((Track.Pan + 1) * Pi / 4) * std::sqrt(2.0)) * Gain;
  const bool HandPlayed = IsHandPlayed(Track.Instrument);
  std::map<TSoundKey, TVoice> Sounds;
  for (size_t NoteIndex = 0; NoteIndex < Track.Notes.size(); ++NoteIndex) {
    const TNote& Note = Track.Notes[NoteIndex];
    // Hand-played notes take turns through four takes in note order, so a note that repeats four
    // times uses four different renderings.
    const TSoundKey Key = {Note.Pitch, Note.Length, Note.Velocity, HandPlayed ? int(NoteIndex % 4) : 0};
    auto Found = Sounds.find(Key);
    if (Found == Sounds.end()) {
      Found = Sounds.emplace(Key, TVoice()).first;
      // Sounds.size() already counts the new entry, so each new sound on a track gets a different
      // seed, set by the order in which it is first met.
      TRandom Random(Song.Seed * 1000003u + TrackIndex * 7919u + Sounds.size());
      PlayNote({Track, Note, double(Rate), Note.Length * SecondsPerBeat, Random, Found->second});
    }
    const TVoice& Voice = Found->second;
    double Seconds = Note.Beat * SecondsPerBeat;
    float Velocity = Note.Velocity;
    // A separate generator keyed by note index jitters each hit's timing and level without
    // changing which take it uses.
    if (HandPlayed) {
      TRandom Random(Song.Seed * 1000003u + TrackIndex * 7919u + NoteIndex + 0x9e3779b9u);
      Seconds += 0.0015 * Random.Signed();
      Velocity *= 1.0f + 0.08f * Random.Signed();
    }
    const long long Start = std::llround(Seconds * Rate);
    // A true modulo that also works for negative starts: jitter that moves a hit 20 frames before
    // frame 0 places it at Frames - 20.
    const size_t First = size_t(((Start % (long long)Frames) + (long long)Frames) % (long long)Frames);
    size_t f = First;
    // f runs from First and wraps to 0, so a voice that outlasts the loop end keeps sounding from
    // the start.
    for (size_t i = 0; i < Voice.Count; ++i, f = f + 1 == Frames ? 0 : f + 1) {
      // Track.Duck sets the depth of the dip: 0.6 leaves 40 % of the level at the bottom of a full
      // dip.
      const float Level = Velocity * (1.0f - Track.Duck * Duck[f]);
      const float l = Voice.Left[i] * PanLeft * Level;
      const float r = (Voice.Stereo ? Voice.Right[i] : Voice.Left[i]) * PanRight * Level;
      Buses.MixLeft[f] += l;
      Buses.MixRight[f] += r;
      Buses.Delay[2 * f] += Track.DelaySend * l;
      Buses.Delay[2 * f + 1] += Track.DelaySend * r;
      Buses.Reverb[f] += Track.ReverbSend * 0.5f * (l + r);
    }
  }
}

void ScaleBuffer(std::vector<float>& Samples, double Gain) {
  for (float& s : Samples) s = float(s * Gain);
}

}  // namespace

// The order matters: all tracks fill the buses first, then the delay runs, because its echoes feed
// the reverb. The reverb comes next, then the high-pass and the loudness passes. Each effect stage
// gets a second argument capped at the loop length.
std::vector<float> RenderSong(const TSong& Song, int Rate) {
  const size_t Frames = SongFrames(Song, Rate);
  TBuses Buses(Frames);
  const std::vector<float> Duck = DuckCurve(Song, Rate, Frames);
  for (size_t t = 0; t < Song.Tracks.size(); ++t) PlaceTrack(Song, t, Rate, Duck, Buses);

  // Echo first (its repeats also feed the reverb), then the reverb; both run
  // around the loop long enough for their tails to wrap into the start.
  TPingPongDelay Delay(Rate, Song.DelayBeats * 60.0 / Song.Tempo, Song.DelayFeedback, Song.DelayTone);
  RunLooped(Frames, std::min(Frames, size_t(10.0 * Rate)), [&](size_t i, bool Emit) {
    float l, r;
    Delay.Process(Buses.Delay[2 * i], Buses.Delay[2 * i + 1], l, r);
    // Calls with Emit false return here, so they only update the delay's internal state and add
    // nothing to the buses.
    if (!Emit) return;
    Buses.MixLeft[i] += l;
    Buses.MixRight[i] += r;
    // Echoes reach the reverb at 0.125 of their mono sum.
    Buses.Reverb[i] += 0.25f * 0.5f * (l + r);
  });
  TReverb Reverb(Rate, Song.ReverbDecay, Song.ReverbDamping, Song.ReverbPreDelay, Song.ReverbSize);
  RunLooped(Frames, std::min(Frames, size_t((2.0 * Song.ReverbDecay + 1.0) * Rate)), [&](size_t i, bool Emit) {
    float l, r;
    // The reverb is fed the mono send on both inputs, and its stereo output goes into the mix.
    Reverb.Process(Buses.Reverb[i], Buses.Reverb[i], l, r);
    if (Emit) {
      Buses.MixLeft[i] += l;
      Buses.MixRight[i] += r;
    }
  });

  // Master: remove DC and sub-sonic rumble, interleave.
  std::vector<float> Out = std::move(Buses.Delay);
  // The delay bus is no longer read once the delay pass is done, and its 2 x Frames floats are
  // exactly the size of the interleaved output, so Out takes over its memory.
  TBiquad HighLeft = TBiquad::HighPass(Rate, 20, 0.7071), HighRight = TBiquad::HighPass(Rate, 20, 0.7071);
  RunLooped(Frames, std::min(Frames, size_t(Rate)), [&](size_t i, bool Emit) {
    const float l = HighLeft.Process(Buses.MixLeft[i]);
    const float r = HighRight.Process(Buses.MixRight[i]);
    if (Emit) {
      Out[2 * i] = l;
      Out[2 * i + 1] = r;
    }
  });

  // Loudness to the target, then peaks under the ceiling. Limiting lowers
  // the loudness a little, so the pair runs again until the level holds.
  const float Ceiling = float(DecibelsToGain(Song.CeilingDecibels));
  // At most four passes. The first always scales; for example a measured -18 against a -14 target
  // multiplies by +4 dB, about 1.585.
  for (int Pass = 0; Pass < 4; ++Pass) {
    const double Loudness = IntegratedLoudness(Out, 2, Rate);
    // A later pass stops as soon as the limited result measures within 0.1 of the target.
    if (Pass > 0 && std::fabs(Loudness - Song.LoudnessTarget) < 0.1) break;
    ScaleBuffer(Out, DecibelsToGain(Song.LoudnessTarget - Loudness));
    LimitPeaks(Out, 2, Rate, Ceiling, 0.08, true);
  }
  return Out;
}
