# cli_case: one test that runs ostrel-host once through run_case.cmake, for
# the cases of a tree (tests/cli) and those across trees (tests/cross) alike.
#   cli_case(name status arguments files patterns error_pattern
#            [SETUP ...] [SETUP_HOST ...] [ENVIRONMENT ...] [LIMITS ...]
#            [REPLACED ...] [ERROR_AT_MOST ...] [MODES ...] [ATTRIBUTES ...] [NO_CONTROLS]
#            [STDOUT_JSON])
# name | expected exit status (a number, CRASH, or a death by a signal in
# execute_process's words) | arguments, separated by
# "^", or NOTHING for none | files left | output patterns, or NOTHING | error
# pattern, or NOTHING, then optionally SETUP, ENVIRONMENT, LIMITS and
# REPLACED, each "^"-separated, SETUP_HOST, the program SETUP's run: steps
# use, ERROR_AT_MOST, the most bytes standard error may hold, 0 included,
# MODES and ATTRIBUTES, what files must be afterwards, and NO_CONTROLS, that
# neither output holds a raw control character, and STDOUT_JSON, that
# standard output is one JSON value (see run_case.cmake). An
# empty pattern checks nothing; NOTHING says the stream must be empty. The
# test, named <cli_case_prefix>.cli.<name> and labelled cli_case_labels, runs
# `host` under `emulator` (variables of the caller) in the folder
# cases/<name> of the caller's build folder. Each value reaches run_case.cmake
# whole, a ";" in a pattern included.
#
# A case is checked as it is declared, so that a mistake in a row is an error
# of the configuration and not a case that tests something else: no "^" list
# holds an empty item (an undefined variable leaves one), no arguments are
# written NOTHING, a target named by $<TARGET_FILE:...> exists, and a file
# named under one of cli_case_fixture_folders (a variable of the caller)
# exists, or is one of cli_case_made_fixtures, those the build makes.
set(cli_case_script ${CMAKE_CURRENT_LIST_DIR}/run_case.cmake)

# Reads the "|"-separated fields of one row of a table of cases into the
# variables named, in order; a row of another number of fields is an error.
function(case_fields row)
  string(REPLACE "|" ";" fields "${row}")
  list(LENGTH fields count)
  list(LENGTH ARGN wanted)
  if(NOT count EQUAL wanted)
    message(FATAL_ERROR "a case needs ${wanted} fields, this has ${count}: ${row}")
  endif()
  set(index 0)
  foreach(variable IN LISTS ARGN)
    list(GET fields ${index} value)
    set(${variable} "${value}" PARENT_SCOPE)
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# Stops the configuration with a message about case `name`.
function(cli_case_refuse name reason)
  message(FATAL_ERROR "cli_case ${name}: ${reason}")
endfunction()

# A "^"-separated value with an empty item: at its start or end, or two
# separators in a row.
function(cli_case_check_items name field value)
  if(NOT value STREQUAL "" AND value MATCHES "(^\\^)|(\\^\\^)|(\\^$)")
    cli_case_refuse(${name} "${field} holds an empty item (an undefined variable?): '${value}'")
  endif()
endfunction()

# The files and targets `value` names exist, where it names one: each item of
# the "^"-separated value, the path after "=" of a setup step, and each
# argument of a run: step.
function(cli_case_check_files name value)
  string(REGEX MATCHALL "\\$<TARGET_FILE:[^>]*>" target_files "${value}")
  foreach(target_file IN LISTS target_files)
    string(REGEX REPLACE "^\\$<TARGET_FILE:(.*)>$" "\\1" target "${target_file}")
    if(NOT TARGET "${target}")
      cli_case_refuse(${name} "there is no target '${target}'")
    endif()
  endforeach()
  string(REPLACE "^" ";" items "${value}")
  set(paths)
  foreach(item IN LISTS items)
    if(item MATCHES "^run:(.*)$")
      string(REPLACE "\\," "<comma>" run_arguments "${CMAKE_MATCH_1}")
      string(REPLACE "," ";" run_arguments "${run_arguments}")
      list(APPEND paths ${run_arguments})
    elseif(item MATCHES "^[a-z]+:[^=]*=(.*)$")
      list(APPEND paths "${CMAKE_MATCH_1}")
    else()
      list(APPEND paths "${item}")
    endif()
  endforeach()
  foreach(path IN LISTS paths)
    foreach(folder IN LISTS cli_case_fixture_folders)
      string(FIND "${path}" "${folder}/" at)
      if(at EQUAL 0 AND NOT EXISTS "${path}" AND NOT path IN_LIST cli_case_made_fixtures)
        cli_case_refuse(${name} "names the fixture ${path}, which does not exist")
      endif()
    endforeach()
  endforeach()
endfunction()

function(cli_case name status arguments files patterns error_pattern)
  cmake_parse_arguments(PARSE_ARGV 6 case "NO_CONTROLS;STDOUT_JSON" "SETUP;SETUP_HOST;ENVIRONMENT;LIMITS;REPLACED;ERROR_AT_MOST;MODES;ATTRIBUTES" "")
  if(case_UNPARSED_ARGUMENTS)
    cli_case_refuse(${name} "unexpected values: ${case_UNPARSED_ARGUMENTS}")
  endif()
  # A death by a signal is named as execute_process words it ("User interrupt").
  if(NOT status MATCHES "^(CRASH|[0-9]+|[A-Z][a-z]+( [a-z]+)*)$")
    cli_case_refuse(${name} "the exit status '${status}' is neither a number, CRASH nor a signal's words")
  endif()
  if(arguments STREQUAL "")
    cli_case_refuse(${name} "no arguments are written NOTHING, not left empty")
  endif()
  if(DEFINED case_ERROR_AT_MOST AND NOT case_ERROR_AT_MOST MATCHES "^[0-9]+$")
    cli_case_refuse(${name} "ERROR_AT_MOST '${case_ERROR_AT_MOST}' is not a number of bytes")
  endif()
  foreach(field IN ITEMS arguments files patterns)
    cli_case_check_items(${name} ${field} "${${field}}")
  endforeach()
  foreach(field IN ITEMS SETUP ENVIRONMENT LIMITS REPLACED MODES ATTRIBUTES)
    cli_case_check_items(${name} ${field} "${case_${field}}")
  endforeach()
  cli_case_check_files(${name} "${arguments}")
  cli_case_check_files(${name} "${case_SETUP}")

  set(test ${cli_case_prefix}.cli.${name})
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} "-DHOST=${host}" "-DEMULATOR=${emulator}" "-DSETUP_HOST=${case_SETUP_HOST}"
      "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/cases/${name}" "-DSETUP=${case_SETUP}"
      "-DENVIRONMENT=${case_ENVIRONMENT}" "-DLIMITS=${case_LIMITS}" "-DREPLACED=${case_REPLACED}"
      "-DERROR_AT_MOST=${case_ERROR_AT_MOST}" "-DMODES=${case_MODES}" "-DATTRIBUTES=${case_ATTRIBUTES}"
      "-DNO_CONTROLS=${case_NO_CONTROLS}" "-DSTDOUT_JSON=${case_STDOUT_JSON}"
      "-DARGS=${arguments}" "-DEXIT=${status}" "-DFILES=${files}" "-DMATCH=${patterns}"
      "-DERROR_MATCH=${error_pattern}"
      -P ${cli_case_script})
  set_tests_properties(${test} PROPERTIES LABELS "${cli_case_labels}" TIMEOUT 60)
endfunction()
