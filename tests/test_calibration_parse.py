"""CalibrationTableManager.parse: every kind of row of the calibration CSV file, the header check,
the merge of repeated values and the JSON twin."""

import builtins
import csv as csv_module
import io
import json
import shutil
import types
from pathlib import Path

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from tests.support.cali_csv import SN, CaliCsv
from tests.support.logs import assert_logged, assert_logged_exception, messages

DATA = Path(__file__).parent / "data"
CACHES = ("_CalibrationTableManager__allOffset", "_CalibrationTableManager__allXXXDR",
          "_CalibrationTableManager__allComDataMap")


def manager(layout=(2, 1, 4), freq=28, sn=SN, **kw):
    return T.CalibrationTableManager(sn, freq, lambda: layout, **kw)


def parse_rows(csv, **kw):
    """Parses the file built from `csv` through a caller's file object."""
    m = manager(fetchCsvFromFile=False, **kw)
    return m, m.parse(28, io.StringIO(csv.text()))


def code_msg(ret):
    return ret.RetCode, ret.RetMsg


OK = (RetCode.OK, "")
BROKEN = (RetCode.ERROR_BF_CALI_PARSE, "cali file is broken")
EXCEPTION = (RetCode.ERROR_BF_CALI_PARSE, "parse exception")


def fill_caches(m):
    for name in CACHES:
        setattr(m, name, {"cached": name})


# A whole file


def test_golden_file_and_its_twin(files_dir, caplog):
    csv = files_dir / "K58-GOLD_28GHz.csv"
    shutil.copy(DATA / "cali_golden.csv", csv)
    m = manager(layout=(2, 1, 2), sn="K58-GOLD")
    ret = m.parse(28, exportToJson=True)
    assert code_msg(ret) == OK and ret.RetData is None
    twin = files_dir / "K58-GOLD_28GHz.json"
    assert twin.read_bytes() == (DATA / "cali_golden.json").read_bytes()
    assert json.loads(twin.read_text(encoding="utf-8")) == m._CaliTable
    assert m.path_cali == str(csv)
    assert messages(caplog, "CaliTbl") == [
        ("INFO", f"Cali file path: {csv}"),
        ("DEBUG", "VER: 3.0.0"),
        ("DEBUG", "REALVER: 3.0.0 µ-build"),
        ("DEBUG", "SN: K58-GOLD"),
        ("DEBUG", "FCENTER: 28.0"),
        ("DEBUG", "RXmode DR: {-5.000000~10.000000}"),
        ("DEBUG", "TXmode DR: {-9.500000~5.000000}"),
        ("INFO", f"{csv} parsing done"),
    ]
    # The twin reads back as the same table, types included.
    table = m._CaliTable
    assert m.parseRawJson().RetCode is RetCode.OK
    assert repr(m._CaliTable) == repr(table)


def test_parse_of_the_current_frequency_drops_the_caches(files_dir):
    CaliCsv(fcenter="27.5").write(files_dir)
    m = manager()
    fill_caches(m)
    ret = m.parse(27.5)
    assert code_msg(ret) == OK
    assert m._CalibrationTableManager__freq == 27.5 and m._freq_list == [27.5]
    assert m._CalibrationTableManager__allOffset is None and m._CalibrationTableManager__allXXXDR is None
    assert m._CalibrationTableManager__allComDataMap == {}
    assert m._CaliTable["BOARD_2"]["RX"]["OFFSET_CHIP_1"]["CHANNEL_4"] == -8


def test_no_file_for_the_frequency(files_dir, caplog):
    CaliCsv().write(files_dir)
    m = manager()
    assert m.parse(28).RetCode is RetCode.OK
    table, path = m._CaliTable, m.path_cali
    fill_caches(m)
    ret = m.parse(29, exportToJson=True)
    assert code_msg(ret) == (RetCode.ERROR_BF_CALI_PATH, "Can not find file for Cali table")
    assert m._CaliTable is table and m.path_cali == path and m._CalibrationTableManager__freq == 29
    assert m._CalibrationTableManager__allXXXDR is None
    assert messages(caplog, "CaliTbl")[-2:] == [("INFO", "Cali file path: False"),
                                                ("ERROR", "Can not find file for Cali table")]
    assert not list(files_dir.glob("*.json"))


def test_parse_of_a_callers_file(files_dir, caplog):
    CaliCsv().write(files_dir)
    m = manager(freq=27)
    fill_caches(m)
    table_file = io.StringIO(CaliCsv(fcenter="27").text())
    ret = m.parse(30, fileObject=table_file, exportToJson=True)
    # freq is not used: the header is checked against the manager's frequency.
    assert code_msg(ret) == OK
    assert not table_file.closed
    assert m._CalibrationTableManager__freq == 27 and m.path_cali == ""
    assert all(getattr(m, name) == {"cached": name} for name in CACHES)
    assert not list(files_dir.glob("*.json"))
    assert_logged(caplog, "CaliTbl", "INFO", " parsing done")
    # The frequency given does not make a file of another frequency pass.
    assert code_msg(m.parse(28, io.StringIO(CaliCsv(fcenter="28").text()))) == BROKEN


# Rows


def test_lines_that_hold_no_row_and_nul_characters():
    csv = CaliCsv()
    text = csv.text().replace("END", "\n,,,\n\"\",x\nE\0N\0D\0")
    text = text.replace("VER,3.0.0", "V\0ER,3.0\0.0", 1)
    m = manager(fetchCsvFromFile=False)
    assert code_msg(m.parse(28, io.StringIO(text))) == OK
    assert m._CaliTable["VER"] == "3.0.0" and "" not in m._CaliTable


def test_header_rows_count_only_before_the_first_range_row():
    csv = CaliCsv().insert(["SN", "other"])
    csv.insert(["VER", ""], before="DR")  # a repeat with an empty value changes nothing
    m, ret = parse_rows(csv)
    assert code_msg(ret) == OK
    assert (m._CaliTable["VER"], m._CaliTable["SN"]) == ("3.0.0", SN)
    assert list(m._CaliTable)[:5] == ["VER", "REALVER", "SN", "FCENTER", "DR"]


def test_dynamic_range_row():
    m, ret = parse_rows(CaliCsv())
    assert code_msg(ret) == OK
    assert list(m._CaliTable["DR"].items()) == [("RX", [-5.0, 10.0]), ("TX", [-9.5, 5.0])]


@pytest.mark.parametrize("layout", [(2, 1, 4), (1, 2, 2), (3, 1, 1)])
def test_offset_rows_follow_the_layout(layout):
    boards, ics, channels = layout
    csv = CaliCsv(boards=boards, ics=ics, channels=channels)
    csv.row("OFFSET_TX").append("99")  # a surplus cell is ignored
    m, ret = parse_rows(csv, layout=layout)
    assert code_msg(ret) == OK
    values = iter(range(1, boards * ics * channels + 1))
    for b in range(1, boards + 1):
        for i in range(1, ics + 1):
            chip = m._CaliTable[f"BOARD_{b}"]["TX"][f"OFFSET_CHIP_{i}"]
            assert list(chip.items()) == [(f"CHANNEL_{k}", next(values)) for k in range(1, channels + 1)]
    assert m._CaliTable["BOARD_1"]["RX"]["OFFSET_CHIP_1"]["CHANNEL_1"] == -1


def test_per_board_rows():
    csv = CaliCsv(boards=1)
    csv.row("COMDR")[5:] = ["-9.5", "", " -2.0 "]
    csv.row("ELEDR")[5:] = []
    m, ret = parse_rows(csv, layout=(1, 1, 4))
    assert code_msg(ret) == OK
    tx, rx = m._CaliTable["BOARD_1"]["TX"], m._CaliTable["BOARD_1"]["RX"]
    assert tx["COMDR"] == [-9.5, -2.0] and tx["ELEDR"] == [] and rx["ELEDR"] == [4.5]
    assert tx["TEMPADC"] == rx["TEMPADC"] == "37"
    assert (tx["TC"], rx["TC"]) == (["8", "3"], ["2", "11"])
    assert tx["COMSTEPDR"] == {"COM_1": ["-9.5", "-4"]}
    assert tx["DATA_CHIP_1"] == {"COM_1": {"1_-25_90": [11, 12, 0.5, -0.25]}}


@pytest.mark.parametrize(
    "channel, gain, phase, key",
    [("3", "-2.5", "090", "3_-25_90"), ("03", "2.55", "7", "03_25_7"), ("1", "-0.35", " -0 ", "1_-3_0"),
     ("2", "1e1", "45", "2_100_45")],
)
def test_data_setting_key(channel, gain, phase, key):
    csv = CaliCsv(boards=1)
    row = csv.row("DATA")
    row[7], row[10], row[12] = channel, gain, phase
    m, ret = parse_rows(csv, layout=(1, 1, 4))
    assert code_msg(ret) == OK
    assert list(m._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]["COM_1"]) == [key]


def test_repeated_data_setting_takes_the_last_values():
    csv = CaliCsv(boards=1)
    again = list(csv.row("DATA"))
    again[16], again[20] = "21", "5"
    other_step = list(again)
    other_step[14] = "2"
    csv.insert(again).insert(other_step)
    m, ret = parse_rows(csv, layout=(1, 1, 4))
    assert code_msg(ret) == OK
    assert m._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"] == {"COM_1": {"1_-25_90": [21, 12, 0.5, 5.0]},
                                                           "COM_2": {"1_-25_90": [21, 12, 0.5, 5.0]}}


def test_rows_after_end_are_read():
    csv = CaliCsv(boards=1).drop("END").insert(["END"], before="TEMPADC")
    m, ret = parse_rows(csv, layout=(1, 1, 4))
    assert code_msg(ret) == OK and m._CaliTable["BOARD_1"]["TX"]["TC"] == ["8", "3"]


def test_file_without_end_keeps_its_rows(caplog):
    m, ret = parse_rows(CaliCsv().drop("END"))
    assert code_msg(ret) == BROKEN
    assert m._CaliTable["BOARD_2"]["TX"]["DATA_CHIP_1"]
    assert messages(caplog, "CaliTbl")[-1] == ("ERROR", "cali file is broken")


def short(key, cells):
    return lambda csv: csv.cut(key, cells)


def cell(key, number, text):
    """Cell `number` of the first row with this key holds `text` (cell 1 is the key)."""
    def change(csv):
        csv.row(key)[number - 1] = text
    return change


def repeated(key, *last_cells, before="END"):
    """The first row with this key again, its last cells replaced."""
    def change(csv):
        again = list(csv.row(key))
        again[len(again) - len(last_cells):] = last_cells
        csv.insert(again, before=before)
    return change


def board_with_tx_only(csv):
    csv.insert(["COMDR", "TX", "BOARD", "7", "DR", "1"], before="TEMPADC")
    cell("TEMPADC", 3, "7")(csv)


BROKEN_ROWS = {
    **{f"short {key}": short(key, cells) for key, cells in [
        ("VER", 1), ("DR", 4), ("OFFSET_TX", 8), ("COMDR", 4), ("ELEDR", 4), ("TEMPADC", 4), ("TC", 7),
        ("COMSTEPDR", 10), ("DATA", 20)]},
    "DR text": cell("DR", 4, "high"),
    "OFFSET with a decimal point": cell("OFFSET_RX", 3, "1.0"),
    "COMDR blank": cell("COMDR", 6, " "),
    "DATA gain infinite": cell("DATA", 11, "inf"),
    "DATA phase with a decimal point": cell("DATA", 13, "1.5"),
    "DATA integer value": cell("DATA", 17, "1.5"),
    "DATA float value": cell("DATA", 21, "x"),
    "TEMPADC of no board": cell("TEMPADC", 3, "9"),
    "TEMPADC of a board without RX": board_with_tx_only,
    "TC of no board": cell("TC", 3, "9"),
    "COMSTEPDR of no mode": cell("COMSTEPDR", 2, "STANDBY"),
    "DATA of no board": cell("DATA", 4, "9"),
    "header again": repeated("REALVER", before="DR"),
    "DR again": repeated("DR"),
    "OFFSET again": repeated("OFFSET_TX", *["0"] * 8),
    "COMDR again": repeated("COMDR"),
    "TEMPADC again": repeated("TEMPADC"),
    # Texts of two characters must not spread over their level as key-value pairs.
    "TC again": repeated("TC", "12", "34", "56", "78"),
    "COMSTEPDR again": repeated("COMSTEPDR", "ab", "~", "cd"),
}


@pytest.mark.parametrize("change", BROKEN_ROWS.values(), ids=BROKEN_ROWS)
def test_a_broken_row_fails_the_parse(files_dir, caplog, monkeypatch, change):
    csv = CaliCsv()
    change(csv)
    csv.write(files_dir)
    m = manager()
    opened = []

    def tracking_open(*args, **kw):
        opened.append(builtins.open(*args, **kw))
        return opened[-1]

    monkeypatch.setattr(T, "open", tracking_open, raising=False)
    ret = m.parse(28, exportToJson=True)
    assert code_msg(ret) == EXCEPTION
    assert_logged_exception(caplog, "CaliTbl", "parse exception")
    assert [f.closed for f in opened] == [True]
    assert not list(files_dir.glob("*.json"))


def test_a_failed_parse_keeps_the_rows_before_the_failing_one():
    csv = CaliCsv()
    cell("DATA", 17, "x")(csv)
    m, ret = parse_rows(csv)
    assert code_msg(ret) == EXCEPTION
    tx = m._CaliTable["BOARD_1"]["TX"]
    assert tx["COMSTEPDR"] and "DATA_CHIP_1" not in tx


def test_repeated_tc_row_is_refused_and_logged(caplog):
    csv = CaliCsv(boards=1)
    repeated("TC", "12", "34", "56", "78")(csv)
    m, ret = parse_rows(csv, layout=(1, 1, 4))
    assert code_msg(ret) == EXCEPTION
    assert_logged_exception(caplog, "CaliTbl", "__updateDict exception with key:TC, value:['12', '34']")
    assert m._CaliTable["BOARD_1"]["TX"]["TC"] == ["8", "3"] and "1" not in m._CaliTable["BOARD_1"]["TX"]


def test_file_that_cannot_be_opened(files_dir, caplog):
    (files_dir / f"{SN}_28GHz.csv").mkdir()
    m = manager()
    assert code_msg(m.parse(28)) == EXCEPTION
    assert_logged_exception(caplog, "CaliTbl", "parse exception")
    assert m._CaliTable == {}


# The header check


@pytest.mark.parametrize("ver, fcenter", [("2.0.0", "28"), ("2.0", "28.0"), ("2", "28.00"), ("3.0.0", " 28 "),
                                          ("10.0.0", "28"), ("2.0.1", "28")])
def test_header_that_passes(ver, fcenter):
    m, ret = parse_rows(CaliCsv(ver=ver, fcenter=fcenter))
    assert code_msg(ret) == OK and m._CaliTable["VER"] == ver


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(ver="1.9.9"), "Version of Cali table is too low, please upgrade it."),
        (dict(ver="1.10"), "Version of Cali table is too low, please upgrade it."),
        (dict(sn=SN.lower()), "Wrong SN!"),
        (dict(sn=SN + " "), "Wrong SN!"),
        (dict(fcenter="27.5"), "Wrong Freq"),
    ],
)
def test_header_that_fails_leaves_no_table(caplog, change, message):
    m, ret = parse_rows(CaliCsv(**change))
    assert code_msg(ret) == BROKEN
    assert m._CaliTable == {}
    rejected = f"RetType(code=RetCode.ERROR_BF_CALI_INCOMPLTE, msg={message!r}, data=None)"
    assert messages(caplog, "CaliTbl")[-2:] == [("ERROR", rejected), ("ERROR", "cali file is broken")]


def test_header_that_fails_after_end(caplog):
    csv = CaliCsv(sn="other").drop("END").insert(["END"], before="COMDR")
    m, ret = parse_rows(csv)
    assert code_msg(ret) == (RetCode.ERROR_BF_CALI_INCOMPLTE, "Wrong SN!")
    assert m._CaliTable == {}
    assert messages(caplog, "CaliTbl")[-1] == ("INFO", " parsing done")


def test_header_check_stops_reading():
    csv = CaliCsv(fcenter="29")
    m = manager(fetchCsvFromFile=False)
    lines = io.StringIO(csv.text())
    assert code_msg(m.parse(28, lines)) == BROKEN
    # The rest of the file is not read.
    assert lines.readline().startswith("COMDR,RX")


@pytest.mark.parametrize("missing", ["VER", "SN", "FCENTER"])
def test_header_row_missing(caplog, missing):
    m, ret = parse_rows(CaliCsv().drop(missing))
    assert code_msg(ret) == EXCEPTION
    assert m._CaliTable == {}


def test_without_range_rows_the_header_is_not_checked():
    m, ret = parse_rows(CaliCsv(ver="1.0", sn="other", fcenter="x").drop("COMDR").drop("ELEDR"))
    assert code_msg(ret) == OK and m._CaliTable["SN"] == "other"


def test_parse_after_a_good_one_replaces_the_table(files_dir):
    CaliCsv().write(files_dir)
    m = manager()
    assert m.parse(28).RetCode is RetCode.OK
    first = m._CaliTable
    assert m.parse(28).RetCode is RetCode.OK
    assert m._CaliTable is not first and m._CaliTable == first


# The JSON twin


def test_twin_is_written_beside_the_file_only_after_a_whole_parse(tmp_path, monkeypatch):
    files = tmp_path / "csv"
    files.mkdir()
    monkeypatch.setenv("QUORVEX_FILES_DIR", str(files))
    CaliCsv(sn="csv-1").drop("END").write(files)
    m = manager(sn="csv-1")
    assert code_msg(m.parse(28, exportToJson=True)) == BROKEN
    assert list(files.iterdir()) == [files / "csv-1_28GHz.csv"]
    CaliCsv(sn="csv-1").write(files)
    assert code_msg(m.parse(28, exportToJson=1)) == OK
    twin = files / "csv-1_28GHz.json"
    assert json.loads(twin.read_text()) == m._CaliTable
    # An existing twin is replaced.
    CaliCsv(sn="csv-1", ver="3.2.0").write(files)
    m.parse(28, exportToJson=True)
    assert json.loads(twin.read_text())["VER"] == "3.2.0"


# __updateDict


@pytest.mark.parametrize(
    "stored, value, after",
    [
        ({}, "v", {"k": "v"}),
        ({"k": None}, [1.0], {"k": [1.0]}),
        ({"k": {"a": 1}}, {}, {"k": {"a": 1}}),
        ({"k": "v"}, {"b": 2}, {"k": "v", "b": 2}),  # a mapping merges into the level itself
        ({"k": "v"}, "", {"k": "v"}),
        ({"k": [1.0]}, [], {"k": [1.0]}),
    ],
)
def test_update_dict_stores(stored, value, after):
    m = manager(fetchCsvFromFile=False)
    m._CalibrationTableManager__updateDict(stored, "k", value)
    assert stored == after


@pytest.mark.parametrize("value", ["w", "ab", ["ab", "cd"], [1.0], 5, 0, 2.5])
def test_update_dict_refuses_a_repeated_leaf(caplog, value):
    m = manager(fetchCsvFromFile=False)
    stored = {"k": "v"}
    with pytest.raises(Exception) as caught:
        m._CalibrationTableManager__updateDict(stored, "k", value)
    assert type(caught.value) is Exception and str(caught.value) == "__updateDict exception"
    assert caught.value.__context__ is not None
    assert stored == {"k": "v"}
    assert_logged_exception(caplog, "CaliTbl", f"__updateDict exception with key:k, value:{value!r}")


def test_an_override_that_shrinks_the_row_being_read_fails_the_parse(caplog, monkeypatch):
    rows = []

    def keeping_reader(lines):
        for row in csv_module.reader(lines):
            rows.append(row)
            yield row

    class Shrinking(T.CalibrationTableManager):
        def _CalibrationTableManager__updateDict(self, srcDict, key, value):
            if rows[-1][0] == "OFFSET_TX":
                rows[-1].clear()  # the row being read loses its cells between two reads
            return super()._CalibrationTableManager__updateDict(srcDict, key, value)

    monkeypatch.setattr(T, "csv", types.SimpleNamespace(reader=keeping_reader))
    m = Shrinking(SN, 28.0, lambda: (2, 1, 4), fetchCsvFromFile=False)
    assert code_msg(m.parse(28.0, io.StringIO(CaliCsv().text()))) == (RetCode.ERROR_BF_CALI_PARSE, "parse exception")
