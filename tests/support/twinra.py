"""Zendrel objects over the fake instrument."""

from quorvex.BrenkPublic import RetCode
from quorvex.BrenkUtils import RetType
from quorvex.brenkdev.Twinra import Zendrel
from quorvex.brenkdev.device import BrenkDevType

# What a dual beamformer answers while it starts.
START_UP = {"GET_FW_VER": "3.0.2.2"}
# A failed exchange with the device.
FAILED = RetType(RetCode.ERROR_CMD, "link down")


def make_zendrel(fake, replies=None, *args):
    """A Zendrel over `fake`, which answers START_UP updated by `replies`; `args` follow the link."""
    fake.script({**START_UP, **(replies or {})})
    return Zendrel("SN0020", BrenkDevType.DEV_DUAL_BF, fake, *args)


def started_zendrel(fake, caplog):
    """A Zendrel from make_zendrel(fake), with its start-up's sends and log records dropped."""
    zendrel = make_zendrel(fake)
    fake.forget()
    caplog.clear()
    return zendrel


def result(ret):
    """The fields of a RetType, to compare in one assertion."""
    return ret.RetCode, ret.RetMsg, ret.RetData
