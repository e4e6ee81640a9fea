"""The validation battery through Python against `semhost validate`."""

import pytest

import semhost


def test_validate_equals_semhost_validate(cli, dsp_path):
    printed = cli("validate", dsp_path, "--module", "DC_Blocker", "--seed", 3).stdout
    found = semhost.validate(dsp_path, module="DC_Blocker", seed=3)
    assert found.modules == 1 and found.seed == 3 and found.failed == 0
    assert found.passed == len(found.results) > 0
    assert all(result.passed and result.module == "DC_Blocker" for result in found.results)
    lines = [f"{r.module}: check {r.number} {r.name}: pass (seed {r.seed})" + (f": {r.reason}" if r.reason else "")
             for r in found.results]
    assert lines == [line for line in printed.splitlines() if line.startswith("DC_Blocker: ")]


@pytest.mark.parametrize("call,message", [
    (lambda path: semhost.validate(path, module="No_Such"), r"No_Such"),
    (lambda path: semhost.validate(path, checks=[999]), r"no check 999"),
    (lambda path: semhost.validate(path, repeat=0), r"bad repeat 0"),
], ids=["unknown module", "unknown check", "no repeat"])
def test_bad_validations_are_errors(dsp_path, call, message):
    with pytest.raises(semhost.Error, match=message):
        call(dsp_path)
