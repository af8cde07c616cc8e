"""CalibrationTableManager board offsets and temperature compensation, from the CSV table, the
table database and the built-in table."""

import inspect

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from tests.support.cali_csv import SN
from tests.support.cali_sources import cali, entries, offsets, query_csv, tc  # noqa: F401 (cali: fixture)
from tests.support.logs import messages

LAYOUTS = [(2, 1, 4), (2, 2, 2)]

OFFSETS = {
    "two boards": lambda ics: (([1, 2],), {}),
    "RX by position": lambda ics: (([1, 2], "RX", 1), {}),
    "boards in another order, by keyword": lambda ics: ((), {"boards": (2, 1), "rf_mode_str": "TX"}),
    "the last chip of one board": lambda ics: (([2],), {"chip": ics}),
    "no board": lambda ics: (([],), {}),
}


@pytest.mark.parametrize("case", OFFSETS.values(), ids=OFFSETS)
@pytest.mark.parametrize("layout", LAYOUTS, ids=["one IC per board", "two ICs per board"])
@pytest.mark.parametrize("source", ["file", "web"])
def test_boards_offset(cali, caplog, source, layout, case):
    args, kwargs = case(layout[1])
    bound = inspect.signature(T.CalibrationTableManager._getBoardsOffset).bind(None, *args, **kwargs)
    bound.apply_defaults()
    _, boards, mode, chip = bound.arguments.values()
    m = cali.manager(source, layout)
    cali.clear()
    caplog.clear()
    expected = [offsets(layout, mode, board, chip) for board in boards]
    assert m._getBoardsOffset(*args, **kwargs) == expected
    # Both modes come from one pass; in web mode each mode's boards travel in one request.
    logged = [("DEBUG", f"OFFSET_{name}: brd:{board}, offsets:{offsets(layout, name, board, chip)}")
              for name in ("TX", "RX") for board in boards]
    assert messages(caplog, "CaliTbl") == logged
    if source == "web":
        command = "getMultiData" if len(boards) > 1 else "getData"
        assert cali.sends == ([(command, len(boards))] * 2 if boards else [])
        assert cali.requests == [(f"BOARD_{board}", [f"{name}.OFFSET_CHIP_{chip}"])
                                 for name in ("TX", "RX") for board in boards]
    else:
        assert cali.sends == []
    other = "RX" if mode == "TX" else "TX"
    assert m._getBoardsOffset(boards, other, chip) == [offsets(layout, other, board, chip) for board in boards]
    assert messages(caplog, "CaliTbl")[-1] == ("DEBUG", f"Fetch {other} Offset from cache")
    assert len(cali.sends) == (2 if source == "web" and boards else 0)


@pytest.mark.parametrize("source", ["file", "web"])
def test_offsets_of_other_boards_or_chips_are_their_own(cali, source):
    layout = (2, 2, 2)
    m = cali.manager(source, layout)
    cali.clear()
    first = m._getBoardsOffset([1, 2])
    assert m._getBoardsOffset([1, 2], chip=2) == [offsets(layout, "TX", 1, 2), offsets(layout, "TX", 2, 2)]
    assert m._getBoardsOffset([2], "RX") == [offsets(layout, "RX", 2, 1)]
    sends = len(cali.sends)
    assert m._getBoardsOffset([1, 2]) is first
    assert len(cali.sends) == sends == (6 if source == "web" else 0)
    m.parse(28)
    assert m._getBoardsOffset([1, 2]) is not first
    assert len(cali.sends) == sends + (2 if source == "web" else 0)


class Number(int):
    """A board number of an int subclass: its text is its own."""


class Untold(int):
    """A board number whose text cannot be formed."""

    def __str__(self):
        raise LookupError("no text")


# The boards and chip of a call name its cache entry by their texts: ("BOARD_1", "BOARD_2") and
# "OFFSET_CHIP_1" are one entry whatever values gave them, and each call forms the texts anew.
# A second call after `first`: "cached" (the first call's list, from the cache), the list it
# gives, or the error it raises.
SECOND_CALLS = {
    "a tuple of the numbers": ([1, 2], ((1, 2),), "cached"),
    "the numbers as texts": ([1, 2], (["1", "2"],), "cached"),
    "the chip as a text": ([1, 2], ([1, 2], "TX", "1"), "cached"),
    "numbers after an int subclass": ([Number(1), Number(2)], ([1, 2],), "cached"),
    "another order": ([1, 2], ([2, 1],), [2, 1]),
    "a board twice": ([1, 2], ([1, 2, 2],), [1, 2, 2]),
    "a float board": ([1, 2], ([1.0, 2],), KeyError),
    "a bool board": ([1, 2], ([True, 2],), KeyError),
    "a float chip": ([1, 2], ([1, 2], "TX", 1.0), KeyError),
    "a board whose text fails": ([1, 2], ([Untold(1), 2],), LookupError),
}


@pytest.mark.parametrize("first, second, outcome", SECOND_CALLS.values(), ids=SECOND_CALLS)
def test_cached_offsets_are_found_by_the_texts_of_boards_and_chip(cali, caplog, first, second, outcome):
    layout = (2, 1, 4)
    m = cali.manager("file", layout)
    cached = m._getBoardsOffset(first)
    for _ in range(2):  # the second time from the entry that the first one found or made
        if isinstance(outcome, type):
            with pytest.raises(outcome):
                m._getBoardsOffset(*second)
        elif outcome == "cached":
            assert m._getBoardsOffset(*second) is cached
            assert messages(caplog, "CaliTbl")[-1] == ("DEBUG", "Fetch TX Offset from cache")
        else:
            assert m._getBoardsOffset(*second) == [offsets(layout, "TX", board, 1) for board in outcome]


def test_offsets_of_a_database_failure(cali, caplog):
    m = cali.manager("web")
    database = cali.files_dir / "tables.db"
    database.rename(cali.files_dir / "away.db")
    ret = m._getBoardsOffset([1, 2])
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DB_SERVER, "DB server connection error")
    assert messages(caplog, "CaliTbl")[-1] == ("ERROR", f"Exception: {ret}")
    assert m._CalibrationTableManager__allOffset is None
    (cali.files_dir / "away.db").rename(database)
    cali.clear()
    assert m._getBoardsOffset([1, 2]) == [offsets((2, 1, 4), "TX", board, 1) for board in (1, 2)]
    # Nothing of the failed call went out with the next batch.
    assert cali.sends == [("getMultiData", 2)] * 2


@pytest.mark.parametrize("call, error", [(lambda m: m._getBoardsOffset([3]), KeyError),
                                         (lambda m: m._getBoardsOffset([1], chip=2), KeyError),
                                         (lambda m: m._getBoardsOffset([1], "STANDBY"), KeyError),
                                         (lambda m: m._getBoardsOffset(1), TypeError)])
def test_offset_errors_reach_the_caller(cali, call, error):
    m = cali.manager("file")
    with pytest.raises(error):
        call(m)


def test_the_built_in_table_has_no_chip_offsets():
    m = T.CalibrationTableManager(SN, 28, lambda: (1, 1, 4), support_polar=True)
    with pytest.raises(KeyError, match="OFFSET_CHIP_1"):
        m._getBoardsOffset([1])


@pytest.mark.parametrize("layout", LAYOUTS, ids=["one IC per board", "two ICs per board"])
@pytest.mark.parametrize("source", ["file", "web"])
def test_temperature_compensation(cali, source, layout):
    m = cali.manager(source, layout)
    cali.clear()
    assert m._getTC() == [[tc(n) for n in entries(layout)]]
    assert m._getTC() == [[tc(n) for n in entries(layout)]]
    per_call = [(f"BOARD_{n}", [f"{mode}.TC"]) for n in entries(layout) for mode in ("TX", "RX")]
    assert cali.requests == (per_call * 2 if source == "web" else [])


def test_temperature_compensation_of_the_built_in_table():
    m = T.CalibrationTableManager(SN, 28, lambda: (1, 1, 4), support_polar=True)
    tc = m._getTC()
    assert tc == [[[[8, 3, 2, 11], [8, 3, 2, 11]]]]
    assert tc[0][0][1] is T.fennid_cali["BOARD_1"]["TC"]["VERTICAL"]
    with pytest.raises(KeyError, match="BOARD_2"):
        T.CalibrationTableManager(SN, 28, lambda: (2, 1, 4), support_polar=True)._getTC()


def test_temperature_compensation_takes_whole_numbers_only(files_dir):
    csv = query_csv((1, 1, 4))
    csv.row("TC")[5] = "8.5"
    csv.write(files_dir)
    m = T.CalibrationTableManager(SN, 28, lambda: (1, 1, 4))
    assert m.parse(28).RetCode is RetCode.OK
    with pytest.raises(ValueError):
        m._getTC()
