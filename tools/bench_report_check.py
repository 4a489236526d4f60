#!/usr/bin/env python3
"""Checks that the goal lines of tools/bench_report.py follow the figures.

usage: bench_report_check.py RESULTS_DIR

Starts from the real results of one `make bench` (build/bench), moves one
figure at a time to just inside or just past its limit, and checks that the
goal's line says met or missed, naming the target that misses it. Prints one
line per case and exits with 1 if any case fails.
"""
import copy
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_report as br  # noqa: E402


def set_overhead(ratio):
    def change(r, target, gamma):
        row = r.sample(target, gamma)
        row["ratio"] = ratio
        row["pluginNs"] = row["baselineNs"] * ratio
    return change


def set_windows(ratio):
    def change(r, target, gamma):
        r.sample(target, gamma)["pluginNs"] = r.sample("native", gamma)["pluginNs"] * ratio
    return change


def set_ulp(ulp):
    def change(r, target, gamma):
        r.node_accuracy(target)["maxUlp"] = ulp
    return change


def set_scaling(efficiency):
    def change(r, target, gamma):
        r.scaling_rows(target)[-1]["pluginEfficiency"] = efficiency
    return change


def passing(r):
    """Every figure well inside its limit, so that a case changes one line alone."""
    for t in br.TARGETS:
        for row in r.bench[t]["perSample"]:
            row["ratio"] = 1.0
            row["pluginNs"] = row["baselineNs"] = r.sample("native", row["gamma"])["baselineNs"]
        r.node_accuracy(t)["maxUlp"] = 0
        for row in r.bench[t]["scaling"]:
            row["pluginEfficiency"] = 1.0


SCALING = "threads on one node, worst efficiency up to the cores"

# (goal line, with {g} for the gamma of a goal per gamma; target; change; expected result cell)
CASES = [
    ("plug-in over baseline, gamma {g}", "win32", set_overhead(1.049), "met"),
    ("plug-in over baseline, gamma {g}", "win32", set_overhead(1.051), "**missed**: win32"),
    ("plug-in over baseline, gamma {g}", "native", set_overhead(1.2), "**missed**: native"),
    ("DLL cost per sample over native, gamma {g}", "win64", set_windows(1.49), "met"),
    ("DLL cost per sample over native, gamma {g}", "win64", set_windows(1.51), "**missed**: win64"),
    ("largest error of the node's output", "win64", set_ulp(1), "met"),
    ("largest error of the node's output", "win64", set_ulp(2), "**missed**: win64"),
    (SCALING, "native", set_scaling(0.9), "met"),
    (SCALING, "native", set_scaling(0.89), "**missed**: native"),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: bench_report_check.py RESULTS_DIR")
    real = br.read_results(sys.argv[1])
    br.report(real)  # the real results go through the whole report
    failures = 0
    for line, target, change, expected in CASES:
        for gamma in real.gammas if "{g}" in line else [None]:
            label = line.format(g=f"{gamma:g}") if gamma is not None else line
            r = copy.deepcopy(real)
            passing(r)
            change(r, target, gamma)
            rows = br.goal_rows(r)
            results = {row[0]: row[-1] for row in rows}
            others = [row for row in rows if row[0] != label and row[-1] != "met"]
            ok = results.get(label) == expected and not others
            failures += not ok
            print(f"{'ok  ' if ok else 'FAIL'} {label}, {target}: {results.get(label)}"
                  + (f"; also {[row[0] for row in others]}" if others else ""))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
