# The tests of ctest for a GoogleTest program: a long suite (cmake/long_test_suites.txt) runs
# in a process of its own, the others VELTO_SUITES_PER_PROCESS to a process, in the order the
# program lists them. A process per test case, or per suite, started every program (and its
# sanitizer runtime and libraries) more often than the cases took to run.
#
# velto_add_test_suites(<target> [PROPERTIES <name> <value>...])
# The suites are listed when ctest runs (the program is asked with --gtest_list_tests) and again
# only after the program was rebuilt.
set(VELTO_SUITES_PER_PROCESS 8 CACHE STRING "How many short test suites one test process runs")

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
set(velto_suites_per_process ${VELTO_SUITES_PER_PROCESS})
include([==[${PROJECT_SOURCE_DIR}/cmake/VeltoTestSuitesList.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
