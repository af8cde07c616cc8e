"""CalibrationTableManager in web mode: the table database (the SQLite stand-in, loaded with the
tables that the CSV files give) in place of the files directory."""

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from quorvex.db.BrenkDBQueryer import DBQueryer
from tests.support.cali_csv import SN, CaliCsv
from tests.support.db import ScriptedDB
from tests.support.logs import messages

CACHES = ("_CalibrationTableManager__allOffset", "_CalibrationTableManager__allXXXDR",
          "_CalibrationTableManager__allComDataMap")


def layout():
    return (2, 1, 4)


def web_manager(freq=28):
    return T.CalibrationTableManager(SN, freq, layout, is_web_mode=True)


@pytest.fixture
def table_db(files_dir, monkeypatch):
    """The database holds the tables parsed from the CSV files of 27.5 GHz (VER 3.1.0) and 28 GHz;
    the files stay in the files directory."""
    monkeypatch.delenv("QUORVEX_TABLE_DB", raising=False)
    queryer = DBQueryer("calibration")
    for fcenter, ver in [("28", "3.0.0"), ("27.5", "3.1.0")]:
        CaliCsv(fcenter=fcenter, ver=ver).write(files_dir)
        m = T.CalibrationTableManager(SN, float(fcenter), layout)
        assert m.parse(float(fcenter)).RetCode is RetCode.OK
        queryer.storeTable(SN, float(fcenter), m._CaliTable)
    return queryer


def test_web_mode_construction(table_db):
    m = web_manager()
    client = m._CalibrationTableManager__db
    assert isinstance(client, T._BrenkTableDB)
    assert client._BrenkTableDB__template == {"sn": SN, "frequency": 28}
    assert m._freq_list == [] and m._CalibrationTableManager__web_mode is True
    for absent in ("_CaliTable", "defaultDir", "path_cali"):
        assert not hasattr(m, absent)


def test_web_mode_answers_from_the_database(table_db, files_dir, caplog):
    m = web_manager()
    ret = m.getFrequencyList()
    assert ret.RetCode is RetCode.OK and ret.RetData is m._freq_list and ret.RetData == [27.5, 28.0]
    assert m.getFrequencyList(force_refresh=True).RetData == [27.5, 28.0]
    assert m.checkCaliTableLocation().RetData is True
    assert m.queryCaliTableVer().RetData == "3.0.0"
    for name in CACHES:
        setattr(m, name, {"cached": name})
    ret = m.parse(27.5, exportToJson=True)
    assert ret.RetCode is RetCode.OK and ret.RetData is None
    assert m._CalibrationTableManager__freq == 27.5
    assert m._CalibrationTableManager__allXXXDR is None and m._CalibrationTableManager__allComDataMap == {}
    assert m._CalibrationTableManager__db._BrenkTableDB__template == {"sn": SN, "frequency": 27.5}
    assert m.queryCaliTableVer().RetData == "3.1.0"
    # Nothing was read from or written to the files directory.
    assert not list(files_dir.glob("*.json")) and m._freq_list == [27.5, 28.0]
    assert messages(caplog, "CaliTbl") == []


def test_web_mode_without_a_table_at_the_frequency(table_db, caplog):
    m = web_manager(freq=29)
    ret = m.queryCaliTableVer()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DB_FEEDBACK, f"No calibration table of {SN} at 29 GHz")
    assert messages(caplog, "CaliTbl") == [("ERROR", f"Exception: {ret}")]


def test_web_mode_with_the_database_unreachable(files_dir, monkeypatch, caplog):
    monkeypatch.setenv("QUORVEX_TABLE_DB", str(files_dir / "missing" / "tables.db"))
    m = web_manager()
    m._freq_list = kept = [28.0]
    for ret in (m.getFrequencyList(), m.queryCaliTableVer()):
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DB_SERVER, "DB server connection error")
    assert m._freq_list is kept
    server_error = "Exception: RetType(code=RetCode.ERROR_DB_SERVER, msg='DB server connection error', data=None)"
    assert messages(caplog, "CaliTbl") == [("ERROR", server_error)] * 2


def test_web_mode_when_the_queryer_fails(monkeypatch, caplog):
    db = ScriptedDB(monkeypatch).reply(RuntimeError("link down"), RuntimeError("link down"))
    m = web_manager()
    ret = m.queryCaliTableVer()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_CALI_INCOMPLTE, "Can not found any calibration table")
    assert messages(caplog, "CaliTbl") == []
    with pytest.raises(RuntimeError, match="link down"):
        m.getFrequencyList()
    assert [kwargs for _, kwargs in db.calls] == [{}, {"queryCmd": "getFreqList"}]
