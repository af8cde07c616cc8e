"""UD frequency of a converter: setting with the plan and harmonic checks, reading back, injection LOs."""

import pytest

from quorvex.BrenkPublic import DevInterface, RetCode
from quorvex.BrenkUtils import RetType
from quorvex.brenkdev.Convix import UDConverter
from tests.support.convix import make_converter, started_converter
from tests.support.logs import assert_logged_exception, messages
from tests.support.numbers import UnequalInt

FAILED = RetType(RetCode.ERROR_CMD, "link down")
WARNING_PAIR = (24000000, 30000000, 6000000)  # IF inside LO/4 +- 120000
WARNING_TEXT = "Harmonic warning <LO:24000000,IF:6000000> by IF range: (5880000.0, 6120000.0)"


@pytest.fixture
def converter(fake_instrument, caplog):
    return started_converter(fake_instrument, caplog)


@pytest.fixture
def usb_converter(fake_instrument, caplog):
    return started_converter(fake_instrument, caplog, link=DevInterface.USB)


def result(ret):
    return ret.RetCode, ret.RetMsg, ret.RetData


# Setting: the frequency plan and the firmware's result number


@pytest.mark.parametrize("args, kwargs, sent", [
    pytest.param((25000000, 28000000, 3000000), {}, "SET_LO_FREQ 25000000000", id="rf-is-lo-plus-if"),
    pytest.param((30000000, 26000000, 4000000), {}, "SET_LO_FREQ 30000000000", id="rf-is-lo-minus-if"),
    pytest.param((25000000.5, 28000000, 2999999.5), {}, "SET_LO_FREQ 25000000500", id="integer-rf-real-sum"),
    pytest.param((25000000, UnequalInt(28000000), 3000000), {}, "SET_LO_FREQ 25000000000", id="rf-equal-by-eq"),
    pytest.param((26000000,), {"forceSend": True}, "SET_LO_FREQ 26000000000", id="forced-skips-the-plan"),
    pytest.param(WARNING_PAIR, {"forceSend": 1}, "SET_LO_FREQ 24000000000", id="forced-skips-the-harmonic-check"),
])
def test_frequency_plan_passes_and_the_setting_is_sent(converter, fake_instrument, caplog, args, kwargs, sent):
    fake_instrument.script({"SET_LO_FREQ": "0"})
    assert result(converter.setUDFreq(*args, **kwargs)) == (RetCode.OK, "", None)
    assert fake_instrument.sent == [sent]
    assert messages(caplog, "Device") == [("INFO", "[SN0001] Set freq to FW: 0")]


@pytest.mark.parametrize("args", [
    pytest.param((26000000,), id="rf-and-if-left-at-zero"),
    pytest.param((25000000, 28000000.000001, 3000000), id="a-millionth-off"),
    pytest.param((26000000, 0, 0, 100000, ""), id="forceSend-false-by-truth"),
])
def test_frequency_plan_error_sends_nothing(converter, fake_instrument, caplog, args):
    ret = converter.setUDFreq(*args)
    assert result(ret) == (RetCode.ERROR_FREQ_EQUATION, "Frequency equation error !", None)
    assert fake_instrument.sent == []
    assert messages(caplog, "Device") == [("ERROR", "Frequency equation error !")]


@pytest.mark.parametrize("reply, expected", [
    pytest.param("0", (RetCode.OK, "", None), id="ok"),
    pytest.param("1", (RetCode.OK, "", None), id="firmware-warning-is-success"),
    pytest.param("255", (RetCode.OK, "", None), id="255-is-success"),
    pytest.param("254", (RetCode.ERROR_PLO_CRC, "PLO response CRC error", None), id="254-crc"),
    pytest.param("33", (RetCode.ERROR_PLO_CRC, "", None), id="code-value-default-message"),
    pytest.param("SET_LO_FREQ 25000000000, 20 ", (RetCode.ERROR_FREQ_RANGE, "", None), id="last-field-with-blanks"),
    pytest.param("7,0", (RetCode.OK, "", None), id="only-the-last-field-counts"),
])
def test_result_number_mapping(converter, fake_instrument, caplog, reply, expected):
    fake_instrument.script({"SET_LO_FREQ": reply})
    assert result(converter.setUDFreq(25000000, 28000000, 3000000)) == expected
    assert messages(caplog, "Device") == [("INFO", f"[SN0001] Set freq to FW: {reply}")]


@pytest.mark.parametrize("reply", ["7", "-1", "256"])
def test_result_number_of_no_code_is_a_command_error(converter, fake_instrument, caplog, reply):
    fake_instrument.script({"SET_LO_FREQ": reply})
    assert result(converter.setUDFreq(25000000, 28000000, 3000000)) == (RetCode.ERROR_CMD, "exception", None)
    assert_logged_exception(caplog, "Device", "Exception")


@pytest.mark.parametrize("reply, error", [
    pytest.param("", ValueError, id="empty"),
    pytest.param("0,OK", ValueError, id="last-field-not-a-number"),
    pytest.param(RetType(data=0), AttributeError, id="not-text"),
])
def test_unreadable_result_number_raises_after_the_send(converter, fake_instrument, caplog, reply, error):
    fake_instrument.script({"SET_LO_FREQ": reply})
    with pytest.raises(error):
        converter.setUDFreq(25000000, 28000000, 3000000)
    assert fake_instrument.sent == ["SET_LO_FREQ 25000000000"]
    assert caplog.records == []


@pytest.mark.parametrize("reply, expected", [
    pytest.param("255", (RetCode.WARNING_HARMONIC, WARNING_TEXT, True), id="success-becomes-harmonic-warning"),
    pytest.param("254", (RetCode.ERROR_PLO_CRC, "PLO response CRC error", None), id="crc-error-drops-the-warning"),
    pytest.param("20", (RetCode.ERROR_FREQ_RANGE, "", None), id="other-code-drops-the-warning"),
    pytest.param(FAILED, (RetCode.ERROR_CMD, "link down", None), id="failed-send"),
])
def test_harmonic_warning_and_the_result(converter, fake_instrument, caplog, reply, expected):
    fake_instrument.script({"SET_LO_FREQ": reply})
    ret = converter.setUDFreq(*WARNING_PAIR)
    assert result(ret) == expected
    # The warning is logged before the setting goes out.
    assert messages(caplog, "Device")[0] == ("WARNING", WARNING_TEXT)
    assert fake_instrument.sent == ["SET_LO_FREQ 24000000000"]


def test_failed_send_is_returned_unchanged(converter, fake_instrument, caplog):
    fake_instrument.script({"SET_LO_FREQ": FAILED})
    assert converter.setUDFreq(25000000, 28000000, 3000000) is FAILED
    assert caplog.records == []


@pytest.mark.parametrize("reply", ["254", "not a number", RetType(data=None)])
def test_usb_link_takes_the_result_code_not_the_reply(usb_converter, fake_instrument, caplog, reply):
    fake_instrument.script({"SET_LO_FREQ": reply})
    assert result(usb_converter.setUDFreq(25000000, 28000000, 3000000)) == (RetCode.OK, "", None)
    assert result(usb_converter.setUDFreq(*WARNING_PAIR)) == (RetCode.WARNING_HARMONIC, WARNING_TEXT, True)
    assert ("INFO", "[SN0001] Set freq to FW: OK") in messages(caplog, "Device")


def test_hooks_are_looked_up_on_the_object(fake_instrument):
    class Model(UDConverter):
        harmonic = RetType(msg="from the model", data=["truthy"])

        def getHarmonic(self, freq_ud, freq_if, bandwidth):
            self.calls.append(("getHarmonic", freq_ud, freq_if, bandwidth))
            return self.harmonic

        def _sendUDFreqCmd(self, *args):
            self.calls.append(("_sendUDFreqCmd",) + args)
            return RetType(data="kHz,0")

    model = make_converter(fake_instrument, cls=Model)
    model.calls = []
    ret = model.setUDFreq(freq_ud=25000000, freq_rf=28000000, freq_if=3000000, bandwidth=5)
    assert ret is Model.harmonic and ret.RetCode is RetCode.WARNING_HARMONIC
    assert model.calls == [("getHarmonic", 25000000, 3000000, 5),
                           ("_sendUDFreqCmd", 25000000, 28000000, 3000000, False)]


@pytest.mark.parametrize("freq_ud", ["24000000", b"24000000", bytearray(b"24000000")])
def test_text_frequency_is_refused_before_sending(converter, fake_instrument, freq_ud):
    with pytest.raises(TypeError, match="freq_ud must be a number"):
        converter.setUDFreq(freq_ud, forceSend=True)
    with pytest.raises(TypeError, match="freq_ud must be a number"):
        converter._sendUDFreqCmd(freq_ud, 0, 0)
    assert fake_instrument.sent == []


def test_values_without_arithmetic_raise(converter, fake_instrument):
    with pytest.raises(TypeError):
        converter.setUDFreq(None, 0, 0)
    with pytest.raises(TypeError):
        converter.setUDFreq(25000000, 28000000, 3000000, bandwidth="wide")
    assert fake_instrument.sent == []


# The setting command


@pytest.mark.parametrize("freq_ud, sent", [
    (24000000, "SET_LO_FREQ 24000000000"),
    (24000000.5, "SET_LO_FREQ 24000000500"),
    (1.001, "SET_LO_FREQ 1000"),  # the real product 1000.9999999999999 is truncated
    (-2.5, "SET_LO_FREQ -2500"),
    (10 ** 20, "SET_LO_FREQ 100000000000000000000000"),
])
def test_setting_command_in_hz(converter, fake_instrument, freq_ud, sent):
    reply = RetType(data="anything")
    fake_instrument.script({"SET_LO_FREQ": reply})
    assert converter._sendUDFreqCmd(freq_ud, None, None) is reply
    assert fake_instrument.sent_raw == [sent + "\r\n"]


# The harmonic check


@pytest.mark.parametrize("freq_ud, freq_if, bandwidth, message", [
    pytest.param(24000000, 3000000, 100000,
                 "Harmonic warning <LO:24000000,IF:3000000> by IF range: (2880000.0, 3120000.0)", id="lo-eighth"),
    pytest.param(24000000, 12120000, 100000,
                 "Harmonic warning <LO:24000000,IF:12120000> by IF range: (11880000.0, 12120000.0)",
                 id="lo-half-upper-bound"),
    pytest.param(24000000, 23880000, 100000,
                 "Harmonic warning <LO:24000000,IF:23880000> by IF range: (23880000.0, 24120000.0)",
                 id="lo-itself-lower-bound"),
    pytest.param(8000000, 1000000, 3000000,
                 "Harmonic warning <LO:8000000,IF:1000000> by IF range: (-2020000.0, 4020000.0)",
                 id="first-match-only"),
    pytest.param(24000000, 3020000, 0,
                 "Harmonic warning <LO:24000000,IF:3020000> by IF range: (2980000.0, 3020000.0)",
                 id="zero-bandwidth-keeps-the-margin"),
    pytest.param(24000000.7, 3000000.9, 100000,
                 "Harmonic warning <LO:24000000,IF:3000000> by IF range: (2880000.0875, 3120000.0875)",
                 id="real-values-truncated-in-text-only"),
])
def test_harmonic_warning(converter, fake_instrument, caplog, freq_ud, freq_if, bandwidth, message):
    ret = converter.getHarmonic(freq_ud, freq_if, bandwidth)
    assert ret.RetCode is RetCode.OK and ret.RetData is True and ret.RetMsg == message
    assert messages(caplog, "Device") == [("WARNING", message)]
    assert fake_instrument.sent == []


@pytest.mark.parametrize("freq_ud, freq_if, bandwidth", [
    pytest.param(24000000, 4000000, 100000, id="between-ranges"),
    pytest.param(24000000, 3120001, 100000, id="just-above-a-range"),
    pytest.param(24000000, 3000000, -20001, id="negative-margin-empties-every-range"),
    pytest.param(24000000, float("nan"), 100000, id="nan-if"),
])
def test_no_harmonic_warning(converter, caplog, freq_ud, freq_if, bandwidth):
    ret = converter.getHarmonic(freq_ud, freq_if, bandwidth)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, "") and ret.RetData is False
    assert caplog.records == []


# Reading the frequency back


@pytest.mark.parametrize("reply, ud_freq", [
    ("25000000000", 25000000.0),
    ("24000000500", 24000000.5),
    (" 1000 ", 1.0),
    ("", 0),
])
def test_frequency_read(converter, fake_instrument, caplog, reply, ud_freq):
    fake_instrument.script({"GET_LO_FREQ": reply})
    ret = converter.getUDFreq()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, "")
    assert [(k, type(v), v) for k, v in ret.RetData.items()] == \
        [("UDFreq", type(ud_freq), ud_freq), ("RFFreq", int, 0), ("IFFreq", int, 0)]
    assert fake_instrument.sent == ["GET_LO_FREQ"] and caplog.records == []


def test_failed_frequency_read_is_returned_unchanged(converter, fake_instrument):
    fake_instrument.script({"GET_LO_FREQ": FAILED})
    assert converter.getUDFreq() is FAILED


@pytest.mark.parametrize("reply", ["25 GHz", "2.5e10", RetType(data=None)])
def test_unreadable_frequency_is_a_command_error(converter, fake_instrument, caplog, reply):
    fake_instrument.script({"GET_LO_FREQ": reply})
    assert result(converter.getUDFreq()) == (RetCode.ERROR_CMD, "Exception", None)
    assert_logged_exception(caplog, "Device", "Exception")


# Injection LOs and the retired recommendation


@pytest.mark.parametrize("freq_rf, freq_if, lsi, hsi", [
    (28000000, 2000000, 26000000.0, 30000000.0),
    (28000000.5, 2000000, 26000000.5, 30000000.5),
    (1000000, 2000000, -1000000.0, 3000000.0),
])
def test_injection_los(converter, fake_instrument, freq_rf, freq_if, lsi, hsi):
    ret = converter.getInjectionLO(freq_if=freq_if, freq_rf=freq_rf)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, "")
    assert [(k, type(v), v) for k, v in ret.RetData.items()] == [("LSI", float, lsi), ("HSI", float, hsi)]
    assert fake_instrument.sent == []


def test_recommended_lo_is_retired(converter, fake_instrument, caplog):
    assert result(converter.getRecommendLO(None, "any", 3)) == \
        (RetCode.ERROR_METHOD_NOT_SUPPORT, "getRecommendLO is deprecated", None)
    with pytest.raises(TypeError):
        converter.getRecommendLO(28000000, 2000000)
    assert fake_instrument.sent == [] and caplog.records == []
