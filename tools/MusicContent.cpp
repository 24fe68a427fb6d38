// Build-time content tool: renders one of the game's two music tracks and
// encodes it as Ogg Vorbis (44,100 Hz stereo, quality 0.4).
//
//   musiccontent menu|race OUTPUT_FILE
//
// "menu" is the menu theme ("musicmenu.ogg"), "race" the race theme
// ("music0.ogg"); see MusicScores.cpp. The file is one seamless loop: the
// game's music player rewinds to the first frame at the end of the stream.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/MusicSynth.h"
#include "tools/SoundFileWriter.h"

int main(int ArgumentCount, char** Arguments) {
  const bool Menu = ArgumentCount == 3 && std::strcmp(Arguments[1], "menu") == 0;
  const bool Race = ArgumentCount == 3 && std::strcmp(Arguments[1], "race") == 0;
  if (!Menu && !Race) {
    std::fprintf(stderr, "usage: musiccontent menu|race OUTPUT_FILE\n");
    return 2;
  }
  constexpr int Rate = 44100;
  const std::filesystem::path Output = Arguments[2];
  std::error_code Error;
  if (Output.has_parent_path()) std::filesystem::create_directories(Output.parent_path(), Error);
  const std::vector<float> Music = RenderSong(Menu ? MenuSong() : RaceSong(), Rate);
  return WriteOggVorbisFile(Output, Music, 2, Rate, 0.4f, Menu ? 0x4d454e55 : 0x52414345) ? 0 : 1;
}
