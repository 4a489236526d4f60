# Runs ostrel-host once in a folder of its own and checks its exit status, its
# output, exactly which files it left there, and that every file the case put
# there first is as it was, unless the case expects it replaced.
#   HOST, EMULATOR   the program and what runs it (empty natively)
#   SETUP_HOST       optionally, the program the run: steps of SETUP use
#                    (another build's, for the checks across builds); HOST by default
#   WORK             the folder, emptied first; the command runs in it
#   SETUP            what to put in WORK first, separated by "^", each one of
#                      dir:NAME             a folder
#                      file:NAME=TEXT       a file holding TEXT (kept as it is)
#                      readonly:NAME=TEXT   the same, read-only
#                      copy:NAME=PATH       a copy of the file PATH (kept as it is)
#                      symlink:NAME=TARGET  a symbolic link to TARGET
#                      hardlink:NAME=PATH   a second name for the file PATH in WORK
#                      fifo:NAME            a named pipe
#                      run:ARGS             a run of ostrel-host that must succeed,
#                                           its arguments separated by ","; "\,"
#                                           is a comma within an argument
#   ARGS             arguments, separated by "^"; NOTHING: none
#   ENVIRONMENT      NAME=VALUE settings for the run, separated by "^"
#   LIMITS           options of run_limited.py, separated by "^": --stdout closed|full|broken
#                    (standard output closed, /dev/full, or a pipe whose reader has gone),
#                    --file-limit BYTES (as `ulimit -f`)
#   EXIT             the expected exit status; CRASH: anything but 0 (a crash
#                    under AddressSanitizer exits 1)
#   FILES            every file and folder WORK must hold afterwards (SETUP's
#                    included), separated by "^"; nothing else
#   REPLACED         the files of SETUP that the run is expected to replace, separated by "^"
#   MATCH            regular expressions the standard output must match, separated by "^";
#                    NOTHING: the standard output must be empty
#   ERROR_MATCH      one regular expression the standard error must match;
#                    NOTHING: the standard error must be empty
#   ERROR_AT_MOST    optionally, the most bytes the standard error may hold (0 too)
cmake_minimum_required(VERSION 3.25)
if(NOT SETUP_HOST)
  set(SETUP_HOST "${HOST}")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

string(REPLACE "^" ";" setup "${SETUP}")
set(kept)
set(made)
foreach(step IN LISTS setup)
  string(REGEX MATCH "^([a-z]+):([^=]*)(=(.*))?$" parsed "${step}")
  set(kind "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  set(value "${CMAKE_MATCH_4}")
  list(APPEND made "${name}")
  if(kind STREQUAL "dir")
    file(MAKE_DIRECTORY "${WORK}/${name}")
  elseif(kind STREQUAL "file" OR kind STREQUAL "readonly")
    file(WRITE "${WORK}/${name}" "${value}")
    if(kind STREQUAL "readonly")
      file(CHMOD "${WORK}/${name}" PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
    endif()
    list(APPEND kept "${name}")
  elseif(kind STREQUAL "copy")
    file(COPY_FILE "${value}" "${WORK}/${name}")
    list(APPEND kept "${name}")
  elseif(kind STREQUAL "symlink")
    file(CREATE_LINK "${value}" "${WORK}/${name}" SYMBOLIC)
  elseif(kind STREQUAL "hardlink")
    file(CREATE_LINK "${WORK}/${value}" "${WORK}/${name}")
  elseif(kind STREQUAL "fifo")
    execute_process(COMMAND mkfifo "${WORK}/${name}" RESULT_VARIABLE fifo_status)
    if(NOT fifo_status EQUAL 0)
      message(FATAL_ERROR "mkfifo ${name} failed")
    endif()
  elseif(kind STREQUAL "run")
    string(REPLACE "\\," "<comma>" run_arguments "${name}")
    string(REPLACE "," ";" run_arguments "${run_arguments}")
    list(TRANSFORM run_arguments REPLACE "<comma>" ",")
    execute_process(COMMAND ${EMULATOR} ${SETUP_HOST} ${run_arguments} WORKING_DIRECTORY "${WORK}"
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status STREQUAL "0")
      message(FATAL_ERROR "the setup run exited ${status}\nstdout:\n${out}\nstderr:\n${err}")
    endif()
  else()
    message(FATAL_ERROR "unknown setup step '${step}'")
  endif()
endforeach()
string(REPLACE "^" ";" replaced "${REPLACED}")
foreach(name IN LISTS kept)
  if(NOT name IN_LIST replaced)
    file(SHA256 "${WORK}/${name}" before_${name})
  endif()
endforeach()

if(ARGS STREQUAL "NOTHING")
  set(ARGS "")
endif()
string(REPLACE "^" ";" arguments "${ARGS}")
string(REPLACE "^" ";" environment "${ENVIRONMENT}")
set(command ${EMULATOR} ${HOST} ${arguments})
if(LIMITS)
  string(REPLACE "^" ";" limits "${LIMITS}")
  set(command python3 ${CMAKE_CURRENT_LIST_DIR}/run_limited.py ${limits} ${command})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${command} WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXIT STREQUAL "CRASH")
  if(status STREQUAL "0")
    message(FATAL_ERROR "exit status ${status}, expected a crash\nstdout:\n${out}\nstderr:\n${err}")
  endif()
elseif(NOT status STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit status ${status}, expected ${EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(MATCH STREQUAL "NOTHING")
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "standard output is not empty:\n${out}")
  endif()
  set(MATCH "")
endif()
string(REPLACE "^" ";" patterns "${MATCH}")
foreach(pattern IN LISTS patterns)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "standard output does not match '${pattern}':\n${out}")
  endif()
endforeach()
if(ERROR_MATCH STREQUAL "NOTHING")
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "standard error is not empty:\n${err}")
  endif()
elseif(NOT ERROR_MATCH STREQUAL "" AND NOT err MATCHES "${ERROR_MATCH}")
  message(FATAL_ERROR "standard error does not match '${ERROR_MATCH}':\n${err}")
endif()
if(NOT ERROR_AT_MOST STREQUAL "")
  string(LENGTH "${err}" error_length)
  if(error_length GREATER ERROR_AT_MOST)
    message(FATAL_ERROR "standard error holds ${error_length} bytes, more than ${ERROR_AT_MOST}:\n${err}")
  endif()
endif()

# A temporary file left behind counts as much as a stray output.
file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${WORK}" "${WORK}/*")
string(REPLACE "^" ";" expected "${FILES}")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "the folder holds [${found}], expected [${expected}]\nstdout:\n${out}\nstderr:\n${err}")
endif()
foreach(name IN LISTS kept)
  if(DEFINED before_${name})
    file(SHA256 "${WORK}/${name}" after)
    if(NOT after STREQUAL before_${name})
      message(FATAL_ERROR "${name}, which the case put there, was changed\nstdout:\n${out}\nstderr:\n${err}")
    endif()
  endif()
endforeach()
# What the run wrote is whole: no output is left empty.
foreach(name IN LISTS expected)
  if(NOT name IN_LIST made OR name IN_LIST replaced)
    if(NOT IS_DIRECTORY "${WORK}/${name}")
      file(SIZE "${WORK}/${name}" size)
      if(size EQUAL 0)
        message(FATAL_ERROR "${name} is empty")
      endif()
    endif()
  endif()
endforeach()
