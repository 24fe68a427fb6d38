# The trainer of the computer drivers' network, and the trained network
# "aibrain.bin": kept as a source in tools/ai/ (training takes minutes) and
# copied into the build's assets. tools/ai/README.md has the one command that
# makes it again, byte for byte.
racegame_add_tool(aitrainer AITrainer.cpp)
target_link_libraries(aitrainer PRIVATE racegame_game)

set(aibrain_output ${RACEGAME_ASSETS_DIR}/aibrain.bin)
add_custom_command(OUTPUT ${aibrain_output}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/ai/aibrain.bin ${aibrain_output}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ai/aibrain.bin
  COMMENT "Copying aibrain.bin")
racegame_add_assets(${aibrain_output})
