# Run by ctest: lists a test program's suites (when the program is newer than the list) and
# adds its tests. See VeltoTestSuites.cmake.
if(NOT EXISTS "${velto_suites_list}" OR "${velto_suites_exe}" IS_NEWER_THAN "${velto_suites_list}"
   OR "${velto_long_suites_file}" IS_NEWER_THAN "${velto_suites_list}")
  if(NOT EXISTS "${velto_suites_exe}")
    message(FATAL_ERROR "The test program ${velto_suites_exe} is not built.")
  endif()
  execute_process(COMMAND "${velto_suites_exe}" --gtest_list_tests
                  OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${velto_suites_exe} failed (${rc}):\n${listed}${errors}")
  endif()
  # A suite's line starts in the first column and ends with a dot (a typed suite's comment
  # follows it); its cases are indented under it.
  string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_/]*\\." suites "${listed}")
  file(STRINGS "${velto_long_suites_file}" long_suites REGEX "^[^#]")
  # A long suite runs alone; the others run a few to a process. Starting an instrumented
  # program costs a few tenths of a second, more than most suites, and the test command starts
  # hundreds. A test is named after its suites joined by "+", so that ctest -R <Suite> finds it.
  set(text "")
  set(group "")
  set(filter "")
  set(count 0)
  list(LENGTH suites left)
  foreach(line ${suites})
    math(EXPR left "${left} - 1")
    string(REGEX REPLACE "^\n?(.*)\\.$" "\\1" suite "${line}")
    list(FIND long_suites "${suite}" rank)
    if(rank GREATER_EQUAL 0)
      math(EXPR cost "1000 - ${rank}")
      string(APPEND text "add_test([==[${suite}]==] [==[${velto_suites_exe}]==] [==[--gtest_filter=${suite}.*]==])\n"
                         "set_tests_properties([==[${suite}]==] PROPERTIES COST ${cost} ${velto_suites_props})\n")
    else()
      if(count EQUAL 0)
        set(group "${suite}")
        set(filter "${suite}.*")
      else()
        string(APPEND group "+${suite}")
        string(APPEND filter ":${suite}.*")
      endif()
      math(EXPR count "${count} + 1")
    endif()
    if(count GREATER 0 AND (count EQUAL ${velto_suites_per_process} OR left EQUAL 0))
      string(APPEND text "add_test([==[${group}]==] [==[${velto_suites_exe}]==] [==[--gtest_filter=${filter}]==])\n")
      if(NOT velto_suites_props STREQUAL "")
        string(APPEND text "set_tests_properties([==[${group}]==] PROPERTIES ${velto_suites_props})\n")
      endif()
      set(count 0)
    endif()
  endforeach()
  file(WRITE "${velto_suites_list}" "${text}")
endif()
include("${velto_suites_list}")
