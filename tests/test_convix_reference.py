"""Reference clock of a converter: source selection with its confirmation poll, configuration and output."""

import pytest

from quorvex.BrenkPublic import UD_REF, RetCode
from quorvex.BrenkUtils import RetType
from quorvex.brenkdev import Convix
from quorvex.brenkdev.Convix import UDConverter
from tests.support.convix import make_converter, started_converter
from tests.support.logs import messages
from tests.support.numbers import UnequalInt
from tests.support.pauses import recorded_pauses

FAILED = RetType(RetCode.ERROR_CMD, "link down")
INTERNAL, EXTERNAL = UD_REF.INTERNAL, UD_REF.EXTERNAL
UNSET = object()  # a "freq" entry before a call: shows whether the call wrote one


@pytest.fixture
def converter(fake_instrument, caplog):
    return started_converter(fake_instrument, caplog)


@pytest.fixture
def board(converter):
    """A converter that also takes a 100 MHz external reference, as the board model does."""
    converter._ref_external["supported_freq"].append(100000)
    return converter


@pytest.fixture
def sleeps(monkeypatch):
    """The pauses of the confirmation poll, made through the module's time.sleep without waiting."""
    return recorded_pauses(monkeypatch, Convix)


def result(ret):
    return ret.RetCode, ret.RetMsg, ret.RetData


def info_lines(caplog):
    return [text for level, text in messages(caplog, "Device") if level == "INFO"]


# The converter's reference option


@pytest.mark.parametrize("option, pair, status, config, config_log", [
    ("0", [0, 0], (INTERNAL, False, 0), (INTERNAL, 0), "not output"),
    ("1", [0, 1], (INTERNAL, True, 10000), (INTERNAL, 10000), "output 10000kHz"),
    (" 2 ", [0, 2], (INTERNAL, True, 100000), (INTERNAL, 100000), "output 100000kHz"),
    ("3", [1, 0], (EXTERNAL, False, 10000), (EXTERNAL, 10000), "accept 10000kHz"),
    ("4", [1, 1], (EXTERNAL, False, 100000), (EXTERNAL, 100000), "accept 100000kHz"),
])
def test_reference_option_read(board, fake_instrument, caplog, option, pair, status, config, config_log):
    fake_instrument.script({"GET_REF_CONFIG": option})
    ret = board._getRefConfigList()
    assert ret.RetCode is RetCode.OK and ret.RetData == pair and all(type(v) is int for v in ret.RetData)

    ret = board.getFullRefSourceStatus()
    assert list(ret.RetData) == ["source", "output", "freq"] and tuple(ret.RetData.values()) == status
    assert info_lines(caplog) == [f"Full ref source status: {ret.RetData}"]
    caplog.clear()

    source_dict = board._ref[config[0].name]
    source_dict["freq"] = UNSET
    ret = board.getRefConfig()
    assert ret.RetCode is RetCode.OK and list(ret.RetData.items()) == [("source", config[0]), ("freq", config[1])]
    assert source_dict["freq"] == (UNSET if option == "0" else config[1])
    assert info_lines(caplog) == [f"Get reference source from config: {config[0]}, and {config_log}"]
    assert fake_instrument.sent == ["GET_REF_CONFIG"] * 3


def test_internal_source_without_output_by_eq(converter, caplog):
    converter._getRefConfigList = lambda: RetType(data=[0, UnequalInt(0)])
    assert converter.getFullRefSourceStatus().RetData == {"source": INTERNAL, "output": False, "freq": 0}


def test_configuration_with_integer_source(converter, fake_instrument):
    fake_instrument.script({"GET_REF_CONFIG": ["0", "3"]})
    assert converter.getRefConfig(True).RetData == {"source": 0, "freq": 0}
    data = converter.getRefConfig(returnIntSource="yes").RetData
    assert type(data["source"]) is int and data == {"source": 1, "freq": 10000}


@pytest.mark.parametrize("method", ["_getRefConfigList", "getRefConfig", "getFullRefSourceStatus"])
@pytest.mark.parametrize("reply, error", [("5", ValueError), ("x", ValueError), (RetType(data=None), TypeError)])
def test_unreadable_reference_option_raises(converter, fake_instrument, caplog, method, reply, error):
    fake_instrument.script({"GET_REF_CONFIG": reply})
    with pytest.raises(error):
        getattr(converter, method)()
    assert caplog.records == []


@pytest.mark.parametrize("method", ["getRefConfig", "getFullRefSourceStatus"])
def test_external_100m_needs_the_board_list(converter, fake_instrument, caplog, method):
    fake_instrument.script({"GET_REF_CONFIG": "4"})
    with pytest.raises(IndexError):
        getattr(converter, method)()
    assert converter._ref_external["freq"] == 10000 and caplog.records == []


@pytest.mark.parametrize("method", ["_getRefConfigList", "getRefConfig", "getFullRefSourceStatus"])
def test_failed_reference_option_read_is_returned_unchanged(converter, fake_instrument, caplog, method):
    fake_instrument.script({"GET_REF_CONFIG": FAILED})
    assert getattr(converter, method)() is FAILED
    assert caplog.records == []


@pytest.mark.parametrize("source, expected", [(INTERNAL, [10000, 100000]), (1, [10000]), (True, [10000])])
def test_frequency_list_is_the_drivers_own(converter, fake_instrument, source, expected):
    ret = converter.getRefFrequencyList(source)
    assert ret.RetCode is RetCode.OK and ret.RetData == expected
    assert ret.RetData is converter._ref[UD_REF(source).name]["supported_freq"]
    assert fake_instrument.sent == []


@pytest.mark.parametrize("source, error", [(2, ValueError), ("INTERNAL", AttributeError)])
def test_frequency_list_of_no_source_raises(converter, source, error):
    with pytest.raises(error):
        converter.getRefFrequencyList(source)


@pytest.mark.parametrize("source_name, freq, index", [
    ("INTERNAL", 10000, 1), ("INTERNAL", 100000, 2), ("EXTERNAL", 10000.0, 1),
])
def test_supported_frequency_is_stored_as_given(converter, source_name, freq, index):
    ret = converter._UDConverter__checkSupportedRef(source_name, freq)
    assert result(ret) == (RetCode.OK, "", index)
    stored = converter._ref[source_name]["freq"]
    assert type(stored) is type(freq) and stored == freq


@pytest.mark.parametrize("source_name, freq", [("EXTERNAL", 100000), ("INTERNAL", 0), ("INTERNAL", "10000")])
def test_unsupported_frequency_is_refused(converter, source_name, freq):
    ret = converter._UDConverter__checkSupportedRef(source_name, freq)
    assert result(ret) == (RetCode.ERROR_FREQ_RANGE, f"{source_name} reference source freq is not supported!", None)
    assert converter._ref[source_name]["freq"] == 10000


@pytest.mark.parametrize("source, ref_freq, option", [
    (INTERNAL, 0, "INTERNAL"), (EXTERNAL, 0.0, "INTERNAL"),
    (INTERNAL, 10000, "INTERNAL_OUT_10M"), (INTERNAL, 5000, "INTERNAL_OUT_10M"),
    (INTERNAL, 100000.0, "INTERNAL_OUT_100M"),
    (EXTERNAL, 10000, "EXTERNAL_IN_10M"), (EXTERNAL, 100000, "EXTERNAL_IN_100M"),
    (1, 100000, "INTERNAL_OUT_100M"),  # only the member itself is external
])
def test_reference_option_of_source_and_frequency(converter, source, ref_freq, option):
    assert converter._convertToRefEnum(source, ref_freq) is Convix._Ref_Type[option]


def test_reference_option_is_sent_as_an_integer_command(converter, fake_instrument, caplog):
    fake_instrument.script({"SET_REF_CONFIG": "0"})
    ret = converter._setRefConfig(None, 3)
    assert result(ret) == (RetCode.OK, "", 0)
    assert fake_instrument.sent_raw == ["SET_REF_CONFIG 3\r\n"] and caplog.records == []


# Selecting the source


@pytest.mark.parametrize("args, log_freq, sent, external_freq", [
    pytest.param((EXTERNAL, 10000), 10000, "SET_REF_CONFIG 3", 10000, id="external-10m"),
    pytest.param((1, 10000.0), 10000, "SET_REF_CONFIG 3", 10000.0, id="integer-source-real-frequency"),
    pytest.param((INTERNAL, 100000), 100000, "SET_REF_CONFIG 0", UNSET, id="internal-drops-the-frequency"),
    pytest.param((0,), 0, "SET_REF_CONFIG 0", UNSET, id="internal-by-integer"),
    pytest.param((EXTERNAL, 10000, 0.0), 10000, "SET_REF_CONFIG 3", 10000, id="real-zero-timeout"),
    pytest.param((EXTERNAL, UnequalInt(10000)), 10000, "SET_REF_CONFIG 3", UnequalInt(10000), id="supported-by-eq"),
])
def test_source_selected_without_confirmation(converter, fake_instrument, caplog, args, log_freq, sent,
                                              external_freq):
    converter._ref_external["freq"] = UNSET
    fake_instrument.script({"SET_REF_CONFIG": "0"})
    assert result(converter.setRefSource(*args)) == (RetCode.OK, "", None)
    assert fake_instrument.sent == [sent]
    assert info_lines(caplog) == [f"Setting reference source to {UD_REF(args[0])}: {log_freq}kHz"]
    stored = converter._ref_external["freq"]
    assert type(stored) is type(external_freq) and stored == external_freq
    assert converter._ref_internal["freq"] == 10000 and converter._ref["source"] is INTERNAL


def test_board_selects_the_100m_external_input(board, fake_instrument):
    fake_instrument.script({"SET_REF_CONFIG": "0"})
    assert result(board.setRefSource(EXTERNAL, ext_ref_freq=100000)) == (RetCode.OK, "", None)
    assert fake_instrument.sent == ["SET_REF_CONFIG 4"] and board._ref_external["freq"] == 100000


@pytest.mark.parametrize("args", [(EXTERNAL, 100000), (EXTERNAL,), (1, 5000)])
def test_unsupported_external_frequency_sends_nothing(converter, fake_instrument, args):
    ret = converter.setRefSource(*args)
    assert result(ret) == (RetCode.ERROR_FREQ_RANGE, "EXTERNAL reference source freq is not supported!", None)
    assert fake_instrument.sent == [] and converter._ref_external["freq"] == 10000


@pytest.mark.parametrize("args, error", [
    pytest.param((2, 10000), ValueError, id="no-source"),
    pytest.param(("EXTERNAL", 10000), ValueError, id="source-name"),
    pytest.param((EXTERNAL, "10000"), TypeError, id="text-frequency"),
    pytest.param((INTERNAL, None), TypeError, id="no-frequency"),
])
def test_bad_source_or_frequency_raises_before_sending(converter, fake_instrument, args, error):
    with pytest.raises(error):
        converter.setRefSource(*args)
    assert fake_instrument.sent == []


def test_failed_send_skips_the_poll(converter, fake_instrument, sleeps):
    fake_instrument.script({"SET_REF_CONFIG": FAILED})
    assert converter.setRefSource(EXTERNAL, 10000, 3) is FAILED
    assert fake_instrument.sent == ["SET_REF_CONFIG 3"] and sleeps == []
    assert converter._ref_external["freq"] == 10000


@pytest.mark.parametrize("timeout, reads, shown", [
    (3, 11, "3.0"),
    (2.7, 11, "3.0"),  # 9 pauses count 2.6999999999999997 s
    (1, 5, "1.2"),
    (0.9, 5, "1.2"),  # 3 pauses count 0.8999999999999999 s
    (1.8, 7, "1.8"),  # 6 pauses count 1.8 s, not 1.7999999999999998 s
    (0.3, 2, "0.3"),
    (-1, 1, "0.0"),
])
def test_unconfirmed_source_times_out(converter, fake_instrument, caplog, sleeps, timeout, reads, shown):
    fake_instrument.script({"SET_REF_CONFIG": "0", "GET_REF_STATUS": "0"})
    ret = converter.setRefSource(EXTERNAL, 10000, timeout)
    assert result(ret) == (RetCode.ERROR_REF_CHANGE, f"Reference source changing timeout for {shown}s", None)
    assert fake_instrument.sent == ["SET_REF_CONFIG 3"] + ["GET_REF_STATUS"] * reads
    assert sleeps == [0.3] * (reads - 1)
    assert len(caplog.records) == 1  # the request only


@pytest.mark.parametrize("timeout, statuses, pauses", [
    pytest.param(3, ["1", "1"], 1, id="two-reads"),
    pytest.param(1e-9, ["1", "1"], 1, id="tiny-timeout-allows-the-second-read"),
    pytest.param(3, ["1", FAILED, "1", "1"], 3, id="failed-read-restarts-the-count"),
    pytest.param(3, ["1", "0", "1,0,0", " 1 "], 3, id="other-source-restarts-the-count"),
    pytest.param(0.3, [RetType(data=1), "1,0,0"], 1, id="success-at-the-last-read-allowed"),
])
def test_source_confirmed_by_two_consecutive_reads(converter, fake_instrument, caplog, sleeps, timeout, statuses,
                                                   pauses):
    fake_instrument.script({"SET_REF_CONFIG": "0", "GET_REF_STATUS": statuses})
    assert result(converter.setRefSource(EXTERNAL, 10000, timeout)) == (RetCode.OK, "", None)
    assert fake_instrument.sent == ["SET_REF_CONFIG 3"] + ["GET_REF_STATUS"] * len(statuses)
    assert len(sleeps) == pauses
    assert info_lines(caplog)[-1] == "Reference source changed to UD_REF.EXTERNAL successfully"


def test_negative_timeout_ends_after_one_matching_read(converter, fake_instrument, sleeps):
    fake_instrument.script({"SET_REF_CONFIG": "0", "GET_REF_STATUS": ["0"]})
    ret = converter.setRefSource(INTERNAL, timeout=-0.5)
    assert result(ret) == (RetCode.ERROR_REF_CHANGE, "Reference source changing timeout for 0.0s", None)
    assert sleeps == []


def test_alternating_sources_never_confirm(converter, fake_instrument, sleeps):
    fake_instrument.script({"SET_REF_CONFIG": "0", "GET_REF_STATUS": ["1", "0"] * 3})
    assert converter.setRefSource(EXTERNAL, 10000, 1.5).RetCode is RetCode.ERROR_REF_CHANGE
    assert len(sleeps) == 5


@pytest.mark.parametrize("status", ["17", "2", "x"])
def test_status_of_no_source_raises_out_of_the_poll(converter, fake_instrument, sleeps, status):
    fake_instrument.script({"SET_REF_CONFIG": "0", "GET_REF_STATUS": ["1", status]})
    with pytest.raises(ValueError):
        converter.setRefSource(EXTERNAL, 10000, 3)
    assert len(sleeps) == 1


@pytest.mark.parametrize("timeout, message", [
    (None, "'>=' not supported between instances of 'float' and 'NoneType'"),
    ("3", "'>=' not supported between instances of 'float' and 'str'"),
])
def test_timeout_that_is_not_a_number_raises_before_sending(converter, fake_instrument, timeout, message):
    with pytest.raises(TypeError) as caught:
        converter.setRefSource(EXTERNAL, 10000, timeout)
    assert str(caught.value) == message
    assert fake_instrument.sent == [] and converter._ref_external["freq"] == 10000


@pytest.mark.parametrize("timeout", [float("nan"), float("inf"), float("-inf"), Convix.Decimal("NaN")])
def test_unbounded_timeout_is_refused(board, fake_instrument, caplog, timeout):
    board._ref_external["freq"] = UNSET
    ret = board.setRefSource(EXTERNAL, 100000, timeout)
    message = f"Reference source changing timeout must be finite, not {timeout}"
    assert result(ret) == (RetCode.ERROR_INVALID_PARAMETER, message, None)
    assert messages(caplog, "Device")[-1] == ("ERROR", message)
    assert fake_instrument.sent == [] and board._ref_external["freq"] is UNSET


def test_timeouts_of_other_number_types_are_accepted(converter, fake_instrument, sleeps):
    fake_instrument.script({"SET_REF_CONFIG": "0", "GET_REF_STATUS": "1"})
    for timeout in (10 ** 400, Convix.Decimal("1e999"), UnequalInt(3)):
        assert converter.setRefSource(EXTERNAL, 10000, timeout).RetCode is RetCode.OK


def test_private_methods_are_looked_up_as_the_class_names_them(fake_instrument):
    class Model(UDConverter):
        def __checkSupportedRef(self, source_name, freq):  # stored as _Model__checkSupportedRef
            raise AssertionError("a derived class does not replace the class-private check")

        def _convertToRefEnum(self, source, ref_freq=0):
            return Convix._Ref_Type.EXTERNAL_IN_100M

        def _setRefConfig(self, source, type_idx):
            self.sent_options.append((source, type_idx))
            return RetType()

    model = make_converter(fake_instrument, cls=Model)
    model.sent_options = []
    assert model.setRefSource(EXTERNAL, 10000).RetCode is RetCode.OK
    assert model.setOutputReference(True, 10000).RetCode is RetCode.OK
    assert model.sent_options == [(EXTERNAL, 4), (INTERNAL, 4)]


# The reference output


@pytest.mark.parametrize("option, output, freq", [
    ("0", False, 12345),
    ("1", True, 10000),
    ("2", True, 100000),
    ("3", False, 12345),  # the lock read says internal: the external index reads as "no output"
    ("4", True, 10000),
])
def test_output_read_with_the_internal_source(converter, fake_instrument, caplog, option, output, freq):
    converter._ref_internal["freq"] = 12345  # shows whether the read stored a frequency
    fake_instrument.script({"GET_REF_STATUS": "0", "GET_REF_CONFIG": option})
    ret = converter.getOutputReference()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, "") and ret.RetData is output
    assert converter._ref_internal["output"] is output and converter._ref_internal["freq"] == freq
    assert fake_instrument.sent == ["GET_REF_STATUS", "GET_REF_CONFIG"]
    assert info_lines(caplog) == ["Get reference source: UD_REF.INTERNAL",
                                  f"Internal reference source output: {freq}kHz"]


def test_output_read_with_the_external_source(converter, fake_instrument, caplog):
    converter._ref_internal["output"] = UNSET
    fake_instrument.script({"GET_REF_STATUS": "1"})
    ret = converter.getOutputReference()
    assert result(ret) == (RetCode.OK, "", False)
    assert converter._ref["source"] is EXTERNAL and converter._ref_internal["output"] is UNSET
    assert fake_instrument.sent == ["GET_REF_STATUS"]
    assert info_lines(caplog) == ["Get reference source: UD_REF.EXTERNAL"]


@pytest.mark.parametrize("stored, sent", [(EXTERNAL, ["GET_REF_STATUS"]),
                                          (INTERNAL, ["GET_REF_STATUS", "GET_REF_CONFIG"])])
def test_output_read_goes_by_the_stored_source_when_the_lock_read_fails(converter, fake_instrument, stored, sent):
    converter._ref["source"] = stored
    fake_instrument.script({"GET_REF_STATUS": FAILED, "GET_REF_CONFIG": "1"})
    assert converter.getOutputReference().RetData is (stored is INTERNAL)
    assert fake_instrument.sent == sent


def test_failed_configuration_read_of_the_output_is_returned_unchanged(converter, fake_instrument):
    fake_instrument.script({"GET_REF_STATUS": "0", "GET_REF_CONFIG": FAILED})
    assert converter.getOutputReference() is FAILED
    assert converter._ref_internal["output"] is False


ON, OFF = "Turn ON internal reference source output", "Turn OFF internal reference source output"


@pytest.mark.parametrize("args, sent, output, freq, logs", [
    pytest.param((True, 100000), "SET_REF_CONFIG 2", True, 100000,
                 [ON, "Setting reference source output: 100000 kHz"], id="on-100m"),
    pytest.param((1, 10000.0), "SET_REF_CONFIG 1", True, 10000.0,
                 [ON, "Setting reference source output: 10000 kHz"], id="on-10m"),
    pytest.param((False, 100000), "SET_REF_CONFIG 0", False, UNSET, [OFF], id="off-ignores-freq"),
    pytest.param(("", "not a number"), "SET_REF_CONFIG 0", False, UNSET, [OFF], id="off-by-truth"),
])
def test_output_switch(converter, fake_instrument, caplog, args, sent, output, freq, logs):
    internal = converter._ref_internal
    internal["output"] = internal["freq"] = UNSET
    fake_instrument.script({"SET_REF_CONFIG": "0"})
    assert result(converter.setOutputReference(*args)) == (RetCode.OK, "", None)
    assert fake_instrument.sent == [sent] and info_lines(caplog) == logs
    assert internal["output"] is output and type(internal["freq"]) is type(freq) and internal["freq"] == freq


@pytest.mark.parametrize("args, shown", [(("yes",), 0), ((True, 50000.9), 50000)])
def test_output_switched_on_needs_a_supported_frequency(converter, fake_instrument, caplog, args, shown):
    ret = converter.setOutputReference(*args)
    assert result(ret) == (RetCode.ERROR_FREQ_RANGE, "INTERNAL reference source freq is not supported!", None)
    assert info_lines(caplog) == [ON, f"Setting reference source output: {shown} kHz"]
    assert fake_instrument.sent == []
    assert converter._ref_internal == {"output": False, "supported_freq": [10000, 100000], "freq": 10000}


def test_output_switch_refused_with_the_external_source(converter, fake_instrument, caplog):
    converter._ref["source"] = EXTERNAL
    ret = converter.setOutputReference(True, 10000)
    assert result(ret) == (RetCode.ERROR_UD_STATE, "Not allow output from external reference source.", None)
    assert fake_instrument.sent == [] and caplog.records == []
    assert converter._ref_internal == {"output": False, "supported_freq": [10000, 100000], "freq": 10000}


def test_output_switch_keeps_its_fields_when_the_send_fails(converter, fake_instrument):
    fake_instrument.script({"SET_REF_CONFIG": FAILED})
    assert converter.setOutputReference(True, 100000) is FAILED
    assert converter._ref_internal["output"] is True and converter._ref_internal["freq"] == 100000


def test_output_switch_follows_the_stored_source_only(converter, fake_instrument):
    fake_instrument.script({"SET_REF_CONFIG": "0", "GET_REF_STATUS": "1"})
    converter.setRefSource(EXTERNAL, 10000)
    assert converter.setOutputReference(True, 10000).RetCode is RetCode.OK
    converter.getOutputReference()
    assert converter.setOutputReference(True, 10000).RetCode is RetCode.ERROR_UD_STATE
    assert fake_instrument.sent == ["SET_REF_CONFIG 3", "SET_REF_CONFIG 1", "GET_REF_STATUS"]


class Refusing:
    def __bool__(self):
        raise RuntimeError("no truth")


@pytest.mark.parametrize("args, error", [((Refusing(), 10000), RuntimeError), ((True, "10000"), TypeError)])
def test_output_switch_arguments_that_fail_send_nothing(converter, fake_instrument, args, error):
    with pytest.raises(error):
        converter.setOutputReference(*args)
    assert fake_instrument.sent == [] and converter._ref_internal["output"] is False
