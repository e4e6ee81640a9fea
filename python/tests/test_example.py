"""The example script runs as documented and writes its plot."""

import os
import subprocess
import sys

from conftest import ROOT


def test_the_example_plots_a_module(tmp_path):
    output = tmp_path / "glider.png"
    environment = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "plot_module.py"), str(output)],
                          capture_output=True, text=True, env=environment, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"wrote {output}"
    assert output.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
