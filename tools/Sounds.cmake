# The game's sounds and music, made by our own synthesis at build time:
#   soundcontent  - "engine.wav" (the looped ship engine) and "menu_select.ogg"
#   speechcontent - the five spoken countdown words (libespeak-ng when present,
#                   else a synthesised beep countdown)
#   musiccontent  - the menu and race music, one run per track so that the
#                   two render in parallel
# libvorbisenc (and libespeak-ng) are linked into the tools only.
pkg_check_modules(TOOL_VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)

add_library(racegame_soundtools STATIC SoundDSP.cpp SoundFileWriter.cpp)
target_include_directories(racegame_soundtools PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(racegame_soundtools PUBLIC PkgConfig::TOOL_VORBISENC)
target_compile_options(racegame_soundtools PRIVATE -O2)

racegame_add_tool(soundcontent SoundContent.cpp)
target_link_libraries(soundcontent PRIVATE racegame_soundtools)
set(sound_files ${RACEGAME_ASSETS_DIR}/engine.wav ${RACEGAME_ASSETS_DIR}/menu_select.ogg)
add_custom_command(OUTPUT ${sound_files}
  COMMAND soundcontent ${RACEGAME_ASSETS_DIR}
  DEPENDS soundcontent
  COMMENT "Synthesising the engine sound and the select click")
racegame_add_assets(${sound_files})

pkg_check_modules(TOOL_ESPEAK IMPORTED_TARGET espeak-ng)
racegame_add_tool(speechcontent SpeechContent.cpp)
target_link_libraries(speechcontent PRIVATE racegame_soundtools)
if(TOOL_ESPEAK_FOUND)
  target_compile_definitions(speechcontent PRIVATE RACEGAME_HAVE_ESPEAK)
  target_link_libraries(speechcontent PRIVATE PkgConfig::TOOL_ESPEAK)
else()
  message(STATUS "libespeak-ng not found: the countdown will be beeps instead of speech")
endif()
set(countdown_files)
foreach(word ready three two one go)
  list(APPEND countdown_files ${RACEGAME_ASSETS_DIR}/countdown${word}.wav)
endforeach()
add_custom_command(OUTPUT ${countdown_files}
  COMMAND speechcontent ${RACEGAME_ASSETS_DIR}
  DEPENDS speechcontent
  COMMENT "Speaking the race countdown")
racegame_add_assets(${countdown_files})

racegame_add_tool(musiccontent MusicContent.cpp MusicSynth.cpp MusicScores.cpp)
target_link_libraries(musiccontent PRIVATE racegame_soundtools)
foreach(track menu race)
  if(track STREQUAL "menu")
    set(music_file ${RACEGAME_ASSETS_DIR}/musicmenu.ogg)
  else()
    set(music_file ${RACEGAME_ASSETS_DIR}/music0.ogg)
  endif()
  add_custom_command(OUTPUT ${music_file}
    COMMAND musiccontent ${track} ${music_file}
    DEPENDS musiccontent
    COMMENT "Rendering the ${track} music")
  racegame_add_assets(${music_file})
endforeach()
