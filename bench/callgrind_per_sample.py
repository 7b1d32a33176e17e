#!/usr/bin/env python3
"""Instructions a sample of the perform routine, as callgrind counts them: runs the Google Benchmark
(bench/trenzel_bench.cpp, built by scripts/bench.sh) under valgrind's callgrind for each case given,
and divides the instructions spent in the perform routine and what it calls by the samples it was
called for; and the conditional branches a sample that callgrind's simulated predictor misses. Unlike
times, the figures repeat exactly from run to run and machine to machine, and do not move with where
the code happens to be laid out (times in Google Benchmark do, by as much as two fifths).

    bench/callgrind_per_sample.py [--bench build-bench/bench/trenzel_bench] [--block 64] CASE...
    bench/callgrind_per_sample.py Constant AudioRateFrequency StartFromNoise
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def per_sample(bench, case, block):
    """Instructions and mispredicted conditional branches (callgrind's simulated predictor) a sample."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--branch-sim=yes", f"--callgrind-out-file={out}",
            bench, f"--benchmark_filter=^Input/{case}/{block}$", "--benchmark_min_time=0.3"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        lines = open(out).read().splitlines()
    events = next(line.split()[1:] for line in lines if line.startswith("events:"))
    ir, bcm = events.index("Ir") + 1, events.index("Bcm") + 1
    # Function names are compressed: "(id) name" the first time, "(id)" after.
    # The perform routine's calls to its own split-off parts (GCC's .cold and .part clones, whose names
    # begin the same) are not blocks: only calls from other functions count.
    names, caller, callee, calls, cost, misses = {}, "", None, 0, 0, 0
    for i, line in enumerate(lines):
        if line.startswith(("fn=", "cfn=")):
            m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
            if m.group(2):
                names[m.group(1)] = m.group(2)
            if line.startswith("cfn="):
                callee = names.get(m.group(1), "")
            else:
                caller = names.get(m.group(1), "")
        elif (line.startswith("calls=") and callee and "trenzel_perform" in callee and
                "trenzel_perform" not in caller):
            costs = lines[i + 1].split()
            calls += int(line[6:].split()[0])
            cost += int(costs[ir])
            misses += int(costs[bcm]) if len(costs) > bcm else 0
    if not calls:
        sys.exit(f"{case}: the perform routine was never called (no such case?)")
    return cost / (calls * block), misses / (calls * block)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", default="build-bench/bench/trenzel_bench")
    ap.add_argument("--block", type=int, default=64)
    ap.add_argument("cases", nargs="+")
    args = ap.parse_args()
    for case in args.cases:
        instructions, misses = per_sample(args.bench, case, args.block)
        print(f"{case:40s} {instructions:7.2f} instructions a sample, {misses:5.2f} mispredicted branches")


if __name__ == "__main__":
    main()
