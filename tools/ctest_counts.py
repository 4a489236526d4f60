#!/usr/bin/env python3
"""Counts one CTest run from its JUnit file (`ctest --output-junit FILE`).

usage: ctest_counts.py JUNIT_FILE

Prints "PASSED FAILED" on the first line, then one line for each test that
did not pass. A test passed only when it ran and succeeded. One that did not
run counts as failed (a file it needs was missing: CTest's "Not Run"), unless
the test itself reported a skip (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION)
or was disabled: those are counted in neither number but listed, so that no
test drops out unseen. A file that is missing, unreadable or lists no test at
all is one failure: the stage proved nothing.
"""
import sys
import xml.etree.ElementTree as ET


def counts(path):
    try:
        cases = list(ET.parse(path).getroot().iter("testcase"))
    except (OSError, ET.ParseError) as error:
        return 0, 1, [f"no JUnit results: {error}"]
    if not cases:
        return 0, 1, [f"{path} lists no test"]
    passed, failed, notes = 0, 0, []
    for case in cases:
        name, status = case.get("name"), case.get("status")
        skipped = case.find("skipped")
        reason = skipped.get("message", "") if skipped is not None else ""
        if status == "run":
            passed += 1
        elif status == "disabled":
            notes.append(f"disabled, not counted: {name}")
        elif status == "notrun" and reason.startswith("SKIP_"):
            notes.append(f"skipped by the test, not counted: {name} ({reason})")
        elif status == "notrun":
            failed += 1
            notes.append(f"not run, counted failed: {name} ({reason or 'no reason given'})")
        else:
            failed += 1
    return passed, failed, notes


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: ctest_counts.py JUNIT_FILE")
    passed, failed, notes = counts(sys.argv[1])
    print(passed, failed)
    for note in notes:
        print(note)


if __name__ == "__main__":
    main()
