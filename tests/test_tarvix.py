"""The UD converter box: module, construction, command table, static address, state string and kHz dialect."""

import enum
import importlib
import sys
import time
import types
import typing

import pytest

import quorvex.BrenkPublic as public
import quorvex.BrenkUtils as utils
import quorvex.brenkdev
from quorvex.BrenkPublic import UD_REF, DevInterface, RetCode, UDState
from quorvex.BrenkUtils import RetType, _RspType
from quorvex.brenkdev import Convix, Tabulor, Tarvix
from quorvex.brenkdev.Tarvix import Tarvel
from quorvex.brenkdev.device import BrenkDevType, Device
from tests.support.logs import assert_logged_exception, messages
from tests.support.pauses import recorded_pauses
from tests.support.texts import Forged

SN = "TVA-0042"
FAILED = RetType(RetCode.ERROR_CMD, "link down")
ITEMS = ["PLO_LOCK", "CH1", "CH2", "OUT_10M", "OUT_100M", "SOURCE_100M", "LED_100M", "PWR_5V", "PWR_9V"]
START_STATE = "1234567890"  # locked, the items 1..9 in order, result 0
START_UP = {"QUERYFWV?": "3.0.2.2", "QUERYHWV?": "HW-B2", "UDGETSTATE": START_STATE}
UNLOCKED = "0000000000"
CHECK_FAILED = "UD state checking exception"
SET_FAILED = "SetUDState exception"
# Firmware versions around the two gates: old frequency dialect up to 2.1.3, static address from 3.0.2.2.
FIRMWARE = [("2.1.3", True, False), ("2.1.4", False, False), ("3.0.2.1", False, False), ("3.0.2.2", False, True)]


@pytest.fixture
def sleeps(monkeypatch):
    """The pauses made through the module's time.sleep, recorded instead of waited."""
    return recorded_pauses(monkeypatch, Tarvix)


@pytest.fixture
def build(fake_instrument, files_dir, sleeps):
    """Builds a box over the fake instrument, which answers START_UP updated by `replies`."""
    def build(replies=None, fw="3.0.2.2", devtype=BrenkDevType.DEV_UD_TVA, link=DevInterface.LAN, web=False):
        fake_instrument.script({**START_UP, "QUERYFWV?": fw, **(replies or {})})
        return Tarvel(SN, devtype, fake_instrument, "10.0.0.9", link, web)
    return build


@pytest.fixture
def start(build, fake_instrument, caplog, sleeps):
    """Builds a box as `build` does, then drops the sends, log records and pauses of its start-up."""
    def start(**options):
        box = build(**options)
        fake_instrument.forget()
        caplog.clear()
        sleeps.clear()
        return box
    return start


@pytest.fixture
def box(start):
    return start()


def result(ret):
    return ret.RetCode, ret.RetMsg, ret.RetData


def cache(box):
    """The state cache as its digits, after checking that its keys stand in item order."""
    state = box._Tarvel__state
    assert list(state) == ITEMS and all(type(value) is int for value in state.values())
    return "".join(str(value) for value in state.values())


def state_text(**changes):
    """Text form of the start-up state with some items changed, as a failed set logs it."""
    return str({**dict(zip(ITEMS, range(1, 10))), **changes})


# The module

def test_namespace_in_binding_order():
    names = ["time", "Union", "RetType", "VER", "RspType", "RetCode", "UDFreq", "UDState", "UD_REF", "BrenkDevType",
             "Decimal", "Enum", "auto", "DevInterface", "VeltState", "VELT_SYS", "UD_PLO", "Device", "UDConverter",
             "UDDeltaFreqTableManager", "Tarvel"]
    assert [name for name in vars(Tarvix) if not name.startswith("__")] == names
    assert Tarvix.__name__ == "quorvex.brenkdev.Tarvix" and not hasattr(Tarvix, "__all__")
    imported = {
        "time": time, "Union": typing.Union, "RetType": RetType, "VER": utils.VER, "RspType": _RspType,
        "RetCode": RetCode, "UDFreq": public.UDFreq, "UDState": UDState, "UD_REF": UD_REF,
        "BrenkDevType": BrenkDevType, "Enum": enum.Enum, "VeltState": public.VeltState, "Device": Device,
        "UDConverter": Convix.UDConverter, "UDDeltaFreqTableManager": Tabulor.UDDeltaFreqTableManager,
    }
    for name, value in imported.items():
        assert getattr(Tarvix, name) is value, name


def test_star_import_follows_an_export_list(monkeypatch):
    monkeypatch.setattr(Convix, "__all__", ["UDConverter", "_SideBand"], raising=False)
    monkeypatch.delitem(sys.modules, "quorvex.brenkdev.Tarvix")
    monkeypatch.setattr(quorvex.brenkdev, "Tarvix", Tarvix)
    fresh = importlib.import_module("quorvex.brenkdev.Tarvix")
    assert fresh is not Tarvix and fresh._SideBand is Convix._SideBand and not hasattr(fresh, "Decimal")


# Construction

def test_direct_link_is_reopened_before_the_structure_set_up(build, fake_instrument, caplog, sleeps):
    box = build()
    assert fake_instrument.events == [("close",), ("init",), ("send", "QUERYFWV?"), ("send", "QUERYHWV?"),
                                      ("send", "UDGETSTATE")]
    assert fake_instrument.sent_raw == ["QUERYFWV?\n", "QUERYHWV?\n", "UDGETSTATE\n"]
    assert sleeps == [0.005]
    # The state read at the end of the set-up found its cache: the whole state is logged.
    state = dict(zip(ITEMS, range(1, 10)))
    assert messages(caplog, "Device") == [
        ("DEBUG", "Convix init"),
        ("DEBUG", "Tarvix init"),
        ("INFO", "DEV_UD_TVA: HW-B2, FW: 3.0.2.2"),
        ("INFO", f"Current state: RetType(code=RetCode.OK, msg='', data={state})"),
    ]
    assert cache(box) == "123456789"


def test_web_mode_announces_the_box_instead(build, fake_instrument, sleeps):
    build({"connect:10.0.0.9:USB": "OK"}, link=DevInterface.USB, web=True)
    assert fake_instrument.events == [("send", "connect:10.0.0.9:USB"), ("send", "QUERYFWV?"), ("send", "QUERYHWV?"),
                                      ("send", "UDGETSTATE")]
    assert fake_instrument.sent_raw[0] == "connect:10.0.0.9:USB" and sleeps == []


@pytest.mark.parametrize("address, link, refused", [
    ("10.0.0.9\nRESET_STATIC_IP", DevInterface.LAN, "address"),
    ("10.0.0.9\r", DevInterface.LAN, "address"),
    ("10.0.0.9\x00", DevInterface.LAN, "address"),
    ("10.0.0.9\x1b[2J", DevInterface.LAN, "address"),
    ("10.0.0.9\x85REBOOT", DevInterface.LAN, "address"),
    ("10.0.0.9\u2028REBOOT", DevInterface.LAN, "address"),
    ("10.0.0.9", types.SimpleNamespace(value="LAN\nREBOOT"), "interface"),
])
def test_web_mode_refuses_control_characters_in_the_connect_command(fake_instrument, address, link, refused):
    text = address if refused == "address" else link.value
    with pytest.raises(ValueError) as caught:
        Tarvel(SN, BrenkDevType.DEV_UD_TVA, fake_instrument, address, link, True)
    assert str(caught.value) == f"{refused} must hold no control character: {text!r}"
    assert fake_instrument.events == []


def test_web_mode_builds_the_connect_command_from_the_text_checked(fake_instrument, files_dir, sleeps):
    fake_instrument.script({**START_UP, "connect:10.0.0.9:LAN": "OK"})
    address = Forged("10.0.0.9", "connect:10.0.0.9\nRESET_STATIC_IP")
    Tarvel(SN, BrenkDevType.DEV_UD_TVA, fake_instrument, address, DevInterface.LAN, True)
    assert fake_instrument.sent_raw[0] == "connect:10.0.0.9:LAN"


@pytest.mark.parametrize("states, pauses, logged", [
    pytest.param([UNLOCKED, START_STATE], [0.005, 0.3], "RetType(code=RetCode.OK", id="lock-after-one-poll"),
    pytest.param([FAILED], [0.005], str(FAILED), id="failed-read"),
    pytest.param(["123"], [0.005], "RetType(code=RetCode.ERROR_UD_STATE, msg='Invalid state: 123'", id="bad-string"),
])
def test_start_up_state_read_waits_or_fails_without_stopping(build, caplog, sleeps, states, pauses, logged):
    build({"UDGETSTATE": states})
    assert sleeps == pauses
    assert messages(caplog, "Device")[-1][1].startswith(f"Current state: {logged}")


def test_each_structure_set_up_starts_a_new_cache(box, fake_instrument):
    first = box._Tarvel__state
    fake_instrument.script({"QUERYFWV?": "3.1.0", "UDGETSTATE": "1999999990"})
    box._initDevStruct()
    assert box._Tarvel__state is not first and cache(box) == "199999999" and first["CH1"] == 2


@pytest.mark.parametrize("devtype, content, delta", [
    (BrenkDevType.DEV_UD_TVA, None, 0),
    (BrenkDevType.DEV_UD_TVA, "x\n", 0),      # an unreadable value does not stop the construction
    (BrenkDevType.DEV_UD_TVB, f"{SN}\n250\n", 250),
    (BrenkDevType.DEV_UD_TVC, "250\n", None),
])
def test_delta_frequency_table_of_the_two_box_types(build, files_dir, caplog, devtype, content, delta):
    if content is not None:
        (files_dir / f"{SN}.csv").write_text(content)
    box = build(devtype=devtype)
    if delta is None:
        assert box._delta_mgt is None and messages(caplog, "UDDeltaTbl") == []
    else:
        assert type(box._delta_mgt) is Tabulor.UDDeltaFreqTableManager
        assert box._delta_mgt.getUDDeltaFreq().RetData == delta


def test_keyword_arguments_are_refused(fake_instrument, caplog):
    with pytest.raises(TypeError) as caught:
        Tarvel(SN, BrenkDevType.DEV_UD_TVA, connection=fake_instrument)
    assert str(caught.value) == "Tarvel.__init__() got an unexpected keyword argument 'connection'"
    assert caplog.records == [] and fake_instrument.events == []


@pytest.mark.parametrize("method", ["closeConnection", "initConnection"])
def test_link_failure_stops_the_construction(build, fake_instrument, monkeypatch, method):
    def broken():
        raise ConnectionError("gone")
    monkeypatch.setattr(fake_instrument, method, broken)
    with pytest.raises(ConnectionError):
        build()
    assert fake_instrument.sent == []


# Command table

def test_command_table(box):
    text, number = _RspType.RSP_STRING, _RspType.RSP_INT
    assert list(box._cmd_list.items()) == [
        ("_queryStaticIP", ("QUERY_STATIC_IP", text)),
        ("_querySN", ("QUERYSN?", text)),
        ("_qHWVer", ("QUERYHWV?", text)),
        ("_qFWVer", ("QUERYFWV?", text)),
        ("_qMAC", ("QUERYMAC?", text)),
        ("_queryDevType", ("GET_DEVICE_TYPE", number)),
        ("_getLOCapability", ("GET_LO_CAPABILITY", text)),
        ("_getLORange", ("GET_LO_RANGE", text)),
        ("_setLOFreq", ("FREQ", text)),
        ("_setLOFreqNS", ("FREQ:NOSAVE", text)),
        ("_queryFreq", ("QUERYFREQ?", text)),
        ("_getAllStatus", ("GET_ALL_STATUS", text)),
        ("_getSysStatus", ("GET_SYS_STATUS", text)),
        ("_getLOStatus", ("GET_LO_STATUS", text)),
        ("_getRefStatus", ("GET_REF_STATUS", text)),
        ("_getRefConfig", ("GET_REF_CONFIG", text)),
        ("_resetIP", ("RESET_STATIC_IP", text)),
        ("_resetIPReboot", ("RESET_STATIC_IP_REBOOT", text)),
        ("_getState", ("UDGETSTATE", text)),
        ("_setState", ("UDSETSTATE", text)),
    ]


@pytest.mark.parametrize("key", ["_qLoaderVer", "_setDFUMode"])
def test_command_table_needs_the_base_keys_it_deletes(fake_instrument, key):
    class Base(Device):
        def _initDevCmd(self):
            super()._initDevCmd()
            del self._cmd_list[key]

    class Box(Tarvel, Base):
        pass

    with pytest.raises(KeyError, match=key):
        Box(SN, BrenkDevType.DEV_UD_TVA, fake_instrument)
    assert fake_instrument.events == []


# Static network address

@pytest.mark.parametrize("fw, old_dialect, served", FIRMWARE)
@pytest.mark.parametrize("method, kwargs, command", [
    ("queryStaticIP", {}, "QUERY_STATIC_IP"),
    ("resetStaticIP", {"reboot": True}, "RESET_STATIC_IP_REBOOT"),
])
def test_static_address_firmware_gate(start, fake_instrument, caplog, fw, old_dialect, served, method, kwargs, command):
    box = start(fw=fw)
    answer = RetType(data="192.168.100.7")
    fake_instrument.script({command: answer})
    ret = getattr(box, method)(**kwargs)
    if served:
        assert ret is answer and fake_instrument.sent_raw == [command + "\n"]
    else:
        refusal = f"This FW ver: {fw} not support query Static IP, please upgrade to v3.1.0 or later."
        assert result(ret) == (RetCode.ERROR_FW_NOT_SUPPORT, refusal, None)
        assert fake_instrument.sent == [] and messages(caplog, "Device") == [("ERROR", refusal)]


REBOOTED = RetType(data="rebooting")


@pytest.mark.parametrize("kwargs, reset, sent, rebooted", [
    pytest.param({"reboot": "yes"}, FAILED, ["RESET_STATIC_IP_REBOOT"], False, id="reboot-by-truth"),
    pytest.param({}, RetType(data="done"), ["RESET_STATIC_IP", "REBOOT"], True, id="reset-then-reboot"),
    pytest.param({"reboot": 0}, RetType(RetCode.ERROR_CMD, data=0), ["RESET_STATIC_IP", "REBOOT"], True,
                 id="failed-with-data-0"),
    pytest.param({}, RetType(RetCode.ERROR_CMD, data=0.0), ["RESET_STATIC_IP", "REBOOT"], True, id="data-equal-to-0"),
    pytest.param({}, RetType(RetCode.ERROR_CMD, data="0"), ["RESET_STATIC_IP"], False, id="failed-with-text"),
    pytest.param({}, FAILED, ["RESET_STATIC_IP"], False, id="failed-without-data"),
])
def test_static_address_reset(box, fake_instrument, kwargs, reset, sent, rebooted):
    fake_instrument.script({"RESET_STATIC_IP": reset, "RESET_STATIC_IP_REBOOT": reset, "REBOOT": REBOOTED})
    assert box.resetStaticIP(**kwargs) is (REBOOTED if rebooted else reset)
    assert fake_instrument.sent == sent


@pytest.mark.parametrize("method, args", [("queryStaticIP", ()), ("resetStaticIP", ()), ("_sendUDFreqCmd", (1, 0, 1))])
def test_firmware_version_that_does_not_compare_raises(box, fake_instrument, method, args):
    box._fw_ver = "3.1.0"
    with pytest.raises(TypeError):
        getattr(box, method)(*args)
    assert fake_instrument.sent == []


# State string and lock polling

@pytest.mark.parametrize("replies, code, msg, digits, pauses", [
    pytest.param(["1876543210"], RetCode.OK, "", "187654321", 0, id="locked-at-once"),
    pytest.param([UNLOCKED, UNLOCKED, "0123456780", "1000000000"], RetCode.OK, "", "100000000", 3,
                 id="locked-on-the-fourth-read"),
    pytest.param([UNLOCKED] * 12, RetCode.ERROR_PLO_UNLOCK, "PLO unlock for 3.3s", "000000000", 11, id="never-locked"),
    pytest.param([UNLOCKED, UNLOCKED, "0555555551"], RetCode.ERROR_UD_STATE, "Unknown UD state:055555555(1)",
                 "055555555", 2, id="warning-result-on-the-third-read"),
    pytest.param(["10000000033"], RetCode.ERROR_UD_STATE, "Unknown UD state:100000000(33)", "100000000", 0,
                 id="error-result-while-locked"),
    pytest.param(["100000000 0 "], RetCode.OK, "", "100000000", 0, id="result-with-blanks"),
    pytest.param([UNLOCKED, "1000000000000"], RetCode.OK, "", "100000000", 1, id="longer-re-read-is-parsed"),
    pytest.param(["100000000"], RetCode.ERROR_UD_STATE, "Invalid state: 100000000", "123456789", 0, id="9-characters"),
    pytest.param(["1000000000000"], RetCode.ERROR_UD_STATE, "Invalid state: 1000000000000", "123456789", 0,
                 id="13-characters"),
    pytest.param(["10a0000000"], RetCode.ERROR_UD_STATE, CHECK_FAILED, "103456789", 0, id="letter-among-the-digits"),
    pytest.param(["100000000x"], RetCode.ERROR_UD_STATE, CHECK_FAILED, "100000000", 0, id="result-not-a-number"),
    pytest.param(["1000000007"], RetCode.ERROR_UD_STATE, CHECK_FAILED, "100000000", 0, id="result-of-no-code"),
    pytest.param([UNLOCKED, "1"], RetCode.ERROR_UD_STATE, CHECK_FAILED, "100000000", 1, id="short-re-read"),
    pytest.param([UNLOCKED, FAILED], RetCode.ERROR_UD_STATE, CHECK_FAILED, "000000000", 1, id="failed-re-read"),
])
def test_state_read_sequences(box, fake_instrument, caplog, sleeps, replies, code, msg, digits, pauses):
    fake_instrument.script({"UDGETSTATE": replies})
    ret = box.getUDState()
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    assert ret.RetData is (box._Tarvel__state if code is RetCode.OK else None)
    assert cache(box) == digits
    assert fake_instrument.sent == ["UDGETSTATE"] * len(replies) and sleeps == [0.3] * pauses
    logged = [] if code is RetCode.OK or msg.startswith("Unknown") else [("ERROR", msg)]
    assert messages(caplog, "Device") == logged
    if msg == CHECK_FAILED:
        assert_logged_exception(caplog, "Device", msg)


@pytest.mark.parametrize("fw, replies, method, message", [
    ("3.0.2.1", {}, "queryStaticIP",
     "This FW ver: 3.0.2.1 not support query Static IP, please upgrade to v3.1.0 or later."),
    ("3.0.2.2", {"UDGETSTATE": "123"}, "getUDState", "Invalid state: 123"),
    ("3.0.2.2", {"UDGETSTATE": [UNLOCKED] * 12}, "getUDState", "PLO unlock for 3.3s"),
])
def test_failure_is_logged_before_its_record_is_made(start, fake_instrument, caplog, monkeypatch, fw, replies, method,
                                                    message):
    box = start(fw=fw)
    fake_instrument.script(replies)

    def no_records(*args, **kwargs):
        raise RuntimeError("no records")
    monkeypatch.setattr(Tarvix, "RetType", no_records)
    with pytest.raises(RuntimeError):
        getattr(box, method)()
    assert messages(caplog, "Device") == [("ERROR", message)]


@pytest.mark.parametrize("item, expected", [(UDState.CH2, 7), (2, 7), (8, 1), (-1, None)])
def test_state_read_of_one_item(box, fake_instrument, item, expected):
    fake_instrument.script({"UDGETSTATE": [UNLOCKED, "1876543210"]})
    ret = box.getUDState(item=item)
    assert ret.RetCode is RetCode.OK
    if expected is None:
        assert ret.RetData is box._Tarvel__state
    else:
        assert type(ret.RetData) is int and ret.RetData == expected


def test_failed_state_query_is_returned_unchanged(box, fake_instrument, caplog):
    fake_instrument.script({"UDGETSTATE": FAILED})
    assert box.getUDState() is FAILED
    assert cache(box) == "123456789" and caplog.records == []


def test_state_read_of_an_item_without_member_raises_before_sending(box, fake_instrument):
    with pytest.raises(ValueError):
        box.getUDState(9)
    assert fake_instrument.sent == []


def test_state_item_without_name_fails_the_check(box, fake_instrument, caplog):
    fake_instrument.script({"UDGETSTATE": "1000000000"})
    assert result(box.getUDState("CH1")) == (RetCode.ERROR_UD_STATE, CHECK_FAILED, None)
    assert_logged_exception(caplog, "Device", CHECK_FAILED)


@pytest.mark.parametrize("args, sent", [
    pytest.param((dict(zip(reversed(ITEMS), [1, 0, 1, 1, 0, 0, 1, 0, 1])),), "UDSETSTATE 101001101",
                 id="whole-state-in-item-order"),
    pytest.param((1, UDState.CH1), "UDSETSTATE 113456789", id="one-item"),
    pytest.param(("0", 8), "UDSETSTATE 123456780", id="integer-item-text-digit"),
    pytest.param((0, UDState.PLO_LOCK), "UDSETSTATE 023456789", id="lock-item-too"),
    pytest.param((UD_REF.EXTERNAL, UDState.SOURCE_100M), "UDSETSTATE 123451789", id="source-member"),
    pytest.param((0, UDState.SOURCE_100M), "UDSETSTATE 123450789", id="source-value"),
])
def test_state_set(box, fake_instrument, args, sent):
    given = dict(args[0]) if isinstance(args[0], dict) else None
    fake_instrument.script({"UDSETSTATE": "1999999990"})
    ret = box.setUDState(*args)
    assert ret.RetCode is RetCode.OK and ret.RetData is box._Tarvel__state and cache(box) == "199999999"
    assert fake_instrument.sent_raw == [sent + "\n"]
    if given is not None:
        assert args[0] == given


def test_state_set_waits_for_the_lock(box, fake_instrument, sleeps):
    fake_instrument.script({"UDSETSTATE": "0999999990", "UDGETSTATE": "1888888880"})
    assert box.setUDState(5, UDState.CH2).RetData == dict(zip(ITEMS, [1] + [8] * 8))
    assert fake_instrument.sent == ["UDSETSTATE 125456789", "UDGETSTATE"] and sleeps == [0.3]


def test_state_set_of_one_item_starts_from_the_returned_cache(box, fake_instrument):
    fake_instrument.script({"UDGETSTATE": "1234567890", "UDSETSTATE": "1234567890"})
    box.getUDState().RetData["CH2"] = 0
    box.setUDState(1, UDState.CH1)
    assert fake_instrument.sent[-1] == "UDSETSTATE 110456789"


@pytest.mark.parametrize("reply, code, msg, digits", [
    (RetType(RetCode.ERROR_CMD, data="1000000010"), RetCode.OK, "", "100000001"),
    (RetType(RetCode.ERROR_CMD, data="0"), RetCode.ERROR_UD_STATE, "Invalid state: 0", "123456789"),
    (FAILED, RetCode.ERROR_UD_STATE, SET_FAILED, "123456789"),
])
def test_state_set_parses_even_a_failed_reply(box, fake_instrument, caplog, reply, code, msg, digits):
    fake_instrument.script({"UDSETSTATE": reply})
    ret = box.setUDState(1, UDState.CH1)
    assert (ret.RetCode, ret.RetMsg) == (code, msg) and cache(box) == digits
    if msg:
        assert ("ERROR", msg) in messages(caplog, "Device")


@pytest.mark.parametrize("args, logged_state", [
    pytest.param((1, 99), None, id="integer-item-without-member"),
    pytest.param(({"PLO_LOCK": 1},), "{'PLO_LOCK': 1}", id="item-missing"),
    pytest.param((None,), "None", id="no-mapping"),
    pytest.param((5, UDState.SOURCE_100M), state_text(), id="no-reference-source"),
    # Every item is sent as one ASCII digit: anything else would shift the items or add a command.
    pytest.param((10, UDState.CH1), state_text(CH1=10), id="two-digits"),
    pytest.param((-1, UDState.CH1), state_text(CH1=-1), id="negative"),
    pytest.param(("1\nRESET_STATIC_IP_REBOOT", UDState.CH1), state_text(CH1="1\nRESET_STATIC_IP_REBOOT"),
                 id="line-break"),
    pytest.param((" 1", UDState.CH1), state_text(CH1=" 1"), id="blank"),
    pytest.param((True, UDState.CH1), state_text(CH1=True), id="boolean"),
    pytest.param((1.0, UDState.CH1), state_text(CH1=1.0), id="real"),
    pytest.param(("\u0663", UDState.CH1), state_text(CH1="\u0663"), id="non-ascii-digit"),
    pytest.param(({**dict(zip(ITEMS, [1] * 9)), "CH1": "", "CH2": "12"},),
                 str({**dict(zip(ITEMS, [1] * 9)), "CH1": "", "CH2": "12"}), id="nine-digits-in-wrong-places"),
])
def test_state_set_failures_send_nothing(box, fake_instrument, caplog, args, logged_state):
    ret = box.setUDState(*args)
    assert result(ret) == (RetCode.ERROR_UD_STATE, SET_FAILED, None)
    assert fake_instrument.sent == [] and cache(box) == "123456789"
    assert messages(caplog, "Device") == [("ERROR", SET_FAILED)] + ([("ERROR", logged_state)] if logged_state else [])
    assert_logged_exception(caplog, "Device", SET_FAILED)


@pytest.mark.parametrize("args, logged_state", [
    pytest.param((1,), [("ERROR", "{}")], id="state-made-before-the-lookup"),
    pytest.param((1, 2), [], id="integer-item-converted-first"),
])
def test_state_set_without_the_modules_enumeration(box, fake_instrument, caplog, monkeypatch, args, logged_state):
    monkeypatch.delattr(Tarvix, "UDState")
    assert result(box.setUDState(*args)) == (RetCode.ERROR_UD_STATE, SET_FAILED, None)
    assert messages(caplog, "Device") == [("ERROR", SET_FAILED)] + logged_state and fake_instrument.sent == []


def test_state_items_follow_the_enumeration_of_the_module(box, fake_instrument, monkeypatch):
    small = enum.Enum("UDState", [("PLO_LOCK", 0), ("CH1", 1), ("CH2", 2), ("NO_SET", -1)])
    monkeypatch.setattr(Tarvix, "UDState", small)
    fake_instrument.script({"UDGETSTATE": "1010", "UDSETSTATE": "1110"})
    assert box.getUDState(small.NO_SET).RetData == {**dict(zip(ITEMS, range(1, 10))), "CH1": 0, "CH2": 1}
    box.setUDState({"PLO_LOCK": 1, "CH1": 1, "CH2": 0}, small.NO_SET)
    assert fake_instrument.sent == ["UDGETSTATE", "UDSETSTATE 110"] and box._Tarvel__state["CH2"] == 1


# Frequency dialect

@pytest.mark.parametrize("fw, old_dialect, served", FIRMWARE)
@pytest.mark.parametrize("args, kwargs, old, new", [
    ((25000000, 28000000, 3000000), {}, "UDFREQ 25000000 RFFREQ 28000000 IFFREQ 3000000", "FREQ 25000000"),
    ((26000000,), {"forceSend": True}, "UDFREQ 26000000 RFFREQ 0 IFFREQ 0", "FREQ 26000000"),
])
def test_frequency_setting_by_firmware(start, fake_instrument, fw, old_dialect, served, args, kwargs, old, new):
    box = start(fw=fw)
    fake_instrument.script({"FREQ": "OK,0", "UDFREQ": "OK,0"})
    assert result(box.setUDFreq(*args, **kwargs)) == (RetCode.OK, "", None)
    assert fake_instrument.sent_raw == [(old if old_dialect else new) + "\n"]


@pytest.mark.parametrize("args, old, new", [
    ((24000000.9, 28000000.9, -3000000.9), "UDFREQ 24000000 RFFREQ 28000000 IFFREQ -3000000", "FREQ 24000000"),
    ((-0.5, 0, 0.5), "UDFREQ 0 RFFREQ 0 IFFREQ 0", "FREQ 0"),
    ((True, False, 2), "UDFREQ 1 RFFREQ 0 IFFREQ 2", "FREQ 1"),
    (("24000000", 0, 0), TypeError, "FREQ 24000000"),
    (("24e6", 0, 0), TypeError, ValueError),
    ((None, 0, 0), TypeError, TypeError),
    ((24000000, None, 0), TypeError, "FREQ 24000000"),
])
@pytest.mark.parametrize("fw", ["2.1.3", "2.1.4"])
def test_frequency_command_texts(start, fake_instrument, fw, args, old, new):
    box = start(fw=fw)
    expected = old if fw == "2.1.3" else new
    fake_instrument.script({"FREQ": "0", "UDFREQ": "0"})
    if isinstance(expected, type):
        with pytest.raises(expected):
            box._sendUDFreqCmd(*args)
        assert fake_instrument.sent == []
    else:
        assert box._sendUDFreqCmd(*args, forceSend=True).RetData == "0"
        assert fake_instrument.sent == [expected]


def test_failed_frequency_command_is_returned_by_the_setting(box, fake_instrument):
    fake_instrument.script({"FREQ": FAILED})
    assert box.setUDFreq(25000000, 28000000, 3000000) is FAILED


@pytest.mark.parametrize("fw, old_dialect, served", FIRMWARE)
def test_frequency_read_by_firmware(start, fake_instrument, caplog, fw, old_dialect, served):
    box = start(fw=fw)
    fake_instrument.script({"QUERYFREQ?": "28000000"})
    ret = box.getUDFreq()
    assert ret.RetCode is RetCode.OK
    assert list(ret.RetData.items()) == [("UDFreq", 0 if old_dialect else 28000000), ("RFFreq", 0), ("IFFreq", 0)]
    if old_dialect:
        assert fake_instrument.sent == []
        assert messages(caplog, "Device") == [("WARNING", "This FW ver not support query current frequency from UD")]
    else:
        assert fake_instrument.sent_raw == ["QUERYFREQ?\n"] and caplog.records == []


@pytest.mark.parametrize("reply, expected", [("", 0), (" 28000000 ", 28000000), ("-5", -5)])
def test_frequency_read_replies(box, fake_instrument, reply, expected):
    fake_instrument.script({"QUERYFREQ?": reply})
    ret = box.getUDFreq()
    assert ret.RetCode is RetCode.OK and ret.RetData == {"UDFreq": expected, "RFFreq": 0, "IFFreq": 0}
    assert type(ret.RetData["UDFreq"]) is int


@pytest.mark.parametrize("reply", ["28000000.0", "28 GHz", RetType(data=None)])
def test_frequency_read_of_a_bad_reply_is_a_command_error(box, fake_instrument, caplog, reply):
    fake_instrument.script({"QUERYFREQ?": reply})
    assert result(box.getUDFreq()) == (RetCode.ERROR_CMD, "Exception", None)
    assert_logged_exception(caplog, "Device", "Exception")


def test_frequency_read_failures_never_raise(box, fake_instrument, caplog):
    fake_instrument.script({"QUERYFREQ?": FAILED})
    assert box.getUDFreq() is FAILED
    box._fw_ver = "3.1.0"
    assert result(box.getUDFreq()) == (RetCode.ERROR_CMD, "Exception", None)
    assert fake_instrument.sent == ["QUERYFREQ?"]
    assert_logged_exception(caplog, "Device", "Exception")
