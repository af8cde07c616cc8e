"""Construction of UDConverter objects: command table, start-up structures, LO limits and ranges."""

import pytest

from quorvex.BrenkPublic import UD_REF, DevInterface, RetCode
from quorvex.BrenkUtils import VER, RetType, _RspType
from quorvex.brenkdev.Convix import UDConverter
from quorvex.brenkdev.device import BrenkDevType, Device
from tests.support.convix import make_converter, started_converter
from tests.support.logs import messages

FAILED = RetType(RetCode.ERROR_CMD, "link down")
IF_SPAN = {"IFFreq": {"min": 1000000, "max": 8000000}}
LIMIT = {**IF_SPAN, "UDFreq": {"min": 24000000.0, "max": 44000000.0}, "RFFreq": {"min": 24000000.0, "max": 44000000.0}}
RANGE = {**IF_SPAN, "UDFreq": {"min": 26000000.0, "max": 40000000.0}, "RFFreq": {"min": 26000000.0, "max": 40000000.0}}
STATE = "{'SYSTEM': <VELT_SYS.NORMAL: 0>, 'PLO_LOCK': <UD_PLO.LOCK: 0>, 'REF_LOCK': <UD_REF.INTERNAL: 0>}"


class Box(UDConverter):
    """A converter model with a state read of its own, as the box models have."""

    def getUDState(self):
        return RetType(data="box state")


# Construction and start-up


def test_start_up_sends_and_logs_in_order(fake_instrument, caplog):
    make_converter(fake_instrument)
    assert fake_instrument.sent == ["GET_FW_VER", "GET_HW_VER", "GET_LO_CAPABILITY", "GET_LO_RANGE", "GET_ALL_STATUS"]
    assert messages(caplog, "Device") == [
        ("DEBUG", "Convix init"),
        ("INFO", "DEV_CONVERTER: HW-A1, FW: 2.1.3"),
        ("DEBUG", f"UDC freq capability range: {LIMIT}"),
        ("DEBUG", f"Velt available freq range : {RANGE}"),
        ("DEBUG", "Convix init done"),
        ("DEBUG", f"UDC state: {STATE}"),
        ("INFO", f"Current state: RetType(code=RetCode.OK, msg='', data={STATE})"),
    ]


def test_start_up_structures(fake_instrument):
    converter = make_converter(fake_instrument)
    assert converter._fw_ver == VER("2.1.3") and converter._ud_type is BrenkDevType.DEV_CONVERTER
    # repr tells 1000000 from 1000000.0 and shows the key order.
    assert repr(converter._ud_limit_dict) == repr(LIMIT) and repr(converter._ud_range_dict) == repr(RANGE)
    assert converter._ud_limit_dict["IFFreq"] is not converter._ud_range_dict["IFFreq"]
    assert converter._ud_limit_dict["UDFreq"] is not converter._ud_limit_dict["RFFreq"]

    internal, external, ref = converter._ref_internal, converter._ref_external, converter._ref
    assert list(internal.items()) == [("output", False), ("supported_freq", [10000, 100000]), ("freq", 10000)]
    assert list(external.items()) == [("supported_freq", [10000]), ("freq", 10000)]
    assert list(ref) == ["source", "INTERNAL", "EXTERNAL"]
    assert ref["source"] is UD_REF.INTERNAL and ref["INTERNAL"] is internal and ref["EXTERNAL"] is external
    internal["freq"] = 100000
    assert ref["INTERNAL"]["freq"] == 100000


def test_second_structure_run_replaces_the_dictionaries(fake_instrument):
    converter = make_converter(fake_instrument)
    limit, ref = converter._ud_limit_dict, converter._ref
    converter._initDevStruct()
    assert converter._ud_limit_dict is not limit and converter._ref is not ref
    assert converter._ud_limit_dict == LIMIT


def test_box_types_get_no_converter_structures(fake_instrument, caplog):
    box = make_converter(fake_instrument, devtype=BrenkDevType.DEV_UD_TVB, cls=Box)
    assert fake_instrument.sent == ["GET_FW_VER", "GET_HW_VER"]
    for name in ("_ud_limit_dict", "_ud_range_dict", "_ref_internal", "_ref_external", "_ref"):
        assert not hasattr(box, name), name
    assert messages(caplog, "Device") == [
        ("DEBUG", "Convix init"),
        ("INFO", "DEV_UD_TVB: HW-A1, FW: 2.1.3"),
        ("INFO", "Current state: RetType(code=RetCode.OK, msg='', data='box state')"),
    ]


def test_failed_queries_during_start_up_are_not_fatal(fake_instrument, caplog):
    converter = make_converter(fake_instrument, {"GET_FW_VER": FAILED, "GET_LO_CAPABILITY": FAILED,
                                                 "GET_ALL_STATUS": FAILED})
    assert converter._fw_ver == VER("0.0.0")
    assert converter._ud_limit_dict == IF_SPAN and converter._ud_range_dict == RANGE
    assert ("INFO", "DEV_CONVERTER: HW-A1, FW: 0.0.0") in messages(caplog, "Device")
    assert messages(caplog, "Device")[-1] == ("INFO", f"Current state: {FAILED}")


def test_unknown_device_type_stops_the_structure_set_up(fake_instrument):
    with pytest.raises(ValueError, match="is not a valid BrenkDevType"):
        make_converter(fake_instrument, devtype=999)
    assert fake_instrument.sent == ["GET_FW_VER"]


def test_positional_arguments_reach_the_base_unchanged(fake_instrument):
    converter = UDConverter("SN0002", BrenkDevType.DEV_CONVERTER_BOARD, fake_instrument, "10.0.0.2",
                            DevInterface.USB, True)
    assert (converter.sn, converter.devtype, converter.connection) == ("SN0002", BrenkDevType.DEV_CONVERTER_BOARD,
                                                                        fake_instrument)
    assert (converter.address, converter._dev_interface, converter.is_web_mode) == ("10.0.0.2", DevInterface.USB, True)
    assert fake_instrument.events == []


def test_keyword_arguments_are_refused_before_the_base_runs(fake_instrument, caplog):
    with pytest.raises(TypeError) as caught:
        UDConverter("SN0001", BrenkDevType.DEV_CONVERTER, connection=fake_instrument)
    assert str(caught.value) == "UDConverter.__init__() got an unexpected keyword argument 'connection'"
    assert caplog.records == []


# Command table

CONVERTER_COMMANDS = [
    ("_queryDevType", ("GET_DEVICE_TYPE", _RspType.RSP_INT)),
    ("_getLOCapability", ("GET_LO_CAPABILITY", _RspType.RSP_STRING)),
    ("_getLORange", ("GET_LO_RANGE", _RspType.RSP_STRING)),
    ("_setLOFreq", ("SET_LO_FREQ", _RspType.RSP_STRING)),
    ("_setLOFreqNS", ("SET_LO_FREQ_NOSAVE", _RspType.RSP_STRING)),
    ("_queryFreq", ("GET_LO_FREQ", _RspType.RSP_STRING)),
    ("_getAllStatus", ("GET_ALL_STATUS", _RspType.RSP_STRING)),
    ("_getSysStatus", ("GET_SYS_STATUS", _RspType.RSP_STRING)),
    ("_getLOStatus", ("GET_LO_STATUS", _RspType.RSP_STRING)),
    ("_getRefStatus", ("GET_REF_STATUS", _RspType.RSP_STRING)),
    ("_getRefConfig", ("GET_REF_CONFIG", _RspType.RSP_STRING)),
]


def test_command_table_follows_the_base_table(fake_instrument):
    base = Device("SN0001", BrenkDevType.DEV_CONVERTER, fake_instrument)._cmd_list
    converter = UDConverter("SN0001", BrenkDevType.DEV_CONVERTER, fake_instrument)
    assert list(converter._cmd_list.items()) == list(base.items()) + CONVERTER_COMMANDS
    converter._setLOFreq("24000000000")
    assert fake_instrument.sent_raw == ["SET_LO_FREQ 24000000000\r\n"]


def test_command_table_replaces_entries_of_a_base(fake_instrument):
    class Pre(Device):
        def _initDevCmd(self):
            super()._initDevCmd()
            self._cmd_list["_getRefConfig"] = ("OLD_REF_CONFIG", _RspType.RSP_INT)
            self._cmd_list["_qOwn"] = ("OWN", _RspType.RSP_STRING)

    class Mixed(UDConverter, Pre):
        pass

    table = Mixed("SN0001", BrenkDevType.DEV_CONVERTER, fake_instrument)._cmd_list
    assert list(table)[-12:] == ["_getRefConfig", "_qOwn"] + [key for key, _ in CONVERTER_COMMANDS[:-1]]
    assert table["_getRefConfig"] == ("GET_REF_CONFIG", _RspType.RSP_STRING)


# LO capability and range

QUERIES = [
    pytest.param("getUDFreqLimit", "GET_LO_CAPABILITY", "_ud_limit_dict", "UDC freq capability range: ", id="limit"),
    pytest.param("getUDFreqRange", "GET_LO_RANGE", "_ud_range_dict", "Velt available freq range : ", id="range"),
]


@pytest.fixture
def converter(fake_instrument, caplog):
    return started_converter(fake_instrument, caplog)


@pytest.mark.parametrize("method, command, attribute, log_text", QUERIES)
def test_lo_span_query_updates_the_drivers_own_dictionary(converter, fake_instrument, caplog, method, command,
                                                          attribute, log_text):
    spans = getattr(converter, attribute)
    fake_instrument.script({command: ["44000000000,60000000000,7", "1500,2501"]})

    first = getattr(converter, method)()
    assert first.RetCode is RetCode.OK and first.RetData is spans
    assert repr(spans) == repr({**IF_SPAN, "UDFreq": {"min": 44000000.0, "max": 60000000.0},
                                "RFFreq": {"min": 44000000.0, "max": 60000000.0}})
    assert spans["UDFreq"] is not spans["RFFreq"]
    assert messages(caplog, "Device") == [("DEBUG", f"{log_text}{spans}")]

    second = getattr(converter, method)()
    assert second is not first and second.RetData is spans
    assert spans["UDFreq"] == spans["RFFreq"] == {"min": 1.5, "max": 2.501}
    assert fake_instrument.sent == [command, command]


@pytest.mark.parametrize("method, command, attribute, log_text", QUERIES)
@pytest.mark.parametrize("reply, error", [("24000000000", IndexError), ("24000000000,4e10", ValueError),
                                          ("", ValueError)])
def test_lo_span_query_errors_leave_the_dictionary(converter, fake_instrument, caplog, method, command, attribute,
                                                   log_text, reply, error):
    spans = getattr(converter, attribute)
    before = repr(spans)
    fake_instrument.script({command: reply})
    with pytest.raises(error):
        getattr(converter, method)()
    assert repr(spans) == before and getattr(converter, attribute) is spans
    assert caplog.records == []


@pytest.mark.parametrize("method, command, attribute, log_text", QUERIES)
def test_failed_lo_span_query_is_returned_unchanged(converter, fake_instrument, caplog, method, command, attribute,
                                                    log_text):
    before = repr(getattr(converter, attribute))
    fake_instrument.script({command: FAILED})
    assert getattr(converter, method)() is FAILED
    assert repr(getattr(converter, attribute)) == before and caplog.records == []


@pytest.mark.parametrize("method, command, attribute, log_text", QUERIES)
def test_lo_span_query_on_a_box_type_fails_after_the_reply(fake_instrument, method, command, attribute, log_text):
    box = make_converter(fake_instrument, devtype=BrenkDevType.DEV_UD_TVA, cls=Box)
    fake_instrument.forget()
    with pytest.raises(AttributeError, match=attribute):
        getattr(box, method)()
    assert fake_instrument.sent == [command]
