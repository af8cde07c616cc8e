"""Antenna kits: a kit manager over the test's files directory, kit files, a fixed clock and a
recording callback.

Import the fixtures (`manager`, `clock`) into a test module to use them.
"""

import datetime
import os
import time

import pytest

from quorvex.BrenkUtils import RetType
from quorvex.brenkdev import Tabulor as T

LOGGER = "OmniraTbl"
DEV = 7
CHANNELS = 4
# 14:07:09.123456 on 5 March 2024, local time eight hours east of UTC.
MOMENT = datetime.datetime(2024, 3, 5, 14, 7, 9, 123456)
EAST = "CST-8"
STAMP = "2024030514070912+0800"

ROWS = ["DEV_TYPE,7", "SPACING,0.5,0.5", "STEERING_H,-45.0,45.0", "STEERING_V,-30.0,30.0",
        "OFFSET_TX,0,1,2,3", "OFFSET_RX,3,2,1,0"]


def record(kind=0):
    """The kit record that ROWS and a type row of `kind` read back as."""
    return {"DEV_TYPE": DEV, "TYPE": kind, "SPACING": [0.5, 0.5], "STEERING_H": [-45.0, 45.0],
            "STEERING_V": [-30.0, 30.0], "OFFSET_TX": [0, 1, 2, 3], "OFFSET_RX": [3, 2, 1, 0]}


def kit_text(name, kind=0, newline="\r\n"):
    """A kit file as the manager writes it (CR LF line ends by default)."""
    return newline.join([f"OMNIRA_NAME,{name}", ROWS[0], f"TYPE,{kind}", *ROWS[1:]]) + newline


def write_kit(files_dir, name, kind=0, file_name=None, newline="\r\n"):
    path = files_dir / (file_name or f"OMNIRA_{name}.csv")
    path.write_bytes(kit_text(name, kind, newline).encode())
    return path


def kit_files(files_dir):
    """Names of the entries in the files directory."""
    return sorted(os.listdir(files_dir))


@pytest.fixture
def manager(files_dir):
    """A manager for device type 7 with 4 channels that accepts kits of device types 7 and 9."""
    return T.OmniraTableManager(DEV, CHANNELS, support_dev=[DEV, 9])


@pytest.fixture
def clock(monkeypatch):
    """Fixes Tabulor's clock at MOMENT in the zone EAST; call it with (moment, zone) to move it.
    Zones are POSIX TZ texts: "EST+5" is five hours west of UTC."""
    saved = os.environ.get("TZ")

    def set_clock(moment=MOMENT, zone=EAST):
        os.environ["TZ"] = zone
        time.tzset()
        fixed = type("FixedClock", (datetime.datetime,), {"now": classmethod(lambda cls, tz=None: moment)})
        monkeypatch.setattr(T, "datetime", fixed)

    set_clock()
    yield set_clock
    if saved is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved
    time.tzset()


class Recorder:
    """A callback that records its calls and answers `result` (a new success record by default)."""

    def __init__(self, result=None):
        self.calls = []
        self.result = result

    def __call__(self, *args, **kwargs):
        self.calls.append(kwargs if kwargs else args)
        return RetType() if self.result is None else self.result
