# The menu artwork: every PNG the menu pages, the loading gate, the start
# splash and the on-screen keyboard read, painted by our own tool with the
# text set in the game font through the project's TrueType engine.
racegame_add_tool(menuart MenuArt.cpp MenuArtCanvas.cpp MenuArtScene.cpp)
target_link_libraries(menuart PRIVATE racegame_graphics PkgConfig::TOOL_PNG)
# Groups of about equal work, so the build paints them side by side.
set(menuart_groups
  "startsplash_1,letterbox_x,letterbox_y,black,white,loading_circle,mousecursor"
  "startsplash_0,startsplash_2,openclose_both,openclose_left,openclose_right"
  "mainmenu_bg,mainmenu_bottom_buttons,mainmenu_logobig,mainmenu_menulines,mainmenu_tvscreen"
  "generic_bg,generic_bottom_buttons,startgame_level_lock,textoption_bg,textlongoption_bg,textline_bg"
  "startgame_level_tutorial,startgame_level_beginner,startgame_level_medium,startgame_level_hardcore"
  "keyboard_bg,keyboard_keys,keyboard_keys_pressed")
foreach(group ${menuart_groups})
  string(REPLACE "," ";" names "${group}")
  set(outputs)
  foreach(name ${names})
    list(APPEND outputs ${RACEGAME_ASSETS_DIR}/${name}.png)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RACEGAME_ASSETS_DIR}
    COMMAND menuart ${RACEGAME_ASSETS_DIR}/font1.ttf ${RACEGAME_ASSETS_DIR} ${names}
    DEPENDS menuart ${RACEGAME_ASSETS_DIR}/font1.ttf
    COMMENT "Painting the menu art: ${names}")
  racegame_add_assets(${outputs})
endforeach()
