#!/usr/bin/env python3
"""Instructions a sample of the perform routine, as callgrind counts them: runs the Google Benchmark
(bench/trenzel_bench.cpp, built by scripts/bench.sh) under valgrind's callgrind for each case given,
and divides the instructions spent in the perform routine and what it calls by the samples it was
called for. Unlike times, the figures repeat exactly from run to run and machine to machine.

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
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", bench,
            f"--benchmark_filter=^Input/{case}/{block}$", "--benchmark_min_time=0.3"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        lines = open(out).read().splitlines()
    # Function names are compressed: "(id) name" the first time, "(id)" after.
    names, callee, calls, cost = {}, None, 0, 0
    for i, line in enumerate(lines):
        if line.startswith(("fn=", "cfn=")):
            m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
            if m.group(2):
                names[m.group(1)] = m.group(2)
            if line.startswith("cfn="):
                callee = names.get(m.group(1), "")
        elif line.startswith("calls=") and callee and "trenzel_perform" in callee:
            calls += int(line[6:].split()[0])
            cost += int(lines[i + 1].split()[1])
    if not calls:
        sys.exit(f"{case}: the perform routine was never called (no such case?)")
    return cost / (calls * block)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", default="build-bench/bench/trenzel_bench")
    ap.add_argument("--block", type=int, default=64)
    ap.add_argument("cases", nargs="+")
    args = ap.parse_args()
    for case in args.cases:
        print(f"{case:40s} {per_sample(args.bench, case, args.block):7.2f} instructions a sample")


if __name__ == "__main__":
    main()
