"""Calibration CSV files built from a board layout, with every kind of row."""

import csv
import io

SN = "K58Q2-28"


class CaliCsv:
    """The rows of a calibration CSV file for a board layout, in file order.

    Every row is a list of cell texts, cell 1 (the key) first. A test breaks the file by changing
    the rows before writing it: `row(key)` gives a row to edit in place, `cut` shortens one,
    `drop` removes rows and `insert` adds one.
    """

    def __init__(self, sn=SN, fcenter="28", ver="3.0.0", boards=2, ics=1, channels=4):
        self.sn, self.fcenter = sn, fcenter
        values = boards * ics * channels
        self.rows = [
            ["VER", ver],
            ["REALVER", ver + "-r1"],
            ["SN", sn],
            ["FCENTER", fcenter],
            ["DR", "-5", "10", "-9.5", "5"],
            ["OFFSET_TX", *(str(n) for n in range(1, values + 1))],
            ["OFFSET_RX", *(str(-n) for n in range(1, values + 1))],
        ]
        for entry in range(1, boards * ics + 1):
            board = str(entry)
            self.rows += [
                ["COMDR", "TX", "BOARD", board, "DR", "-9.5", "-2.0"],
                ["COMDR", "RX", "BOARD", board, "DR", "-5", "2.5"],
                ["ELEDR", "TX", "BOARD", board, "DR", "7"],
                ["ELEDR", "RX", "BOARD", board, "DR", "4.5"],
                ["TEMPADC", "BOARD", board, "ADC", "37"],
                ["TC", "BOARD", board, "TC", "8", "3", "2", "11"],
                ["COMSTEPDR", "TX", "BOARD", board, "STEP", "", "1", "RANGE", "-9.5", "~", "-4"],
                ["DATA", "TX", "BOARD", board, "CHIP", "1", "CH", "1", "GAIN", "", "-2.5", "PHASE", "090",
                 "COM", "1", "", "11", "12", "", "0.5", "-0.25"],
            ]
        self.rows.append(["END"])

    def _index(self, key, nth=0):
        return [i for i, row in enumerate(self.rows) if row and row[0] == key][nth]

    def row(self, key, nth=0):
        """The nth row with this key, to change in place."""
        return self.rows[self._index(key, nth)]

    def cut(self, key, cells, nth=0):
        """Shortens the nth row with this key to its first `cells` cells."""
        del self.row(key, nth)[cells:]
        return self

    def drop(self, key):
        """Removes every row with this key."""
        self.rows = [row for row in self.rows if not row or row[0] != key]
        return self

    def insert(self, row, before="END"):
        """Adds a row before the first row with the key `before`."""
        self.rows.insert(self._index(before), row)
        return self

    def text(self):
        out = io.StringIO()
        csv.writer(out, lineterminator="\n").writerows(self.rows)
        return out.getvalue()

    def write(self, directory, name=None):
        """Writes the file, by default as "<sn>_<fcenter>GHz.csv"; returns its path."""
        path = directory / (name or f"{self.sn}_{self.fcenter}GHz.csv")
        path.write_text(self.text())
        return path
