"""Renders through Python against `semhost run` with the same inputs, values, events and block size:
every DSP module, bit for bit, with the same streaming, sleep and control report."""

import math

import numpy as np
import pytest

import semhost
from conftest import read_wav, same_bits, write_wav


def signal(kind, length, seed=1):
    n = np.arange(length, dtype=np.float64)
    if kind == "sine":
        return (0.8 * np.sin(2 * math.pi * n / 97.0)).astype(np.float32)
    if kind == "ramp":
        return ((n % 400) / 200.0 - 1.0).astype(np.float32)
    if kind == "noise":
        return np.random.default_rng(seed).uniform(-1.0, 1.0, length).astype(np.float32)
    if kind == "square":
        return np.where((n // 300) % 2 == 0, 1.0, 0.0).astype(np.float32)
    if kind == "bipolar":
        return np.where((n // 450) % 2 == 0, 1.0, -1.0).astype(np.float32)
    if kind == "steps":
        return np.where(n < length / 3, 0.2, np.where(n < 2 * length / 3, -0.7, 0.5)).astype(np.float32)
    if kind == "burst":  # shorter than the render: the input turns static at 0.0 after it
        return np.random.default_rng(seed).uniform(-1.0, 1.0, length // 4).astype(np.float32)
    raise ValueError(kind)


def literal(value):
    """A Python value as the command line writes it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return repr(value)
    return str(value)


# identifier, inputs (pin: signal kind or constant), values at sample 0, events (sample, pin, value),
# block size, length, audio inputs
CASES = [
    ("AudioBuffer", {"Input": "sine", "Control": "square", "Pitch": 0.5}, {"Fade Length": 32},
     [(1500, "Fade Length", 8)], 64, 4000, None),
    ("AudioBuffer2", {"Input": "sine", "Control": "bipolar", "Pitch": 1.0},
     {"Reverse": True, "Start Offset": 10, "Fade Length": 16}, [(2100, "Reverse", False)], 32, 4001, None),
    ("DC_Blocker", {"Input": "noise"}, {"Coefficient": 0.995}, [(500, "Coefficient", 0.9)], 64, 3001, None),
    ("Derivator", {"Input": "sine"}, {}, [], 17, 2000, None),
    ("Freezer", {"Input": "sine", "Gate": "square"}, {"Polarity": 1, "Hold Mode": 1},
     [(1800, "Polarity", 0)], 32, 3500, None),
    ("Glider", {"Input": "steps", "Glide Time": 0.01, "Bypass": 0.0}, {"Glide Mode": 0}, [], 64, 4096, None),
    ("Glider2", {"Input": "steps", "Rise Time": 0.005, "Fall Time": 0.02}, {"Glide Mode": 1},
     [(3000, "Glide Mode", 0)], 48, 4096, None),
    ("Integrator", {"Input": "noise", "Feedback": 0.99}, {}, [], 64, 3000, None),
    ("Memory/Reset", {"Input A": "sine", "Input B": "ramp", "Set": "square", "Reset": "bipolar"}, {}, [],
     1, 1200, None),
    ("MinMax", {"Input": "noise"}, {}, [], 100, 2500, None),
    ("MinMaxIndex", {"Input 1": "sine", "Input 2": "ramp", "Input 3": "noise", "Input 4": 0.25}, {}, [],
     64, 3000, 4),
    ("NoiseGen", {}, {"Noise Type": 1, "Seed": 7, "Enable": True}, [(3000, "Enable", False)], 64, 6000, None),
    ("OFF Delay", {"Input A": "sine", "Input B": "ramp", "Gate": "square"}, {"Delay Time": 5.0}, [], 64, 4000,
     None),
    ("Special Delay", {"Input": "burst", "Delay": 0.005, "Feedback": 0.5, "Damping": 0.25},
     {"Crossfade Length": 64, "Interpolate": True, "Smooth": True, "Enable": True}, [(5000, "Enable", False)],
     64, 12000, None),
]


def test_every_dsp_module_has_a_case(dsp):
    audio = sorted(m.identifier for m in dsp.modules if m.kind == "audio")
    assert sorted(case[0] for case in CASES) == audio


@pytest.mark.parametrize("identifier,inputs,values,events,block,length,audio_inputs", CASES,
                         ids=[case[0] for case in CASES])
def test_render_equals_semhost_run(dsp, dsp_path, cli, tmp_path, identifier, inputs, values, events, block,
                                   length, audio_inputs):
    args = ["run", dsp_path, identifier, "--block", block, "--length", length]
    given = {}
    for number, (pin, kind) in enumerate(inputs.items()):
        if isinstance(kind, str):
            samples = signal(kind, length, seed=number + 1)
            file = tmp_path / f"in{number}.wav"
            write_wav(file, samples)
            args += ["--in", f"{pin}={file}"]
            given[pin] = samples
        else:
            args += ["--in", f"{pin}={literal(kind)}"]
            given[pin] = kind
    for pin, value in values.items():
        args += ["--set", f"{pin}={literal(value)}"]
    for sample, pin, value in events:
        args += ["--set", f"{pin}={literal(value)}@{sample}"]
    if audio_inputs is not None:
        args += ["--audio-inputs", audio_inputs]
    module = dsp.module(identifier)
    listed = module.pins if audio_inputs is None else None
    result = dsp.render(identifier, inputs=given, values=values, events=events, length=length,
                        block_size=block, audio_inputs=audio_inputs)
    outputs = [name for name in result.outputs]
    assert outputs, "every DSP module has an audio output"
    for number, name in enumerate(outputs):
        args += ["--out", f"{name}={tmp_path / f'out{number}.wav'}"]
    args += ["--report", tmp_path / "report.json"]
    cli(*args)

    assert result.length == length
    for number, name in enumerate(outputs):
        written = read_wav(tmp_path / f"out{number}.wav")
        assert result.outputs[name].dtype == np.float32
        assert same_bits(result.outputs[name], written), f"{identifier} {name} differs from semhost run"
    assert result.report == (tmp_path / "report.json").read_text()
    if listed is not None:
        assert {p.name for p in listed if p.direction == "out" and p.type == "audio"} == set(outputs)


def test_pins_by_index_and_name_render_alike(dsp):
    samples = signal("noise", 1000)
    by_name = dsp.render("DC_Blocker", inputs={"Input": samples}, values={"Coefficient": 0.9})
    by_index = dsp.render("DC_Blocker", inputs={0: samples}, values={1: 0.9}, outputs=[2])
    assert same_bits(by_name["Output"], by_index["Output"])


@pytest.mark.parametrize("converted", [
    lambda s: s.astype(np.float64),
    lambda s: s.tolist(),
    lambda s: np.repeat(s, 2)[::2],  # not contiguous
    lambda s: s.astype(">f4"),       # the other byte order
], ids=["float64", "list", "strided", "big-endian"])
def test_other_arrays_are_converted_to_the_same_samples(dsp, converted):
    samples = signal("sine", 777)
    expected = dsp.render("Derivator", inputs={"Input": samples})["Output"]
    assert same_bits(dsp.render("Derivator", inputs={"Input": converted(samples)})["Output"], expected)


def test_outputs_own_their_memory(dsp):
    result = dsp.render("DC_Blocker", inputs={"Input": signal("noise", 500)})
    output = result.outputs["Output"]
    assert output.flags["C_CONTIGUOUS"] and output.flags["WRITEABLE"]
    assert output.shape == (500,)
    assert not output.flags["OWNDATA"] and output.base is not None  # the host's vector, not a copy
    del result
    output[:] = 1.0  # still valid after the result is gone
    assert output.sum() == 500.0


def test_marks_and_sleep_have_their_samples(dsp):
    result = dsp.render("NoiseGen", values={"Enable": True}, events=[(1000, "Enable", False)], length=3000)
    assert [(m.sample, m.name, m.streaming) for m in result.streaming][0] == (0, "Output", True)
    static = [m for m in result.streaming if not m.streaming]
    assert static and 1000 <= static[0].sample < 1064
    assert result.sleep and all(s >= 1000 for s in result.sleep)


def test_instance_block_by_block_equals_a_render(dsp):
    length, block = 1000, 64
    samples = signal("noise", length)
    whole = dsp.render("Special Delay", inputs={"Input": samples, "Delay": 0.002, "Feedback": 0.5},
                       values={"Interpolate": True}, events=[(300, "Interpolate", False)], block_size=block)
    with dsp.instance("Special Delay", block_size=block, values={"Interpolate": True}) as instance:
        instance.schedule(300, "Interpolate", False)
        pieces = []
        for start in range(0, length, block):
            count = min(block, length - start)
            pieces.append(instance.process({"Input": samples[start:start + count], "Delay": 0.002,
                                            "Feedback": 0.5}, count)["Output"])
        assert same_bits(np.concatenate(pieces), whole["Output"])
        assert instance.streaming == whole.streaming
        assert instance.position == length


def test_instance_events_between_calls_take_effect_at_their_sample(dsp):
    instance = dsp.instance("DC_Blocker", block_size=16)
    instance.process({"Input": 1.0}, 16)
    instance.schedule(20, "Coefficient", 0.0)
    out = instance.process({"Input": 1.0}, 16)["Output"]
    reference = dsp.render("DC_Blocker", inputs={"Input": 1.0}, events=[(20, "Coefficient", 0.0)], length=32,
                           block_size=16)["Output"]
    assert same_bits(out, reference[16:])


def test_plugin_is_a_render_of_its_first_input(dsp):
    samples = signal("noise", 2000)
    plugin = dsp.plugin("DC_Blocker", coefficient=0.98)
    assert plugin.coefficient == 0.98
    reference = dsp.render("DC_Blocker", inputs={"Input": samples}, values={"Coefficient": 0.98},
                           sample_rate=44100)["Output"]
    assert same_bits(plugin(samples, 44100), reference)
    plugin["Coefficient"] = 0.5
    assert plugin.coefficient == 0.5


def test_modules_list_as_semhost_list_shows(dsp, dsp_path, cli):
    lines = cli("list", dsp_path).stdout.splitlines()
    shown = []
    for module in dsp.modules:
        shown.append(f"{module.identifier}\t{module.subtype}")
        for pin in module.pins:
            shown.append(f"\t{pin.index}\t{pin.name}\t{pin.direction}\t{pin.type}")
        if module.audio_inputs is not None:
            shown.append(f"\t({module.audio_inputs} audio inputs listed; --audio-inputs N lists N instead, in list and run)")
        if module.note:
            shown.append(f"\t({module.note})")
    assert shown == lines
    assert "pink noise within about +-2.5" in dsp.module("NoiseGen").note
    assert dsp.module("DC_Blocker").note == ""
    freezer = dsp.module("Freezer")
    assert freezer.pin("Polarity").items and freezer.pin("Polarity").default == 0
    assert isinstance(dsp.module("DC_Blocker").pin("Coefficient").default, float)
