"""Calibration tables: parse, JSON twin and queries, with the ratios that tell whether they are fast.

Run after `pip install .`:  python bench/tables.py
Everything lies in a temporary directory. For a small (4, 4, 4) and a large (16, 4, 8) table
it prints the best time of:
- parse without and with the JSON twin, against `json.load` of the twin and against a minimal
  pass of `csv.reader` that builds the same dictionaries; the twin export alone against
  `json.dumps` of the table without indent;
- each calibration query, first (caches dropped, as after parse) and cached, in file mode and
  in web mode over the SQLite table database and over a queryer that holds the table in memory;
  the ratio is SQLite / memory.
"""

import csv
import importlib
import json
import logging
import os
import tempfile
import time
from pathlib import Path

SN = "BENCH-1"
FREQ = 28.0
# (layout, gains, phases): DATA rows = 2 modes x boards x ICs x channels x 2 steps x gains x phases.
TABLES = {"small": ((4, 4, 4), 4, 2), "large": ((16, 4, 8), 13, 5)}
STEPS = (1, 2)


def write_csv(path, layout, gains, phases):
    boards, ics, channels = layout
    values = boards * ics * channels
    rows = [["VER", "3.0.0"], ["REALVER", "3.0.0-r1"], ["SN", SN], ["FCENTER", "28"], ["DR", "-5", "10", "-9.5", "5"],
            ["OFFSET_TX", *map(str, range(values))], ["OFFSET_RX", *(str(-n) for n in range(values))]]
    for entry in map(str, range(1, boards * ics + 1)):
        for mode in ("TX", "RX"):
            rows += [["COMDR", mode, "BOARD", entry, "DR", "-9.5", "-2.0"], ["ELEDR", mode, "BOARD", entry, "DR", "7"]]
        rows += [["TEMPADC", "BOARD", entry, "ADC", "37"], ["TC", "BOARD", entry, "TC", "8", "3", "2", "11"]]
        for mode in ("TX", "RX"):
            for step in STEPS:
                rows.append(["COMSTEPDR", mode, "BOARD", entry, "STEP", "", str(step), "RANGE", str(-5 * step), "~",
                             str(5 - 5 * step)])
    for mode in ("TX", "RX"):
        for board in map(str, range(1, boards + 1)):
            for chip in map(str, range(1, ics + 1)):
                for step in map(str, STEPS):
                    for channel in map(str, range(1, channels + 1)):
                        for g in range(gains):
                            for p in range(phases):
                                rows.append(["DATA", mode, "BOARD", board, "CHIP", chip, "CH", channel, "GAIN", "",
                                             f"{g * 0.5 - 2:.1f}", "PHASE", f"{p * 45:03d}", "COM", step, "",
                                             str(g + p), str(g - p), "", f"{g * 0.37:.2f}", f"{-p * 1.13:.2f}"])
    rows.append(["END"])
    with open(path, "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows(rows)
    return len(rows)


def minimal_pass(path, layout):
    """The table that parse builds, by the shortest Python that builds it from a sound file."""
    boards, ics, channels = layout
    table = {}
    with open(path) as f:
        for row in csv.reader(line.replace("\0", "") for line in f):
            if not row:
                continue
            key = row[0]
            if key in ("VER", "REALVER", "SN", "FCENTER"):
                table.setdefault(key, row[1])
            elif key == "DR":
                table["DR"] = {"RX": [float(row[1]), float(row[2])], "TX": [float(row[3]), float(row[4])]}
            elif key in ("OFFSET_TX", "OFFSET_RX"):
                cells = iter(row[1:])
                for b in range(1, boards + 1):
                    per_mode = table.setdefault(f"BOARD_{b}", {}).setdefault(key[7:], {})
                    for i in range(1, ics + 1):
                        per_mode[f"OFFSET_CHIP_{i}"] = {f"CHANNEL_{k}": int(next(cells)) for k in range(1, channels + 1)}
            elif key in ("COMDR", "ELEDR"):
                table.setdefault("BOARD_" + row[3], {}).setdefault(row[1], {})[key] = [float(c) for c in row[5:] if c]
            elif key == "TEMPADC":
                for mode in ("TX", "RX"):
                    table["BOARD_" + row[2]][mode][key] = row[4]
            elif key == "TC":
                board = table["BOARD_" + row[2]]
                board["TX"][key], board["RX"][key] = row[4:6], row[6:8]
            elif key == "COMSTEPDR":
                table["BOARD_" + row[3]][row[1]].setdefault(key, {})["COM_" + row[6]] = [row[8], row[10]]
            elif key == "DATA":
                chip = table["BOARD_" + row[3]][row[1]].setdefault("DATA_CHIP_" + row[5], {})
                chip.setdefault("COM_" + row[14], {})["%s_%d_%d" % (row[7], int(float(row[10]) * 10.0), int(row[12]))] = [
                    int(row[16]), int(row[17]), float(row[19]), float(row[20])]
    return table


class MemoryQueryer:
    """A queryer that holds its tables in memory and answers as the SQLite stand-in does."""

    tables = {}

    def __init__(self, table_name):
        self.table_name = table_name

    def queryDB(self, payload, queryCmd="getData"):
        if queryCmd == "getMultiData":
            return {"code": 0, "data": {name: self._answer(record) for name, record in payload.items()}}
        return {"code": 0, "data": self._answer(payload)}

    def _answer(self, record):
        table = self.tables[record["sn"], record["frequency"]]
        scope = table if record["category"] == "GENERAL" else table[record["category"]]
        answer = {}
        for key in record["query"]:
            value = scope
            for name in key.split("."):
                value = value[name]
            answer[key] = value
        return answer


def best(call, reset=None, repeat=7, number=1):
    """Best time of `number` calls, in seconds per call; `reset` runs before each call, untimed."""
    times = []
    for _ in range(repeat):
        total = 0.0
        for _ in range(number):
            if reset:
                reset()
            start = time.perf_counter()
            call()
            total += time.perf_counter() - start
        times.append(total / number)
    return min(times)


UNITS = ((1.0, "s"), (1e-3, "ms"), (1e-6, "µs"), (1e-9, "ns"))


def fmt(seconds):
    """The time in the largest unit it reaches one of, so that a sub-microsecond call shows too."""
    scale, unit = next(((scale, unit) for scale, unit in UNITS if abs(seconds) >= scale), UNITS[-1])
    return f"{seconds / scale:10.3f} {unit:2}"


def bench_parse(T, files, name, layout, gains, phases):
    path = files / f"{SN}_28GHz.csv"
    rows = write_csv(path, layout, gains, phases)
    twin = path.with_suffix(".json")
    m = T.CalibrationTableManager(SN, FREQ, lambda: layout)
    assert m.parse(FREQ, exportToJson=True).RetCode.name == "OK"
    assert minimal_pass(path, layout) == m._CaliTable and json.loads(twin.read_text()) == m._CaliTable
    number = 20 if name == "small" else 1

    def load():
        with open(twin, encoding="utf-8") as f:
            json.load(f)

    parse = best(lambda: m.parse(FREQ), number=number)
    with_twin = best(lambda: m.parse(FREQ, exportToJson=True), number=number)
    loaded = best(load, number=number)
    minimal = best(lambda: minimal_pass(path, layout), number=number)
    dumps = best(lambda: json.dumps(m._CaliTable), number=number)
    export = with_twin - parse
    print(f"\n{name} table {layout}: {rows} rows, twin {twin.stat().st_size / 1e6:.1f} MB")
    print(f"  parse                    {fmt(parse)}   {parse / loaded:5.2f}x json.load   "
          f"{parse / minimal:5.2f}x minimal csv pass")
    print(f"  parse and twin           {fmt(with_twin)}")
    print(f"  twin export              {fmt(export)}   {export / dumps:5.2f}x json.dumps")
    print(f"  json.load of the twin    {fmt(loaded)}")
    print(f"  minimal csv pass         {fmt(minimal)}")
    print(f"  json.dumps, no indent    {fmt(dumps)}")
    return m._CaliTable


def queries(T, layout, gains, phases):
    """(label, call, reset): reset drops the caches that parse drops, for the first call."""
    boards, ics, channels = layout
    entries = boards * ics
    chans = list(range(1, channels + 1))
    com_args = ("TX", boards, 1, chans, [[-2.0 + 0.5 * (ch % gains) for ch in chans]] * boards,
                [[45 * (ch % phases) for ch in chans]] * boards, [["COM_1", "COM_2"]] * boards)

    def drop(*names):
        def reset(m):
            for cache in names:
                setattr(m, "_CalibrationTableManager__" + cache, {} if cache == "allComDataMap" else None)
        return reset

    ranges, offsets, com = drop("allXXXDR"), drop("allOffset"), drop("allComDataMap")
    return [
        ("getDR()", lambda m: m.getDR(), None),
        ("getDR(TX)", lambda m: m.getDR(T.RFMode.TX), None),
        ("getCOMDR first", lambda m: m.getCOMDR(), ranges),
        ("getCOMDR cached", lambda m: m.getCOMDR(), None),
        ("_getBoardELEDR cached", lambda m: m._getBoardELEDR(1, entries - 1), None),
        ("_getBoardsOffset first", lambda m: m._getBoardsOffset(list(range(1, boards + 1))), offsets),
        ("_getBoardsOffset cached", lambda m: m._getBoardsOffset(list(range(1, boards + 1))), None),
        ("_getTC", lambda m: m._getTC(), None),
        ("_searchComStepDR first", lambda m: m._searchComStepDR(entries, "TX", -4, 0), ranges),
        ("_searchComStepDR cached", lambda m: m._searchComStepDR(entries, "TX", -4, 0), None),
        ("_getComData first", lambda m: m._getComData(*com_args), com),
        ("_getComData cached", lambda m: m._getComData(*com_args), None),
    ]


def bench_queries(T, files, name, layout, gains, phases, table):
    os.environ["QUORVEX_TABLE_DB"] = str(files / "tables.db")
    stand_in = importlib.import_module("quorvex.db.BrenkDBQueryer")
    stand_in.DBQueryer("calibration").storeTable(SN, FREQ, table)
    MemoryQueryer.tables[SN, FREQ] = table
    managers = {"file": T.CalibrationTableManager(SN, FREQ, lambda: layout)}
    managers["file"].parse(FREQ)
    managers["sqlite"] = T.CalibrationTableManager(SN, FREQ, lambda: layout, is_web_mode=True)
    sqlite_queryer, stand_in.DBQueryer = stand_in.DBQueryer, MemoryQueryer
    try:
        managers["memory"] = T.CalibrationTableManager(SN, FREQ, lambda: layout, is_web_mode=True)
    finally:
        stand_in.DBQueryer = sqlite_queryer
    print(f"\n{name} table {layout}: queries (best per call)")
    print(f"  {'query':26} {'file':>13} {'web, sqlite':>13} {'web, memory':>13}  sqlite/memory")
    for label, call, reset in queries(T, layout, gains, phases):
        times = {}
        for source, m in managers.items():
            call(m)
            times[source] = best(lambda: call(m), reset and (lambda: reset(m)), repeat=5, number=20)
        print(f"  {label:26} {fmt(times['file'])} {fmt(times['sqlite'])} {fmt(times['memory'])}"
              f"  {times['sqlite'] / times['memory']:6.2f}x")


def main():
    logging.disable(logging.CRITICAL)
    with tempfile.TemporaryDirectory() as directory:
        files = Path(directory)
        os.environ["QUORVEX_FILES_DIR"] = directory
        from quorvex.brenkdev import Tabulor as T
        for name, (layout, gains, phases) in TABLES.items():
            table = bench_parse(T, files, name, layout, gains, phases)
            bench_queries(T, files, name, layout, gains, phases, table)


if __name__ == "__main__":
    main()
