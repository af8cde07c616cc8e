import logging
import math
import operator
import os

import pytest

from quorvex.BrenkPublic import UD_PLO, UD_REF, VELT_SYS, DevInterface, RetCode
from quorvex.BrenkUtils import VER, RetType, _RspType, _Utils
from quorvex.brenkdev.device import BrenkDevType, Device

FAILED = RetType(RetCode.ERROR_CMD, "link down")


@pytest.fixture
def device(fake_instrument):
    return Device("SN0001", BrenkDevType.DEV_UD_TVA, fake_instrument)


# Versions

@pytest.mark.parametrize("left, op, right", [
    ("2.1.3", operator.le, "2.1.3"),
    ("2.1.3", operator.lt, "2.1.4"),
    ("2.1.10", operator.gt, "2.1.9"),      # numeric, not text order
    ("3.0.2.1", operator.lt, "3.0.2.2"),
    ("3.0.2.2", operator.gt, "3.0.2"),
    ("3.1", operator.gt, "3.0.2.2"),
    ("2.0", operator.eq, "2.0.0"),         # missing components count as 0
    ("2.0", operator.ne, "2.0.1"),
    ("2.1", operator.ge, "2.1.0.0"),
])
def test_versions_compare_by_numeric_components(left, op, right):
    assert op(VER(left), VER(right))


def test_version_hash_agrees_with_equality_and_text_is_kept():
    assert len({VER("2.0"), VER("2.0.0"), VER("2")}) == 1
    assert str(VER("3.0.2.2")) == "3.0.2.2"


# Result record and codes

def test_result_record_defaults_fields_and_text_form():
    payload = {"a": 1}
    assert RetType().RetCode is RetCode.OK
    assert not RetType().RetData
    assert RetType(msg="x").RetMsg == "x"
    assert RetType(data=payload).RetData is payload

    ret = RetType(RetCode.ERROR_CMD, "bad reply")
    ret.RetCode, ret.RetMsg, ret.RetData = RetCode.WARNING, "changed", 5
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.WARNING, "changed", 5)
    assert str(RetType(RetCode.ERROR_CMD, "x")) == "RetType(code=RetCode.ERROR_CMD, msg='x', data=None)"
    assert "Exception: %s" % (RetType(),) == "Exception: RetType(code=RetCode.OK, msg='', data=None)"


def test_result_codes_fit_a_reply_and_leave_firmware_numbers_free():
    values = [code.value for code in RetCode]
    assert not {254, 255} & set(values)
    assert all(0 <= value < 1000 for value in values)
    assert RetCode(0) is RetCode.OK
    assert "%d" % RetCode.ERROR_UD_STATE == str(RetCode.ERROR_UD_STATE.value)
    with pytest.raises(ValueError):
        RetCode(999)


@pytest.mark.parametrize("state", [VELT_SYS, UD_PLO])
def test_every_reported_converter_state_converts(state):
    # Raw states 0..31 read as 0..15 and, with the error bit set, 0..-15.
    assert {state(n).value for n in range(-15, 16)} == set(range(-15, 16))
    assert state(0).name in ("NORMAL", "LOCK")


def test_reference_source_rejects_error_states():
    assert UD_REF(0) is UD_REF.INTERNAL and UD_REF(UD_REF.EXTERNAL) is UD_REF.EXTERNAL
    for error_state in (-1, 2):
        with pytest.raises(ValueError):
            UD_REF(error_state)


# Device construction

def test_device_keeps_its_arguments_and_starts_idle(fake_instrument):
    dev = Device("SN0002", BrenkDevType.DEV_CONVERTER_BOARD, fake_instrument,
                 "10.0.0.7", DevInterface.USB, True)

    assert (dev.sn, dev.devtype, dev.address) == ("SN0002", BrenkDevType.DEV_CONVERTER_BOARD, "10.0.0.7")
    assert dev.connection is fake_instrument
    assert dev._dev_interface is DevInterface.USB and dev.is_web_mode is True
    assert dev._fw_ver == VER("0.0.0")
    assert (dev._cmd_ending, dev._dfu_support, dev._fpga_support) == ("\r\n", False, False)
    assert dev._logger is logging.getLogger("Device")
    assert fake_instrument.events == []


def test_device_defaults_to_a_direct_lan_link(device):
    assert (device.address, device._dev_interface, device.is_web_mode) == ("", DevInterface.LAN, False)


class _Driver(Device):
    def _initDevCmd(self):
        super()._initDevCmd()
        self.init_runs = getattr(self, "init_runs", 0) + 1
        self._cmd_list["_setLOFreq"] = ("SET_LO_FREQ", _RspType.RSP_STRING)
        del self._cmd_list["_qLoaderVer"]


class _SubDriver(_Driver):
    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_qFWVer"] = ("QUERYFWV?", _RspType.RSP_STRING)


def test_constructor_builds_the_most_derived_command_table_once(fake_instrument):
    dev = _SubDriver("SN0003", BrenkDevType.DEV_UD_TVB, fake_instrument)

    assert dev.init_runs == 1
    assert dev._cmd_list["_qFWVer"] == ("QUERYFWV?", _RspType.RSP_STRING)
    assert "_setLOFreq" in dev._cmd_list and "_qLoaderVer" not in dev._cmd_list
    assert {"_setDFUMode", "_queryStaticIP", "_querySN", "_qHWVer", "_qMAC"} <= dev._cmd_list.keys()
    assert fake_instrument.events == []


def test_a_hook_reading_the_table_too_early_gets_attribute_error(fake_instrument):
    class Early(Device):
        def _initDevCmd(self):
            self._cmd_list["_x"] = ("X", _RspType.RSP_STRING)

    with pytest.raises(AttributeError):
        Early("SN0004", BrenkDevType.DEV_CONVERTER, fake_instrument)


# Command dispatch

@pytest.mark.parametrize("call, sent", [
    (lambda dev: dev._qFWVer(), "GET_FW_VER\r\n"),
    (lambda dev: dev._setLOFreq("24000000000"), "SET_LO_FREQ 24000000000\r\n"),
    (lambda dev: dev._sendCMD("UDFREQ 1 RFFREQ 2 IFFREQ 3", _RspType.RSP_STRING), "UDFREQ 1 RFFREQ 2 IFFREQ 3\r\n"),
    (lambda dev: dev.queryFWVer(), "GET_FW_VER\r\n"),
])
def test_commands_are_sent_with_argument_and_terminator(fake_instrument, call, sent):
    dev = _Driver("SN0005", BrenkDevType.DEV_CONVERTER, fake_instrument)
    fake_instrument.script({"GET_FW_VER": "1", "SET_LO_FREQ": "0", "UDFREQ": "0"})

    assert call(dev).RetCode is RetCode.OK
    assert fake_instrument.sent_raw == [sent]


def test_terminator_and_command_text_are_read_at_send_time(device, fake_instrument):
    fake_instrument.script({"QUERYFWV?": "3.1.0"})
    device._cmd_ending = "\n"
    device._cmd_list["_qFWVer"] = ("QUERYFWV?", _RspType.RSP_STRING)

    assert device.queryFWVer().RetData == "3.1.0"
    assert fake_instrument.sent_raw == ["QUERYFWV?\n"]


@pytest.mark.parametrize("rsp_type, reply, data", [
    (_RspType.RSP_STRING, "2.1.3\r\n", "2.1.3"),
    (_RspType.RSP_STRING, "0,17,2\n", "0,17,2"),
    (_RspType.RSP_STRING, "", ""),
    (_RspType.RSP_INT, "42\r\n", 42),
])
def test_replies_become_result_data(device, fake_instrument, rsp_type, reply, data):
    fake_instrument.script({"GET_X": reply})
    device._cmd_list["_getX"] = ("GET_X", rsp_type)

    ret = device._getX()

    assert (ret.RetCode, ret.RetData) == (RetCode.OK, data)


def test_a_non_integer_reply_to_an_integer_query_is_a_failed_record(device, fake_instrument):
    fake_instrument.script({"GET_X": "abc"})
    device._cmd_list["_getX"] = ("GET_X", _RspType.RSP_INT)

    assert device._getX().RetCode is RetCode.ERROR_CMD


@pytest.mark.parametrize("call", [
    lambda dev: dev._qMAC(),
    lambda dev: dev._sendCMD("ANY", _RspType.RSP_INT),
    lambda dev: dev.queryFWVer(),
    lambda dev: dev.queryHWVer(),
    lambda dev: dev._reboot(),
], ids=["key", "_sendCMD", "queryFWVer", "queryHWVer", "_reboot"])
def test_a_failed_exchange_returns_the_links_record(device, fake_instrument, call):
    fake_instrument.script({"GET_MAC": FAILED, "ANY": FAILED, "GET_FW_VER": FAILED,
                            "GET_HW_VER": FAILED, "REBOOT": FAILED})

    assert call(device) is FAILED
    assert len(fake_instrument.sent) == 1


def test_hardware_version_is_the_reply_text(device, fake_instrument):
    fake_instrument.script({"GET_HW_VER": "HW-B2\r\n"})

    assert device.queryHWVer() == "HW-B2"


def test_names_outside_the_table_are_missing_attributes(device, fake_instrument):
    del device._cmd_list["_qLoaderVer"]

    for name in ("_qLoaderVer", "_noSuchKey"):
        with pytest.raises(AttributeError) as raised:
            getattr(device, name)
        assert raised.value.name == name
    assert not hasattr(device, "getUDFreq")
    assert fake_instrument.events == []


# Beam geometry

@pytest.mark.parametrize("azimuth, elevation, theta, phi", [
    (0.0, 0.0, 0.0, 0.0),
    (30.0, 0.0, 30.0, 0.0),
    (-30.0, 0.0, 30.0, 180.0),
    (0.0, 20.0, 20.0, 90.0),
    (0.0, -20.0, 20.0, -90.0),
    (45.0, 45.0, 60.0, 54.7356103172),
])
def test_azimuth_elevation_convert_to_theta_phi(device, azimuth, elevation, theta, phi):
    assert device._convert_azel_to_thetaphi(azimuth, elevation) == (
        pytest.approx(theta, abs=1e-9), pytest.approx(phi, abs=1e-9))


@pytest.mark.parametrize("phi", [0, 30, 45, 60, 90, 135, 180, 210, 270, 330])
def test_max_theta_reaches_the_edge_of_the_scan_window(device, phi):
    theta = device._get_max_theta_at_phi(60, 30, phi)

    t, p = math.radians(theta), math.radians(phi)
    az = math.degrees(math.atan2(math.sin(t) * math.cos(p), math.cos(t)))
    el = math.degrees(math.asin(math.sin(t) * math.sin(p)))
    assert isinstance(theta, float)
    assert max(abs(az) / 60, abs(el) / 30) == pytest.approx(1.0)


# Files directory

def test_files_directory_comes_from_the_environment(files_dir):
    assert _Utils._get_files_dir() == str(files_dir)


def test_files_directory_defaults_to_files_under_the_working_directory(tmp_path, monkeypatch):
    monkeypatch.delenv("QUORVEX_FILES_DIR", raising=False)
    monkeypatch.chdir(tmp_path)

    assert _Utils._get_files_dir() == os.path.join(str(tmp_path), "files")
