#pragma once
// Ogg Vorbis through libvorbisidec (the integer decoder), shared by the
// sample loader and the music tracks: a decoder that reads an in-memory copy
// of the file through the library's stream callbacks, and the fold of 1 to 6
// channels (in Vorbis channel order) down to stereo.
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/BrixStream.h"

struct OggVorbis_File;

class TAudioOggDecoder {
public:
  // Opens the file held in Bytes; nullptr when it is not Ogg Vorbis or its
  // headers give no channels or no sample rate.
  static std::unique_ptr<TAudioOggDecoder> Open(std::vector<uint8_t> Bytes);
  // Closes the decoder (ov_clear).
  ~TAudioOggDecoder();
  TAudioOggDecoder(const TAudioOggDecoder&) = delete;
  TAudioOggDecoder& operator=(const TAudioOggDecoder&) = delete;

  // Length in frames as the file states it (ov_pcm_total); negative when the
  // file does not say.
  int64_t TotalFrames();
  // Up to Bytes bytes of interleaved signed 16-bit host-order samples
  // (ov_read): the byte count, 0 at the end, or a negative library error.
  // A chained link whose channel count differs from the first link's is
  // reported as an error (-137, a bad link), so callers never misread frames.
  int32_t Read(int16_t* Buffer, int32_t Bytes);
  // Back to frame 0; 0 on success. A decoder that has read nothing since it
  // was opened or last rewound is at frame 0 already and is left as it is,
  // so a track's first play decodes exactly what the whole-sample loader
  // decodes straight from its open. Otherwise the library seeks
  // (ov_pcm_seek), which can fail on a damaged file.
  int32_t Rewind();

  int32_t Channels = 0;
  int32_t SampleRate = 0;
  int32_t CurrentBitstream = 0;

private:
  TAudioOggDecoder();
  TMemoryStream Stream;
  std::unique_ptr<OggVorbis_File> File;
  bool Opened = false;
  bool AtStart = true;
};

// Folds Frames frames of Channels interleaved samples into stereo 32-bit
// frames: 1: L = R = c0; 2: c0, c1; 3: (c0 + c1) >> 1, (c1 + c2) >> 1;
// 4: (c0 + c2) >> 1, (c1 + c3) >> 1; 5: (c0 + c1 + c3) / 3, (c1 + c2 + c4) / 3;
// 6: (c0 + c1 + c3 + c5) >> 2, (c2 + c1 + c4 + c5) >> 2; 7 or more: c0, c1.
void AudioFoldToStereo(const int16_t* In, int32_t Channels, int32_t Frames, int32_t* Out);
