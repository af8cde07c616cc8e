"""The Convix module as imported: namespace and private enumerations."""

import decimal
import enum
import time
import typing

import pytest

import quorvex.BrenkPublic as public
import quorvex.BrenkUtils as utils
import quorvex.brenkdev.device as device
from quorvex.brenkdev import Convix as C

NAMESPACE = [
    "Decimal", "Enum", "auto", "time", "Union", "RetType", "VER", "RspType", "DevInterface", "RetCode",
    "UDFreq", "VeltState", "VELT_SYS", "UD_PLO", "UD_REF", "Device", "BrenkDevType",
    "_SideBand", "_Ref_Type", "UDConverter",
]


def test_namespace_in_binding_order():
    assert [name for name in vars(C) if not name.startswith("__")] == NAMESPACE
    assert not hasattr(C, "__all__")
    assert C.__name__ == "quorvex.brenkdev.Convix" and C.__package__ == "quorvex.brenkdev"


def test_imported_names_are_the_interpreter_and_toolkit_objects():
    imported = {
        "Decimal": decimal.Decimal, "Enum": enum.Enum, "auto": enum.auto, "time": time, "Union": typing.Union,
        "RetType": utils.RetType, "VER": utils.VER, "RspType": utils._RspType,
        "DevInterface": public.DevInterface, "RetCode": public.RetCode, "UDFreq": public.UDFreq,
        "VeltState": public.VeltState, "VELT_SYS": public.VELT_SYS, "UD_PLO": public.UD_PLO,
        "UD_REF": public.UD_REF, "Device": device.Device, "BrenkDevType": device.BrenkDevType,
    }
    for name, value in imported.items():
        assert getattr(C, name) is value, name


def test_star_import_gives_the_public_names_only():
    namespace = {}
    exec("from quorvex.brenkdev.Convix import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == sorted(
        ["Decimal", "Enum", "auto", "time", "Union", "RetType", "VER", "RspType", "DevInterface", "RetCode",
         "UDFreq", "VeltState", "VELT_SYS", "UD_PLO", "UD_REF", "Device", "BrenkDevType", "UDConverter"])


@pytest.mark.parametrize("name, members", [
    ("_SideBand", ["LOWER_SIDE_BAND", "UPPER_SIDE_BAND"]),
    ("_Ref_Type", ["INTERNAL", "INTERNAL_OUT_10M", "INTERNAL_OUT_100M", "EXTERNAL_IN_10M", "EXTERNAL_IN_100M"]),
])
def test_private_enumerations(name, members):
    cls = getattr(C, name)
    assert issubclass(cls, enum.Enum) and not issubclass(cls, (enum.Flag, int))
    assert (cls.__module__, cls.__qualname__) == ("quorvex.brenkdev.Convix", name)
    assert [(m.name, m.value) for m in cls] == list(zip(members, range(len(members))))
    assert C._Ref_Type(4) is C._Ref_Type.EXTERNAL_IN_100M
