# The frame tool: renders the built track with ships through the game's
# pipeline into PNG files without a player. Not run at build time; the
# renderer's tests and the frame benchmark share its scene library.
add_library(racegame_framescene STATIC ${CMAKE_CURRENT_SOURCE_DIR}/frame/FrameScene.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/frame/FrameGolden.cpp)
target_include_directories(racegame_framescene PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(racegame_framescene PUBLIC racegame_engine PkgConfig::TOOL_PNG)
add_executable(racegame_frame ${CMAKE_CURRENT_SOURCE_DIR}/frame/FrameTool.cpp)
target_link_libraries(racegame_frame PRIVATE racegame_framescene)
set_target_properties(racegame_frame PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
add_dependencies(racegame_frame assets)
