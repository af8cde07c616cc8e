"""The board driver Korrin: module, start-up, command table, serial numbers, LO configuration, 100 MHz reference."""

import enum
import subprocess
import sys
import textwrap
import typing

import pytest

import quorvex.BrenkPublic as public
import quorvex.BrenkUtils as utils
from quorvex.BrenkPublic import UD_LO_CONFIG, UD_REF, UD_SN_TYPE, DevInterface, RetCode
from quorvex.BrenkUtils import RetType, _RspType
from quorvex.brenkdev import Convix, Korrix
from quorvex.brenkdev.Korrix import Korrin
from quorvex.brenkdev.device import BrenkDevType
from tests.support.convix import START_UP
from tests.support.logs import messages

FAILED = RetType(RetCode.ERROR_CMD, "link down")
BOARD = BrenkDevType.DEV_CONVERTER_BOARD
SERIALS = {"GET_TARVEL_SN": "TV-0042", "GET_MODULE_SN": "VM-7"}
STATE = "{'SYSTEM': <VELT_SYS.NORMAL: 0>, 'PLO_LOCK': <UD_PLO.LOCK: 0>, 'REF_LOCK': <UD_REF.INTERNAL: 0>}"


def make_board(fake, replies=None, devtype=BOARD):
    """A board over `fake`, which answers the converter's start-up updated by `replies`."""
    fake.script({**START_UP, **(replies or {})})
    return Korrin("SN0001", devtype, fake, "", DevInterface.LAN)


@pytest.fixture
def board(fake_instrument, caplog):
    """A started board; its start-up's sends and log records dropped."""
    board = make_board(fake_instrument, SERIALS)
    fake_instrument.forget()
    caplog.clear()
    return board


# The module


def test_module_namespace():
    convix_public = [name for name in vars(Convix) if not name.startswith("_")]
    own = ["Union", "RetType", "RspType", "RetCode", "UD_SN_TYPE", "UD_LO_CONFIG"]
    assert [name for name in vars(Korrix) if not name.startswith("__")] == \
        own + [name for name in convix_public if name not in own] + ["Korrin"]
    assert (Korrix.__name__, Korrix.__package__) == ("quorvex.brenkdev.Korrix", "quorvex.brenkdev")
    imported = {"Union": typing.Union, "RetType": utils.RetType, "RspType": utils._RspType,
                "RetCode": public.RetCode, "UD_SN_TYPE": public.UD_SN_TYPE, "UD_LO_CONFIG": public.UD_LO_CONFIG}
    imported.update((name, getattr(Convix, name)) for name in convix_public)
    for name, value in imported.items():
        assert getattr(Korrix, name) is value, name


def test_star_import_follows_an_export_list_of_the_converter_module():
    code = """
        import sys, types
        import quorvex.brenkdev.Convix as real

        exporting = types.ModuleType(real.__name__)
        exporting.__dict__.update(vars(real))
        sys.modules[real.__name__] = exporting
        for exports in (["UDConverter", "_Ref_Type"], ["UDConverter", 1]):
            exporting.__all__ = exports
            sys.modules.pop("quorvex.brenkdev.Korrix", None)
            try:
                import quorvex.brenkdev.Korrix as K
                print([name for name in vars(K) if not name.startswith("__")])
            except TypeError as error:
                print(error)
    """
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=False,
                         timeout=60)
    assert run.stdout.splitlines() == [
        "['Union', 'RetType', 'RspType', 'RetCode', 'UD_SN_TYPE', 'UD_LO_CONFIG', 'UDConverter', '_Ref_Type', 'Korrin']",
        "Item in quorvex.brenkdev.Convix.__all__ must be str, not int",
    ], run.stderr


# Construction


def test_start_up_structures_the_board_once(fake_instrument, caplog):
    board = make_board(fake_instrument)
    assert fake_instrument.sent == ["GET_FW_VER", "GET_HW_VER", "GET_LO_CAPABILITY", "GET_LO_RANGE", "GET_ALL_STATUS"]
    logged = messages(caplog, "Device")
    assert logged[:3] == [("DEBUG", "Convix init"), ("DEBUG", "Korrix init"),
                          ("INFO", "DEV_CONVERTER_BOARD: HW-A1, FW: 2.1.3")]
    assert logged[-3:] == [("DEBUG", "Convix init done"), ("DEBUG", f"UDC state: {STATE}"),
                           ("INFO", f"Current state: RetType(code=RetCode.OK, msg='', data={STATE})")]
    assert board._dfu_support is True
    assert list(board._ref_external.items()) == [("supported_freq", [10000, 100000]), ("freq", 10000)]
    assert board._ref["EXTERNAL"] is board._ref_external
    assert board._ref_internal["supported_freq"] == [10000, 100000]


def test_box_device_type_cannot_start(fake_instrument, caplog):
    # With the state read failing, the structure set-up runs through and the board's own step fails.
    with pytest.raises(AttributeError, match="_ref_external"):
        make_board(fake_instrument, {"GET_ALL_STATUS": FAILED}, devtype=BrenkDevType.DEV_UD_TVA)
    assert messages(caplog, "Device")[-1] == ("INFO", f"Current state: {FAILED}")


def test_keyword_arguments_are_refused_before_the_base_runs(fake_instrument, caplog):
    with pytest.raises(TypeError) as caught:
        Korrin("SN0001", BOARD, connection=fake_instrument)
    assert str(caught.value) == "Korrin.__init__() got an unexpected keyword argument 'connection'"
    assert caplog.records == [] and fake_instrument.events == []


def test_command_table_extends_the_converter_table(board, fake_instrument):
    expected = dict(Convix.UDConverter("SN0001", BOARD, fake_instrument)._cmd_list)
    expected.update([
        ("_qSN", ("GET_TARVEL_SN", _RspType.RSP_STRING)),
        ("_qModSN", ("GET_MODULE_SN", _RspType.RSP_STRING)),
        ("_getLOConfig", ("GET_LO_CONFIG", _RspType.RSP_STRING)),
        ("_setLOConfig", ("SET_LO_CONFIG", _RspType.RSP_STRING)),
        ("_queryStaticIP", ("GET_STATIC_IP", _RspType.RSP_STRING)),  # keeps the base's place
    ])
    assert list(board._cmd_list.items()) == list(expected.items())
    fake_instrument.script({"GET_STATIC_IP": "10.0.0.7"})
    assert board._queryStaticIP().RetData == "10.0.0.7"
    assert fake_instrument.sent_raw == ["GET_STATIC_IP\r\n"]


# Serial numbers

BOTH = {"TARVEL": "TV-0042", "VELT": "VM-7"}


@pytest.mark.parametrize("args, kwargs, sent, data", [
    pytest.param((), {}, ["GET_TARVEL_SN"], "TV-0042", id="default-board"),
    pytest.param((UD_SN_TYPE.TARVEL,), {}, ["GET_TARVEL_SN"], "TV-0042", id="board"),
    pytest.param((2,), {}, ["GET_MODULE_SN"], "VM-7", id="module-by-integer"),
    pytest.param((), {"sn_type": UD_SN_TYPE.VELT}, ["GET_MODULE_SN"], "VM-7", id="module-keyword"),
    pytest.param((UD_SN_TYPE.ALL,), {}, ["GET_TARVEL_SN", "GET_MODULE_SN"], BOTH, id="all"),
    pytest.param((UD_SN_TYPE.VELT | UD_SN_TYPE.TARVEL,), {}, ["GET_TARVEL_SN", "GET_MODULE_SN"], BOTH,
                 id="combined-board-first"),
    pytest.param((3,), {}, ["GET_TARVEL_SN", "GET_MODULE_SN"], BOTH, id="all-by-integer"),
    pytest.param((UD_SN_TYPE(0),), {}, [], {}, id="neither"),
    pytest.param((0,), {}, [], {}, id="neither-by-integer"),
])
def test_serial_numbers(board, fake_instrument, caplog, args, kwargs, sent, data):
    ret = board.querySN(*args, **kwargs)
    assert ret.RetCode is RetCode.OK and ret.RetMsg == ""
    assert repr(ret.RetData) == repr(data)  # the dictionary's order too
    assert fake_instrument.sent == sent
    assert caplog.records == []


@pytest.mark.parametrize("sn_type, replies, sent", [
    pytest.param(UD_SN_TYPE.ALL, {"GET_TARVEL_SN": FAILED}, ["GET_TARVEL_SN"], id="board-of-both"),
    pytest.param(UD_SN_TYPE.ALL, {"GET_MODULE_SN": FAILED}, ["GET_TARVEL_SN", "GET_MODULE_SN"], id="module-of-both"),
    pytest.param(UD_SN_TYPE.VELT, {"GET_MODULE_SN": FAILED}, ["GET_MODULE_SN"], id="module"),
])
def test_failed_serial_number_query_is_returned_unchanged(board, fake_instrument, caplog, sn_type, replies, sent):
    fake_instrument.script(replies)
    assert board.querySN(sn_type) is FAILED
    assert fake_instrument.sent == sent and caplog.records == []


@pytest.mark.parametrize("sn_type", [4, 5, "TARVEL", None, UD_LO_CONFIG.LO_CFG_INTERNAL_OUT])
def test_serial_number_kind_refused_before_sending(board, fake_instrument, sn_type):
    with pytest.raises(ValueError):
        board.querySN(sn_type)
    assert fake_instrument.sent == []


# LO configuration

MEMBERS = list(UD_LO_CONFIG)


@pytest.mark.parametrize("reply, return_int, lo", [
    *[pytest.param(str(m.value), False, m, id=f"{m.name}") for m in MEMBERS],
    *[pytest.param(f" {m.value}\r\n", True, m.value, id=f"{m.name}-int") for m in MEMBERS],
    pytest.param("2", "yes", 2, id="truthy-text"),
    pytest.param("1", 0, UD_LO_CONFIG.LO_CFG_INTERNAL_OUT, id="falsy-zero"),
    pytest.param("7", True, 7, id="int-without-member"),
    pytest.param(RetType(data=2), [], UD_LO_CONFIG.LO_CFG_EXTERNAL_IN, id="integer-reply"),
])
def test_lo_configuration_read(board, fake_instrument, caplog, reply, return_int, lo):
    fake_instrument.script({"GET_LO_CONFIG": reply})
    ret = board.getLOConfig(return_int)
    assert ret.RetCode is RetCode.OK
    assert list(ret.RetData.items()) == [("lo", lo)] and type(ret.RetData["lo"]) is type(lo)
    assert fake_instrument.sent == ["GET_LO_CONFIG"]
    assert messages(caplog, "Device") == [("INFO", f"Get LO config: {{'lo': {lo!r}}}")]


def test_lo_configuration_read_reuses_the_reply_record(board, fake_instrument):
    reply = RetType(RetCode.OK, "from firmware", "1")
    fake_instrument.script({"GET_LO_CONFIG": reply})
    assert board.getLOConfig() is reply
    assert (reply.RetCode, reply.RetMsg, reply.RetData) == \
        (RetCode.OK, "from firmware", {"lo": UD_LO_CONFIG.LO_CFG_INTERNAL_OUT})


@pytest.mark.parametrize("reply, return_int, error", [
    pytest.param("7", False, ValueError, id="no-member"),
    pytest.param("x", True, ValueError, id="not-a-number"),
    pytest.param("1.0", True, ValueError, id="real-text"),
    pytest.param("", False, ValueError, id="empty"),
    pytest.param(RetType(data=None), True, TypeError, id="no-data"),
])
def test_lo_configuration_read_errors(board, fake_instrument, caplog, reply, return_int, error):
    fake_instrument.script({"GET_LO_CONFIG": reply})
    with pytest.raises(error):
        board.getLOConfig(returnIntValue=return_int)
    assert caplog.records == []


def test_failed_lo_configuration_read_is_returned_unchanged(board, fake_instrument, caplog):
    fake_instrument.script({"GET_LO_CONFIG": FAILED})
    assert board.getLOConfig() is FAILED
    assert FAILED.RetData is None and caplog.records == []


@pytest.mark.parametrize("config, member", [
    *[pytest.param(m, m, id=m.name) for m in MEMBERS],
    *[pytest.param(m.value, m, id=f"{m.name}-int") for m in MEMBERS],
])
def test_lo_configuration_set(board, fake_instrument, caplog, config, member):
    reply = RetType(RetCode.OK, "applied", "0")
    fake_instrument.script({"SET_LO_CONFIG": reply})
    ret = board.setLOConfig(config)
    assert ret is not reply and (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, "", None)
    assert fake_instrument.sent_raw == [f"SET_LO_CONFIG {member.value}\r\n"]
    assert messages(caplog, "Device") == [("INFO", f"Setting LO config to UD_LO_CONFIG.{member.name}")]


@pytest.mark.parametrize("config", [3, -1, "0", None, UD_SN_TYPE.TARVEL])
def test_lo_configuration_refused_before_logging_or_sending(board, fake_instrument, caplog, config):
    with pytest.raises(ValueError):
        board.setLOConfig(config)
    assert fake_instrument.sent == [] and caplog.records == []


def test_failed_lo_configuration_set_is_returned_unchanged(board, fake_instrument):
    fake_instrument.script({"SET_LO_CONFIG": FAILED})
    assert board.setLOConfig(UD_LO_CONFIG.LO_CFG_EXTERNAL_IN) is FAILED
    assert fake_instrument.sent == ["SET_LO_CONFIG 2"]


def test_replaced_module_enumeration_is_used_at_the_call(board, fake_instrument, monkeypatch):
    class Other(enum.Enum):
        A = 5

    monkeypatch.setattr(Korrix, "UD_LO_CONFIG", Other)
    fake_instrument.script({"GET_LO_CONFIG": "5", "SET_LO_CONFIG": "0"})
    assert board.getLOConfig().RetData == {"lo": Other.A}
    assert board.setLOConfig(5).RetCode is RetCode.OK
    assert fake_instrument.sent == ["GET_LO_CONFIG", "SET_LO_CONFIG 5"]


# The 100 MHz external reference


@pytest.mark.parametrize("source", [UD_REF.EXTERNAL, UD_REF.EXTERNAL.value])
def test_external_reference_frequencies(board, source):
    ret = board.getRefFrequencyList(source)
    assert ret.RetData == [10000, 100000] and ret.RetData is board._ref_external["supported_freq"]


@pytest.mark.parametrize("freq, option", [(10000, 3), (100000, 4), (100000.0, 4)])
def test_external_reference_selection(board, fake_instrument, freq, option):
    fake_instrument.script({"SET_REF_CONFIG": "0", "GET_REF_CONFIG": str(option)})
    assert board.setRefSource(UD_REF.EXTERNAL, freq).RetCode is RetCode.OK
    assert board._ref_external["freq"] == freq and type(board._ref_external["freq"]) is type(freq)
    assert board.getRefConfig().RetData == {"source": UD_REF.EXTERNAL, "freq": int(freq)}
    assert fake_instrument.sent == [f"SET_REF_CONFIG {option}", "GET_REF_CONFIG"]
