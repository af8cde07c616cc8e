"""Enumerations and result codes shared by every part of the toolkit."""

from enum import STRICT, Enum, Flag, IntEnum


class RetCode(IntEnum):
    """Result codes.

    Instruments report these numbers in their replies (0 is success), so a
    value must fit the three characters a reply leaves for it. 254 and 255
    are firmware results of their own and never name a code here.
    """

    OK = 0
    WARNING = 1
    WARNING_HARMONIC = 2

    ERROR = 10
    ERROR_CMD = 11
    ERROR_INVALID_PARAMETER = 12
    ERROR_METHOD_NOT_SUPPORT = 13
    ERROR_FW_NOT_SUPPORT = 14

    ERROR_FREQ_RANGE = 20
    ERROR_FREQ_EQUATION = 21

    ERROR_UD_FREQ = 30
    ERROR_UD_STATE = 31
    ERROR_PLO_UNLOCK = 32
    ERROR_PLO_CRC = 33
    ERROR_REF_CHANGE = 34

    ERROR_BF_BEAM = 100
    ERROR_BF_BEAM_FILE = 101
    ERROR_BF_OMNIRA = 102
    ERROR_BF_NO_OMNIRA = 103
    ERROR_BF_CALI_PATH = 110
    ERROR_BF_CALI_PARSE = 111
    ERROR_BF_CALI_INCOMPLTE = 112

    ERROR_DB_SERVER = 200
    ERROR_DB_FEEDBACK = 201


class DevInterface(Enum):
    """Kind of link to an instrument; the value is what a web gateway is told."""

    LAN = "LAN"
    USB = "USB"
    SERIAL = "SERIAL"


class RFMode(Enum):
    # The values index per-mode lists ordered TX, RX.
    TX = 0
    RX = 1


class CellRFMode(Enum):
    TX = 0
    RX = 1
    STANDBY = 2


class POLARIZATION(Enum):
    HORIZON = 0
    VERTICAL = 1
    DUAL = 2


class BeamType(Enum):
    # Written into beam table files: existing files depend on these values.
    BEAM = 0
    CHANNEL = 1


class UDFreq(Enum):
    """Frequency kinds of a converter; the names key every frequency dictionary."""

    UDFreq = 0
    RFFreq = 1
    IFFreq = 2


class VeltState(Flag, boundary=STRICT):
    """State items of a converter; ALL asks for every item in one read."""

    SYSTEM = 1
    PLO_LOCK = 2
    REF_LOCK = 4
    ALL = 7


def _state_members(*names):
    # A converter reports states 0..15 and error states that read as -1..-15;
    # each of them must convert. The given names take the first numbers.
    members = [(name, n) for n, name in enumerate(names)]
    members += [(f"STATE_{n}", n) for n in range(len(names), 16)]
    members += [(f"ERROR_{n}", -n) for n in range(1, 16)]
    return members


# System state of a converter.
VELT_SYS = Enum("VELT_SYS", _state_members("NORMAL"), module=__name__)

# Lock state of a converter's phase-locked oscillator.
UD_PLO = Enum("UD_PLO", _state_members("LOCK", "UNLOCK"), module=__name__)


class UD_REF(Enum):
    """Reference clock source of a converter."""

    INTERNAL = 0
    EXTERNAL = 1


class UDState(Enum):
    """State items of a converter box, in the order of its state string."""

    PLO_LOCK = 0
    CH1 = 1
    CH2 = 2
    OUT_10M = 3
    OUT_100M = 4
    SOURCE_100M = 5
    LED_100M = 6
    PWR_5V = 7
    PWR_9V = 8
    NO_SET = -1  # all items at once, not an item of the string


class UD_SN_TYPE(Flag, boundary=STRICT):
    """Serial numbers of a converter board: the board's and its module's."""

    TARVEL = 1
    VELT = 2
    ALL = 3


class UD_LO_CONFIG(Enum):
    LO_CFG_INTERNAL = 0
    LO_CFG_INTERNAL_OUT = 1
    LO_CFG_EXTERNAL_IN = 2
