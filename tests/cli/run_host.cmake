# Runs ostrel-host once and checks its exit status and output.
#   HOST, EMULATOR   the program and what runs it (empty natively)
#   ARGS             arguments, separated by "^"
#   EXIT             the expected exit status
#   MATCH            regular expressions the standard output must match, separated by "^";
#                    NOTHING: the standard output must be empty
#   ERROR_MATCH      one regular expression the standard error must match
string(REPLACE "^" ";" arguments "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${HOST} ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
include(${CMAKE_CURRENT_LIST_DIR}/check_result.cmake)
