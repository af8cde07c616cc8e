"""Converter state reads: items, replies, interface numbers and the current reference source."""

import pytest

from quorvex.BrenkPublic import UD_PLO, UD_REF, VELT_SYS, RetCode, VeltState
from quorvex.BrenkUtils import RetType
from tests.support.convix import started_converter
from tests.support.logs import messages

S, P, R = VeltState.SYSTEM, VeltState.PLO_LOCK, VeltState.REF_LOCK
FAILED = RetType(RetCode.ERROR_CMD, "link down")
UNSET = object()  # the reference source before a read: shows whether a read stored one


@pytest.fixture
def converter(fake_instrument, caplog):
    converter = started_converter(fake_instrument, caplog)
    converter._ref["source"] = UNSET
    return converter


@pytest.mark.parametrize("args, kwargs, replies, sent, state, source", [
    pytest.param((), {}, {"GET_ALL_STATUS": "0,0,0"}, ["GET_ALL_STATUS"],
                 [("SYSTEM", VELT_SYS.NORMAL), ("PLO_LOCK", UD_PLO.LOCK), ("REF_LOCK", UD_REF.INTERNAL)],
                 UD_REF.INTERNAL, id="default"),
    pytest.param((), {"returnIntState": True}, {"GET_ALL_STATUS": "0,0,0"}, ["GET_ALL_STATUS"],
                 [("SYSTEM", 0), ("PLO_LOCK", 0), ("REF_LOCK", 0)], UD_REF.INTERNAL, id="default-integers"),
    pytest.param((VeltState.ALL,), {}, {"GET_ALL_STATUS": "17,31,1,9"}, ["GET_ALL_STATUS"],
                 [("SYSTEM", VELT_SYS(-1)), ("PLO_LOCK", UD_PLO(-15)), ("REF_LOCK", UD_REF.EXTERNAL)],
                 UD_REF.EXTERNAL, id="all-error-states-extra-value"),
    pytest.param((7, 1), {}, {"GET_ALL_STATUS": "2, 1 ,16"}, ["GET_ALL_STATUS"],
                 [("SYSTEM", 2), ("PLO_LOCK", 1), ("REF_LOCK", 0)], UD_REF.INTERNAL, id="all-by-integer"),
    pytest.param((R | S,), {}, {"GET_SYS_STATUS": "0", "GET_REF_STATUS": "1"}, ["GET_SYS_STATUS", "GET_REF_STATUS"],
                 [("SYSTEM", VELT_SYS.NORMAL), ("REF_LOCK", UD_REF.EXTERNAL)], UD_REF.EXTERNAL, id="ref-and-system"),
    pytest.param((P,), {}, {"GET_LO_STATUS": "17"}, ["GET_LO_STATUS"],
                 [("PLO_LOCK", UD_PLO(-1))], UNSET, id="plo-only"),
    pytest.param((4,), {}, {"GET_REF_STATUS": "16"}, ["GET_REF_STATUS"],
                 [("REF_LOCK", UD_REF.INTERNAL)], UD_REF.INTERNAL, id="ref-by-integer-raw-16"),
    pytest.param(([R],), {}, {"GET_REF_STATUS": RetType(data=1)}, ["GET_REF_STATUS"],
                 [("REF_LOCK", UD_REF.EXTERNAL)], UD_REF.EXTERNAL, id="list-item-integer-reply"),
    pytest.param((), {"returnIntState": "yes", "item": P | S}, {"GET_SYS_STATUS": " 5", "GET_LO_STATUS": RetType(data=18)},
                 ["GET_SYS_STATUS", "GET_LO_STATUS"], [("SYSTEM", 5), ("PLO_LOCK", -2)], UNSET, id="keywords"),
    pytest.param((0,), {}, {}, [], [], UNSET, id="no-item"),
])
def test_state_reads(converter, fake_instrument, caplog, args, kwargs, replies, sent, state, source):
    fake_instrument.script(replies)
    ret = converter.getUDState(*args, **kwargs)
    assert ret.RetCode is RetCode.OK
    assert [(key, type(value), value) for key, value in ret.RetData.items()] == \
        [(key, type(value), value) for key, value in state]
    assert fake_instrument.sent == sent
    assert converter._ref["source"] is source
    assert messages(caplog, "Device") == [("DEBUG", f"UDC state: {dict(state)}")]


@pytest.mark.parametrize("item, replies, sent", [
    pytest.param(VeltState.ALL, {"GET_ALL_STATUS": FAILED}, ["GET_ALL_STATUS"], id="all"),
    pytest.param([S, P, R], {"GET_SYS_STATUS": "0", "GET_LO_STATUS": FAILED}, ["GET_SYS_STATUS", "GET_LO_STATUS"],
                 id="second-of-three"),
    pytest.param(R, {"GET_REF_STATUS": FAILED}, ["GET_REF_STATUS"], id="ref"),
])
def test_failed_read_is_returned_unchanged(converter, fake_instrument, caplog, item, replies, sent):
    fake_instrument.script(replies)
    assert converter.getUDState(item) is FAILED
    assert fake_instrument.sent == sent
    assert converter._ref["source"] is UNSET and caplog.records == []


@pytest.mark.parametrize("item, replies, error", [
    pytest.param(VeltState.ALL, {"GET_ALL_STATUS": ""}, ValueError, id="empty-reply"),
    pytest.param(VeltState.ALL, {"GET_ALL_STATUS": "0,0,"}, ValueError, id="empty-piece"),
    pytest.param(VeltState.ALL, {"GET_ALL_STATUS": "0,0"}, IndexError, id="two-values"),
    pytest.param(VeltState.ALL, {"GET_ALL_STATUS": "0"}, TypeError, id="one-value"),
    pytest.param(VeltState.ALL, {"GET_ALL_STATUS": RetType(data=None)}, AttributeError, id="no-text"),
    pytest.param(VeltState.ALL, {"GET_ALL_STATUS": "0,0,2"}, ValueError, id="no-reference-source"),
    pytest.param(VeltState.ALL, {"GET_ALL_STATUS": "0,32,0"}, ValueError, id="no-lock-state"),
    pytest.param(R, {"GET_REF_STATUS": "17"}, ValueError, id="reference-error-state"),
    pytest.param(S, {"GET_SYS_STATUS": "0,1"}, ValueError, id="several-values-for-one-item"),
])
def test_replies_that_do_not_convert_raise(converter, fake_instrument, caplog, item, replies, error):
    fake_instrument.script(replies)
    with pytest.raises(error):
        converter.getUDState(item)
    assert converter._ref["source"] is UNSET and caplog.records == []


@pytest.mark.parametrize("item, error", [(8, ValueError), (9, ValueError), (None, AttributeError),
                                         ("SYSTEM", TypeError)])
def test_items_that_select_nothing_readable_raise_before_sending(converter, fake_instrument, item, error):
    with pytest.raises(error):
        converter.getUDState(item)
    assert fake_instrument.sent == []


def test_reference_read_needs_the_reference_structures(converter, fake_instrument):
    del converter._ref
    fake_instrument.script({"GET_SYS_STATUS": "0", "GET_REF_STATUS": "0"})
    assert converter.getUDState(S).RetData == {"SYSTEM": VELT_SYS.NORMAL}
    with pytest.raises(AttributeError, match="_ref"):
        converter.getUDState(R)
    assert fake_instrument.sent == ["GET_SYS_STATUS", "GET_REF_STATUS"]


# Raw state numbers: bit 4 marks an error state, read as 16 minus the number.

@pytest.mark.parametrize("method, value, expected", [
    ("_convertUDState", "0", 0),
    ("_convertUDState", "17", -1),
    ("_convertUDState", "0,17,2", [0, -1, 2]),
    ("_convertUDState", " 5", 5),
    ("_convertUDState", 18, -2),
    ("_convertUDState", "31", -15),
    ("_convertUDState", "32", 32),
    ("_transformFWState", [16, 1, 48], [0, 1, -32]),
    ("_transformFWState", -1, 17),
    ("_transformFWState", 15, 15),
])
def test_state_numbers(converter, method, value, expected):
    result = getattr(converter, method)(value)
    assert type(result) is type(expected) and result == expected


def test_transform_builds_a_new_list(converter):
    raw = [16, 1]
    assert converter._transformFWState(raw) is not raw and raw == [16, 1]


@pytest.mark.parametrize("value", [(16, 1), type("Raw", (list,), {})([16])])
def test_transform_treats_only_plain_lists_element_by_element(converter, value):
    with pytest.raises(TypeError):
        converter._transformFWState(value)
