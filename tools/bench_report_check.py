#!/usr/bin/env python3
"""Checks that the goal lines of tools/bench_report.py follow the figures, and
that a busy machine cannot make a goal read missed.

usage: bench_report_check.py RESULTS_DIR
       bench_report_check.py --one-target BENCH_JSON ACCURACY_JSON

Starts from real results: those of one `make bench` (build/bench), or, with
--one-target, one target's short `bench --json` and `accuracy --json` given
to every target (as `make check` runs it; bench_report.py --one-target reads
them the same way). Every figure is first set well inside its limit. Then:

- one figure at a time is moved to just inside or just past its limit, with
  every run pair alike, and the goal's line must say met or missed, naming
  the target that misses it;
- some of the run pairs are struck, as the machine's other work strikes
  them, and the line must follow the interval of the pairs' median: met while
  the struck pairs are too few to reach the interval's end, not judged when
  they reach it, missed only when nearly all pairs lie past the limit;
- every run of every loop is slowed as a busy machine slows it, in many
  reports drawn from a fixed seed: with the plug-in's code as it is, no goal
  may read missed (while the best runs alone, as the report once judged them,
  would have read missed in some); with a planted slowdown, its goal must read
  missed in every one, on the busy machine and, for a smaller one, on a quiet
  machine.

Prints one line per case and exits with 1 if any case fails.
"""
import copy
import os
import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_report as br  # noqa: E402

PAIRS = 21     # run pairs per figure, as `ostrel-host bench` makes by default
REPORTS = 200  # reports drawn from each machine
SEED = 20240601


# --- Figures set by hand ---------------------------------------------------

def set_overhead(ratio, pairs=None):
    """RATIO in PAIRS of the run pairs (None: in all) and 1 in the others, with the best
    runs' quotient RATIO too."""
    def change(r, target, gamma):
        row = r.sample(target, gamma)
        count = PAIRS if pairs is None else pairs
        row["ratioRuns"] = [ratio] * count + [1.0] * (PAIRS - count)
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
    """The DLL's plug-in-over-baseline ratio at gamma 0, RATIO times native's in every pair."""
    def change(r, target, gamma):
        native = br.median_interval(r.sample("native", br.FIXED_COST_GAMMA)["ratioRuns"]).median
        set_overhead(native * ratio)(r, target, br.FIXED_COST_GAMMA)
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
        count = PAIRS if pairs is None else pairs
        row["overBaselineRuns"] = [over_baseline] * count + [1.0] * (PAIRS - count)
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


def passing(r):
    """Every figure well inside its limit, so that a case changes one line alone. The
    machine's own figures (the baseline's times and efficiencies) stay as measured: they
    must not decide a goal."""
    if r.renders is None:
        # A short run of one tree renders nothing both ways: eleven pairs of a second each
        # stand in, so that the render's goal is checked there too.
        r.renders = {t: [(1.0, 0.5, mode) for _ in range(11) for mode in ("isolated", "in-process")]
                     for t in br.TARGETS}
    for t in br.TARGETS:
        for row in r.bench[t]["perSample"]:
            row["ratio"] = 1.0
            row["pluginNs"] = row["baselineNs"]
            row["ratioRuns"] = [1.0] * PAIRS
        r.node_accuracy(t)["maxUlp"] = 0
        for row in r.bench[t]["scaling"]:
            row["pluginEfficiency"] = row["baselineEfficiency"]
            row["overBaselineRuns"] = [1.0] * PAIRS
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


# The sign test's k for PAIRS pairs: the interval runs from the k-th smallest pair to the
# k-th largest (of the pairs 0, 1, ..., the k-th smallest is k - 1). Fewer than K pairs past
# a limit leave the interval within it; K or more reach its end; all but fewer than K put
# it wholly past.
K = br.median_interval(range(PAIRS)).low + 1
NOT_JUDGED = "not judged, the machine was too noisy: "

# (goal line, with {g} for the gamma of a goal per gamma with pow; target; change; expected
# result cell)
CASES = [
    (br.OVERHEAD_GOAL, "win32", set_overhead(1.049), "met"),
    (br.OVERHEAD_GOAL, "win32", set_overhead(1.051), "**missed**: win32"),
    (br.OVERHEAD_GOAL, "native", set_overhead(1.2), "**missed**: native"),
    (br.OVERHEAD_GOAL, "win64", set_overhead(1.5, K - 1), "met"),
    (br.OVERHEAD_GOAL, "win64", set_overhead(1.5, K), NOT_JUDGED + "win64"),
    (br.OVERHEAD_GOAL, "win64", set_overhead(1.5, PAIRS - K), NOT_JUDGED + "win64"),
    (br.OVERHEAD_GOAL, "win64", set_overhead(1.5, PAIRS - K + 1), "**missed**: win64"),
    (br.FIXED_COST_GOAL, "native", set_fixed_cost(br.FIXED_COST_LIMIT), "met"),
    (br.FIXED_COST_GOAL, "native", set_fixed_cost(br.FIXED_COST_LIMIT + 1), "**missed**: native"),
    (br.WINDOWS_GOAL, "win64", set_windows(1.49), "met"),
    (br.WINDOWS_GOAL, "win64", set_windows(1.51), "**missed**: win64"),
    (br.ULP_GOAL, "win64", set_ulp(1), "met"),
    (br.ULP_GOAL, "win64", set_ulp(2), "**missed**: win64"),
    (br.SCALING_GOAL, "native", set_scaling(0.9), "met"),
    (br.SCALING_GOAL, "native", set_scaling(0.89), "**missed**: native"),
    (br.SCALING_GOAL, "win64", set_scaling(0.5), "**missed**: win64"),
    (br.SCALING_GOAL, "win64", set_scaling(0.5, K - 1), "met"),
    (br.SCALING_GOAL, "win64", set_scaling(0.5, K), NOT_JUDGED + "win64"),
    (br.SCALING_GOAL, "win64", set_scaling(0.5, PAIRS - K), NOT_JUDGED + "win64"),
    (br.SCALING_GOAL, "win64", set_scaling(0.5, PAIRS - K + 1), "**missed**: win64"),
    (br.SCALING_GOAL, "win32", slow_machine, "met"),
    (br.WINDOWS_GOAL, "win32", slow_machine, "met"),
    (br.ISOLATION_GOAL, "win64", set_isolation(1.099), "met"),
    (br.ISOLATION_GOAL, "native", set_isolation(1.101), "**missed**: native"),
]


def goal_labels(r, line):
    return [br.overhead_goal(g) for g in r.pow_gammas()] if line == br.OVERHEAD_GOAL else [line]


def run_cases(real):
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
    return failures


# --- Machines that slow every run ------------------------------------------

def busy_machine(rng):
    """How much a busy machine slows one run: nine runs in ten by 5 to 50 %, as a neighbour
    on the core's other hyper-thread or a clock that drops under load does, now to the
    plug-in's run of a pair and now to the baseline's; the rest by a jitter of about half a
    percent."""
    if rng.random() < 0.9:
        return rng.uniform(1.05, 1.5)
    return 1 + abs(rng.gauss(0, 0.005))


def quiet_machine(rng):
    return 1 + abs(rng.gauss(0, 0.005))


def measured(r, machine, rng, slowdown):
    """R's figures as the bench would measure them on MACHINE: each run of each loop slowed by
    a draw of its own, in PAIRS pairs. SLOWDOWN(target, what) is the true factor of the
    plug-in's time over the baseline's, `what` a gamma, or "threads" for the efficiency."""
    for t in br.TARGETS:
        for row in r.bench[t]["perSample"]:
            factor = slowdown(t, row["gamma"])
            base = row["baselineNs"]
            plugin_runs = [base * factor * machine(rng) for _ in range(PAIRS)]
            baseline_runs = [base * machine(rng) for _ in range(PAIRS)]
            row["ratioRuns"] = [p / b for p, b in zip(plugin_runs, baseline_runs)]
            row["pluginNs"], row["baselineNs"] = min(plugin_runs), min(baseline_runs)
            row["ratio"] = row["pluginNs"] / row["baselineNs"]
        for row in r.bench[t]["scaling"]:
            factor = slowdown(t, "threads")
            efficiency = row["baselineEfficiency"]
            plugin_runs = [efficiency * factor / machine(rng) for _ in range(PAIRS)]
            baseline_runs = [efficiency / machine(rng) for _ in range(PAIRS)]
            row["overBaselineRuns"] = [p / b for p, b in zip(plugin_runs, baseline_runs)]
            row["pluginEfficiency"], row["baselineEfficiency"] = max(plugin_runs), max(baseline_runs)
    return r


def best_runs_miss(r):
    """Whether the best runs alone, as the report judged the timed goals before it took pairs,
    would read any of them missed."""
    for t in br.TARGETS:
        if any(r.sample(t, g)["ratio"] > br.OVERHEAD_LIMIT for g in r.pow_gammas()):
            return True
        rows = r.scaling_rows(t)
        if any(row["pluginEfficiency"] / row["baselineEfficiency"] < br.SCALING_LIMIT for row in rows):
            return True
    native = r.sample("native", br.FIXED_COST_GAMMA)["ratio"]
    return any(r.sample(t, br.FIXED_COST_GAMMA)["ratio"] / native > br.WINDOWS_LIMIT
               for t in br.WINDOWS_TARGETS)


def unchanged(target, what):
    return 1.0


def planted(slow_target, slow_what, factor):
    def slowdown(target, what):
        return factor if target == slow_target and what in slow_what else 1.0
    return slowdown


def run_machines(real):
    failures = 0
    gammas = real.pow_gammas()
    # name, machine, the plug-in's true slowdown, the goal lines it must turn missed (none:
    # no line may read missed)
    machines = [
        ("busy machine, the code as it is", busy_machine, unchanged, []),
        ("quiet machine, the code as it is", quiet_machine, unchanged, []),
        ("busy machine, win32's plug-in 2 x as slow where it calls pow", busy_machine,
         planted("win32", gammas, 2.0), [br.overhead_goal(g) for g in gammas]),
        ("busy machine, win64's plug-in 3 x as slow at gamma 0", busy_machine,
         planted("win64", [br.FIXED_COST_GAMMA], 3.0), [br.WINDOWS_GOAL]),
        ("busy machine, native's threads at 0.6 of the baseline's", busy_machine,
         planted("native", ["threads"], 0.6), [br.SCALING_GOAL]),
        ("quiet machine, win32's plug-in 7 % slower where it calls pow", quiet_machine,
         planted("win32", gammas, 1.07), [br.overhead_goal(g) for g in gammas]),
        ("quiet machine, win64's plug-in 1.6 x as slow at gamma 0", quiet_machine,
         planted("win64", [br.FIXED_COST_GAMMA], 1.6), [br.WINDOWS_GOAL]),
        ("quiet machine, native's threads at 0.85 of the baseline's", quiet_machine,
         planted("native", ["threads"], 0.85), [br.SCALING_GOAL]),
    ]
    rng = random.Random(SEED)
    base = copy.deepcopy(real)
    passing(base)
    for name, machine, slowdown, goals in machines:
        missed_reports = unjudged_reports = best_run_misses = 0
        wrong = []
        for _ in range(REPORTS):
            r = measured(copy.deepcopy(base), machine, rng, slowdown)
            results = {row[0]: row[-1] for row in br.goal_rows(r)}
            best_run_misses += best_runs_miss(r)
            missing = [label for label, cell in results.items() if "missed" in cell]
            missed_reports += bool(missing)
            unjudged_reports += any("not judged" in cell for cell in results.values())
            if sorted(missing) != sorted(goals):
                wrong.append(results)
        if goals:
            ok = not wrong
            said = f"missed in {REPORTS - len(wrong)} of {REPORTS} reports, and nothing else"
        else:
            # The busy machine must be busy enough to matter: the best runs alone would
            # have turned a goal missed in some of its reports.
            ok = not wrong and (machine is not busy_machine or best_run_misses > 0)
            said = (f"{missed_reports} of {REPORTS} reports read missed, {unjudged_reports} not "
                    f"judged; the best runs alone would have read missed in {best_run_misses}")
        failures += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {name}: {said}")
        if wrong:
            print(f"     for example: {wrong[0]}")
    return failures


def one_target_results(bench_path, accuracy_path):
    """One target's short run given to every target, as bench_report.py --one-target reads it,
    with callgrind counts made up (the fixed cost is set by hand in every case)."""
    bench, accuracy = br.load_json(bench_path), br.load_json(accuracy_path)
    return br.Results({t: copy.deepcopy(bench) for t in br.TARGETS},
                      {t: copy.deepcopy(accuracy) for t in br.TARGETS},
                      instructions=[("plugin", "0", 100.0), ("baseline", "0", 100.0)])


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "--one-target":
        real = one_target_results(args[1], args[2])
    elif len(args) == 1 and not args[0].startswith("-"):
        real = br.read_results(args[0])
        br.report(real)  # the real results go through the whole report
    else:
        sys.exit("usage: bench_report_check.py RESULTS_DIR\n"
                 "       bench_report_check.py --one-target BENCH_JSON ACCURACY_JSON")
    failures = run_cases(real) + run_machines(real)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
