"""BeamPatternTableManager: construction, frequency and kit hand-over, the
beam count and single-beam queries, and the default beam records of a layout."""

import logging
from pathlib import Path

import pytest

from quorvex.BrenkPublic import BeamType, RetCode, RFMode
from quorvex.brenkdev import Tabulor as T
from tests.support.beam import BEAM, DEVTYPE, DR, FREQ, P, SN, Calls, beam_record, default_channel, loaded, manager
from tests.support.logs import messages

BPTM = T.BeamPatternTableManager
LAYOUTS = [(4, 1, 4), (2, 1, 2), (2, 2, 4)]


def ordered(value):
    """Dictionaries as lists of items, recursively: equality then includes the key order."""
    if isinstance(value, dict):
        return [(key, ordered(item)) for key, item in value.items()]
    return value


def test_file_mode_construction(files_dir, caplog):
    beam_check, ic_check = Calls(), Calls()
    m = BPTM(sn=SN, devtype=DEVTYPE, num_beam=64, rf_layout=lambda: [2, 2, 4], check_funcs=[beam_check, ic_check])
    assert list(vars(m).items()) == [
        (P + "logger", logging.getLogger("BeamTbl")),
        (P + "web_mode", False),
        (P + "func_beam_checking", beam_check),
        (P + "func_ic_gain_checking", ic_check),
        (P + "defaultDir", Path(files_dir) / "BeamTable"),
        (P + "path", ""),
        (P + "sn", SN),
        (P + "devtype", DEVTYPE),
        (P + "num_beam", 64),
        (P + "freq", None),
        (P + "DR", {}),
        (P + "COMDR", {}),
        (P + "ELEDR", {}),
        (P + "omnira", ""),
        (P + "num_board", 2),
        (P + "num_ic_per_board", 2),
        (P + "num_channel_per_ic", 4),
        (P + "totalCH", 16),
        ("_BeamTable", None),
    ]
    assert getattr(m, P + "func_beam_checking") is beam_check
    # Nothing is created on disk and nothing is logged.
    assert list(files_dir.iterdir()) == [] and messages(caplog, "BeamTbl") == []
    assert getattr(m, P + "DR") is not getattr(manager(), P + "DR")


def test_web_mode_construction(monkeypatch):
    def no_files_dir():
        raise AssertionError("the files directory was asked for")

    monkeypatch.setattr(T._Utils, "_get_files_dir", no_files_dir)
    web = object()
    m = BPTM(SN, DEVTYPE, 8, (1, 1, 2), None, web)
    state = vars(m)
    assert state[P + "web_mode"] is web
    assert state[P + "func_beam_checking"] is None and state[P + "func_ic_gain_checking"] is None
    assert P + "defaultDir" not in state and P + "path" not in state
    assert state[P + "totalCH"] == 2


@pytest.mark.parametrize("rf_layout", [(4, 1, 4), [4, 1, 4], lambda: (4, 1, 4), lambda: [4, 1, 4]],
                         ids=["tuple", "list", "callable tuple", "callable list"])
def test_layout_forms(files_dir, rf_layout):
    m = BPTM(SN, DEVTYPE, 64, rf_layout, None)
    assert getattr(m, P + "totalCH") == 16


@pytest.mark.parametrize("rf_layout, check_funcs, error", [
    ((4, 1), None, ValueError),
    ((4, 1, 4, 1), None, ValueError),
    (lambda: (2, 2), None, ValueError),
    (("2", 1, "4"), None, TypeError),
    ((4, 1, 4), (Calls(),), IndexError),
    ((4, 1, 4), 5, TypeError),
])
def test_construction_errors(files_dir, rf_layout, check_funcs, error):
    with pytest.raises(error):
        BPTM(SN, DEVTYPE, 64, rf_layout, check_funcs)


def test_argument_counts(files_dir):
    with pytest.raises(TypeError):
        BPTM(SN, DEVTYPE, 64, (4, 1, 4))
    with pytest.raises(TypeError):
        BPTM(SN, DEVTYPE, 64, (4, 1, 4), None, False, None)
    with pytest.raises(TypeError):
        BPTM(SN, DEVTYPE, 64, (4, 1, 4), None, web_mode=True)


def test_frequency_and_kit_hand_over(files_dir):
    m = manager()
    ranges = ({"TX": [0, 1]}, [[]], [[]])
    assert m._updateFreq(26.5, *ranges) is None
    assert [getattr(m, P + name) for name in ("freq", "DR", "COMDR", "ELEDR")] == [26.5, *ranges]
    assert all(getattr(m, P + name) is value for name, value in zip(("DR", "COMDR", "ELEDR"), ranges))
    assert m._updateOmnira("Grid4") is None and getattr(m, P + "omnira") == "Grid4"
    with pytest.raises(TypeError):
        m._updateFreq(26.5, {}, [])


def test_beam_id_storage(files_dir):
    m = manager(num_beam=48)
    assert m.getBeamIdStorage().RetData == 48
    m._BeamTable = {"TX": {}, "RX": {}}
    ret = m.getBeamIdStorage()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, "", 48)


# Single-beam queries


def test_query_before_a_table_is_loaded(files_dir, caplog):
    m = manager()
    for mode, beam_id in [(RFMode.TX, 1), (7, 0), ("no mode", "no id")]:
        ret = m.getBeamPattern(mode, beam_id)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")
    assert messages(caplog, "BeamTbl") == [("ERROR", "BeamTable is not ready")] * 3


@pytest.mark.parametrize("beam_id", [0, -1, 65, 64.5])
def test_beam_id_out_of_range(files_dir, caplog, beam_id):
    ret = loaded().getBeamPattern(RFMode.TX, beam_id)
    message = "Invaid beam id: %d" % beam_id
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, message)
    assert messages(caplog, "BeamTbl") == [("ERROR", message)]


def test_stored_and_default_records(files_dir):
    stored = beam_record(3.5, description="up")
    m = loaded(rx={"64": stored}, tx={"1": None})
    assert m.getBeamPattern(RFMode.RX, 64).RetData is stored
    assert m.getBeamPattern(1, 64).RetData is stored
    # A missing or None entry reads as a new default CHANNEL record that is not stored.
    first, second = (m.getBeamPattern(0, 1).RetData for _ in range(2))
    assert first == second == default_channel((4, 1, 4), "TX") and first is not second
    first["beam_description"] = "changed"
    assert m.getBeamPattern(RFMode.TX, 1).RetData["beam_description"] == ""
    assert m._BeamTable["TX"] == {"1": None} and m._BeamTable["RX"] == {"64": stored}


@pytest.mark.parametrize("mode, beam_id, error", [
    (2, 1, ValueError),
    ("TX", 1, AttributeError),
    (RFMode.TX, "1", TypeError),
])
def test_query_errors_raise(files_dir, mode, beam_id, error):
    with pytest.raises(error):
        loaded().getBeamPattern(mode, beam_id)


def test_query_of_a_table_without_the_mode(files_dir):
    m = loaded()
    del m._BeamTable["RX"]
    with pytest.raises(KeyError):
        m.getBeamPattern(RFMode.RX, 1)


# Default records


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("mode", RFMode)
def test_default_channel_record(files_dir, layout, mode):
    record = loaded(layout).getBeamPattern(mode, 5).RetData
    assert ordered(record) == ordered(default_channel(layout, mode.name))


def test_default_channel_record_of_two_boards_of_two_channels(files_dir):
    m = manager((2, 1, 2))
    m._updateFreq(FREQ, DR, [[[-5.0, 9.0], [-6.0, 12.0]], []], [[2.5, 4.0], []])
    m._BeamTable = {"TX": {}, "RX": {}}
    channel = [("sw", 0), ("db", 2.5), ("deg", 0)]
    assert ordered(m.getBeamPattern(RFMode.TX, 1).RetData) == [
        ("beam_description", ""), ("beam_type", 1),
        ("channel_config", [
            ("board_1", [("common_db", 9.0), ("channel_1", channel), ("channel_2", channel)]),
            ("board_2", [("common_db", 12.0), ("channel_1", [("sw", 0), ("db", 4.0), ("deg", 0)]),
                         ("channel_2", [("sw", 0), ("db", 4.0), ("deg", 0)])]),
        ]),
    ]


def test_default_records_share_the_gain_range_values(files_dir):
    m = manager((4, 1, 1))
    dr, comdr, eledr = getattr(m, P + "DR"), getattr(m, P + "COMDR"), getattr(m, P + "ELEDR")
    generate = getattr(m, P + "generateDefaultBeam")
    beam = {}
    generate(beam, BeamType.CHANNEL, RFMode.RX)
    boards = beam["channel_config"]
    assert list(boards) == ["board_1", "board_2", "board_3", "board_4"]
    assert all(list(board) == ["common_db", "channel_1"] for board in boards.values())
    assert boards["board_4"]["common_db"] is comdr[1][3][1]
    assert boards["board_4"]["channel_1"]["db"] is eledr[1][3]
    generate(beam, BeamType.BEAM, RFMode.RX)
    assert list(beam) == ["beam_description", "beam_type", "channel_config", "beam_config"]
    assert ordered(beam["beam_config"]) == [("db", -3), ("theta", 0), ("phi", 0)]
    assert beam["beam_config"]["db"] is dr["RX"][1] and beam["beam_type"] == BEAM


@pytest.mark.parametrize("beam, beam_type, ranges, error", [
    ({}, BEAM, None, AttributeError),                          # an integer kind has no value
    (type("D", (dict,), {})(), BeamType.BEAM, None, TypeError),  # only a plain dictionary is filled
    ({}, BeamType.BEAM, ({}, [], []), KeyError),
    ({}, BeamType.CHANNEL, ({}, [[[0, 1]] * 3, []], [[0.5] * 3, []]), IndexError),
])
def test_default_record_errors(files_dir, beam, beam_type, ranges, error):
    m = manager()
    if ranges is not None:
        m._updateFreq(FREQ, *ranges)
    with pytest.raises(error):
        getattr(m, P + "generateDefaultBeam")(beam, beam_type, RFMode.TX)


class Zero(int):
    """No channels per IC, in a layout whose channel count is 16 all the same."""

    def __rmul__(self, other):
        return 16


@pytest.mark.parametrize("layout, eledr, error", [
    ((4, 1, Zero()), [0.5] * 4, ZeroDivisionError),
    ((-2, 1, -2), [0.5], IndexError),  # channel 4 lies in board entry -1: (4 - 1) // -2 + 1
], ids=["no channels per IC", "negative counts"])
def test_default_channel_record_of_an_odd_layout(files_dir, layout, eledr, error):
    m = BPTM(SN, DEVTYPE, 64, layout, None)
    m._updateFreq(FREQ, DR, [[[0.0, 1.0]] * 4, []], [eledr, []])
    with pytest.raises(error):
        getattr(m, P + "generateDefaultBeam")({}, BeamType.CHANNEL, RFMode.TX)


def test_default_record_before_the_first_frequency(files_dir):
    m = BPTM(SN, DEVTYPE, 64, (4, 1, 4), None)
    m._BeamTable = {"TX": {}, "RX": {}}
    with pytest.raises(KeyError):
        m.getBeamPattern(RFMode.TX, 1)

