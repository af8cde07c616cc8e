"""Saving and loading the beam table file of a large device against the interpreter's JSON codec.

Run after `pip install .`:  python bench/beam_table.py
Layout (16, 4, 8), 64 CHANNEL beams per mode. Saving is set against json.dumps of the same table
without indent (the interpreter's C encoder), loading (which writes the file back) against
json.load of the file. Prints the best time of each and the ratio ours / interpreter.
"""
import json
import os
import tempfile
import timeit

from quorvex.brenkdev.Tabulor import BeamPatternTableManager

LAYOUT = (16, 4, 8)
BEAMS = 64
FREQ = 28.0


def manager():
    boards = LAYOUT[0] * LAYOUT[1]
    comdr = [[[-10.0 - b, 10.0 + b] for b in range(boards)] for _ in range(2)]
    eledr = [[b + 0.5 for b in range(boards)] for _ in range(2)]
    m = BeamPatternTableManager("BENCH-1", "DEV_BF_DUAL", BEAMS, LAYOUT, None)
    m._updateFreq(FREQ, {"TX": [-9, -4], "RX": [-11, -3]}, comdr, eledr)
    m._load(FREQ)
    for mode in range(2):
        beams = m._BeamTable[("TX", "RX")[mode]]
        for beam_id in range(1, BEAMS + 1):
            record = m.getBeamPattern(mode, beam_id).RetData
            record["beam_description"] = f"beam {beam_id}"
            for board in record["channel_config"].values():
                for key, channel in board.items():
                    if key != "common_db":
                        channel["deg"] = (beam_id * 7) % 360
            beams[str(beam_id)] = record
    return m


def best(stmt, number=5, **names):
    return min(timeit.repeat(stmt, globals=names, number=number, repeat=5)) / number


def main():
    with tempfile.TemporaryDirectory() as files:
        os.environ["QUORVEX_FILES_DIR"] = files
        m = manager()
        m._saveToBeamTableFile()
        path = m._BeamPatternTableManager__path
        table = m._BeamTable
        rows = [
            ("save", best("m._saveToBeamTableFile()", m=m), best("json.dumps(table)", json=json, table=table)),
            ("load", best("m._load(28.0)", m=m), best("load(path)", path=path, load=lambda p: json.load(open(p)))),
        ]
        print(f"file: {os.path.getsize(path) / 1e6:.1f} MB")
        print(f"{'':6} {'ours ms':>9} {'json ms':>9} {'ratio':>6}")
        for label, ours, reference in rows:
            print(f"{label:6} {ours * 1e3:9.1f} {reference * 1e3:9.1f} {ours / reference:6.2f}")


if __name__ == "__main__":
    main()
