# Runs ostrel-host render once in an empty folder and checks its exit status,
# its output and exactly which files it left there.
#   HOST, EMULATOR   the program and what runs it (empty natively)
#   WORK             the folder, emptied first; the render runs in it
#   DIRS             folders to make in WORK first, separated by "^"
#   SETUP            arguments of a render run first that must succeed, separated by "^"
#   ARGS             arguments, separated by "^"
#   EXIT             the expected exit status
#   FILES            every file and folder WORK must hold afterwards (DIRS and
#                    what SETUP wrote included), separated by "^"; nothing else
#   MATCH            regular expressions the standard output must match, separated by "^"
#   ERROR_MATCH      one regular expression the standard error must match
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPLACE "^" ";" dirs "${DIRS}")
foreach(dir IN LISTS dirs)
  file(MAKE_DIRECTORY "${WORK}/${dir}")
endforeach()

if(SETUP)
  string(REPLACE "^" ";" setup "${SETUP}")
  execute_process(COMMAND ${EMULATOR} ${HOST} render ${setup} WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "the setup render exited ${status}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endif()

string(REPLACE "^" ";" arguments "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${HOST} render ${arguments} WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
include(${CMAKE_CURRENT_LIST_DIR}/check_result.cmake)

# A temporary file left behind counts as much as a stray output.
file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${WORK}" "${WORK}/*")
string(REPLACE "^" ";" expected "${FILES}")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "the folder holds [${found}], expected [${expected}]\nstdout:\n${out}\nstderr:\n${err}")
endif()
foreach(file IN LISTS expected)
  if(NOT IS_DIRECTORY "${WORK}/${file}")
    file(SIZE "${WORK}/${file}" size)
    if(size EQUAL 0)
      message(FATAL_ERROR "${file} is empty")
    endif()
  endif()
endforeach()
