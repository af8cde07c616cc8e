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
from tests.support.kit_files import DEV, kit_files, kit_text, record, write_kit  # noqa: F401

LOGGER = "OmniraTbl"
CHANNELS = 4
# 14:07:09.123456 on 5 March 2024, local time eight hours east of UTC.
MOMENT = datetime.datetime(2024, 3, 5, 14, 7, 9, 123456)
EAST = "CST-8"
STAMP = "2024030514070912+0800"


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
