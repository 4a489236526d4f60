# cli_case: one test that runs ostrel-host once through run_case.cmake, for
# the cases of a tree (tests/cli) and those across trees (tests/cross) alike.
#   cli_case(name status arguments files patterns error_pattern
#            [SETUP ...] [SETUP_HOST ...] [ENVIRONMENT ...] [LIMITS ...]
#            [REPLACED ...] [ERROR_AT_MOST ...] [MODES ...] [ATTRIBUTES ...] [NO_CONTROLS])
# name | expected exit status | arguments, separated by "^" | files left |
# output patterns | error pattern, then optionally SETUP, ENVIRONMENT, LIMITS
# and REPLACED, each "^"-separated, SETUP_HOST, the program SETUP's run: steps
# use, ERROR_AT_MOST, the most bytes standard error may hold, MODES and
# ATTRIBUTES, what files must be afterwards, and NO_CONTROLS, that neither
# output holds a raw control character (see run_case.cmake). The test, named <cli_case_prefix>.cli.<name> and labelled
# cli_case_labels, runs `host` under `emulator` (variables of the caller) in
# the folder cases/<name> of the caller's build folder. Each value reaches
# run_case.cmake whole, a ";" in a pattern included.
set(cli_case_script ${CMAKE_CURRENT_LIST_DIR}/run_case.cmake)

function(cli_case name status arguments files patterns error_pattern)
  cmake_parse_arguments(PARSE_ARGV 6 case "NO_CONTROLS" "SETUP;SETUP_HOST;ENVIRONMENT;LIMITS;REPLACED;ERROR_AT_MOST;MODES;ATTRIBUTES" "")
  set(test ${cli_case_prefix}.cli.${name})
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} "-DHOST=${host}" "-DEMULATOR=${emulator}" "-DSETUP_HOST=${case_SETUP_HOST}"
      "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/cases/${name}" "-DSETUP=${case_SETUP}"
      "-DENVIRONMENT=${case_ENVIRONMENT}" "-DLIMITS=${case_LIMITS}" "-DREPLACED=${case_REPLACED}"
      "-DERROR_AT_MOST=${case_ERROR_AT_MOST}" "-DMODES=${case_MODES}" "-DATTRIBUTES=${case_ATTRIBUTES}"
      "-DNO_CONTROLS=${case_NO_CONTROLS}"
      "-DARGS=${arguments}" "-DEXIT=${status}" "-DFILES=${files}" "-DMATCH=${patterns}"
      "-DERROR_MATCH=${error_pattern}"
      -P ${cli_case_script})
  set_tests_properties(${test} PROPERTIES LABELS "${cli_case_labels}" TIMEOUT 60)
endfunction()
