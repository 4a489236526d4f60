# Checks what one run of ostrel-host gave, for run_host.cmake and
# run_case.cmake: `status`, `out` and `err` from execute_process, against
#   EXIT             the expected exit status; CRASH: anything but 0 (a crash
#                    under AddressSanitizer exits 1)
#   MATCH            regular expressions the standard output must match, separated by "^";
#                    NOTHING: the standard output must be empty
#   ERROR_MATCH      one regular expression the standard error must match
#   ERROR_AT_MOST    optionally, the most bytes the standard error may hold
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
if(ERROR_MATCH AND NOT err MATCHES "${ERROR_MATCH}")
  message(FATAL_ERROR "standard error does not match '${ERROR_MATCH}':\n${err}")
endif()
if(ERROR_AT_MOST)
  string(LENGTH "${err}" error_length)
  if(error_length GREATER ERROR_AT_MOST)
    message(FATAL_ERROR "standard error holds ${error_length} bytes, more than ${ERROR_AT_MOST}:\n${err}")
  endif()
endif()
