"""Every bad call is one clear semhost.Error, never a crash, and leaves nothing half made; where the
command line reports the same failure its message is the same."""

import numpy as np
import pytest

import semhost

ONES = np.ones(64, np.float32)


def closed_instance(dsp):
    instance = dsp.instance("DC_Blocker")
    instance.close()
    return instance


def closed_session(gui):
    session = gui.gui("WQ-Redir-Float")
    session.close()
    return session


# what is called, the message it raises (a regular expression)
CASES = [
    ("unknown module", lambda dsp, gui: dsp.render("No_Such_Module"), r"unknown module 'No_Such_Module'"),
    ("wrong pin name", lambda dsp, gui: dsp.render("DC_Blocker", inputs={"Inptu": ONES}), r"no pin 'Inptu'"),
    ("wrong pin index", lambda dsp, gui: dsp.render("DC_Blocker", values={9: 1.0}), r"has no pin 9"),
    ("2-D array", lambda dsp, gui: dsp.render("DC_Blocker", inputs={"Input": np.ones((2, 8), np.float32)}),
     r"must be 1-D samples, not an array of 2 dimensions"),
    ("complex dtype", lambda dsp, gui: dsp.render("DC_Blocker", inputs={"Input": np.ones(8, np.complex64)}),
     r"dtype complex64"),
    ("text dtype", lambda dsp, gui: dsp.render("DC_Blocker", inputs={"Input": np.array(["a", "b"])}),
     r"dtype <U1"),
    ("text for samples", lambda dsp, gui: dsp.render("DC_Blocker", inputs={"Input": "loud"}),
     r"must be an array of samples or a number, not str"),
    ("negative length", lambda dsp, gui: dsp.render("DC_Blocker", length=-1), r"bad length -1"),
    ("huge length", lambda dsp, gui: dsp.render("DC_Blocker", length=1 << 70), r"bad length"),
    ("zero block", lambda dsp, gui: dsp.render("DC_Blocker", block_size=0), r"bad block_size 0"),
    ("bad rate", lambda dsp, gui: dsp.render("DC_Blocker", sample_rate=-48000), r"bad sample_rate"),
    ("value of the wrong kind", lambda dsp, gui: dsp.render("DC_Blocker", values={"Coefficient": [1]}),
     r"pin 1 'Coefficient' takes a number, not list"),
    ("bad literal", lambda dsp, gui: dsp.render("DC_Blocker", values={"Coefficient": "lots"}), r"lots"),
    ("setting an output", lambda dsp, gui: dsp.render("DC_Blocker", values={"Output": 1.0}), r"is an output"),
    ("feeding an output", lambda dsp, gui: dsp.render("DC_Blocker", inputs={"Output": ONES}),
     r"is not an audio input"),
    ("event past the end", lambda dsp, gui: dsp.render("DC_Blocker", events=[(64, "Coefficient", 0.5)], length=64),
     r"past the end of the render"),
    ("event not a triple", lambda dsp, gui: dsp.render("DC_Blocker", events=[(1, "Coefficient")]),
     r"an event is a tuple \(sample, pin, value\)"),
    ("audio inputs on a fixed module", lambda dsp, gui: dsp.render("DC_Blocker", audio_inputs=3),
     r"has a fixed set of pins"),
    ("GUI module rendered", lambda dsp, gui: gui.render("WQ-Redir-Float"),
     r"registered with subtype 2 \(a GUI module\), not 0"),
    ("audio module as GUI", lambda dsp, gui: dsp.gui("DC_Blocker"), r"is an audio module, not a GUI module"),
    ("closed instance", lambda dsp, gui: closed_instance(dsp).process({"Input": ONES}), r"the instance is closed"),
    ("closed session", lambda dsp, gui: closed_session(gui).set("linkA1", 1.0), r"the session is closed"),
    ("block longer than the instance's", lambda dsp, gui: dsp.instance("DC_Blocker", block_size=32).process(
        {"Input": ONES}), r"bad count 64"),
    ("samples and count disagree", lambda dsp, gui: dsp.instance("DC_Blocker").process({"Input": ONES}, 32),
     r"is given 64 samples for a block of 32"),
    ("event before the next block", lambda dsp, gui: past_event(dsp), r"before the next block"),
    ("GUI pin refused", lambda dsp, gui: gui.gui("WQ-Redir-Float").set(77, 1.0),
     r"set of pin 77 answered -1 \(the module has no such pin\)"),
    ("bad script line", lambda dsp, gui: gui.gui("WQ-Redir-Float").run_script("set linkA1 1\nfrob\n"),
     r"script line 2: unknown command 'frob'"),
    ("drawing of no size", lambda dsp, gui: gui.draw("WQ-Hatch2b", 0, 10), r"bad size 0x10"),
    ("a module that does not draw", lambda dsp, gui: gui.draw("WQ-Redir-Float", 10, 10), r"does not draw"),
]


def past_event(dsp):
    instance = dsp.instance("DC_Blocker")
    instance.process({"Input": ONES})
    instance.schedule(10, "Coefficient", 0.5)


@pytest.mark.parametrize("call,message", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_bad_calls_raise_semhost_error(dsp, gui, call, message):
    with pytest.raises(semhost.Error, match=message):
        call(dsp, gui)


@pytest.mark.parametrize("content", [b"", b"not a library at all", b"\x7fELF" + b"\0" * 60],
                         ids=["empty", "text", "truncated ELF"])
def test_a_file_that_is_no_pack_is_an_error(cli, tmp_path, content):
    fake = tmp_path / "Fake.sem"
    fake.write_bytes(content)
    (tmp_path / "Fake.json").write_text('{"pack": "Fake", "modules": []}')
    with pytest.raises(semhost.Error) as raised:
        semhost.load_pack(fake)
    printed = cli("list", fake, check=False)
    assert printed.returncode != 0
    assert str(raised.value) in printed.stderr


@pytest.mark.parametrize("args,call", [
    (["run", "{dsp}", "No_Such_Module"], lambda dsp: dsp.render("No_Such_Module")),
    (["run", "{dsp}", "DC_Blocker", "--set", "Cofficient=1"], lambda dsp: dsp.render(
        "DC_Blocker", values={"Cofficient": 1.0})),
    (["run", "{dsp}", "DC_Blocker", "--set", "Coefficient=x1"], lambda dsp: dsp.render(
        "DC_Blocker", values={"Coefficient": "x1"})),
    (["run", "{dsp}", "DC_Blocker", "--in", "Output=0.5"], lambda dsp: dsp.render(
        "DC_Blocker", inputs={"Output": 0.5})),
], ids=["unknown module", "unknown pin", "bad literal", "output fed"])
def test_messages_are_the_command_lines(cli, dsp, dsp_path, args, call):
    printed = cli(*[a.format(dsp=dsp_path) for a in args], check=False)
    assert printed.returncode != 0
    with pytest.raises(semhost.Error) as raised:
        call(dsp)
    assert str(raised.value).split(":")[0] in printed.stderr
    assert str(raised.value).rsplit(";", 1)[0].split(": ")[-1] in printed.stderr


def test_a_failed_render_leaves_the_pack_usable(dsp):
    with pytest.raises(semhost.Error):
        dsp.render("DC_Blocker", inputs={"Input": np.ones((3, 3))})
    assert dsp.render("DC_Blocker", length=10)["Output"].shape == (10,)


def test_a_closed_instance_says_so_for_every_call(dsp):
    instance = closed_instance(dsp)
    assert instance.closed
    for call in (lambda: instance.position, lambda: instance.set("Coefficient", 0.5), lambda: instance.streaming):
        with pytest.raises(semhost.Error, match="closed"):
            call()
    instance.close()  # closing twice is harmless
