#!/usr/bin/env python3
"""What a render costs through the semhost Python module against the same render from C++, and two
threads against one on two cores. Prints a Markdown section for docs/performance.md.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py [--repeats N]

The C++ side is pack_bench's RenderCall (the same DC_Blocker render, input read from memory block by
block, output kept), run from build/release/bin. Figures are the best of several timed rounds.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import threading
import time

import numpy as np

import semhost

ROOT = pathlib.Path(__file__).resolve().parents[1]
SHORT, LONG = 64, 480000


def best_seconds(work, calls, repeats):
    """The best time of one call, from `repeats` rounds of `calls` calls."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(calls):
            work()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def cpp_seconds():
    program = ROOT / "build" / "release" / "bin" / "pack_bench"
    done = subprocess.run([str(program), "--benchmark_filter=^RenderCall/", "--benchmark_format=json",
                           "--benchmark_repetitions=5", "--benchmark_min_time=0.2"],
                          capture_output=True, text=True, check=True)
    runs = {}
    for run in json.loads(done.stdout)["benchmarks"]:
        if run.get("run_type") == "iteration":
            length = int(run["name"].split("/")[1])
            seconds = run["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
            runs[length] = min(runs.get(length, float("inf")), seconds)
    return runs[SHORT], runs[LONG]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=7)
    options = parser.parse_args()

    pack = semhost.load_pack("OrvexDSPModules")
    rng = np.random.default_rng(1)
    short = rng.uniform(-1, 1, SHORT).astype(np.float32)
    long = rng.uniform(-1, 1, LONG).astype(np.float32)

    def render(samples):
        return pack.render("DC_Blocker", inputs={"Input": samples}, values={"Coefficient": 0.995})

    python_short = best_seconds(lambda: render(short), 2000, options.repeats)
    python_long = best_seconds(lambda: render(long), 20, options.repeats)
    cpp_short, cpp_long = cpp_seconds()
    per_call = python_short - cpp_short
    per_sample = ((python_long - python_short) - (cpp_long - cpp_short)) / (LONG - SHORT)

    # Two threads against one, on two cores: the same renders, split in two.
    cores = sorted(os.sched_getaffinity(0))
    two = set(cores[-2:])
    os.sched_setaffinity(0, two)
    renders = 8
    heavy = rng.uniform(-1, 1, 48000 * 40).astype(np.float32)

    def heavy_render():
        pack.render("Special Delay", inputs={"Input": heavy, "Delay": 0.003, "Feedback": 0.6},
                    values={"Interpolate": True})

    def serial():
        for _ in range(renders):
            heavy_render()

    def threaded():
        def half():
            for _ in range(renders // 2):
                heavy_render()
        threads = [threading.Thread(target=half) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    one_thread = best_seconds(serial, 1, options.repeats)
    two_threads = best_seconds(threaded, 1, options.repeats)
    os.sched_setaffinity(0, set(cores))

    print("## Python\n")
    print("Measured by `bench/python_bench.py` (run by `scripts/bench`): one `pack.render` of DC_Blocker "
          "from Python against pack_bench's `RenderCall`, the same render from C++; best of "
          f"{options.repeats} rounds, Python {sys.version.split()[0]}.\n")
    print("| render | C++ | Python | Python adds |")
    print("|---|---:|---:|---:|")
    print(f"| {SHORT} samples (one block) | {cpp_short * 1e6:.1f} µs | {python_short * 1e6:.1f} µs | "
          f"{per_call * 1e6:.1f} µs per call |")
    print(f"| {LONG} samples | {cpp_long * 1e3:.2f} ms | {python_long * 1e3:.2f} ms | "
          f"{per_sample * 1e9:.2f} ns per sample |")
    print(f"\nTwo threads against one on two cores (CPUs {sorted(two)}): {renders} renders of Special Delay, "
          f"{heavy.size} samples each: one thread {one_thread * 1e3:.0f} ms, two threads "
          f"{two_threads * 1e3:.0f} ms, a speed-up of {one_thread / two_threads:.2f}x.")


if __name__ == "__main__":
    main()
