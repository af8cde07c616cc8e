"""One calibration table served three ways: parsed from its CSV file, from the table database
(the SQLite stand-in loaded with the parsed table) and, for the polarization series, the
built-in table. The values of the table tell their place: entry n along the chain, board b,
chip c, channel k, COM step s.

Import the `cali` fixture into a test module to use it.
"""

import copy

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from quorvex.db.BrenkDBQueryer import DBQueryer
from tests.support.cali_csv import SN, CaliCsv

MODES = ("TX", "RX")
# (gain, phase) of the two settings stored per channel, and the key part each gives.
SETTINGS = [("-2.5", "090", "-25_90"), ("0.5", "0", "5_0")]
STEPS = (1, 2)


def entries(layout):
    boards, ics, _ = layout
    return range(1, boards * ics + 1)


def comdr(mode, n):
    return [-10.0 - n, -float(n)] if mode == "TX" else [-20.0 - n, float(n)]


def eledr(mode, n):
    # One value comes back bare, two stay a list.
    return n + 0.5 if mode == "TX" else [float(n), n + 0.25]


def comstepdr(mode, n):
    if mode == "RX":
        return {"COM_1": ["10", "0"]}
    return {"COM_1": ["5", "-3"], "COM_2": [" 0 ", "-10"], "COM_3": [str(n), str(-n)]}


def tc(n):
    return [n, 2 * n, 3 * n, 4 * n]


def offsets(layout, mode, board, chip):
    _, ics, channels = layout
    first = ((board - 1) * ics + chip - 1) * channels
    sign = 1 if mode == "TX" else -1
    return [sign * (first + k) for k in range(1, channels + 1)]


def data(mode, board, chip, step, channel, setting):
    """The DATA entry of a channel setting ("-25_90" or "5_0")."""
    base = 1000 * board + 100 * chip + 10 * step + channel
    return [base if mode == "TX" else -base, int(setting.split("_")[0]), 0.5 * step, float(setting.split("_")[1])]


def query_csv(layout, fcenter="28"):
    """The calibration file of the table, for a board layout."""
    boards, ics, channels = layout
    csv = CaliCsv(fcenter=fcenter, boards=boards, ics=ics, channels=channels)
    for key in ("COMDR", "ELEDR", "TEMPADC", "TC", "COMSTEPDR", "DATA"):
        csv.drop(key)
    for n in entries(layout):
        entry = str(n)
        for mode in MODES:
            low, high = comdr(mode, n)
            limit = eledr(mode, n)
            csv.insert(["COMDR", mode, "BOARD", entry, "DR", str(low), str(high)])
            csv.insert(["ELEDR", mode, "BOARD", entry, "DR", *map(str, limit if mode == "RX" else [limit])])
        csv.insert(["TEMPADC", "BOARD", entry, "ADC", "37"])
        csv.insert(["TC", "BOARD", entry, "TC", *map(str, tc(n))])
        for mode in MODES:
            for name, (first, second) in comstepdr(mode, n).items():
                step = name.removeprefix("COM_")
                csv.insert(["COMSTEPDR", mode, "BOARD", entry, "STEP", "", step, "RANGE", first, "~", second])
    for mode in MODES:
        for board in range(1, boards + 1):
            for chip in range(1, ics + 1):
                for step in STEPS:
                    for channel in range(1, channels + 1):
                        for gain, phase, setting in SETTINGS:
                            a, b, c, d = data(mode, board, chip, step, channel, setting)
                            csv.insert(["DATA", mode, "BOARD", str(board), "CHIP", str(chip), "CH", str(channel),
                                        "GAIN", "", gain, "PHASE", phase, "COM", str(step), "", str(a), str(b), "",
                                        str(c), str(d)])
    return csv


class Sources:
    """Managers of the query table, and the requests that reach the table database.

    `requests` holds (category, keys) of every request record sent, in order, and `sends` one
    entry per queryDB call: the command and the number of records it carried.
    """

    def __init__(self, files_dir, monkeypatch):
        self.files_dir = files_dir
        self.requests = []
        self.sends = []
        monkeypatch.delenv("QUORVEX_TABLE_DB", raising=False)
        answer = DBQueryer.queryDB

        def counting(queryer, payload, queryCmd="getData"):
            records = list(payload.values()) if queryCmd == "getMultiData" else [payload]
            self.sends.append((queryCmd, len(records)))
            self.requests += [(record.get("category"), copy.deepcopy(record.get("query"))) for record in records]
            return answer(queryer, payload, queryCmd)

        monkeypatch.setattr(DBQueryer, "queryDB", counting)

    def manager(self, source, layout=(2, 1, 4), freq=28):
        """A manager of the table at `freq` GHz: source "file", "web" or "polar"."""
        if source == "polar":
            return T.CalibrationTableManager(SN, freq, lambda: layout, support_polar=True)
        query_csv(layout, str(freq)).write(self.files_dir)
        parsed = T.CalibrationTableManager(SN, freq, lambda: layout)
        assert parsed.parse(freq).RetCode is RetCode.OK
        if source == "file":
            return parsed
        DBQueryer("calibration").storeTable(SN, freq, parsed._CaliTable)
        return T.CalibrationTableManager(SN, freq, lambda: layout, is_web_mode=True)

    def clear(self):
        self.requests.clear()
        self.sends.clear()


@pytest.fixture
def cali(files_dir, monkeypatch):
    return Sources(files_dir, monkeypatch)
