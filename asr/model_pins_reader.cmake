# Reads a file of speech model pins (asr/model_pins.cmake, or the file VELTO_MODEL_PINS names)
# into the initialiser list the catalogue includes. Also run alone by the test of
# scripts/pin_speech_models.sh: cmake -DPINS=<file> -DOUT=<file> -P asr/model_pins_reader.cmake
#
#   velto_model_pin(<model id> <repository> <revision> "<file>|<size>|<sha256>" ...)
#     the model is downloaded from the hub; size 0 and an empty digest mean "not pinned".
#   velto_model_local_dir(<model id> <folder under the home folder> "<file>|<size>|<sha256>" ...)
#     the model's files are placed in that folder by hand; every file needs its size and digest,
#     and each is checked against its digest before the model is loaded.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(velto_pin_check_names)
  foreach(v ${ARGN})
    if(NOT "${${v}}" MATCHES "^[A-Za-z0-9._/-]+$")
      message(FATAL_ERROR "${velto_pins_file}: ${v} \"${${v}}\" has characters a pin may not carry")
    endif()
  endforeach()
endfunction()

# Sets `out` to the file initialisers of one pin; `complete` demands a size and a digest each.
function(velto_pin_files id complete out)
  set(files "")
  foreach(f ${ARGN})
    if(NOT f MATCHES "^([A-Za-z0-9._-]+)\\|([0-9]+)\\|([0-9a-f]*)$")
      message(FATAL_ERROR "${velto_pins_file}: \"${f}\" of ${id} is not <file>|<size>|<sha256>")
    endif()
    string(LENGTH "${CMAKE_MATCH_3}" sha_len)
    if(NOT sha_len EQUAL 0 AND NOT sha_len EQUAL 64)
      message(FATAL_ERROR "${velto_pins_file}: the SHA-256 of ${CMAKE_MATCH_1} of ${id} is not 64 hex digits")
    endif()
    if(complete AND (NOT sha_len EQUAL 64 OR CMAKE_MATCH_2 EQUAL 0))
      message(FATAL_ERROR "${velto_pins_file}: ${CMAKE_MATCH_1} of ${id} needs its size and SHA-256 in a folder filled by hand")
    endif()
    string(APPEND files "{\"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_3}\", ${CMAKE_MATCH_2}ULL}, ")
  endforeach()
  if(files STREQUAL "")
    message(FATAL_ERROR "${velto_pins_file}: ${id} pins no file")
  endif()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Adds one pin's initialiser to the list of the caller's caller (velto_read_model_pins).
macro(velto_pin_add id text)
  if("${id}" IN_LIST velto_pinned_ids)
    message(FATAL_ERROR "${velto_pins_file}: ${id} is pinned twice")
  endif()
  set(velto_pins_cpp "${velto_pins_cpp}${text}" PARENT_SCOPE)
  set(velto_pinned_ids ${velto_pinned_ids} ${id} PARENT_SCOPE)
endmacro()

function(velto_model_pin id repo revision)
  velto_pin_check_names(id repo revision)
  velto_pin_files(${id} FALSE files ${ARGN})
  velto_pin_add(${id} "{\"${id}\", \"${repo}\", \"${revision}\", {${files}}, \"\"},\n")
endfunction()

function(velto_model_local_dir id folder)
  velto_pin_check_names(id folder)
  if("${folder}" MATCHES "^/" OR "${folder}" MATCHES "(^|/)\\.\\.(/|$)")
    message(FATAL_ERROR "${velto_pins_file}: the folder of ${id} must lie under the home folder: give it relative to it")
  endif()
  velto_pin_files(${id} TRUE files ${ARGN})
  velto_pin_add(${id} "{\"${id}\", \"\", \"\", {${files}}, \"${folder}\"},\n")
endfunction()

# Reads `pins` and writes the initialiser list to `out`; every catalogue model must be pinned.
function(velto_read_model_pins pins out)
  set(velto_pins_file "${pins}")
  set(velto_pins_cpp "")
  set(velto_pinned_ids "")
  include("${pins}")
  foreach(id parakeet-tdt-0.6b-v3-int8-prs nemotron-speech-streaming-en-0.6b)
    if(NOT id IN_LIST velto_pinned_ids)
      message(FATAL_ERROR "${pins} gives no pin for the speech model ${id}")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT "${out}" CONTENT "${velto_pins_cpp}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velto_read_model_pins("${PINS}" "${OUT}")
endif()
