"""The dual beamformer driver: module, construction, argument conversions, frequencies, reference and TRx."""

import enum
from decimal import Decimal
from fractions import Fraction

import pytest

import quorvex.BrenkPublic as public
import quorvex.BrenkUtils as utils
from quorvex.BrenkPublic import DevInterface, RetCode
from quorvex.BrenkUtils import VER, RetType, _RspType
from quorvex.brenkdev import Twinra
from quorvex.brenkdev.Twinra import Zendrel
from quorvex.brenkdev.device import BrenkDevType, Device
from tests.support.logs import messages
from tests.support.twinra import FAILED, START_UP, make_zendrel, result, started_zendrel


@pytest.fixture
def zendrel(fake_instrument, caplog):
    return started_zendrel(fake_instrument, caplog)


# The module


def test_namespace_in_binding_order():
    assert [name for name in vars(Twinra) if not name.startswith("__")] == [
        "IntEnum", "auto", "Device", "RetCode", "RspType", "RetType", "VER",
        "_MAX_GAIN_DB", "_LO_STATUS", "_REF_SOURCE", "_TRX_STATE", "Zendrel"]
    assert (Twinra.IntEnum, Twinra.auto, Twinra.Device) == (enum.IntEnum, enum.auto, Device)
    assert (Twinra.RetCode, Twinra.RspType, Twinra.RetType, Twinra.VER) == (
        public.RetCode, utils._RspType, utils.RetType, utils.VER)
    assert type(Twinra._MAX_GAIN_DB) is int and Twinra._MAX_GAIN_DB == 80
    assert Twinra.__name__ == "quorvex.brenkdev.Twinra" and not hasattr(Twinra, "__all__")

    namespace = {}
    exec("from quorvex.brenkdev.Twinra import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == sorted(
        ["IntEnum", "auto", "Device", "RetCode", "RspType", "RetType", "VER", "Zendrel"])


@pytest.mark.parametrize("name, doc, members", [
    ("_LO_STATUS", "LO status enumeration.", ["LO_UNLOCKED", "LO_LOCKED"]),
    ("_REF_SOURCE", "Reference source enumeration.", ["INTERNAL", "EXTERNAL_10M", "EXTERNAL_100M"]),
    ("_TRX_STATE", "TRx state enumeration.", ["STANDBY", "TX", "RX", "SLEEP"]),
])
def test_enumerations(name, doc, members):
    cls = getattr(Twinra, name)
    assert issubclass(cls, enum.IntEnum) and cls.__doc__ == doc
    assert (cls.__module__, cls.__qualname__) == ("quorvex.brenkdev.Twinra", name)
    assert [(m.name, m.value) for m in cls] == list(zip(members, range(len(members))))
    assert cls(1) == 1 and cls[members[-1]] + 0 == len(members) - 1


# Construction


def test_construction(fake_instrument, caplog):
    zendrel = make_zendrel(fake_instrument, None, "10.0.0.20", DevInterface.USB, True)
    assert fake_instrument.sent == ["GET_FW_VER"]
    assert messages(caplog, "Device") == [("DEBUG", "Twinra init")]
    assert (zendrel.sn, zendrel.devtype, zendrel.connection) == ("SN0020", BrenkDevType.DEV_DUAL_BF, fake_instrument)
    assert (zendrel.address, zendrel._dev_interface, zendrel.is_web_mode) == ("10.0.0.20", DevInterface.USB, True)
    assert zendrel._fw_ver == VER("3.0.2.2")
    attributes = {
        "_dfu_support": True, "_fpga_support": True,
        "_rf_freq_max": 29000000, "_rf_freq_min": 26000000, "_if_freq_max": 8000000, "_if_freq_min": 5000000,
        "_lo_freq_max": 24000000, "_lo_freq_min": 18000000, "_az_max": 60, "_el_max": 30,
    }
    assert {name: getattr(zendrel, name) for name in attributes} == attributes
    assert all(type(getattr(zendrel, name)) is type(value) for name, value in attributes.items())


def test_failed_version_query_leaves_the_base_version(fake_instrument, caplog):
    zendrel = make_zendrel(fake_instrument, {"GET_FW_VER": FAILED})
    assert zendrel._fw_ver == VER("0.0.0")
    assert messages(caplog, "Device") == [("DEBUG", "Twinra init")]


@pytest.mark.parametrize("build, error", [
    pytest.param(lambda fake: Zendrel("SN0020", BrenkDevType.DEV_DUAL_BF, connection=fake), TypeError, id="keyword"),
    pytest.param(lambda fake: make_zendrel(fake, {"GET_FW_VER": "3.x"}), ValueError, id="bad-version-text"),
])
def test_construction_errors_propagate(fake_instrument, build, error):
    with pytest.raises(error):
        build(fake_instrument)


def test_lo_limits_are_derived_once(zendrel, fake_instrument):
    fake_instrument.script({"SET_LO_FREQ": "OK"})
    zendrel._rf_freq_max = 40000000
    zendrel._if_freq_min = 1000000
    assert zendrel._lo_freq_max == 24000000
    assert zendrel.setLoFreq(24000001).RetCode is RetCode.ERROR_UD_FREQ
    zendrel._lo_freq_max = 25000000
    assert zendrel.setLoFreq(24000001).RetCode is RetCode.OK
    assert fake_instrument.sent == ["SET_LO_FREQ 24000001"]


COMMANDS = [
    ("_setLoFreq", "SET_LO_FREQ"), ("_getLoFreq", "GET_LO_FREQ"), ("_getLoStatus", "GET_LO_STATUS"),
    ("_setRfFreq", "SET_RF_FREQ"), ("_getRfFreq", "GET_RF_FREQ"), ("_setRefSource", "SET_REF_CONFIG"),
    ("_getRefSource", "GET_REF_CONFIG"), ("_setBeam", "SETBEAM"), ("_setTRx", "TDD"), ("_getTRx", "TDD?"),
    ("_setRxUdAtt", "RX_USER_ATT"), ("_setTxUdAtt", "TX_USER_ATT"),
]


def test_command_table_follows_the_base_table(fake_instrument):
    base = Device("SN0020", BrenkDevType.DEV_DUAL_BF, fake_instrument)._cmd_list
    zendrel = make_zendrel(fake_instrument)
    assert list(zendrel._cmd_list.items()) == list(base.items()) + [
        (key, (text, _RspType.RSP_STRING)) for key, text in COMMANDS]


def test_command_table_replaces_entries_of_a_base(fake_instrument):
    class Pre(Device):
        def _initDevCmd(self):
            super()._initDevCmd()
            self._cmd_list["_setBeam"] = ("OLD_BEAM", _RspType.RSP_INT)

    class Mixed(Zendrel, Pre):
        pass

    fake_instrument.script(START_UP)
    mixed = Mixed("SN0020", BrenkDevType.DEV_DUAL_BF, fake_instrument)
    assert mixed._cmd_list["_setBeam"] == ("SETBEAM", _RspType.RSP_STRING)
    # A replaced key keeps its place; the others follow in table order.
    assert list(mixed._cmd_list)[-12:] == ["_setBeam"] + [key for key, _ in COMMANDS if key != "_setBeam"]


# Argument conversions: ints pass, other numbers truncate toward zero, floats widen; text is refused


class Exploding:
    def __int__(self):
        raise RuntimeError("no number today")


@pytest.mark.parametrize("call, sent", [
    pytest.param(lambda z: z.setLoFreq(21000000.9), "SET_LO_FREQ 21000000", id="float-truncates"),
    pytest.param(lambda z: z.setRfFreq(rf_freq=Decimal("28000000.99")), "SET_RF_FREQ 28000000", id="decimal"),
    pytest.param(lambda z: z.setRefSource(2.9), "SET_REF_CONFIG 2", id="float-down"),
    pytest.param(lambda z: z.setRefSource(-0.5), "SET_REF_CONFIG 0", id="negative-toward-zero"),
    pytest.param(lambda z: z.setRefSource(True), "SET_REF_CONFIG 1", id="bool"),
    pytest.param(lambda z: z.setRefSource(Twinra._REF_SOURCE.EXTERNAL_100M), "SET_REF_CONFIG 2", id="int-enum"),
    pytest.param(lambda z: z.setTRx(trx=Twinra._TRX_STATE.RX), "TDD 2", id="keyword-enum"),
    pytest.param(lambda z: z.setRxUdGain(Fraction(7, 2)), "RX_USER_ATT 68", id="fraction"),
    pytest.param(lambda z: z.setBeam(10.7, -90.2, 5.9), "SETBEAM 5,10,270", id="truncated-before-modulo"),
    pytest.param(lambda z: z.setBeam(phi=20, gain=-3, theta=10), "SETBEAM -3,10,20", id="keywords"),
])
def test_arguments_convert(zendrel, fake_instrument, call, sent):
    fake_instrument.script({sent.split(" ")[0]: "OK"})
    assert call(zendrel).RetCode is RetCode.OK
    assert fake_instrument.sent == [sent]


@pytest.mark.parametrize("call, error, text", [
    pytest.param(lambda z: z.setLoFreq("21000000"), TypeError,
                 "Zendrel.setLoFreq() argument 'lo_freq' must be int, not str", id="text"),
    pytest.param(lambda z: z.setRefSource(None), TypeError,
                 "Zendrel.setRefSource() argument 'source' must be int, not NoneType", id="none"),
    pytest.param(lambda z: z.setTRx([1]), TypeError,
                 "Zendrel.setTRx() argument 'trx' must be int, not list", id="list"),
    pytest.param(lambda z: z.checkHarmonic(1, 2, 3j), TypeError,
                 "Zendrel.checkHarmonic() argument 'bandwidth' must be int, not complex", id="complex"),
    pytest.param(lambda z: z.setBeam("a", None), TypeError,
                 "Zendrel.setBeam() argument 'theta' must be int, not str", id="first-bad-argument-named"),
    pytest.param(lambda z: z.setAzElBeam(0, "1"), TypeError,
                 "Zendrel.setAzElBeam() argument 'elevation' must be float, not str", id="float-parameter"),
    pytest.param(lambda z: z.setRxUdGain(float("nan")), ValueError, "cannot convert float NaN to integer", id="nan"),
    pytest.param(lambda z: z.setTxUdGain(float("-inf")), OverflowError,
                 "cannot convert float infinity to integer", id="infinity"),
    pytest.param(lambda z: z.setAzElBeam(10 ** 400, 0), OverflowError, "int too large to convert to float",
                 id="huge-int-to-float"),
    pytest.param(lambda z: z.setRxUdGain(Exploding()), RuntimeError, "no number today", id="raising-conversion"),
    pytest.param(lambda z: z.setTRx(), TypeError,
                 "Zendrel.setTRx() missing 1 required positional argument: 'trx'", id="missing"),
    pytest.param(lambda z: z.setLoFreq(1, 2), TypeError,
                 "Zendrel.setLoFreq() takes from 1 to 2 positional arguments but 3 were given", id="surplus"),
    pytest.param(lambda z: z.setLoFreq(freq=1), TypeError,
                 "Zendrel.setLoFreq() got an unexpected keyword argument 'freq'", id="unknown-keyword"),
])
def test_argument_errors_are_raised_before_anything_is_sent(zendrel, fake_instrument, caplog, call, error, text):
    with pytest.raises(error) as caught:
        call(zendrel)
    assert str(caught.value) == text
    assert fake_instrument.sent == [] and caplog.records == []


# LO and RF frequency


@pytest.mark.parametrize("call, sent", [
    (lambda z: z.setLoFreq(18000000), "SET_LO_FREQ 18000000"),
    (lambda z: z.setLoFreq(24000000), "SET_LO_FREQ 24000000"),
    (lambda z: z.setLoFreq(), "SET_LO_FREQ 21000000"),
    (lambda z: z.setRfFreq(26000000), "SET_RF_FREQ 26000000"),
    (lambda z: z.setRfFreq(29000000), "SET_RF_FREQ 29000000"),
    (lambda z: z.setRfFreq(), "SET_RF_FREQ 28000000"),
])
def test_frequency_setting_inside_the_limits_is_sent(zendrel, fake_instrument, caplog, call, sent):
    reply = RetType(data="OK")
    fake_instrument.script({sent.split(" ")[0]: reply})
    assert call(zendrel) is reply
    assert fake_instrument.sent == [sent] and caplog.records == []


@pytest.mark.parametrize("call, message", [
    (lambda z: z.setLoFreq(17999999), "Invalid frequency: 17999999 (18000000 - 24000000)"),
    (lambda z: z.setLoFreq(24000001), "Invalid frequency: 24000001 (18000000 - 24000000)"),
    (lambda z: z.setLoFreq(True), "Invalid frequency: 1 (18000000 - 24000000)"),
    (lambda z: z.setRfFreq(25999999), "Invalid frequency: 25999999 (26000000 - 29000000)"),
    (lambda z: z.setRfFreq(29000001.5), "Invalid frequency: 29000001 (26000000 - 29000000)"),
])
def test_frequency_outside_the_limits_is_refused(zendrel, fake_instrument, caplog, call, message):
    assert result(call(zendrel)) == (RetCode.ERROR_UD_FREQ, message, None)
    assert fake_instrument.sent == []
    assert messages(caplog, "Device") == [("ERROR", message)]


@pytest.mark.parametrize("method, limits, freq, shown", [
    ("setLoFreq", {"_lo_freq_min": 18000000.0, "_lo_freq_max": 24000000.0}, 1, "18000000 - 24000000"),
    ("setRfFreq", {"_rf_freq_min": 26000000.7, "_rf_freq_max": Decimal("29000000.9")}, 29000001,
     "26000000 - 29000000"),
])
def test_refusal_shows_the_limits_as_integers(zendrel, fake_instrument, caplog, method, limits, freq, shown):
    vars(zendrel).update(limits)
    message = f"Invalid frequency: {freq} ({shown})"
    assert result(getattr(zendrel, method)(freq)) == (RetCode.ERROR_UD_FREQ, message, None)
    assert fake_instrument.sent == [] and messages(caplog, "Device") == [("ERROR", message)]


@pytest.mark.parametrize("call, command, log", [
    (lambda z: z.setLoFreq(), "SET_LO_FREQ", "Failed to set lo frequency: 21000000 (error: 11)"),
    (lambda z: z.setRfFreq(), "SET_RF_FREQ", "Failed to set RF frequency: 28000000 (error: 11)"),
    (lambda z: z.setRefSource(1), "SET_REF_CONFIG", "Failed to set reference source: 1 (error: 11)"),
    (lambda z: z.setTRx(2.5), "TDD", "Failed to set TRx: 2 (error: 11)"),
])
def test_refused_setting_returns_the_devices_record(zendrel, fake_instrument, caplog, call, command, log):
    fake_instrument.script({command: FAILED})
    assert call(zendrel) is FAILED
    assert messages(caplog, "Device") == [("ERROR", log)]


@pytest.mark.parametrize("method, command, log", [
    ("getLoFreq", "GET_LO_FREQ", "Get lo frequency: 21000000 kHz"),
    ("getRfFreq", "GET_RF_FREQ", "Get RF frequency: 21000000 kHz"),
])
def test_frequency_reading(zendrel, fake_instrument, caplog, method, command, log):
    reply = RetType(data="21000000")
    fake_instrument.script({command: [reply, FAILED]})
    assert getattr(zendrel, method)() is reply
    assert messages(caplog, "Device") == [("DEBUG", log)]
    caplog.clear()
    assert getattr(zendrel, method)() is FAILED
    assert caplog.records == [] and fake_instrument.sent == [command, command]


# Reference source and TRx state


@pytest.mark.parametrize("call, sent", [
    (lambda z: z.setRefSource(), "SET_REF_CONFIG 0"),
    (lambda z: z.setRefSource(2), "SET_REF_CONFIG 2"),
    (lambda z: z.setTRx(0), "TDD 0"),
    (lambda z: z.setTRx(3), "TDD 3"),
])
def test_enumerated_setting_is_sent(zendrel, fake_instrument, caplog, call, sent):
    fake_instrument.script({sent.split(" ")[0]: "OK"})
    assert result(call(zendrel)) == (RetCode.OK, "", "OK")
    assert fake_instrument.sent == [sent] and caplog.records == []


@pytest.mark.parametrize("call, message", [
    (lambda z: z.setRefSource(3), "Invalid reference source value: 3. Valid values: [0, 1, 2]"),
    (lambda z: z.setRefSource(-1), "Invalid reference source value: -1. Valid values: [0, 1, 2]"),
    (lambda z: z.setTRx(4), "Invalid TRx value: 4. Valid values: [0, 1, 2, 3]"),
    (lambda z: z.setTRx(-0.9 - 1), "Invalid TRx value: -1. Valid values: [0, 1, 2, 3]"),
])
def test_enumerated_setting_outside_the_values_is_refused(zendrel, fake_instrument, caplog, call, message):
    assert result(call(zendrel)) == (RetCode.ERROR_INVALID_PARAMETER, message, None)
    assert fake_instrument.sent == []
    assert messages(caplog, "Device") == [("ERROR", message)]


@pytest.mark.parametrize("call, message", [
    (lambda z: z.setLoFreq(1), "Invalid frequency: 1 (18000000 - 24000000)"),
    (lambda z: z.setTRx(9), "Invalid TRx value: 9. Valid values: [0, 1, 2, 3]"),
    (lambda z: z.setRxUdGain(21), "Invalid RX gain: 21 dB (step -4). Valid range: 0-80 steps"),
    (lambda z: z.setBeam(-1, 90), "Invalid theta angle: -1 (max theta=29.999999999999996 at phi=90)"),
    (lambda z: z.setAzElBeam(70, 0), "Invalid angles: az=70.0, el=0.0 (max az=60, max el=30)"),
])
def test_refusal_is_logged_before_its_record_is_made(zendrel, caplog, monkeypatch, call, message):
    def no_records(*args, **kwargs):
        raise RuntimeError("no records")
    monkeypatch.setattr(Twinra, "RetType", no_records)
    with pytest.raises(RuntimeError):
        call(zendrel)
    assert messages(caplog, "Device") == [("ERROR", message)]


def test_valid_values_come_from_the_modules_enumeration_at_the_call(zendrel, fake_instrument, monkeypatch):
    monkeypatch.setattr(Twinra, "_TRX_STATE", enum.IntEnum("_TRX_STATE", [("OFF", 5), ("ON", 7)]))
    assert zendrel.setTRx(1).RetMsg == "Invalid TRx value: 1. Valid values: [5, 7]"
    fake_instrument.script({"TDD": "OK"})
    assert zendrel.setTRx(7).RetCode is RetCode.OK
    assert fake_instrument.sent == ["TDD 7"]


READINGS = [
    pytest.param("getRefSource", "GET_REF_CONFIG", "Get reference source: %s", id="reference"),
    pytest.param("getTRx", "TDD?", "Get TRx: %s", id="trx"),
    pytest.param("getLoStatus", "GET_LO_STATUS", "LO status: %s", id="lo-status"),
]
NAMES = {"getRefSource": ["INTERNAL", "EXTERNAL_10M", "EXTERNAL_100M"], "getTRx": ["STANDBY", "TX", "RX", "SLEEP"],
         "getLoStatus": ["LO_UNLOCKED", "LO_LOCKED"]}


@pytest.mark.parametrize("method, command, log", READINGS)
@pytest.mark.parametrize("data", ["1", " +1 \n", 1, 1.7])
def test_enumerated_reading_logs_the_members_name(zendrel, fake_instrument, caplog, method, command, log, data):
    reply = RetType(data=data)
    fake_instrument.script({command: reply})
    ret = getattr(zendrel, method)()
    assert ret is reply and ret.RetData is data
    assert messages(caplog, "Device") == [("DEBUG", log % NAMES[method][1])]
    assert fake_instrument.sent == [command]


ENUMERATIONS = {"getRefSource": "_REF_SOURCE", "getTRx": "_TRX_STATE", "getLoStatus": "_LO_STATUS"}


@pytest.mark.parametrize("method, command, log", READINGS)
def test_enumerated_reading_that_failed_is_returned_without_a_log(zendrel, fake_instrument, caplog, monkeypatch,
                                                                  method, command, log):
    # A failed reading names no member: the module's enumeration is not even looked up.
    monkeypatch.delattr(Twinra, ENUMERATIONS[method])
    fake_instrument.script({command: RetType(RetCode.ERROR_CMD, "link down", data="junk")})
    assert getattr(zendrel, method)().RetData == "junk"
    assert caplog.records == []


@pytest.mark.parametrize("method, command, data, error", [
    ("getLoStatus", "GET_LO_STATUS", "2", ValueError),
    ("getRefSource", "GET_REF_CONFIG", "3", ValueError),
    ("getTRx", "TDD?", "-1", ValueError),
    ("getTRx", "TDD?", "1.0", ValueError),
    ("getTRx", "TDD?", "", ValueError),
    ("getRefSource", "GET_REF_CONFIG", None, TypeError),
])
def test_enumerated_reading_of_an_unknown_value_raises(zendrel, fake_instrument, caplog, method, command, data,
                                                       error):
    fake_instrument.script({command: RetType(data=data)})
    with pytest.raises(error):
        getattr(zendrel, method)()
    assert caplog.records == []
