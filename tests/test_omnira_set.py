"""Adding and updating kits from field values, with the field-count tests."""

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from tests.support.logs import assert_logged_exception, messages
from tests.support.omnira import DEV, LOGGER, STAMP, Recorder, clock, manager, record  # noqa: F401

CHECK_FAILED = "Omnira field checking failed"
FIELDS = dict(spacing=[0.5, 0.5], steeringH=[-45, 45], steeringV=[-30, 30], offsetTx=[0, 1, 2, 3],
              offsetRx=[3, 2, 1, 0])


def result(ret):
    return ret.RetCode, ret.RetMsg, ret.RetData


def errors(caplog):
    return [m for level, m in messages(caplog, LOGGER) if level == "ERROR"]


@pytest.fixture
def dual(files_dir):
    """A manager for 4 channels and 2 polarizations: offsets of 8 values."""
    return T.OmniraTableManager(DEV, 4, num_polar=2)


def test_new_kit(manager, caplog):
    fields = dict(FIELDS, steeringH=[-45, "45"], offsetTx=[0.9, 1, "2", -3])
    got = manager.setOmniraInfo("Kit", **fields, custom=0)
    assert result(got) == (RetCode.OK, "", "Kit")
    stored = manager._OmniraTable["Kit"]
    assert repr(stored) == repr(dict(record(), OFFSET_TX=[0, 1, 2, -3]))
    assert stored["STEERING_H"] is not fields["steeringH"]
    assert messages(caplog, LOGGER) == [("DEBUG", "WEB-QVX loaded official Omnira")]


@pytest.mark.parametrize("fields, failed, logged", [
    (dict(spacing=[1, 2, 3], steeringH=[1]), ["SPACING"], ["setOmniraInfo: Wrong counts:3 of value for field: SPACING"]),
    (dict(steeringV=[]), ["STEERING_V"], ["setOmniraInfo: Wrong counts:0 of value for field: STEERING_V"]),
    (dict(spacing=[], steeringH=[], steeringV=[], offsetTx=[1], offsetRx={"H": [1] * 5}),
     ["SPACING", "OFFSET_TX", "OFFSET_RX"],
     ["setOmniraInfo: Wrong counts:0 of value for field: SPACING",
      "setOmniraInfo: Wrong counts:1 of value for field: OFFSET_TX",
      "setOmniraInfo: Wrong counts:5 of value for dict field: OFFSET_RX"]),
])
def test_counts_refused(manager, caplog, fields, failed, logged):
    got = manager.setOmniraInfo("Kit", **dict(FIELDS, **fields))
    assert result(got) == (RetCode.ERROR_BF_OMNIRA, f"{CHECK_FAILED}: {failed}", None)
    assert errors(caplog) == logged and manager._OmniraTable == {}


@pytest.mark.parametrize("offsets, passes", [
    ({"HORIZON": [1] * 4, "VERTICAL": [2] * 4}, True),
    ({"A": [1] * 3, "B": [1] * 3, "C": [1] * 2}, True),     # only the sum counts
    ([1] * 8, True),
    ([1] * 4, False),
])
def test_offsets_count_every_polarization(dual, offsets, passes):
    got = dual.setOmniraInfo("Kit", **dict(FIELDS, offsetTx=offsets, offsetRx=[0] * 8))
    assert got.RetCode is (RetCode.OK if passes else RetCode.ERROR_BF_OMNIRA)
    if passes:
        assert dual._OmniraTable["Kit"]["OFFSET_TX"] == offsets and dual._OmniraTable["Kit"]["OFFSET_TX"] is not offsets


@pytest.mark.parametrize("dev_type", [0, "web"])
def test_device_type_skips_the_counts(manager, dev_type):
    got = manager.setOmniraInfo("Kit", [1], [], [1, 2, 3], {"H": ["7"]}, [9], 0, None, dev_type)
    assert got.RetCode is RetCode.OK
    assert manager._OmniraTable["Kit"] == dict(DEV_TYPE=dev_type, TYPE=0, SPACING=[1.0], STEERING_H=[],
                                               STEERING_V=[1.0, 2.0, 3.0], OFFSET_TX={"H": [7]}, OFFSET_RX=[9])


@pytest.mark.parametrize("fields, dev_type", [
    (dict(offsetTx=(0, 1, 2, 3)), None),     # passes the count, then neither list nor mapping
    (dict(offsetTx=(0, 1)), 5),
    (dict(offsetRx=[1, 2, "x", 4]), None),
    (dict(spacing=[1, "a"]), None),
    (dict(offsetRx={"H": 4}), 5),
])
def test_conversion_failure(manager, caplog, fields, dev_type):
    got = manager.setOmniraInfo("Kit", **dict(FIELDS, **fields), dev_type=dev_type)
    assert result(got) == (RetCode.ERROR_BF_OMNIRA, "exception", None)
    assert_logged_exception(caplog, LOGGER, "exception")
    assert manager._OmniraTable == {}


class Text(str):
    pass


class Points(list):
    pass


@pytest.mark.parametrize("args", [
    (None, [1, 2], [1, 2], [1, 2], [1] * 4, [1] * 4),
    (Text("Kit"), [1, 2], [1, 2], [1, 2], [1] * 4, [1] * 4),
    ("Kit", (1, 2), [1, 2], [1, 2], [1] * 4, [1] * 4),
    ("Kit", [1, 2], Points([1, 2]), [1, 2], [1] * 4, [1] * 4),
    ("Kit", [1, 2], [1, 2], None, [1] * 4, [1] * 4),
    ("Kit", [1, 2], [1, 2], [1, 2], [1] * 4),                # offsetRx missing
])
def test_argument_types(manager, caplog, args):
    with pytest.raises(TypeError):
        manager.setOmniraInfo(*args)
    assert manager._OmniraTable == {} and messages(caplog, LOGGER) == []


@pytest.mark.parametrize("callback, custom, name", [
    (None, 1, "Kit"),
    (Recorder(), 1, "Kit_" + STAMP),
    (Recorder(), True, "Kit_" + STAMP),
    (Recorder(), 0, "Kit"),
])
def test_new_custom_kit_name(manager, caplog, clock, callback, custom, name):
    got = manager.setOmniraInfo("Kit", **FIELDS, custom=custom, callback=callback, newKitName="Ignored")
    assert result(got) == (RetCode.OK, "", name)
    assert list(manager._OmniraTable) == [name] and manager._OmniraTable[name]["TYPE"] is custom
    assert callback is None or callback.calls == []


@pytest.mark.parametrize("kind", [0, 1])
def test_update_in_place(manager, caplog, kind):
    stored = manager._OmniraTable["Kit"] = dict(record(kind), EXTRA="kept")
    got = manager.setOmniraInfo("Kit", **dict(FIELDS, spacing=[2, 3], offsetRx={"H": [1, 2], "V": [3, 4]}))
    assert result(got) == (RetCode.OK, "", "Kit")
    assert manager._OmniraTable["Kit"] is stored
    assert stored == dict(record(1), EXTRA="kept", SPACING=[2.0, 3.0], OFFSET_RX={"H": [1, 2], "V": [3, 4]})
    assert messages(caplog, LOGGER) == [("DEBUG", "Exist the same Omnira -> just update")]


def test_existing_official_kit_is_skipped(manager, caplog):
    stored = manager._OmniraTable["Kit"] = record()
    got = manager.setOmniraInfo("Kit", **dict(FIELDS, spacing=[9, 9]), custom=0, newKitName="New")
    assert result(got) == (RetCode.OK, "", "Kit")
    assert manager._OmniraTable == {"Kit": record()} and manager._OmniraTable["Kit"] is stored
    assert messages(caplog, LOGGER) == [("WARNING", "Duplicated official Omnira case -> skip it")]


def test_official_kit_moved_as_custom_keeps_both(manager, caplog, clock):
    manager._OmniraTable["Kit"] = record()
    got = manager.setOmniraInfo("Kit", **FIELDS, newKitName="New")
    assert result(got) == (RetCode.ERROR_BF_OMNIRA, "Kit must be customized Omnira for deletion", None)
    assert list(manager._OmniraTable) == ["Kit", "New_" + STAMP] and manager._OmniraTable["Kit"] == record()
    assert errors(caplog)[-1] == "Rename file failed"


def test_new_name_that_is_not_text(manager, caplog):
    manager._OmniraTable["Kit"] = record(1)
    got = manager.setOmniraInfo("Kit", **FIELDS, newKitName=5)
    assert result(got) == (RetCode.ERROR_BF_OMNIRA, "exception", None)
    assert list(manager._OmniraTable) == ["Kit"]


def test_failing_callback_during_a_rename(manager, caplog, clock):
    manager._OmniraTable["Kit"] = record(1)

    def answers_nothing(**kw):
        return None

    got = manager.setOmniraInfo("Kit", **FIELDS, callback=answers_nothing, newKitName="New")
    # the rename reads the delete callback's code: its error comes out through the catch-all
    assert result(got) == (RetCode.ERROR_BF_OMNIRA, "exception", None)
    assert list(manager._OmniraTable) == ["New_" + STAMP]
    assert_logged_exception(caplog, LOGGER, "exception")
