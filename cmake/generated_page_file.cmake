# Page sources generated from a C++ list (the event union, the command bindings). The build writes
# them into <build>/generated/ and never into the source tree: the page imports the committed copy,
# and a drift test fails while that copy differs from the list. `web_refresh_generated` copies the
# build's versions over the committed ones (`cmake --build <build> --target web_refresh_generated`).
add_custom_target(web_refresh_generated COMMENT "Refreshing the committed generated page sources")

function(zentil_generated_page_file target generator committed)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${committed})
  set(out ${CMAKE_BINARY_DIR}/generated/${relative})
  get_filename_component(out_dir ${out} DIRECTORY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${generator} ${out}
    DEPENDS ${generator}
    COMMENT "Generating ${relative} into the build folder"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
  add_custom_target(${target}_refresh
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${out} ${committed}
    DEPENDS ${out}
    COMMENT "Copying ${relative} into the source tree"
    VERBATIM)
  add_dependencies(web_refresh_generated ${target}_refresh)
endfunction()
