"""Patches through Python against `semhost patch`: the written signals, the statistics, the GUI log."""

import json
import re

import pytest

import semhost
from conftest import ROOT, read_wav, same_bits

DEMO = ROOT / "examples" / "demo.json"
GUI = ROOT / "examples" / "gui.json"


def test_audio_patch_equals_semhost_patch(cli, tmp_path):
    printed = cli("patch", DEMO, "--output-dir", tmp_path, "--stats", "--length", 48000).stdout
    patch = semhost.Patch(DEMO)
    result = patch.render(length=48000)
    written = re.findall(r"^wrote (.*\.wav)$", printed, re.M)
    sinks = json.loads(DEMO.read_text())["outputs"]
    assert written and len(written) == len(sinks)
    for sink in sinks:
        assert same_bits(result.signals[sink["from"]], read_wav(tmp_path / sink["file"])), sink
    assert printed.endswith(result.stats)
    assert [m.name for m in result.modules] == list(json.loads(DEMO.read_text())["modules"])
    assert sum(m.slept for m in result.modules) > 0
    # The interpreter's heap is not counted: a 0 here would claim a check that never ran.
    assert all(m.allocations is None for m in result.modules)


def test_a_dict_renders_as_its_file(tmp_path):
    from_file = semhost.Patch(DEMO).render(length=9600, signals=["echo.Output", "gate"])
    from_dict = semhost.Patch(json.loads(DEMO.read_text())).render(length=9600, signals=["echo.Output", "gate"])
    for name in ("echo.Output", "gate"):
        assert same_bits(from_file.signals[name], from_dict.signals[name])
        assert from_file.marks[name] == from_dict.marks[name]
    assert from_file.stats == from_dict.stats


def test_every_thread_count_renders_the_same_signals_and_statistics():
    patch = semhost.Patch(DEMO)
    alone = patch.render(signals=["echo.Output", "gate"])
    for jobs in (2, 3, 8):
        shared = patch.render(signals=["echo.Output", "gate"], jobs=jobs)
        assert alone.signals.keys() == shared.signals.keys()
        for name in alone.signals:
            assert same_bits(alone.signals[name], shared.signals[name]), (jobs, name)
        assert shared.stats == alone.stats
        assert shared.marks == alone.marks
    with pytest.raises(semhost.Error, match="bad jobs 0"):
        patch.render(jobs=0)


def test_reports_are_kept_unless_asked_not_to():
    patch = semhost.Patch(DEMO)
    kept = patch.render(length=24000, signals=["echo.Output"])
    dropped = patch.render(length=24000, signals=["echo.Output"], keep_reports=False)
    assert any(m.reports for m in kept.modules) and any(m.received for m in kept.modules)
    assert all(not m.reports and not m.received for m in dropped.modules)
    # The plots' marks come from the reports as they are made, kept or not.
    assert dropped.marks == kept.marks
    assert same_bits(dropped.signals["echo.Output"], kept.signals["echo.Output"])
    assert dropped.stats == kept.stats


def test_output_dir_writes_the_files_as_semhost_patch_does(cli, tmp_path):
    ours, theirs = tmp_path / "python", tmp_path / "cli"
    semhost.Patch(DEMO).render(length=4800, output_dir=ours)
    cli("patch", DEMO, "--output-dir", theirs, "--length", 4800)
    for sink in json.loads(DEMO.read_text())["outputs"]:
        assert (ours / sink["file"]).read_bytes() == (theirs / sink["file"]).read_bytes()


def test_gui_patch_log_equals_semhost_patch(cli, tmp_path):
    cli("patch", GUI, "--log", tmp_path / "gui.log")
    result = semhost.Patch(GUI).render()
    assert result.gui_log_text == (tmp_path / "gui.log").read_text()
    assert [f"{step}\t{text}" for step, text in result.gui_log] == result.gui_log_text.splitlines()
    assert not result.signals


@pytest.mark.parametrize("source,message", [
    ({"pack": "OrvexDSPModules", "modules": {"dc": {"module": "No Such"}}}, "unknown module"),
    ({"pack": "OrvexDSPModules", "modules": {"dc": {"module": "DC_Blocker"}},
      "connections": [{"from": "dc.Nope", "to": "dc.Input"}]}, "Nope"),
    ({"pack": "NoSuchPack", "modules": {"dc": {"module": "DC_Blocker"}}}, "NoSuchPack"),
    (ROOT / "no-such-patch.json", "cannot read the patch"),
    (42, "a patch is a file's path or a dict"),
])
def test_bad_patches_are_errors(source, message):
    with pytest.raises(semhost.Error, match=message):
        semhost.Patch(source)
