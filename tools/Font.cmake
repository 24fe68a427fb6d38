# The game font, copied from Debian's DejaVu package.
set(RACEGAME_FONT_SOURCE /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf CACHE FILEPATH
  "TrueType font copied into the assets as font1.ttf")
if(NOT EXISTS ${RACEGAME_FONT_SOURCE})
  message(FATAL_ERROR "Missing ${RACEGAME_FONT_SOURCE}: install fonts-dejavu-core")
endif()
add_custom_command(OUTPUT ${RACEGAME_ASSETS_DIR}/font1.ttf
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RACEGAME_ASSETS_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${RACEGAME_FONT_SOURCE} ${RACEGAME_ASSETS_DIR}/font1.ttf
  DEPENDS ${RACEGAME_FONT_SOURCE}
  COMMENT "Copying the game font")
racegame_add_assets(${RACEGAME_ASSETS_DIR}/font1.ttf)
