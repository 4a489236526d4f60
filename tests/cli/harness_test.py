#!/usr/bin/env python3
"""The CLI case harness itself: what a row of a table of cases can say, and
what it must not be able to say by mistake.

usage: harness_test.py CMAKE CLI_SCRIPTS_DIR WORK_DIR

Each run case runs run_case.cmake once, on a small shell script in place of
ostrel-host, and must pass or fail with the message given. Each declaration
case configures a project of one cli_case call and must configure or fail
with the message given. Prints one line per case; exits 1 if any fails.
"""
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True

# The program the run cases run: prints how many arguments it got, and a
# line on standard error when STRAY is set; on its first DIES runs it leaves
# a file and dies of SIGSEGV instead, as Wine's loader now and then does.
PROGRAM = """#!/bin/sh
runs=$(dirname "$0")/runs
echo run >> "$runs"
if [ "$(wc -l < "$runs")" -le "${DIES:-0}" ]; then echo x > left; kill -SEGV $$; fi
echo "arguments: $#"
if [ -n "$STRAY" ]; then echo stray >&2; fi
exit 0
"""

# What run_case.cmake is given when a case says nothing else.
RUN_DEFAULTS = {
    "EMULATOR": "", "SETUP_HOST": "", "SETUP": "", "ENVIRONMENT": "", "LIMITS": "",
    "REPLACED": "", "ERROR_AT_MOST": "", "ARGS": "a", "EXIT": "0", "FILES": "",
    "MATCH": "", "ERROR_MATCH": "",
}

# name | what differs from RUN_DEFAULTS | None when the run must pass, else a
# text its failure must hold
RUN_CASES = [
    ("stray_line_passes_unchecked", {"ENVIRONMENT": "STRAY=1"}, None),
    ("error_at_most_0_passes_an_empty_error", {"ERROR_AT_MOST": "0"}, None),
    ("error_at_most_0_fails_a_stray_line", {"ENVIRONMENT": "STRAY=1", "ERROR_AT_MOST": "0"},
     "standard error holds 6 bytes, more than 0"),
    ("error_at_most_6_passes_the_stray_line", {"ENVIRONMENT": "STRAY=1", "ERROR_AT_MOST": "6"}, None),
    ("error_nothing_passes_an_empty_error", {"ERROR_MATCH": "NOTHING"}, None),
    ("error_nothing_fails_a_stray_line", {"ENVIRONMENT": "STRAY=1", "ERROR_MATCH": "NOTHING"},
     "standard error is not empty"),
    ("error_pattern_fails_another_line", {"ENVIRONMENT": "STRAY=1", "ERROR_MATCH": "other"},
     "standard error does not match 'other'"),
    ("output_nothing_fails_an_output", {"MATCH": "NOTHING"}, "standard output is not empty"),
    ("no_arguments_written_nothing", {"ARGS": "NOTHING", "MATCH": "arguments: 0\n"}, None),
    ("two_arguments", {"ARGS": "a^b", "MATCH": "arguments: 2\n"}, None),
    ("under_wine_a_death_by_sigsegv_runs_the_case_again_from_its_setup",
     {"EMULATOR": "env", "ENVIRONMENT": "DIES=1", "SETUP": "file:a=old", "FILES": "a",
      "MATCH": "arguments: 1\n"}, None),
    ("under_wine_a_second_death_fails", {"EMULATOR": "env", "ENVIRONMENT": "DIES=2"},
     "exit status Segmentation fault, expected 0"),
    ("natively_a_death_by_sigsegv_fails", {"ENVIRONMENT": "DIES=1"},
     "exit status Segmentation fault, expected 0"),
    ("a_crash_expected_under_wine_is_not_run_again",
     {"EMULATOR": "env", "ENVIRONMENT": "DIES=1", "EXIT": "CRASH", "FILES": "left"}, None),
]

# The project each declaration case configures: a target of each kind a row
# names, the fixture folders with one file each and one made fixture that is
# not made yet. CASE is replaced by the case's lines.
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(harness_case LANGUAGES NONE)
enable_testing()
add_executable(misbehaving_crashing IMPORTED)
set_target_properties(misbehaving_crashing PROPERTIES IMPORTED_LOCATION /bin/true)
set(host /bin/true)
set(emulator "")
set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
set(made_fixtures ${CMAKE_CURRENT_BINARY_DIR}/made)
set(cli_case_prefix harness)
set(cli_case_labels harness)
set(cli_case_fixture_folders ${fixtures} ${made_fixtures})
set(cli_case_made_fixtures ${made_fixtures}/made.scene)
include(SCRIPTS/cli_case.cmake)
CASE
"""

# name | the lines that declare the case | None when the project must
# configure, else a text the error must hold
DECLARATION_CASES = [
    ("a_sound_row",
     'case_fields("c|0|inspect^${fixtures}/a.p^$<TARGET_FILE:misbehaving_crashing>|NOTHING|"'
     ' name status arguments patterns error)\n'
     'cli_case(${name} ${status} "${arguments}" "" "${patterns}" "${error}" ERROR_AT_MOST 0'
     ' SETUP "copy:b.scene=${made_fixtures}/made.scene^run:save,${fixtures}/a.p,s.scene")',
     None),
    ("no_arguments_written_nothing", 'cli_case(c 2 NOTHING "" NOTHING "")', None),
    ("no_arguments_left_empty", 'cli_case(c 2 "" "" NOTHING "")',
     "no arguments are written NOTHING"),
    ("an_undefined_variable_as_an_argument",
     'cli_case(c 1 "render^${crashing}^--size^8x8" "" "" "")',
     "arguments holds an empty item"),
    ("an_undefined_variable_as_the_first_argument",
     'cli_case(c 1 "${undefined}^inspect" "" "" "")', "arguments holds an empty item"),
    ("an_undefined_variable_in_a_row",
     'case_fields("c|1|inspect^${crashing}||" name status arguments patterns error)\n'
     'cli_case(${name} ${status} "${arguments}" "" "${patterns}" "${error}")',
     "arguments holds an empty item"),
    ("an_undefined_exit_status",
     'case_fields("c|${status}|inspect||" name status arguments patterns error)\n'
     'cli_case(${name} "${status}" "${arguments}" "" "${patterns}" "${error}")',
     "the exit status '' is neither a number, CRASH nor a signal's words"),
    ("an_empty_file", 'cli_case(c 0 "inspect" "a.pfm^" "" "")', "files holds an empty item"),
    ("an_empty_pattern", 'cli_case(c 0 "inspect" "" "a^^b" "")', "patterns holds an empty item"),
    ("an_empty_setup_step", 'cli_case(c 0 "inspect" "" "" "" SETUP "^dir:d")',
     "SETUP holds an empty item"),
    ("an_empty_environment_setting", 'cli_case(c 0 "inspect" "" "" "" ENVIRONMENT "A=1^")',
     "ENVIRONMENT holds an empty item"),
    ("error_at_most_not_a_number", 'cli_case(c 0 "inspect" "" "" "" ERROR_AT_MOST none)',
     "ERROR_AT_MOST 'none' is not a number of bytes"),
    ("a_fixture_that_is_not_there", 'cli_case(c 1 "inspect^${fixtures}/no-such.p" "" "" "")',
     "names the fixture"),
    ("a_made_fixture_that_is_not_made",
     'cli_case(c 1 "load^p^${made_fixtures}/no-such.scene" "" "" "")', "no-such.scene, which does not exist"),
    ("a_copied_fixture_that_is_not_there",
     'cli_case(c 1 "inspect^a.p" "a.p" "" "" SETUP "copy:a.p=${fixtures}/no-such.p")',
     "no-such.p, which does not exist"),
    ("a_fixture_of_a_setup_run_that_is_not_there",
     'cli_case(c 0 "load^p^s.scene" "s.scene" "" "" SETUP "run:save,${fixtures}/no-such.p,s.scene")',
     "no-such.p, which does not exist"),
    ("a_fixture_plugin_that_is_not_there",
     'cli_case(c 1 "inspect^$<TARGET_FILE:misbehaving_no_such>" "" "" "")',
     "misbehaving_no_such"),
]


def run_case(cmake, scripts, work, name, settings):
    folder = os.path.join(work, "run", name)
    os.makedirs(folder, exist_ok=True)
    program = os.path.join(folder, "program.sh")
    with open(program, "w") as f:
        f.write(PROGRAM)
    os.chmod(program, 0o755)
    values = dict(RUN_DEFAULTS, HOST=program, WORK=os.path.join(folder, "case"))
    values.update(settings)
    command = [cmake] + [f"-D{key}={value}" for key, value in values.items()]
    command += ["-P", os.path.join(scripts, "run_case.cmake")]
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def declaration_case(cmake, scripts, work, name, lines):
    source = os.path.join(work, "declare", name, "source")
    build = os.path.join(work, "declare", name, "build")
    os.makedirs(os.path.join(source, "fixtures"), exist_ok=True)
    with open(os.path.join(source, "fixtures", "a.p"), "w") as f:
        f.write("a fixture\n")
    with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
        f.write(PROJECT.replace("SCRIPTS", scripts).replace("CASE", lines))
    result = subprocess.run([cmake, "-S", source, "-B", build], capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: harness_test.py CMAKE CLI_SCRIPTS_DIR WORK_DIR")
    cmake, scripts, work = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    failures = 0
    cases = [(run_case, *case) for case in RUN_CASES]
    cases += [(declaration_case, *case) for case in DECLARATION_CASES]
    for kind, name, given, failure in cases:
        passed, output = kind(cmake, scripts, work, name, given)
        if failure is None:
            ok = passed
            wanted = "passes"
        else:
            ok = not passed and failure in " ".join(output.split())
            wanted = f"fails with '{failure}'"
        failures += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {kind.__name__} {name}: {wanted}")
        if not ok:
            print("  " + output.strip().replace("\n", "\n  "))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
