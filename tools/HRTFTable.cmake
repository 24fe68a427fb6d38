# The mixer's head-related data set, computed from a spherical-head model and
# compiled into the audio library (audio/BrixAudioHRTF.cpp includes it). A
# build that takes its content from another build (the i386 build) copies that
# build's tables, so that both mix with the very same coefficients.
set(hrtf_dir ${CMAKE_BINARY_DIR}/generated/audio)
set(hrtf_names AudioHRTFCoefficients.inc AudioHRTFDelays.inc)
set(hrtf_files)
foreach(name ${hrtf_names})
  list(APPEND hrtf_files ${hrtf_dir}/${name})
endforeach()
if(RACEGAME_CONTENT_FROM)
  set(hrtf_sources)
  foreach(name ${hrtf_names})
    list(APPEND hrtf_sources ${RACEGAME_CONTENT_FROM}/generated/audio/${name})
  endforeach()
  add_custom_command(OUTPUT ${hrtf_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${hrtf_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${hrtf_sources} ${hrtf_dir}
    DEPENDS ${hrtf_sources}
    COMMENT "Copying the head-related data set of ${RACEGAME_CONTENT_FROM}")
else()
  racegame_add_tool(hrtftable HRTFTable.cpp)
  add_custom_command(OUTPUT ${hrtf_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${hrtf_dir}
    COMMAND hrtftable ${hrtf_dir}
    DEPENDS hrtftable
    COMMENT "Computing the head-related data set")
endif()
add_custom_target(hrtftable_data DEPENDS ${hrtf_files})
add_dependencies(racegame_audio hrtftable_data)
target_include_directories(racegame_audio PRIVATE ${CMAKE_BINARY_DIR}/generated)
