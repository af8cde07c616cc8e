"""Batch reads of the beam table by mode filter, and batch writes: check, echo, merge beam by
beam or replace the mode maps, stored once and all or nothing."""

import json
from collections import OrderedDict

import pytest

from quorvex.BrenkPublic import RetCode, RFMode
from quorvex.BrenkUtils import RetType
from quorvex.brenkdev import Tabulor as T
from tests.support.beam import (BEAM, CHANNEL, DEVTYPE, FREQ, P, SN, Calls, accept_beam, beam_record, checks,
                                default_channel, gain_ranges, loaded, manager, refuse)
from tests.support.logs import assert_logged, messages

LAYOUT = (4, 1, 4)
NOT_READY = (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")


def code_and_message(ret):
    return ret.RetCode, ret.RetMsg


def snapshot(m):
    return json.dumps(m._BeamTable)


class Spied(T.BeamPatternTableManager):
    """Records the calls that the batch writer makes to the manager's own operations."""

    def __init__(self, *args):
        super().__init__(*args)
        self.updates, self.saves = [], []

    def setBeamPattern(self, *args, **kwargs):
        self.updates.append((args, kwargs))
        return super().setBeamPattern(*args, **kwargs)

    def _saveToBeamTableFile(self, *args, **kwargs):
        self.saves.append((args, kwargs))
        return super()._saveToBeamTableFile(*args, **kwargs)


def spied(files_dir):
    """A spied manager holding TX beam 1 as BEAM, saving through a callback that accepts."""
    m = Spied(SN, DEVTYPE, 64, LAYOUT, (Calls(accept_beam), Calls()))
    m._updateFreq(FREQ, *gain_ranges(LAYOUT))
    m._BeamTable = {"VERSION": "v2.0.0", "SN": SN, "TX": {"1": beam_record(1.0, description="old")}, "RX": {}}
    return m


# Batch reads


@pytest.fixture
def m(files_dir):
    return loaded(LAYOUT, tx={"1": beam_record(1.0)}, rx={"2": beam_record(2.0)})


@pytest.mark.parametrize("args, keys", [
    ((), ["TX", "RX"]),
    ((3,), ["TX", "RX"]),
    ((T.BTModeFilter.TX,), ["TX"]),
    ((2,), ["RX"]),
    ((0,), []),
    ((T.BTModeFilter(0), None), []),
])
def test_read_by_filter(m, caplog, args, keys):
    ret = m._getBatchBeamPattern(*args)
    assert ret.RetCode is RetCode.OK and list(ret.RetData) == keys
    assert all(ret.RetData[key] is m._BeamTable[key] for key in keys)
    mode_filter = T.BTModeFilter(args[0]) if args else T.BTModeFilter.ALL
    assert messages(caplog, "BeamTbl") == [("INFO", f"getBatchBeamPattern with filter: {mode_filter}")]


def test_read_maps_are_the_table(m):
    m._BeamTable["TX"] = {}
    beams = m._getBatchBeamPattern(mode_filter=1).RetData
    assert beams == {"TX": {}}
    beams["TX"]["5"] = record = beam_record(4.0)
    assert m.getBeamPattern(RFMode.TX, 5).RetData is record


def test_read_without_a_table(files_dir, caplog):
    ret = manager()._getBatchBeamPattern()
    assert code_and_message(ret) == NOT_READY
    assert messages(caplog, "BeamTbl") == [("INFO", "getBatchBeamPattern with filter: BTModeFilter.ALL"),
                                           ("ERROR", "BeamTable is not ready")]


@pytest.mark.parametrize("args, error", [((4,), ValueError), ((5,), ValueError), ((3, None, None), TypeError),
                                         (("TX",), TypeError)])
def test_read_errors(m, args, error):
    with pytest.raises(error):
        m._getBatchBeamPattern(*args)


def test_read_of_a_table_without_the_mode(m):
    del m._BeamTable["RX"]
    assert list(m._getBatchBeamPattern(1).RetData) == ["TX"]
    with pytest.raises(KeyError):
        m._getBatchBeamPattern()


def test_reload_through_callback(m, caplog):
    m._updateOmnira("Grid4")
    table = {"TX": {"9": beam_record(9.0)}, "RX": {}}
    callback = Calls(RetType(data=table))
    ret = m._getBatchBeamPattern(callback=callback)
    assert ret.RetCode is RetCode.OK and ret.RetData == {"TX": table["TX"], "RX": {}}
    assert m._BeamTable is table and m._getBatchBeamPattern(2).RetData["RX"] is table["RX"]
    (_, kwargs), = callback.calls
    assert (kwargs["func_name"], kwargs["freq"], kwargs["omnira"]) == ("_load", FREQ, "Grid4")
    assert messages(caplog, "BeamTbl")[:3] == [
        ("INFO", "getBatchBeamPattern with filter: BTModeFilter.ALL"),
        ("INFO", "calling _load()"),
        ("INFO", "Loading Beam Table by: 28.0GHz, OMNIRA_NAME: 'Grid4'"),
    ]


@pytest.mark.parametrize("answer", [RetType(RetCode.ERROR_DB_SERVER, "service down"), ConnectionError("down")],
                         ids=["error result", "exception"])
def test_failed_reload_keeps_the_table(m, answer):
    m._BeamTable["TX"]["3"] = unsaved = beam_record(3.0)
    table = m._BeamTable
    if isinstance(answer, RetType):
        assert m._getBatchBeamPattern(callback=Calls(answer)) is answer
    else:
        with pytest.raises(ConnectionError):
            m._getBatchBeamPattern(callback=Calls(answer))
    assert m._BeamTable is table and m._getBatchBeamPattern(1).RetData["TX"]["3"] is unsaved


def test_reload_before_any_frequency(files_dir):
    m = T.BeamPatternTableManager(SN, DEVTYPE, 64, LAYOUT, None)
    m._BeamTable = table = {"TX": {}, "RX": {}}
    callback = Calls()
    with pytest.raises(TypeError):
        m._getBatchBeamPattern(callback=callback)
    assert callback.calls == [] and m._BeamTable is table


def test_reload_that_is_no_table(m):
    with pytest.raises(TypeError):
        m._getBatchBeamPattern(callback=Calls(RetType(data=[])))
    assert m._BeamTable == []


# Batch writes


def batch():
    return {
        "VERSION": "v9", "SN": "other",
        "TX": {"1": beam_record(2.0, 3, 4, description="new"), "2": default_channel(LAYOUT, "TX")},
        "tx": {"8": None},
        "RX": {"3": beam_record(-1.0)},
    }


# What each option value does: nothing, check, echo, check and echo, merge, replace.
OPTIONS = ["none", "check", "echo", "check+echo", "merge", "merge", "merge", "merge",
           "none", "check", "echo", "check+echo", "replace", "replace", "replace", "replace"]


@pytest.mark.parametrize("option, action", list(enumerate(OPTIONS)))
def test_option_values(files_dir, caplog, option, action):
    m = spied(files_dir)
    before = snapshot(m)
    beam_check, ic_check = checks(m)
    given = batch()
    save = Calls()
    ret = m._setBatchBeamPattern(given, option, save)
    assert ret.RetCode is RetCode.OK and ret.RetMsg == ""
    assert messages(caplog, "BeamTbl")[0] == ("INFO", f"setBatchBeamPattern with option: {T.BTSetOption(option)}")
    checked = action in ("check", "check+echo", "merge")
    assert len(beam_check.calls) == (2 if checked else 0) and len(ic_check.calls) == (4 if checked else 0)
    if action in ("merge", "replace"):
        assert ret.RetData is m._BeamTable
        assert m.saves == [((save, m._BeamTable), {})]
        assert save.calls == [((), {"func_name": "_saveToBeamTableFile", "new_table": m._BeamTable})]
        assert list(m._BeamTable)[:2] == ["VERSION", "SN"] and m._BeamTable["SN"] == SN
    else:
        assert ret.RetData is (given if "echo" in action else None)
        assert m.saves == [] and snapshot(m) == before
    if action == "merge":
        assert [(args[:3], kwargs) for args, kwargs in m.updates] == [
            ((RFMode.TX, 1, BEAM), {"description": "new", "save": False}),
            ((RFMode.TX, 2, CHANNEL), {"description": "", "save": False}),
            ((RFMode.RX, 3, BEAM), {"description": "", "save": False}),
        ]
        assert json.dumps(m._BeamTable["TX"]) == json.dumps({k: given["TX"][k] for k in ("1", "2")})
        assert json.dumps(m._BeamTable["RX"]) == json.dumps(given["RX"])
    else:
        assert m.updates == []
    if action == "replace":
        assert m._BeamTable["TX"] is given["TX"] and m._BeamTable["RX"] is given["RX"]
    if action == "check":
        assert beam_check.calls == [(RFMode.TX, 2.0, 3, 4, None), (RFMode.RX, -1.0, 0, 0, None)]


def test_check_passes_the_batch_values_unchanged(files_dir):
    m = spied(files_dir)
    checks(m)[0].answer = RetType(data=(0, 0, 0))
    given = batch()
    assert m._setBatchBeamPattern(given, T.BTSetOption.UI_EXPORT, None).RetData is given
    assert given["TX"]["1"]["beam_config"] == {"db": 2.0, "theta": 3, "phi": 4}


def test_beam_check_refusal(files_dir, caplog):
    m = spied(files_dir)
    beam_check = checks(m)[0]
    beam_check.answer = refusal = refuse("too loud")
    assert m._setBatchBeamPattern(batch(), 3, None) is refusal
    assert len(beam_check.calls) == 1 and len(messages(caplog, "BeamTbl")) == 1


def test_board_refusal(files_dir, caplog):
    m = spied(files_dir)
    ic_check = checks(m)[1]
    ic_check.answer = lambda mode, index, gains, common: refuse() if index == 1 else RetType()
    ret = m._setBatchBeamPattern(batch(), T.BTSetOption.VALIDATE, None)
    assert code_and_message(ret) == (RetCode.ERROR_BF_BEAM, "Checking board_2 gain list failed")
    assert_logged(caplog, "BeamTbl", "ERROR", "Checking board_2 gain list failed")
    assert len(ic_check.calls) == 2 and len(checks(m)[0].calls) == 1


@pytest.mark.parametrize("mode_map", [dict, OrderedDict])
def test_merge_refused_at_its_second_beam_applies_nothing(files_dir, mode_map):
    m = spied(files_dir)
    m._BeamTable["TX"] = mode_map(m._BeamTable["TX"])
    held = m._getBatchBeamPattern().RetData
    before = snapshot(m)
    beam_check = checks(m)[0]
    beam_check.answer = lambda mode, db, theta, phi, extra: refuse("no") if db > 50 else RetType(data=(db, theta, phi))
    given = {"TX": {"5": beam_record(1.0), "1": beam_record(99.0), "7": beam_record(2.0)}, "RX": {"6": beam_record(0)}}
    ret = m._setBatchBeamPattern(given, T.BTSetOption.UI_SAVE_UPSERT, Calls())
    assert code_and_message(ret) == (RetCode.ERROR_BF_BEAM, "no")
    assert len(beam_check.calls) == 2 and m.saves == []
    assert snapshot(m) == before
    assert held["TX"] is m._BeamTable["TX"] and m.getBeamPattern(RFMode.TX, 5).RetData == default_channel(LAYOUT, "TX")


@pytest.mark.parametrize("second, error", [
    ({**beam_record(1.0), "beam_description": 5}, TypeError),
    ({"beam_type": BEAM, "beam_config": {}}, KeyError),
])
def test_merge_exception_applies_nothing(files_dir, second, error):
    m = spied(files_dir)
    before = snapshot(m)
    with pytest.raises(error):
        m._setBatchBeamPattern({"RX": {"4": beam_record(1.0)}, "TX": {"1": second}}, 4, None)
    assert snapshot(m) == before


@pytest.mark.parametrize("key, beam_id", [("07", 7), (12, 12)])
def test_merge_beam_ids(files_dir, key, beam_id):
    m = spied(files_dir)
    assert m._setBatchBeamPattern({"TX": {key: beam_record(1.0)}}, 4, Calls()).RetCode is RetCode.OK
    assert m.updates[0][0][1] == beam_id and str(beam_id) in m._BeamTable["TX"]


def test_merge_of_an_unknown_kind_is_refused(files_dir):
    m = spied(files_dir)
    record = {"beam_description": "", "beam_type": 5, "channel_config": default_channel(LAYOUT, "TX")["channel_config"]}
    ret = m._setBatchBeamPattern({"TX": {"3": record}}, 4, None)
    assert code_and_message(ret) == (RetCode.ERROR_BF_BEAM, "SetBeamPattern exception")
    # The check takes it for a CHANNEL record.
    assert m._setBatchBeamPattern({"TX": {"3": record}}, 1, None).RetCode is RetCode.OK
    assert len(checks(m)[1].calls) == 4


def test_failed_store_is_returned_with_the_batch_applied(files_dir):
    m = spied(files_dir)
    failure = RetType(RetCode.ERROR_DB_SERVER, "store down")
    assert m._setBatchBeamPattern({"TX": {"4": beam_record(1.0)}}, 5, Calls(failure)) is failure
    assert "4" in m._BeamTable["TX"]


def test_store_to_the_file(files_dir):
    m = spied(files_dir)
    path = files_dir / "table.json"
    setattr(m, P + "path", str(path))
    ret = m._setBatchBeamPattern({"TX": {}}, T.BTSetOption.SAVE, None)
    assert ret.RetData is m._BeamTable and json.loads(path.read_text()) == m._BeamTable


def test_replacement_needs_both_modes(files_dir):
    m = spied(files_dir)
    tx = m._BeamTable["TX"]
    with pytest.raises(KeyError, match="RX"):
        m._setBatchBeamPattern({"TX": {}}, 12, None)
    assert m._BeamTable["TX"] is tx and m.saves == []


def test_replacement_skips_every_check(files_dir):
    m = spied(files_dir)
    beam_check, ic_check = checks(m)
    beam_check.answer = ic_check.answer = refuse()
    given = {"TX": {"1": "not even a record"}, "RX": None}
    assert m._setBatchBeamPattern(given, T.BTSetOption.UI_SAVE_REPLACE, Calls()).RetCode is RetCode.OK
    assert m._BeamTable["TX"] is given["TX"] and m._BeamTable["RX"] is None
    assert beam_check.calls == ic_check.calls == []


def test_save_without_a_table(files_dir, caplog):
    m = manager()
    assert code_and_message(m._setBatchBeamPattern({"TX": {"1": beam_record(0)}}, 4, None)) == NOT_READY
    ret = m._setBatchBeamPattern({"SN": "x"}, 4, None)
    assert code_and_message(ret) == (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")
    with pytest.raises(TypeError):
        m._setBatchBeamPattern({"TX": {}, "RX": {}}, 12, None)


@pytest.mark.parametrize("given, option, error", [
    (type("D", (dict,), {})(), 0, TypeError),
    (None, 0, TypeError),
    ([], 0, TypeError),
    ({}, 16, ValueError),
    ({}, 17, ValueError),
    ({"TX": None}, 1, AttributeError),
    ({"TX": {"1": {"beam_config": {}}}}, 1, KeyError),
    ({"TX": {"1": beam_record(0)}}, 1, TypeError),     # no check callbacks
    ({"TX": {"x": beam_record(0)}}, 4, ValueError),
])
def test_write_errors(files_dir, caplog, given, option, error):
    m = loaded(LAYOUT, check_funcs=None)
    before = snapshot(m)
    with pytest.raises(error):
        m._setBatchBeamPattern(given, option, None)
    assert snapshot(m) == before
    if option == 0:
        assert messages(caplog, "BeamTbl") == []


@pytest.mark.parametrize("record, option, error, match", [
    ({"beam_type": BEAM, "beam_config": {"db": 0}}, 1, KeyError, "theta"),  # db, theta, phi in this order
    ({"beam_type": BEAM, "beam_config": {}}, 4, ValueError, "'x'"),         # the id before the description
], ids=["check", "merge"])
def test_record_faults_raise_in_the_order_read(files_dir, record, option, error, match):
    with pytest.raises(error, match=match):
        loaded(LAYOUT)._setBatchBeamPattern({"TX": {"x": record}}, option, None)


def test_write_argument_counts(m):
    with pytest.raises(TypeError):
        m._setBatchBeamPattern({}, 0)
    assert m._setBatchBeamPattern(callback=None, option=0, batch_config={}).RetData is None
