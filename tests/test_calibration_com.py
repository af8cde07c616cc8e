"""CalibrationTableManager COM steps: the steps whose range covers a gain range, and the DATA
entries of chosen steps per channel, from the CSV table and from the table database."""

import pytest

from quorvex.brenkdev import Tabulor as T
from tests.support.cali_csv import SN
from tests.support.cali_sources import cali, data, entries  # noqa: F401 (cali: fixture)
from tests.support.db import ScriptedDB, ok
from tests.support.logs import assert_logged_exception, messages

LAYOUTS = [(2, 1, 4), (2, 2, 2)]
LAYOUT_IDS = ["one IC per board", "two ICs per board"]


def select(pair, low, high):
    m = T.CalibrationTableManager(SN, 28, lambda: (1, 1, 1), fetchCsvFromFile=False)
    return m._CalibrationTableManager__appendComDictToList({"COM_1": pair, "COM_2": ["9", "8"]}, low, high)


@pytest.mark.parametrize("pair", [[5.0, -3.0], [" 5 ", "-3"]])
@pytest.mark.parametrize("low, high, taken", [(-3, 5, True), (-2, 4, True), (-4, 5, False), (-3, 6, False),
                                              (2, 1, True)])
def test_a_step_is_taken_when_its_range_covers_the_gains(pair, low, high, taken):
    assert select(pair, low, high) == (["COM_1"] if taken else [])


@pytest.mark.parametrize("pair, low, high, error", [(["x", "-3"], -3, 5, ValueError), ([5, -3], None, 5, TypeError)])
def test_a_range_that_does_not_compare(pair, low, high, error):
    with pytest.raises(error):
        select(pair, low, high)


SEARCHES = {
    "covering one step": (lambda n: (1, "TX", -3, 5), ["COM_1"]),
    "covering two steps": (lambda n: (1, "TX", -2, 0), ["COM_1", "COM_2"]),
    "the last IC": (lambda n: (n, "TX", -1, 1), ["COM_1", "COM_3"]),
    "RX of IC 2": (lambda n: (2, "RX", 0, 10), ["COM_1"]),
    "min above max": (lambda n: (1, "RX", 2, 1), ["COM_1"]),
    "none": (lambda n: (1, "RX", -1, 10), []),
}


@pytest.mark.parametrize("args, expected", SEARCHES.values(), ids=SEARCHES)
@pytest.mark.parametrize("layout", LAYOUTS, ids=LAYOUT_IDS)
@pytest.mark.parametrize("source", ["file", "web"])
def test_search_com_steps(cali, caplog, source, layout, args, expected):
    m = cali.manager(source, layout)
    cali.clear()
    caplog.clear()
    board, mode, low, high = args(len(entries(layout)))
    assert m._searchComStepDR(board, mode, low, high) == expected
    assert messages(caplog, "CaliTbl")[-1] == ("DEBUG", f"Search COMSTEPDR -> COM list: {expected}")
    # In web mode the steps come with the ranges, built once.
    built = len(cali.requests)
    assert built == (2 * len(entries(layout)) if source == "web" else 0)
    assert m._searchComStepDR(board=board, rf_mode_str=mode, min=low, max=high, polar="HORIZON") == expected
    assert len(cali.requests) == built


@pytest.mark.parametrize("source, board, mode, error", [
    ("file", 3, "TX", KeyError), ("file", 1, "STANDBY", KeyError),
    # Board 0 is no board, not the last one.
    ("web", 0, "TX", IndexError), ("web", 3, "TX", IndexError), ("web", 1, "STANDBY", KeyError),
    ("polar", 1, "TX", KeyError)])
def test_search_of_no_board_or_mode(cali, source, board, mode, error):
    m = cali.manager(source)
    with pytest.raises(error):
        m._searchComStepDR(board, mode, 0, 1)


def channel_data(mode, board, chip, step, channels, setting):
    return [data(mode, board, chip, step, channel, setting) for channel in channels]


COM_DATA = {
    "one board": lambda ics: (
        ("TX", 1, 1, [1, 2], [[-2.5, 0.5]], [[90, 0]], [["COM_1"]]),
        [{"COM_1": [data("TX", 1, 1, 1, 1, "-25_90"), data("TX", 1, 1, 1, 2, "5_0")]}]),
    "two boards, their last chip, channels and steps in another order": lambda ics: (
        ("RX", 2, ics, [2, 1], [[-2.5, -2.5], [0.5, 0.5]], [[90, 90], [0, 0]], [["COM_2", "COM_1"], ["COM_1"]]),
        [{"COM_2": channel_data("RX", 1, ics, 2, [2, 1], "-25_90"),
          "COM_1": channel_data("RX", 1, ics, 1, [2, 1], "-25_90")},
         {"COM_1": channel_data("RX", 2, ics, 1, [2, 1], "5_0")}]),
    "one key": lambda ics: (
        ("TX", 1, 1, [2], [[0.0, -2.5]], [[0, 90]], [["COM_2"]]),
        [{"COM_2": [data("TX", 1, 1, 2, 2, "-25_90")]}]),
    "a step asked twice": lambda ics: (
        ("TX", 1, 1, [1], [[0.5]], [[0]], [["COM_1", "COM_1"]]),
        [{"COM_1": [data("TX", 1, 1, 1, 1, "5_0")]}]),
    "a board without steps": lambda ics: (("TX", 2, 1, [1], [[], [0.5]], [[], [0]], [[], ["COM_2"]]),
                                          [{}, {"COM_2": [data("TX", 2, 1, 2, 1, "5_0")]}]),
}


@pytest.mark.parametrize("case", COM_DATA.values(), ids=COM_DATA)
@pytest.mark.parametrize("layout", LAYOUTS, ids=LAYOUT_IDS)
@pytest.mark.parametrize("source", ["file", "web"])
def test_com_data(cali, caplog, source, layout, case):
    args, expected = case(layout[1])
    m = cali.manager(source, layout)
    cali.clear()
    assert m._getComData(*args) == expected
    boards = args[1]
    if source == "file":
        assert cali.sends == []
        return
    # Every board's request in one batch, and nothing asked twice until the next parse.
    assert cali.sends == [("getMultiData" if boards > 1 else "getData", boards)]
    caplog.clear()
    assert m._getComData(*args) == expected
    assert len(cali.sends) == 1
    assert ("DEBUG", "[ComData] Fetched from cache") in messages(caplog, "CaliTbl")
    m.parse(28)
    assert m._getComData(*args) == expected
    assert len(cali.sends) == 2


def test_com_data_requests(cali):
    m = cali.manager("web", (2, 2, 2))
    cali.clear()
    m._getComData("TX", 2, 2, [2, 1], [[-2.5, 0.5], [0.5, 0.5]], [[90, 0], [0, 0]], [["COM_1", "COM_2"], ["COM_2"]])
    chip = "TX.DATA_CHIP_2"
    assert cali.requests == [
        ("BOARD_1", [f"{chip}.COM_1.2_5_0", f"{chip}.COM_1.1_-25_90", f"{chip}.COM_2.2_5_0", f"{chip}.COM_2.1_-25_90"]),
        ("BOARD_2", [f"{chip}.COM_2.2_5_0", f"{chip}.COM_2.1_5_0"]),
    ]
    cache = m._CalibrationTableManager__allComDataMap
    assert list(cache) == [tuple("-".join(keys) for _, keys in cali.requests)]


SAME_KEYS_OTHER_BOARDS = {
    "a step moved to the other board": ([[], ["COM_1"]], [["COM_1"], []]),
    "one board less": ([["COM_1"], []], [["COM_1"]]),
    "one board more": ([["COM_1"]], [["COM_1"], []]),
}


@pytest.mark.parametrize("first, second", SAME_KEYS_OTHER_BOARDS.values(), ids=SAME_KEYS_OTHER_BOARDS)
def test_com_data_of_other_boards_is_not_taken_from_the_cache(cali, first, second):
    m = cali.manager("web")
    cali.clear()
    for com_list in (first, second):
        boards = len(com_list)
        expected = [{com: [data("TX", board, 1, 1, 1, "5_0")] for com in coms}
                    for board, coms in enumerate(com_list, 1)]
        assert m._getComData("TX", boards, 1, [1], [[0.5]] * boards, [[0]] * boards, com_list) == expected
    assert len(cali.sends) == 2


@pytest.mark.parametrize("gain, key", [(-0.05, "0"), (0.57, "5"), (-1.25, "-12"), (5.5, "55"), (3, "30")])
def test_channel_key_of_a_gain(cali, gain, key):
    m = cali.manager("web", (1, 1, 4))
    cali.clear()
    m._getComData("TX", 1, 1, [1, 3], [[gain, 0, -2.5]], [[45, 0, 45.0]], [["COM_1"]])
    assert cali.requests == [("BOARD_1", [f"TX.DATA_CHIP_1.COM_1.1_{key}_45", "TX.DATA_CHIP_1.COM_1.3_-25_45.0"])]


@pytest.mark.parametrize("source", ["file", "web"])
def test_com_data_log(cali, caplog, source):
    m = cali.manager(source, (1, 1, 4))
    caplog.clear()
    result = m._getComData("TX", 1, 1, [1, 2], [[-2.5, 0.5]], [[90, 0]], [["COM_1"]])
    fetched = (f"[ComData] Fetched from BOARD_1: {result[0]}" if source == "file" else
               f"[ComData] Fetched from 1 boards: [{dict(zip(cali.requests[-1][1], result[0]['COM_1']))}]")
    assert messages(caplog, "CaliTbl") == [
        ("DEBUG", "[ComData] key: TX, 0/1/[1, 2] gain/phase: [-2.5, 0.5]/[90, 0] with com list: ['COM_1']"),
        ("DEBUG", fetched),
    ]


def test_com_data_skips_a_setting_the_table_lacks(cali, caplog):
    m = cali.manager("file", (2, 1, 4))
    result = m._getComData("TX", 2, 1, [1, 2], [[0.5, 0.5], [0.5, 1.5]], [[0, 0], [0, 0]], [["COM_1"], ["COM_1"]])
    assert result == [{"COM_1": channel_data("TX", 1, 1, 1, [1, 2], "5_0")},
                      {"COM_1": [data("TX", 2, 1, 1, 1, "5_0")]}]
    assert [entry for entry in messages(caplog, "CaliTbl") if entry[0] == "ERROR"] == [
        ("ERROR", "[COM_1] Can not find the ComData from key: 2_15_0")]


FAILURES = {
    "a step the table lacks": ("TX", 2, 1, [1], [[0.5], [0.5]], [[0], [0]], [["COM_1"], ["COM_9"]]),
    "gains of one board only": ("TX", 2, 1, [1], [[0.5]], [[0], [0]], [["COM_1"], ["COM_1"]]),
    "a step name that is no text": ("TX", 2, 1, [1], [[0.5], [0.5]], [[0], [0]], [["COM_1"], [None]]),
    "a chip that is no number": ("TX", 2, "x", [1], [[0.5], [0.5]], [[0], [0]], [["COM_1"], ["COM_1"]]),
}


@pytest.mark.parametrize("args", FAILURES.values(), ids=FAILURES)
@pytest.mark.parametrize("source", ["file", "web"])
def test_a_failure_returns_the_boards_done(cali, caplog, source, args):
    m = cali.manager(source, (2, 1, 4))
    cali.clear()
    first_board = [{"COM_1": [data("TX", 1, 1, 1, 1, "5_0")]}]
    # From the table each board is done in turn; from the database all come in one answer.
    done = first_board if source == "file" and args[2] == 1 else []
    assert m._getComData(*args) == done
    assert_logged_exception(caplog, "CaliTbl", "Exception to fetch ComData")
    assert m._CalibrationTableManager__allComDataMap == {}
    # Nothing of the failed call goes out with the next batch.
    cali.clear()
    good = ("TX", 2, 1, [1], [[0.5], [0.5]], [[0], [0]], [["COM_1"], ["COM_1"]])
    assert m._getComData(*good)[0] == first_board[0]
    assert cali.sends == ([("getMultiData", 2)] if source == "web" else [])


@pytest.mark.parametrize("name, value", [("channel", (1,)), ("gain", None), ("phase", type("Gains", (list,), {})()),
                                         ("com_list", "COM_1")])
def test_com_data_arguments_must_be_lists(caplog, name, value):
    m = T.CalibrationTableManager(SN, 28, lambda: (1, 1, 4), fetchCsvFromFile=False)
    args = {"rf_mode_str": "TX", "board": 1, "chip": 1, "channel": [1], "gain": [[0]], "phase": [[0]],
            "com_list": [["COM_1"]], name: value}
    with pytest.raises(TypeError) as caught:
        m._getComData(**args)
    assert str(caught.value) == \
        f"Argument '{name}' has incorrect type (expected list, got {type(value).__name__})"
    assert messages(caplog, "CaliTbl") == []


def test_com_data_of_no_board(cali, caplog):
    m = cali.manager("web")
    cali.clear()
    caplog.clear()
    assert m._getComData("TX", 0, 1, [], [], [], []) == []
    assert cali.sends == [] and messages(caplog, "CaliTbl") == []


def test_the_built_in_table_has_no_com_data(caplog):
    m = T.CalibrationTableManager(SN, 28, lambda: (1, 1, 4), support_polar=True)
    assert m._getComData("TX", 1, 1, [1], [[0]], [[0]], [["COM_1"]]) == []
    assert_logged_exception(caplog, "CaliTbl", "Exception to fetch ComData")


def web_manager(monkeypatch, *replies):
    db = ScriptedDB(monkeypatch).reply(*replies)
    return db, T.CalibrationTableManager(SN, 28, lambda: (1, 1, 4), is_web_mode=True)


def test_a_step_answered_in_stretches_keeps_all_its_values(monkeypatch):
    chip = "TX.DATA_CHIP_1"
    answer = {f"{chip}.COM_1.1_5_0": [1], f"{chip}.COM_2.1_5_0": [2], f"{chip}.COM_1.2_5_0": [3]}
    _, m = web_manager(monkeypatch, ok(answer))
    result = m._getComData("TX", 1, 1, [1, 2], [[0.5, 0.5]], [[0, 0]], [["COM_1", "COM_2"]])
    assert result == [{"COM_1": [[1], [3]], "COM_2": [[2]]}]


def test_an_answer_that_cannot_be_grouped_is_not_kept(monkeypatch, caplog):
    db, m = web_manager(monkeypatch, ok({"a": 1, "b": 2}), ok({"a": 1, "b": 2}))
    args = ("TX", 1, 1, [1, 2], [[0.5, 0.5]], [[0, 0]], [["COM_1"]])
    assert m._getComData(*args) == []
    assert m._getComData(*args) == []
    assert len(db.calls) == 2 and m._CalibrationTableManager__allComDataMap == {}
    assert_logged_exception(caplog, "CaliTbl", "Exception to fetch ComData")
