#pragma once
// Writers of the game's sound files, for the sound content tools.
//
// - RIFF WAVE: integer PCM, 16 bits, 1 or 2 channels, optionally with a
//   "smpl" chunk holding one forward loop. The game's WAVE reader takes a
//   loop's end as exclusive (the first frame after the loop), so a loop over
//   the whole sound from frame S ends at the frame count.
// - Ogg Vorbis through libvorbisenc in variable-bit-rate mode.
//
// Samples are floats of nominal range [-1, 1]; the 16-bit conversion adds
// triangular dither from a seeded generator (so the output is the same on
// every run) and clamps. Every writer reports failure with a message on
// standard error and leaves no partial file behind.
#include <cstdint>
#include <filesystem>
#include <vector>

// One forward loop, in frames: Start is the first looped frame, End the frame
// after the last (exclusive, as the game reads it).
struct TWaveLoop {
  uint32_t Start = 0;
  uint32_t End = 0;
};

// Interleaved floats to 16-bit integers: x * 32767 plus triangular dither of
// one least significant bit peak, rounded and clamped to [-32768, 32767].
// A non-zero DitherSeed makes the dither; 0 rounds without dither.
std::vector<int16_t> QuantizeTo16Bit(const std::vector<float>& Samples, uint64_t DitherSeed);

// A 16-bit PCM WAVE file of Channels (1 or 2) interleaved channels; with Loop,
// a "smpl" chunk with that one forward loop (which must lie within the frames
// and hold at least one frame).
bool WriteWaveFile(const std::filesystem::path& Path, const std::vector<int16_t>& Samples, int Channels,
                   int SampleRate, const TWaveLoop* Loop);

// An Ogg Vorbis file of Channels (1 or 2) interleaved channels at the given
// variable-bit-rate quality (-0.1 .. 1.0; 0.4 is libvorbis' "q4"). The Ogg
// stream serial number is fixed by the caller, so the bytes repeat.
bool WriteOggVorbisFile(const std::filesystem::path& Path, const std::vector<float>& Samples, int Channels,
                        int SampleRate, float Quality, int32_t Serial);
