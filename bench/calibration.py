"""Calibration queries of file mode, ours against the same queries in plain Python
(bench/reference/calibration.py), first (caches dropped) and cached, on a small (4, 4, 4) and a
large (16, 4, 8) table.

Run after `pip install .`:  python bench/calibration.py
Loggers at WARNING, as in use. Prints µs per call and ours / Python.
"""
import logging
import os
import sys
import tempfile
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from bench.reference.calibration import PyCalibration  # noqa: E402
from tests.support.cali_csv import SN, CaliCsv  # noqa: E402

LAYOUTS = ((4, 4, 4), (16, 4, 8))
# COM steps per IC and mode: the large table's "All DR" record holds over 4096 values.
STEPS = range(1, 9)


def table_file(directory, layout):
    csv = CaliCsv(boards=layout[0], ics=layout[1], channels=layout[2])
    for entry in range(1, layout[0] * layout[1] + 1):
        for mode in ("TX", "RX"):
            for step in STEPS:
                if step > 1 or mode == "RX":  # the file has the first TX step already
                    csv.insert(["COMSTEPDR", mode, "BOARD", str(entry), "STEP", "", str(step), "RANGE", "-9.5", "~",
                                "-4"])
                for channel in range(1, layout[2] + 1):
                    csv.insert(["DATA", mode, "BOARD", str(entry), "CHIP", "1", "CH", str(channel), "GAIN", "", "-2.5",
                                "PHASE", "090", "COM", str(step), "", "11", "12", "", "0.5", "-0.25"])
    return csv.write(directory)


def per_call_us(stmt, setup, names, number):
    return min(timeit.repeat(stmt, setup, globals=names, number=number, repeat=5)) / number * 1e6


def bench_layout(layout):
    with tempfile.TemporaryDirectory() as directory:
        os.environ["QUORVEX_FILES_DIR"] = directory
        table_file(Path(directory), layout)
        from quorvex.brenkdev.Tabulor import CalibrationTableManager

        ours = CalibrationTableManager(SN, 28.0, lambda: layout)
        assert ours.parse(28.0).RetCode.name == "OK"
    python = PyCalibration(ours._CaliTable, layout)
    boards = list(range(1, layout[0] + 1))
    gains = [[-2.5] * layout[2] for _ in boards]
    phases = [["90"] * layout[2] for _ in boards]
    coms = [["COM_1", "COM_2"] for _ in boards]
    channels = list(range(1, layout[2] + 1))
    cases = {
        "getDR": ("m.getDR(0)", 200_000),
        "getCOMDR": ("m.getCOMDR()", 200_000),
        "getELEDR": ("m.getELEDR()", 200_000),
        "_getBoardCOMDR": ("m._getBoardCOMDR(1, 3)", 200_000),
        "_getBoardsOffset": ("m._getBoardsOffset(boards, 'RX', 1)", 200_000),
        "_getTC": ("m._getTC()", 5_000),
        "_searchComStepDR": ("m._searchComStepDR(2, 'TX', -5.0, -6.0)", 100_000),
        "_getComData": ("m._getComData('TX', 4, 1, channels, gains, phases, coms)", 5_000),
    }
    first = {"getCOMDR", "getELEDR", "_getBoardCOMDR", "_getBoardsOffset"}

    def drop(m):
        if m is python:
            m.drop_caches()
        else:
            m._CalibrationTableManager__allXXXDR = None
            m._CalibrationTableManager__allOffset = None

    print(f"\n{layout} table\n{'query':28} {'ours µs':>9} {'python µs':>10} {'ratio':>6}")
    for label, (stmt, number) in cases.items():
        runs = [("cached" if label in first else "", "", number)]
        if label in first:
            runs.append(("first", "drop(m)", number // 100))
        for kind, extra, count in runs:
            timings = []
            for m in (ours, python):
                names = {"m": m, "boards": boards, "gains": gains, "phases": phases, "coms": coms,
                         "channels": channels, "drop": drop}
                drop(m)
                eval(compile(stmt, "<first>", "eval"), names)  # fill the caches for the cached runs
                timings.append(per_call_us(f"{extra}; {stmt}" if extra else stmt, "pass", names, count))
            name = f"{label} {kind}".strip()
            print(f"{name:28} {timings[0]:9.2f} {timings[1]:10.2f} {timings[0] / timings[1]:6.2f}")


def main():
    logging.getLogger("CaliTbl").setLevel(logging.WARNING)
    for layout in LAYOUTS:
        bench_layout(layout)


if __name__ == "__main__":
    main()
