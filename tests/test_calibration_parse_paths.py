"""parse of a file it finds itself reads it the same way whatever the file holds and whatever a
caller replaced: the table, the result, the log records and the JSON twin are those of the
reading through the module's csv reader, row by row, and of the writing through its json."""

import csv
import io
import json
import random
import types

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from tests.support.cali_csv import SN, CaliCsv
from tests.support.cali_random import random_file


def outcome(files_dir, caplog, layout, sn, freq):
    """Everything a caller can see of one parse of the file of `sn` at `freq` GHz."""
    m = T.CalibrationTableManager(sn, freq, lambda: layout)
    caplog.clear()
    ret = m.parse(freq, exportToJson=True)
    logs = [(r.name, r.levelname, r.getMessage(), r.exc_info and (type(r.exc_info[1]), str(r.exc_info[1])))
            for r in caplog.records]
    twins = {p.name: p.read_bytes() for p in files_dir.glob("*.json")}
    for twin in files_dir.glob("*.json"):
        twin.unlink()
    return ret.RetCode, ret.RetMsg, repr(m._CaliTable), logs, twins


def csv_through(reader):
    """A stand-in for the module's csv: the module with another reader."""
    return types.SimpleNamespace(**{**vars(csv), "reader": reader})


@pytest.mark.parametrize("seed", range(300))
def test_every_file_reads_as_through_the_csv_reader(files_dir, caplog, monkeypatch, seed):
    layout, freq, data = random_file(random.Random(seed))
    (files_dir / f"{SN}_{freq:g}GHz.csv").write_bytes(data)
    seen, expected = through_the_reader(files_dir, caplog, monkeypatch, layout, freq)
    assert seen == expected


def through_the_reader(files_dir, caplog, monkeypatch, layout, freq):
    """The outcome of parse as it is, and as it is through the csv reader and json."""
    seen = outcome(files_dir, caplog, layout, SN, freq)
    with monkeypatch.context() as patch:
        patch.setattr(T, "csv", csv_through(csv.reader))
        patch.setattr(T, "json", types.SimpleNamespace(**vars(json)))
        return seen, outcome(files_dir, caplog, layout, SN, freq)


NUMBER_TEXTS = ["0", "-0", "+7", "007", "123456789012345678", "1234567890123456789", "-123456789012345678", "1_0",
                " 5", "5 ", "\u0663", "1.5", ".5", "5.", "-.5", "+.5e1", "1e3", "1E-3", "1e", "1e+", "e5", ".", "-", "+",
                "", "1e400", "-1e400", "1e-400", "5e-324", "2.2250738585072011e-308", "0.1000000000000000055511151231257827",
                "9007199254740993", "922337203685477580.7", "inf", "nan", "1.5.2", "--1", "+-1", "0x10",
                "-iNfInItY", "+nan", "1e99999999999999999999", "1e-99999999999999999999", "0." + "1" * 70,
                "1" + "0" * 70, "1_0.5", "\u0663.5", "\u20031", "\t1"]


@pytest.mark.parametrize("text", NUMBER_TEXTS)
@pytest.mark.parametrize("cell", [10, 12, 16, 17, 19, 20], ids=lambda cell: f"cell {cell + 1}")
def test_number_cells_read_as_the_interpreter_reads_them(files_dir, caplog, monkeypatch, cell, text):
    rows = CaliCsv()
    rows.row("DATA", 1)[cell] = text
    rows.write(files_dir)
    seen, expected = through_the_reader(files_dir, caplog, monkeypatch, (2, 1, 4), 28)
    assert seen == expected


# The longest cell of the file ("OFFSET_TX") has 9 characters, its longest line more.
@pytest.mark.parametrize("limit, fails", [(0, True), (8, True), (9, False), (40, False), (131072, False)])
def test_the_field_limit_of_the_csv_reader_holds(files_dir, caplog, monkeypatch, limit, fails):
    CaliCsv().write(files_dir)
    previous = csv.field_size_limit(limit)
    try:
        seen, expected = through_the_reader(files_dir, caplog, monkeypatch, (2, 1, 4), 28)
    finally:
        csv.field_size_limit(previous)
    assert seen == expected and (seen[1] == "parse exception") == fails


def test_a_table_of_every_row_kind_reads_whole(files_dir, caplog):
    path = CaliCsv(boards=2, ics=2, channels=2).write(files_dir)
    m = T.CalibrationTableManager(SN, 28, lambda: (2, 2, 2))
    assert m.parse(28, exportToJson=True).RetCode is RetCode.OK
    assert json.loads(path.with_suffix(".json").read_text(encoding="utf-8")) == m._CaliTable
    assert m._CaliTable["BOARD_2"]["RX"] == {"OFFSET_CHIP_1": {"CHANNEL_1": -5, "CHANNEL_2": -6},
                                            "OFFSET_CHIP_2": {"CHANNEL_1": -7, "CHANNEL_2": -8},
                                            "COMDR": [-5.0, 2.5], "ELEDR": [4.5], "TEMPADC": "37", "TC": ["2", "11"]}
    assert m._CaliTable["BOARD_2"]["TX"]["DATA_CHIP_1"] == {"COM_1": {"1_-25_90": [11, 12, 0.5, -0.25]}}


# What a caller replaces is used as a Python method body would use it.

def upper_rows(rows, reader=csv.reader):
    return ([cell.upper() for cell in row] for row in reader(rows))


def replace_csv(monkeypatch, calls):
    monkeypatch.setattr(T, "csv", csv_through(lambda rows: calls.append("reader") or upper_rows(rows)))


def patch_reader(monkeypatch, calls):
    monkeypatch.setattr(csv, "reader", lambda rows: calls.append("reader") or upper_rows(rows))


def replace_open(monkeypatch, calls):
    def opener(path):
        calls.append("open")
        with open(path) as f:
            return io.StringIO(f.read().upper())
    monkeypatch.setattr(T, "open", opener, raising=False)


@pytest.mark.parametrize("replace", [replace_csv, patch_reader, replace_open])
def test_a_replaced_reader_or_opener_is_used(files_dir, monkeypatch, replace):
    CaliCsv(sn="k58").write(files_dir, "K58_28GHz.csv")
    calls = []
    replace(monkeypatch, calls)
    m = T.CalibrationTableManager("K58", 28, lambda: (2, 1, 4))
    assert m.parse(28).RetCode is RetCode.OK and calls
    assert m._CaliTable["SN"] == "K58"
    assert m._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"] == {"COM_1": {"1_-25_90": [11, 12, 0.5, -0.25]}}


def update_recording(calls):
    update = T.CalibrationTableManager._CalibrationTableManager__updateDict

    def recording(self, srcDict, key, value):
        calls.append(key)
        return update(self, srcDict, key, value)
    return recording


def override_on_the_class(monkeypatch, calls):
    monkeypatch.setattr(T.CalibrationTableManager, "_CalibrationTableManager__updateDict", update_recording(calls))
    return T.CalibrationTableManager


def override_in_a_subclass(monkeypatch, calls):
    return type("Sub", (T.CalibrationTableManager,), {"_CalibrationTableManager__updateDict": update_recording(calls)})


def override_on_the_object(monkeypatch, calls):
    recording = update_recording(calls)

    class Sub(T.CalibrationTableManager):
        def __init__(self, *args):
            super().__init__(*args)
            self._CalibrationTableManager__updateDict = lambda *args: recording(self, *args)
    return Sub


def override_by_the_header_check(monkeypatch, calls):
    recording = update_recording(calls)

    class Sub(T.CalibrationTableManager):
        def _CalibrationTableManager__basicCheck(self, table):
            self._CalibrationTableManager__updateDict = lambda *args: recording(self, *args)
            return super()._CalibrationTableManager__basicCheck(table)
    return Sub


@pytest.mark.parametrize("override", [override_on_the_class, override_in_a_subclass, override_on_the_object,
                                      override_by_the_header_check])
def test_an_overridden_update_stores_every_row(files_dir, monkeypatch, override):
    CaliCsv().write(files_dir)
    calls = []
    m = override(monkeypatch, calls)(SN, 28, lambda: (2, 1, 4))
    assert m.parse(28).RetCode is RetCode.OK
    assert calls.count("DATA_CHIP_1") == 2 and calls.count("COM_1") == 4
