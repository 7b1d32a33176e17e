#!/usr/bin/python3
"""Runs the real Pd in batch mode with N instances of trenzel~ and N of [phasor~ 440] side by side,
fed the same inputs, and prints what one instance costs per sample, as a ratio to phasor~.

For every case three patches are generated: the input sources alone (the baseline), the sources with N
phasor~, and the sources with N trenzel~. Each patch turns DSP on, runs a fixed number of logical
seconds and prints the wall time that the DSP took (Pd's [realtime]), then quits; the baseline's time
is subtracted from the other two. The patches of all cases are run in turn, round after round, and
the medians of the rounds are taken, so that load from other processes on the machine falls on all of
them alike; ratios are taken round by round. Every instance count and block length given is measured
(the block through [block~] in the subpatch). Pd's stderr is checked on every run: a patch whose
objects could not be created fails the run, so that a missing module can never pass as fast.

    bench/pd_side_by_side.py                 the full run: 256 and 2048 instances, blocks 64 and 1024
    bench/pd_side_by_side.py --instances 256 --blocks 64 --cases "constant signals"
    bench/pd_side_by_side.py --smoke         tiny patches, one round: checks that everything loads
"""

import argparse
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

SAMPLE_RATE = 44100
PHASOR_FREQUENCY = 440
# Enough to put a value beyond the float range into a patch: Pd parses it to +infinity.
BEYOND_FLOAT = "1e+39"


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
    "step of 450 lengths": ("20 kHz in a loop of length 0.001",
        lambda c: (sig(c, 20000), sig(c, 1), sig(c, 0.25), sig(c, 0.001))),
    "step of 450000 lengths": ("20 kHz in a loop of length 0.000001",
        lambda c: (sig(c, 20000), sig(c, 1), sig(c, 0.25), sig(c, 0.000001))),
    "loop jumps every sample": ("start from [noise~] over 0 ... 0.8, length 0.2",
        lambda c: (sig(c, PHASOR_FREQUENCY), sig(c, 1), chain(c, "noise~", "*~ 0.4", "+~ 0.4"),
            sig(c, 0.2))),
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
# Cases whose cost is compared with the constant-signal case rather than with phasor~ alone.
WORST_CASES = ["step of 450 lengths", "step of 450000 lengths", "loop jumps every sample",
    "alternating pair", "NaN frequency", "infinite frequency", "NaN start", "NaN length"]


def patch_text(case, which, instances, seconds, block):
    """which: 'baseline', 'phasor~' or 'trenzel~'."""
    main = Canvas()
    dsp = Canvas()
    if block != 64:
        dsp.obj(f"block~ {block}")
    inputs = CASES[case][1](dsp)
    floats = [(inlet, v) for inlet, v in enumerate(inputs) if not isinstance(v, tuple)]
    count = instances if which != "baseline" else 0
    made = []
    for _ in range(count):
        if which == "phasor~":
            # Fed like trenzel~'s frequency inlet: the same signal, or the same float as argument.
            freq = inputs[0]
            if isinstance(freq, tuple):
                o = dsp.obj("phasor~")
                dsp.connect(freq[0], freq[1], o, 0)
            else:
                dsp.obj(f"phasor~ {freq}")
            continue
        o = dsp.obj("trenzel~")
        made.append(o)
        for inlet, source in enumerate(inputs):
            if isinstance(source, tuple):
                dsp.connect(source[0], source[1], o, inlet)
    if made and floats:
        # One message box per float input, sent at load and fanned out to every instance.
        load = dsp.obj("loadbang")
        for inlet, value in floats:
            m = dsp.msg(str(value))
            dsp.connect(load, 0, m, 0)
            for o in made:
                dsp.connect(m, 0, o, inlet)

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
    cmd = [pd, "-nogui", "-batch", "-noprefs", "-noaudio", "-nrt", "-stderr", "-path", objects,
        "-open", path]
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


def write_patches(workdir, case, instances, seconds, block):
    paths = {}
    for which in ("baseline", "phasor~", "trenzel~"):
        name = re.sub(r"[^a-z0-9]+", "_", f"{case} {which} {instances} {block}".lower())
        paths[which] = os.path.join(workdir, name + ".pd")
        with open(paths[which], "w") as f:
            f.write(patch_text(case, which, instances, seconds, block))
    return paths


def measure(pd, objects, workdir, cases, configs, seconds_for, rounds):
    """Runs every case's three patches for every (instances, block) configuration in turn, round after
    round, so that a change in the machine's load falls on all of them alike. Returns, per
    configuration and case, the nanoseconds per instance-sample of each round for phasor~ and
    trenzel~, each less the same round's baseline."""
    paths = {(config, case): write_patches(workdir, case, config[0], seconds_for(config[0]), config[1])
        for config in configs for case in cases}
    runs = {config: {case: {"phasor~": [], "trenzel~": []} for case in cases} for config in configs}
    for _ in range(rounds):
        for config in configs:
            samples = config[0] * seconds_for(config[0]) * SAMPLE_RATE
            for case in cases:
                t = {which: run_patch(pd, objects, path, which == "trenzel~")
                    for which, path in paths[(config, case)].items()}
                for which in ("phasor~", "trenzel~"):
                    runs[config][case][which].append((t[which] - t["baseline"]) / samples * 1e9)
    return runs


def spread(values):
    """median [min-max]"""
    return (statistics.median(values), min(values), max(values))


def fmt(triple, unit=""):
    med, lo, hi = triple
    return f"{med:6.2f}{unit} [{lo:.2f}-{hi:.2f}]"


def ratios(a, b):
    """The ratio of each round's a to the same round's b (NaN where b is lost in the noise)."""
    return [x / y if y > 0 else math.nan for x, y in zip(a, b)]


def report(runs, instances, block, seconds, rounds):
    print(f"\n{instances} instances, block {block}, {seconds:g} logical s a run, {rounds} rounds; "
        "ns per sample per instance and ratios: median [min-max] of the rounds")
    print(f"{'case':26} {'phasor~':>20} {'trenzel~':>20} {'trenzel~/phasor~':>20} {'/constant':>20}")
    const = runs.get("constant signals")
    for case, r in runs.items():
        worst = fmt(spread(ratios(r["trenzel~"], const["trenzel~"])), "x") \
            if const and case in WORST_CASES else ""
        print(f"{case:26} {fmt(spread(r['phasor~'])):>20} {fmt(spread(r['trenzel~'])):>20} "
            f"{fmt(spread(ratios(r['trenzel~'], r['phasor~'])), 'x'):>20} {worst:>20}", flush=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--pd", default=shutil.which("pd") or "pd")
    ap.add_argument("--objects", default=os.path.join(here, "..", "objects"),
        help="folder holding the built trenzel~.pd_linux")
    ap.add_argument("--instances", type=int, nargs="+", default=[256, 2048])
    ap.add_argument("--blocks", type=int, nargs="+", default=[64, 1024])
    ap.add_argument("--seconds", type=float, default=20,
        help="logical seconds per run at 256 instances (fewer for more instances)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cases", nargs="*", help="only these cases (default: all)")
    ap.add_argument("--smoke", action="store_true",
        help="tiny patches, one round: checks that every patch loads and runs, times mean nothing")
    args = ap.parse_args()
    if args.smoke:
        args.instances, args.blocks, args.seconds, args.rounds = [4], [64, 1024], 0.05, 1
    objects = os.path.abspath(args.objects)
    if not os.path.exists(os.path.join(objects, "trenzel~.pd_linux")):
        sys.exit(f"no trenzel~.pd_linux in {objects}")
    cases = args.cases or list(CASES)
    unknown = [c for c in cases if c not in CASES]
    if unknown:
        sys.exit(f"unknown cases {unknown}; known: {list(CASES)}")
    # The same number of instance-samples whatever the instance count.
    def seconds_for(instances):
        return args.seconds if args.smoke else args.seconds * 256 / instances
    configs = [(instances, block) for instances in args.instances for block in args.blocks]
    try:
        with tempfile.TemporaryDirectory(prefix="trenzel-bench-") as work:
            runs = measure(args.pd, objects, work, cases, configs, seconds_for, args.rounds)
    except PdFailure as e:
        sys.exit(f"pd_side_by_side: {e}")
    for config in configs:
        report(runs[config], config[0], config[1], seconds_for(config[0]), args.rounds)
    if len(configs) > 1 and "constant signals" in cases:
        first = configs[0]
        base = runs[first]["constant signals"]["trenzel~"]
        print(f"\ntrenzel~ with constant signals against {first[0]} instances and block {first[1]}, "
            "round by round: median [min-max]")
        for config in configs[1:]:
            r = ratios(runs[config]["constant signals"]["trenzel~"], base)
            print(f"  {config[0]:5} instances, block {config[1]:4}: {fmt(spread(r), 'x')}")


if __name__ == "__main__":
    main()
