"""CalibrationTableManager dynamic ranges: DR of each mode, and COMDR, ELEDR and the COM step
ranges of each IC along the chain, from the CSV table, the table database and the built-in
table."""

import pytest

from quorvex.BrenkPublic import CellRFMode, RetCode, RFMode
from quorvex.brenkdev import Tabulor as T
from tests.support.cali_csv import SN, CaliCsv
from tests.support.cali_sources import MODES, cali, comdr, comstepdr, eledr, entries  # noqa: F401 (cali: fixture)
from tests.support.logs import messages

CTM = T.CalibrationTableManager
LAYOUTS = [(2, 1, 4), (2, 2, 2)]
DR = {"RX": [-5.0, 10.0], "TX": [-9.5, 5.0]}


def per_mode(layout, value):
    """[[TX entries], [RX entries]], entry n of "BOARD_n" at position n - 1."""
    return [[value(mode, n) for n in entries(layout)] for mode in MODES]


def build_requests(layout):
    return [(f"BOARD_{n}", [f"{mode}.COMDR", f"{mode}.ELEDR", f"{mode}.COMSTEPDR"])
            for mode in MODES for n in entries(layout)]


def last_entry(m):
    return m._num_board * m._num_ic_per_board - 1


RANGES = {
    "DR": (lambda m: m.getDR().RetData, lambda layout: DR, lambda layout: [("GENERAL", ["DR"])]),
    "DR of a mode value": (lambda m: m.getDR(0).RetData, lambda layout: DR["TX"],
                           lambda layout: [("GENERAL", ["DR.TX"])]),
    "DR of a mode": (lambda m: m.getDR(rf_mode=RFMode.RX).RetData, lambda layout: DR["RX"],
                     lambda layout: [("GENERAL", ["DR.RX"])]),
    "COMDR": (lambda m: m.getCOMDR().RetData, lambda layout: per_mode(layout, comdr), build_requests),
    "ELEDR": (lambda m: m.getELEDR().RetData, lambda layout: per_mode(layout, eledr), build_requests),
    "COMSTEPDR": (lambda m: m._CalibrationTableManager__getXXXDR("COMSTEPDR"),
                  lambda layout: per_mode(layout, comstepdr), build_requests),
    "COMDR of the last IC": (lambda m: m._getBoardCOMDR(RFMode.RX, last_entry(m)),
                             lambda layout: comdr("RX", len(entries(layout))), build_requests),
    "ELEDR of IC 2 by mode value": (lambda m: m._getBoardELEDR(mode=0, board_idx=1),
                                    lambda layout: eledr("TX", 2), build_requests),
}


@pytest.mark.parametrize("query, expected, requests", RANGES.values(), ids=RANGES)
@pytest.mark.parametrize("layout", LAYOUTS, ids=["one IC per board", "two ICs per board"])
@pytest.mark.parametrize("source", ["file", "web"])
def test_ranges(cali, source, layout, query, expected, requests):
    m = cali.manager(source, layout)
    cali.clear()
    assert query(m) == expected(layout)
    # The database answers one request per DR call and one per IC and mode for the others.
    assert cali.requests == (requests(layout) if source == "web" else [])
    assert set(cali.sends) <= {("getData", 1)}


@pytest.mark.parametrize("source", ["file", "web"])
def test_one_build_serves_every_range_until_the_next_parse(cali, caplog, source):
    layout = (2, 1, 4)
    m = cali.manager(source, layout)
    cali.clear()
    caplog.clear()
    comdr_lists = m.getCOMDR().RetData
    built = len(cali.requests)
    assert m.getCOMDR().RetData is comdr_lists
    assert m.getELEDR().RetData == per_mode(layout, eledr)
    assert m._getBoardCOMDR(1, 0) == comdr("RX", 1)
    assert len(cali.requests) == built == (4 if source == "web" else 0)
    all_dr = m._CalibrationTableManager__allXXXDR
    assert list(all_dr) == ["COMDR", "ELEDR", "COMSTEPDR"]
    assert messages(caplog, "CaliTbl") == [("INFO", f"All DR: {all_dr}"), ("DEBUG", "Fetch COMDR from cache"),
                                           ("DEBUG", "Fetch ELEDR from cache"), ("DEBUG", "Fetch COMDR from cache")]
    # DR is asked anew every time.
    m.getDR()
    m.getDR()
    assert len(cali.requests) == built + (2 if source == "web" else 0)
    cali.clear()
    m.parse(28)
    again = m.getCOMDR().RetData
    assert again is not comdr_lists and again == comdr_lists
    assert len(cali.requests) == built


def test_entries_are_the_tables_own():
    table = {"DR": DR}
    for n in (1, 2):
        table[f"BOARD_{n}"] = {mode: {"COMDR": [-3.0], "ELEDR": [1.0, 2.0], "COMSTEPDR": {"COM_1": ["1", "0"]}}
                               for mode in MODES}
    m = CTM(SN, 28, lambda: (2, 1, 4), fetchCsvFromFile=False)
    m._CaliTable = table
    assert m.getDR().RetData is DR
    assert m.getDR(RFMode.TX).RetData is DR["TX"]
    # A single value comes back bare, two values stay the table's list.
    assert m.getCOMDR().RetData == [[-3.0, -3.0], [-3.0, -3.0]]
    assert m._getBoardELEDR(0, 1) is table["BOARD_2"]["TX"]["ELEDR"]
    assert m._CalibrationTableManager__getXXXDR("COMSTEPDR")[1][0] is table["BOARD_1"]["RX"]["COMSTEPDR"]


POLARIZED = {
    "DR of TX": (lambda m: m.getDR(RFMode.TX).RetData, {"HORIZON": [-9.5, 5.0], "VERTICAL": [-8.0, 7.0]}),
    "DR of RX by value": (lambda m: m.getDR(1).RetData, {"HORIZON": [-5.0, 10.0], "VERTICAL": [-6.0, 9.0]}),
    "DR of a cell mode": (lambda m: m.getDR(CellRFMode.RX).RetData, {"HORIZON": [-5.0, 10.0], "VERTICAL": [-6.0, 9.0]}),
    "COMDR": (lambda m: m.getCOMDR().RetData, [[{"HORIZON": [-9.5, -2.0], "VERTICAL": [-8.0, -0.5]}],
                                               [{"HORIZON": [-5.0, 2.5], "VERTICAL": [-6.0, 1.5]}]]),
    "ELEDR": (lambda m: m.getELEDR().RetData, [[{"HORIZON": 7.0, "VERTICAL": 7.5}],
                                               [{"HORIZON": 4.0, "VERTICAL": 5.5}]]),
    "ELEDR of RX": (lambda m: m._getBoardELEDR(RFMode.RX, 0), {"HORIZON": 4.0, "VERTICAL": 5.5}),
}


@pytest.mark.parametrize("query, expected", POLARIZED.values(), ids=POLARIZED)
@pytest.mark.parametrize("web", [False, True], ids=["", "web mode also on"])
def test_ranges_of_the_built_in_table(cali, web, query, expected):
    m = CTM(SN, 28, lambda: (1, 1, 4), support_polar=True, is_web_mode=web)
    assert query(m) == expected
    assert m.getDR().RetData is T.fennid_cali["DR"]
    assert cali.requests == []


def test_built_in_ranges_are_the_tables_own_and_have_no_com_steps():
    m = CTM(SN, 28, lambda: (1, 1, 4), support_polar=True)
    assert m.getCOMDR().RetData[1][0]["VERTICAL"] is T.fennid_cali["BOARD_1"]["RX"]["VERTICAL"]["COMDR"]
    with pytest.raises(KeyError, match="COMSTEPDR"):
        m._CalibrationTableManager__getXXXDR("COMSTEPDR")
    with pytest.raises(KeyError, match="BOARD_2"):
        CTM(SN, 28, lambda: (1, 2, 4), support_polar=True).getELEDR()


@pytest.mark.parametrize("mode", [CellRFMode.STANDBY, 2])
def test_no_dr_for_standby(caplog, mode):
    m = CTM(SN, 28, lambda: (1, 1, 4), support_polar=True)
    ret = m.getDR(mode)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, "DR not support for STANDBY mode", None)
    assert messages(caplog, "CaliTbl") == [("WARNING", "DR not support for STANDBY mode")]


RANGE_ERRORS = {
    "DR of a mode name": (lambda m: m.getDR("TX"), AttributeError),
    "DR of no mode value": (lambda m: m.getDR(2), ValueError),
    "COMDR of no IC": (lambda m: m._getBoardCOMDR(0, 2), IndexError),
    "ELEDR of a mode name": (lambda m: m._getBoardELEDR("TX", 0), AttributeError),
    "no such range": (lambda m: m._CalibrationTableManager__getXXXDR("DR"), KeyError),
}


@pytest.mark.parametrize("query, error", RANGE_ERRORS.values(), ids=RANGE_ERRORS)
def test_range_errors_reach_the_caller(cali, query, error):
    m = cali.manager("file")
    m.getCOMDR()
    with pytest.raises(error):
        query(m)


def test_a_failed_build_keeps_no_cache(files_dir):
    # This file has COM steps for TX only.
    CaliCsv().write(files_dir)
    m = CTM(SN, 28, lambda: (2, 1, 4))
    with pytest.raises(KeyError):
        m.getDR()
    assert m.parse(28).RetCode is RetCode.OK
    with pytest.raises(KeyError, match="COMSTEPDR"):
        m.getCOMDR()
    assert m._CalibrationTableManager__allXXXDR is None


GETTERS = {"DR": lambda m: m.getDR(), "DR of a mode": lambda m: m.getDR(RFMode.TX),
           "COMDR": lambda m: m.getCOMDR(), "ELEDR": lambda m: m.getELEDR()}


@pytest.mark.parametrize("getter", GETTERS.values(), ids=GETTERS)
def test_database_errors_are_returned(cali, caplog, getter):
    m = cali.manager("web")
    database = cali.files_dir / "tables.db"
    database.rename(cali.files_dir / "away.db")
    ret = getter(m)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DB_SERVER, "DB server connection error")
    assert messages(caplog, "CaliTbl")[-1] == ("ERROR", f"Exception: {ret}")
    assert m._CalibrationTableManager__allXXXDR is None
    with pytest.raises(T.BrenkTableDBError):
        m._getBoardCOMDR(0, 0)
    (cali.files_dir / "away.db").rename(database)
    assert getter(m).RetCode is RetCode.OK
    m.parse(29)
    ret = getter(m)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DB_FEEDBACK, f"No calibration table of {SN} at 29 GHz")
