// Build-time content tool: the five countdown announcements of a race.
//
//   speechcontent ASSETS_FOLDER [--tones]
//
// Writes "countdownready.wav", "countdownthree.wav", "countdowntwo.wav",
// "countdownone.wav" and "countdowngo.wav": 44,100 Hz mono 16-bit, no loop
// (the race loads them with the file's own loop setting and plays each once).
//
// With libespeak-ng the words "Get ready", "Three", "Two", "One" and "Go!" are
// spoken by a low, measured male voice (British English, the last word
// called out higher and faster) and then treated like an announcer's
// microphone: resampled from the synthesiser's 22,050 Hz, high-passed, given
// a little presence and air, gently compressed, trimmed to the words with
// 10 ms of lead, faded at both ends and normalised to -1 dBFS. Without
// libespeak-ng (not built in, its data missing, or --tones) the tool writes a
// clear beep countdown instead: a rising two-note chime for "ready", a short
// A5 beep for each number and a long A6 tone for "go".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef RACEGAME_HAVE_ESPEAK
#include <espeak-ng/speak_lib.h>
#endif

#include "tools/SoundDSP.h"
#include "tools/SoundFileWriter.h"

namespace {

constexpr int Rate = 44100;

struct TWord {
  const char* File;
  const char* Text;
  int PitchOffset;  // added to the voice's pitch (0 .. 100 scale)
  int RateOffset;   // added to its words per minute
};

const TWord Words[] = {
    {"countdownready.wav", "Get ready", 0, 0}, {"countdownthree.wav", "Three", 0, 0},
    {"countdowntwo.wav", "Two", 0, 0},         {"countdownone.wav", "One", 0, 0},
    {"countdowngo.wav", "Go!", 14, 20},
};

// ---------------------------------------------------------------------------
// Speech
// ---------------------------------------------------------------------------

#ifdef RACEGAME_HAVE_ESPEAK
std::vector<short> SpeechBuffer;

int CollectSpeech(short* Samples, int Count, espeak_EVENT*) {
  if (Samples && Count > 0) SpeechBuffer.insert(SpeechBuffer.end(), Samples, Samples + Count);
  return 0;
}

// The synthesiser's rate, or 0 when it cannot start (no data files).
int StartSpeech() {
  const int SpeechRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (SpeechRate <= 0) return 0;
  espeak_SetSynthCallback(CollectSpeech);
  if (espeak_SetVoiceByName("en+m1") != EE_OK) {
    espeak_Terminate();
    return 0;
  }
  return SpeechRate;
}

std::vector<float> Speak(const TWord& Word, int SpeechRate) {
  SpeechBuffer.clear();
  espeak_SetParameter(espeakRATE, 140 + Word.RateOffset, 0);  // words per minute
  espeak_SetParameter(espeakPITCH, 34 + Word.PitchOffset, 0);  // 50 is the voice's normal
  espeak_SetParameter(espeakRANGE, 70, 0);                     // a little more melody than normal
  espeak_SetParameter(espeakVOLUME, 100, 0);
  const size_t Bytes = std::strlen(Word.Text) + 1;
  if (espeak_Synth(Word.Text, Bytes, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr) != EE_OK) return {};
  espeak_Synchronize();
  std::vector<float> Voice(SpeechBuffer.size());
  for (size_t i = 0; i < Voice.size(); ++i) Voice[i] = float(SpeechBuffer[i]) / 32768.0f;
  return Resample(Voice, SpeechRate, Rate);
}
#endif

// ---------------------------------------------------------------------------
// Beeps
// ---------------------------------------------------------------------------

struct TTone {
  double Start, Length, Frequency;
};

std::vector<float> Beeps(const std::vector<TTone>& Tones) {
  double End = 0;
  for (const TTone& Tone : Tones) End = std::max(End, Tone.Start + Tone.Length);
  std::vector<float> Out(size_t((End + 0.05) * Rate), 0.0f);
  for (const TTone& Tone : Tones) {
    const size_t First = size_t(Tone.Start * Rate), Count = size_t(Tone.Length * Rate);
    for (size_t k = 0; k < Count && First + k < Out.size(); ++k) {
      const double t = double(k) / Rate;
      const double Attack = std::min(1.0, t / 0.004);
      const double Release = std::min(1.0, (Tone.Length - t) / 0.03);
      const double Decay = 0.6 + 0.4 * std::exp(-t / 0.15);
      const double w = TwoPi * Tone.Frequency * t;
      // A touch of second and third harmonic carries the tone on small speakers.
      Out[First + k] += float(Attack * Release * Decay * (std::sin(w) + 0.3 * std::sin(2 * w) + 0.15 * std::sin(3 * w)));
    }
  }
  return Out;
}

std::vector<float> BeepFor(size_t Index) {
  if (Index == 0) return Beeps({{0.0, 0.18, 659.26}, {0.2, 0.45, 880.0}});
  if (Index == 4) return Beeps({{0.0, 0.7, 1760.0}});
  return Beeps({{0.0, 0.22, 880.0}});
}

// ---------------------------------------------------------------------------
// Announcer treatment
// ---------------------------------------------------------------------------

void Normalize(std::vector<float>& Samples, double PeakDecibels) {
  const float Scale = float(DecibelsToGain(PeakDecibels)) / std::max(PeakLevel(Samples), 1e-9f);
  for (float& s : Samples) s *= Scale;
}

#ifdef RACEGAME_HAVE_ESPEAK
// Microphone colour and dynamics, kept light so that every word stays
// clear over engines and music: rumble removed, a little presence and air,
// and a gentle compressor for an even level.
std::vector<float> Voice(std::vector<float> Dry) {
  TBiquad Chain[] = {TBiquad::HighPass(Rate, 90, 0.7071), TBiquad::Peak(Rate, 3000, 0.9, 2.0),
                     TBiquad::HighShelf(Rate, 7000, 0.7071, 2.0)};
  for (float& s : Dry)
    for (TBiquad& f : Chain) s = f.Process(s);
  Normalize(Dry, 0.0);
  TCompressor Compressor(Rate, -14.0, 2.0, 0.003, 0.06, 0.0);
  for (float& s : Dry) s *= Compressor.Gain(std::fabs(s));
  return Dry;
}
#endif

// Trims to the sound with a lead of 10 ms of silence (added where the sound
// starts at once) and a short tail, fades both ends to silence and
// normalises the peak. The voice stays dry: even a faint hall blurs these
// short words.
std::vector<float> Finish(const std::vector<float>& Dry, double PeakDecibels) {
  const float Threshold = PeakLevel(Dry) * float(DecibelsToGain(-50.0));
  size_t First = 0, Last = Dry.size();
  while (First < Dry.size() && std::fabs(Dry[First]) < Threshold) ++First;
  while (Last > First && std::fabs(Dry[Last - 1]) < Threshold) --Last;
  const size_t Lead = size_t(0.010 * Rate), Tail = size_t(0.06 * Rate);
  // Out[i] plays Dry[First - Lead + i]; frames outside Dry are silence.
  std::vector<float> Out(Lead + (Last - First) + Tail, 0.0f);
  for (size_t i = 0; i < Out.size(); ++i) {
    const size_t Source = First + i;  // the Dry index plus Lead
    if (Source >= Lead && Source - Lead < Dry.size()) Out[i] = Dry[Source - Lead];
  }
  const size_t FadeIn = size_t(0.002 * Rate), FadeOut = size_t(0.05 * Rate);
  for (size_t k = 0; k < FadeIn; ++k) Out[k] *= float(0.5 - 0.5 * std::cos(Pi * double(k) / double(FadeIn)));
  for (size_t k = 0; k < FadeOut; ++k) Out[Out.size() - 1 - k] *= float(0.5 - 0.5 * std::cos(Pi * double(k) / double(FadeOut)));
  Normalize(Out, PeakDecibels);
  return Out;
}

bool WriteWord(const std::filesystem::path& Folder, size_t Index, const std::vector<float>& Sound) {
  if (Sound.empty()) {
    std::fprintf(stderr, "speechcontent: no sound for %s\n", Words[Index].File);
    return false;
  }
  return WriteWaveFile(Folder / Words[Index].File, QuantizeTo16Bit(Sound, 0x5eed0200 + Index), 1, Rate, nullptr);
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  const bool ForceTones = ArgumentCount == 3 && std::strcmp(Arguments[2], "--tones") == 0;
  if (ArgumentCount != 2 && !ForceTones) {
    std::fprintf(stderr, "usage: speechcontent ASSETS_FOLDER [--tones]\n");
    return 2;
  }
  const std::filesystem::path Folder = Arguments[1];
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);

  int SpeechRate = 0;
#ifdef RACEGAME_HAVE_ESPEAK
  if (!ForceTones) SpeechRate = StartSpeech();
#endif
  if (SpeechRate == 0 && !ForceTones) std::fprintf(stderr, "speechcontent: no speech synthesiser, writing beeps\n");

  bool Ok = true;
  for (size_t i = 0; i < std::size(Words) && Ok; ++i) {
    std::vector<float> Sound;
#ifdef RACEGAME_HAVE_ESPEAK
    if (SpeechRate > 0) {
      const std::vector<float> Spoken = Speak(Words[i], SpeechRate);
      if (!Spoken.empty()) Sound = Finish(Voice(Spoken), -1.0);
    }
#endif
    if (SpeechRate == 0) Sound = Finish(BeepFor(i), -3.0);
    Ok = WriteWord(Folder, i, Sound);
  }
#ifdef RACEGAME_HAVE_ESPEAK
  if (SpeechRate > 0) espeak_Terminate();
#endif
  return Ok ? 0 : 1;
}
