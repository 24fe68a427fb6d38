// RIFF WAVE reader: integer PCM of 8, 16, 24 and 32 bits, 32-bit IEEE float,
// the extensible header (read as integer PCM) and IMA ADPCM, mono or stereo,
// with up to two loops from a "smpl" chunk.
//
// Every size and offset in the file is checked against the bytes really
// there before anything is allocated or read; a malformed file answers false.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/BrixAudioFixedPoint.h"
#include "audio/BrixAudioSample.h"

namespace {

using AudioFixedPoint::Clamp16;

constexpr uint16_t TagPCM = 1, TagFloat = 3, TagIMAADPCM = 17, TagExtensible = 0xFFFE;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
bool IsId(const uint8_t* p, const char* Id) { return std::memcmp(p, Id, 4) == 0; }

// The first 16 bytes of a "fmt " or "pcm " chunk.
struct TWaveFormat {
  bool Present = false;
  uint16_t Tag = 0, Channels = 0, BlockAlign = 0, Bits = 0;
  uint32_t Rate = 0;
  void Parse(const uint8_t* p) {
    Present = true;
    Tag = Read16(p);
    Channels = Read16(p + 2);
    Rate = Read32(p + 4);
    BlockAlign = Read16(p + 12);
    Bits = Read16(p + 14);
  }
};

enum class TEncoding { Invalid, PCM, Float, IMAADPCM };

TEncoding EncodingOf(const TWaveFormat& F) {
  if (F.Channels != 1 && F.Channels != 2) return TEncoding::Invalid;
  const bool IntegerWidth = F.Bits == 8 || F.Bits == 16 || F.Bits == 24 || F.Bits == 32;
  if ((F.Tag == TagPCM || F.Tag == TagExtensible) && IntegerWidth) return TEncoding::PCM;
  if (F.Tag == TagFloat && F.Bits == 32) return TEncoding::Float;
  if (F.Tag == TagFloat && IntegerWidth) return TEncoding::PCM;
  if (F.Tag == TagIMAADPCM && F.Bits == 4) return TEncoding::IMAADPCM;
  return TEncoding::Invalid;
}

// Seeks to an absolute position and checks that the stream really got there.
bool SeekTo(TStream& Stream, int64_t Position) { return Stream.Seek(Position, TSeekOrigin::Begin) == Position; }

// ---------------------------------------------------------------------------
// IMA ADPCM

constexpr int32_t IMAStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int32_t IMAIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct TIMAChannel {
  int32_t Predictor = 0;
  int32_t Index = 0;
  // The header's step index comes from the file: it is clamped before it
  // ever indexes the step table.
  void Begin(const uint8_t* Header) {
    Predictor = static_cast<int16_t>(Read16(Header));
    Index = std::clamp<int32_t>(Header[2], 0, 88);
  }
  int32_t Decode(int32_t Nibble) {
    const int32_t StepSize = IMAStepTable[Index];
    int32_t Diff = StepSize >> 3;
    if (Nibble & 1) Diff += StepSize >> 2;
    if (Nibble & 2) Diff += StepSize >> 1;
    if (Nibble & 4) Diff += StepSize;
    if (Nibble & 8) Diff = -Diff;
    Predictor = Clamp16(Predictor + Diff);
    Index = std::clamp(Index + IMAIndexTable[Nibble & 7], 0, 88);
    return Predictor;
  }
};

// Frames in one block of Bytes bytes: the header sample plus two samples per
// byte (mono), or eight per four-byte group of each channel (stereo).
int64_t IMABlockFrames(int64_t Bytes, int32_t Channels) {
  if (Bytes < 4 * Channels) return 0;
  if (Channels == 1) return 2 * Bytes - 7;
  return 1 + 8 * ((Bytes - 8) / 8);
}

// Decodes one block into stereo frames at Out; returns the frame count.
int64_t DecodeIMABlock(const uint8_t* Block, int64_t Bytes, int32_t Channels, int32_t* Out) {
  const int64_t Frames = IMABlockFrames(Bytes, Channels);
  if (Frames == 0) return 0;
  TIMAChannel State[2];
  for (int32_t c = 0; c < Channels; ++c) State[c].Begin(Block + 4 * c);
  Out[0] = State[0].Predictor;
  Out[1] = State[Channels - 1].Predictor;
  if (Channels == 1) {
    for (int64_t i = 4; i < Bytes; ++i) {
      const int64_t f = 1 + 2 * (i - 4);
      Out[2 * f] = Out[2 * f + 1] = State[0].Decode(Block[i] & 15);
      Out[2 * f + 2] = Out[2 * f + 3] = State[0].Decode(Block[i] >> 4);
    }
  } else {
    // Groups of four bytes per channel in turn, eight samples each, low
    // nibble first.
    for (int64_t Group = 0; 1 + 8 * (Group + 1) <= Frames; ++Group) {
      const uint8_t* p = Block + 8 + 8 * Group;
      for (int32_t c = 0; c < 2; ++c)
        for (int32_t k = 0; k < 4; ++k) {
          const int64_t f = 1 + 8 * Group + 2 * k;
          Out[2 * f + c] = State[c].Decode(p[4 * c + k] & 15);
          Out[2 * f + 2 + c] = State[c].Decode(p[4 * c + k] >> 4);
        }
    }
  }
  return Frames;
}

// ---------------------------------------------------------------------------
// Loops

// One 24-byte loop record into a mode, start and (exclusive) end.
void ParseLoop(const uint8_t* Record, int32_t& Mode, int32_t& Start, int32_t& End) {
  const uint32_t Type = Read32(Record + 4), First = Read32(Record + 8), Last = Read32(Record + 12);
  Mode = Type == 1 ? almPingPong : Type == 2 ? almBackward : almForward;
  if (First >= Last) Mode = almNone;
  // Both bounds are limited to the sample's own range by SanitizeLoops.
  Start = static_cast<int32_t>(std::min<uint32_t>(First, INT32_MAX));
  End = static_cast<int32_t>(std::min<uint32_t>(Last, INT32_MAX));
}

}  // namespace

bool TAudioSoundSamples::LoadWAV(TStream& Stream, TAudioSoundSample& Sample) {
  const int64_t Size = Stream.GetSize();
  uint8_t Header[12];
  if (!SeekTo(Stream, 0) || !Stream.ReadExact(Header, 12)) return false;
  if (!(IsId(Header, "RIFF") || IsId(Header, "LIST")) || !(IsId(Header + 8, "WAVE") || IsId(Header + 8, "wave")))
    return false;

  // Chunk walk: the first chunk of each kind counts.
  TWaveFormat Fmt, Pcm;
  bool HaveFact = false;
  int64_t DataPos = -1, SmplPos = -1, XtraPos = -1, ListPos = -1;
  int64_t Pos = 12;
  while (Pos + 8 <= Size) {
    uint8_t Chunk[8];
    if (!SeekTo(Stream, Pos) || !Stream.ReadExact(Chunk, 8)) return false;
    const int64_t ChunkSize = Read32(Chunk + 4);
    const int64_t End = Pos + 8 + ChunkSize;
    // The last eight bytes of the file hold a chunk only when it is empty;
    // otherwise they are trailing bytes, not a header whose data would lie
    // past the end.
    if (Pos + 8 == Size && ChunkSize != 0) break;
    if (End > Size) return false;
    uint8_t Bytes[16];
    if (IsId(Chunk, "fmt ") || std::memcmp(Chunk, "fmt\0", 4) == 0) {
      if (!Fmt.Present) {
        if (ChunkSize < 16 || !Stream.ReadExact(Bytes, 16)) return false;
        Fmt.Parse(Bytes);
      }
    } else if (IsId(Chunk, "pcm ") || std::memcmp(Chunk, "pcm\0", 4) == 0) {
      if (!Pcm.Present) {
        if (ChunkSize < 16 || !Stream.ReadExact(Bytes, 16)) return false;
        Pcm.Parse(Bytes);
      }
    } else if (IsId(Chunk, "fact")) {
      if (!HaveFact) {
        if (ChunkSize < 4 || !Stream.ReadExact(Bytes, 4)) return false;
        HaveFact = true;
      }
    } else if (IsId(Chunk, "data")) {
      if (DataPos < 0) DataPos = Pos;
    } else if (IsId(Chunk, "smpl")) {
      if (SmplPos < 0) SmplPos = Pos;
    } else if (IsId(Chunk, "xtra")) {
      if (XtraPos < 0) XtraPos = Pos;
    } else if (IsId(Chunk, "list")) {
      if (ListPos < 0) ListPos = Pos;
    }
    // Odd-sized chunks are followed by a pad byte (when the file has it).
    Pos = End + ((ChunkSize & 1) != 0 && End < Size ? 1 : 0);
  }

  const TWaveFormat& Format = (Fmt.Present && Pcm.Present && Fmt.Tag != TagPCM && Fmt.Tag != TagFloat) ? Pcm : Fmt;
  if (!Format.Present) return false;
  const TEncoding Encoding = EncodingOf(Format);
  if (Encoding == TEncoding::Invalid || DataPos < 0) return false;
  // A rate of 0 would stop every voice, one past Int32 cannot be stored.
  if (Format.Rate == 0 || Format.Rate > INT32_MAX) return false;
  uint8_t Chunk[8];
  if (!SeekTo(Stream, DataPos) || !Stream.ReadExact(Chunk, 8)) return false;
  const int64_t DataSize = Read32(Chunk + 4);  // within the stream: checked by the walk
  const int32_t Channels = Format.Channels;

  // Frame count, and for IMA ADPCM the block layout: the format's block
  // align when it splits the data into several blocks, else one block.
  int64_t Frames = 0, BlockBytes = 0;
  if (Encoding == TEncoding::IMAADPCM) {
    if (DataSize < 4 * Channels) return false;
    BlockBytes = (Format.BlockAlign >= 4 * Channels && Format.BlockAlign < DataSize) ? Format.BlockAlign : DataSize;
    Frames = (DataSize / BlockBytes) * IMABlockFrames(BlockBytes, Channels) + IMABlockFrames(DataSize % BlockBytes, Channels);
  } else {
    Frames = DataSize / (Format.Bits / 8 * Channels);
  }
  if (Frames > MaxSampleFrames) return false;
  std::vector<uint8_t> Raw(static_cast<size_t>(DataSize));
  if (!Stream.ReadExact(Raw.data(), DataSize)) return false;

  // Loops: the first of two records is the sustain loop.
  int32_t LoopMode = almNone, LoopStart = 0, LoopEnd = 0;
  int32_t SustainMode = almNone, SustainStart = 0, SustainEnd = 0;
  if (SmplPos >= 0) {
    uint8_t Smpl[8 + 36];
    if (!SeekTo(Stream, SmplPos) || !Stream.ReadExact(Smpl, sizeof(Smpl))) return false;
    const int64_t SmplSize = Read32(Smpl + 4);
    const uint32_t LoopCount = Read32(Smpl + 8 + 28);
    const int32_t Records = LoopCount > 1 ? 2 : static_cast<int32_t>(LoopCount);
    // The records must lie inside the chunk, not in whatever follows it.
    if (SmplSize < 36 + 24 * Records) return false;
    uint8_t Record[24];
    for (int32_t r = 0; r < Records; ++r) {
      if (!Stream.ReadExact(Record, 24)) return false;
      if (Records == 2 && r == 0)
        ParseLoop(Record, SustainMode, SustainStart, SustainEnd);
      else
        ParseLoop(Record, LoopMode, LoopStart, LoopEnd);
    }
  }
  if (ListPos >= 0) {
    uint8_t List[12];
    if (!SeekTo(Stream, ListPos) || !Stream.ReadExact(List, 12)) return false;
    if (IsId(List + 8, "INFO")) {
      const int64_t ListEnd = ListPos + 8 + Read32(List + 4);
      int64_t Sub = ListPos + 12;
      while (Sub < ListEnd) {
        uint8_t SubHeader[8];
        if (!SeekTo(Stream, Sub) || !Stream.ReadExact(SubHeader, 8)) return false;
        Sub += 8 + static_cast<int64_t>(Read32(SubHeader + 4));
        // A sub-chunk whose data run past the stream does not land there and
        // fails the load, as any other chunk does.
        if (!SeekTo(Stream, Sub)) return false;
      }
    }
  }
  if (XtraPos >= 0) {
    uint8_t Xtra[8 + 16];
    if (!SeekTo(Stream, XtraPos) || !Stream.ReadExact(Xtra, sizeof(Xtra))) return false;
  }

  // Conversion into the frame store.
  if (!Sample.AllocateFrames(Frames)) return false;
  int32_t* Out = Sample.Data;
  const uint8_t* In = Raw.data();
  const int64_t Values = Frames * Channels;
  std::vector<int32_t> Mono;
  int32_t* Target = Out;
  if (Channels == 1 && Encoding != TEncoding::IMAADPCM) {
    Mono.resize(static_cast<size_t>(Values));
    Target = Mono.data();
  }
  switch (Encoding) {
    case TEncoding::PCM:
      for (int64_t i = 0; i < Values; ++i) {
        const uint8_t* p = In + i * (Format.Bits / 8);
        switch (Format.Bits) {
          case 8: Target[i] = (static_cast<int32_t>(p[0]) - 128) * 256; break;
          case 16: Target[i] = static_cast<int16_t>(Read16(p)); break;
          case 24: {
            // The upper 16 bits of the signed 24-bit value.
            const uint32_t Raw24 = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                   (static_cast<uint32_t>(p[2]) << 16);
            Target[i] = static_cast<int32_t>(Raw24 << 8) >> 16;
            break;
          }
          default: Target[i] = static_cast<int32_t>(Read32(p)) >> 16; break;
        }
      }
      break;
    case TEncoding::Float:
      for (int64_t i = 0; i < Values; ++i) {
        float Value;
        std::memcpy(&Value, In + 4 * i, 4);
        // NaN and values beyond full scale are clamped, not converted blindly.
        Target[i] = std::isnan(Value) ? 0 : Clamp16(AudioFixedPoint::RoundToInt32(std::clamp(Value, -2.0f, 2.0f) * 32767.0));
      }
      break;
    case TEncoding::IMAADPCM: {
      int64_t Frame = 0;
      for (int64_t Offset = 0; Offset < DataSize; Offset += BlockBytes)
        Frame += DecodeIMABlock(In + Offset, std::min(BlockBytes, DataSize - Offset), Channels, Out + 2 * Frame);
      break;
    }
    case TEncoding::Invalid: return false;
  }
  if (!Mono.empty())
    for (int64_t i = 0; i < Frames; ++i) Out[2 * i] = Out[2 * i + 1] = Mono[static_cast<size_t>(i)];

  Sample.Length = static_cast<int32_t>(Frames);
  Sample.SampleRate = static_cast<int32_t>(Format.Rate);
  Sample.LoopMode = LoopMode;
  Sample.LoopStart = LoopStart;
  Sample.LoopEnd = LoopEnd;
  Sample.SustainLoopMode = SustainMode;
  Sample.SustainLoopStart = SustainStart;
  Sample.SustainLoopEnd = SustainEnd;
  Sample.SanitizeLoops();
  return true;
}
