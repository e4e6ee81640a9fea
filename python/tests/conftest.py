"""Shared helpers of the Python module's tests: the semhost command line to compare against, and
mono 32-bit float WAV files to feed it and read back what it wrote."""

import os
import pathlib
import struct
import subprocess

import numpy as np
import pytest

import semhost

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _program():
    given = os.environ.get("SEMHOST_PROGRAM")
    if given:
        return pathlib.Path(given)
    return ROOT / "build" / "release" / "bin" / "semhost"


@pytest.fixture(scope="session")
def cli():
    """Runs the semhost command line; returns the finished process (text output)."""
    program = _program()
    if not program.exists():
        pytest.fail(f"the semhost program is not built: {program} (set SEMHOST_PROGRAM)")

    def run(*args, check=True, stdin=None):
        done = subprocess.run([str(program), *map(str, args)], capture_output=True, text=True,
                              input=stdin, timeout=120)
        if check and done.returncode != 0:
            raise AssertionError(f"semhost {' '.join(map(str, args))} failed:\n{done.stderr}")
        return done

    return run


@pytest.fixture(scope="session")
def dsp_path():
    return pathlib.Path(semhost.pack_folder()) / "OrvexDSPModules.sem"


@pytest.fixture(scope="session")
def gui_path():
    return pathlib.Path(semhost.pack_folder()) / "WQ-GUI.sem"


@pytest.fixture(scope="session")
def dsp(dsp_path):
    return semhost.load_pack(dsp_path)


@pytest.fixture(scope="session")
def gui(gui_path):
    return semhost.load_pack(gui_path)


def write_wav(path, samples, rate=48000):
    """A mono IEEE-float WAV holding exactly these float32 samples."""
    data = np.asarray(samples, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as file:
        file.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        file.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        file.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """The float32 samples of a mono IEEE-float WAV as semhost writes it."""
    raw = pathlib.Path(path).read_bytes()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", f"{path} is not a WAV file"
    at = 12
    fmt = None
    while at + 8 <= len(raw):
        name, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        body = raw[at + 8:at + 8 + size]
        if name == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif name == b"data":
            assert fmt is not None and fmt[0] in (3, 0xFFFE) and fmt[1] == 1 and fmt[5] == 32, fmt
            return np.frombuffer(body, dtype="<f4").astype(np.float32)
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no data chunk")


def same_bits(a, b):
    """Equal bit for bit, NaNs and signed zeros included."""
    a = np.ascontiguousarray(a, dtype=np.float32)
    b = np.ascontiguousarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))
