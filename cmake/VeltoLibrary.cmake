# One library per top-level folder. Sources, public headers and tests sit side by side:
# every *.cpp under the folder is part of the library except *_test.cpp (the library's
# test program), *_main.cpp (program entries) and anything under a fuzz/ folder.
function(velto_library name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(srcs ${all_srcs})
  list(FILTER srcs EXCLUDE REGEX "(_test|_main)\\.cpp$")
  # Matched on the path inside the library, so a checkout under a folder named fuzz still builds.
  foreach(src ${all_srcs})
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${src}")
    if(rel MATCHES "(^|/)fuzz/")
      list(REMOVE_ITEM srcs "${src}")
    endif()
  endforeach()
  set(tests ${all_srcs})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")

  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()

  # A fuzz build (scripts/fuzz.sh) also makes one libFuzzer program per fuzz/*_fuzz.cpp.
  if(VELTO_FUZZ)
    file(GLOB_RECURSE fuzzers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp")
    list(FILTER fuzzers INCLUDE REGEX "/fuzz/[^/]+_fuzz\\.cpp$")
    foreach(src ${fuzzers})
      get_filename_component(fuzzer ${src} NAME_WE)
      add_executable(${fuzzer} ${src})
      target_link_libraries(${fuzzer} PRIVATE ${name})
      target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${fuzzer} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
    endforeach()
  endif()

  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${A_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      VELTO_TEST_MODELS_DIR="${VELTO_TEST_MODELS_DIR}"
      VELTO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    add_dependencies(${name}_tests velto_test_models)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "VELTO_TEST_MODELS_DIR=${VELTO_TEST_MODELS_DIR}")
  endif()
endfunction()
