"""Time-stamped names of custom kits: making a stamp and recognising one."""

import datetime

import pytest

from quorvex.brenkdev import Tabulor as T
from tests.support.omnira import MOMENT, STAMP, clock, manager  # noqa: F401


def is_stamp(manager, text):
    return manager._OmniraTableManager__checkOmniraTimeFormat(text)


@pytest.mark.parametrize("moment, zone, stamp", [
    (MOMENT, "CST-8", STAMP),
    (MOMENT, "EST+5", "2024030514070912-0500"),
    (MOMENT, "UTC0", "2024030514070912+0000"),
    (MOMENT, "LMT-5:30:15", "2024030514070912+053015"),
    (datetime.datetime(1999, 12, 31, 23, 59, 59, 999999), "EST+5", "1999123123595999-0500"),  # cut, not rounded
    (datetime.datetime(2024, 1, 2, 3, 4, 5, 6000), "CST-8", "2024010203040500+0800"),
])
def test_full_name(manager, clock, moment, zone, stamp):
    clock(moment, zone)
    name = manager.computeOmniraFullName("My_Kit")
    assert name == "My_Kit_" + stamp
    assert is_stamp(manager, name.rsplit("_", 1)[1])


def test_clock_is_read_at_each_call(manager, clock):
    first = manager.computeOmniraFullName(kitName="K")
    clock(MOMENT + datetime.timedelta(hours=1), "EST+5")
    assert (first, manager.computeOmniraFullName("K")) == ("K_" + STAMP, "K_2024030515070912-0500")
    again = manager.computeOmniraFullName(first)
    assert again == f"K_{STAMP}_2024030515070912-0500" and is_stamp(manager, again.rsplit("_", 1)[1])


def test_real_clock_gives_a_stamp(manager):
    name = manager.computeOmniraFullName("K")
    assert len(name) == len("K_") + 21 and is_stamp(manager, name[2:])


@pytest.mark.parametrize("name", [None, 5, b"K"])
def test_full_name_of_a_name_that_is_not_text_raises(manager, clock, name):
    with pytest.raises(TypeError):
        manager.computeOmniraFullName(name)


@pytest.mark.parametrize("text, valid", [
    (STAMP, True),
    ("2024030514070912-0500", True),
    ("20240305140709xx+0800", True),            # the hundredths are not examined
    ("2024030514070912+0800+junk", True),       # nor pieces after the offset
    ("2024030514070912+08:00", True),
    ("2024030514070912", False),                # no offset
    ("2024030514070912+08a0", False),
    ("2024023014070912+0800", False),           # 30 February
    ("2024030525070912+0800", False),
    ("", False),
    ("Kit", False),
    ("X-7", False),                             # a model code with a dash
    (None, False),
    (20240305, False),
])
def test_stamp_check(manager, text, valid):
    assert is_stamp(manager, text) is valid
