"""GUI sessions through Python against `semhost gui` scripts, and drawing against `semhost render`."""

import json

import numpy as np
import pytest

import semhost


def literal(value):
    """A Python value as a script writes it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return json.dumps(value)
    if isinstance(value, bytes):
        return "hex:" + value.hex()
    if isinstance(value, float):
        return repr(value)
    return str(value)


def script_of(steps):
    lines = []
    for step in steps:
        if step[0] == "set":
            lines.append(f"set {step[1]} {literal(step[2])}")
        else:
            lines.append(" ".join(map(str, step)))
    return "\n".join(lines) + "\n"


def drive(session, steps):
    for step in steps:
        if step[0] == "set":
            session.set(step[1], step[2])
        elif step[0] == "notify":
            session.notify(step[1])
        elif step[0] == "init":
            session.init()


# identifier, --defaults, steps
CASES = [
    ("WQ-Redir-Float", False,
     [("set", "linkA1", 1.5), ("notify", "linkA1"), ("set", "linkB1", -2.25), ("notify", "linkB1")]),
    ("WQ-Switch-Text", True,
     [("set", "inputA", "héllo"), ("set", "inputB", "wörld\u0000!"), ("set", "selector", True),
      ("notify", "selector"), ("notify", "inputB")]),
    ("WQ-Text-Substr", True,
     [("set", "textIn", "abcdef"), ("set", "start", 2), ("set", "count", 3), ("notify", "textIn")]),
    ("WQ-Int2Digits", False,
     [("set", "number", 1234567), ("notify", "number"), ("set", 0, -42), ("notify", 0)]),
    ("WQ-Switch-Blob", True,
     [("set", "inputA", b"\x00\xff\x10"), ("notify", "inputA"), ("set", "inputB", b"\x01"),
      ("set", "selector", True), ("notify", "selector")]),
    ("WQ-Text-Append", False,
     [("set", "firstText", "a"), ("set", 2, "b"), ("set", 3, "c"), ("notify", 3), ("notify", "firstText")]),
    ("WQ-VoltsTodB-GUI", True, [("set", "volts", 0.5), ("notify", "volts"), ("init",)]),
    ("WQ-Math-GUI", True, [("set", "function", 1), ("set", "valueIn", 2.0), ("notify", "valueIn")]),
    ("WQ-CartToPolar-GUI", True, [("set", "x", 3.0), ("set", "y", 4.0), ("notify", "x"), ("notify", "y")]),
    ("WQ-Limit-Int", True,
     [("set", "maximum", 10), ("set", "minimum", -3), ("set", "valueIn", 99), ("notify", "valueIn")]),
]


@pytest.mark.parametrize("identifier,defaults,steps", CASES, ids=[case[0] for case in CASES])
def test_session_equals_semhost_gui_script(gui, gui_path, cli, tmp_path, identifier, defaults, steps):
    script = tmp_path / "script.txt"
    script.write_text(script_of(steps), encoding="utf-8")
    args = ["gui", gui_path, identifier, "--script", script] + (["--defaults"] if defaults else [])
    expected = cli(*args).stdout.splitlines()
    assert expected, "every case makes the module send something"

    with gui.gui(identifier, defaults=defaults) as session:
        drive(session, steps)
        assert [sent.line for sent in session.sent] == expected
    with gui.gui(identifier, defaults=defaults) as session:
        lines = session.run_script(script_of(steps))
        if defaults:  # the defaults' values came before the script
            assert [sent.line for sent in session.sent][-len(lines):] == lines
        assert lines == expected[len(expected) - len(lines):]


def test_values_sent_and_set_are_held_by_pin(gui):
    session = gui.gui("WQ-Redir-Text")
    assert session.value("linkA2") is None
    session.set("linkA1", "zwei")
    session.notify("linkA1")
    assert session.value("linkA1") == "zwei"
    assert session.value(1) == "zwei"
    sent = session.sent
    assert [(s.pin, s.name, s.value) for s in sent] == [(1, "linkA2", "zwei")]
    assert session.take_sent() and session.sent == []


def test_text_keeps_every_code_unit(gui):
    session = gui.gui("WQ-Redir-Text")
    odd = "a\ud800b\U0001f600"  # a lone surrogate and a pair
    session.set("linkA1", odd)
    session.notify("linkA1")
    assert session.sent[-1].value == odd


def test_draw_equals_semhost_render(gui, gui_path, cli, tmp_path):
    values = {"fineRed": 1.0, "fineAlpha": 1.0, "coarseBlue": 0.75, "coarseAlpha": 1.0, "showSize": 1}
    args = ["render", gui_path, "WQ-Hatch2b", "--size", "120x80", "--background", "204060",
            "--out", tmp_path / "hatch.png", "--calls", tmp_path / "hatch.json"]
    for pin, value in values.items():
        args += ["--set", f"{pin}={literal(value)}"]
    cli(*args)
    drawing = gui.draw("WQ-Hatch2b", 120, 80, values=values, background=(0x20 / 255, 0x40 / 255, 0x60 / 255))

    assert drawing.image.shape == (80, 120, 4) and drawing.image.dtype == np.uint8
    assert json.loads(drawing.json) == json.loads((tmp_path / "hatch.json").read_text())
    assert drawing.calls == json.loads(drawing.json)["render"]
    assert len(drawing.lines) == len(drawing.calls)

    import matplotlib.image
    written = matplotlib.image.imread(tmp_path / "hatch.png")
    written = np.round(written * 255).astype(np.uint8)
    if written.shape[2] == 3:
        written = np.dstack([written, np.full(written.shape[:2], 255, np.uint8)])
    assert np.array_equal(drawing.image, written)
    assert (drawing.image[..., 3] == 255).all()


def test_draw_refuses_an_audio_module(dsp):
    with pytest.raises(semhost.Error, match="is an audio module; it does not draw"):
        dsp.draw("DC_Blocker", 10, 10)
