/*
 * Turns float sample buffers into sound files. QuantizeTo16Bit converts floats to dithered 16-bit
 * integers, and WriteWaveFile lays those out as a RIFF WAVE file with an optional forward loop in
 * a smpl chunk. WriteOggVorbisFile encodes floats with libvorbis into Ogg pages. Both writers
 * check the layout first, build the whole file in memory and write it with one call. Every failure
 * goes through Fail, which reports on stderr, removes the path and returns false.
 */
#include "tools/SoundFileWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "tools/SoundDSP.h"

namespace {

// Little-endian, as RIFF requires; only the low 16 bits of Value are written.
void PutU16(std::vector<uint8_t>& Out, uint32_t Value) {
  Out.push_back(uint8_t(Value));
  Out.push_back(uint8_t(Value >> 8));
}

void PutU32(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(Value >> (8 * i)));
}

void PutId(std::vector<uint8_t>& Out, const char* Id) { Out.insert(Out.end(), Id, Id + 4); }

// The false result lets callers end with return Fail(...); a removal error is ignored.
bool Fail(const std::filesystem::path& Path, const char* What) {
  std::fprintf(stderr, "sound writer: %s: %s\n", Path.string().c_str(), What);
  std::error_code Ignored;
  std::filesystem::remove(Path, Ignored);
  return false;
}

// The fclose result is checked as well, because buffered bytes may be written out only there.
bool WriteBytes(const std::filesystem::path& Path, const std::vector<uint8_t>& Bytes) {
  FILE* File = std::fopen(Path.string().c_str(), "wb");
  if (!File) return Fail(Path, "cannot create the file");
  const bool Written = std::fwrite(Bytes.data(), 1, Bytes.size(), File) == Bytes.size();
  const bool Closed = std::fclose(File) == 0;
  if (!Written || !Closed) return Fail(Path, "cannot write the file");
  return true;
}

}  // namespace

// DitherSeed 0 turns dither off and gives plain rounding; any other seed gives the same noise each
// time.
std::vector<int16_t> QuantizeTo16Bit(const std::vector<float>& Samples, uint64_t DitherSeed) {
  std::vector<int16_t> Out(Samples.size());
  TRandom Random(DitherSeed);
  for (size_t i = 0; i < Samples.size(); ++i) {
    // 1.0 maps to 32767 and -1.0 to -32767; 0.5 gives 16383.5, which rounds to 16384.
    double Value = double(Samples[i]) * 32767.0;
    // Triangular dither: the sum of two uniform values of half a step each.
    if (DitherSeed != 0) Value += 0.5 * (double(Random.Signed()) + double(Random.Signed()));
    // Halves round upward for negative values too: -2.5 becomes -2.
    Value = std::floor(Value + 0.5);
    if (!(Value >= -32768.0)) Value = -32768.0;  // also NaN
    if (Value > 32767.0) Value = 32767.0;
    Out[i] = int16_t(Value);
  }
  return Out;
}

bool WriteWaveFile(const std::filesystem::path& Path, const std::vector<int16_t>& Samples, int Channels,
                   int SampleRate, const TWaveLoop* Loop) {
  if (Channels < 1 || Channels > 2 || SampleRate <= 0 || Samples.size() % size_t(Channels) != 0)
    return Fail(Path, "unsupported sound layout");
  const uint64_t DataBytes = uint64_t(Samples.size()) * 2;
  const uint64_t Frames = Samples.size() / size_t(Channels);
  // The RIFF size field is 32 bits wide; stay well inside it.
  if (DataBytes > 0x7FFF0000u) return Fail(Path, "sound too long for a WAVE file");
  // The loop must be non-empty, and End may not exceed the frame count.
  if (Loop && (Loop->Start >= Loop->End || Loop->End > Frames)) return Fail(Path, "loop outside the sound");

  const uint32_t FmtBytes = 16;
  const uint32_t SmplBytes = Loop ? 36 + 24 : 0;
  // The size counts everything after its own field. For stereo with 1000 frames and no loop it is
  // 4 + 24 + 4008 = 4036, in a 4044-byte file. 16-bit data always has an even size, so no pad byte
  // is needed.
  const uint32_t RiffBytes = 4 + (8 + FmtBytes) + (8 + uint32_t(DataBytes)) + (Loop ? 8 + SmplBytes : 0);
  std::vector<uint8_t> Out;
  Out.reserve(size_t(RiffBytes) + 8);
  PutId(Out, "RIFF");
  PutU32(Out, RiffBytes);
  PutId(Out, "WAVE");

  PutId(Out, "fmt ");
  PutU32(Out, FmtBytes);
  PutU16(Out, 1);  // integer PCM
  PutU16(Out, uint32_t(Channels));
  PutU32(Out, uint32_t(SampleRate));
  PutU32(Out, uint32_t(SampleRate) * uint32_t(Channels) * 2);  // bytes per second
  PutU16(Out, uint32_t(Channels) * 2);                         // bytes per frame
  PutU16(Out, 16);

  PutId(Out, "data");
  PutU32(Out, uint32_t(DataBytes));
  // The uint16 cast keeps the two's-complement bit pattern, written low byte first.
  for (int16_t Sample : Samples) PutU16(Out, uint16_t(Sample));

  if (Loop) {
    PutId(Out, "smpl");
    PutU32(Out, SmplBytes);
    PutU32(Out, 0);                                              // manufacturer
    PutU32(Out, 0);                                              // product
    // 44.1 kHz gives 22676 ns.
    PutU32(Out, uint32_t(std::lround(1e9 / double(SampleRate))));  // sample period in ns
    PutU32(Out, 60);                                             // MIDI unity note
    PutU32(Out, 0);                                              // pitch fraction
    PutU32(Out, 0);                                              // SMPTE format
    PutU32(Out, 0);                                              // SMPTE offset
    PutU32(Out, 1);                                              // loop records
    PutU32(Out, 0);                                              // sampler data bytes
    PutU32(Out, 0);                                              // cue point id
    PutU32(Out, 0);                                              // type 0: forward
    PutU32(Out, Loop->Start);
    PutU32(Out, Loop->End);
    PutU32(Out, 0);  // fraction
    PutU32(Out, 0);  // play count 0: endless
  }
  return WriteBytes(Path, Out);
}

bool WriteOggVorbisFile(const std::filesystem::path& Path, const std::vector<float>& Samples, int Channels,
                        int SampleRate, float Quality, int32_t Serial) {
  if (Channels < 1 || Channels > 2 || SampleRate <= 0 || Samples.size() % size_t(Channels) != 0)
    return Fail(Path, "unsupported sound layout");
  vorbis_info Info;
  vorbis_info_init(&Info);
  // On refusal only Info has been initialised, so only Info is cleared.
  if (vorbis_encode_init_vbr(&Info, Channels, SampleRate, Quality) != 0) {
    vorbis_info_clear(&Info);
    return Fail(Path, "the Vorbis encoder refuses this format");
  }
  vorbis_comment Comment;
  vorbis_comment_init(&Comment);
  vorbis_dsp_state Dsp;
  vorbis_analysis_init(&Dsp, &Info);
  vorbis_block Block;
  vorbis_block_init(&Dsp, &Block);
  ogg_stream_state Stream;
  ogg_stream_init(&Stream, Serial);

  std::vector<uint8_t> Out;
  ogg_page Page;
  auto AppendPage = [&] {
    Out.insert(Out.end(), Page.header, Page.header + Page.header_len);
    Out.insert(Out.end(), Page.body, Page.body + Page.body_len);
  };

  // The three header packets go on pages of their own, as the format asks.
  ogg_packet Identification, CommentPacket, Codebooks;
  // The header packets enter the stream before any audio packet.
  vorbis_analysis_headerout(&Dsp, &Comment, &Identification, &CommentPacket, &Codebooks);
  ogg_stream_packetin(&Stream, &Identification);
  ogg_stream_packetin(&Stream, &CommentPacket);
  ogg_stream_packetin(&Stream, &Codebooks);
  while (ogg_stream_flush(&Stream, &Page) != 0) AppendPage();

  auto Drain = [&] {
    ogg_packet Packet;
    // Each released block is analysed and passed to the bitrate manager; pageout emits only full
    // pages and keeps the rest buffered.
    while (vorbis_analysis_blockout(&Dsp, &Block) == 1) {
      vorbis_analysis(&Block, nullptr);
      vorbis_bitrate_addblock(&Block);
      while (vorbis_bitrate_flushpacket(&Dsp, &Packet) != 0) {
        ogg_stream_packetin(&Stream, &Packet);
        while (ogg_stream_pageout(&Stream, &Page) != 0) AppendPage();
      }
    }
  };

  const size_t Frames = Samples.size() / size_t(Channels);
  constexpr size_t Chunk = 4096;
  for (size_t First = 0; First < Frames; First += Chunk) {
    const size_t Count = std::min(Chunk, Frames - First);
    // At most 4096 frames per chunk, split into the encoder's per-channel buffers; an empty buffer
    // skips this loop but still ends the stream.
    float** Buffer = vorbis_analysis_buffer(&Dsp, int(Count));
    for (size_t i = 0; i < Count; ++i)
      for (int c = 0; c < Channels; ++c) Buffer[c][i] = Samples[(First + i) * size_t(Channels) + size_t(c)];
    vorbis_analysis_wrote(&Dsp, int(Count));
    Drain();
  }
  vorbis_analysis_wrote(&Dsp, 0);  // end of stream: the last page carries the exact length
  Drain();
  while (ogg_stream_flush(&Stream, &Page) != 0) AppendPage();

  // Teardown runs in the reverse order of setup.
  ogg_stream_clear(&Stream);
  vorbis_block_clear(&Block);
  vorbis_dsp_clear(&Dsp);
  vorbis_comment_clear(&Comment);
  vorbis_info_clear(&Info);
  return WriteBytes(Path, Out);
}
