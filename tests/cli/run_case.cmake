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
#                      mode:NAME=OCTAL      NAME, set up before, given those permission bits
#                      owner:NAME=UID:GID   NAME, set up before, given to that owner and group
#                      hidden:NAME          NAME, set up before, made hidden and system
#                                           (Windows attributes, set by EMULATOR's attrib)
#                      run:ARGS             a run of ostrel-host that must succeed,
#                                           its arguments separated by ","; "\,"
#                                           is a comma within an argument
#   ARGS             arguments, separated by "^"; NOTHING: none
#   ENVIRONMENT      NAME=VALUE settings for the run, separated by "^"
#   LIMITS           options of run_limited.py, separated by "^": --stdout closed|full|broken|first-line
#                    (standard output closed, /dev/full, a pipe whose reader has gone, or one
#                    whose reader goes after the first line), --stderr terminal, --file-limit
#                    BYTES (as `ulimit -f`), --memory-limit BYTES (`ulimit -v`), --umask OCTAL;
#                    a death by a signal then shows on standard error as 'ended by signal N (NAME)'
#   EXIT             the expected exit status; CRASH: anything but 0 (a crash
#                    under AddressSanitizer exits 1); a death by a signal as
#                    execute_process words it ("User interrupt" for SIGINT)
#   FILES            every file and folder WORK must hold afterwards (SETUP's
#                    included), separated by "^"; nothing else
#   REPLACED         the files of SETUP that the run is expected to replace, separated by "^"
#   MATCH            regular expressions the standard output must match, separated by "^";
#                    NOTHING: the standard output must be empty
#   ERROR_MATCH      one regular expression the standard error must match;
#                    NOTHING: the standard error must be empty
#   ERROR_AT_MOST    optionally, the most bytes the standard error may hold (0 too)
#   MODES            NAME=OCTAL or NAME=OCTAL:UID:GID, separated by "^": the permission
#                    bits (and owner and group) each file must have afterwards
#   NO_CONTROLS      TRUE: neither output holds a control character but a line end, a
#                    carriage return or a tab (no C0 code, no DEL, no C1 code in UTF-8)
#   ATTRIBUTES       NAME=LETTERS, separated by "^": the Windows attributes (as EMULATOR's
#                    attrib shows them, H and S) each file must have afterwards
#   STDOUT_JSON      optionally true: the standard output must be one JSON value
cmake_minimum_required(VERSION 3.25)
if(NOT SETUP_HOST)
  set(SETUP_HOST "${HOST}")
endif()
# A command of a setup step, run in WORK; the case stops, saying WHAT failed,
# when it does.
function(setup_command what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE setup_status)
  if(NOT setup_status EQUAL 0)
    message(FATAL_ERROR "${what} failed")
  endif()
endfunction()

# WORK as SETUP makes it; a macro, so that its lists are the script's.
macro(set_up_work)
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
      setup_command("mkfifo ${name}" mkfifo "${WORK}/${name}")
    elseif(kind STREQUAL "mode")
      list(POP_BACK made)  # a change of a file set up before, not a name of its own
      setup_command("chmod ${value} ${name}" chmod "${value}" "${WORK}/${name}")
    elseif(kind STREQUAL "owner")
      list(POP_BACK made)  # a change of a file set up before, not a name of its own
      setup_command("chown ${value} ${name}" chown "${value}" "${WORK}/${name}")
    elseif(kind STREQUAL "hidden")
      list(POP_BACK made)  # a change of a file set up before, not a name of its own
      # One attribute a call: Wine's attrib takes only the last of several.
      foreach(attribute IN ITEMS +h +s)
        setup_command("attrib ${attribute} ${name}" ${EMULATOR} attrib ${attribute} "${name}")
      endforeach()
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
endmacro()
set_up_work()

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
# The command, in ENVIRONMENT's settings, set here for the run to inherit
# (through `cmake -E env` a run that dies of a signal would be seen as a cmake
# that exits 1) and taken back after it, for a setup made again.
macro(run_command)
  foreach(setting IN LISTS environment)
    string(REGEX MATCH "^([^=]*)=(.*)$" parsed "${setting}")
    if(DEFINED "ENV{${CMAKE_MATCH_1}}")
      set("outer_${CMAKE_MATCH_1}" "$ENV{${CMAKE_MATCH_1}}")
    endif()
    set("ENV{${CMAKE_MATCH_1}}" "${CMAKE_MATCH_2}")
  endforeach()
  execute_process(COMMAND ${command} WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  foreach(setting IN LISTS environment)
    string(REGEX MATCH "^([^=]*)=" parsed "${setting}")
    if(DEFINED "outer_${CMAKE_MATCH_1}")
      set("ENV{${CMAKE_MATCH_1}}" "${outer_${CMAKE_MATCH_1}}")
      unset("outer_${CMAKE_MATCH_1}")
    else()
      unset("ENV{${CMAKE_MATCH_1}}")
    endif()
  endforeach()
endmacro()
run_command()
# Now and then Wine's own 32-bit loader dies of SIGSEGV (or SIGBUS) as a
# process ends, after the program has done its work: a program's own crash,
# on any of its threads, ends it with its exception code instead, never a
# Unix signal (tools/wine-run.sh). So under Wine such a death, where the
# case expects none, runs the whole case once more from its setup, and says so.
if(EMULATOR AND NOT EXIT STREQUAL "CRASH" AND NOT status STREQUAL EXIT AND
   (status MATCHES "^(Segmentation fault|Bus error)$" OR
    err MATCHES "run_limited.py: ended by signal (11|7) "))
  message(STATUS "run_case: Wine died (${status}) running the case; running it once more\n"
    "stdout:\n${out}\nstderr:\n${err}")
  set_up_work()
  run_command()
endif()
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
if(STDOUT_JSON)
  string(JSON json_type ERROR_VARIABLE json_error TYPE "${out}")
  if(json_error)
    message(FATAL_ERROR "standard output is not JSON (${json_error}):\n${out}\nstderr:\n${err}")
  endif()
endif()
if(NOT ERROR_AT_MOST STREQUAL "")
  string(LENGTH "${err}" error_length)
  if(error_length GREATER ERROR_AT_MOST)
    message(FATAL_ERROR "standard error holds ${error_length} bytes, more than ${ERROR_AT_MOST}:\n${err}")
  endif()
endif()

if(NO_CONTROLS)
  # The C0 codes but tab, line end and carriage return, DEL, and the C1 codes
  # as UTF-8 writes them (C2 80 to C2 9F).
  set(controls "")
  foreach(code RANGE 1 31)
    if(NOT code EQUAL 9 AND NOT code EQUAL 10 AND NOT code EQUAL 13)
      string(ASCII ${code} control)
      string(APPEND controls "${control}")
    endif()
  endforeach()
  string(ASCII 127 delete)
  foreach(stream IN ITEMS "output:out" "error:err")
    string(REGEX REPLACE ":.*" "" label "${stream}")
    string(REGEX REPLACE ".*:" "" variable "${stream}")
    if("${${variable}}" MATCHES "[${controls}${delete}]")
      message(FATAL_ERROR "the standard ${label} holds a raw control character:\n${${variable}}")
    endif()
    string(HEX "${${variable}}" hex)
    if(hex MATCHES "^(..)*c2[89]")
      message(FATAL_ERROR "the standard ${label} holds a raw C1 control character:\n${${variable}}")
    endif()
  endforeach()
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
# Permission bits, owner and group, and Windows attributes, as the case says.
string(REPLACE "^" ";" modes "${MODES}")
foreach(expected_mode IN LISTS modes)
  string(REGEX MATCH "^([^=]*)=(.*)$" parsed "${expected_mode}")
  set(name "${CMAKE_MATCH_1}")
  set(wanted "${CMAKE_MATCH_2}")
  set(format "%a")
  if(wanted MATCHES ":")
    set(format "%a:%u:%g")
  endif()
  execute_process(COMMAND stat -c "${format}" "${WORK}/${name}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT mode STREQUAL wanted)
    message(FATAL_ERROR "${name} is ${mode}, expected ${wanted}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endforeach()
string(REPLACE "^" ";" attributes "${ATTRIBUTES}")
foreach(expected_attributes IN LISTS attributes)
  string(REGEX MATCH "^([^=]*)=(.*)$" parsed "${expected_attributes}")
  set(name "${CMAKE_MATCH_1}")
  set(wanted "${CMAKE_MATCH_2}")
  execute_process(COMMAND ${EMULATOR} attrib "${name}" WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE shown)
  # attrib shows the letters, in columns of its own order, before the path.
  string(REGEX MATCH "^[A-Z ]*" letters "${shown}")
  foreach(letter IN ITEMS H S R)
    string(FIND "${letters}" "${letter}" has)
    string(FIND "${wanted}" "${letter}" wants)
    if((has EQUAL -1) AND NOT (wants EQUAL -1) OR NOT (has EQUAL -1) AND (wants EQUAL -1))
      message(FATAL_ERROR "${name} has the attributes '${letters}', expected ${wanted} (${shown})\nstdout:\n${out}\nstderr:\n${err}")
    endif()
  endforeach()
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
