# The game's race track: "moon_track.trk" and the images it names (surface
# textures with their glow images and the sky), built by our track builder.
file(GLOB trackbuilder_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/track/*.cpp)
racegame_add_tool(trackbuilder ${trackbuilder_sources})
target_link_libraries(trackbuilder PRIVATE PkgConfig::TOOL_PNG Threads::Threads)
set(track_asset_names moon_track.trk moon_sky_equirectangularmap.png
  track_road.png track_road_glow.png track_startline.png track_wall.png track_wall_glow.png
  track_chevron.png track_chevron_glow.png track_ground.png track_tunnel.png track_tunnel_glow.png
  track_marker.png track_marker_glow.png)
set(track_asset_files)
foreach(name ${track_asset_names})
  list(APPEND track_asset_files ${RACEGAME_ASSETS_DIR}/${name})
endforeach()
add_custom_command(OUTPUT ${track_asset_files}
  COMMAND trackbuilder ${RACEGAME_ASSETS_DIR}
  DEPENDS trackbuilder
  COMMENT "Building the moon track")
racegame_add_assets(${track_asset_files})
