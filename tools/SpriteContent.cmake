# Sprite images and the atlas description of the demonstration screen, drawn
# by our content tool (libpng is linked into the tool only).
racegame_add_tool(spritecontent SpriteContent.cpp)
target_link_libraries(spritecontent PRIVATE PkgConfig::TOOL_PNG)
set(RACEGAME_DEMO_SPRITES ship ring star panel arrow orb tiles badges)
set(demo_sprite_files ${RACEGAME_ASSETS_DIR}/demo/badges.xml)
foreach(sprite ${RACEGAME_DEMO_SPRITES})
  list(APPEND demo_sprite_files ${RACEGAME_ASSETS_DIR}/demo/${sprite}.png)
endforeach()
add_custom_command(OUTPUT ${demo_sprite_files}
  COMMAND spritecontent ${RACEGAME_ASSETS_DIR}
  DEPENDS spritecontent
  COMMENT "Drawing the demonstration sprites")
racegame_add_assets(${demo_sprite_files})
