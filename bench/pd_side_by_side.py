#!/usr/bin/python3
"""Runs the real Pd in batch mode with N instances of trenzel~ and N of [phasor~ 440] side by side,
fed the same inputs, with their outlets in use as a patch uses them, and prints what one instance
costs per sample, as a ratio to phasor~, against the goals.

Two suites are measured in the same rounds:
  inputs     every kind of input (constant, audio rate, noise, giant steps, a sweep of steps in both
             directions, NaN and infinity) at 256 instances, blocks 64 and 1024, the phase outlet
             summed into one [snapshot~] as phasor~'s one outlet is; each instance has a [noise~]
             of its own. Goals: every case at most 2.5 x the constant-signal case;
             constant signals at most 1.1 x phasor~, the frequency from [osc~] at most 1.5 x, all
             four inputs from [osc~] at most 2.5 x; blocks of 1024 at most 1.1 x blocks of 64, per
             instance.
  instances  constant signals at 64, 256, 1024, 2048 and 4096 instances, blocks 64 and 1024, in two
             ways of using the outlets: both summed into one [snapshot~] ("sum"), and each outlet
             through its own [*~ 88200] into a [tabread4~] of a shared table, summed ("table").
             Goal: the ratio to phasor~ at 2048 instances at most 1.2 x its ratio at 256. Each
             subpatch of 256 instances shares one set of sources.
  channels   (Pd 0.54 and later, with --pd naming such a Pd; not run by default) 16 loops as one
             trenzel~ of 16 channels against 16 one-channel trenzel~, 256 loops in all, block 64,
             both outlets summed into one [snapshot~]: each loop's frequency from a [sig~] of its
             own (through a [snake~ in 16] for the one object, whose outlets go through a
             [snake~ out 16] each), the other inputs shared as the case gives them. The object's
             time is taken less the sources with those [snake~] objects, the 16 objects' less the
             sources. Goal: per loop, the one object of 16 channels at most 1 x the 16 objects.

For every case, sink and configuration three patches are generated: the input sources alone (the
baseline), the sources with N phasor~, and the sources with N trenzel~, each object with its outlets
in the sink (phasor~'s one outlet where trenzel~'s phase outlet goes). Each patch turns DSP on, runs
a fixed number of logical seconds and prints the wall time that the DSP took (Pd's [realtime]), then
quits; the baseline's time is subtracted from the other two. Every patch is run once a round, round
after round, and the ratios are taken within each round, so that load from other processes on the
machine falls on both sides alike; figures are the median [min-max] of the rounds, and a goal counts
as met when the median meets it. Pd's stderr is checked on every run: a patch whose objects could not
be created fails the run, so that a missing module can never pass as fast.

    bench/pd_side_by_side.py                 the full run, both suites, 7 rounds: about 25 minutes
    bench/pd_side_by_side.py --suites inputs --cases "constant signals" "all four random"
    bench/pd_side_by_side.py --suites instances --sinks table --blocks 64 --rounds 3
    bench/pd_side_by_side.py --suites inputs --group-size 256 --cases "start from noise~"
                                             256 instances fed by one [noise~]
    bench/pd_side_by_side.py --suites channels --pd build-pd/bookworm-backports/root/usr/lib/puredata/bin/pd
                                             16 channels against 16 objects, in Pd 0.55.2
    bench/pd_side_by_side.py --smoke         tiny patches, one round: checks that everything loads
"""

import argparse
import concurrent.futures
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

# The rate that every patch runs at, which the steps of the cases and the sample counts take: Pd is
# told it (-r), since its default is 48000 from Pd 0.56 on (44100 before).
SAMPLE_RATE = 44100
PHASOR_FREQUENCY = 440
# Enough to put a value beyond the float range into a patch: Pd parses it to +infinity.
BEYOND_FLOAT = "1e+39"
# The loop of the giant-step cases and of the sweep: a step of f / SAMPLE_RATE spans
# f / (SAMPLE_RATE * STEP_LENGTH) lengths.
STEP_START, STEP_LENGTH = 0.1, 0.05
# The sweep of constant steps, in loop lengths per sample, taken up and down.
SWEEP_LENGTHS = [0.01, 0.1, 0.5, 1.5, 3, 6, 12, 30, 100]
# The table sink: the outlet, scaled to the table's length, indexes a shared table with [tabread4~],
# which reads one point before and two after the index.
TABLE_POINTS = 88200
TABLE_NAME = "trenzel-bench-table"
# Where the summed outlets go: one object that reads the sum, so that every outlet is live until the
# sum. Pd 0.53's [throw~] and [catch~] take blocks of 64 only; [snapshot~] takes any block.
SUM_SINK = "snapshot~"
# Instances a subpatch at most (see patch_text), which keeps thousands of objects quick to load.
# Cases with a [noise~] take 1, so that every instance has sources of its own, as the voices of a
# patch would: 256 instances fed by one [noise~] see the same samples one after the other, and the
# branch predictor learns them.
GROUP_SIZE = 256
# The channels suite: loops a [trenzel~] of that many channels (and a group of one-channel ones);
# the frequency of loop k, and the goal on the cost of one loop of the one object against one
# one-channel object.
CHANNELS = 16
CHANNELS_GOAL = 1.0
# Patches run at once in a smoke run, whose times mean nothing.
SMOKE_JOBS = 4


class Canvas:
    """A Pd canvas being written: objects are numbered in the order they are added."""

    def __init__(self):
        self.lines = []
        self.count = 0
        self.connections = []

    def add(self, kind, text):
        self.lines.append(f"#X {kind} 10 {10 + 20 * self.count} {text};")
        self.count += 1
        return self.count - 1

    def obj(self, text):
        return self.add("obj", text)

    def msg(self, text):
        return self.add("msg", text)

    def connect(self, a, outlet, b, inlet):
        self.connections.append(f"#X connect {a} {outlet} {b} {inlet};")

    def sub(self, name, canvas):
        """A subpatch holding the given canvas, as one object of this one."""
        self.lines += [f"#N canvas 0 0 800 600 {name} 0;"] + canvas.body()
        return self.add("restore", f"pd {name}")

    def body(self):
        return self.lines + self.connections


# Input sources, shared by every instance of a patch (their cost is in the baseline). Each builder
# adds its objects to the canvas and returns (object, outlet) for the frequency, run, start and
# length inputs, or a float for an input fed as a constant float message instead of a signal.
def sig(c, value):
    return (c.obj(f"sig~ {value}"), 0)


def chain(c, first, *then):
    """An object followed by arithmetic objects, each fed by the one before; returns the last."""
    at = c.obj(first)
    for text in then:
        nxt = c.obj(text)
        c.connect(at, 0, nxt, 0)
        at = nxt
    return (at, 0)


def nan_signal(c):
    """infinity - infinity: Pd's [-~] passes the NaN through."""
    inf = c.obj(f"sig~ {BEYOND_FLOAT}")
    minus = c.obj("-~")
    c.connect(inf, 0, minus, 0)
    c.connect(inf, 0, minus, 1)
    return (minus, 0)


def audio_rate_frequency(c):
    return chain(c, "osc~ 0.5", "*~ 100", f"+~ {PHASOR_FREQUENCY}")


def random_run(c):
    """0 or 1 at random on every sample: [noise~] scaled far beyond 1 and clipped to 0 ... 1."""
    return chain(c, "noise~", "*~ 1e+30", "clip~ 0 1")


def step_case(frequency):
    return lambda c: (sig(c, frequency), sig(c, 1), sig(c, STEP_START), sig(c, STEP_LENGTH))


def lengths_per_step(frequency):
    return frequency / SAMPLE_RATE / STEP_LENGTH


def channel_frequency(k):
    return PHASOR_FREQUENCY * (1 + k / CHANNELS)


CASES = {
    # name: (description, builder)
    "constant floats": ("frequency, run, start, length as floats on the inlets",
        lambda c: (PHASOR_FREQUENCY, 1, 0.25, 0.5)),
    "constant signals": ("the four inputs from [sig~]",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), sig(c, 0.25), sig(c, 0.5))),
    "audio-rate frequency": ("frequency from [osc~], the rest from [sig~]",
        lambda c: (audio_rate_frequency(c), sig(c, 1), sig(c, 0.25), sig(c, 0.5))),
    "all four audio-rate": ("every input from its own [osc~]; start + length stays below 1",
        lambda c: (audio_rate_frequency(c), chain(c, "osc~ 3"),
            chain(c, "osc~ 0.3", "*~ 0.15", "+~ 0.2"), chain(c, "osc~ 0.7", "*~ 0.15", "+~ 0.45"))),
    "all four random": ("frequency +-20 kHz, run 0 or 1, start and length 0 ... 1, each at random",
        lambda c: (chain(c, "noise~", "*~ 20000"), random_run(c), chain(c, "noise~", "*~ 0.5", "+~ 0.5"),
            chain(c, "noise~", "*~ 0.5", "+~ 0.5"))),
    "osc~ 3 and noise~": ("frequency [osc~ 3]; run, start, length each straight from a [noise~]",
        lambda c: (chain(c, "osc~ 3"), chain(c, "noise~"), chain(c, "noise~"), chain(c, "noise~"))),
    "20000 Hz in 0.1 + 0.05": (f"{lengths_per_step(20000):.2f} lengths a step, up",
        step_case(20000)),
    "-5000 Hz in 0.1 + 0.05": (f"{lengths_per_step(5000):.2f} lengths a step, down",
        step_case(-5000)),
    "5000 Hz in 0.1 + 0.05": (f"{lengths_per_step(5000):.2f} lengths a step, up",
        step_case(5000)),
    "start from noise~": ("start straight from [noise~], length 0.25: start + length above 1 on "
        "some samples, jumps of up to 4 lengths",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), chain(c, "noise~"), sig(c, 0.25))),
    "start from osc~ 3": ("start straight from [osc~ 3], length 0.25",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), chain(c, "osc~ 3"), sig(c, 0.25))),
    "start from osc~ 1000": ("start straight from [osc~ 1000], length 0.25",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), chain(c, "osc~ 1000"), sig(c, 0.25))),
    "length from noise~": ("start 0.25, length straight from [noise~]",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), sig(c, 0.25), chain(c, "noise~"))),
    "length from osc~ 3": ("start 0.25, length straight from [osc~ 3]",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), sig(c, 0.25), chain(c, "osc~ 3"))),
    "length from osc~ 1000": ("start 0.25, length straight from [osc~ 1000]",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), sig(c, 0.25), chain(c, "osc~ 1000"))),
    "step of 450 lengths": ("20 kHz in a loop of length 0.001",
        lambda c: (sig(c, 20000), sig(c, 1), sig(c, 0.25), sig(c, 0.001))),
    "step of 450000 lengths": ("20 kHz in a loop of length 0.000001",
        lambda c: (sig(c, 20000), sig(c, 1), sig(c, 0.25), sig(c, 0.000001))),
    "loop jumps every sample": ("start from [noise~] over 0 ... 0.8, length 0.2",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), chain(c, "noise~", "*~ 0.4", "+~ 0.4"),
            sig(c, 0.2))),
    "start from noise~, frequency from osc~": ("start straight from [noise~], length 0.25, the "
        "frequency from [osc~]",
        lambda c: (audio_rate_frequency(c), sig(c, 1), chain(c, "noise~"), sig(c, 0.25))),
    "start from noise~, length from osc~": ("start straight from [noise~], length 0.1 ... 0.3 "
        "from [osc~ 3]",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), chain(c, "noise~"),
            chain(c, "osc~ 3", "*~ 0.1", "+~ 0.2"))),
    "run and start from noise~": ("run 0 or 1 at random, start straight from [noise~], length 0.25",
        lambda c: (sig(c, PHASOR_FREQUENCY), random_run(c), chain(c, "noise~"), sig(c, 0.25))),
    "alternating pair": ("start 0.75, length 0.5: the accepted pair alternates every sample",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), sig(c, 0.75), sig(c, 0.5))),
    "NaN frequency": ("the phase is NaN on every sample",
        lambda c: (nan_signal(c), sig(c, 1), sig(c, 0.25), sig(c, 0.5))),
    "infinite frequency": ("the phase restarts at the loop start on every sample",
        lambda c: (sig(c, BEYOND_FLOAT), sig(c, 1), sig(c, 0.25), sig(c, 0.5))),
    "NaN start": ("no wrap applies",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), nan_signal(c), sig(c, 0.5))),
    "NaN length": ("every sample is held",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), sig(c, 0.25), nan_signal(c))),
}
for _lengths in SWEEP_LENGTHS:
    for _sign, _way in ((1, "up"), (-1, "down")):
        _frequency = _sign * _lengths * STEP_LENGTH * SAMPLE_RATE
        CASES[f"step {_lengths:g} lengths {_way}"] = (
            f"{_frequency:g} Hz in the loop {STEP_START} + {STEP_LENGTH}", step_case(f"{_frequency:g}"))

# The constant-signal case, against which every other case's cost is taken.
REFERENCE_CASE = "constant signals"
# Goals on the ratio to phasor~: case -> at most this.
PHASOR_GOALS = {"constant signals": 1.1, "audio-rate frequency": 1.5, "all four audio-rate": 2.5}
# Goals on the ratio to the constant-signal case (every other case), on blocks of 1024 against
# blocks of 64 (per instance, each case), and on the ratio to phasor~ at 2048 instances against its
# ratio at 256.
CONSTANT_GOAL = 2.5
BLOCK_GOAL = 1.1
BLOCK_PAIR = (64, 1024)
INSTANCE_GOAL = 1.2
INSTANCE_PAIR = (256, 2048)

# Ways of using the outlets: which of trenzel~'s outlets go into the sink, and whether each goes
# through its own table reader (phasor~'s one outlet goes where trenzel~'s first one does).
SINKS = {
    "phase": ("the phase outlet into one [snapshot~]; the loop position left open", [0], False),
    "sum": ("both outlets summed into one [snapshot~]", [0, 1], False),
    "table": (f"each outlet into its own [*~ {TABLE_POINTS}] and [tabread4~], summed into one "
        "[snapshot~]", [0, 1], True),
    "channels": ("both outlets summed into one [snapshot~], of every channel", [0, 1], False),
}
# The two sides measured against each other, each with the patch that its time is taken less of: by
# the sink, the channels suite's (one object of CHANNELS channels, less the sources with the
# [snake~] objects that carry its channels; CHANNELS one-channel objects, less the sources), or the
# others' (phasor~ and trenzel~, each less the sources).
SIDES = {"channels": (("channels", "snakes"), ("objects", "baseline"))}
DEFAULT_SIDES = (("phasor~", "baseline"), ("trenzel~", "baseline"))
CHANNEL_CASES = ["constant signals", "all four audio-rate", "loop jumps every sample"]

# suite: (cases, sinks, instance counts, block lengths)
SUITES = {
    "inputs": (list(CASES), ["phase"], [256], [64, 1024]),
    "instances": ([REFERENCE_CASE], ["sum", "table"], [64, 256, 1024, 2048, 4096], [64, 1024]),
    "channels": (CHANNEL_CASES, ["channels"], [256], [64]),
}
# Suites run unless --suites says otherwise: all that Pd 0.53 runs.
DEFAULT_SUITES = ["inputs", "instances"]


def uses_noise(case):
    c = Canvas()
    CASES[case][1](c)
    return any("noise~" in line for line in c.lines)


def channel_group_text(case, which, count):
    """One group of the channels suite: the case's sources and CHANNELS frequencies, and with count
    (CHANNELS) loops, one object of CHANNELS channels or CHANNELS objects and the sink."""
    c = Canvas()
    inputs = CASES[case][1](c)
    freqs = [sig(c, f"{channel_frequency(k):g}") for k in range(CHANNELS)]
    if which == "snakes":
        # The channels' [snake~] objects alone, fed and feeding as in the object's patch.
        snake = c.obj(f"snake~ in {CHANNELS}")
        for k, (f, outlet) in enumerate(freqs):
            c.connect(f, outlet, snake, k)
        for _ in range(2):
            c.connect(snake, 0, c.obj(f"snake~ out {CHANNELS}"), 0)
        return c
    if not count:
        return c
    total = c.obj(SUM_SINK)
    if which == "channels":
        snake = c.obj(f"snake~ in {CHANNELS}")
        for k, (f, outlet) in enumerate(freqs):
            c.connect(f, outlet, snake, k)
        made = [c.obj("trenzel~")]
        c.connect(snake, 0, made[0], 0)
        for outlet in (0, 1):
            split = c.obj(f"snake~ out {CHANNELS}")
            c.connect(made[0], outlet, split, 0)
            for k in range(CHANNELS):
                c.connect(split, k, total, 0)
    else:
        made = []
        for f, outlet in freqs:
            made.append(c.obj("trenzel~"))
            c.connect(f, outlet, made[-1], 0)
            for o in (0, 1):
                c.connect(made[-1], o, total, 0)
    for o in made:
        for inlet, source in enumerate(inputs[1:], 1):
            if isinstance(source, tuple):
                c.connect(source[0], source[1], o, inlet)
    return c


def group_text(case, which, sink, count):
    """One group: its own input sources, `count` objects fed by them (none for the baseline) and,
    with objects, the sink of their outlets."""
    if sink == "channels":
        return channel_group_text(case, which, count)
    c = Canvas()
    inputs = CASES[case][1](c)
    floats = [(inlet, v) for inlet, v in enumerate(inputs) if not isinstance(v, tuple)]
    _, used, through_table = SINKS[sink]
    if count:
        total = c.obj(SUM_SINK)

    def into_sink(o, outlet):
        if through_table:
            scale = c.obj(f"*~ {TABLE_POINTS}")
            read = c.obj(f"tabread4~ {TABLE_NAME}")
            c.connect(o, outlet, scale, 0)
            c.connect(scale, 0, read, 0)
            o, outlet = read, 0
        c.connect(o, outlet, total, 0)

    made = []
    for _ in range(count):
        if which == "phasor~":
            # Fed like trenzel~'s frequency inlet: the same signal, or the same float as argument.
            freq = inputs[0]
            if isinstance(freq, tuple):
                o = c.obj("phasor~")
                c.connect(freq[0], freq[1], o, 0)
            else:
                o = c.obj(f"phasor~ {freq}")
            into_sink(o, 0)
            continue
        o = c.obj("trenzel~")
        made.append(o)
        for inlet, source in enumerate(inputs):
            if isinstance(source, tuple):
                c.connect(source[0], source[1], o, inlet)
        for outlet in used:
            into_sink(o, outlet)
    if made and floats:
        # One message box per float input, sent at load and fanned out to every instance.
        load = c.obj("loadbang")
        for inlet, value in floats:
            m = c.msg(str(value))
            c.connect(load, 0, m, 0)
            for o in made:
                c.connect(m, 0, o, inlet)
    return c


def patch_text(case, which, sink, instances, seconds, block, group):
    """which: 'baseline', 'phasor~' or 'trenzel~'. The instances are split into groups of at most
    `group`, each in a subpatch of its own with its own sources and sink, all under the one
    [block~]: Pd looks up both ends of every connection by walking its canvas's list of objects, so
    that one canvas of thousands of objects takes minutes to load. The instances of a group read the
    same input vectors, so that a [noise~] gives all of them the same samples."""
    main = Canvas()
    dsp = Canvas()
    if block != 64:
        dsp.obj(f"block~ {block}")
    if which not in ("baseline", "snakes") and SINKS[sink][2]:
        dsp.obj(f"table {TABLE_NAME} {TABLE_POINTS + 3}")
    for g, first in enumerate(range(0, instances, group)):
        count = min(group, instances - first) if which not in ("baseline", "snakes") else 0
        dsp.sub(f"group{g}", group_text(case, which, sink, count))

    # Control: DSP on, start the clock, stop it after the logical time, print, quit.
    lb = main.obj("loadbang")
    trig = main.obj("t b b b")
    on = main.msg("\\; pd dsp 1")
    clock = main.obj("realtime")
    wait = main.obj(f"delay {seconds * 1000:g}")
    out = main.obj("print ELAPSED_MS")
    quit_ = main.msg("\\; pd quit")
    main.connect(lb, 0, trig, 0)
    main.connect(trig, 2, on, 0)
    main.connect(trig, 1, clock, 0)
    main.connect(trig, 0, wait, 0)
    main.connect(wait, 0, clock, 1)
    main.connect(clock, 0, out, 0)
    main.connect(wait, 0, quit_, 0)
    lines = ["#N canvas 0 0 800 600 12;"] + main.lines
    lines += ["#N canvas 0 0 800 600 dsp 0;"] + dsp.body()
    lines += ["#X restore 300 10 pd dsp;"] + main.connections
    return "\n".join(lines) + "\n"


class PdFailure(Exception):
    pass


def run_patch(pd, objects, path, expect_banner):
    cmd = [pd, "-nogui", "-batch", "-noprefs", "-noaudio", "-nrt", "-stderr",
        "-r", str(SAMPLE_RATE), "-path", objects, "-open", path]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    err = r.stderr
    bad = [l for l in err.splitlines()
        if "couldn't create" in l or "error" in l.lower() or "can't" in l.lower()]
    if r.returncode != 0 or bad:
        raise PdFailure(f"{path}: exit {r.returncode}\n" + "\n".join(bad or err.splitlines()[-5:]))
    if expect_banner and "trenzel~: phasor with loop points" not in err:
        raise PdFailure(f"{path}: the module's banner is missing; was trenzel~ loaded?")
    m = re.search(r"ELAPSED_MS: ([0-9.e+-]+)", err)
    if not m:
        raise PdFailure(f"{path}: no time printed\n{err}")
    return float(m.group(1)) / 1000


def patch_file(workdir, case, which, sink, instances, seconds, block, group):
    name = re.sub(r"[^a-z0-9]+", "_", f"{case} {which} {sink} {instances} {block} {group}".lower())
    path = os.path.join(workdir, name + ".pd")
    with open(path, "w") as f:
        f.write(patch_text(case, which, sink, instances, seconds, block, group))
    return path


def measure(pd, objects, workdir, settings, seconds_for, rounds, jobs):
    """settings: (case, sink, instances, block) -> instances a group, in the order they are run each
    round. Returns, per
    setting, the nanoseconds per instance-sample of each round for phasor~ and trenzel~, each less
    the same round's baseline (the sources alone, run once a round for each case and
    configuration). With jobs > 1 the patches of a round run at once (a smoke run)."""
    runs = []  # (baseline key or setting, which, path), in the order they are run
    baselines = set()

    def baseline_key(case, sink, instances, block, group):
        # The channels suite's sources are its own; every other sink shares the inputs' baseline.
        return (case, instances, block, group, sink == "channels")

    for (case, sink, instances, block), group in settings.items():
        seconds = seconds_for(instances)
        key = baseline_key(case, sink, instances, block, group)
        for which, base in SIDES.get(sink, DEFAULT_SIDES):
            if (key, base) not in baselines:
                baselines.add((key, base))
                runs.append((key, base, patch_file(workdir, case, base,
                    "channels" if sink == "channels" else "phase", instances, seconds, block, group)))
            runs.append(((case, sink, instances, block), which,
                patch_file(workdir, case, which, sink, instances, seconds, block, group)))
    results = {s: {which: [] for which, _ in SIDES.get(s[1], DEFAULT_SIDES)} for s in settings}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for _ in range(rounds):
            times = pool.map(lambda r: run_patch(pd, objects, r[2], r[1] in ("trenzel~", "channels",
                "objects")), runs)
            t = {(key, which): time for (key, which, _), time in zip(runs, times)}
            for s in settings:
                case, sink, instances, block = s
                samples = instances * seconds_for(instances) * SAMPLE_RATE
                key = baseline_key(case, sink, instances, block, settings[s])
                for which, base in SIDES.get(sink, DEFAULT_SIDES):
                    results[s][which].append((t[(s, which)] - t[(key, base)]) / samples * 1e9)
    return results


def spread(values):
    """median [min-max]"""
    return (statistics.median(values), min(values), max(values))


def fmt(triple, unit=""):
    med, lo, hi = triple
    return f"{med:6.2f}{unit} [{lo:.2f}-{hi:.2f}]"


def ratios(a, b):
    """The ratio of each round's a to the same round's b (NaN where b is lost in the noise)."""
    return [x / y if y > 0 else math.nan for x, y in zip(a, b)]


class Goals:
    """The figures that have a goal: name, median [min-max] of the rounds, the bound, met or not."""

    def __init__(self):
        self.rows = []

    def add(self, name, values, bound):
        figure = spread(values)
        self.rows.append((name, figure, bound, figure[0] <= bound))
        return figure, figure[0] <= bound

    def report(self):
        if not self.rows:
            return
        print(f"\ngoals (a goal is met when the median of the rounds meets it)")
        print(f"{'figure':58} {'median [min-max]':>22} {'goal':>8}  met")
        for name, figure, bound, met in self.rows:
            print(f"{name:58} {fmt(figure, 'x'):>22} {'<= ' + format(bound, 'g') + 'x':>8}  "
                f"{'yes' if met else 'NO'}")
        missed = sum(1 for row in self.rows if not row[3])
        print(f"{len(self.rows) - missed} of {len(self.rows)} goals met")


def report_inputs(results, settings, rounds, seconds_for, goals):
    """One table of cases for each sink, instance count and block; then the goals on them."""
    configs = list(dict.fromkeys((s, n, b) for _, s, n, b in settings))
    for sink, instances, block in configs:
        print(f"\n{instances} instances, block {block}, {SINKS[sink][0]}; "
            f"{seconds_for(instances):g} logical s a run at {SAMPLE_RATE} Hz, {rounds} rounds; ns per "
            "sample per instance and ratios: median [min-max] of the rounds")
        print(f"{'case':26} {'phasor~':>20} {'trenzel~':>20} {'trenzel~/phasor~':>20} "
            f"{'/constant':>22}")
        ref = results.get((REFERENCE_CASE, sink, instances, block))
        for case, s, n, b in settings:
            if (s, n, b) != (sink, instances, block):
                continue
            r = results[(case, s, n, b)]
            to_phasor = ratios(r["trenzel~"], r["phasor~"])
            to_constant = ""
            if ref and case != REFERENCE_CASE:
                figure, met = goals.add(f"{case}, /constant ({n}, block {b})",
                    ratios(r["trenzel~"], ref["trenzel~"]), CONSTANT_GOAL)
                to_constant = fmt(figure, "x") + ("" if met else " !")
            if case in PHASOR_GOALS:
                goals.add(f"{case}, /phasor~ ({n}, block {b})", to_phasor, PHASOR_GOALS[case])
            print(f"{case:26} {fmt(spread(r['phasor~'])):>20} {fmt(spread(r['trenzel~'])):>20} "
                f"{fmt(spread(to_phasor), 'x'):>20} {to_constant:>22}", flush=True)
    short, long_ = BLOCK_PAIR
    for case, sink, instances, block in settings:
        other = (case, sink, instances, long_)
        if block == short and other in results:
            goals.add(f"{case}, block {long_} / block {short} ({instances})",
                ratios(results[other]["trenzel~"], results[(case, sink, instances, short)]["trenzel~"]),
                BLOCK_GOAL)


def report_instances(results, settings, rounds, seconds_for, goals):
    """The cost per instance against the instance count, one curve for each case, sink and block."""
    curves = list(dict.fromkeys((c, s, b) for c, s, _, b in settings))
    few, many = INSTANCE_PAIR
    for case, sink, block in curves:
        counts = [n for c, s, n, b in settings if (c, s, b) == (case, sink, block)]
        print(f"\n{case}, block {block}, {SINKS[sink][0]}, {SAMPLE_RATE} Hz; {rounds} rounds, the same "
            "number of instance-samples a run; ns per sample per instance and ratios: median [min-max]")
        print(f"{'instances':>9} {'phasor~':>20} {'trenzel~':>20} {'trenzel~/phasor~':>20} "
            f"{f'/ratio at {few}':>20}")
        ratio_at = {n: ratios(results[(case, sink, n, block)]["trenzel~"],
            results[(case, sink, n, block)]["phasor~"]) for n in counts}
        for n in counts:
            r = results[(case, sink, n, block)]
            growth = fmt(spread(ratios(ratio_at[n], ratio_at[few])), "x") if few in ratio_at else ""
            print(f"{n:9} {fmt(spread(r['phasor~'])):>20} {fmt(spread(r['trenzel~'])):>20} "
                f"{fmt(spread(ratio_at[n]), 'x'):>20} {growth:>20}", flush=True)
        if few in ratio_at and many in ratio_at:
            goals.add(f"/phasor~ at {many} / at {few}, {sink}, block {block}",
                ratios(ratio_at[many], ratio_at[few]), INSTANCE_GOAL)


def report_channels(results, settings, rounds, seconds_for, goals):
    """One table of cases: a loop of one object of CHANNELS channels against a one-channel object."""
    for case, sink, instances, block in settings:
        if case == settings[0][0]:
            print(f"\n{instances} loops as one trenzel~ of {CHANNELS} channels against {CHANNELS} "
                f"one-channel trenzel~, block {block}, {SINKS[sink][0]}; {seconds_for(instances):g} "
                f"logical s a run at {SAMPLE_RATE} Hz, {rounds} rounds; ns per sample per loop and "
                "ratios: median [min-max] of the rounds")
            print(f"{'case':26} {f'{CHANNELS} objects':>20} {f'{CHANNELS} channels':>20} "
                f"{'channels/objects':>22}")
        r = results[(case, sink, instances, block)]
        figure, met = goals.add(f"{case}, {CHANNELS} channels / {CHANNELS} objects ({instances})",
            ratios(r["channels"], r["objects"]), CHANNELS_GOAL)
        print(f"{case:26} {fmt(spread(r['objects'])):>20} {fmt(spread(r['channels'])):>20} "
            f"{fmt(figure, 'x') + ('' if met else ' !'):>22}", flush=True)


REPORTS = {"inputs": report_inputs, "instances": report_instances, "channels": report_channels}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--pd", default=shutil.which("pd") or "pd")
    ap.add_argument("--objects", default=os.path.join(here, "..", "objects"),
        help="folder holding the built trenzel~.pd_linux")
    ap.add_argument("--suites", nargs="+", choices=list(SUITES), default=DEFAULT_SUITES)
    ap.add_argument("--instances", type=int, nargs="+",
        help="instance counts (default: 256 for inputs, 64 to 4096 for instances)")
    ap.add_argument("--blocks", type=int, nargs="+", help="block lengths (default: 64 and 1024)")
    ap.add_argument("--sinks", nargs="+", choices=list(SINKS),
        help="ways of using the outlets (default: phase for inputs, sum and table for instances)")
    ap.add_argument("--seconds", type=float, default=20,
        help="logical seconds per run at 256 instances (fewer for more instances)")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--group-size", type=int,
        help=f"instances sharing one set of input sources (default: 1 for cases with a [noise~], "
            f"{GROUP_SIZE} for the others)")
    ap.add_argument("--cases", nargs="*", help="only these cases (default: all)")
    ap.add_argument("--smoke", action="store_true",
        help="tiny patches, one round: checks that every patch loads and runs, times mean nothing")
    args = ap.parse_args()
    if args.smoke:
        # Two groups of two, so that the split into subpatches is run too.
        args.instances, args.seconds, args.rounds, args.group_size = [4], 0.05, 1, 2
    objects = os.path.abspath(args.objects)
    if not os.path.exists(os.path.join(objects, "trenzel~.pd_linux")):
        sys.exit(f"no trenzel~.pd_linux in {objects}")
    unknown = [c for c in args.cases or [] if c not in CASES]
    if unknown:
        sys.exit(f"unknown cases {unknown}; known: {list(CASES)}")
    # The same number of instance-samples whatever the instance count.
    def seconds_for(instances):
        return args.seconds if args.smoke else args.seconds * 256 / instances
    plan = {}
    group_of = {}
    for suite in args.suites:
        cases, sinks, counts, blocks = SUITES[suite]
        plan[suite] = [(case, sink, n, block)
            for case in cases if not args.cases or case in args.cases
            for sink in args.sinks or sinks
            for n in args.instances or counts
            for block in args.blocks or blocks]
        for s in plan[suite]:
            # A group of the channels suite holds the loops of one object of CHANNELS channels.
            default = CHANNELS if s[1] == "channels" else 1 if uses_noise(s[0]) else GROUP_SIZE
            group_of.setdefault(s, args.group_size or default)
    try:
        with tempfile.TemporaryDirectory(prefix="trenzel-bench-") as work:
            results = measure(args.pd, objects, work, group_of, seconds_for, args.rounds,
                SMOKE_JOBS if args.smoke else 1)
    except PdFailure as e:
        sys.exit(f"pd_side_by_side: {e}")
    if args.smoke:
        print("smoke run: every patch loaded and ran; the figures below mean nothing")
    goals = Goals()
    for suite, chosen in plan.items():
        REPORTS[suite](results, chosen, args.rounds, seconds_for, goals)
    goals.report()


if __name__ == "__main__":
    main()
