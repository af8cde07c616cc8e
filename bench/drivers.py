"""Driver operations, ours against the same behaviour in plain Python (bench/reference/), over a
minimal scripted link.

Run after `pip install .`:  python bench/drivers.py
Before timing, each operation is run once on both at DEBUG to check that they return the same,
send the same commands and log the same records. Loggers at WARNING, as in use.
Prints µs per call and ours / Python.
"""
import logging
import sys
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from quorvex.BrenkPublic import DevInterface, UDState, UD_SN_TYPE, VeltState  # noqa: E402
from quorvex.brenkdev.Convix import UDConverter  # noqa: E402
from quorvex.brenkdev.Korrix import Korrin  # noqa: E402
from quorvex.brenkdev.Tarvix import Tarvel  # noqa: E402
from quorvex.brenkdev.Twinra import Zendrel  # noqa: E402
from quorvex.brenkdev.device import BrenkDevType  # noqa: E402

from bench.reference.convix import PyUDConverter  # noqa: E402
from bench.reference.korrix import PyKorrin  # noqa: E402
from bench.reference.tarvix import PyTarvel  # noqa: E402
from bench.reference.twinra import PyZendrel  # noqa: E402
from bench.support import Records, print_header, print_row  # noqa: E402


class Link:
    """Answers a command by its first word; remembers what was sent."""

    def __init__(self, replies):
        self.replies = replies
        self.sent = []

    def sendCmd(self, text):
        self.sent.append(text)
        return self.replies[text.split(" ", 1)[0].rstrip("\r\n")]

    def closeConnection(self):
        pass

    def initConnection(self):
        pass


CONVERTER = {"GET_FW_VER": "2.1.3", "GET_HW_VER": "HW-A1", "GET_LO_CAPABILITY": "24000000000,44000000000",
             "GET_LO_RANGE": "26000000000,40000000000", "GET_ALL_STATUS": "0,0,1", "GET_LO_STATUS": "0",
             "GET_LO_FREQ": "24000000000", "SET_LO_FREQ": "OK,0", "GET_REF_CONFIG": "2",
             "GET_TARVEL_SN": "T-1", "GET_MODULE_SN": "M-1", "GET_LO_CONFIG": "1", "SET_LO_CONFIG": "OK"}
BOX = {"QUERYFWV?": "3.0.2.2", "QUERYHWV?": "HW", "UDGETSTATE": "1000000000", "UDSETSTATE": "1010000000",
       "QUERYFREQ?": "28000000", "FREQ": "OK,0", "QUERY_STATIC_IP": "1.2.3.4", "RESET_STATIC_IP_REBOOT": "OK"}
BEAMFORMER = {"GET_FW_VER": "1.0.0", "SET_LO_FREQ": "OK", "GET_LO_FREQ": "21000000", "GET_LO_STATUS": "1",
              "SET_REF_CONFIG": "OK", "SETBEAM": "OK", "TDD": "OK", "TDD?": "2", "RX_USER_ATT": "OK"}
STATE = {state.name: int(state is UDState.PLO_LOCK) for state in UDState if state is not UDState.NO_SET}

CONVERTER_OPS = {
    "getInjectionLO": "d.getInjectionLO(28000000, 3000000)",
    "getUDFreqLimit": "d.getUDFreqLimit()",
    "getUDFreq": "d.getUDFreq()",
    "setUDFreq": "d.setUDFreq(24000000, 28000000, 4000000)",
    "setUDFreq harmonic": "d.setUDFreq(24000000, 30000000, 6000000)",
    "getHarmonic": "d.getHarmonic(24000000, 3000000, 100000)",
    "getUDState": "d.getUDState()",
    "getUDState PLO_LOCK": "d.getUDState(VeltState.PLO_LOCK, True)",
    "getRefConfig": "d.getRefConfig()",
    "getFullRefSourceStatus": "d.getFullRefSourceStatus()",
}
DRIVERS = {
    "UDConverter": (UDConverter, PyUDConverter, CONVERTER, BrenkDevType.DEV_CONVERTER, CONVERTER_OPS),
    "Tarvel": (Tarvel, PyTarvel, BOX, BrenkDevType.DEV_UD_TVC, {
        "getUDState": "d.getUDState()",
        "getUDState CH1": "d.getUDState(UDState.CH1)",
        "setUDState": "d.setUDState(STATE)",
        "setUDState CH2": "d.setUDState(1, UDState.CH2)",
        "getUDFreq": "d.getUDFreq()",
        "setUDFreq": "d.setUDFreq(24000000, 28000000, 4000000)",
        "queryStaticIP": "d.queryStaticIP()",
        "resetStaticIP": "d.resetStaticIP(True)",
    }),
    "Korrin": (Korrin, PyKorrin, CONVERTER, BrenkDevType.DEV_CONVERTER, {
        "querySN": "d.querySN()",
        "querySN ALL": "d.querySN(UD_SN_TYPE.ALL)",
        "getLOConfig": "d.getLOConfig()",
        "setLOConfig": "d.setLOConfig(1)",
        "getUDState": "d.getUDState()",
    }),
    "Zendrel": (Zendrel, PyZendrel, BEAMFORMER, None, {
        "setLoFreq": "d.setLoFreq(21000000)",
        "setLoFreq refused": "d.setLoFreq(1)",
        "getLoFreq": "d.getLoFreq()",
        "getLoStatus": "d.getLoStatus()",
        "setRefSource": "d.setRefSource(1)",
        "setBeam": "d.setBeam(10, 45)",
        "setAzElBeam": "d.setAzElBeam(10.0, 5.0)",
        "setTRx": "d.setTRx(1)",
        "getTRx": "d.getTRx()",
        "setRxUdGain": "d.setRxUdGain(5)",
        "checkHarmonic": "d.checkHarmonic(24000000, 3000000, 100000)",
    }),
}
NAMES = {"VeltState": VeltState, "UDState": UDState, "UD_SN_TYPE": UD_SN_TYPE, "STATE": STATE}


def make(cls, replies, devtype):
    link = Link(replies)
    driver = cls("SN0001", devtype, link, "", DevInterface.LAN)
    if devtype is BrenkDevType.DEV_CONVERTER:
        driver._initDevStruct()
    return driver, link


def outcome(stmt, driver, link, records):
    link.sent.clear()
    records.seen.clear()
    ret = eval(stmt, {**NAMES, "d": driver})
    return repr(ret), list(link.sent), list(records.seen)


def main(number=20_000):
    logger = logging.getLogger("Device")
    records = Records()
    logger.addHandler(records)
    print_header()
    for label, (ours_cls, python_cls, replies, devtype, ops) in DRIVERS.items():
        logger.setLevel(logging.DEBUG)
        ours, python = make(ours_cls, replies, devtype), make(python_cls, replies, devtype)
        for op, stmt in ops.items():
            logger.setLevel(logging.DEBUG)
            seen = outcome(stmt, *ours, records), outcome(stmt, *python, records)
            assert seen[0] == seen[1], (label, op, seen)
            logger.setLevel(logging.WARNING)
            timings = []
            for driver, link in (ours, python):
                names = {**NAMES, "d": driver, "link": link}
                timings.append(min(timeit.repeat(stmt, "link.sent.clear()", globals=names, number=number,
                                                 repeat=5)) / number * 1e6)
            name = f"{label}.{op}"
            print_row(name, *timings)
    logger.removeHandler(records)


if __name__ == "__main__":
    main()
