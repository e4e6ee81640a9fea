#!/usr/bin/env python3
"""Renders a square wave through the Glider and plots input and output over each other.

    PYTHONPATH=build/release/python python3 examples/plot_module.py out/glider.png

The Glider slews towards its input in a fixed time: the square wave's edges become ramps. Where the
module reports its output static, a dashed line marks the sample.
"""

import sys

import matplotlib

if "matplotlib.pyplot" not in sys.modules and not sys.stdout.isatty():
    matplotlib.use("Agg")  # no display needed when run in a script or CI
import matplotlib.pyplot as plt
import numpy as np

import semhost


def main(output="glider.png"):
    rate = 48000
    time = np.arange(rate // 10) / rate
    square = np.where((time * 40) % 1 < 0.5, 0.8, -0.8).astype(np.float32)

    pack = semhost.load_pack("OrvexDSPModules")
    result = pack.render("Glider", inputs={"Input": square, "Glide Time": 0.0005}, sample_rate=rate)
    output_samples = result.outputs["Output"]

    figure, axes = plt.subplots(figsize=(8, 3), dpi=100)
    axes.plot(time * 1000, square, label="Input", color="0.6")
    axes.plot(time * 1000, output_samples, label="Output", color="tab:blue")
    for mark in result.streaming:
        if not mark.streaming:
            axes.axvline(mark.sample / rate * 1000, color="tab:orange", linestyle="--", linewidth=0.8)
    axes.set_xlabel("ms")
    axes.set_title(f"Glider, Glide Time 0.0005 ({len(result.sleep)} blocks slept)")
    axes.legend(loc="upper right")
    figure.tight_layout()
    figure.savefig(output)
    print(f"wrote {output}")


if __name__ == "__main__":
    main(*sys.argv[1:])
