/*
 * Decodes Ogg Vorbis audio held in memory into 16-bit samples, and loads a whole file into a
 * sample's stereo frame store. Open moves the file's bytes into the decoder's own memory stream
 * and gives the library four callbacks that read, seek and tell on that stream. Read wraps ov_read
 * and refuses links whose channel count differs from the first link's, while Rewind seeks only
 * when something was read since the last start. LoadOGG opens a decoder, sizes the store from the
 * stated length, then decodes 4096-frame chunks and folds each one to stereo 32-bit frames.
 */
#include "audio/BrixAudioOGG.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <climits>

#include "audio/BrixAudioSample.h"

namespace {

// ---------------------------------------------------------------------------
// Stream callbacks on the in-memory copy

size_t ReadCallback(void* Buffer, size_t Size, size_t Count, void* Source) {
  // A zero size or count returns 0 items at once, which also keeps the division below from
  // dividing by zero.
  if (Size == 0 || Count == 0) return 0;
  // Caps the request so that Items * Size fits in an int32_t; for example, Size 2 and Count 2^31
  // give 1073741823 items.
  const size_t Items = std::min<size_t>(Count, static_cast<size_t>(INT32_MAX) / Size);
  const int64_t Got = static_cast<TStream*>(Source)->Read(Buffer, static_cast<int64_t>(Items * Size));
  // Whole items only: 5 bytes read at Size 2 report 2 items. A zero or negative read reports 0.
  return Got > 0 ? static_cast<size_t>(Got) / Size : 0;
}

int SeekCallback(void* Source, ogg_int64_t Offset, int Whence) {
  TStream* Stream = static_cast<TStream*>(Source);
  int64_t Position;
  // Whence 0, 1 and 2 are the C library's SEEK_SET, SEEK_CUR and SEEK_END; any other value leaves
  // the position as it is.
  switch (Whence) {
    case 0: Position = Stream->Seek(Offset, TSeekOrigin::Begin); break;
    case 1: Position = Stream->Seek(Offset, TSeekOrigin::Current); break;
    case 2: Position = Stream->Seek(Offset, TSeekOrigin::End); break;
    default: Position = Stream->GetPosition(); break;
  }
  return static_cast<int>(std::min<int64_t>(Position, INT_MAX));
}

// Nothing to close: the stream is a member of the decoder and goes away with it.
int CloseCallback(void*) { return 0; }

long TellCallback(void* Source) {
  return static_cast<long>(std::min<int64_t>(static_cast<TStream*>(Source)->GetPosition(), LONG_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoder

TAudioOggDecoder::TAudioOggDecoder() : File(std::make_unique<OggVorbis_File>()) {}

TAudioOggDecoder::~TAudioOggDecoder() {
  // ov_clear runs only after ov_open_callbacks succeeded, because a failed open has already been
  // released by the library.
  if (Opened) ov_clear(File.get());
}

std::unique_ptr<TAudioOggDecoder> TAudioOggDecoder::Open(std::vector<uint8_t> Bytes) {
  std::unique_ptr<TAudioOggDecoder> Decoder(new TAudioOggDecoder());
  Decoder->Stream.Data() = std::move(Bytes);
  Decoder->Stream.SetPosition(0);
  // The fields are in ov_callbacks order: read, seek, close, tell.
  const ov_callbacks Callbacks = {ReadCallback, SeekCallback, CloseCallback, TellCallback};
  // On failure the library has already released what it set up.
  if (ov_open_callbacks(&Decoder->Stream, Decoder->File.get(), nullptr, 0, Callbacks) != 0) return nullptr;
  // Set before the header checks, so a return at the next test still clears the library state
  // through the destructor.
  Decoder->Opened = true;
  const vorbis_info* Info = ov_info(Decoder->File.get(), -1);
  // The library gives the rate as a long, and a rate above INT32_MAX would not fit SampleRate.
  if (!Info || Info->channels <= 0 || Info->rate <= 0 || Info->rate > INT32_MAX) return nullptr;
  Decoder->Channels = Info->channels;
  Decoder->SampleRate = static_cast<int32_t>(Info->rate);
  return Decoder;
}

// Link -1 asks for the total over every chained link.
int64_t TAudioOggDecoder::TotalFrames() { return ov_pcm_total(File.get(), -1); }

int32_t TAudioOggDecoder::Read(int16_t* Buffer, int32_t Bytes) {
  // Any read, even a failed one, moves the decoder off frame 0, so the next Rewind must seek.
  AtStart = false;
  int Bitstream = 0;
  const long Result = ov_read(File.get(), reinterpret_cast<char*>(Buffer), Bytes, &Bitstream);
  if (Result > 0) {
    const vorbis_info* Info = ov_info(File.get(), -1);
    if (!Info || Info->channels != Channels) return OV_EBADLINK;
    CurrentBitstream = Bitstream;
  }
  return static_cast<int32_t>(std::clamp<long>(Result, INT32_MIN, INT32_MAX));
}

int32_t TAudioOggDecoder::Rewind() {
  if (AtStart) return 0;
  const int Result = ov_pcm_seek(File.get(), 0);
  // A failed seek leaves AtStart false, so the next Rewind tries again.
  AtStart = Result == 0;
  return Result;
}

// ---------------------------------------------------------------------------
// Channel fold

void AudioFoldToStereo(const int16_t* In, int32_t Channels, int32_t Frames, int32_t* Out) {
  for (int32_t i = 0; i < Frames; ++i, In += Channels, Out += 2) {
    int32_t L, R;
    switch (Channels) {
      case 1: L = R = In[0]; break;
      case 2: L = In[0]; R = In[1]; break;
      // The sums are int32_t, so they cannot overflow: 30000 + 30000 = 60000, and 60000 >> 1 gives
      // 30000.
      case 3: L = (In[0] + In[1]) >> 1; R = (In[1] + In[2]) >> 1; break;
      case 4: L = (In[0] + In[2]) >> 1; R = (In[1] + In[3]) >> 1; break;
      case 5: L = (In[0] + In[1] + In[3]) / 3; R = (In[1] + In[2] + In[4]) / 3; break;
      case 6: L = (In[0] + In[1] + In[3] + In[5]) >> 2; R = (In[2] + In[1] + In[4] + In[5]) >> 2; break;
      default: L = In[0]; R = In[1]; break;
    }
    Out[0] = L;
    Out[1] = R;
  }
}

// ---------------------------------------------------------------------------
// Whole-sample decoding

bool TAudioSoundSamples::LoadOGG(TStream& Stream, TAudioSoundSample& Sample) {
  Stream.SetPosition(0);
  // The whole stream is read into a vector that the decoder takes over.
  std::unique_ptr<TAudioOggDecoder> Decoder = TAudioOggDecoder::Open(Stream.ReadAll());
  if (!Decoder) return false;
  const int32_t Channels = Decoder->Channels;
  // The stated length sizes the frame store: it must be there and sane.
  const int64_t Frames = Decoder->TotalFrames();
  if (Frames <= 0 || Frames > MaxSampleFrames) return false;
  if (!Sample.AllocateFrames(Frames)) return false;

  constexpr int32_t ChunkFrames = 4096;
  // Room for 4096 interleaved frames; with 2 channels that is 8192 int16_t values.
  std::vector<int16_t> Chunk(static_cast<size_t>(ChunkFrames) * static_cast<size_t>(Channels));
  int64_t Decoded = 0;
  while (Decoded < Frames) {
    const int32_t Want = static_cast<int32_t>(std::min<int64_t>(ChunkFrames, Frames - Decoded));
    // The byte count is frames * channels * 2, for example 4096 * 2 * 2 = 16384.
    const int32_t Result = Decoder->Read(Chunk.data(), Want * Channels * 2);
    // A hole is a gap in the data, and the loop reads on past it.
    if (Result == OV_HOLE) continue;
    // At the end of the stream or on an error, decoding stops and keeps the frames it already has.
    if (Result <= 0) break;
    // Divides by bytes per frame and drops any partial frame; the min keeps the count within the
    // chunk.
    const int32_t Got = std::min(Result / (2 * Channels), Want);
    AudioFoldToStereo(Chunk.data(), Channels, Got, Sample.Data + 2 * Decoded);
    Decoded += Got;
  }
  // When the decode ends early, Length is still the stated frame count, and the frames that were
  // never decoded stay at the zeros AllocateFrames wrote.
  if (Decoded == 0) return false;
  Sample.Length = static_cast<int32_t>(Frames);
  Sample.SampleRate = Decoder->SampleRate;
  Sample.LoopMode = Sample.SustainLoopMode = almNone;
  Sample.LoopStart = Sample.LoopEnd = Sample.SustainLoopStart = Sample.SustainLoopEnd = 0;
  return true;
}
