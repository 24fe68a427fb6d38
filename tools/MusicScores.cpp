// The game's two music tracks, written as scores for MusicSynth.
//
// Menu theme: D major at 90 beats per minute, 24 bars (64 s). Pads and an
// electric-piano arpeggio open it; a soft half-time groove and a sine bass
// join in bar 5; a breathy lead sings over the middle section; the groove
// thins out over the last bars and the closing suspended chord resolves into
// the first bar when the music loops.
//
// Race theme: E minor at 140 beats per minute, 40 bars (68.6 s). A driving
// four-on-the-floor section with a rolling bass, pads pumping against the
// kick and a plucked sixteenth arpeggio, a soaring saw lead in the middle, a
// short breakdown, and a snare-roll and noise build that lands on the crash
// of the first bar when the music loops.
#include <string>
#include <vector>

#include "tools/MusicSynth.h"

namespace {

struct TChord {
  const char* Pad;   // voicing of the pad
  const char* Arp;   // notes the arpeggio walks through, low to high
  const char* Bass;  // root in the bass register
  int Fifth;         // semitones from the root to the bass's passing note
};

std::vector<std::string> Split(const char* Text) {
  std::vector<std::string> Out;
  std::string Word;
  for (const char* p = Text;; ++p) {
    if (*p == ' ' || *p == 0) {
      if (!Word.empty()) Out.push_back(Word);
      Word.clear();
      if (*p == 0) break;
    } else {
      Word += *p;
    }
  }
  return Out;
}

TTrack Track(TInstrument Instrument, float GainDecibels, float Pan, float ReverbSend, float DelaySend,
             float Duck = 0, float Brightness = 1) {
  TTrack t;
  t.Instrument = Instrument;
  t.GainDecibels = GainDecibels;
  t.Pan = Pan;
  t.ReverbSend = ReverbSend;
  t.DelaySend = DelaySend;
  t.Duck = Duck;
  t.Brightness = Brightness;
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Menu theme
// ---------------------------------------------------------------------------

TSong MenuSong() {
  TSong Song;
  Song.Tempo = 90;
  Song.Bars = 24;
  Song.ReverbDecay = 4.0;
  Song.ReverbDamping = 5000;
  Song.ReverbPreDelay = 0.035;
  Song.ReverbSize = 1.0;
  Song.DelayBeats = 0.75;  // dotted eighth
  Song.DelayFeedback = 0.45;
  Song.DelayTone = 3500;
  Song.LoudnessTarget = -14;
  Song.CeilingDecibels = -1.5;
  Song.Seed = 0x6d656e75;

  const TChord Dmaj7 = {"D3 A3 C#4 F#4", "D4 F#4 A4 C#5 E5", "D2", 7};
  const TChord Bm7 = {"B2 F#3 A3 D4", "D4 F#4 A4 B4 D5", "B1", 7};
  const TChord Gmaj7 = {"D3 G3 B3 F#4", "D4 G4 B4 D5 F#5", "G2", -5};
  const TChord Asus4 = {"E3 A3 D4 E4", "D4 E4 A4 D5 E5", "A1", 7};
  const TChord A = {"E3 A3 C#4 E4", "C#4 E4 A4 C#5 E5", "A1", 7};
  const TChord Fsm7 = {"C#3 F#3 A3 E4", "C#4 E4 F#4 A4 C#5", "F#2", -5};
  const TChord Em7 = {"E3 G3 B3 D4", "D4 E4 G4 B4 D5", "E2", 7};
  const TChord* Bars[24] = {&Dmaj7, &Bm7, &Gmaj7, &Asus4,                                         // intro
                            &Dmaj7, &Bm7, &Gmaj7, &Asus4, &Dmaj7, &Bm7, &Gmaj7, &Asus4,          // groove
                            &Gmaj7, &A,   &Fsm7,  &Bm7,   &Gmaj7, &A,   &Bm7,   &Asus4,          // melody
                            &Gmaj7, &Em7, &Gmaj7, &Asus4};                                       // outro

  TTrack Kick = Track(TInstrument::SoftKick, -6, 0, 0.05f, 0);
  TTrack Rim = Track(TInstrument::Rim, -6, -0.15f, 0.3f, 0.1f);
  TTrack Shaker = Track(TInstrument::Shaker, -12, 0.35f, 0.15f, 0);
  TTrack Hat = Track(TInstrument::ClosedHat, -16, -0.3f, 0.1f, 0);
  TTrack Crash = Track(TInstrument::Crash, -21, 0, 0.2f, 0);
  TTrack Bass = Track(TInstrument::SoftBass, -9.5f, 0, 0, 0);
  TTrack Pad = Track(TInstrument::Pad, -9, 0, 0.5f, 0, 0, 2.4f);
  TTrack Keys = Track(TInstrument::Keys, -11, 0, 0.3f, 0.35f);
  TTrack Lead = Track(TInstrument::SoftLead, -12, 0, 0.35f, 0.3f);

  for (int Bar = 0; Bar < 24; ++Bar) {
    const double Beat = Bar * 4.0;
    const TChord& Chord = *Bars[Bar];
    AddChord(Pad, Beat, 4.0, Chord.Pad, 0.8f);
    // Keys: eighths up and down the chord, the beats a little stronger.
    const std::vector<std::string> Arp = Split(Chord.Arp);
    static const int Walk[8] = {0, 1, 2, 3, 4, 3, 2, 1};
    for (int k = 0; k < 8; ++k)
      Keys.Notes.push_back({Beat + k * 0.5, 0.5, double(NoteNumber(Arp[size_t(Walk[k]) % Arp.size()])),
                            k % 2 == 0 ? 0.9f : 0.65f});
    const bool Groove = Bar >= 4 && Bar < 23;
    if (Groove) {
      AddPattern(Kick, Beat, "X... .... ..x. ....");
      AddPattern(Shaker, Beat, "o.x. o.x. o.x. o.x.");
      const double Root = NoteNumber(Chord.Bass);
      Bass.Notes.push_back({Beat, 2.5, Root, 0.9f});
      Bass.Notes.push_back({Beat + 2.5, 0.5, Root, 0.6f});
      Bass.Notes.push_back({Beat + 3.0, 1.0, Root + Chord.Fifth, 0.7f});
    }
    if (Bar >= 4 && Bar < 20) AddPattern(Rim, Beat, ".... .... X... ....");
    if (Bar >= 12 && Bar < 20) AddPattern(Hat, Beat, "..x. ..x. ..x. ..x.");
    if (Bar == 23) Bass.Notes.push_back({Beat, 4.0, double(NoteNumber(Chord.Bass)), 0.6f});
  }
  AddPattern(Crash, 4 * 4.0, "X");
  AddPattern(Crash, 12 * 4.0, "X");

  AddMelody(Lead, 12 * 4.0,
            "F#5:8 E5:4 D5:4 | E5:12 C#5:4 | A4:4 C#5:4 E5:4 F#5:4 | D5:16 | "
            "F#5:8 A5:4 G5:2 F#5:2 | E5:8 D5:4 C#5:4 | D5:6 E5:2 F#5:8 | E5:16",
            0.85f);

  Song.Tracks = {Kick, Rim, Shaker, Hat, Crash, Bass, Pad, Keys, Lead};
  return Song;
}

// ---------------------------------------------------------------------------
// Race theme
// ---------------------------------------------------------------------------

TSong RaceSong() {
  TSong Song;
  Song.Tempo = 140;
  Song.Bars = 40;
  Song.ReverbDecay = 2.2;
  Song.ReverbDamping = 6000;
  Song.ReverbPreDelay = 0.02;
  Song.ReverbSize = 0.8;
  Song.DelayBeats = 0.75;
  Song.DelayFeedback = 0.35;
  Song.DelayTone = 4500;
  Song.LoudnessTarget = -14;
  Song.CeilingDecibels = -1.5;
  Song.Seed = 0x72616365;

  const TChord Em = {"E3 B3 E4 G4", "E4 G4 B4 E5", "E2", 7};
  const TChord C = {"C3 G3 E4 G4", "E4 G4 C5 E5", "C2", 7};
  const TChord G = {"D3 B3 D4 G4", "D4 G4 B4 D5", "G1", 7};
  const TChord D = {"D3 A3 D4 F#4", "D4 F#4 A4 D5", "D2", 7};
  const TChord Am = {"E3 A3 C4 E4", "E4 A4 C5 E5", "A1", 7};
  const TChord B = {"D#3 B3 D#4 F#4", "D#4 F#4 B4 D#5", "B1", 7};
  const TChord* Bars[40] = {
      &Em, &C, &G, &D, &Em, &C, &G, &D,                                  // drive
      &Em, &C, &G, &D, &Em, &C, &G, &D,                                  // arpeggio and pads
      &Em, &C, &G, &D, &Em, &C, &G, &D, &Am, &C, &Em, &D, &Am, &C, &B, &B,  // lead
      &Em, &C, &G, &D,                                                   // breakdown
      &Am, &C, &B, &B};                                                  // build

  TTrack Kick = Track(TInstrument::Kick, -3, 0, 0.03f, 0);
  TTrack Clap = Track(TInstrument::Clap, -1, 0, 0.2f, 0);
  TTrack Snare = Track(TInstrument::Snare, -6.5f, 0, 0.2f, 0);
  TTrack Closed = Track(TInstrument::ClosedHat, -13, 0.25f, 0.05f, 0);
  TTrack Open = Track(TInstrument::OpenHat, -21, -0.2f, 0.08f, 0);
  TTrack Crash = Track(TInstrument::Crash, -16, 0, 0.15f, 0);
  TTrack Riser = Track(TInstrument::Riser, -12.5f, 0, 0.3f, 0);
  TTrack Bass = Track(TInstrument::DriveBass, -3.5f, 0, 0, 0, 0.35f);
  TTrack Pad = Track(TInstrument::Pad, -13, 0, 0.35f, 0, 0.6f, 2.0f);
  TTrack Arp = Track(TInstrument::Pluck, -8, 0, 0.2f, 0.3f, 0.4f);
  TTrack Lead = Track(TInstrument::Lead, -8, 0, 0.2f, 0.25f);

  for (int Bar = 0; Bar < 40; ++Bar) {
    const double Beat = Bar * 4.0;
    const TChord& Chord = *Bars[Bar];
    const bool Breakdown = Bar >= 32 && Bar < 36, Build = Bar >= 36;
    const double Root = NoteNumber(Chord.Bass);

    if (!Breakdown) {
      // The last beat before the loop point holds its breath.
      AddPattern(Kick, Beat, Bar == 39 ? "X... X... X... ...." : "X... X... X... X...");
      for (int k = 0; k < (Bar == 39 ? 3 : 4); ++k) Song.DuckBeats.push_back(Beat + k);
      // Rolling bass: three sixteenths after every kick.
      for (int k = 0; k < (Bar == 39 ? 3 : 4); ++k) {
        const float Level = Bar < 4 ? 0.75f : 1.0f;
        Bass.Notes.push_back({Beat + k + 0.25, 0.2, Root, 0.9f * Level});
        Bass.Notes.push_back({Beat + k + 0.5, 0.2, Root + (k % 2 ? 12 : 0), 0.7f * Level});
        Bass.Notes.push_back({Beat + k + 0.75, 0.2, Root, 0.8f * Level});
      }
    } else {
      Bass.Notes.push_back({Beat, 4.0, Root, 0.5f});
    }

    if (Bar >= 4 && Bar < 32) AddPattern(Clap, Beat, ".... X... .... X...");
    if (Bar < 8 || Build) AddPattern(Closed, Beat, "xoXo xoXo xoXo xoXo");
    else if (Breakdown) AddPattern(Closed, Beat, "..o. ..o. ..o. ..o.");
    else AddPattern(Closed, Beat, "xo.o xo.o xo.o xo.o");
    if (Bar >= 8 && Bar < 32) AddPattern(Open, Beat, "..X. ..X. ..X. ..X.");
    if (Bar == 7 || Bar == 15 || Bar == 23) AddPattern(Snare, Beat, ".... .... .... XxXX");
    if (Bar == 31) AddPattern(Snare, Beat, ".... .... x.x. XxXX");

    if (Bar >= 8) AddChord(Pad, Beat, 4.0, Chord.Pad, Breakdown ? 1.0f : 0.8f);
    if (Bar >= 8) {
      const std::vector<std::string> Notes = Split(Chord.Arp);
      static const int Walk[8] = {0, 1, 2, 3, 1, 2, 3, 2};
      for (int k = 0; k < 16; ++k)
        Arp.Notes.push_back({Beat + k * 0.25, 0.25, double(NoteNumber(Notes[size_t(Walk[k % 8])])),
                             (k % 4 == 0 ? 1.0f : 0.7f) * (Breakdown ? 0.8f : 1.0f)});
    }
  }
  // Snare roll over the build: eighths, then sixteenths, growing louder; the
  // last beat stays silent so that the loop's first downbeat lands hard.
  for (int Step = 0; Step < 60; ++Step) {
    const bool Sixteenths = Step >= 32;
    if (!Sixteenths && Step % 2 == 1) continue;
    const float Level = 0.35f + 0.65f * float(Step) / 60.0f;
    Snare.Notes.push_back({36 * 4.0 + Step * 0.25, 0.25, 60, Level});
  }
  Riser.Notes.push_back({36 * 4.0, 16.0, 60, 1.0f});
  for (int Bar : {0, 8, 16, 24}) AddPattern(Crash, Bar * 4.0, "X");

  AddMelody(Lead, 16 * 4.0,
            "B4:2 B4:2 E5:4 D5:2 E5:2 G5:4 | G5:2 E5:2 C5:4 E5:4 G5:2 A5:2 | B5:6 A5:2 G5:4 D5:4 | "
            "F#5:6 E5:2 D5:4 A4:4 | "
            "B4:2 B4:2 E5:4 D5:2 E5:2 G5:4 | G5:2 E5:2 C5:4 E5:4 G5:2 A5:2 | B5:6 A5:2 G5:4 D5:4 | "
            "F#5:4 G5:4 A5:8 | "
            "C6:4 B5:2 A5:2 E5:4 A5:4 | G5:4 E5:2 G5:2 C6:4 B5:4 | B5:6 G5:2 E5:4 G5:2 A5:2 | "
            "F#5:8 D5:4 E5:2 F#5:2 | "
            "E5:2 A5:2 C6:4 B5:2 A5:2 E5:4 | G5:4 E5:4 G5:4 C6:4 | B5:8 A5:2 G5:2 D#5:4 | F#5:16");

  Song.Tracks = {Kick, Clap, Snare, Closed, Open, Crash, Riser, Bass, Pad, Arp, Lead};
  return Song;
}
