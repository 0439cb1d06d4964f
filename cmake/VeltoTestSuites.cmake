# One test of ctest per test suite of a GoogleTest program: each suite runs in a process of its
# own. A process per test case started every program (and its sanitizer runtime and libraries)
# once per case, which cost more than most of the cases themselves.
#
# velto_add_test_suites(<target> [PROPERTIES <name> <value>...])
# The suites are listed when ctest runs (the program is asked with --gtest_list_tests) and again
# only after the program was rebuilt.
function(velto_add_test_suites target)
  cmake_parse_arguments(A "" "" "PROPERTIES" ${ARGN})
  set(props "")
  list(LENGTH A_PROPERTIES n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET A_PROPERTIES ${i} key)
      list(GET A_PROPERTIES ${j} value)
      string(APPEND props " ${key} [=[${value}]=]")
    endforeach()
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(velto_suites_exe [==[$<TARGET_FILE:${target}>]==])
set(velto_suites_list [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==])
set(velto_suites_props [==[${props}]==])
set(velto_long_suites_file [==[${PROJECT_SOURCE_DIR}/cmake/long_test_suites.txt]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/VeltoTestSuitesList.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
