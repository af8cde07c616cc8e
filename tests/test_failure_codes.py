"""The README's table of result codes, kept true: every code it names comes back from one call, as
its row says, and is logged (or only comes back) as the README's Logging section says."""

import logging
import re
import types
from pathlib import Path

import pytest

from quorvex.BrenkPublic import UD_REF, RetCode, RFMode
from quorvex.brenkdev import Convix, Tarvix
from quorvex.brenkdev.Tabulor import CalibrationTableManager, OmniraTableManager, UDDeltaFreqTableManager
from quorvex.brenkdev.Tarvix import Tarvel
from quorvex.brenkdev.device import BrenkDevType
from tests.support import beam
from tests.support.cali_csv import SN, CaliCsv
from tests.support.convix import make_converter
from tests.support.db import ScriptedDB, refused
from tests.support.instrument import FakeInstrument
from tests.support.kit_files import DEV
from tests.support.pauses import recorded_pauses
from tests.support.twinra import make_zendrel

README = Path(__file__).resolve().parents[1] / "README.md"
BOX = "UD-9"
LOCKED = "1000000000"  # PLO locked, the other items 0, result 0


@pytest.fixture
def world(files_dir, monkeypatch):
    """An empty files directory, and drivers whose polling pauses are not waited."""
    recorded_pauses(monkeypatch, Convix, Tarvix)
    return types.SimpleNamespace(files=files_dir, monkeypatch=monkeypatch)


def converter(setting_reply="0"):
    """A started converter that answers a setting with `setting_reply` and never confirms a
    reference change (its reference status stays internal)."""
    return make_converter(FakeInstrument(), {"SET_LO_FREQ": setting_reply, "SET_REF_CONFIG": "0",
                                             "GET_REF_STATUS": "0"})


def box(state=LOCKED, fw="3.0.2.2"):
    """A started box (of a type without a UD delta-frequency file) whose next state reads `state`."""
    link = FakeInstrument({"QUERYFWV?": fw, "QUERYHWV?": "HW-B2", "UDGETSTATE": LOCKED})
    started = Tarvel(BOX, BrenkDevType.DEV_UD_TVC, link)
    link.script({"UDGETSTATE": state})
    return started


def calibration(world, csv=None):
    """A file-mode manager of 28 GHz, after `csv` was written to the files directory."""
    if csv is not None:
        csv.write(world.files)
    return CalibrationTableManager(SN, 28, lambda: (2, 1, 4))


def web_calibration(world, reply):
    """A web-mode manager whose table database answers `reply` (a text: the server is unreachable)."""
    ScriptedDB(world.monkeypatch).reply(reply)
    return CalibrationTableManager(SN, 28, lambda: (2, 1, 4), is_web_mode=True)


def delta_table(world, content=None):
    if content is not None:
        (world.files / f"{BOX}.csv").write_text(content)
    return UDDeltaFreqTableManager(BOX)


def kits():
    return OmniraTableManager(DEV, 4, support_dev=[DEV])


def wrong_sn():
    csv = CaliCsv()
    csv.row("SN")[1] = "K58Q2-OTHER"
    return csv


# code, the level of the worst record logged (None: below WARNING), the call that returns the code.
CASES = [
    ("OK", None, lambda w: converter().setUDFreq(25000000, 28000000, 3000000)),
    ("WARNING", "WARNING", lambda w: delta_table(w).parse()),
    ("WARNING_HARMONIC", "WARNING", lambda w: converter().setUDFreq(24000000, 27000000, 3000000)),
    ("ERROR_CMD", "ERROR", lambda w: converter("99").setUDFreq(25000000, 28000000, 3000000)),
    ("ERROR_INVALID_PARAMETER", "ERROR", lambda w: make_zendrel(FakeInstrument()).setTxUdGain(100)),
    ("ERROR_METHOD_NOT_SUPPORT", None, lambda w: converter().getRecommendLO(28000000, 3000000, 100000)),
    ("ERROR_FW_NOT_SUPPORT", "ERROR", lambda w: box(fw="3.0.2.1").queryStaticIP()),
    ("ERROR_FREQ_RANGE", None, lambda w: converter().setRefSource(UD_REF.EXTERNAL, 12345)),
    ("ERROR_FREQ_EQUATION", "ERROR", lambda w: converter().setUDFreq(25000000, 29000000, 3000000)),
    ("ERROR_UD_FREQ", "ERROR", lambda w: make_zendrel(FakeInstrument()).setLoFreq(99000000)),
    ("ERROR_UD_STATE", "ERROR", lambda w: box(state="1").getUDState()),
    ("ERROR_PLO_UNLOCK", "ERROR", lambda w: box(state="0000000000").getUDState()),
    ("ERROR_PLO_CRC", None, lambda w: converter("254").setUDFreq(25000000, 28000000, 3000000)),
    ("ERROR_REF_CHANGE", None, lambda w: converter().setRefSource(UD_REF.EXTERNAL, 10000, timeout=0.3)),
    ("ERROR_BF_CALI_PATH", "ERROR", lambda w: calibration(w).parse(28)),
    ("ERROR_BF_CALI_PARSE", "ERROR", lambda w: calibration(w, wrong_sn()).parse(28)),
    ("ERROR_BF_CALI_INCOMPLTE", None, lambda w: calibration(w).queryCaliTableVer()),
    ("ERROR_DB_SERVER", "ERROR", lambda w: web_calibration(w, "unreachable").getDR()),
    ("ERROR_DB_FEEDBACK", "ERROR", lambda w: web_calibration(w, refused(5, "no such table")).getDR()),
    ("ERROR_BF_BEAM", "ERROR", lambda w: beam.manager().getBeamPattern(RFMode.TX, 1)),
    ("ERROR_BF_BEAM_FILE", "ERROR", lambda w: beam.manager(web=True)._saveToBeamTableFile()),
    ("ERROR_BF_OMNIRA", "ERROR", lambda w: kits().getOmniraInfo("K9")),
    ("ERROR_BF_NO_OMNIRA", "ERROR", lambda w: kits().parse()),
    ("ERROR", "ERROR", lambda w: delta_table(w, "12.5\n").parse()),
]


def readme_table_codes():
    """The codes named in the first column of the table under "Results and failures"."""
    section = README.read_text(encoding="utf-8").split("## Results and failures", 1)[1]
    rows = re.search(r"^\| codes \|.*\n\|[-|]+\|\n((?:\|.*\n)+)", section, re.MULTILINE).group(1)
    return [code for row in rows.splitlines() for code in re.findall(r"`(\w+)`", row.split("|")[1])]


def test_the_cases_are_the_codes_of_the_readme_table():
    assert sorted(code for code, _, _ in CASES) == sorted(readme_table_codes())


@pytest.mark.parametrize("code, logged, call", CASES, ids=[code for code, _, _ in CASES])
def test_each_code_comes_back_from_its_call(world, caplog, code, logged, call):
    assert call(world).RetCode is RetCode[code]
    worst = max((record.levelno for record in caplog.records), default=logging.NOTSET)
    assert (logging.getLevelName(worst) if worst >= logging.WARNING else None) == logged
