"""The antenna-kit manager: construction, field limits, selecting a kit and reading kit records."""

import pathlib

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from tests.support.logs import assert_logged_exception, messages
from tests.support.omnira import CHANNELS, DEV, LOGGER, manager, record, write_kit  # noqa: F401

P = "_OmniraTableManager__"
NOT_SELECTED = "Fail to getOmniraInfo, please call selectOmnira() first"


def test_members_in_order(files_dir):
    support = [DEV]
    m = T.OmniraTableManager(DEV, 16, "elsewhere/", 2, support)
    assert list(vars(m)) == [P + "logger", P + "devtype", "_num_polarization", P + "supportDevs", P + "totol_ch",
                             "_omnira_name", P + "web_mode", "_OmniraTable", P + "defaultDir", P + "fieldlimit"]
    assert vars(m)[P + "logger"].name == LOGGER
    assert vars(m)[P + "supportDevs"] is support
    assert vars(m)[P + "defaultDir"] == pathlib.Path(files_dir)
    assert (m._omnira_name, m._OmniraTable, m._num_polarization) == ("", {}, 2)
    assert vars(m)[P + "fieldlimit"] == {"SPACING": 2, "STEERING_H": 2, "STEERING_V": 2,
                                         "OFFSET_TX": 32, "OFFSET_RX": 32}
    assert list(files_dir.iterdir()) == []


def test_defaults(files_dir):
    first, second = T.OmniraTableManager(DEV, 16), T.OmniraTableManager(devtype=DEV, total_ch=3)
    assert vars(first)[P + "supportDevs"] == [] and vars(first)[P + "supportDevs"] is vars(second)[P + "supportDevs"]
    assert vars(first)[P + "fieldlimit"]["OFFSET_TX"] == 16 and vars(second)[P + "fieldlimit"]["OFFSET_RX"] == 3
    assert vars(first)[P + "web_mode"] is False and first._num_polarization == 1


def test_web_mode_has_no_files_directory(monkeypatch):
    def no_directory():
        raise AssertionError("asked for the files directory")

    monkeypatch.setattr(T._Utils, "_get_files_dir", no_directory)
    m = T.OmniraTableManager(DEV, CHANNELS, is_web_mode=1)
    assert P + "defaultDir" not in vars(m) and m._OmniraTable == {}
    with pytest.raises(AssertionError):
        T.OmniraTableManager(DEV, CHANNELS)


def test_select(manager, files_dir, caplog):
    write_kit(files_dir, "KitA")
    missing = manager._selectOmnira("KitA")          # not listed yet
    assert (missing.RetCode, missing.RetMsg) == (RetCode.ERROR_BF_NO_OMNIRA, "There is NOT matched Omnira name: KitA")
    assert messages(caplog, LOGGER) == [("ERROR", "There is NOT matched Omnira name: KitA")]

    manager.getOmniraList()
    ok = manager._selectOmnira("KitA")
    assert (ok.RetCode, ok.RetMsg, ok.RetData) == (RetCode.OK, "", None)
    assert manager._selectOmnira(kitName="other").RetCode is RetCode.ERROR_BF_NO_OMNIRA
    assert manager._omnira_name == "KitA"
    assert manager._selectOmnira("").RetCode is RetCode.OK and manager._omnira_name == ""


def test_select_refuses_a_kit_stored_as_none(manager):
    manager._OmniraTable["ghost"] = None
    assert manager._selectOmnira("ghost").RetCode is RetCode.ERROR_BF_NO_OMNIRA


@pytest.fixture
def listed(manager):
    manager._OmniraTable.update(KitA=record(), KitB=record(1))
    return manager


@pytest.mark.parametrize("args, selected, expected", [
    (("KitA",), "", "KitA"),
    (("KitA", True), "", "KitA"),          # a name beats local
    ((None, True), "KitB", "table"),       # local beats the selection
    (("", True), "", "table"),
    ((), "KitB", "KitB"),
    ((0,), "KitB", "KitB"),                # a false name counts as none
])
def test_info(listed, args, selected, expected):
    listed._omnira_name = selected
    got = listed.getOmniraInfo(*args)
    assert (got.RetCode, got.RetMsg) == (RetCode.OK, "")
    table = listed._OmniraTable
    assert got.RetData is (table if expected == "table" else table[expected])


def test_info_without_selection(manager, caplog):
    got = manager.getOmniraInfo()
    assert (got.RetCode, got.RetMsg, got.RetData) == (RetCode.ERROR_BF_OMNIRA, NOT_SELECTED, None)
    assert messages(caplog, LOGGER) == [("ERROR", NOT_SELECTED)]


class Unhashable:
    __hash__ = None


@pytest.mark.parametrize("args", [("missing",), (Unhashable(),), (), ])
def test_info_failure_is_a_result(listed, caplog, args):
    listed._omnira_name = "deleted"                   # selected, then gone
    got = listed.getOmniraInfo(*args)
    assert (got.RetCode, got.RetMsg, got.RetData) == (RetCode.ERROR_BF_OMNIRA, "getOmniraInfo exception", None)
    assert_logged_exception(caplog, LOGGER, "getOmniraInfo exception")


def test_info_survives_a_failing_logger(listed, monkeypatch):
    def broken(*args, **kwargs):
        raise RuntimeError("logger down")

    monkeypatch.setattr(vars(listed)[P + "logger"], "exception", broken)
    got = listed.getOmniraInfo("missing")
    assert (got.RetCode, got.RetMsg) == (RetCode.ERROR_BF_OMNIRA, "getOmniraInfo exception")


def test_local_table_is_shared(listed, files_dir):
    listed.getOmniraInfo(local=True).RetData["KitC"] = record()
    assert listed.getOmniraList().RetData == ["KitA", "KitB", "KitC"]
    listed.getOmniraInfo("KitA").RetData["TYPE"] = 1
    assert listed._OmniraTable["KitA"]["TYPE"] == 1
