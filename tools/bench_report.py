#!/usr/bin/env python3
"""Writes docs/performance.md (to stdout) from the raw results tools/bench.sh left.

usage: bench_report.py RESULTS_DIR
       bench_report.py --one-target BENCH_JSON ACCURACY_JSON

RESULTS_DIR holds one `make bench`: machine.txt, load-before.txt,
load-after.txt, bench-TARGET.json and accuracy-TARGET.json of
`ostrel-host bench --json` and `ostrel-host accuracy --json` for each target,
bench-TARGET-in-process.json of the same bench with --in-process,
render-TARGET.txt of the largest chart rendered both ways (one line a render:
the mode, the command's seconds, the render step's seconds), and
instructions.txt of the callgrind runs.

With --one-target it reads one target's `bench --json` and `accuracy --json`
as the report reads every target's and writes nothing: `make check` runs it
on a short run of each build, so that a key ostrel-host renamed or dropped
fails there, with the file and the key, rather than at the next `make bench`.

The output holds figures, tables and goal lines, every one computed from
those files; whether a goal is met is decided here from the figure beside it.
Each goal's figure is one of the plug-in's against what the same machine, in
the same process, does without it, so that the machine's own limits (its
hyper-threads, Wine's pow) cannot make a goal read missed. A timed goal is
judged from pairs of runs, a plug-in run and a baseline run side by side:
the median of the pairs' quotients, with the interval that holds the true
median at a confidence of CONFIDENCE whatever the noise's distribution (the
sign test). The goal is met when the whole interval lies within its limit,
missed when it lies wholly outside, and not judged otherwise: a machine busy
enough to spread the pairs across the limit cannot make a goal read missed.
It states no reason and no comparison that the figures do not show: the
explanations are written by hand in docs/performance-notes.md, which the
output links to.
"""
import collections
import json
import math
import os
import re
import statistics
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

TARGETS = ["native", "win32", "win64"]
WINDOWS_TARGETS = ["win32", "win64"]


def file_names():
    """The deliverables' names, NAME=value lines of tools/file-names.sh."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "file-names.sh")
    with open(path) as f:
        return dict(re.findall(r"^(OSTREL_[A-Z0-9_]+)=(\S+)$", f.read(), re.M))


PLUGIN_FILES = file_names()
TARGET_NAMES = {
    "native": f"native ({PLUGIN_FILES['OSTREL_PLUGIN_NATIVE']})",
    "win32": f"win32 ({PLUGIN_FILES['OSTREL_PLUGIN_WIN32']}, Wine)",
    "win64": f"win64 ({PLUGIN_FILES['OSTREL_PLUGIN_WIN64']}, Wine)",
}
NOTES = "performance-notes.md"
NODE_OUTPUT = "the node's output"  # the result of `ostrel-host accuracy` that is the deliverable's

# The goals, each a limit on one figure per target.
OVERHEAD_LIMIT = 1.05  # plug-in time over baseline time per sample, where pow is called
FIXED_COST_LIMIT = 50  # instructions the plug-in adds to a sample, at gamma 0 (callgrind)
WINDOWS_LIMIT = 1.5    # a DLL's plug-in-over-baseline ratio over native's, where no pow is called
ULP_LIMIT = 1          # largest distance from the correctly rounded power
SCALING_LIMIT = 0.9    # the plug-in's thread efficiency over the baseline's at as many threads,
                       # the median of the run pairs
ISOLATION_LIMIT = 1.10  # the largest chart's render with the plug-in in a process of its own,
                        # over the same render in ostrel-host's, the median of the run pairs
                        # of the whole command
FIXED_COST_GAMMA = 0.0  # the pass-through: no pow, a sample is only the host calls
CONFIDENCE = 0.999     # that a timed goal's interval holds the true median of its pairs

MET = "met"
MISSED = "missed"
NOT_JUDGED = "not judged"


class MissingKey(Exception):
    """A key the report reads is not in the results."""


class Entries(dict):
    """A JSON object of the results that names itself when a key is missing."""
    where = ""

    def __missing__(self, key):
        raise MissingKey(f"{self.where} has no key '{key}'")


def labelled(value, path, inner=""):
    """VALUE with each object turned into Entries that know they are INNER in the file PATH."""
    if isinstance(value, dict):
        entries = Entries()
        for key, item in value.items():
            entries[key] = labelled(item, path, f"{inner}.{key}" if inner else key)
        entries.where = f"{path}, {inner}" if inner else path
        return entries
    if isinstance(value, list):
        return [labelled(item, path, f"{inner}[{i}]") for i, item in enumerate(value)]
    return value


def load_json(path):
    with open(path) as f:
        return labelled(json.load(f), path)


def read_keys(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value
    return values


def read_text(path):
    with open(path) as f:
        return f.read().strip()


def instructions_per_sample(path):
    """[(loop, gamma, instructions per sample)] from two callgrind runs of each case.

    The two runs differ only in their number of samples, so the difference of
    their counts is the work of the extra samples alone."""
    runs = {}
    with open(path) as f:
        for line in f:
            loop, gamma, samples, count = line.split()
            runs.setdefault((loop, gamma), []).append((int(samples), int(count)))
    result = []
    for (loop, gamma), pairs in runs.items():
        (n1, c1), (n2, c2) = sorted(pairs)
        result.append((loop, gamma, (c2 - c1) / (n2 - n1)))
    cases = {(loop, float(gamma)) for loop, gamma, _ in result}
    for loop in ("plugin", "baseline"):
        if (loop, FIXED_COST_GAMMA) not in cases:
            raise MissingKey(f"{path} has no {loop} runs at gamma {FIXED_COST_GAMMA:g}")
    return result


# Adding 0.0 turns a negative zero that rounding left into a plain zero.
def ns(value):
    return f"{round(value, 1) + 0.0:.1f}"


def percent(ratio):
    return f"{round((ratio - 1) * 100, 1) + 0.0:+.1f} %"


def counted(count, word):
    return f"{count} {word}" + ("" if count == 1 else "s")


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def verdict(failing, unjudged=()):
    """The result cell of a goal: met, or missed with the targets that miss it, or not judged
    with the targets whose figures were too spread to tell."""
    parts = []
    if failing:
        parts.append("**missed**: " + ", ".join(failing))
    if unjudged:
        parts.append("not judged, the machine was too noisy: " + ", ".join(unjudged))
    return "; ".join(parts) or MET


def verdict_of(judgements):
    """The result cell of a goal from {target: MET, MISSED or NOT_JUDGED}."""
    return verdict([t for t, j in judgements.items() if j == MISSED],
                   [t for t, j in judgements.items() if j == NOT_JUDGED])


# A median with the interval that holds the true median at CONFIDENCE; low and high are
# None where too few values allow any such interval.
Interval = collections.namedtuple("Interval", "low median high")


def median_interval(values):
    """The median of VALUES and its distribution-free interval (the sign test): the k-th
    smallest and the k-th largest value, for the largest k with P(B < k) at most
    (1 - CONFIDENCE) / 2, B binomial of len(VALUES) trials of one half. Each value lies
    below the true median with probability one half, whatever the noise, so the true
    median lies below the k-th smallest value only when fewer than k values lie below
    it, with probability P(B < k); and likewise above the k-th largest."""
    ordered = sorted(values)
    n = len(ordered)
    tail = (1 - CONFIDENCE) / 2
    k, below = 0, 0.0
    while k < n:
        below += math.comb(n, k) / 2 ** n  # P(B = k)
        if below > tail:
            break
        k += 1
    median = statistics.median(ordered)
    if k == 0:
        return Interval(None, median, None)
    return Interval(ordered[k - 1], median, ordered[n - k])


def quotient(a, b):
    """The interval of A's median over B's: each end the quotient of the far ends, so that it
    holds wherever both true medians lie within their intervals."""
    if None in (a.low, a.high, b.low, b.high):
        return Interval(None, a.median / b.median, None)
    return Interval(a.low / b.high, a.median / b.median, a.high / b.low)


def at_most(interval, limit):
    """MET when the whole interval lies at or below LIMIT, MISSED when above it."""
    if interval.high is not None and interval.high <= limit:
        return MET
    if interval.low is not None and interval.low > limit:
        return MISSED
    return NOT_JUDGED


def at_least(interval, limit):
    """MET when the whole interval lies at or above LIMIT, MISSED when below it."""
    if interval.low is not None and interval.low >= limit:
        return MET
    if interval.high is not None and interval.high < limit:
        return MISSED
    return NOT_JUDGED


def spread(interval, show):
    """' (LOW to HIGH)' of an interval, each end as SHOW writes it, or a note that there was none."""
    if interval.low is None:
        return " (too few pairs for an interval)"
    return f" ({show(interval.low)} to {show(interval.high)})"


def one_or_each(values):
    """'21' when every target has the same value, else 'native 21, win32 20, ...'."""
    if len(set(values.values())) == 1:
        return str(next(iter(values.values())))
    return ", ".join(f"{t} {v}" for t, v in values.items())


def over_baseline(row):
    """The plug-in's thread efficiency over the baseline's in one scaling row: the median of
    its run pairs, each a plug-in run and a baseline run side by side, and its interval.
    Other work on the machine slows one run of a pair, now of the one loop and now of the
    other, and moves the pairs it falls on; a slower plug-in lowers every pair, and so the
    median."""
    return median_interval(row["overBaselineRuns"])


class Results:
    """BENCH and ACCURACY: {target: its JSON}. The machine, the load and the
    callgrind counts are tools/bench.sh's own, needed by the whole report only."""

    def __init__(self, bench, accuracy, machine=None, load_before="", load_after="", instructions=None,
                 bench_in_process=None, renders=None):
        self.machine = machine
        self.bench_in_process = bench_in_process
        self.renders = renders
        self.load_before = load_before
        self.load_after = load_after
        self.bench = bench
        self.accuracy = accuracy
        self.instructions = instructions
        self.gammas = [row["gamma"] for row in self.bench["native"]["perSample"]]

    def sample(self, target, gamma):
        """The perSample row of one target at one gamma."""
        for row in self.bench[target]["perSample"]:
            if row["gamma"] == gamma:
                return row
        raise MissingKey(f"{self.bench[target].where} has no perSample row of gamma {gamma}")

    def overhead(self, target, gamma):
        """Plug-in time over baseline time per sample, in this target's own process: the
        median of the run pairs' quotients, and its interval."""
        return median_interval(self.sample(target, gamma)["ratioRuns"])

    def windows_ratio(self, target, gamma):
        """The DLL's plug-in-over-baseline ratio over the native library's. Each ratio is taken
        in its own process, so the Windows process's own cost (Wine, the 32-bit calling
        convention of the test host) is in both of the DLL's times and drops out. Not what the
        DLL adds over what native adds: native adds a fraction of a nanosecond, within the
        noise of its timing, and a quotient of that would follow the noise."""
        return quotient(self.overhead(target, gamma), self.overhead("native", gamma))

    def pow_gammas(self):
        """The gammas at which the node calls pow: every one above zero."""
        return [gamma for gamma in self.gammas if gamma > 0]

    def fixed_cost(self):
        """Instructions the native plug-in adds to a sample at gamma 0, over the baseline."""
        per_case = {(loop, float(gamma)): count for loop, gamma, count in self.instructions}
        return per_case[("plugin", FIXED_COST_GAMMA)] - per_case[("baseline", FIXED_COST_GAMMA)]

    def node_accuracy(self, target):
        for entry in self.accuracy[target]["results"]:
            if entry["name"] == NODE_OUTPUT:
                return entry
        raise MissingKey(f"{self.accuracy[target].where} has no result named '{NODE_OUTPUT}'")

    def scaling_rows(self, target):
        """The rows up to the machine's hardware threads, which the goal covers."""
        cores = self.bench[target]["hardwareThreads"]
        return [row for row in self.bench[target]["scaling"] if row["threads"] <= cores]

    def scaling_judgement(self, target):
        """The thread goal of one target, and the row that decides it: a row that misses it
        (the lowest), or else the row least sure to meet it."""
        rows = self.scaling_rows(target)
        judged = [(at_least(over_baseline(row), SCALING_LIMIT), row) for row in rows]
        missed = [row for judgement, row in judged if judgement == MISSED]
        if missed:
            return MISSED, min(missed, key=lambda row: over_baseline(row).high)
        lowest = min(rows, key=lambda row: over_baseline(row).low
                     if over_baseline(row).low is not None else -math.inf)
        return (MET if all(j == MET for j, _ in judged) else NOT_JUDGED), lowest

    def render_seconds(self, target, mode, column):
        """The median of one target's renders in MODE: the whole command (column 0) or the
        render step (1)."""
        runs = [run[column] for run in self.renders[target] if run[2] == mode]
        if not runs:
            raise MissingKey(f"render-{target}.txt has no render {mode}")
        return statistics.median(runs)

    def render_pairs(self, target):
        """The whole commands' quotients, isolated over in-process, of each pair of renders run
        side by side."""
        runs = self.renders[target]
        pairs = []
        for first, second in zip(runs[0::2], runs[1::2]):
            seconds = {first[2]: first[0], second[2]: second[0]}
            if set(seconds) != {"isolated", "in-process"}:
                raise MissingKey(f"render-{target}.txt: a pair is not one render each way")
            pairs.append(seconds["isolated"] / seconds["in-process"])
        return pairs

    def isolation(self, target):
        """The isolated render over the one in ostrel-host's process: the median of the pairs'
        quotients, and its interval."""
        return median_interval(self.render_pairs(target))


def read_renders(path):
    """One render a line: the mode, the command's seconds, the render step's."""
    runs = []
    for line in read_text(path).splitlines():
        mode, whole, step = line.split()
        runs.append((float(whole), float(step), mode))
    return runs


def read_results(directory):
    """The results of one `make bench` in DIRECTORY."""
    def path(name):
        return os.path.join(directory, name)

    return Results({t: load_json(path(f"bench-{t}.json")) for t in TARGETS},
                   {t: load_json(path(f"accuracy-{t}.json")) for t in TARGETS},
                   read_keys(path("machine.txt")), read_text(path("load-before.txt")),
                   read_text(path("load-after.txt")), instructions_per_sample(path("instructions.txt")),
                   {t: load_json(path(f"bench-{t}-in-process.json")) for t in TARGETS},
                   {t: read_renders(path(f"render-{t}.txt")) for t in TARGETS})


def machine_section(r):
    m = r.machine
    rows = [
        ["CPU", m["cpu"]],
        ["cores", m["cores"]],
        ["memory", m["memory"]],
        ["system", f"Debian {m['debian']}, Linux {m['kernel']}"],
        ["native compiler", m["gcc"]],
        ["Windows compiler", f"{m['mingw']}, mingw-w64 runtime {m['mingwRuntime']}"],
        ["Wine", m["wine"]],
        ["C library", m["glibc"]],
        ["MPFR", m["mpfr"]],
        ["valgrind", m["valgrind"]],
        ["load before", f"`{r.load_before}`"],
        ["load after", f"`{r.load_after}`"],
    ]
    return ["## Machine", "", table(["", ""], rows)]


OVERHEAD_GOAL = "plug-in over baseline, gamma {g}"
FIXED_COST_GOAL = "instructions the plug-in adds to a sample, gamma 0"
WINDOWS_GOAL = "DLL's plug-in-over-baseline ratio over native's, gamma 0"
ULP_GOAL = "largest error of the node's output"
SCALING_GOAL = "thread efficiency over the baseline's, every row up to the cores"
ISOLATION_GOAL = "render of 16384x1024, plug-in in its own process over in ostrel-host's"


def overhead_goal(gamma):
    return OVERHEAD_GOAL.format(g=f"{gamma:g}")


def times(value):
    return f"{value:.2f} x"


def two_places(value):
    return f"{value:.2f}"


def goal_rows(r):
    """One row per goal: its name, its limit, one figure per target, and met, missed or not
    judged. A timed figure is a median of run pairs with its interval.

    Without callgrind counts (--one-target) the fixed-cost row is left out."""
    rows = []
    for gamma in r.pow_gammas():
        ratios = {t: r.overhead(t, gamma) for t in TARGETS}
        rows.append([overhead_goal(gamma), percent(OVERHEAD_LIMIT) + " at most"]
                    + [percent(ratios[t].median) + spread(ratios[t], percent) for t in TARGETS]
                    + [verdict_of({t: at_most(ratios[t], OVERHEAD_LIMIT) for t in TARGETS})])
    if r.instructions is not None:
        cost = r.fixed_cost()
        rows.append([FIXED_COST_GOAL, f"{FIXED_COST_LIMIT} at most", f"{cost:.1f}",
                     "not counted", "not counted",
                     verdict(["native"] if cost > FIXED_COST_LIMIT else [])])
    ratios = {t: r.windows_ratio(t, FIXED_COST_GAMMA) for t in WINDOWS_TARGETS}
    rows.append([WINDOWS_GOAL, f"{WINDOWS_LIMIT:.2f} x at most", "reference"]
                + [times(ratios[t].median) + spread(ratios[t], times) for t in WINDOWS_TARGETS]
                + [verdict_of({t: at_most(ratios[t], WINDOWS_LIMIT) for t in WINDOWS_TARGETS})])
    # "NaN": the node gave NaN where the reference is a number, as far off as can be.
    ulps = {t: r.node_accuracy(t)["maxUlp"] for t in TARGETS}
    rows.append([ULP_GOAL, f"{ULP_LIMIT} ULP at most"]
                + [f"{ulps[t]} ULP" for t in TARGETS]
                + [verdict([t for t in TARGETS if ulps[t] == "NaN" or ulps[t] > ULP_LIMIT])])
    scaling = {t: r.scaling_judgement(t) for t in TARGETS}
    cells = []
    for t in TARGETS:
        row = scaling[t][1]
        figure = over_baseline(row)
        cells.append(f"{figure.median:.2f}{spread(figure, two_places)} at "
                     f"{counted(row['threads'], 'thread')}, "
                     f"median of {counted(len(row['overBaselineRuns']), 'pair')}")
    rows.append([SCALING_GOAL, f"{SCALING_LIMIT:.2f} at least"] + cells
                + [verdict_of({t: scaling[t][0] for t in TARGETS})])
    if r.renders is not None:
        isolation = {t: r.isolation(t) for t in TARGETS}
        rows.append([ISOLATION_GOAL, percent(ISOLATION_LIMIT) + " at most"]
                    + [f"{percent(isolation[t].median)}{spread(isolation[t], percent)}, median of "
                       f"{counted(len(r.render_pairs(t)), 'pair')}" for t in TARGETS]
                    + [verdict_of({t: at_most(isolation[t], ISOLATION_LIMIT) for t in TARGETS})])
    return rows


def goals_section(r):
    return ["## Goals", "",
            table(["goal", "limit"] + TARGETS + ["result"], goal_rows(r)), "",
            f"A timed figure is the median of its run pairs, with the interval that holds the "
            f"true median at {CONFIDENCE:.1%} confidence in brackets: a goal is met when the "
            f"whole interval lies within its limit, missed when it lies wholly outside, and not "
            f"judged when the machine spread the pairs across the limit. What each goal "
            f"measures, and why it is measured so: [{NOTES}]({NOTES}#the-goals)."]


def cost_section(r):
    rows = []
    for t in TARGETS:
        for row in r.bench[t]["perSample"]:
            pairs = r.overhead(t, row["gamma"])
            rows.append([TARGET_NAMES[t], f"{row['gamma']:g}", ns(row["pluginNs"]),
                         ns(row["baselineNs"]), f"{row['ratio']:.3f}",
                         f"{pairs.median:.3f}" + spread(pairs, lambda v: f"{v:.3f}"),
                         ns(row["pluginNs"] - row["baselineNs"]), r.bench[t]["pow"]])
    runs = one_or_each({t: r.bench[t]["repetitions"] for t in TARGETS})
    samples = one_or_each({t: r.bench[t]["samplesPerRun"] for t in TARGETS})
    return ["## Cost per sample", "",
            f"`ostrel-host bench`, one thread: the best of {runs} runs of {samples} samples "
            f"per loop, and their quotient (*ratio*); the runs come in {runs} pairs, a plug-in "
            f"and a baseline run side by side, and *pairs* is the median of the pairs' "
            f"quotients, with its interval, which the goals judge. The loops: "
            f"[{NOTES}]({NOTES}#what-is-measured-and-how).", "",
            table(["target", "gamma", "plug-in ns", "baseline ns", "ratio", "pairs", "difference ns",
                   "pow"], rows)]


def scaling_section(r):
    counts = sorted({row["threads"] for t in TARGETS for row in r.bench[t]["scaling"]})
    by_threads = {t: {row["threads"]: row for row in r.bench[t]["scaling"]} for t in TARGETS}
    header = ["threads"]
    for t in TARGETS:
        header += [f"{t} plug-in", f"{t} baseline", f"{t} over baseline"]
    rows = []
    for count in counts:
        cells = [count]
        for t in TARGETS:
            row = by_threads[t].get(count)
            cells += ([f"{row['pluginEfficiency']:.2f}", f"{row['baselineEfficiency']:.2f}",
                       f"{over_baseline(row).median:.2f}"] if row else ["", "", ""])
        rows.append(cells)
    cores = one_or_each({t: r.bench[t]["hardwareThreads"] for t in TARGETS})
    runs = one_or_each({t: r.bench[t]["repetitions"] for t in TARGETS})
    return ["## Render threads on one node", "",
            f"`ostrel-host bench`: efficiency, the throughput of N threads on one node over N "
            f"times the one-thread throughput of *Cost per sample*, of the plug-in and of the "
            f"baseline, each the best of {runs} runs; *over baseline* is the plug-in's over the "
            f"baseline's, the median of {runs} pairs of runs side by side, and so not the "
            f"quotient of the two columns before it. Hardware threads seen by the "
            f"program: {cores}. The method: [{NOTES}]({NOTES}#what-is-measured-and-how).", "",
            table(header, rows)]


def instructions_section(r):
    per_case = {(loop, gamma): count for loop, gamma, count in r.instructions}
    gammas = []
    for _, gamma, _ in r.instructions:
        if gamma not in gammas:
            gammas.append(gamma)
    rows = []
    for gamma in gammas:
        plugin, baseline = per_case[("plugin", gamma)], per_case[("baseline", gamma)]
        rows.append([gamma, f"{plugin:.1f}", f"{baseline:.1f}", f"{plugin - baseline:.1f}",
                     f"{plugin / baseline:.3f}"])
    return ["## Instructions per sample", "",
            "callgrind, native: `ostrel-host bench --only LOOP --gamma G`, instructions per "
            "sample.", "",
            table(["gamma", "plug-in", "baseline", "difference", "ratio"], rows)]


def isolation_section(r):
    rows = []
    for t in TARGETS:
        whole = [r.render_seconds(t, mode, 0) for mode in ("isolated", "in-process")]
        step = [r.render_seconds(t, mode, 1) for mode in ("isolated", "in-process")]
        rows.append([TARGET_NAMES[t], f"{whole[0]:.2f} s", f"{whole[1]:.2f} s", percent(whole[0] / whole[1]),
                     f"{step[0]:.3f} s", f"{step[1]:.3f} s"])
    samples = []
    for t in TARGETS:
        for row in r.bench[t]["perSample"]:
            other = next(o for o in r.bench_in_process[t]["perSample"] if o["gamma"] == row["gamma"])
            samples.append([TARGET_NAMES[t], f"{row['gamma']:g}", ns(row["pluginNs"]), ns(other["pluginNs"]),
                            f"{row['ratio']:.3f}", f"{other['ratio']:.3f}"])
    pairs = len(r.renders["native"]) // 2
    return ["## The plug-in in a process of its own", "",
            f"Every command runs the plug-in in a process of its own; `--in-process` keeps it in "
            f"ostrel-host's. `ostrel-host render --size 16384x1024 --output chart.pfm`, both ways, "
            f"{counted(pairs, 'pair')} of runs side by side, the median of each: the whole command, "
            f"and the render step it prints (the plug-in's process measures it).", "",
            table(["target", "own process", "ostrel-host's", "over", "render step, own", "render step, "
                   "ostrel-host's"], rows), "",
            "`ostrel-host bench`, one thread, both ways: the runner measures the same loops the "
            "command measured in its own process.", "",
            table(["target", "gamma", "plug-in ns, own process", "plug-in ns, ostrel-host's",
                   "ratio, own", "ratio, ostrel-host's"], samples)]


def accuracy_section(r):
    rows = []
    for t in TARGETS:
        entry = r.node_accuracy(t)
        rows.append([TARGET_NAMES[t], entry["values"], entry["ulp0"], entry["ulp1"],
                     entry["ulp2OrMore"], entry["maxUlp"]])
    return ["## Accuracy", "",
            "`ostrel-host accuracy`: the node's output against the correctly rounded powers "
            "of tests/data/pow_reference.txt, distance in ULPs. The corpus: "
            f"[{NOTES}]({NOTES}#what-is-measured-and-how).", "",
            table(["target", "powers", "0 ULP", "1 ULP", "2 or more", "max ULP"], rows)]


def report(r):
    m = r.machine
    sections = [
        ["# Performance and accuracy of Ostrel(mirp5): the figures", "",
         f"Generated by `make bench` (tools/bench.sh, tools/bench_report.py) on {m['date']} "
         f"at commit {m['commit']}; do not edit. Raw results: build/bench. What is measured, "
         f"the goals and the reasons behind the figures: [{NOTES}]({NOTES})."],
        machine_section(r),
        goals_section(r),
        cost_section(r),
        scaling_section(r),
        instructions_section(r),
        isolation_section(r),
        accuracy_section(r),
    ]
    return "\n\n".join("\n".join(section) for section in sections) + "\n"


def check_one_target(bench_path, accuracy_path):
    """Reads one target's results through every section made of ostrel-host's figures.

    Every target is given these same results, so each key the report reads of
    any target is read from them. The figures are not judged: those of a short
    run mean nothing."""
    bench, accuracy = load_json(bench_path), load_json(accuracy_path)
    r = Results({t: bench for t in TARGETS}, {t: accuracy for t in TARGETS})
    for section in (goals_section, cost_section, scaling_section, accuracy_section):
        section(r)
    print(f"{bench_path} and {accuracy_path} hold every key the report reads")


def main():
    args = sys.argv[1:]
    try:
        if len(args) == 3 and args[0] == "--one-target":
            check_one_target(args[1], args[2])
        elif len(args) == 1 and not args[0].startswith("-"):
            sys.stdout.write(report(read_results(args[0])))
        else:
            sys.exit("usage: bench_report.py RESULTS_DIR\n"
                     "       bench_report.py --one-target BENCH_JSON ACCURACY_JSON")
    except MissingKey as error:
        sys.exit(f"bench_report.py: {error}, which the report reads")


if __name__ == "__main__":
    main()
