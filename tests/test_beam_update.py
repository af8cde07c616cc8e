"""Updating one beam: BEAM and CHANNEL updates through the caller's checks, partial channel
changes, refusals that leave the table as it was, and the per-board channel check."""

import copy
import json

import pytest

from quorvex.BrenkPublic import BeamType, RetCode, RFMode
from quorvex.BrenkUtils import RetType
from tests.support.beam import (BEAM, CHANNEL, P, Calls, beam_record, checks, default_channel, loaded, manager,
                                refuse)
from tests.support.logs import assert_logged, assert_logged_exception, messages
from tests.support.stack import run_child

LAYOUT = (4, 1, 4)
EXCEPTION = (RetCode.ERROR_BF_BEAM, "SetBeamPattern exception")


def code_and_message(ret):
    return ret.RetCode, ret.RetMsg


def stored_channel(description="two"):
    record = default_channel(LAYOUT, "TX")
    record["beam_description"] = description
    return record


@pytest.fixture
def m(files_dir):
    """TX beam 1 stored as BEAM, TX beam 2 as CHANNEL; every check accepts."""
    return loaded(LAYOUT, tx={"1": beam_record(1.0, 5, 6, description="one"), "2": stored_channel()})


def snapshot(m):
    return json.dumps(m._BeamTable)


# BEAM updates

BEAM_UPDATES = {
    "new beam with config": (3, dict(config={"db": 3.5, "theta": 0, "phi": 0}), (3.5, 0, 0), ""),
    "new beam with description": (3, dict(config={"db": 3.5, "theta": 1, "phi": 2, "x": 9}, description="d"),
                                  (3.5, 1, 2), "d"),
    "stored BEAM checked again": (1, {}, (1.0, 5, 6), "one"),
    "stored BEAM, empty description": (1, dict(description=""), (1.0, 5, 6), ""),
    "stored CHANNEL becomes default BEAM": (2, {}, (-4, 0, 0), ""),
    "stored CHANNEL with description": (2, dict(description="now beam"), (-4, 0, 0), "now beam"),
}


@pytest.mark.parametrize("beam_id, kwargs, checked, description", BEAM_UPDATES.values(), ids=BEAM_UPDATES)
def test_beam_update_stores_what_the_check_returns(m, caplog, beam_id, kwargs, checked, description):
    beam_check, _ = checks(m)
    beam_check.answer = lambda mode, db, theta, phi, extra: RetType(data=[db + 0.25, theta, -phi])
    ret = m.setBeamPattern(RFMode.TX, beam_id, BeamType.BEAM, save=False, **kwargs)
    assert code_and_message(ret) == (RetCode.OK, "")
    assert beam_check.calls == [(RFMode.TX, *checked, None)]
    db, theta, phi = checked
    expected = beam_record(db + 0.25, theta, -phi, description=description)
    stored = m._BeamTable["TX"][str(beam_id)]
    assert json.dumps(stored) == json.dumps(expected)
    assert m.getBeamPattern(RFMode.TX, beam_id).RetData is stored
    assert messages(caplog, "BeamTbl")[-1] == ("INFO", f"Set/update beam:{beam_id} pattern -> {expected}")


@pytest.mark.parametrize("config", [{"db": 1, "theta": 2}, {}])
def test_beam_config_without_all_values(m, caplog, config):
    before = snapshot(m)
    assert code_and_message(m.setBeamPattern(RFMode.TX, 1, BEAM, config, "lost")) == EXCEPTION
    assert_logged_exception(caplog, "BeamTbl", "SetBeamPattern exception")
    assert snapshot(m) == before


def test_beam_check_refusal_is_returned_unchanged(m, caplog):
    beam_check, _ = checks(m)
    beam_check.answer = refusal = refuse("gain out of range")
    before, held = snapshot(m), m.getBeamPattern(RFMode.TX, 1).RetData
    caplog.clear()
    assert m.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, {"db": 99, "theta": 0, "phi": 0}, "changed") is refusal
    assert messages(caplog, "BeamTbl") == []
    assert snapshot(m) == before and held["beam_description"] == "one"


@pytest.mark.parametrize("answer", [RetType(data=(1, 2)), RetType(data=None)])
def test_beam_check_answer_that_does_not_unpack(m, answer):
    checks(m)[0].answer = answer
    before = snapshot(m)
    assert code_and_message(m.setBeamPattern(RFMode.TX, 3, BEAM, {"db": 1, "theta": 0, "phi": 0})) == EXCEPTION
    assert snapshot(m) == before


REENTRY = """
    import logging, sys
    from quorvex.BrenkPublic import BeamType, RFMode
    from tests.support.beam import Calls, loaded
    from tests.support.stack import on_a_stack_of

    class Caught(logging.Handler):
        def emit(self, record):
            print("logged:", record.getMessage(), repr(record.exc_info[1]))

    def check(mode, db, theta, phi, extra):
        global depth
        depth += 1
        return m.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, {"db": db, "theta": theta, "phi": phi}, save=False)

    def run():
        ret = m.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, {"db": -5, "theta": 0, "phi": 0}, save=False)
        print("returned:", ret.RetCode.name, ret.RetMsg, "after more than one level:", depth > 1)

    logging.getLogger("BeamTbl").addHandler(Caught())
    m, depth = loaded(check_funcs=(check, Calls())), 0
    sys.setrecursionlimit(100_000)
    on_a_stack_of(STACK_SIZE, run)
"""


@pytest.mark.parametrize("stack_size", [0, 256 * 1024], ids=["main thread", "256 KiB thread"])
def test_beam_check_re_entered_past_the_stack_ends_in_recursion_error(stack_size):
    # Each level nests C frames that a raised recursion limit no longer bounds: the deepest call
    # raises RecursionError before the stack runs out, and the catch-all makes it the failure
    # every level above returns.
    done = run_child(REENTRY.replace("STACK_SIZE", str(stack_size)))
    assert (done.returncode, done.stdout.splitlines()) == (0, [
        "logged: SetBeamPattern exception "
        "RecursionError('maximum recursion depth exceeded while calling a Python object')",
        "returned: ERROR_BF_BEAM SetBeamPattern exception after more than one level: True",
    ]), done.stderr


# CHANNEL updates


def test_channel_update_on_a_stored_beam_removes_it(m, caplog):
    ret = m.setBeamPattern(RFMode.TX, 1, BeamType.CHANNEL, description="ignored", save=False)
    assert ret.RetCode is RetCode.OK
    assert list(m._BeamTable["TX"]) == ["2"]
    assert checks(m)[1].calls == []
    assert messages(caplog, "BeamTbl") == [
        ("DEBUG", "Skip check beam:1 due to original type is beam_config"),
        ("INFO", "Set/update beam:1 pattern -> None"),
    ]
    assert m.getBeamPattern(RFMode.TX, 1).RetData == default_channel(LAYOUT, "TX")


def test_channel_update_with_config_replaces_a_stored_beam(m):
    config = {"board_2": {"common_db": 3.0}}
    assert m.setBeamPattern(RFMode.TX, 1, CHANNEL, config, "now channel", save=False).RetCode is RetCode.OK
    expected = default_channel(LAYOUT, "TX")
    expected["beam_description"] = "now channel"
    expected["channel_config"]["board_2"]["common_db"] = 3.0
    assert json.dumps(m._BeamTable["TX"]["1"]) == json.dumps(expected)
    assert list(m._BeamTable["TX"]) == ["1", "2"]


MERGES = {
    "common gain of one board": (
        {"board_1": {"common_db": 1.5}},
        lambda boards: boards["board_1"].update(common_db=1.5)),
    "channel entry replaced whole": (
        {"board_3": {"channel_2": {"db": -1.0}}},
        lambda boards: boards["board_3"].update(channel_2={"db": -1.0})),
    "new key of a board kept": (
        {"board_4": {"channel_9": {"db": 7}, "common_db": None}},
        lambda boards: boards["board_4"].update(common_db=None, channel_9={"db": 7})),
    "empty config": ({}, lambda boards: None),
}


@pytest.mark.parametrize("config, change", MERGES.values(), ids=MERGES)
def test_channel_merge(m, caplog, config, change):
    expected = stored_channel()
    change(expected["channel_config"])
    assert m.setBeamPattern(RFMode.TX, 2, BeamType.CHANNEL, config, save=False).RetCode is RetCode.OK
    assert json.dumps(m._BeamTable["TX"]["2"]) == json.dumps(expected)
    # Every board is checked again, with its four channel gains.
    _, ic_check = checks(m)
    boards = expected["channel_config"]
    assert ic_check.calls == [
        (RFMode.TX, b - 1, [boards[f"board_{b}"][f"channel_{j}"]["db"] for j in range(1, 5)],
         boards[f"board_{b}"]["common_db"]) for b in range(1, 5)]
    assert ("DEBUG", "Skip assign channel config, just checking original gains") not in messages(caplog, "BeamTbl")


def test_channel_update_without_config_checks_the_stored_gains(m, caplog):
    assert m.setBeamPattern(RFMode.TX, 2, BeamType.CHANNEL, description="").RetCode is RetCode.OK
    assert_logged(caplog, "BeamTbl", "DEBUG", "Skip assign channel config, just checking original gains")
    assert m._BeamTable["TX"]["2"] == stored_channel("")
    assert len(checks(m)[1].calls) == 4


@pytest.mark.parametrize("config", [
    {"board_1": {"common_db": 0.0}, "board_9": {"common_db": 0.0}},
    {"board_1": {"common_db": 0.0}, "board_2": None},
    {"board_1": [("common_db", 0.0)]},
], ids=["unknown board", "board change None", "board change not a mapping"])
def test_channel_config_that_does_not_fit(m, caplog, config):
    before, held = snapshot(m), m.getBeamPattern(RFMode.TX, 2).RetData
    held_before = copy.deepcopy(held)
    assert code_and_message(m.setBeamPattern(RFMode.TX, 2, CHANNEL, config, "lost")) == EXCEPTION
    assert_logged_exception(caplog, "BeamTbl", "SetBeamPattern exception")
    assert snapshot(m) == before and held == held_before


def test_channel_check_refusal(m, caplog):
    _, ic_check = checks(m)
    ic_check.answer = lambda mode, index, gains, common: refuse("board says no") if index == 1 else RetType()
    before = snapshot(m)
    ret = m.setBeamPattern(RFMode.TX, 3, CHANNEL, {"board_1": {"common_db": 8.0}}, "lost")
    message = "BeamID_3: Checking channel config failed: Checking board_2 gain list failed"
    assert code_and_message(ret) == (RetCode.ERROR_BF_BEAM, message)
    errors = [line for line in messages(caplog, "BeamTbl") if line[0] == "ERROR"]
    assert errors == [("ERROR", "Checking board_2 gain list failed"), ("ERROR", message)]
    assert snapshot(m) == before


@pytest.mark.parametrize("check_funcs", [None, (Calls(), Calls(ArithmeticError("broken check")))],
                         ids=["no IC check", "IC check raises"])
def test_channel_check_exception_is_an_error(files_dir, caplog, check_funcs):
    m = loaded(LAYOUT, tx={"2": stored_channel()}, check_funcs=check_funcs)
    path = files_dir / "table.json"
    setattr(m, P + "path", str(path))
    before = snapshot(m)
    ret = m.setBeamPattern(RFMode.TX, 2, CHANNEL, {"board_1": {"common_db": 0.0}})
    assert code_and_message(ret) == (RetCode.ERROR_BF_BEAM, "Invalid channel config")
    assert_logged_exception(caplog, "BeamTbl", "Invalid channel config")
    assert snapshot(m) == before and not path.exists()


@pytest.mark.parametrize("kind, config, beam_checks, result", [
    (BEAM, {"db": 1, "theta": 0, "phi": 0}, 1, EXCEPTION),
    (CHANNEL, {}, 0, (RetCode.ERROR_BF_BEAM, "Invalid channel config")),
], ids=["BEAM", "CHANNEL"])
def test_stored_record_without_its_configuration(files_dir, kind, config, beam_checks, result):
    m = loaded(LAYOUT, tx={"4": {"beam_description": "bare", "beam_type": kind}})
    before = snapshot(m)
    assert code_and_message(m.setBeamPattern(RFMode.TX, 4, kind, config, "lost")) == result
    assert len(checks(m)[0].calls) == beam_checks and checks(m)[1].calls == []
    assert snapshot(m) == before


# Arguments, modes and saving


@pytest.mark.parametrize("args, kwargs", [
    ((RFMode.TX, "2", CHANNEL), {}),
    ((RFMode.TX, None, CHANNEL), {}),
    ((RFMode.TX, 2, CHANNEL, type("D", (dict,), {})()), {}),
    ((RFMode.TX, 2, CHANNEL, [("board_1", {})]), {}),
    ((RFMode.TX, 2, CHANNEL), {"description": type("S", (str,), {})("x")}),
    ((RFMode.TX, 2, CHANNEL), {"description": 5}),
    ((RFMode.TX, 2), {}),
    ((RFMode.TX, 2, CHANNEL, None, None, True, None), {}),
    ((RFMode.TX, 2, CHANNEL), {"beam_id": 2}),
], ids=["text id", "None id", "dict subclass", "list config", "str subclass", "int description", "too few",
        "too many", "unknown keyword"])
def test_argument_errors_raise_before_anything(m, caplog, args, kwargs):
    before = snapshot(m)
    with pytest.raises(TypeError):
        m.setBeamPattern(*args, **kwargs)
    assert snapshot(m) == before and messages(caplog, "BeamTbl") == [] and checks(m)[1].calls == []


@pytest.mark.parametrize("beam_id, key", [(2.9, "2"), (True, "1"), (7, "7")])
def test_number_beam_ids(m, beam_id, key):
    assert m.setBeamPattern(0, beam_id, 0, {"db": 0, "theta": 0, "phi": 0}, save=False).RetCode is RetCode.OK
    assert m._BeamTable["TX"][key]["beam_type"] == BEAM


def test_integer_mode_and_kind(m):
    assert m.setBeamPattern(1, 5, 1, {"board_4": {"common_db": -1.0}}, save=False).RetCode is RetCode.OK
    assert m._BeamTable["RX"]["5"]["channel_config"]["board_4"]["common_db"] == -1.0
    assert m._BeamTable["RX"]["5"]["channel_config"]["board_1"] == default_channel(LAYOUT, "RX")["channel_config"]["board_1"]


@pytest.mark.parametrize("mode, beam_id, beam_type, result", [
    (7, 1, BEAM, EXCEPTION),
    (RFMode.TX, 1, 5, EXCEPTION),
    (RFMode.TX, 1, "BEAM", EXCEPTION),
    (RFMode.TX, 0, BEAM, (RetCode.ERROR_BF_BEAM, "Invaid beam id: 0")),
    (RFMode.TX, 65, BEAM, (RetCode.ERROR_BF_BEAM, "Invaid beam id: 65")),
])
def test_refused_mode_kind_and_id(m, mode, beam_id, beam_type, result):
    before = snapshot(m)
    assert code_and_message(m.setBeamPattern(mode, beam_id, beam_type)) == result
    assert snapshot(m) == before


def test_no_table_loaded(files_dir):
    ret = manager().setBeamPattern(1, 1, BEAM, {"db": 0, "theta": 0, "phi": 0})
    assert code_and_message(ret) == (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")


def test_no_beam_check(files_dir):
    m = loaded(LAYOUT, check_funcs=None)
    assert code_and_message(m.setBeamPattern(RFMode.TX, 1, BEAM, {"db": 0, "theta": 0, "phi": 0})) == EXCEPTION


@pytest.mark.parametrize("save", [True, 1, False, None])
def test_saving(m, files_dir, save):
    path = files_dir / "table.json"
    setattr(m, P + "path", str(path))
    assert m.setBeamPattern(RFMode.TX, 2, CHANNEL, save=save).RetCode is RetCode.OK
    if save:
        assert json.loads(path.read_text()) == m._BeamTable
    else:
        assert not path.exists()


def test_failed_save_does_not_change_the_result(files_dir, caplog):
    m = loaded(LAYOUT, web=True)
    assert m.setBeamPattern(RFMode.TX, 3, BEAM, {"db": 0, "theta": 0, "phi": 0}).RetCode is RetCode.OK
    assert_logged_exception(caplog, "BeamTbl", "BeamFile saving exception")
    assert "3" in m._BeamTable["TX"]


# The per-board channel check


def validate(m, record, mode=RFMode.TX):
    return getattr(m, P + "validateChannelConfig")(record, mode)


def gains_record(boards, channels=4):
    record = {"channel_config": {}}
    for b in range(1, boards + 1):
        record["channel_config"][f"board_{b}"] = {
            "common_db": b + 4.0, **{f"channel_{j}": {"db": float(j), "sw": 1} for j in range(1, channels + 1)}}
    return record


def test_every_board_passes(files_dir, caplog):
    m = manager(LAYOUT)
    record = gains_record(4, channels=5)
    ret = validate(m, record, RFMode.RX)
    assert code_and_message(ret) == (RetCode.OK, "")
    assert checks(m)[1].calls == [(RFMode.RX, i, [1.0, 2.0, 3.0, 4.0], i + 5.0) for i in range(4)]
    lines = []
    for b in range(1, 5):
        lines += [("DEBUG", f"Checking board_{b} gain list: [1.0, 2.0, 3.0, 4.0] with common gain: {b + 4.0}"),
                  ("DEBUG", f"Checked  board_{b} gain list: [1.0, 2.0, 3.0, 4.0]")]
    assert messages(caplog, "BeamTbl") == lines


def test_refused_board_ends_the_check(files_dir, caplog):
    m = manager(LAYOUT)
    ic_check = checks(m)[1]
    ic_check.answer = lambda mode, index, gains, common: refuse() if index == 1 else RetType()
    ret = validate(m, gains_record(4))
    assert code_and_message(ret) == (RetCode.ERROR_BF_BEAM, "Checking board_2 gain list failed")
    assert [call[1] for call in ic_check.calls] == [0, 1]
    assert [level for level, _ in messages(caplog, "BeamTbl")] == ["DEBUG", "DEBUG", "DEBUG", "ERROR"]


def test_values_reach_the_check_unchanged(files_dir, caplog):
    m = manager((1, 1, 2))
    record = {"channel_config": {"board_1": {"common_db": None, "channel_1": {"db": "3"}, "channel_2": {"db": 1}}}}
    assert validate(m, record).RetCode is RetCode.OK
    assert checks(m)[1].calls == [(RFMode.TX, 0, ["3", 1], None)]
    assert_logged(caplog, "BeamTbl", "DEBUG", "Checking board_1 gain list: ['3', 1] with common gain: None")


def test_zero_boards(files_dir, caplog):
    m = manager((0, 1, 4))
    assert validate(m, {}).RetCode is RetCode.OK
    assert checks(m)[1].calls == [] and messages(caplog, "BeamTbl") == []


def test_missing_board_raises_after_the_boards_before(files_dir, caplog):
    m = manager(LAYOUT)
    record = gains_record(4)
    del record["channel_config"]["board_3"]
    with pytest.raises(KeyError):
        validate(m, record)
    assert len(messages(caplog, "BeamTbl")) == 4 and len(checks(m)[1].calls) == 2


def test_no_ic_check_raises(files_dir, caplog):
    m = manager(LAYOUT, check_funcs=(None, None))
    with pytest.raises(TypeError):
        validate(m, gains_record(4))
    assert [message[:15] for _, message in messages(caplog, "BeamTbl")] == ["Checking board_"]
