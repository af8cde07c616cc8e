"""The Tabulor module as imported: namespace, enumerations, built-in table, placeholders."""

import csv
import datetime
import enum
import glob
import importlib
import json
import logging
import os
import pathlib
import subprocess
import sys
import time
import typing

import pytest

import quorvex.BrenkPublic as public
import quorvex.BrenkUtils as utils
from quorvex.brenkdev import Tabulor as T

NAMESPACE = [
    "csv", "datetime", "Enum", "Flag", "auto", "glob", "importlib", "json", "logging", "os", "time",
    "Callable", "Union", "Path", "_Utils", "RetType", "RFMode", "BeamType", "RetCode", "CellRFMode", "POL",
    "BTModeFilter", "BTSetOption", "BTField", "BTBeamField", "BeamPatternTableManager", "fennid_cali",
    "CalibrationTableManager", "OmniraField", "OmniraTableManager", "UDDeltaFreqTableManager",
    "BrenkTableDBError", "_BrenkTableDB", "fake_rf_layout", "fake_check", "fake_ic_check",
]

CLASSES = ["BeamPatternTableManager", "CalibrationTableManager", "OmniraTableManager",
           "UDDeltaFreqTableManager", "BrenkTableDBError", "_BrenkTableDB"]


def test_namespace_in_binding_order():
    assert [name for name in vars(T) if not name.startswith("__")] == NAMESPACE
    assert T.__doc__ is None and not hasattr(T, "__all__")
    assert T.__name__ == "quorvex.brenkdev.Tabulor" and T.__package__ == "quorvex.brenkdev"


def test_imported_names_are_the_interpreter_and_toolkit_objects():
    imported = {
        "csv": csv, "datetime": datetime.datetime, "Enum": enum.Enum, "Flag": enum.Flag, "auto": enum.auto,
        "glob": glob, "importlib": importlib, "json": json, "logging": logging, "os": os, "time": time,
        "Callable": typing.Callable, "Union": typing.Union, "Path": pathlib.Path, "_Utils": utils._Utils,
        "RetType": utils.RetType, "RFMode": public.RFMode, "BeamType": public.BeamType,
        "RetCode": public.RetCode, "CellRFMode": public.CellRFMode, "POL": public.POLARIZATION,
    }
    for name, value in imported.items():
        assert getattr(T, name) is value, name
    assert not hasattr(T, "POLARIZATION")


def test_star_import_takes_every_public_name():
    namespace = {}
    exec("from quorvex.brenkdev.Tabulor import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == sorted(n for n in NAMESPACE if not n.startswith("_"))


@pytest.mark.parametrize("name", CLASSES)
def test_class_statements(name):
    cls = getattr(T, name)
    assert (cls.__module__, cls.__qualname__, cls.__name__) == ("quorvex.brenkdev.Tabulor", name, name)
    assert cls.__bases__ == ((Exception,) if name == "BrenkTableDBError" else (object,))
    has_doc = name in ("UDDeltaFreqTableManager", "_BrenkTableDB")
    assert (cls.__doc__ is not None) == has_doc


def test_class_docstrings():
    assert "delta frequency between LO and IF" in T.UDDeltaFreqTableManager.__doc__
    assert "loop-back" in T.UDDeltaFreqTableManager.__doc__
    assert "dynamically" in T._BrenkTableDB.__doc__ and "payload" in T._BrenkTableDB.__doc__


# Enumerations


def test_flag_sets():
    F, S = T.BTModeFilter, T.BTSetOption
    assert issubclass(F, enum.Flag) and issubclass(S, enum.Flag)
    assert [(m.name, m.value) for m in F] == [("TX", 1), ("RX", 2)]
    assert F(3) is F.ALL and F.TX in F.ALL and F.TX | F.RX is F.ALL
    assert [(m.name, m.value) for m in S] == [("VALIDATE", 1), ("GET", 2), ("SAVE", 4), ("REPLACE_ALL", 8)]
    assert S.UI_IMPORT is S.VALIDATE
    assert S.VALIDATE | S.GET is S.UI_EXPORT
    assert S.VALIDATE | S.SAVE is S.UI_SAVE_UPSERT
    assert S(13) is S.UI_SAVE_REPLACE


# Refused alike on every 3.11 release: a value with a bit of no member is never masked.
@pytest.mark.parametrize("name, value", [("BTModeFilter", 4), ("BTModeFilter", 5), ("BTSetOption", 16),
                                         ("BTSetOption", 17)])
def test_flag_sets_refuse_what_their_members_do_not_combine(name, value):
    with pytest.raises(ValueError, match=f"invalid value {value}"):
        getattr(T, name)(value)


@pytest.mark.parametrize(
    "name, members",
    [
        ("BTField", [("_version", "2.0.0"), ("VERSION", 0), ("SN", 1), ("DEV_TYPE", 2), ("FREQ", 3),
                     ("OMNIRA_NAME", 4), ("TX", 5), ("RX", 6)]),
        ("BTBeamField", list(zip(["beam_description", "beam_type", "beam_config", "db", "theta", "phi",
                                  "channel_config", "board_", "common_db", "channel_", "sw", "deg"], range(12)))),
        ("OmniraField", list(zip(["OMNIRA_NAME", "DEV_TYPE", "TYPE", "SPACING", "STEERING_H", "STEERING_V",
                                  "OFFSET_TX", "OFFSET_RX"], range(8)))),
    ],
)
def test_plain_enumerations(name, members):
    cls = getattr(T, name)
    assert issubclass(cls, enum.Enum) and not issubclass(cls, (enum.Flag, int))
    assert [(m.name, m.value) for m in cls] == members
    assert len(cls) == len(members)
    for member_name, value in members:
        assert cls(value) is cls[member_name]


def test_enumeration_lookups_used_by_the_tables():
    assert T.BTField("2.0.0") is T.BTField._version and T.BTField(0) is T.BTField.VERSION
    assert T.BTField.OMNIRA_NAME.value == 4 and T.OmniraField.OMNIRA_NAME.value == 0
    assert T.BTField.OMNIRA_NAME.name == T.OmniraField.OMNIRA_NAME.name == "OMNIRA_NAME"
    assert T.BTBeamField.board_.name == "board_"


# The built-in calibration table

FENNID = {
    "VER": "3.0.0",
    "SN": "K5817R309-28",
    "FCENTER": 28,
    "DR": {"TX": {"HORIZON": [-9.5, 5.0], "VERTICAL": [-8.0, 7.0]},
           "RX": {"HORIZON": [-5.0, 10.0], "VERTICAL": [-6.0, 9.0]}},
    "BOARD_1": {
        "TC": {"TEMPADC": 37, "HORIZON": [8, 3, 2, 11], "VERTICAL": [8, 3, 2, 11]},
        "TX": {"HORIZON": {"OFFSET": [0, 0, 0, 0], "COMDR": [-9.5, -2.0], "ELEDR": 7.0},
               "VERTICAL": {"OFFSET": [0, 0, 0, 0], "COMDR": [-8.0, -0.5], "ELEDR": 7.5}},
        "RX": {"HORIZON": {"OFFSET": [0, 0, 0, 0], "COMDR": [-5.0, 2.5], "ELEDR": 4.0},
               "VERTICAL": {"OFFSET": [0, 0, 0, 0], "COMDR": [-6.0, 1.5], "ELEDR": 5.5}},
    },
}


def _walk(value):
    """Every (path, container) of a nested table, the top included."""
    yield (), value
    items = value.items() if isinstance(value, dict) else enumerate(value)
    for key, item in items:
        if isinstance(item, (dict, list)):
            for path, inner in _walk(item):
                yield (key, *path), inner


def test_fennid_cali_value_types_and_order():
    # repr tells 28 from 28.0 and keeps the key order of every level.
    assert repr(T.fennid_cali) == repr(FENNID)
    assert type(T.fennid_cali["FCENTER"]) is int and type(T.fennid_cali["BOARD_1"]["TC"]["TEMPADC"]) is int


def test_fennid_cali_shares_no_container():
    containers = [container for _, container in _walk(T.fennid_cali)]
    assert len({id(c) for c in containers}) == len(containers)


# Placeholders


def test_fake_rf_layout():
    assert T.fake_rf_layout() == (4, 1, 4)
    assert T.fake_rf_layout() is not T.fake_rf_layout()
    with pytest.raises(TypeError, match=r"^fake_rf_layout\(\) takes 0 positional arguments but 1 was given$"):
        T.fake_rf_layout(1)


@pytest.mark.parametrize("call", [lambda: T.fake_check(0, 10, 20, 30), lambda: T.fake_check(d=30, c=20, b=10, a=0)])
def test_fake_check(call):
    ret = call()
    assert ret.RetCode is public.RetCode.OK and ret.RetData == (10, 20, 30)


def test_fake_ic_check_returns_the_object_itself():
    data = [1, 2]
    ret = T.fake_ic_check(None, None, data)
    assert ret.RetCode is public.RetCode.OK and ret.RetData is data


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: T.fake_check(0, 1, 2, 3, 4), "fake_check() takes 4 positional arguments but 5 were given"),
        (lambda: T.fake_ic_check(0, 1, 2, 3), "fake_ic_check() takes 3 positional arguments but 4 were given"),
        (lambda: T.fake_check(0, 1), "fake_check() missing 2 required positional arguments: 'c' and 'd'"),
        (lambda: T.fake_ic_check(0, 1, x=2), "fake_ic_check() got an unexpected keyword argument 'x'"),
    ],
)
def test_placeholders_refuse_other_arguments(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_import_creates_no_logger():
    code = "import logging, quorvex.brenkdev.Tabulor; print(sorted(logging.Logger.manager.loggerDict))"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=60)
    assert result.stdout.strip() == "[]"
