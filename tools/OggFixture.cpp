// oggfixture: the reference Ogg Vorbis codec (libvorbisenc and libvorbisfile)
// for the audio tests, benchmarks and fuzz seeds. It runs as a program of its
// own because the game's integer decoder exports the same symbol names as the
// reference library, so the two never share a process.
//   oggfixture encode IN.raw OUT.ogg CHANNELS RATE [QUALITY]
//     IN.raw: interleaved signed 16-bit little-endian samples.
//   oggfixture decode IN.ogg OUT.raw
//     OUT.raw: interleaved signed 16-bit little-endian samples.
// Deterministic: a fixed stream serial number, so the same input gives the
// same file.
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> ReadFile(const char* Path) {
  std::vector<unsigned char> Data;
  FILE* File = std::fopen(Path, "rb");
  if (!File) return Data;
  unsigned char Buffer[65536];
  size_t Got;
  while ((Got = std::fread(Buffer, 1, sizeof(Buffer), File)) > 0) Data.insert(Data.end(), Buffer, Buffer + Got);
  std::fclose(File);
  return Data;
}

bool WritePages(FILE* File, ogg_stream_state& Stream, bool Flush) {
  ogg_page Page;
  while (Flush ? ogg_stream_flush(&Stream, &Page) : ogg_stream_pageout(&Stream, &Page)) {
    if (std::fwrite(Page.header, 1, static_cast<size_t>(Page.header_len), File) != static_cast<size_t>(Page.header_len) ||
        std::fwrite(Page.body, 1, static_cast<size_t>(Page.body_len), File) != static_cast<size_t>(Page.body_len))
      return false;
  }
  return true;
}

int Encode(const char* In, const char* Out, int Channels, long Rate, float Quality) {
  const std::vector<unsigned char> Raw = ReadFile(In);
  const long Frames = static_cast<long>(Raw.size() / (2 * static_cast<size_t>(Channels)));
  vorbis_info Info;
  vorbis_info_init(&Info);
  if (vorbis_encode_init_vbr(&Info, Channels, Rate, Quality) != 0) return 3;
  vorbis_comment Comment;
  vorbis_comment_init(&Comment);
  vorbis_dsp_state Dsp;
  vorbis_block Block;
  vorbis_analysis_init(&Dsp, &Info);
  vorbis_block_init(&Dsp, &Block);
  ogg_stream_state Stream;
  ogg_stream_init(&Stream, 20261212);
  ogg_packet Header, CommentHeader, CodeHeader;
  vorbis_analysis_headerout(&Dsp, &Comment, &Header, &CommentHeader, &CodeHeader);
  ogg_stream_packetin(&Stream, &Header);
  ogg_stream_packetin(&Stream, &CommentHeader);
  ogg_stream_packetin(&Stream, &CodeHeader);
  FILE* File = std::fopen(Out, "wb");
  if (!File || !WritePages(File, Stream, true)) return 4;
  long Done = 0;
  for (;;) {
    const long Count = Frames - Done < 1024 ? Frames - Done : 1024;
    if (Count > 0) {
      float** Buffer = vorbis_analysis_buffer(&Dsp, static_cast<int>(Count));
      for (long i = 0; i < Count; ++i)
        for (int c = 0; c < Channels; ++c) {
          const size_t At = 2 * (static_cast<size_t>(Done + i) * static_cast<size_t>(Channels) + static_cast<size_t>(c));
          Buffer[c][i] = static_cast<short>(Raw[At] | (Raw[At + 1] << 8)) / 32768.0f;
        }
      Done += Count;
    }
    vorbis_analysis_wrote(&Dsp, static_cast<int>(Count));
    while (vorbis_analysis_blockout(&Dsp, &Block) == 1) {
      vorbis_analysis(&Block, nullptr);
      vorbis_bitrate_addblock(&Block);
      ogg_packet Packet;
      while (vorbis_bitrate_flushpacket(&Dsp, &Packet)) {
        ogg_stream_packetin(&Stream, &Packet);
        if (!WritePages(File, Stream, false)) return 4;
      }
    }
    if (Count == 0) break;
  }
  if (!WritePages(File, Stream, true)) return 4;
  ogg_stream_clear(&Stream);
  vorbis_block_clear(&Block);
  vorbis_dsp_clear(&Dsp);
  vorbis_comment_clear(&Comment);
  vorbis_info_clear(&Info);
  return std::fclose(File) == 0 ? 0 : 4;
}

int Decode(const char* In, const char* Out) {
  OggVorbis_File File;
  if (ov_fopen(In, &File) != 0) return 3;
  FILE* Output = std::fopen(Out, "wb");
  if (!Output) return 4;
  char Buffer[8192];
  int Section = 0;
  long Got;
  while ((Got = ov_read(&File, Buffer, sizeof(Buffer), 0, 2, 1, &Section)) != 0) {
    if (Got < 0) continue;
    if (std::fwrite(Buffer, 1, static_cast<size_t>(Got), Output) != static_cast<size_t>(Got)) return 4;
  }
  ov_clear(&File);
  return std::fclose(Output) == 0 ? 0 : 4;
}

}  // namespace

// libvorbisenc keeps a small block of its multichannel setup until exit; the
// sanitizer build must not turn that into a failing exit code of the tool.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc >= 6 && std::strcmp(argv[1], "encode") == 0)
    return Encode(argv[2], argv[3], std::atoi(argv[4]), std::atol(argv[5]), argc > 6 ? static_cast<float>(std::atof(argv[6])) : 0.6f);
  if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2], argv[3]);
  std::fprintf(stderr, "usage: oggfixture encode IN.raw OUT.ogg CHANNELS RATE [QUALITY] | decode IN.ogg OUT.raw\n");
  return 2;
}
