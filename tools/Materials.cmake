# The game's material library and its shader descriptions, kept as sources in
# tools/materials/ and copied into the build's assets ("materials.mtl" and
# "shaders/...").
set(materials_source_dir ${CMAKE_CURRENT_SOURCE_DIR}/materials)
file(GLOB_RECURSE material_sources CONFIGURE_DEPENDS RELATIVE ${materials_source_dir}
  ${materials_source_dir}/materials.mtl ${materials_source_dir}/shaders/*)
set(material_outputs)
foreach(source ${material_sources})
  set(output ${RACEGAME_ASSETS_DIR}/${source})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${materials_source_dir}/${source} ${output}
    DEPENDS ${materials_source_dir}/${source}
    COMMENT "Copying ${source}")
  list(APPEND material_outputs ${output})
endforeach()
racegame_add_assets(${material_outputs})
