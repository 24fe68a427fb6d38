#pragma once
// A small music renderer for the game's soundtrack: a song is a tempo, a
// length in bars and a set of tracks, each an instrument with its notes, mix
// level, pan and effect sends. RenderSong plays every note with the
// instrument's synthesis, sums the tracks, runs the shared echo and reverb,
// and masters the result (DC removal, loudness normalisation, peak limiting).
//
// The whole song is one seamless loop: notes are written around a circular
// buffer of exactly Bars bars (a note ringing past the end sounds at the
// start), and the echo, the reverb, the side-chain dips and the limiter all
// run around the loop, so that the last bar flows into the first with its
// tails. Times in a score are in beats (a quarter note) from the song's
// start; pitches are MIDI note numbers (60 = C4).
#include <cstdint>
#include <string>
#include <vector>

enum class TInstrument {
  Kick,       // punchy electronic kick: pitch-swept sine with a click
  SoftKick,   // rounder, longer, quieter kick
  Clap,       // three noise bursts and a short tail
  Snare,      // tone plus bright noise, for rolls
  ClosedHat,  // short bright noise
  OpenHat,    // longer bright noise
  Crash,      // wide, long cymbal wash
  Rim,        // wooden click of a rim shot
  Shaker,     // soft high noise with a slow attack
  Riser,      // noise sweeping upwards over the note, growing louder
  DriveBass,  // saw bass through a plucked resonant low-pass
  SoftBass,   // round sine bass
  Pad,        // four detuned saws per note, filtered, slow attack
  Pluck,      // saw and square with a fast filter decay
  Keys,       // two-operator FM electric piano
  Lead,       // three detuned saws with delayed vibrato
  SoftLead,   // breathy sine lead with vibrato
};

struct TNote {
  double Beat = 0;    // start
  double Length = 0;  // held for this many beats (the release follows)
  double Pitch = 60;  // MIDI note number; drums ignore it
  float Velocity = 1;
};

struct TTrack {
  TInstrument Instrument = TInstrument::Kick;
  float GainDecibels = 0;
  float Pan = 0;         // -1 left .. 1 right (constant-power law)
  float ReverbSend = 0;  // share of the track sent to the reverb
  float DelaySend = 0;   // share sent to the ping-pong echo
  float Duck = 0;        // depth of the side-chain dip at every duck beat (0 .. 1)
  float Brightness = 1;  // scales the instrument's filter opening
  std::vector<TNote> Notes;
};

struct TSong {
  double Tempo = 120;  // beats per minute
  int Bars = 8;        // of four beats
  double ReverbDecay = 2, ReverbDamping = 6000, ReverbPreDelay = 0.02, ReverbSize = 0.8;
  double DelayBeats = 0.75, DelayFeedback = 0.35, DelayTone = 4500;
  double LoudnessTarget = -14;  // LUFS
  double CeilingDecibels = -1.5;
  uint64_t Seed = 1;
  std::vector<double> DuckBeats;  // where the side-chain dips (on the kicks)
  std::vector<TTrack> Tracks;
};

// ---------------------------------------------------------------------------
// Score helpers
// ---------------------------------------------------------------------------

// "C4" = 60, "F#3" = 54, "Bb2" = 46; aborts on a malformed name (scores are
// the tool's own text, so a typo must stop the build).
int NoteNumber(const std::string& Name);

// Adds a melody from Beat on: tokens "NOTE:LENGTH" or ".:LENGTH" (a rest),
// lengths in sixteenth notes, "|" separating bars, each of which must add up
// to 16 sixteenths. Returns the beat after the last token.
double AddMelody(TTrack& Track, double Beat, const std::string& Text, float Velocity = 1);

// Adds a hit for every marked sixteenth of a pattern, from Beat on: 'X' at
// velocity 1, 'x' 0.7, 'o' 0.4; '.' is silent and spaces are ignored.
void AddPattern(TTrack& Track, double Beat, const std::string& Pattern, double Pitch = 60);

// Adds every note of a space-separated list ("E3 B3 E4 G4") at Beat.
void AddChord(TTrack& Track, double Beat, double Length, const std::string& Notes, float Velocity = 1);

// The two songs of the game.
TSong MenuSong();
TSong RaceSong();

// ---------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------

// Frames of one loop of the song at Rate; the tempo must give a whole number
// of frames per sixteenth (checked by an abort, as with the scores).
size_t SongFrames(const TSong& Song, int Rate);

// The mastered song, interleaved stereo, SongFrames long, seamless when
// played in a loop.
std::vector<float> RenderSong(const TSong& Song, int Rate);
