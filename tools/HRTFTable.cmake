# The mixer's head-related data set, computed from a spherical-head model and
# compiled into the audio library (audio/BrixAudioHRTF.cpp includes it).
racegame_add_tool(hrtftable HRTFTable.cpp)
set(hrtf_dir ${CMAKE_BINARY_DIR}/generated/audio)
set(hrtf_files ${hrtf_dir}/AudioHRTFCoefficients.inc ${hrtf_dir}/AudioHRTFDelays.inc)
add_custom_command(OUTPUT ${hrtf_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${hrtf_dir}
  COMMAND hrtftable ${hrtf_dir}
  DEPENDS hrtftable
  COMMENT "Computing the head-related data set")
add_custom_target(hrtftable_data DEPENDS ${hrtf_files})
add_dependencies(racegame_audio hrtftable_data)
target_include_directories(racegame_audio PRIVATE ${CMAKE_BINARY_DIR}/generated)
