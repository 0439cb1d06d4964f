# Carries a file's bytes in the program:
#   velto_embed_file(<target> FUNCTION <ns::name> HEADER <header> FILE <path>)
# generates one source that pulls the file into read-only data with .incbin and defines
# `std::span<const std::uint8_t> ns::name()` over it, as declared in the target's <header>.
# An empty FILE defines the function over no bytes (an optional model the build was not given).
set(VELTO_EMBED_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/embed_file.cpp.in")

function(velto_embed_file target)
  cmake_parse_arguments(A "" "FUNCTION;HEADER;FILE" "" ${ARGN})
  if(NOT A_FUNCTION OR NOT A_HEADER)
    message(FATAL_ERROR "velto_embed_file(${target}): FUNCTION and HEADER are required")
  endif()
  string(REGEX MATCH "^(.*)::([A-Za-z_][A-Za-z0-9_]*)$" matched "${A_FUNCTION}")
  if(NOT matched)
    message(FATAL_ERROR "velto_embed_file(${target}): FUNCTION must be namespace::name, not ${A_FUNCTION}")
  endif()
  set(EMBED_NAMESPACE "${CMAKE_MATCH_1}")
  set(EMBED_FUNCTION "${CMAKE_MATCH_2}")
  string(REPLACE "::" "_" EMBED_SYMBOL "velto_embed_${A_FUNCTION}")
  set(EMBED_HEADER "${A_HEADER}")
  set(EMBED_FILE "${A_FILE}")
  if(A_FILE)
    set(EMBED_HAVE_FILE 1)
  else()
    set(EMBED_HAVE_FILE 0)
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed/${EMBED_SYMBOL}.cpp")
  configure_file("${VELTO_EMBED_TEMPLATE}" "${out}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
  # Kept out of unity batches: a batch would not carry the file dependency below, and the source
  # costs nothing to compile on its own.
  set_source_files_properties("${out}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(A_FILE)
    set_source_files_properties("${out}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${A_FILE}")
  endif()
endfunction()
