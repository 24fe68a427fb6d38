# The reference Ogg Vorbis encoder and decoder that the audio tests, the mixer
# benchmark and the fuzz seeds use (a program of its own: see the source).
pkg_check_modules(TOOL_VORBIS REQUIRED IMPORTED_TARGET vorbisenc vorbisfile vorbis ogg)
racegame_add_tool(oggfixture OggFixture.cpp)
target_link_libraries(oggfixture PRIVATE PkgConfig::TOOL_VORBIS)
