# qb_embed(<target> <symbol> <file> [BROTLI])
# Compiles <file> into <target> as `extern const std::string_view qb::embedded::<symbol>`.
# With BROTLI the bytes are brotli-compressed at build time first.
set(QB_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")

function(qb_embed target symbol file)
  cmake_parse_arguments(ARG "BROTLI" "" "" ${ARGN})
  get_filename_component(abs "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  set(input "${abs}")
  if(ARG_BROTLI)
    set(input "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.br")
    add_custom_command(OUTPUT "${input}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
      COMMAND ${BROTLI_TOOL} -n -f -q 11 -c "${abs}" > "${input}"
      DEPENDS "${abs}" VERBATIM)
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${input} -DOUT=${out} -DSYMBOL=${symbol} -P "${QB_EMBED_SCRIPT}"
    DEPENDS "${input}" "${QB_EMBED_SCRIPT}" VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
