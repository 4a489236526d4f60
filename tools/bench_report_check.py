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

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_report as br  # noqa: E402


def set_overhead(ratio):
    def change(r, target, gamma):
        row = r.sample(target, gamma)
        row["ratio"] = ratio
        row["pluginNs"] = row["baselineNs"] * ratio
    return change


def set_fixed_cost(instructions):
    def change(r, target, gamma):
        r.instructions = [(loop, g, count) for loop, g, count in r.instructions
                          if not (loop == "plugin" and float(g) == br.FIXED_COST_GAMMA)]
        baseline = [count for loop, g, count in r.instructions
                    if loop == "baseline" and float(g) == br.FIXED_COST_GAMMA][0]
        r.instructions.append(("plugin", "0", baseline + instructions))
    return change


def set_windows(ratio):
    """The DLL's plug-in-over-baseline ratio at gamma 0, RATIO times native's."""
    def change(r, target, gamma):
        set_overhead(r.overhead("native", br.FIXED_COST_GAMMA) * ratio)(r, target, br.FIXED_COST_GAMMA)
    return change


def set_ulp(ulp):
    def change(r, target, gamma):
        r.node_accuracy(target)["maxUlp"] = ulp
    return change


def set_scaling(over_baseline, pairs=None):
    """At the most threads the goal covers, the plug-in's efficiency OVER_BASELINE times the
    baseline's in PAIRS of the run pairs (None: in every one), the others left at 1."""
    def change(r, target, gamma):
        row = r.scaling_rows(target)[-1]
        runs = row["overBaselineRuns"]
        count = len(runs) if pairs is None else pairs
        row["overBaselineRuns"] = [over_baseline] * count + runs[count:]
        if pairs is None:
            row["pluginEfficiency"] = row["baselineEfficiency"] * over_baseline
    return change


def set_isolation(ratio):
    """The isolated render's median RATIO times the in-process one's."""
    def change(r, target, gamma):
        base = r.render_seconds(target, "in-process", 0)
        r.renders[target] = [(base * ratio if mode == "isolated" else base, step, mode)
                             for _, step, mode in r.renders[target]]
    return change


def pairs_below_half(r, target, gamma):
    """How many run pairs are just under half of them: a plug-in slower in most runs."""
    return len(r.scaling_rows(target)[-1]["overBaselineRuns"]) // 2 + 1


def slower_in_most_pairs(over_baseline):
    def change(r, target, gamma):
        set_scaling(over_baseline, pairs_below_half(r, target, gamma))(r, target, gamma)
    return change


def slower_in_fewer_than_half(over_baseline):
    """The machine's other work in some pairs, in as many as can be while fewer than half."""
    def change(r, target, gamma):
        set_scaling(over_baseline, pairs_below_half(r, target, gamma) - 1)(r, target, gamma)
    return change


def passing(r):
    """Every figure well inside its limit, so that a case changes one line alone. The
    machine's own figures (the baseline's times and efficiencies) stay as measured: they
    must not decide a goal."""
    for t in br.TARGETS:
        for row in r.bench[t]["perSample"]:
            row["ratio"] = 1.0
            row["pluginNs"] = row["baselineNs"]
        r.node_accuracy(t)["maxUlp"] = 0
        for row in r.bench[t]["scaling"]:
            row["pluginEfficiency"] = row["baselineEfficiency"]
            row["overBaselineRuns"] = [1.0] * len(row["overBaselineRuns"])
        set_isolation(1.0)(r, t, None)
    set_fixed_cost(0)(r, "native", None)


def slow_machine(r, target, gamma):
    """The machine's own limits, as on hyper-threads or under Wine's slow pow: the
    baseline's threads at half the efficiency, the DLL's baseline three times native's.
    No goal may read missed for them."""
    for row in r.bench[target]["scaling"]:
        row["baselineEfficiency"] *= 0.5
        row["pluginEfficiency"] *= 0.5
    for row in r.bench[target]["perSample"]:
        row["baselineNs"] = row["pluginNs"] = r.sample("native", row["gamma"])["baselineNs"] * 3


# (goal line, with {g} for the gamma of a goal per gamma with pow; target; change; expected
# result cell)
CASES = [
    (br.OVERHEAD_GOAL, "win32", set_overhead(1.049), "met"),
    (br.OVERHEAD_GOAL, "win32", set_overhead(1.051), "**missed**: win32"),
    (br.OVERHEAD_GOAL, "native", set_overhead(1.2), "**missed**: native"),
    (br.FIXED_COST_GOAL, "native", set_fixed_cost(br.FIXED_COST_LIMIT), "met"),
    (br.FIXED_COST_GOAL, "native", set_fixed_cost(br.FIXED_COST_LIMIT + 1), "**missed**: native"),
    (br.WINDOWS_GOAL, "win64", set_windows(1.49), "met"),
    (br.WINDOWS_GOAL, "win64", set_windows(1.51), "**missed**: win64"),
    (br.ULP_GOAL, "win64", set_ulp(1), "met"),
    (br.ULP_GOAL, "win64", set_ulp(2), "**missed**: win64"),
    (br.SCALING_GOAL, "native", set_scaling(0.9), "met"),
    (br.SCALING_GOAL, "native", set_scaling(0.89), "**missed**: native"),
    (br.SCALING_GOAL, "win64", slower_in_most_pairs(0.5), "**missed**: win64"),
    (br.SCALING_GOAL, "win64", slower_in_fewer_than_half(0.5), "met"),
    (br.SCALING_GOAL, "win32", slow_machine, "met"),
    (br.WINDOWS_GOAL, "win32", slow_machine, "met"),
    (br.ISOLATION_GOAL, "win64", set_isolation(1.099), "met"),
    (br.ISOLATION_GOAL, "native", set_isolation(1.101), "**missed**: native"),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: bench_report_check.py RESULTS_DIR")
    real = br.read_results(sys.argv[1])
    br.report(real)  # the real results go through the whole report
    failures = 0
    for line, target, change, expected in CASES:
        for gamma in real.pow_gammas() if line == br.OVERHEAD_GOAL else [None]:
            label = br.overhead_goal(gamma) if gamma is not None else line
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
