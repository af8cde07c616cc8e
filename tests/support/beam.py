"""Beam-pattern managers for a board layout, with gain ranges whose values tell their place, and
callbacks that record how they are called.

Gain ranges of board entry b (counted from 1): TX common-arm range [-10 - b, 10 + b] and element
limit b + 0.5; RX common-arm range [-20 - b, 20 + b] and element limit b + 0.25. Total gain
ranges: TX [-9, -4], RX [-11, -3].
"""

from quorvex.BrenkPublic import BeamType, RetCode
from quorvex.BrenkUtils import RetType
from quorvex.brenkdev import Tabulor as T

SN = "BF-0042"
DEVTYPE = "DEV_BF_DUAL"
FREQ = 28.0
P = "_BeamPatternTableManager__"
BEAM, CHANNEL = BeamType.BEAM.value, BeamType.CHANNEL.value
DR = {"TX": [-9, -4], "RX": [-11, -3]}


def entries(layout):
    boards, ics, channels = layout
    return boards * ics


def common_range(mode, b):
    return [-10.0 - b, 10.0 + b] if mode == "TX" else [-20.0 - b, 20.0 + b]


def element_limit(mode, b):
    return b + 0.5 if mode == "TX" else b + 0.25


def gain_ranges(layout):
    """(DR, COMDR, ELEDR) as the calibration manager hands them over."""
    boards = range(1, entries(layout) + 1)
    comdr = [[common_range(mode, b) for b in boards] for mode in ("TX", "RX")]
    eledr = [[element_limit(mode, b) for b in boards] for mode in ("TX", "RX")]
    return DR, comdr, eledr


def default_channel_config(layout, mode):
    """The channel configuration of a default CHANNEL record, as literal data."""
    channels = layout[2]
    return {
        f"board_{b}": {
            "common_db": common_range(mode, b)[1],
            **{f"channel_{j}": {"sw": 0, "db": element_limit(mode, b), "deg": 0} for j in range(1, channels + 1)},
        }
        for b in range(1, entries(layout) + 1)
    }


def default_channel(layout, mode):
    return {"beam_description": "", "beam_type": CHANNEL, "channel_config": default_channel_config(layout, mode)}


class Calls:
    """A callable that records its positional and keyword arguments and answers from `answer`
    (a RetType, a function of the arguments, or an exception to raise)."""

    def __init__(self, answer=None):
        self.answer = RetType() if answer is None else answer
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append(args if not kwargs else (args, kwargs))
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer(*args, **kwargs) if callable(self.answer) else self.answer


def accept_beam(mode, db, theta, phi, extra):
    return RetType(data=(db, theta, phi))


def manager(layout=(4, 1, 4), num_beam=64, check_funcs="accept", web=False, freq=FREQ, sn=SN):
    """A manager with the gain ranges of `freq` handed over; check_funcs "accept" gives recorders
    that accept everything (the beam check answers with the values it got)."""
    if check_funcs == "accept":
        check_funcs = (Calls(accept_beam), Calls())
    m = T.BeamPatternTableManager(sn, DEVTYPE, num_beam, layout, check_funcs, web)
    m._updateFreq(freq, *gain_ranges(layout))
    return m


def loaded(layout=(4, 1, 4), tx=None, rx=None, **kw):
    """A manager holding a table in memory (no file), with the given mode maps."""
    m = manager(layout, **kw)
    m._BeamTable = {"VERSION": "v2.0.0", "SN": SN, "DEV_TYPE": DEVTYPE, "FREQ": FREQ, "OMNIRA_NAME": "",
                    "TX": {} if tx is None else tx, "RX": {} if rx is None else rx}
    return m


def beam_record(db, theta=0, phi=0, description=""):
    return {"beam_description": description, "beam_type": BEAM, "beam_config": {"db": db, "theta": theta, "phi": phi}}


def checks(m):
    """The (beam check, IC gain check) recorders of a manager made by `manager`."""
    return getattr(m, P + "func_beam_checking"), getattr(m, P + "func_ic_gain_checking")


def refuse(message="refused"):
    return RetType(RetCode.ERROR_BF_BEAM, message)

