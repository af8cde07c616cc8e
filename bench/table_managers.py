"""Beam pattern and kit table operations, ours against the same behaviour in plain Python
(bench/reference/tabulor.py).

Run after `pip install .`:  python bench/table_managers.py
Before timing, each operation is run once on both at DEBUG to check that they return the same and
log the same records. Loggers at WARNING, as in use. Prints µs per call and ours / Python.
"""
import copy
import logging
import os
import sys
import tempfile
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from quorvex.BrenkPublic import BeamType  # noqa: E402
from quorvex.brenkdev import Tabulor  # noqa: E402

from bench.reference import tabulor as reference  # noqa: E402
from bench.support import Records, print_header, print_row  # noqa: E402
from tests.support.beam import DEVTYPE, FREQ, SN, accept_beam, beam_record, gain_ranges  # noqa: E402
from tests.support.kit_files import write_kit  # noqa: E402

LAYOUT = (4, 1, 4)
KIT = [[0.5, 0.5], [-45.0, 45.0], [-30.0, 30.0], [0, 1, 2, 3], [3, 2, 1, 0]]
BEAM = {"db": -5, "theta": 10, "phi": 20}
CHANNELS = {f"board_{b}": {"common_db": -2} for b in range(1, LAYOUT[0] + 1)}

BEAM_OPS = {
    "getBeamPattern": "m.getBeamPattern(0, 3)",
    "getBeamPattern default": "m.getBeamPattern(1, 40)",
    "setBeamPattern": "m.setBeamPattern(0, 3, BeamType.BEAM, config=BEAM, save=False)",
    "setBeamPattern refused": "m.setBeamPattern(0, 99, BeamType.BEAM, config=BEAM, save=False)",
    "_getBatchBeamPattern": "m._getBatchBeamPattern()",
    "getBeamIdStorage": "m.getBeamIdStorage()",
}
KIT_OPS = {
    "getOmniraList": "m.getOmniraList()",
    "getOmniraInfo": "m.getOmniraInfo('KIT1')",
    "computeOmniraFullName": "m.computeOmniraFullName('KIT1')",
    "setOmniraInfo": "m.setOmniraInfo('KIT1', *KIT)",
    "saveOmniraFile": "m.saveOmniraFile('KIT1')",
    "deleteOmniraInfo missing": "m.deleteOmniraInfo('NONE')",
}


def beam_manager(cls):
    m = cls(SN, DEVTYPE, 64, LAYOUT, (accept_beam, lambda *args: None))
    m._updateFreq(FREQ, *gain_ranges(LAYOUT))
    beams = {str(n): beam_record(-5, n, 2 * n, f"beam {n}") for n in range(1, 33)}
    m._BeamTable = {"VERSION": "v2.0.0", "SN": SN, "DEV_TYPE": DEVTYPE, "FREQ": FREQ, "OMNIRA_NAME": "",
                    "TX": beams, "RX": copy.deepcopy(beams)}
    return m


def kit_manager(cls, directory):
    files = Path(directory) / cls.__module__
    files.mkdir()
    os.environ["QUORVEX_FILES_DIR"] = str(files)
    for n in range(1, 9):
        write_kit(files, f"KIT{n}")
    m = cls(7, 4, support_dev=[7, 9])
    assert m.parse().RetCode.name == "OK"
    return m, str(files)


def compare_and_time(label, ops, ours, python, names, number, places=("", "")):
    """Each op once at DEBUG on both: same result, same log records (each manager's own files
    directory, `places`, read as one) and same files written; then the timings."""
    logger = logging.getLogger(label)
    records = Records()
    logger.addHandler(records)
    for op, stmt in ops.items():
        logger.setLevel(logging.DEBUG)
        seen = []
        for m, place in zip((ours, python), places):
            records.seen.clear()
            result = repr(eval(stmt, {**names, "m": m}))
            files = {f.name: f.read_bytes() for f in Path(place).glob("*")} if place else {}
            seen.append([text.replace(place, "<files>") if place else text
                         for text in (result, repr(records.seen))] + [files])
        assert seen[0] == seen[1], (label, op, seen)
        logger.setLevel(logging.WARNING)
        timings = [min(timeit.repeat(stmt, globals={**names, "m": m}, number=number, repeat=5)) / number * 1e6
                   for m in (ours, python)]
        name = f"{label}.{op}"
        print_row(name, *timings)
    logger.removeHandler(records)


def main():
    names = {"BeamType": BeamType, "BEAM": BEAM, "CHANNELS": CHANNELS, "KIT": KIT}
    print_header()
    with tempfile.TemporaryDirectory() as directory:
        os.environ["QUORVEX_FILES_DIR"] = directory
        compare_and_time("BeamTbl", BEAM_OPS, beam_manager(Tabulor.BeamPatternTableManager),
                         beam_manager(reference.BeamPatternTableManager), names, 5_000)
        (ours, ours_files), (python, python_files) = (kit_manager(Tabulor.OmniraTableManager, directory),
                                                      kit_manager(reference.OmniraTableManager, directory))
        compare_and_time("OmniraTbl", KIT_OPS, ours, python, names, 500, (ours_files, python_files))


if __name__ == "__main__":
    main()
