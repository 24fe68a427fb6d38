# The player's racer: "ship2.mdl" with its albedo atlas and the glow companion
# that the material library derives the ship's glow material from.
racegame_add_tool(shipmodel ShipModel.cpp ShipMesh.cpp ShipTexture.cpp)
target_link_libraries(shipmodel PRIVATE PkgConfig::TOOL_PNG)
set(ship_files ${RACEGAME_ASSETS_DIR}/ship2.mdl ${RACEGAME_ASSETS_DIR}/ship2.png ${RACEGAME_ASSETS_DIR}/ship2_glow.png)
add_custom_command(OUTPUT ${ship_files}
  COMMAND shipmodel ${RACEGAME_ASSETS_DIR}
  DEPENDS shipmodel
  COMMENT "Building the ship model and its textures")
racegame_add_assets(${ship_files})
